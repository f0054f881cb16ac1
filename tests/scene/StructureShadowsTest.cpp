// SPDX-License-Identifier: MIT
// Structure shadows in a real OpenGL context: the redraw threshold (4 degrees no, 6 degrees
// yes), a sun below the horizon leaving the texture white, the copy mode's texture size, no pass
// for a negative radius, a finite projection for a sun straight overhead, the grid's distance
// and paging opened for the pass only, and the ground beside a box drawn darker on the side
// away from the sun.
#include "GLSceneFixture.h"

#include "support/LogCapture.h"

#include "scene/StructureShadowsOSG.h"
#include "scene/koCamera.h"
#include "scene/koGroup.h"
#include "scene/koShadowCasterGrid.h"
#include "scene/koTransform.h"

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/ShapeDrawable>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
// Builds a small scene in a live OpenGL context, a box as shadow caster and a ground square as
// receiver in sibling groups under one root, and checks the shadow object drawn from it. Tests
// make the object for a caster, give it a light direction, which is what triggers a pass, and then
// read the pass count, the texture's pixels or the camera's matrices. The last test goes through
// the scene's own attach call instead and compares pixels of the finished frame. The shadow object
// is released before the scene graph it refers to.
constexpr float kDegree = 0.017453293f;

// A white ground square of half size h at y = 0, unlit.
osg::ref_ptr<osg::Geode> Ground(float h)
{
    osg::ref_ptr<osg::Geometry> quad = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    // Counter-clockwise as seen from above, so the front face points up towards the camera and the
    // sun.
    vertices->push_back(osg::Vec3(-h, 0.0f, h));
    vertices->push_back(osg::Vec3(h, 0.0f, h));
    vertices->push_back(osg::Vec3(h, 0.0f, -h));
    vertices->push_back(osg::Vec3(-h, 0.0f, -h));
    quad->setVertexArray(vertices.get());
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    colours->push_back(osg::Vec4(1.0f, 1.0f, 1.0f, 1.0f));
    quad->setColorArray(colours.get(), osg::Array::BIND_OVERALL);
    quad->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(quad.get());
    // With lighting off, a ground pixel is white unless the shadow darkens it, whatever the
    // light's angle.
    geode->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    return geode;
}

// A box of edge 10 standing on the ground at the origin.
osg::ref_ptr<osg::Geode> Box()
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    // The centre is half an edge up, so the box spans y 0 to 10 and its base rests on the ground.
    geode->addDrawable(new osg::ShapeDrawable(new osg::Box(osg::Vec3(0.0f, 5.0f, 0.0f), 10.0f)));
    return geode;
}

// A caster that opens up for the pass, recording what it was given.
class RecordingGrid : public koGroup, public koShadowCasterGrid
{
public:
    float GetLodDistance() const override { return distance; }
    void SetLodDistance(float d) override
    {
        distance = d;
        // Keeps each value in order, so a test can tell the distance set for the pass from the one
        // put back after it.
        seen.push_back(d);
    }
    void SetPagingEnabled(bool on) override { paging = on; }
    bool GetPagingEnabled() const override { return paging; }

    // The value the grid must have again once the pass is over.
    float distance = 300.0f;
    bool paging = true;
    std::vector<float> seen;

protected:
    ~RecordingGrid() override = default;
};

class StructureShadows : public GLSceneFixture
{
protected:
    void SetUp() override
    {
        GLSceneFixture::SetUp();
        _root = new koGroup;
        _ground = Ground(50.0f);
        _box = Box();
        _caster = new koGroup;
        _caster->GetOsgGroup()->addChild(_box.get());
        _receiver = new koGroup;
        _receiver->GetOsgGroup()->addChild(_ground.get());
        _root->AddChild(_receiver);
        _root->AddChild(_caster);
        _scene->SetRootGroup(_root);
    }
    void TearDown() override
    {
        // The shadow goes first, while the caster and receiver nodes it was given still exist. The
        // scene then lets go of the root before the root itself is dropped.
        _shadow = nullptr;
        // Both pointers are tested because teardown also runs when set-up stopped early.
        if (_scene)
            _scene->SetRootGroup(nullptr);
        if (_root)
            _root->DropNative();
        GLSceneFixture::TearDown();
    }

