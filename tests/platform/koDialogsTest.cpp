// SPDX-License-Identifier: MIT
// Message boxes, popup menus and the progress bar: all return at once, answered by the host.
#include "platform/koMessageBox.h"
#include "platform/koModule.h"
#include "platform/koPopupMenu.h"
#include "platform/koProgressBar.h"

#include <gtest/gtest.h>

namespace
{
// Counts its calls through context, which must point to a live int, and answers No so that the
// result differs from the OK given without a handler.
int AnswerNo(koHWND, const char*, const char*, unsigned, void* context)
{
    ++*static_cast<int*>(context);
    return KO_IDNO;
}

// Copies the flags it received into the unsigned behind context, then picks the command of the
// last item. An empty menu gives 0, the same result as choosing nothing.
unsigned ChooseLast(const std::vector<koMenuItem>& items, int, int, unsigned flags, koHWND, void* context)
{
    *static_cast<unsigned*>(context) = flags;
    return items.empty() ? 0 : items.back().command;
}
} // namespace

TEST(koMessageBox, HostAnswersAndJournalKeepsTexts)
{
    koClearMessageBoxJournal();
    EXPECT_EQ(koMessageBox(nullptr, "first"), int(KO_IDOK)); // no handler: OK
    int calls = 0;
    koSetMessageBoxHandler(AnswerNo, &calls);
    EXPECT_EQ(koMessageBox(nullptr, "second", "", KO_MB_YESNO), int(KO_IDNO));
    // The handler holds the address of the local calls, so it must be removed before this test
    // returns.
    koSetMessageBoxHandler(nullptr, nullptr);
    EXPECT_EQ(calls, 1);
    // Texts are journalled with or without a handler: "first" was shown before one was set.
    EXPECT_EQ(koMessageBoxJournal(), (std::vector<std::string>{"first", "second"}));
}

TEST(koPopupMenu, TrackingReturnsTheHostsChoice)
{
    koHMENU menu = koCreatePopupMenu();
    ASSERT_TRUE(koAppendMenu(menu, 9000, "&Properties..."));
    const int before = koTrackedMenuCount();
    EXPECT_EQ(koTrackPopupMenu(menu, 0x182, 1, 2, nullptr), 0u); // no handler: nothing chosen
    unsigned flags = 0;
    koSetPopupMenuHandler(ChooseLast, &flags);
    EXPECT_EQ(koTrackPopupMenu(menu, 0x182, 1, 2, nullptr), 9000u);
    koSetPopupMenuHandler(nullptr, nullptr);
    EXPECT_EQ(flags, 0x182u);
    // Compared with the count taken before, since other tests may have tracked menus. The call
    // without a handler counts too.
    EXPECT_EQ(koTrackedMenuCount(), before + 2);
    EXPECT_TRUE(koDestroyMenu(menu));
}

TEST(koProgressBar, RangeAndPositionStayInside)
{
    ASSERT_TRUE(koInitWindowSystem(koWindowBackend::Null));
    koHWND top = koCreateWindow(koDefWindowProc, nullptr, 0, 0, 300, 100, 0);
    koHWND bar = koCreateProgressBar(top, koRect{0, 0, 256, 30}, 1, KO_WS_CHILD | KO_WS_VISIBLE);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(koGetDlgCtrlID(bar), 1);
    koSendMessage(bar, KO_PBM_SETRANGE, 0, koMakeLParam(0, 100));
    EXPECT_EQ(koSendMessage(bar, KO_PBM_SETPOS, 40), 0);
    // KO_PBM_SETPOS returns the previous position, here 40. The new value 400 is cut to the top of
    // the range 0 to 100, so the state read below holds 100.
    EXPECT_EQ(koSendMessage(bar, KO_PBM_SETPOS, 400), 40);
    koProgressState s;
    ASSERT_TRUE(koGetProgressState(bar, s));
    EXPECT_EQ(s.position, 100);
    EXPECT_FALSE(koGetProgressState(top, s));
    koShutdownWindowSystem();
}

TEST(koModule, LoadsLooksUpAndLocates)
{
    EXPECT_EQ(koLoadModule("/nonexistent/libnothing.so"), nullptr);
    // The address of a function finds the library that contains it, so the test needs no build
    // path.
    const std::string self = koModulePathOfAddress(reinterpret_cast<const void*>(&koLoadModule));
    EXPECT_NE(self.find("libkoplatform.so"), std::string::npos) << self;
    koModuleHandle m = koLoadModule(self.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(koModuleSymbol(m, "koLoadModule_missing"), nullptr);
    // Lookups take the exported symbol as it stands, so a C++ function needs its mangled name: 12
    // is the length of koLoadModule and PKc stands for const char*.
    EXPECT_NE(koModuleSymbol(m, "_Z12koLoadModulePKc"), nullptr);
}
