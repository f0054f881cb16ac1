// SPDX-License-Identifier: MIT
// The control on the test display: window creation with GL, scene and timer, the first paint,
// terrain loading failures through the host's message box, keyboard state and characters, the
// context menu, resizing, several controls in one process, and tear-down.
#include "ControlTestSupport.h"

#include "control/koControlScene.h"

#include "geodata/DataPaths.h"

#include "scene/koCamera.h"
#include "scene/koKeyCodes.h"

#include <osgDB/Registry>
#include "scene/koEngine.h"
#include "scene/koScene.h"

#include "platform/koPopupMenu.h"
#include "platform/koProfile.h"
#include "platform/koProgressBar.h"

#include <cmath>

namespace
{
// Sets a property from text and returns the control's result as an int. An unknown name gives -1,
// so a mistyped property name cannot pass for KO_S_OK.
int PutText(CkoocxCtrl* c, const char* name, const char* value)
{
    int id = 0;
    if (koFailed(c->GetIDOfName(name, id)))
        return -1;
    return c->PutProperty(id, koVariant::FromString(value));
}

int CountOf(const std::vector<std::string>& v, const std::string& s)
{
    return int(std::count(v.begin(), v.end(), s));
}

// A host whose message box runs other messages while it is open, as a modal loop would.
int PumpingBox(koHWND, const char*, const char*, unsigned, void*)
{
    // A fixed number of rounds, so the box closes by itself and the code that opened it goes on.
    for (int i = 0; i < 10; ++i)
        koPumpMessages(40);
    return KO_IDOK;
}

// Raises the camera by 10 each frame while the up key is down, and counts mouse events.
class RaiseOnUp : public koEngine
{
public:
    void Tick() override
    {
        koCamera* camera = SceneInstance()->GetCamera();
        // 315 is the scene's code for the up key. The camera is tested first because the scene may
        // have none.
        if (camera && SceneInstance()->IsKeyDown(315))
        {
            FPoint3 t = camera->GetTranslation();
            t.y += 10.0f;
            camera->SetTranslation(t);
        }
    }
    // Type 0 is a move, so a click adds 2 to the count, one for the press and one for the release.
    void HandleMouse(MouseEventRecord& event) override { buttons += event.type != 0; }
    int buttons = 0;
};

// Keeps each character it is told about and leaves the reference unchanged, so the control goes on
// with the original character.
struct Sink : koIControlEvents
{
    std::vector<short> keys;
    void KeyPress(short& k) override { keys.push_back(k); }
};
} // namespace

