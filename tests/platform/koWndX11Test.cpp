// SPDX-License-Identifier: MIT
// The X11 back-end on the test display: X events reach the windows as messages with the
// expected numbers, flags and coordinates.
#include "platform/koClock.h"
#include "platform/koWnd.h"

#include "platform/koGLContext.h"

// GoogleTest before Xlib, whose macros (None, Bool) would clash with it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <vector>

namespace
{
struct Seen
{
    koHWND window;
    unsigned message;
    koWPARAM wParam;
    koLPARAM lParam;
};
std::vector<Seen> g_seen;

koLRESULT Recorder(koHWND w, unsigned m, koWPARAM wp, koLPARAM lp)
{
    if (m != KO_WM_PAINT)
        g_seen.push_back({w, m, wp, lp});
    return koDefWindowProc(w, m, wp, lp);
}

const Seen* Find(unsigned message)
{
    for (const Seen& s : g_seen)
        if (s.message == message)
            return &s;
    return nullptr;
}

// Sends an event to the window on a second connection, as another client (or the server) would.
void Send(Window target, XEvent e)
{
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    e.xany.window = target;
    e.xany.display = d;
    XSendEvent(d, target, False, 0, &e);
    XSync(d, False);
    XCloseDisplay(d);
}

void PumpABit()
{
    // For a time rather than a number of turns: on a busy machine the server's events come late.
    XSync(static_cast<Display*>(koNativeDisplay()), False);
    const double end = koMonotonicSeconds() + 0.2;
    while (koMonotonicSeconds() < end)
        koPumpMessages(20);
}

XEvent Button(int type, unsigned button, int x, int y, unsigned state)
{
    XEvent e = {};
    e.type = type;
    e.xbutton.button = button;
    e.xbutton.x = x;
    e.xbutton.y = y;
    e.xbutton.state = state;
    e.xbutton.same_screen = True;
    return e;
}
} // namespace

class X11Windows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(koInitWindowSystem(koWindowBackend::X11)) << "needs an X display (Xvfb)";
        g_seen.clear();
        top = koCreateWindow(Recorder, nullptr, 0, 0, 200, 150, KO_WS_VISIBLE, "test");
        ASSERT_NE(top, nullptr);
        ASSERT_NE(koNativeWindowId(top), 0u);
        koSetFocus(top);
        PumpABit();
        g_seen.clear();
    }
    void TearDown() override { koShutdownWindowSystem(); }
    koHWND top = nullptr;
};

TEST_F(X11Windows, ButtonsAndMotionBecomeMouseMessages)
{
    Window w = Window(koNativeWindowId(top));
    Send(w, Button(ButtonPress, Button1, 10, 20, ShiftMask));
    Send(w, Button(ButtonRelease, Button3, 11, 21, Button3Mask | ControlMask));
    XEvent m = {};
    m.type = MotionNotify;
    m.xmotion.x = -1;
    m.xmotion.y = 5;
    Send(w, m);
    PumpABit();
    const Seen* down = Find(KO_WM_LBUTTONDOWN);
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(down->wParam, KO_MK_LBUTTON | KO_MK_SHIFT);
    EXPECT_EQ(koLoWord(down->lParam), 10u);
    EXPECT_EQ(koHiWord(down->lParam), 20u);
    const Seen* up = Find(KO_WM_RBUTTONUP);
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->wParam, unsigned(KO_MK_CONTROL)); // the released button is no longer down
    EXPECT_NE(Find(KO_WM_CONTEXTMENU), nullptr);
    const Seen* move = Find(KO_WM_MOUSEMOVE);
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(koLoWord(move->lParam), 65535u); // -1 as a 16-bit word
}

