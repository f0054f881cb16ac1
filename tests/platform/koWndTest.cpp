// SPDX-License-Identifier: MIT
// The window layer on the null back-end: creation and destruction messages, subclassing as a
// chain, queued messages, timers and paints that coalesce, focus.
#include "platform/koWnd.h"

#include "platform/koClock.h"

#include <gtest/gtest.h>

#include <string>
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
// Filled by Recorder for every window that uses it. Tests clear it again after creating windows,
// so that indexes and counts start after the creation messages.
std::vector<Seen> g_seen;
// Hook forwards to this procedure, so it must be set before a message reaches Hook. SetUp does not
// reset it.
koWNDPROC g_previous = nullptr;
std::vector<std::string> g_chain;

koLRESULT Recorder(koHWND w, unsigned m, koWPARAM wp, koLPARAM lp)
{
    g_seen.push_back({w, m, wp, lp});
    // Paint is answered here with a begin/end pair instead of the default handling; the coalescing
    // test then expects the window to be valid again.
    if (m == KO_WM_PAINT)
    {
        koBeginPaint(w);
        koEndPaint(w);
        return 0;
    }
    return koDefWindowProc(w, m, wp, lp);
}

// Answering -1 to the create message makes koCreateWindow fail and return null.
koLRESULT Refuser(koHWND w, unsigned m, koWPARAM wp, koLPARAM lp)
{
    return m == KO_WM_CREATE ? -1 : koDefWindowProc(w, m, wp, lp);
}

koLRESULT Base(koHWND w, unsigned m, koWPARAM wp, koLPARAM lp)
{
    if (m == KO_WM_USER + 7)
    {
        g_chain.push_back("base");
        // A distinctive result, so the test can see it travel back through Hook to the sender.
        return 42;
    }
    return koDefWindowProc(w, m, wp, lp);
}

koLRESULT Hook(koHWND w, unsigned m, koWPARAM wp, koLPARAM lp)
{
    // No return here: the hook notes its turn, then lets the message continue to the previous
    // procedure.
    if (m == KO_WM_USER + 7)
        g_chain.push_back("hook");
    return koCallWindowProc(g_previous, w, m, wp, lp);
}

// Counts recorded messages of one kind; a null window counts them for all windows.
int Count(unsigned message, koHWND w = nullptr)
{
    int n = 0;
    for (const Seen& s : g_seen)
        n += s.message == message && (!w || s.window == w);
    return n;
}

class NullWindows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(koInitWindowSystem(koWindowBackend::Null));
        g_seen.clear();
        g_chain.clear();
    }
    void TearDown() override { koShutdownWindowSystem(); }
};
} // namespace

TEST_F(NullWindows, CreationAndDestructionOrder)
{
    koHWND top = koCreateWindow(Recorder, nullptr, 0, 0, 320, 200, KO_WS_VISIBLE, "top");
    ASSERT_NE(top, nullptr);
    koHWND child = koCreateWindow(Recorder, top, 0, 0, 100, 50, KO_WS_CHILD | KO_WS_VISIBLE);
    ASSERT_NE(child, nullptr);
    // The child's creation may add records of its own, so only the first three, which come from
    // the top window, are checked by position.
    ASSERT_GE(g_seen.size(), 3u);
    EXPECT_EQ(g_seen[0].message, KO_WM_CREATE);
    EXPECT_EQ(g_seen[1].message, KO_WM_SIZE);
    // The size message packs the width in the low word and the height in the high word.
    EXPECT_EQ(koLoWord(g_seen[1].lParam), 320u);
    EXPECT_EQ(koHiWord(g_seen[1].lParam), 200u);
    EXPECT_EQ(g_seen[2].message, KO_WM_SHOWWINDOW);
    EXPECT_EQ(koGetParent(child), top);

    g_seen.clear();
    EXPECT_TRUE(koDestroyWindow(top));
    // Destroying the parent takes the child along, one record for each window.
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].window, top); // the parent hears WM_DESTROY first
    EXPECT_EQ(g_seen[1].window, child);
    EXPECT_FALSE(koIsWindow(top));
    EXPECT_FALSE(koIsWindow(child));
    EXPECT_FALSE(koPostMessage(child, KO_WM_USER));
    EXPECT_EQ(koCreateWindow(Refuser, nullptr, 0, 0, 10, 10, 0), nullptr);
}

TEST_F(NullWindows, SubclassChainPassesMessagesOn)
{
    koHWND w = koCreateWindow(Base, nullptr, 0, 0, 10, 10, 0);
    // Installing a procedure hands back the one it replaces, which is the link Hook needs to
    // continue the chain.
    g_previous = koSetWindowProc(w, Hook);
    EXPECT_EQ(g_previous, &Base);
    EXPECT_EQ(koSendMessage(w, KO_WM_USER + 7), 42);
    EXPECT_EQ(g_chain, (std::vector<std::string>{"hook", "base"}));
}

TEST_F(NullWindows, QueuedMessagesOfADestroyedWindowAreDropped)
{
    koHWND a = koCreateWindow(Recorder, nullptr, 0, 0, 10, 10, 0);
    koHWND b = koCreateWindow(Recorder, nullptr, 0, 0, 10, 10, 0);
    g_seen.clear();
    koPostMessage(a, KO_WM_USER + 1);
    koPostMessage(b, KO_WM_USER + 2);
    koDestroyWindow(a);
    // Drops what destroying a recorded. Neither window is visible, so no paint joins the one
    // message expected from b.
    g_seen.clear();
    koPumpMessages(0);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].message, KO_WM_USER + 2u);
}