    osg::ref_ptr<CStructureShadowsOSG> Make(osg::Node* caster, int size = 64, float radius = 10.0f)
    {
        osg::ref_ptr<CStructureShadowsOSG> shadow = new CStructureShadowsOSG;
        // An ASSERT cannot be used in a function that returns a value, so a failed Init is
        // reported and the object is still returned. The default radius of 10 around the box's
        // centre encloses the box, whose half diagonal is about 8.7.
        EXPECT_TRUE(shadow->Init(_scene->GetSceneView(), caster, _receiver->GetOsgNode(), size, 0.8f, 1,
                                 FSphere(FPoint3(0.0f, 5.0f, 0.0f), radius)));
        return shadow;
    }

    // The texture's pixels as the last pass left them (red channel).
    std::vector<unsigned char> TexturePixels(CStructureShadowsOSG* shadow)
    {
        // OSG keeps one texture object per context, so the lookup needs the context of the scene
        // view that drew the pass.
        const unsigned context = _scene->GetSceneView()->getState()->getContextID();
        osg::Texture::TextureObject* object = shadow->GetTexture()->getTextureObject(context);
        // Without a texture object the result is empty; callers assert on that before taking a
        // minimum, which needs at least one element.
        if (!object)
            return {};
        const int size = shadow->GetTextureSize();
        std::vector<unsigned char> rgb(static_cast<size_t>(size) * size * 3);
        glBindTexture(GL_TEXTURE_2D, object->id());
        // Rows are packed without padding, to match the buffer of size * size * 3 bytes. Under the
        // default alignment of 4, a row of 50 texels would take 152 bytes instead of 150 and the
        // read would overrun.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        std::vector<unsigned char> red(static_cast<size_t>(size) * size);
        for (size_t i = 0; i < red.size(); ++i)
            red[i] = rgb[i * 3];
        return red;
    }

    koGroup* _root = nullptr;
    koGroup* _caster = nullptr;   // holds the box
    koGroup* _receiver = nullptr; // holds the ground
    osg::ref_ptr<osg::Geode> _ground;
    osg::ref_ptr<osg::Geode> _box;
    osg::ref_ptr<CStructureShadowsOSG> _shadow;
};

// A light direction at the elevation above the horizon, from the east (degrees).
FPoint3 Sun(float elevation, float azimuth = 90.0f)
{
    const float e = elevation * kDegree, a = azimuth * kDegree;
    // A unit vector pointing towards the sun, with y up, north at -z and east at +x. Elevation 40
    // at the default azimuth of 90 gives about (0.77, 0.64, 0).
    return FPoint3(std::cos(e) * std::sin(a), std::sin(e), -std::cos(e) * std::cos(a));
}
} // namespace

TEST_F(StructureShadows, RedrawsOnlyWhenTheSunTurnedMoreThanFiveDegrees)
{
    _shadow = Make(_caster->GetOsgNode());
    // Init alone draws nothing; the first pass waits for a light direction.
    EXPECT_EQ(_shadow->GetPassCount(), 0);
    FPoint3 l = Sun(40.0f);
    _shadow->SetLightDirection(l.x, l.y, l.z); // the first direction always draws
    EXPECT_EQ(_shadow->GetPassCount(), 1);
    // Four degrees from the drawn direction is under the threshold, so the count stays at 1.
    l = Sun(44.0f);
    _shadow->SetLightDirection(l.x, l.y, l.z);
    EXPECT_EQ(_shadow->GetPassCount(), 1);
    l = Sun(50.0f); // 6 degrees from the last one
    // The tripled vector must be normalised before angles are compared, and the stored direction
    // has length 1 again.
    _shadow->SetLightDirection(l.x * 3.0f, l.y * 3.0f, l.z * 3.0f); // any length
    EXPECT_EQ(_shadow->GetPassCount(), 2);
    EXPECT_NEAR(_shadow->GetLightDirection().Length(), 1.0f, 1e-5f);
}

