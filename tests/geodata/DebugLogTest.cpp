// SPDX-License-Identifier: MIT
#include "geodata/DebugLog.h"
#include "platform/koDebugOutput.h"

#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{
std::string ReadAll(const fs::path& p)
{
    // Binary mode keeps line ends as they are on disk, so the comparisons see the exact bytes. A
    // file that cannot be opened reads as empty text.
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

TEST(DebugLog, WritesFileAndStandardOutputInOrder)
{
    const kotest::TempDir tmp("kodebuglog");
    const fs::path dir = tmp.Path();
    const fs::path file = dir / "debug_ocx.txt";
    DebugLog log;

    testing::internal::CaptureStdout();
    // No file is open yet, so this message reaches standard output alone and must be absent from
    // the file later.
    log.Print("before open\n");
    log.Open(file.c_str());
    EXPECT_TRUE(log.IsOpen());
    log.Print("Started debug_ocx.txt...\n\n");
    log.Logf("value %d %s\n", 42, "x");
    log.PutChar('!');
    // Flushed after every message: the file holds everything while still open.
    EXPECT_EQ(ReadAll(file), "Started debug_ocx.txt...\n\nvalue 42 x\n!");
    log.Close();
    // Close ends the file output but not the console output, so this text appears only in the
    // captured stream.
    log.Print("after close\n");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "before open\nStarted debug_ocx.txt...\n\nvalue 42 x\n!after close\n");
    EXPECT_EQ(ReadAll(file), "Started debug_ocx.txt...\n\nvalue 42 x\n!");
}

TEST(DebugLog, ReopenReplacesTheFile)
{
    const kotest::TempDir tmp("kodebuglog");
    const fs::path dir = tmp.Path();
    const fs::path file = dir / "log.txt";
    DebugLog log;
    testing::internal::CaptureStdout();
    log.Open(file.c_str());
    log.Print("first\n");
    // Opening again without a Close in between must drop the first contents. An append would leave
    // "first" in front of "second".
    log.Open(file.c_str());
    log.Print("second\n");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ReadAll(file), "second\n");
}

TEST(DebugLog, LongMessageIsCut)
{
    const kotest::TempDir tmp("kodebuglog");
    const fs::path dir = tmp.Path();
    const fs::path file = dir / "log.txt";
    DebugLog log;
    log.Open(file.c_str());
    const std::string longText(5000, 'a');
    testing::internal::CaptureStdout();
    log.Logf("%s", longText.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    // A formatted message holds at most 2047 characters, so 5000 are cut to that length, and the
    // console and the file get the same cut text.
    EXPECT_EQ(out.size(), 2047u);
    EXPECT_EQ(ReadAll(file).size(), 2047u);
    // A cut line keeps its end, so the next message starts a line of its own.
    testing::internal::CaptureStdout();
    // The message has 5001 characters with its line end. The cut keeps 2046 letters and puts the
    // line end last, again 2047 in total.
    log.Logf("%s\n", longText.c_str());
    log.Logf("next\n");
    const std::string lines = testing::internal::GetCapturedStdout();
    EXPECT_EQ(lines, std::string(2046, 'a') + "\nnext\n");
    log.Close();
}

TEST(DebugLog, HostChosenConsoleStream)
{
    DebugLog log;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    koSetLogConsole(stderr);
    log.Print("to the error stream\n");
    // A null stream turns the console output off: "nowhere" must show up in neither capture.
    koSetLogConsole(nullptr);
    log.Print("nowhere\n");
    // The console choice is not tied to this log object, so it is set back to standard output for
    // whatever logs next.
    koSetLogConsole(stdout);
    log.Print("back\n");
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "back\n");
    EXPECT_NE(err.find("to the error stream\n"), std::string::npos);
    EXPECT_EQ(err.find("nowhere"), std::string::npos);
}

TEST(DebugLog, DoesNotFollowASymbolicLink)
{
    const kotest::TempDir tmp("kodebuglog");
    const fs::path dir = tmp.Path();
    const fs::path victim = dir / "victim.txt";
    {
        // The unnamed stream is destroyed at the end of this statement, so the text is on disk
        // before the link is made.
        std::ofstream(victim) << "precious";
    }
    const fs::path link = dir / "debug_ocx.txt";
    fs::create_symlink(victim, link);
    DebugLog log;
    testing::internal::CaptureStdout();
    // Open must refuse the link itself. Following it would empty the target before anything was
    // printed.
    log.Open(link.c_str());
    log.Print("overwrite?\n");
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(ReadAll(victim), "precious");
}

TEST(DebugLog, FailedOpenKeepsTheOtherOutputs)
{
    DebugLog log;
    testing::internal::CaptureStdout();
    log.Open("/nonexistent-dir-for-ko-tests/debug_ocx.txt");
    // The bytes C0 80 are not valid UTF-8. Open has to turn the name down without creating a file,
    // and neither failed Open may print to the console, as the exact comparison below shows.
    log.Open("bad\xC0\x80name.txt");
    log.Print("still here\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "still here\n");
    EXPECT_FALSE(log.IsOpen());
    EXPECT_FALSE(fs::exists("bad\xC0\x80name.txt"));
}

TEST(DebugLog, GlobalLogWorksBeforeOpen)
{
    testing::internal::CaptureStdout();
    // The global object has to be usable without any Open, with the console as its output.
    GlobalLog.Logf("global %d\n", 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "global 1\n");
}

// The tile worker's callbacks log beside the user-interface thread: every message of every
// thread arrives whole, each thread's in its own order.
TEST(DebugLog, ManyThreadsWriteWholeLines)
{
    const kotest::TempDir tmp("kodebuglog");
    const fs::path dir = tmp.Path();
    const fs::path file = dir / "log.txt";
    DebugLog log;
    log.Open(file.c_str());
    constexpr int kThreads = 4, kLines = 200;
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kLines; ++i)
            {
                // Alternating the two calls puts both the formatting and the plain path under
                // contention.
                if (i % 2)
                    log.Logf("thread %d line %d\n", t, i);
                else
                    log.Print(("thread " + std::to_string(t) + " line " + std::to_string(i) + "\n").c_str());
            }
        });
    // All writers must have finished before the capture ends and the log is closed.
    for (std::thread& th : threads)
        th.join();
    testing::internal::GetCapturedStdout();
    log.Close();

    std::istringstream in(ReadAll(file));
    std::string line;
    int next[kThreads] = {0, 0, 0, 0};
    int count = 0;
    while (std::getline(in, line))
    {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(i, next[t]++) << line;
        ++count;
    }
    // Two messages run together on one line could still pass the scan above, but would make the
    // count fall short of 800.
    EXPECT_EQ(count, kThreads * kLines);
}

// A sink sees every message beside the other outputs; scopes nest and put back what they replaced.
TEST(DebugLog, ScopedSinksNestAndRestore)
{
    DebugLog log;
    testing::internal::CaptureStdout();
    {
        kotest::LogCapture outer(log);
        log.Print("one\n");
        {
            // The inner capture takes the place of the outer one, so the outer text goes from
            // "one" straight to "three".
            kotest::LogCapture inner(log);
            log.Logf("two %d\n", 2);
            log.PutChar('!');
            EXPECT_EQ(inner.Text(), "two 2\n!");
        }
        log.Print("three\n");
        EXPECT_EQ(outer.Text(), "one\nthree\n");
    }
    log.Print("four\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "one\ntwo 2\n!three\nfour\n");
    // SetSink returns the sink it replaces. Null here shows that the outer capture put back the
    // empty state it found.
    EXPECT_EQ(log.SetSink(nullptr), nullptr);
}
