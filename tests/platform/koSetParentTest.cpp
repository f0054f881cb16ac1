// Moving a window under another parent, and a data-path transfer advancing in the message loop.
#include "platform/koCachedDataPathProperty.h"
#include "platform/koWnd.h"

#include "PlatformTestDir.h"

#include <gtest/gtest.h>

namespace
{
class Reparent : public ::testing::Test
{
protected:
    // The window system is started and shut down for each test, so windows left over from one
    // cannot reach the next.
    void SetUp() override { ASSERT_TRUE(koInitWindowSystem(koWindowBackend::Null)); }
    void TearDown() override { koShutdownWindowSystem(); }
};
} // namespace

TEST_F(Reparent, MovesAndRefusesCycles)
{
    koHWND a = koCreateWindow(koDefWindowProc, nullptr, 100, 50, 300, 200, KO_WS_VISIBLE);
    koHWND b = koCreateWindow(koDefWindowProc, nullptr, 0, 0, 300, 200, KO_WS_VISIBLE);
    koHWND child = koCreateWindow(koDefWindowProc, a, 10, 20, 30, 40, KO_WS_CHILD | KO_WS_VISIBLE);
    koRect r;
    koGetWindowRect(child, r);
    // Window rectangles are in screen coordinates: the parent's left edge at 100 plus the child's
    // 10 gives 110.
    EXPECT_EQ(r.left, 110);

    EXPECT_TRUE(koSetParent(child, b));
    EXPECT_EQ(koGetParent(child), b);
    koGetWindowRect(child, r);
    // The child keeps its offset of 10 inside the new parent, and b stands at 0, so its place on
    // the screen changes to 10.
    EXPECT_EQ(r.left, 10);
    EXPECT_TRUE(koSetParent(child, nullptr));
    EXPECT_EQ(koGetParent(child), nullptr);
    EXPECT_FALSE(koSetParent(a, a));
    EXPECT_TRUE(koSetParent(child, a));
    // The line before put child back under a, so this move would close a circle.
    EXPECT_FALSE(koSetParent(a, child)); // a window inside it
    // Destroying the old parent leaves the moved window alone.
    EXPECT_TRUE(koSetParent(child, b));
    koDestroyWindow(a);
    EXPECT_TRUE(koIsWindow(child));
    koDestroyWindow(b);
    // Destroying a parent takes its present children with it. The child survived the end of a only
    // because it had moved to b.
    EXPECT_FALSE(koIsWindow(child));
}

TEST_F(Reparent, TransfersAdvanceInTheMessageLoop)
{
    std::string dir = koMakeTestDir();
    koWriteTestFile(dir + "/a.bin", std::string(1500000, 'a'));
    koCachedDataPathProperty p;
    ASSERT_TRUE(p.Open(dir + "/a.bin"));
    // The transfer moves on only while messages are pumped. The limit of ten rounds turns a
    // stalled transfer into a failed check instead of an endless loop.
    for (int i = 0; i < 10 && p.IsTransferring(); ++i)
        koPumpMessages(10);
    EXPECT_FALSE(p.IsTransferring());
    EXPECT_EQ(p.Cache().GetLength(), 1500000u);
}