TEST_F(ControlOnDisplay, WindowCreationSetsUpRenderingAndTheFirstPaintClearsItsFlag)
{
    CkoocxCtrl* c = NewControl();
    ASSERT_TRUE(c->HasGLContext()) << Log();
    EXPECT_NE(c->DeviceContext(), nullptr);
    EXPECT_EQ(c->TimerId(), 1u);
    ASSERT_NE(c->MouseCapture(), nullptr);
    EXPECT_TRUE(c->MouseCapture()->IsHooked());
    // The scene looks up keys in the control's own array, not in a copy, so what the window's key
    // messages write is what the engines see.
    EXPECT_EQ(koControlScene::KeyStateTable(), c->KeyStateArray());
    EXPECT_TRUE(c->Scene().HasTerrainScene());
    EXPECT_EQ(c->ReadyState(), 1);
    EXPECT_TRUE(koGetWindowStyle(c->ControlWindow()) & KO_WS_CLIPCHILDREN);
    ASSERT_NE(c->ProgressBar(), nullptr);
    koProgressState p;
    ASSERT_TRUE(koGetProgressState(c->ProgressBar(), p));
    EXPECT_EQ(p.maximum, 100);
    koRect r;
    koGetWindowRect(c->ProgressBar(), r);
    // The progress bar is a strip 16 high along the bottom edge: in a window 240 high its top is
    // at 224, and it spans the full 320.
    EXPECT_EQ(r.top, 240 - 16);
    EXPECT_EQ(r.Width(), 320);

    // Must be checked before frames are pumped, since the first paint is what clears the flag.
    EXPECT_TRUE(c->FirstPaintPending());
    PumpFrames(c, 3);
    EXPECT_FALSE(c->FirstPaintPending()); // nothing to load, cleared anyway
    EXPECT_TRUE(koIsWindowVisible(c->ProgressBar()));
    EXPECT_TRUE(koMessageBoxJournal().empty());

    int w = 0, h = 0;
    std::vector<unsigned char> rgba;
    ASSERT_TRUE(c->DrawToImage(w, h, rgba));
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);

    const std::string log = Log();
    // Each line is searched for on its own, so their order in the log is not tested.
    for (const char* line : {"Started debug_ocx.txt...\n\n", "OnCreate\n", "SetupGLContext\n", "CreateScene\n",
                             "Calling SetTimer\n", " nTimer: 1\n", "OnCreate exit.\n", "OnSize(320, 240)\n",
                             "From client, got 0:\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    // With no common folder the data-path file is never looked for at the file system's root.
    EXPECT_EQ(log.find("'/kop.xml'"), std::string::npos);

    // Destroying the window undoes what its creation set up while the control object itself lives
    // on. That is why its state can still be queried here and Release comes last.
    c->DestroyControlWindow();
    EXPECT_FALSE(c->HasGLContext());
    EXPECT_EQ(c->TimerId(), 0u);
    EXPECT_FALSE(c->Scene().HasTerrainScene());
    EXPECT_EQ(CaptureRegistry.size(), 0u);
    EXPECT_FALSE(koControlScene::SceneIsSetUp());
    c->Release();
}

TEST_F(ControlOnDisplay, MissingAndBrokenTerrainsShowTheirMessageAndTheControlRuns)
{
    std::ofstream(dir + "/broken.xml") << "<Terrain_Parameters><Elevation_Filename>";
    CkoocxCtrl* c = new CkoocxCtrl;
    ASSERT_EQ(PutText(c, "TerrainFile", "nowhere.xml"), KO_S_OK); // stored, loaded by the first paint
    ASSERT_EQ(c->CreateControlWindow(host, koRect{0, 0, 200, 100}), KO_S_OK);
    // The host's message box runs paints while it is open: the first paint must not load again.
    koSetMessageBoxHandler(PumpingBox, nullptr);
    // The first paint starts the load, the load opens the box, and the box pumps further paints.
    // If the pending flag were cleared after loading instead of before, those paints would load
    // again and add more boxes.
    PumpFrames(c, 2);
    koSetMessageBoxHandler(nullptr, nullptr);
    const auto boxes = koMessageBoxJournal();
    EXPECT_EQ(CountOf(boxes, "Couldn't find terrain file: nowhere.xml"), 1);
    EXPECT_EQ(boxes.size(), 1u);

    EXPECT_EQ(c->Scene().TerrainCount(), 0); // a name not found makes no terrain

    koClearMessageBoxJournal();
    // The first paint is over, so setting the name now loads at once and the message is in the
    // journal without pumping a frame.
    EXPECT_EQ(PutText(c, "TerrainFile", (dir + "/broken.xml").c_str()), KO_S_OK);
    // The message names the cause, and no second, wrong one follows it in the log.
    ASSERT_EQ(koMessageBoxJournal().size(), 1u);
    const std::string box = koMessageBoxJournal()[0];
    // Searching backwards from position 0 can match just at the start, so this tests a prefix. The
    // reader's own text follows it.
    EXPECT_EQ(box.rfind("Terrain creation failed. The terrain parameter file could not be read: ", 0), 0u) << box;
    EXPECT_NE(box.find(dir + "/broken.xml, line 1"), std::string::npos) << box;
    EXPECT_EQ(box.find('\n'), std::string::npos) << box;
    EXPECT_EQ(Log().find("Couldn't find elevation"), std::string::npos);
    EXPECT_EQ(c->Scene().TerrainCount(), 1); // the failed terrain stays listed
    EXPECT_FALSE(koIsWindowVisible(c->ProgressBar()));
    // The same name again loads nothing.
    EXPECT_EQ(PutText(c, "TerrainFile", (dir + "/broken.xml").c_str()), KO_S_OK);
    EXPECT_EQ(koMessageBoxJournal().size(), 1u);

    // With 0 frames to wait for, the call is used to read the current frame count. The next call
    // must then reach at least 3 more.
    const int before = PumpFrames(c, 0);
    EXPECT_GE(PumpFrames(c, 3), before + 3); // still running
    c->Release();
}

TEST_F(ControlOnDisplay, EachControlLoadsItsTerrainAtItsOwnFirstPaint)
{
    WriteSmallTerrain(dir + "/set", "Small");
    // The data paths belong to the process, not to a control, and setting TerrainPaths adds to
    // them. They are put back at the end so that later tests do not find this folder.
    const DataPathVector before = DataPathList();
    // A host that re-creates the control: the new one loads its TerrainFile as the first did.
    // The folder is given without its trailing separator.
    for (int round = 0; round < 2; ++round)
    {
        // The second round would fail if the first paint were remembered per process and not per
        // control: the flag would already be clear and the terrain would not load.
        SCOPED_TRACE(round);
        CkoocxCtrl* c = new CkoocxCtrl;
        ASSERT_EQ(PutText(c, "TerrainPaths", (dir + "/set").c_str()), KO_S_OK);
        ASSERT_EQ(PutText(c, "TerrainFile", "Terrains/Small.xml"), KO_S_OK);
        ASSERT_EQ(c->CreateControlWindow(host, koRect{0, 0, 160, 120}), KO_S_OK);
        EXPECT_TRUE(c->FirstPaintPending());
        PumpFrames(c, 2);
        EXPECT_FALSE(c->FirstPaintPending());
        EXPECT_EQ(koMessageBoxJournal(), std::vector<std::string>{});
        EXPECT_EQ(c->Scene().TerrainCount(), 1);
        EXPECT_NE(Log().find("using NavSpeed"), std::string::npos); // built and made current
        c->Release();
    }
    ReplaceDataPaths(before);
}

TEST_F(ControlOnDisplay, TerrainFailuresNameTheirCause)
{
    WriteSmallTerrain(dir + "/set", "Wide", 17, 9);
    const DataPathVector before = DataPathList();
    CkoocxCtrl* c = NewControl(160, 120);
    // Gets the first paint out of the way, so that each TerrainFile set below loads immediately.
    PumpFrames(c, 1);
    // The full path finds the parameter file itself, but its folder is not yet among the data
    // paths, so the elevation file it names cannot be found.
    EXPECT_EQ(PutText(c, "TerrainFile", (dir + "/set/Terrains/Wide.xml").c_str()), KO_S_OK);
    EXPECT_EQ(koMessageBoxJournal(),
              std::vector<std::string>{"Terrain creation failed. Couldn't find elevation 'Wide.bt'."});
    koClearMessageBoxJournal();
    ASSERT_EQ(PutText(c, "TerrainPaths", (dir + "/set/").c_str()), KO_S_OK);
    // With the folder added the same terrain gets further, up to the check of its 17 x 9 grid. The
    // name is spelled differently from before, so it counts as a new one and is not skipped.
    EXPECT_EQ(PutText(c, "TerrainFile", "Terrains/Wide.xml"), KO_S_OK);
    EXPECT_EQ(koMessageBoxJournal(),
              std::vector<std::string>{"Terrain creation failed. The elevation grid (17 x 9) is not square."});
    c->Release();
    ReplaceDataPaths(before);
}

TEST_F(ControlOnDisplay, WithItsTerrainGoneThePositionIsNoLongerThatTerrainsEarth)
{
    WriteSmallTerrain(dir + "/set", "Far", 17, 17, 600000.0);
    const DataPathVector before = DataPathList();
    // This control has no terrain of its own. It keeps the shared scene alive after the other is
    // released, which makes it possible to ask for a position afterwards.
    CkoocxCtrl* stays = NewControl(160, 120);
    CkoocxCtrl* c = new CkoocxCtrl;
    EXPECT_EQ(PutText(c, "TerrainPaths", (dir + "/set/").c_str()), KO_S_OK);
    EXPECT_EQ(PutText(c, "TerrainFile", "Terrains/Far.xml"), KO_S_OK);
    EXPECT_EQ(c->CreateControlWindow(host, koRect{0, 0, 160, 120}), KO_S_OK);
    PumpFrames(c, 3);
    EXPECT_EQ(koMessageBoxJournal(), std::vector<std::string>{});
    EXPECT_GT(c->PositionX(), 590000.0); // the terrain's eastings
    c->Release(); // its terrain scene goes with its window
    PumpFrames(stays, 2);
    // Had the old terrain's projection stayed in use, the easting would still be near 600000. The
    // limit of 100000 just has to tell the two apart.
    EXPECT_LT(std::abs(stays->PositionX()), 100000.0) << stays->PositionX();
    EXPECT_LT(std::abs(stays->PositionY()), 100000.0) << stays->PositionY();
    stays->Release();
    ReplaceDataPaths(before);
}

TEST_F(ControlOnDisplay, AHostsStartViewReplacesTheStartPositionOnlyWhenAsked)
{
    WriteSmallTerrain(dir + "/set", "View", 17, 17, 600000.0); // 160 m a side, from (600000, 4000000)
    const DataPathVector before = DataPathList();
    // Looked at: nothing asked, the centre, a point on the terrain, a point off it (the centre).
    const struct
    {
        bool view, target;
        DPoint2 at, expected;
    } cases[] = {{false, false, {}, {}},
                 {true, false, {}, {600080.0, 4000080.0}},
                 {true, true, {600040.0, 4000120.0}, {600040.0, 4000120.0}},
                 {true, true, {700000.0, 4000120.0}, {600080.0, 4000080.0}}};
    for (const auto& k : cases)
    {
        const bool view = k.view;
        SCOPED_TRACE(testing::Message() << view << " " << k.target << " " << k.at.x);
        CkoocxCtrl* c = new CkoocxCtrl;
        // The refused calls must leave nothing behind. The first row sets no valid view after them
        // and expects the camera's ordinary start position.
        EXPECT_FALSE(c->SetStartView(0.0f, 0.0f, 100.0f));  // level: never looks at the centre
        EXPECT_FALSE(c->SetStartView(0.0f, 45.0f, -5.0f));  // below the ground
        EXPECT_FALSE(c->SetStartView(NAN, 45.0f, 100.0f));
        if (view)
        {
            EXPECT_TRUE(c->SetStartView(90.0f, 45.0f, 100.0f)); // from the west, looking east
        }
        // The second row sets no valid target after this and expects the centre, so a refused
        // target must not be stored either.
        EXPECT_FALSE(c->SetStartTarget(NAN, 4000000.0));
        if (k.target)
        {
            EXPECT_TRUE(c->SetStartTarget(k.at.x, k.at.y));
        }
        EXPECT_EQ(PutText(c, "TerrainPaths", (dir + "/set/").c_str()), KO_S_OK);
        EXPECT_EQ(PutText(c, "TerrainFile", "Terrains/View.xml"), KO_S_OK);
        EXPECT_EQ(c->CreateControlWindow(host, koRect{0, 0, 160, 120}), KO_S_OK);
        PumpFrames(c, 3);
        EXPECT_EQ(koMessageBoxJournal(), std::vector<std::string>{});
        if (view)
        {
            // At 45 degrees down, the camera stands as far back as it is high. Heading east from a
            // height of 100, it is 100 west of the point: for the centre, 600080 - 100 = 599980.
            EXPECT_NEAR(c->PositionX(), k.expected.x - 100.0, 1.0);
            EXPECT_NEAR(c->PositionY(), k.expected.y, 1.0);
            // True for the rows that end up at the centre: the one without a target and the one
            // whose target lies off the terrain. There the expected height is 216, which is 100
            // above ground at 116.
            if (!k.target || k.at.x != k.expected.x)
            {
                EXPECT_NEAR(c->PositionZ(), 100.0 + 100 + 8 + 8, 2.0); // above the ground at the centre
            }
        }
        else
        {
            // The camera's own start: the local origin, the terrain's south-west corner.
            EXPECT_NEAR(c->PositionX(), 600000.0, 1.0);
            EXPECT_NEAR(c->PositionY(), 4000000.0, 1.0);
        }
        c->Release();
    }
    ReplaceDataPaths(before);
}

TEST_F(ControlOnDisplay, KeysCharactersAndFocus)
{
    CkoocxCtrl* c = NewControl();
    Sink sink;
    c->Advise(&sink);
    koHWND w = c->ControlWindow();
    // Points at the control's live table, so the checks below see each change without fetching it
    // again.
    const unsigned char* keys = c->KeyStateArray();

    koSendMessage(w, KO_WM_KEYDOWN, KO_VK_SHIFT, 1);
    koSendMessage(w, KO_WM_KEYDOWN, KO_VK_CONTROL, 1);
    EXPECT_EQ(keys[koKey::Shift], 1);
    EXPECT_EQ(keys[koKey::Control], 1);
    // Switched on after the two modifier keys. The key-down for 'A' that follows adds no record;
    // the two records come from the character messages.
    koControlScene::RecordInput(true);
    koSendMessage(w, KO_WM_KEYDOWN, 'A', 1);
    koSendMessage(w, KO_WM_CHAR, 'A', 1);
    koSendMessage(w, KO_WM_CHAR, 'b', 1 | KO_KF_ALTDOWN_LPARAM);
    ASSERT_EQ(koControlScene::DispatchedKeys().size(), 2u);
    EXPECT_EQ(koControlScene::DispatchedKeys()[0].key, 'A');
    // Shift counts 1 and control 2, and both are still held, which makes 3. The next character
    // carries the Alt bit in its lParam, which adds 4 and makes 7.
    EXPECT_EQ(koControlScene::DispatchedKeys()[0].flags, 3);
    EXPECT_EQ(koControlScene::DispatchedKeys()[1].flags, 7);
    EXPECT_EQ(sink.keys, (std::vector<short>{'A', 'b'}));
    EXPECT_EQ(std::count(keys, keys + 512, 1), 2); // a letter has no key-state byte

    // The lParam of a real key release: repeat count 1 with the two top bits set, for a key that
    // was down and is now going up.
    koSendMessage(w, KO_WM_KEYUP, KO_VK_SHIFT, koLPARAM(0xC0000001u));
    EXPECT_EQ(keys[koKey::Shift], 0);
    koSendMessage(w, KO_WM_KEYDOWN, KO_VK_UP, 1);
    koSendMessage(w, KO_WM_KEYDOWN, KO_VK_UP, 1 | (koLPARAM(1) << 30)); // auto-repeat
    EXPECT_EQ(keys[315], 1);
    // Focus leaves while keys are held: their key-up messages go elsewhere, so they are released.
    koSendMessage(w, KO_WM_KILLFOCUS, 0, 0);
    // All 512 bytes must be 0. Control and the up key were still held, and without this release
    // they would stay down for the engines after focus returns.
    EXPECT_EQ(std::count(keys, keys + 512, 0), 512);
    c->Release();
}

TEST_F(ControlOnDisplay, InputReachesTheEnginesAndThePositionFollowsTheCamera)
{
    CkoocxCtrl* c = NewControl();
    auto* engine = new RaiseOnUp; // the scene owns its engines
    SceneInstance()->AddEngine(engine);
    PumpFrames(c, 2);
    const double before = c->PositionZ();
    // Posted, not sent, so the input goes through the queue and is handled between frames, as it
    // would be in a running host.
    koPostMessage(c->ControlWindow(), KO_WM_KEYDOWN, KO_VK_UP, 1);
    koPostMessage(c->ControlWindow(), KO_WM_LBUTTONDOWN, KO_MK_LBUTTON, koMakeLParam(10, 10));
    koPostMessage(c->ControlWindow(), KO_WM_LBUTTONUP, 0, koMakeLParam(12, 10));
    PumpFrames(c, 3);
    koPostMessage(c->ControlWindow(), KO_WM_KEYUP, KO_VK_UP, koLPARAM(0xC0000001u));
    PumpFrames(c, 1);
    const double raised = c->PositionZ();
    // Three frames with the key down raise the camera by 3 x 10. More is allowed, since a further
    // frame may run before the release is handled.
    EXPECT_GE(raised - before, 30.0);
    EXPECT_EQ(engine->buttons, 2);
    PumpFrames(c, 2);
    EXPECT_DOUBLE_EQ(c->PositionZ(), raised); // released: no more climbing
    c->Release();
}

TEST_F(ControlOnDisplay, ContextMenuOnlyWhenEnabled)
{
    CkoocxCtrl* c = NewControl();
    koHWND w = c->ControlWindow();
    const int before = koTrackedMenuCount();
    koSendMessage(w, KO_WM_RBUTTONUP, 0, koMakeLParam(5, 5));
    koSendMessage(w, KO_WM_CONTEXTMENU, 0, koMakeLParam(5, 5));
    // Neither the right button's release nor the context menu message opens a menu while the
    // property is false.
    EXPECT_EQ(koTrackedMenuCount(), before);

    ASSERT_EQ(PutText(c, "ContextMenu", "true"), KO_S_OK);
    struct Answer
    {
        static unsigned Choose(const std::vector<koMenuItem>& items, int, int, unsigned flags, koHWND, void*)
        {
            EXPECT_EQ(flags, 0x182u);
            EXPECT_EQ(items.size(), 1u);
            EXPECT_EQ(items[0].text, "&Properties...");
            // Returning the item's command stands for the user picking it. The control then has to
            // act on it, which the log line below confirms.
            return items[0].command;
        }
    };
    koSetPopupMenuHandler(&Answer::Choose, nullptr);
    koSendMessage(w, KO_WM_CONTEXTMENU, 0, koMakeLParam(5, 5));
    // The handler is global, so it is removed once the menu has been answered.
    koSetPopupMenuHandler(nullptr, nullptr);
    EXPECT_EQ(koTrackedMenuCount(), before + 1);
    EXPECT_NE(Log().find("OnProperties\n"), std::string::npos);
    c->Release();
}

TEST_F(ControlOnDisplay, ResizeToNothingPlacesTheStripAboveTheBottom)
{
    CkoocxCtrl* c = NewControl();
    koMoveWindow(c->ControlWindow(), 0, 0, 0, 0);
    koRect r;
    koGetWindowRect(c->ProgressBar(), r);
    // The strip's top is the window height less 16, with no lower limit: 0 - 16 = -16. Growing the
    // window again afterwards must still let it draw.
    EXPECT_EQ(r.top, -16);
    EXPECT_EQ(r.Width(), 0);
    EXPECT_NE(Log().find("OnSize(0, 0)\n"), std::string::npos);
    koMoveWindow(c->ControlWindow(), 0, 0, 100, 50);
    PumpFrames(c, 1);
    c->Release();
}

// The scene is counted by its users. Releasing b must keep the scene and the camera for a and hand
// CurrentControl back to a; the scene is taken down when a goes too.
TEST_F(ControlOnDisplay, TwoControlsShareTheSceneUntilTheLastGoes)
{
    CkoocxCtrl* a = NewControl(160, 120);
    CkoocxCtrl* b = NewControl(160, 120);
    EXPECT_EQ(CurrentControl, b);
    EXPECT_EQ(koControlScene::SceneUsers(), 2);
    koCamera* camera = SceneInstance()->GetCamera();
    ASSERT_NE(camera, nullptr);
    b->Release();
    EXPECT_EQ(SceneInstance()->GetCamera(), camera); // the camera a flies stays
    EXPECT_EQ(CurrentControl, a); // never a control that is gone
    EXPECT_TRUE(koControlScene::SceneIsSetUp());
    const int before = PumpFrames(a, 0);
    EXPECT_GE(PumpFrames(a, 2), before + 2);
    a->Release();
    EXPECT_EQ(CurrentControl, nullptr);
    EXPECT_FALSE(koControlScene::SceneIsSetUp());
    EXPECT_FALSE(TerrainProgress(50)); // no control: nothing to move, no cancel
}

TEST_F(TempHome, PropertiesBeforeTheWindow)
{
    ASSERT_TRUE(koWriteProfileString("koocx", "Navigation", "NavSpeed", "12.5"));
    CkoocxCtrl* c = new CkoocxCtrl;
    EXPECT_FLOAT_EQ(c->NavSpeed(), 12.5f);
    EXPECT_FALSE(c->ContextMenuEnabled());
    EXPECT_FALSE(c->LoadTerrain("any.xml")); // no window yet

    const DataPathVector before = DataPathList();
    // The list is split at semicolons and empty parts are dropped, so this adds a/ and b/. The
    // second set appends c/ and does not replace the earlier folders.
    ASSERT_EQ(PutText(c, "TerrainPaths", "a/;;b/;"), KO_S_OK);
    ASSERT_EQ(PutText(c, "TerrainPaths", "c/"), KO_S_OK);
    DataPathVector expected = before;
    for (const char* p : {"a/", "b/", "c/"})
        expected.push_back(p);
    ASSERT_EQ(DataPathList().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(std::string(DataPathList()[i].c_str()), std::string(expected[i].c_str()));
    ReplaceDataPaths(before);

    // The lower-case "navspeed" shows that names are matched without regard to case. The refused
    // "fast" after it must leave 3.5, and "1e3" is read as 1000.
    const struct
    {
        const char* name;
        const char* value;
        int result;
    } sets[] = {
        {"navspeed", "3.5", KO_S_OK},        {"NavSpeed", "fast", KO_DISP_E_TYPEMISMATCH},
        {"ClearColor", "0x102030", KO_S_OK}, {"Stereo", "maybe", KO_DISP_E_TYPEMISMATCH},
        {"ReadyState", "4", KO_CTL_E_SETNOTSUPPORTED}, {"PositionX", "1e3", KO_S_OK},
    };
    for (const auto& s : sets)
        EXPECT_EQ(PutText(c, s.name, s.value), s.result) << s.name << "=" << s.value;
    EXPECT_FLOAT_EQ(c->NavSpeed(), 3.5f);
    EXPECT_DOUBLE_EQ(c->PositionX(), 1000.0);
    int id = 0;
    EXPECT_EQ(c->GetIDOfName("NoSuchThing", id), KO_DISP_E_UNKNOWNNAME);
    c->Release();
}

TEST_F(TempHome, DebugLogDoesNotFollowASymbolicLink)
{
    std::ofstream(dir + "/victim.txt") << "keep";
    // The link has to be in place before the control is created, because creating it opens the
    // log. Following the link would cut off or extend the other file, so its text must still be
    // exactly "keep".
    std::filesystem::create_symlink(dir + "/victim.txt", dir + "/debug_ocx.txt");
    CkoocxCtrl* c = new CkoocxCtrl;
    c->Release();
    EXPECT_EQ(ReadFile(dir + "/victim.txt"), "keep");
}

TEST_F(TempHome, ModuleFolderGoesInFrontOfThePluginPath)
{
    // A reference to the registry's own list, which the control changes, while before is a copy to
    // compare with and to restore.
    osgDB::FilePathList& paths = osgDB::Registry::instance()->getLibraryFilePathList();
    const osgDB::FilePathList before = paths;
    // The module's registered file name is where the control learns its folder: from
    // dir/lib/libkoocx.so it takes dir/lib.
    ASSERT_TRUE(koRegSetValue("CLSID\\{" KOOCX_CLSID_CTRL "}\\InprocServer32", "", dir + "/lib/libkoocx.so"));
    CkoocxCtrl* c = new CkoocxCtrl;
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.front(), dir + "/lib");
    EXPECT_EQ(paths.size(), before.size() + 1); // the library's own folders stay
    c->Release();
    c = new CkoocxCtrl; // a second control adds nothing
    EXPECT_EQ(paths.size(), before.size() + 1);
    c->Release();
    // The plug-in registry lives as long as the process, so the added folder would otherwise stay
    // for the tests that follow.
    paths = before;
}
