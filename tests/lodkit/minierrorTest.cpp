/*
 * Checks how reports reach stderr, the registered handler and the caller. A fatal report does its
 * output and then throws kit_fatal, which kit_guard turns into a false result; a warning returns
 * normally. The handler is a single process-wide slot, so tests that register one put nullptr back
 * before they end. Stderr is captured around the reports and has to be fetched again, since only
 * one capture can be active.
 */
#include "lodkit/minierror.h"

#include "lodkit/KitTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

TEST(KitErrors, FatalReportWritesTextsCallsHandlerAndRaises)
{
    EXPECT_TRUE(RaisesFatal("database", [] { report_error("database", 77); }));
    EXPECT_EQ(HandlerLog::Calls()[0].line, 77);

    // Without a handler the texts still appear and the caller still gets the raise.
    register_error_handler(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_THROW(report_error("mini", 5), kit_fatal);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "fatal error in <mini> at line 5!\n");
}

TEST(KitErrors, WarningsReturnToTheCaller)
{
    HandlerLog::Calls().clear();
    register_error_handler(&HandlerLog::Handler);
    testing::internal::CaptureStderr();
    report_warning("miniOGL", 12);
    // Writes two lines but calls the handler once, so the log holds two calls and not three.
    report_load_warning("tile.3-4.db", "database", 40);
    const std::string text = testing::internal::GetCapturedStderr();
    register_error_handler(nullptr);

    EXPECT_EQ(text, "warning in <miniOGL> at line 12!\n"
                    "unable to load tile.3-4.db!\nwarning in <database> at line 40!\n");
    ASSERT_EQ(HandlerLog::Calls().size(), 2u);
    EXPECT_EQ(HandlerLog::Calls()[0].fatal, 0);
    EXPECT_EQ(HandlerLog::Calls()[1].file, "database");
    EXPECT_EQ(HandlerLog::Calls()[1].line, 40);
}

namespace
{
// The handler is a plain function pointer without user data, so its count has to live outside it.
int secondCalls = 0;
void SecondHandler(const char*, int, int) { ++secondCalls; }
} // namespace

TEST(KitErrors, LaterHandlerReplacesEarlierOne)
{
    HandlerLog::Calls().clear();
    secondCalls = 0;
    register_error_handler(&HandlerLog::Handler);
    register_error_handler(&SecondHandler);
    testing::internal::CaptureStderr();
    report_warning("mini", 1);
    register_error_handler(nullptr);
    report_warning("mini", 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning in <mini> at line 1!\nwarning in <mini> at line 2!\n");
    EXPECT_TRUE(HandlerLog::Calls().empty());
    EXPECT_EQ(secondCalls, 1);
}

TEST(KitErrors, GuardTurnsFatalReportIntoFailure)
{
    testing::internal::CaptureStderr();
    int after = 0;
    EXPECT_FALSE(kit_guard([&] {
        report_error("minitile", 9);
        after = 1;
    }));
    EXPECT_TRUE(kit_guard([&] { after = 2; }));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(after, 2);
}

TEST(KitErrors, ReportOnAWorkerThreadIsCaughtThere)
{
    testing::internal::CaptureStderr();
    std::thread::id handlerThread;
    // A static can be used by the handler without a capture, which would stop the lambda from
    // converting to a function pointer.
    static std::thread::id* seen;
    seen = &handlerThread;
    register_error_handler([](const char*, int, int) { *seen = std::this_thread::get_id(); });
    std::thread::id workerThread;
    bool failed = false;
    // The guard must sit inside the thread: an exception leaving a thread function ends the
    // process.
    std::thread worker([&] {
        workerThread = std::this_thread::get_id();
        failed = !kit_guard([] { report_error("datacloud", 3); });
    });
    worker.join();
    testing::internal::GetCapturedStderr();
    register_error_handler(nullptr);
    EXPECT_TRUE(failed);
    EXPECT_EQ(handlerThread, workerThread);
}
