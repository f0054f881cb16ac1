// SPDX-License-Identifier: MIT
// Mouse capture and the key table, on the null window system.
#include "ControlTestSupport.h"

#include "control/KOCapture.h"
#include "control/koControlScene.h"

#include "geodata/DebugLog.h"

namespace
{
// Counts the mouse messages that arrive at Inner, the window's own procedure. It outlives a single
// test, so SetUp sets it back to 0.
int g_passedOn = 0;
koLRESULT Inner(koHWND w, unsigned m, koWPARAM wp, koLPARAM lp)
{
    // The range is inclusive and runs from 512 (move) to 522 (wheel), so the button and
    // double-click messages in between count as well.
    if (m >= KO_WM_MOUSEMOVE && m <= KO_WM_MOUSEWHEEL)
        ++g_passedOn;
    return koDefWindowProc(w, m, wp, lp);
}

// Gives each test a null-backend window whose own procedure is Inner, with the debug log open and
// input recording switched on. No capture is hooked yet; a test does that itself.
class CaptureOnNull : public TempHome
{
protected:
    void SetUp() override
    {
        // The base set-up has to run first: the log is opened below by a relative name and read
        // back from dir.
        TempHome::SetUp();
        ASSERT_TRUE(koInitWindowSystem(koWindowBackend::Null));
        GlobalLog.Open("debug_ocx.txt");
        window = koCreateWindow(Inner, nullptr, 0, 0, 100, 100, 0);
        koControlScene::RecordInput(true);
        g_passedOn = 0;
    }
    void TearDown() override { koShutdownWindowSystem(); }
    koHWND window = nullptr;
};
} // namespace

TEST_F(CaptureOnNull, MouseMessagesBecomeRecords)
{
    KOCapture capture(window);
    capture.HookWindow();
    EXPECT_EQ(CaptureRegistry.at(window), &capture);
    // Each row holds the message sent and the record expected. Types are 0 move, 1 press, 2
    // release; buttons are 1 left, 2 right, 4 middle; flags add 1 for shift and 2 for control.
    // Coordinates travel as 16-bit halves: -1 comes back as -1 from a move but as 65535 from a
    // release.
    const struct
    {
        const char* name;
        unsigned message;
        koWPARAM keys;
        int x, y;
        int type, button, flags, ex, ey;
    } cases[] = {
        {"move left of the window", KO_WM_MOUSEMOVE, 0, -1, 5, 0, 0, 0, -1, 5},
        {"move at -32768", KO_WM_MOUSEMOVE, 0, -32768, 32767, 0, 0, 0, -32768, 32767},
        {"release left of the window", KO_WM_LBUTTONUP, 0, -1, 5, 2, 1, 0, 65535, 5},
        {"left down with shift", KO_WM_LBUTTONDOWN, KO_MK_LBUTTON | KO_MK_SHIFT, 10, 20, 1, 1, 1, 10, 20},
        {"right down with control", KO_WM_RBUTTONDOWN, KO_MK_RBUTTON | KO_MK_CONTROL, 1, 2, 1, 2, 2, 1, 2},
        {"right up with both", KO_WM_RBUTTONUP, KO_MK_SHIFT | KO_MK_CONTROL, 1, 2, 2, 2, 3, 1, 2},
        {"middle down", KO_WM_MBUTTONDOWN, KO_MK_MBUTTON, 3, 4, 1, 4, 0, 3, 4},
        {"middle up", KO_WM_MBUTTONUP, 0, 3, 4, 2, 4, 0, 3, 4},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so that a size of 1 below proves this message made exactly one
        // record.
        koControlScene::DispatchedMouse().clear();
        koSendMessage(window, c.message, c.keys, koMakeLParam(c.x, c.y));
        ASSERT_EQ(koControlScene::DispatchedMouse().size(), 1u);
        const auto& r = koControlScene::DispatchedMouse()[0];
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.button, c.button);
        EXPECT_EQ(r.flags, c.flags);
        EXPECT_EQ(r.x, c.ex);
        EXPECT_EQ(r.y, c.ey);
    }
    EXPECT_EQ(g_passedOn, 8); // every message reaches the window's own procedure

    // Double clicks and the wheel make no event but are passed on.
    koControlScene::DispatchedMouse().clear();
    for (unsigned m : {KO_WM_LBUTTONDBLCLK, KO_WM_RBUTTONDBLCLK, KO_WM_MBUTTONDBLCLK, KO_WM_MOUSEWHEEL})
        koSendMessage(window, m, 0, koMakeLParam(1, 1));
    EXPECT_TRUE(koControlScene::DispatchedMouse().empty());
    // The 8 messages of the table plus these 4 give 12.
    EXPECT_EQ(g_passedOn, 12);

    const std::string log = ReadFile(dir + "/debug_ocx.txt");
    EXPECT_NE(log.find("Capture sees 512 (0x0200) (WM_MOUSEMOVE)\n"), std::string::npos);
    // The newline directly after the hex value shows that the wheel message is logged without a
    // name, unlike the move above.
    EXPECT_NE(log.find("Capture sees 522 (0x020a)\n"), std::string::npos);
    EXPECT_NE(log.find("Got OnLButtonUp(65535, 5)\n"), std::string::npos);
}