TEST_F(X11Windows, KeysBecomeKeyAndCharMessagesForTheFocusWindow)
{
    koHWND child = koCreateWindow(Recorder, top, 0, 0, 50, 50, KO_WS_CHILD | KO_WS_VISIBLE);
    koSetFocus(child);
    g_seen.clear();
    Display* d = static_cast<Display*>(koNativeDisplay());
    XEvent k = {};
    k.type = KeyPress;
    k.xkey.keycode = XKeysymToKeycode(d, XK_a);
    k.xkey.state = Mod1Mask;
    k.xkey.same_screen = True;
    Send(Window(koNativeWindowId(top)), k);
    k.xkey.keycode = XKeysymToKeycode(d, XK_Up);
    k.xkey.state = 0;
    Send(Window(koNativeWindowId(top)), k);
    k.type = KeyRelease;
    Send(Window(koNativeWindowId(top)), k);
    PumpABit();
    const Seen* keyA = Find(KO_WM_KEYDOWN);
    ASSERT_NE(keyA, nullptr);
    EXPECT_EQ(keyA->window, child);
    EXPECT_EQ(keyA->wParam, koWPARAM('A'));
    const Seen* ch = Find(KO_WM_CHAR);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch->wParam, koWPARAM('a'));
    EXPECT_TRUE(ch->lParam & KO_KF_ALTDOWN_LPARAM);
    const Seen* up = Find(KO_WM_KEYUP);
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->wParam, koWPARAM(KO_VK_UP));
}

TEST_F(X11Windows, FocusLeavingTheApplicationSendsKillFocus)
{
    koHWND child = koCreateWindow(Recorder, top, 0, 0, 50, 50, KO_WS_CHILD | KO_WS_VISIBLE);
    koSetFocus(child);
    g_seen.clear();
    XEvent f = {};
    f.type = FocusOut;
    f.xfocus.mode = NotifyNormal;
    f.xfocus.detail = NotifyNonlinear;
    Send(Window(koNativeWindowId(top)), f);
    PumpABit();
    const Seen* kill = Find(KO_WM_KILLFOCUS);
    ASSERT_NE(kill, nullptr);
    EXPECT_EQ(kill->window, child);
    f.type = FocusIn;
    Send(Window(koNativeWindowId(top)), f);
    PumpABit();
    EXPECT_EQ(koGetFocus(), child);
}

TEST_F(X11Windows, GLChildWithoutInputLeavesEventsToItsParent)
{
    koGLContextOptions o;
    o.parentWindow = koNativeWindowId(top);
    o.width = 100;
    o.height = 100;
    o.selectInput = false;
    std::unique_ptr<koGLContext> gl = koGLContext::Create(o);
    ASSERT_TRUE(gl);
    // No client selects events on the GL window, so pointer and key events that happen in it
    // are reported on the parent window.
    Display* d = static_cast<Display*>(koNativeDisplay());
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(d, Window(gl->NativeWindow()), &a));
    EXPECT_EQ(a.all_event_masks, 0);
}

TEST_F(X11Windows, WindowManagerResizeAndCloseBecomeMessages)
{
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XResizeWindow(d, Window(koNativeWindowId(top)), 300, 250);
    XSync(d, False);
    PumpABit();
    const Seen* size = Find(KO_WM_SIZE);
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(koLoWord(size->lParam), 300u);
    EXPECT_EQ(koHiWord(size->lParam), 250u);
    koRect r;
    ASSERT_TRUE(koGetClientRect(top, r));
    EXPECT_EQ(r.Width(), 300);

    XEvent close = {};
    close.type = ClientMessage;
    close.xclient.window = Window(koNativeWindowId(top));
    close.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    XSendEvent(d, Window(koNativeWindowId(top)), False, 0, &close);
    XSync(d, False);
    XCloseDisplay(d);
    PumpABit();
    EXPECT_NE(Find(KO_WM_CLOSE), nullptr);
    EXPECT_FALSE(koIsWindow(top)); // the default handling destroys the window
}

TEST_F(X11Windows, FocusReachesTheWindowOnceItIsViewable)
{
    koHWND later = koCreateWindow(Recorder, nullptr, 0, 0, 80, 60, 0, "later");
    koHWND child = koCreateWindow(Recorder, later, 0, 0, 40, 30, KO_WS_CHILD | KO_WS_VISIBLE);
    koSetFocus(child); // not viewable yet
    koShowWindow(later, true);
    // The input focus belongs to the whole display, and tests running beside this one move it
    // too: look for it after each turn of the loop.
    Display* d = static_cast<Display*>(koNativeDisplay());
    bool seen = false;
    for (int i = 0; i < 20 && !seen; ++i)
    {
        koPumpMessages(20);
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(d, &focus, &revert);
        seen = focus == Window(koNativeWindowId(child));
    }
    EXPECT_TRUE(seen);
}
