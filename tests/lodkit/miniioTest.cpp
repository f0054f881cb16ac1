/*
 * Tests whole-file reading and writing, the file check and the timer against real files.
 * WriteBytes fills a file with a pattern that depends on the position, so a misplaced or cut block
 * shows in its last byte. Failed reads return null, whereas failed writes raise a fatal report.
 * The blocks read are released with std::free.
 */
#include "lodkit/miniio.h"

#include "lodkit/KitTestSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
std::string TempDir()
{
    return kotest::NewTempDir("kitio");
}

void WriteBytes(const std::string& path, size_t count)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::vector<unsigned char> data(count);
    // The value is kept modulo 256: byte 4 is 28, byte 40 is 280 - 256 = 24.
    for (size_t k = 0; k < count; k++)
        data[k] = static_cast<unsigned char>(k * 7);
    if (count)
    {
        ASSERT_EQ(std::fwrite(data.data(), 1, count, f), count);
    }
    std::fclose(f);
}
} // namespace

TEST(KitFiles, ReadWholeFileSizes)
{
    const std::string dir = TempDir();
    struct Case
    {
        const char* name;
        long long bytes;   // -1: no file
    };
    // 1048576 is 1 MiB. The sizes sit exactly on that boundary, one byte past it, and 11 bytes
    // past its triple, where reading in blocks would go wrong.
    const Case cases[] = {{"missing", -1}, {"empty", 0}, {"small", 5}, {"exact", 1048576},
                          {"over", 1048577}, {"three", 3 * 1048576 + 11}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        if (c.bytes >= 0)
            WriteBytes(path, static_cast<size_t>(c.bytes));
        // A value no case uses, to show that a failed read leaves the count untouched. An empty
        // file counts as failed too.
        unsigned int bytes = 12345;
        unsigned char* block = miniio::read_whole_file(path.c_str(), &bytes);
        if (c.bytes <= 0)
        {
            EXPECT_EQ(block, nullptr);
            EXPECT_EQ(bytes, 12345u);
            continue;
        }
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(bytes, static_cast<unsigned int>(c.bytes));
        EXPECT_EQ(block[bytes - 1], static_cast<unsigned char>((bytes - 1) * 7));
        std::free(block);
    }
}

TEST(KitFiles, WriteWholeFileRoundTripAndFatalCases)
{
    const std::string dir = TempDir();
    const std::string path = dir + "/out.bin";
    const unsigned char data[] = {1, 2, 3, 250};
    miniio::write_whole_file(path.c_str(), data, 4);
    unsigned int bytes = 0;
    unsigned char* block = miniio::read_whole_file(path.c_str(), &bytes);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(bytes, 4u);
    EXPECT_EQ(block[3], 250);
    std::free(block);

    // Writing zero bytes is refused with a fatal report, even though the path is writable.
    EXPECT_TRUE(RaisesFatal("miniio", [&] { miniio::write_whole_file(path.c_str(), data, 0); }));
    EXPECT_TRUE(RaisesFatal("miniio", [&] {
        miniio::write_whole_file((dir + "/no/such/dir/f").c_str(), data, 4);
    }));
    // A full device: the write of a large block fails at once, that of a small one when the
    // file is closed. Both are short writes.
    const std::vector<unsigned char> large(1 << 20, 7);
    EXPECT_TRUE(RaisesFatal("miniio", [&] { miniio::write_whole_file("/dev/full", large.data(), 1 << 20); }));
    EXPECT_TRUE(RaisesFatal("miniio", [&] { miniio::write_whole_file("/dev/full", data, 4); }));
}

TEST(KitFiles, FileExistsOnlyForRegularFiles)
{
    const std::string dir = TempDir();
    WriteBytes(dir + "/f", 1);
    EXPECT_TRUE(miniio::file_exists((dir + "/f").c_str()));
    EXPECT_FALSE(miniio::file_exists(dir.c_str()));
    EXPECT_FALSE(miniio::file_exists((dir + "/none").c_str()));
    EXPECT_FALSE(miniio::file_exists(nullptr));
}

TEST(KitTimer, WaitsAtLeastTheGivenTime)
{
    const double t0 = miniio::current_seconds();
    miniio::wait_seconds(0.0);
    // Zero and negative times must come back at once; a negative one taken as unsigned would wait
    // almost for ever.
    miniio::wait_seconds(-1.0);
    const double t1 = miniio::current_seconds();
    miniio::wait_seconds(0.02);
    const double t2 = miniio::current_seconds();
    EXPECT_GE(t1, t0);
    EXPECT_GE(t2 - t1, 0.02);
}
