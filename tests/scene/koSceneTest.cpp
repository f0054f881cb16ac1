// SPDX-License-Identifier: MIT
// The scene and its frame loop on a real OpenGL context: drawing wrapped nodes and reading the
// pixels back, projections, cull planes, frame stamps and timing, the message trap, and a clean
// set-up / shutdown / set-up cycle.
#include "scene/koCamera.h"
#include "scene/koGroup.h"
#include "scene/koLight.h"
#include "scene/koNativeNode.h"
#include "scene/koScene.h"
#include "scene/koWindow.h"

#include "geodata/DebugLog.h"

#include "GLSceneFixture.h"
#include "support/LogCapture.h"
#include "SceneTestUtil.h"

#include <gtest/gtest.h>

#include <osg/Notify>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace
{
using Rgb = std::array<int, 3>;

void ExpectColor(const Rgb& got, const Rgb& want, const char* where)
{
    SCOPED_TRACE(where);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(got[i], want[i], 2) << "channel " << i;
}

// The default clear colour (0.2, 0.2, 0.4) in bytes.
const Rgb kClear = {51, 51, 102};
const Rgb kGreen = {0, 255, 0};
} // namespace

TEST_F(GLSceneFixture, DrawsAWrappedScene)
{
    // A 2 x 2 quad 10 units in front of the default camera, which looks along -Z.
    koGroup* root = new koGroup;
    koTransform* place = new koTransform;
    place->TranslatePost(FPoint3(0, 0, -10));
    place->AddChild(new koNativeNode(MakeQuadGeode(-1, -1, 1, 1).get()));
    root->AddChild(place);
    _scene->SetRootGroup(root);

    DrawFrame();
    ExpectColor(Pixel(Width / 2, Height / 2), kGreen, "quad at the centre");
    ExpectColor(Pixel(1, 1), kClear, "clear colour at the corner");

    place->SetShown(false);
    DrawFrame();
    ExpectColor(Pixel(Width / 2, Height / 2), kClear, "hidden quad");
    place->SetShown(true);

    // Moving the camera right moves the quad left, out of the centre.
    _scene->GetCamera()->TranslatePost(FPoint3(3, 0, 0));
    DrawFrame();
    ExpectColor(Pixel(Width / 2, Height / 2), kClear, "camera moved");
    _scene->GetCamera()->ResetMatrix();

    // The window's clear colour is the one drawn.
    _scene->GetWindow(0)->SetClearColor(1, 1, 1);
    DrawFrame();
    ExpectColor(Pixel(1, 1), Rgb{255, 255, 255}, "new clear colour");
    ExpectColor(Pixel(Width / 2, Height / 2), kGreen, "quad again");
    _context->SwapBuffers();

    _scene->SetRootGroup(nullptr);
    Probe<osg::Node> rootNode(root->GetOsgNode());
    root->DropNative();
    EXPECT_FALSE(rootNode.Alive());
}

TEST_F(GLSceneFixture, ProjectionFromTheCamera)
{
    koCamera* camera = _scene->GetCamera();
    koWindow* window = _scene->GetWindow(0);
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(window, nullptr);
    osgUtil::SceneView* view = _scene->GetSceneView();

    camera->SetOrthographic(true);
    camera->SetOrthoWidth(2.0f);
    _scene->ResizeWindow(200, 100, nullptr);
    _scene->DrawWindow(window);
    double l, r, b, t, n, f;
    ASSERT_TRUE(view->getProjectionMatrixAsOrtho(l, r, b, t, n, f));
    EXPECT_NEAR(l, -1.0, 1e-6);
    EXPECT_NEAR(r, 1.0, 1e-6);
    EXPECT_NEAR(b, -0.5, 1e-6);
    EXPECT_NEAR(t, 0.5, 1e-6);
    EXPECT_NEAR(n, 1.0, 1e-5);
    EXPECT_NEAR(f, 100.0, 1e-3);

    camera->SetOrthographic(false);
    camera->SetFieldOfView(1.0471976f);
    camera->SetNearPlane(2.0f);
    camera->SetFarPlane(5000.0f);
    _scene->ResizeWindow(400, 300, nullptr);
    _scene->DrawWindow(window);
    double fovy, aspect;
    ASSERT_TRUE(view->getProjectionMatrixAsPerspective(fovy, aspect, n, f));
    EXPECT_NEAR(fovy, 46.826, 1e-3);
    EXPECT_NEAR(aspect, 4.0 / 3.0, 1e-6);
    EXPECT_NEAR(n, 2.0, 1e-3);
    EXPECT_NEAR(f, 5000.0, 1.0);

    // A window without size draws with aspect 1 and says so in the log.
    {
        kotest::LogCapture log;
        _scene->ResizeWindow(0, 0, nullptr);
        _scene->DrawWindow(window);
        EXPECT_NE(log.Text().find("Warning: winsize 0 0\n"), std::string::npos);
    }
    ASSERT_TRUE(view->getProjectionMatrixAsPerspective(fovy, aspect, n, f));
    EXPECT_NEAR(aspect, 1.0, 1e-6);
    EXPECT_NEAR(fovy, 60.0, 1e-3);
}