TEST_F(StructureShadows, SunBelowTheHorizonLeavesTheTextureWhite)
{
    _shadow = Make(_caster->GetOsgNode());
    FPoint3 l = Sun(45.0f);
    _shadow->SetLightDirection(l.x, l.y, l.z);
    // A daylight pass comes first to show that the box does reach the texture; otherwise white
    // texels at night would prove nothing.
    std::vector<unsigned char> lit = TexturePixels(_shadow.get());
    ASSERT_FALSE(lit.empty());
    // The box draws in the grey 1 - darkness.
    const unsigned char darkest = *std::min_element(lit.begin(), lit.end());
    // Darkness 0.8 leaves 0.2 of white, and 0.2 * 255 = 51; the margin of 3 allows for rounding.
    EXPECT_NEAR(darkest, 51, 3);

    l = Sun(-10.0f);
    _shadow->SetLightDirection(l.x, l.y, l.z);
    const std::vector<unsigned char> night = TexturePixels(_shadow.get());
    ASSERT_FALSE(night.empty());
    // A minimum of 255 means that no texel kept the grey of the earlier pass.
    EXPECT_EQ(*std::min_element(night.begin(), night.end()), 255);
    EXPECT_EQ(_caster->GetOsgNode()->getNodeMask(), ~0u); // the caster shows again
}