// The inner scope ends the capture's life while the window lives on. Its destructor must then take
// out the registry entry and put Inner back, or messages would go to a dead object.
TEST_F(CaptureOnNull, DeletedCaptureLeavesTheRegistryAndUnhooks)
{
    {
        KOCapture capture(window);
        capture.HookWindow();
        EXPECT_EQ(koGetWindowProc(window), &CaptureDispatchProc);
    }
    EXPECT_EQ(CaptureRegistry.count(window), 0u);
    EXPECT_EQ(koGetWindowProc(window), &Inner);
    // A window still running the dispatch procedure without an entry gets default handling.
    EXPECT_EQ(CaptureDispatchProc(window, KO_WM_ERASEBKGND, 0, 0), 1);
}

TEST(TranslateKeyCode, TableOfTheSceneCodes)
{
    const struct
    {
        unsigned vk;
        int code;
    } cases[] = {
        {KO_VK_LBUTTON, 301}, {KO_VK_RBUTTON, 302}, {KO_VK_CANCEL, 303}, {KO_VK_MBUTTON, 304},
        {KO_VK_CLEAR, 305},   {KO_VK_SHIFT, 306},   {KO_VK_MENU, 307},   {KO_VK_CONTROL, 308},
        {KO_VK_PAUSE, 310},   {KO_VK_CAPITAL, 311}, {KO_VK_END, 312},    {KO_VK_HOME, 313},
        {KO_VK_LEFT, 314},    {KO_VK_UP, 315},      {KO_VK_RIGHT, 316},  {KO_VK_DOWN, 317},
        {KO_VK_SELECT, 318},  {KO_VK_PRINT, 319},   {KO_VK_EXECUTE, 320}, {KO_VK_SNAPSHOT, 321},
        {KO_VK_INSERT, 322},  {KO_VK_HELP, 323},    {96, 324},           {105, 333},
        {106, 334},           {111, 339},           {KO_VK_F1, 340},     {KO_VK_F12, 351},
        {KO_VK_NUMLOCK, 364}, {KO_VK_SCROLL, 365},  {KO_VK_PRIOR, 366},  {KO_VK_NEXT, 367},
        {KO_VK_DELETE, -1},   {'A', -1},            {'0', -1},           {KO_VK_SPACE, -1},
        {KO_VK_ESCAPE, -1},   {KO_VK_RETURN, -1},   {KO_VK_F13, -1},     {0, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TranslateKeyCode(c.vk), c.code) << "virtual key " << c.vk;
    // The codes 301 to 367 are 67 values. Without 309 and the twelve from 352 to 363, 54 remain,
    // which is the number of virtual keys expected to map. The sweep catches a stray mapping that
    // the table above does not list.
    int mapped = 0;
    for (unsigned vk = 0; vk < 256; ++vk)
    {
        const int code = TranslateKeyCode(vk);
        if (code != -1)
        {
            ++mapped;
            EXPECT_TRUE(code >= 301 && code <= 367 && code != 309 && (code < 352 || code > 363)) << vk;
        }
    }
    EXPECT_EQ(mapped, 54);
}