TEST_F(GLSceneFixture, CullPlanesAreNegativeInside)
{
    koCamera* camera = _scene->GetCamera();
    camera->SetTranslation(FPoint3(5, 1, 2));
    _scene->DrawWindow(_scene->GetWindow(0));
    const float(&planes)[6][4] = _scene->GetCullPlanes();
    auto value = [&](int i, const FPoint3& p) {
        return planes[i][0] * p.x + planes[i][1] * p.y + planes[i][2] * p.z + planes[i][3];
    };
    const FPoint3 inside(5, 1, 2 - 50);
    const FPoint3 behind(5, 1, 2 + 5);
    const FPoint3 beyond(5, 1, 2 - 500);
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_LT(value(i, inside), 0.0f);
    }
    EXPECT_GT(value(4, behind), 0.0f);
    EXPECT_LT(value(5, behind), 0.0f);
    EXPECT_GT(value(5, beyond), 0.0f);
    // Left and right planes: a point far to the left is outside the left one only.
    const FPoint3 left(5 - 1000, 1, 2 - 50);
    EXPECT_GT(value(0, left), 0.0f);
    EXPECT_LT(value(1, left), 0.0f);
}

TEST_F(GLSceneFixture, FrameStampsAndTiming)
{
    // The first frame after set-up counts from the set-up.
    _scene->AdvanceTimer();
    EXPECT_GE(LastFrameSeconds(), 0.0);
    EXPECT_DOUBLE_EQ(LastFrameSeconds(), SecondsSinceInit());
    EXPECT_LT(LastFrameSeconds(), 5.0);

    DrawFrame();
    const osg::FrameStamp* stamp = _scene->GetSceneView()->getFrameStamp();
    ASSERT_NE(stamp, nullptr);
    const unsigned first = stamp->getFrameNumber();
    DrawFrame();
    stamp = _scene->GetSceneView()->getFrameStamp();
    EXPECT_EQ(stamp->getFrameNumber(), first + 1);
    EXPECT_GE(stamp->getReferenceTime(), 0.0);
    EXPECT_DOUBLE_EQ(stamp->getSimulationTime(), stamp->getReferenceTime());

    EXPECT_GT(MaxTextureSize(), 0);
}

TEST_F(GLSceneFixture, MessagesEndInTheLog)
{
    std::streambuf* trap = std::cout.rdbuf();
    EXPECT_EQ(std::cerr.rdbuf(), trap);
    kotest::LogCapture log;
    std::cout << "to cout\n";
    std::cerr << "to cerr\n";
    osg::notify(osg::WARN) << "from osg" << std::endl;
    const std::string text = log.Text();
    EXPECT_NE(text.find("to cout\n"), std::string::npos);
    EXPECT_NE(text.find("to cerr\n"), std::string::npos);
    EXPECT_NE(text.find("from osg"), std::string::npos);
}

TEST_F(GLSceneFixture, ALightLightsTheScene)
{
    // A lit quad: lighting is on for the whole scene, so without a light only the ambient term
    // remains.
    koGroup* root = new koGroup;
    koTransform* place = new koTransform;
    place->TranslatePost(FPoint3(0, 0, -10));
    place->AddChild(new koNativeNode(MakeQuadGeode(-1, -1, 1, 1, osg::Vec4(1, 1, 1, 1), true).get()));
    root->AddChild(place);
    _scene->SetRootGroup(root);
    DrawFrame();
    const int unlit = Pixel(Width / 2, Height / 2)[0];

    // A white light shining along -Z (its default direction) onto the quad.
    koLight* light = new koLight;
    light->SetDiffuse(RGBf(1, 1, 1));
    light->SetAmbient(RGBf(0, 0, 0));
    root->AddChild(light);
    DrawFrame();
    const int lit = Pixel(Width / 2, Height / 2)[0];
    EXPECT_LT(unlit, 80);
    EXPECT_GT(lit, 180);

    _scene->SetRootGroup(nullptr);
    root->DropNative();
}

