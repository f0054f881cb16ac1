// SPDX-License-Identifier: MIT
// Engines: the tree, its flattening and the dispatch passes, the last-mouse engine with its dead
// zone, and the billboard engine.
#include "scene/koCamera.h"
#include "scene/koLastMouse.h"
#include "scene/koScene.h"
#include "scene/koSimpleBillboardEngine.h"
#include "scene/koWindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// Records every call in one shared journal as "<name>:<what>".
class Recorder : public koEngine
{
public:
    Recorder(const char* name, std::vector<std::string>& journal) : _journal(journal)
    {
        SetName(name);
    }
    void HandleMouse(MouseEventRecord& e) override { Note("mouse" + std::to_string(e.type)); }
    void HandleKey(int key, int flags) override
    {
        Note("key" + std::to_string(key) + "/" + std::to_string(flags));
    }
    void HandleWindowSize(int w, int h) override
    {
        Note("size" + std::to_string(w) + "x" + std::to_string(h));
    }
    void Tick() override
    {
        Note("tick");
        if (_disableOnTick)
            _disableOnTick->SetEnabled(false);
    }
    koEngine* _disableOnTick = nullptr;

private:
    void Note(const std::string& what) { _journal.push_back(std::string(GetName().c_str()) + ":" + what); }
    std::vector<std::string>& _journal;
};

using Journal = std::vector<std::string>;
} // namespace

TEST(koEngine, TreeOrderAndDispatch)
{
    Journal journal;
    koScene scene; // deletes the engines it holds
    Recorder* root = new Recorder("root", journal);
    Recorder* a = new Recorder("a", journal);
    Recorder* b = new Recorder("b", journal);
    Recorder* a1 = new Recorder("a1", journal);
    scene.AddEngine(root);
    scene.AddEngine(a);
    scene.AddEngine(b);
    a->AddChild(a1);
    EXPECT_EQ(scene.GetEngineRoot(), root);
    EXPECT_EQ(root->NumChildren(), 2u);

    scene.TickEngines(scene.GetEngineRoot());
    EXPECT_EQ(journal, (Journal{"root:tick", "a:tick", "a1:tick", "b:tick"}));

    // A disabled engine hides its subtree, enabled children included.
    journal.clear();
    a->SetEnabled(false);
    scene.TickEngines(root);
    EXPECT_EQ(journal, (Journal{"root:tick", "b:tick"}));
    koEngineArray all(root, false);
    EXPECT_EQ(all.GetSize(), 4);

    // A handler that disables a later engine of the same pass.
    journal.clear();
    a->SetEnabled(true);
    root->_disableOnTick = a1;
    scene.TickEngines(root);
    EXPECT_EQ(journal, (Journal{"root:tick", "a:tick", "b:tick"}));
    root->_disableOnTick = nullptr;
    a1->SetEnabled(true);

    // Events reach engines listening to every window or to the event's window.
    koWindow first, other;
    scene.AddWindow(&first);
    b->SetWindow(&other);
    journal.clear();
    MouseEventRecord move;
    scene.DispatchMouse(move, nullptr);
    scene.DispatchKey(65, 1, &other);
    EXPECT_EQ(journal, (Journal{"root:mouse0", "a:mouse0", "a1:mouse0", "root:key65/1", "a:key65/1",
                                "a1:key65/1", "b:key65/1"}));

    // Resizing before set-up does nothing; the base operation stores and dispatches.
    journal.clear();
    scene.ResizeWindow(10, 20, nullptr);
    EXPECT_TRUE(journal.empty());
    scene.koSceneBase::ResizeWindow(30, 40, nullptr);
    EXPECT_EQ(scene.WindowSize(nullptr), std::make_pair(30, 40));
    EXPECT_EQ(journal, (Journal{"root:size30x40", "a:size30x40", "a1:size30x40"}));
    scene.RemoveWindow(&first);

    // Removing a child leaves it undeleted; the test then hands it back to the tree.
    a->RemoveChild(a1);
    EXPECT_EQ(a->NumChildren(), 0u);
    a->AddChild(a1);
    // Hung twice into the tree, it is still deleted once.
    b->AddChild(a1);
}

TEST(koEngine, Targets)
{
    koEngine engine;
    koTarget t1, t2;
    EXPECT_EQ(engine.TargetAt(0), nullptr);
    engine.SetFirstTarget(&t1);
    EXPECT_EQ(engine.NumTargets(), 1u);
    engine.SetFirstTarget(&t2);
    EXPECT_EQ(engine.TargetAt(0), &t2);
    engine.AddTarget(&t1);
    engine.AddTarget(&t2);
    EXPECT_EQ(engine.TargetAt(3), nullptr);
    engine.RemoveTarget(&t2); // only the first entry goes
    EXPECT_EQ(engine.NumTargets(), 2u);
    EXPECT_EQ(engine.TargetAt(0), &t1);
    EXPECT_EQ(engine.TargetAt(1), &t2);
    EXPECT_TRUE(engine.GetEnabled());
    EXPECT_TRUE(engine.GetName().IsEmpty());
}