TEST_F(StructureShadows, CopyModeTextureFitsTheViewportAsAPowerOfTwo)
{
    struct Case
    {
        int requested, width, height, size;
    };
    // The size is the largest power of two that exceeds neither the request nor either viewport
    // side: 1000 x 700 gives 512, and a request of 300 gives 256. An empty viewport gives 0.
    const Case cases[] = {{2048, 1000, 700, 512}, {1024, 1280, 1024, 1024}, {300, 1280, 1024, 256},
                          {2048, 64, 48, 32},     {1024, 0, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(CStructureShadowsOSG::CopyTextureSize(c.requested, c.width, c.height), c.size)
            << c.requested << " in " << c.width << " x " << c.height;

    DrawFrame(); // the scene view's viewport is the window's
    _shadow = Make(_caster->GetOsgNode(), 2048);
    // Set before the first direction, so that the first pass already uses the reduced size: 2048
    // is cut to 32 because the window is 48 high.
    _shadow->SetCopyMode(true);
    FPoint3 l = Sun(45.0f);
    _shadow->SetLightDirection(l.x, l.y, l.z);
    EXPECT_EQ(_shadow->GetTextureSize(), 32); // the 64 x 48 window
    EXPECT_EQ(_shadow->GetCamera()->getViewport()->width(), 32);
    EXPECT_EQ(_shadow->GetPassCount(), 1);
}

TEST_F(StructureShadows, TextureSizeStaysWithinWhatTheContextAndMemoryAllow)
{
    struct Limits
    {
        int requested, texture, renderbuffer, viewport, size;
    };
    // The smallest of the request, 4096 and the three limits wins, and a limit of 0 counts as
    // unknown and is passed over. A request below 1 becomes 1024 first, so -5 with a texture limit
    // of 512 gives 512. Nothing is rounded to a power of two here, as 3000 shows.
    const Limits limits[] = {{1024, 16384, 16384, 16384, 1024}, {16384, 16384, 16384, 16384, 4096},
                             {4096, 2048, 16384, 16384, 2048},  {4096, 16384, 1024, 16384, 1024},
                             {4096, 16384, 16384, 3000, 3000},  {100000, 0, 0, 0, 4096},
                             {2147483647, 8192, 8192, 8192, 4096}, {0, 16384, 16384, 16384, 1024},
                             {-5, 512, 0, 0, 512}};
    for (const Limits& c : limits)
        EXPECT_EQ(CStructureShadowsOSG::ClampTextureSize(c.requested, c.texture, c.renderbuffer, c.viewport), c.size)
            << c.requested;

    GLint maxTexture = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    ASSERT_GT(maxTexture, 0);
    // The real context may allow less than 4096, so the upper bound is taken from it.
    const int most = std::min(4096, static_cast<int>(maxTexture));
    for (int requested : {16384, 100000, 2147483647, 0, -5})
    {
        SCOPED_TRACE(requested);
        // Capture starts before Make, since the warning is logged while the shadow is being set
        // up.
        kotest::LogCapture log;
        _shadow = Make(_caster->GetOsgNode(), requested);
        EXPECT_LE(_shadow->GetTextureSize(), most);
        EXPECT_GE(_shadow->GetTextureSize(), 64);
        EXPECT_NE(log.Text().find(" Shadow resolution " + std::to_string(requested) +
                                  (requested < 1 ? " is not a texture size" : " is more than")),
                  std::string::npos);
        const FPoint3 l = Sun(45.0f);
        _shadow->SetLightDirection(l.x, l.y, l.z);
        EXPECT_EQ(_shadow->GetPassCount(), 1);
        // A texture or framebuffer larger than the context allows would leave an error flag here.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

TEST_F(StructureShadows, NegativeRadiusDrawsNoPass)
{
    _shadow = Make(_caster->GetOsgNode(), 64, -1.0f);
    FPoint3 l = Sun(45.0f);
    _shadow->SetLightDirection(l.x, l.y, l.z);
    // Both ways of asking for a pass are tried, the new direction and the direct camera update.
    _shadow->UpdateShadowCamera();
    EXPECT_EQ(_shadow->GetPassCount(), 0);
}

TEST_F(StructureShadows, SunStraightOverheadGivesAFiniteProjection)
{
    _shadow = Make(_caster->GetOsgNode());
    // This direction is parallel to the y axis. A view built with y as its up vector would have a
    // zero cross product and fill with NaN.
    _shadow->SetLightDirection(0.0f, 1.0f, 0.0f);
    const osg::Matrixd& view = _shadow->GetCamera()->getViewMatrix();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_TRUE(std::isfinite(view(r, c))) << r << " " << c;
    // The texture coordinate planes are checked as well, since a bad view would carry over into
    // them.
    const osg::Plane& s = _shadow->GetTexGenNode()->getTexGen()->getPlane(osg::TexGen::S);
    EXPECT_TRUE(std::isfinite(s[0]) && std::isfinite(s[3]));
}

TEST_F(StructureShadows, GridDrawsEverythingDuringThePassOnly)
{
    RecordingGrid* grid = new RecordingGrid;
    grid->GetOsgGroup()->addChild(Box().get());
    _root->AddChild(grid);
    // The shadow receives just the native node, yet the pass has to reach the grid's distance and
    // paging through it.
    _shadow = Make(grid->GetOsgNode());
    FPoint3 l = Sun(45.0f);
    _shadow->SetLightDirection(l.x, l.y, l.z);
    // Two calls make one pass: the distance is opened to 1e9, then set back to 300.
    ASSERT_EQ(grid->seen.size(), 2u);
    EXPECT_FLOAT_EQ(grid->seen[0], 1.0e9f);
    EXPECT_FLOAT_EQ(grid->distance, 300.0f);
    EXPECT_TRUE(grid->paging);
}

TEST_F(StructureShadows, GroundAwayFromTheSunIsDarker)
{
    koCamera* camera = _scene->GetCamera();
    ASSERT_NE(camera, nullptr);
    camera->SetFarPlane(200.0f);
    // 60 above the box, looking straight down with north up.
    camera->GetOsgTransform()->setMatrix(osg::Matrix::rotate(-M_PI / 2.0, osg::X_AXIS) *
                                         osg::Matrix::translate(0.0, 60.0, 0.0));
    koTransform* light = new koTransform;
    const FPoint3 towards = Sun(45.0f); // from the east: the shadow falls to the west
    // AimAlong takes the way the light travels, the opposite of the direction towards the sun.
    light->AimAlong(FPoint3(-towards.x, -towards.y, -towards.z), true);
    ASSERT_TRUE(_scene->AttachShadows(light, _caster, _receiver, 256, 0.8f, 1, FSphere(FPoint3(0, 5, 0), 20.0f)));
    ASSERT_NE(_scene->GetShadows(), nullptr);
    DrawFrame();
    // At 45 degrees the box, 10 high, throws a shadow 10 long, over the ground from x = -5 to -15.
    // The two pixels lie equally far from the centre, one on each side of the box.
    const std::array<int, 3> west = Pixel(Width / 2 - 10, Height / 2);
    const std::array<int, 3> east = Pixel(Width / 2 + 10, Height / 2);
    // Shadowed ground should be near 51 and lit ground near 255, so a gap of 100 leaves ample room
    // for filtering.
    EXPECT_LT(west[0], east[0] - 100) << west[0] << " vs " << east[0];
    EXPECT_GT(east[0], 200);

    // Time turns the sun below the horizon: the ground keeps its brightness.
    light->AimAlong(FPoint3(0.0f, 1.0f, 0.2f), true);
    // Turning the light's transform does not by itself update the shadow; this call passes the new
    // direction on.
    _scene->AimShadowLight(light);
    DrawFrame();
    EXPECT_GT(Pixel(Width / 2 - 10, Height / 2)[0], 200);
    // The test made this light and never put it under the root, so teardown would not drop it.
    light->DropNative();
}