TEST_F(GLSceneFixture, LightsSwitchOnInTheGlobalState)
{
    koLight* light = new koLight;
    light->SetDiffuse(RGBf(1, 0.5f, 0.25f));
    koLight* copy = static_cast<koLight*>(light->Duplicate(false));
    EXPECT_FLOAT_EQ(copy->GetOsgLightSource()->getLight()->getDiffuse().g(), 0.5f);
    osg::StateSet* global = _scene->GetSceneView()->getGlobalStateSet();
    EXPECT_EQ(global->getMode(GL_LIGHT0) & osg::StateAttribute::ON, osg::StateAttribute::ON);
    EXPECT_EQ(global->getMode(GL_LIGHTING) & osg::StateAttribute::ON, osg::StateAttribute::ON);
    copy->DropNative();
    light->DropNative();
}

TEST(koScene, SetupShutdownSetupIsClean)
{
    koGLContextOptions options;
    options.kind = koGLContextOptions::Kind::Pbuffer;
    options.width = 16;
    options.height = 16;
    std::unique_ptr<koGLContext> context = koGLContext::Create(options);
    ASSERT_TRUE(context) << koPlatformLastError();
    ASSERT_TRUE(context->MakeCurrent());

    std::streambuf* originalCout = std::cout.rdbuf();
    std::streambuf* originalCerr = std::cerr.rdbuf();
    koScene* scene = SceneInstance();

    // Before set-up: no drawing, no resize, no crash.
    scene->ResizeWindow(10, 10, nullptr);
    scene->UpdateFrame();
    EXPECT_EQ(scene->WindowSize(nullptr), std::make_pair(0, 0));

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        ASSERT_TRUE(scene->Setup(false, 0));
        koCamera* camera = scene->GetCamera();
        ASSERT_NE(camera, nullptr);
        // A second set-up (another window sharing the scene) keeps what the first one's users
        // hold; the first shutdown of the two releases nothing.
        ASSERT_TRUE(scene->Setup(false, 0));
        EXPECT_EQ(scene->GetCamera(), camera);
        EXPECT_EQ(scene->NumWindows(), 1);
        scene->ResizeWindow(16, 16, nullptr);
        scene->UpdateFrame();
        scene->Shutdown();
        EXPECT_TRUE(scene->IsInitialised());
        EXPECT_EQ(scene->GetCamera(), camera);
        camera->SetNearPlane(10.0f); // still alive
        EXPECT_NE(std::cout.rdbuf(), originalCout);
        scene->UpdateFrame();
        scene->Shutdown();

        EXPECT_FALSE(scene->IsInitialised());
        EXPECT_EQ(scene->NumWindows(), 0);
        EXPECT_EQ(scene->GetCamera(), nullptr);
        EXPECT_EQ(std::cout.rdbuf(), originalCout);
        EXPECT_EQ(std::cerr.rdbuf(), originalCerr);
        // Nothing is drawn into or sized after the shutdown.
        scene->UpdateFrame();
        scene->ResizeWindow(20, 20, nullptr);
        EXPECT_EQ(scene->WindowSize(nullptr), std::make_pair(0, 0));
    }
    // A light made without a scene view is only made.
    koLight* light = new koLight;
    light->DropNative();

    EXPECT_GT(MaxTextureSize(), 0);
    ASSERT_TRUE(context->ReleaseCurrent());
    EXPECT_EQ(MaxTextureSize(), 0); // no context answers
}

TEST(koScene, KeyStateTable)
{
    koScene scene;
    EXPECT_FALSE(scene.IsKeyDown(301));
    unsigned char keys[koSceneBase::KeyStateCount] = {};
    keys[0] = keys[301] = keys[511] = 1;
    scene.SetKeyStateTable(keys);
    const struct
    {
        int code;
        bool down;
    } cases[] = {{301, true}, {302, false}, {0, true}, {511, true}, {512, false}, {4096, false}, {-1, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(scene.IsKeyDown(c.code), c.down);
    }
}