TEST(koLastMouse, ButtonsAndNormalizedPosition)
{
    koLastMouse mouse;
    struct Step
    {
        int type, button, expectedButtons;
    };
    const Step steps[] = {{1, 1, 1}, {1, 2, 3}, {2, 1, 2}, {0, 0, 2}, {2, 2, 0}};
    for (const Step& s : steps)
    {
        MouseEventRecord e;
        e.type = s.type;
        e.button = s.button;
        e.x = 7;
        e.flags = 2;
        mouse.HandleMouse(e);
        EXPECT_EQ(mouse.GetButtons(), s.expectedButtons);
    }
    EXPECT_EQ(mouse.GetX(), 7);
    EXPECT_EQ(mouse.GetFlags(), 2);

    koWindow window;
    mouse.SetWindow(&window);
    struct Case
    {
        int width, height, x, y;
        float nx, ny;
    };
    const Case cases[] = {
        {200, 100, 100, 50, 0.0f, 0.0f},
        {200, 100, 0, 100, -1.0f, 1.0f},
        {200, 100, 107, 50, 0.0f, 0.0f}, // 53.5 %: 0.07 before the dead zone
        {200, 100, 200, 0, 1.0f, -1.0f},
        {0, 0, 100, 50, 0.0f, 0.0f}, // no size yet (or minimised): no position, no NaN
        {200, 0, 150, 50, 0.5f / 0.93f - 0.07f / 0.93f, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.x << "," << c.y);
        window.width = c.width;
        window.height = c.height;
        MouseEventRecord e;
        e.x = c.x;
        e.y = c.y;
        mouse.HandleMouse(e);
        float x = 99, y = 99;
        mouse.NormalizedPosition(x, y);
        EXPECT_NEAR(x, c.nx, 1e-5f);
        EXPECT_NEAR(y, c.ny, 1e-5f);
    }
}

TEST(koLastMouse, DeadZone)
{
    const float cases[][2] = {
        {0.0f, 0.0f}, {0.07f, 0.0f}, {-0.07f, 0.0f}, {0.05f, 0.0f},
        {1.0f, 1.0f}, {-1.0f, -1.0f}, {-0.5f, -0.43f / 0.93f}, {0.535f, 0.465f / 0.93f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c[0]);
        float v = c[0];
        ApplyDeadZone(0.07f, v);
        EXPECT_NEAR(v, c[1], 1e-6f);
    }
}

TEST(koSimpleBillboardEngine, FacesTheCamera)
{
    koScene* scene = SceneInstance();
    koCamera* camera = new koCamera;
    koCamera* previous = scene->GetCamera();
    scene->SetCamera(camera);
    koTransform* board = new koTransform;
    board->ScalePre(3, 3, 3); // lost: the rotation replaces everything but the position
    koTransform* later = new koTransform;

    koSimpleBillboardEngine engine(0.0f);
    engine.AddTarget(board);
    engine.AddTarget(nullptr); // the list ends here
    engine.AddTarget(later);

    struct Case
    {
        FPoint3 cameraAt;
        float offset;
        double angle;
    };
    const Case cases[] = {
        {FPoint3(10, 5, 0), 0.0f, 0.0},
        {FPoint3(0, 5, -10), 0.0f, M_PI / 2},
        {FPoint3(-10, 5, 0), 0.0f, M_PI},
        {FPoint3(10, 5, 0), float(M_PI / 2), M_PI / 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.angle);
        koSimpleBillboardEngine e(c.offset);
        e.AddTarget(board);
        camera->ResetMatrix();
        camera->SetTranslation(c.cameraAt);
        e.Tick();
        osg::Matrix expected = osg::Matrix::rotate(c.angle, osg::Vec3d(0, 1, 0));
        const osg::Matrix& m = board->GetOsgTransform()->getMatrix();
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(m(r, k), expected(r, k), 1e-6);
    }

    board->SetTranslation(FPoint3(1, 2, 3));
    camera->SetOrthographic(true);
    engine.Tick();
    FPoint3 t = board->GetTranslation();
    EXPECT_FLOAT_EQ(t.z, 3.0f);
    // Laid flat, facing up: its -Z axis points down.
    FPoint3 forward = board->GetForward();
    EXPECT_NEAR(forward.y, -1.0f, 1e-6f);
    EXPECT_EQ(later->GetOsgTransform()->getMatrix(), osg::Matrix::identity());

    scene->SetCamera(previous);
    camera->DropNative();
    board->DropNative();
    later->DropNative();
}