TEST_F(NullWindows, TimerTicksAndInvalidationsCoalesceIntoOnePaint)
{
    koHWND w = koCreateWindow(Recorder, nullptr, 0, 0, 10, 10, KO_WS_VISIBLE);
    koPumpMessages(0); // the first paint after showing
    g_seen.clear();
    ASSERT_EQ(koSetTimer(w, 1, 5), 1u);
    // Timer id 0 is refused, and the refusal is reported as 0.
    EXPECT_EQ(koSetTimer(w, 0, 5), 0u);
    koSleepMs(40); // several intervals pass without pumping
    koInvalidateRect(w, false);
    koInvalidateRect(w, false);
    koPumpMessages(0);
    // Eight 5 ms intervals fit in the 40 ms sleep, yet they collapse into a single tick, as the
    // two invalidations do into one paint.
    EXPECT_EQ(Count(KO_WM_TIMER), 1);
    EXPECT_EQ(Count(KO_WM_PAINT), 1);
    EXPECT_FALSE(koIsInvalid(w));

    // Waiting pumps deliver further ticks; a killed timer delivers none.
    g_seen.clear();
    double until = koMonotonicSeconds() + 0.05;
    while (koMonotonicSeconds() < until)
        koPumpMessages(10);
    // About ten ticks fit in 50 ms; asking for three leaves room for a slow machine.
    EXPECT_GE(Count(KO_WM_TIMER), 3);
    EXPECT_TRUE(koKillTimer(w, 1));
    g_seen.clear();
    // Waits four intervals, long enough for a timer still running to show itself.
    koPumpMessages(20);
    EXPECT_EQ(Count(KO_WM_TIMER), 0);
}

TEST_F(NullWindows, HiddenWindowsAreNotPainted)
{
    koHWND top = koCreateWindow(Recorder, nullptr, 0, 0, 10, 10, 0);
    koHWND child = koCreateWindow(Recorder, top, 0, 0, 5, 5, KO_WS_CHILD | KO_WS_VISIBLE);
    // The child has the visible flag but its parent is hidden, so the invalidation stays pending
    // until the parent is shown.
    koInvalidateRect(child, false);
    g_seen.clear();
    koPumpMessages(0);
    EXPECT_EQ(Count(KO_WM_PAINT), 0);
    koShowWindow(top, true);
    koPumpMessages(0);
    EXPECT_EQ(Count(KO_WM_PAINT, child), 1);
}

TEST_F(NullWindows, FocusMovesWithMessages)
{
    koHWND a = koCreateWindow(Recorder, nullptr, 0, 0, 10, 10, 0);
    koHWND b = koCreateWindow(Recorder, nullptr, 0, 0, 10, 10, 0);
    g_seen.clear();
    koSetFocus(a);
    koSetFocus(b);
    // The first call has no earlier focus window to notify, so it yields one message; the second
    // yields a kill for a, then a set for b.
    ASSERT_EQ(g_seen.size(), 3u);
    EXPECT_EQ(g_seen[0].message, KO_WM_SETFOCUS);
    EXPECT_EQ(g_seen[1].message, KO_WM_KILLFOCUS);
    EXPECT_EQ(g_seen[1].window, a);
    EXPECT_EQ(g_seen[2].window, b);
    EXPECT_EQ(koGetFocus(), b);
    koDestroyWindow(b);
    // Focus does not fall back to a when its holder is destroyed.
    EXPECT_EQ(koGetFocus(), nullptr);
}

TEST_F(NullWindows, MoveSendsSizeOnlyWhenTheSizeChanges)
{
    koHWND w = koCreateWindow(Recorder, nullptr, 0, 0, 10, 10, 0);
    g_seen.clear();
    koMoveWindow(w, 5, 5, 10, 10);
    EXPECT_EQ(Count(KO_WM_SIZE), 0);
    // An empty size is accepted and reported like any other change.
    koMoveWindow(w, 5, 5, 0, 0);
    EXPECT_EQ(Count(KO_WM_SIZE), 1);
    koRect r;
    ASSERT_TRUE(koGetClientRect(w, r));
    EXPECT_EQ(r.Width(), 0);
    // The null back-end has no native window behind the handle, so the id is 0.
    EXPECT_EQ(koNativeWindowId(w), 0u);
}

TEST_F(NullWindows, MessageLoopEndsWithQuitOrWhenNothingCanArrive)
{
    koHWND w = koCreateWindow(Recorder, nullptr, 0, 0, 10, 10, 0);
    koPostMessage(w, KO_WM_USER + 3);
    EXPECT_EQ(koRunMessageLoop(), 0); // the queued message, then nothing left
    EXPECT_EQ(Count(KO_WM_USER + 3), 1);

    // A live timer can still produce messages, so the loop keeps running until the quit message
    // ends it with its code.
    koSetTimer(w, 1, 1);
    struct Quitter
    {
        static koLRESULT Proc(koHWND win, unsigned m, koWPARAM wp, koLPARAM lp)
        {
            if (m == KO_WM_TIMER)
                koPostQuitMessage(7);
            return koDefWindowProc(win, m, wp, lp);
        }
    };
    koSetWindowProc(w, &Quitter::Proc);
    EXPECT_EQ(koRunMessageLoop(), 7);
}

TEST(koWinMsg, LParamWordsKeepTheirBits)
{
    // The low word of -1 is 65535, and its sign bits must not spill into the high word, which
    // stays 7.
    EXPECT_EQ(koLoWord(uintptr_t(koMakeLParam(-1, 7))), 65535u);
    EXPECT_EQ(koHiWord(uintptr_t(koMakeLParam(-1, 7))), 7u);
    EXPECT_EQ(koHiWord(uintptr_t(koMakeLParam(0, -32768))), 32768u);
}
