/*
 * Follows path properties from Open to the last delivery. Open checks the path and starts a
 * transfer, the static PumpAll moves running transfers along, and OnDataAvailable receives the
 * running total with flags until Close is called. Since PumpAll is shared between properties, a
 * test pumps until it returns 0 or lets its properties go out of scope. Saving and loading are
 * checked through a property bag.
 */
#include "platform/koCachedDataPathProperty.h"
#include "platform/koPropExchange.h"
#include "platform/koPropertyBag.h"

#include "PlatformTestDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
// Notes each delivery and then passes it on to the base class, so the cache can still be checked
// afterwards. Close only counts its calls.
struct Recorder : koCachedDataPathProperty
{
    std::vector<std::pair<size_t, unsigned>> notes;
    int closed = 0;
    void OnDataAvailable(size_t size, unsigned flags) override
    {
        notes.emplace_back(size, flags);
        koCachedDataPathProperty::OnDataAvailable(size, flags);
    }
    void Close() override { ++closed; }
};

// The limit of 100 rounds makes a transfer that never finishes fail the checks that follow instead
// of hanging the program.
void PumpUntilDone()
{
    for (int i = 0; i < 100 && koDataPathProperty::PumpAll() > 0; ++i)
    {
    }
}
} // namespace

TEST(koDataPathProperty, PathsAndSchemes)
{
    struct Case
    {
        const char* path;
        bool ok;
        const char* file;
    };
    // A relative path is joined to the base folder. A file URL loses its scheme, localhost, query
    // and fragment, and %20 becomes a space. Another host is refused, also in the form that starts
    // with two slashes. So are an escaped NUL, which would end the name early in C calls, and a
    // cut-off escape such as %4.
    const Case cases[] = {
        {"/data/a.bin", true, "/data/a.bin"},
        {"rel/a.bin", true, "/base/rel/a.bin"},
        {"file:///data/a%20b.bin", true, "/data/a b.bin"},
        {"FILE://localhost/data/a.bin", true, "/data/a.bin"},
        {"file:/data/a.bin?x#y", true, "/data/a.bin"},
        {"file://example.com/data/a.bin", false, ""},
        {"file:relative", false, ""},
        {"file:///a%00b", false, ""},
        {"file:///a%4", false, ""},
        {"http://example.com/a.bin", false, ""},
        {"https://example.com/a.bin", false, ""},
        {"ftp://example.com/a.bin", false, ""},
        {"javascript:alert(1)", false, ""},
        {"//example.com/share/a.bin", false, ""},
    };
    for (const Case& c : cases)
    {
        std::string file, error;
        bool ok = koDataPathProperty::ResolveLocalPath(c.path, "/base", file, error);
        EXPECT_EQ(ok, c.ok) << c.path;
        if (ok)
            EXPECT_EQ(file, c.file) << c.path;
        else
            EXPECT_FALSE(error.empty());
    }
}

TEST(koDataPathProperty, DeliversAFileInChunksWithFirstAndLastFlags)
{
    std::string dir = koMakeTestDir();
    // 1200000 bytes make two full chunks of 524288 and a rest of 151424, hence three deliveries.
    // The sizes noted are totals so far, not chunk lengths: 524288, 1048576, 1200000.
    std::string content(1200000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = char(i * 7);
    koWriteTestFile(dir + "/big.bin", content);

    Recorder r;
    ASSERT_TRUE(r.Open("file://" + dir + "/big.bin")) << r.LastError();
    EXPECT_TRUE(r.IsTransferring());
    EXPECT_TRUE(r.notes.empty()); // nothing arrives before the host's loop runs
    PumpUntilDone();
    using P = koDataPathProperty;
    ASSERT_EQ(r.notes.size(), 3u);
    EXPECT_EQ(r.notes[0], std::make_pair(size_t(524288), unsigned(P::FirstData)));
    EXPECT_EQ(r.notes[1], std::make_pair(size_t(1048576), unsigned(P::IntermediateData)));
    EXPECT_EQ(r.notes[2], std::make_pair(size_t(1200000), unsigned(P::IntermediateData | P::LastData)));
    EXPECT_EQ(r.closed, 1);
    EXPECT_FALSE(r.IsTransferring());
    std::vector<unsigned char> got = r.Cache().Detach();
    EXPECT_EQ(std::string(got.begin(), got.end()), content);

    // Small and empty files arrive in one delivery with both flags.
    koWriteTestFile(dir + "/empty.bin", "");
    Recorder e;
    ASSERT_TRUE(e.Open(dir + "/empty.bin"));
    PumpUntilDone();
    ASSERT_EQ(e.notes.size(), 1u);
    EXPECT_EQ(e.notes[0].second, unsigned(P::FirstData | P::LastData));
}

TEST(koDataPathProperty, RefusedAndUnreadablePaths)
{
    std::string dir = koMakeTestDir();
    koWriteTestFile(dir + "/a.bin", "abc");
    Recorder r;
    ASSERT_TRUE(r.Open(dir + "/a.bin"));
    // Another scheme is refused and the running transfer and old path stay.
    EXPECT_FALSE(r.Open("http://example.com/x"));
    EXPECT_EQ(r.GetPath(), dir + "/a.bin");
    EXPECT_NE(r.LastError().find("http"), std::string::npos);
    EXPECT_TRUE(r.IsTransferring());

    // A missing file, a folder and a pipe are taken as the path, but nothing is read.
    std::string fifo = dir + "/pipe";
    // Opening a pipe for reading normally blocks until a writer appears, so trying to read this
    // one could stall the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (std::string p : {dir + "/missing.bin", dir, fifo})
    {
        EXPECT_FALSE(r.Open(p)) << p;
        EXPECT_EQ(r.GetPath(), p);
        EXPECT_FALSE(r.IsTransferring());
    }
    PumpUntilDone();
    // Empty also for a.bin: its transfer was started but not pumped, and opening the next path
    // dropped it.
    EXPECT_TRUE(r.notes.empty());

    // Persistence: loading a bag opens the saved path; a refused one is recorded, not read.
    koPropertyBag bag;
    bag.Write("SRC", "https://example.com/tracker");
    koPropExchange load(koPropExchange::Mode::Load, &bag);
    Recorder s;
    EXPECT_FALSE(PX_DataPath(&load, "SRC", s));
    EXPECT_EQ(s.GetPath(), "");
    ASSERT_EQ(load.Errors().size(), 1u);
    bag.Write("SRC", dir + "/a.bin");
    koPropExchange load2(koPropExchange::Mode::Load, &bag);
    EXPECT_TRUE(PX_DataPath(&load2, "SRC", s));
    PumpUntilDone();
    EXPECT_EQ(s.Cache().GetLength(), 3u);
    // Reset needs no bag; it puts the path back to empty.
    koPropExchange reset(koPropExchange::Mode::Reset, nullptr);
    PX_DataPath(&reset, "SRC", s);
    EXPECT_EQ(s.GetPath(), "");
}

TEST(koDataPathProperty, DestroyedWhileTransferring)
{
    std::string dir = koMakeTestDir();
    // Larger than one 524288-byte chunk, so that the property can be destroyed in the middle of
    // its transfer.
    koWriteTestFile(dir + "/a.bin", std::string(2000000, 'x'));
    {
        Recorder r;
        ASSERT_TRUE(r.Open(dir + "/a.bin"));
        koDataPathProperty::PumpAll();
    }
    // The destroyed property must no longer be among the running transfers, or this call would
    // reach a dead object.
    EXPECT_EQ(koDataPathProperty::PumpAll(), 0);
}
