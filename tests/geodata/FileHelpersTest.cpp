// SPDX-License-Identifier: MIT
#include "geodata/FileHelpers.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace
{
fs::path FreshDir(const char*)
{
    return kotest::NewTempDir("kofilehelpers");
}

size_t OpenDescriptorCount()
{
    size_t n = 0;
    // Walking the directory opens a descriptor of its own, which is counted too. It adds the same
    // to every call, so two counts can still be compared.
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it)
        ++n;
    return n;
}

std::string ReadGz(const fs::path& p)
{
    // gzread passes a file without a gzip header through unchanged, so this helper reads plain
    // files as well.
    gzFile gz = OpenUtf8GzFile(p.c_str(), "rb");
    if (!gz)
        return "<open failed>";
    std::string out;
    char buf[1000];
    int n;
    // Ends at 0 for the end of the file and at -1 for an error. The buffer is smaller than the
    // test's output, so several rounds are needed.
    while ((n = gzread(gz, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    gzclose(gz);
    return out;
}
} // namespace

TEST(FileHelpers, ExtensionHelpers)
{
    // A dot counts as part of an extension only after the last slash, backslash or colon. In
    // "dir/a.b.c" the short form starts at the last dot (.c) and the full form at the first
    // (.b.c); a new extension replaces just the short form.
    const struct
    {
        const char* name;
        const char* newExt;   // WithNewExtension(name, ".wld")
        const char* stripOne; // StripExtension(name, false)
        const char* stripAll; // StripExtension(name, true)
        const char* ext;      // ExtensionOf(name, false)
        const char* extFull;  // ExtensionOf(name, true)
    } cases[] = {
        {"ortho.jpg", "ortho.wld", "ortho", "ortho", ".jpg", ".jpg"},
        {"dir/a.b.c", "dir/a.b.wld", "dir/a.b", "dir/a", ".c", ".b.c"},
        {"data.v2/ortho", "data.v2/ortho.wld", "data.v2/ortho", "data.v2/ortho", "", ""},
        {"data.v2\\ortho", "data.v2\\ortho.wld", "data.v2\\ortho", "data.v2\\ortho", "", ""},
        {"C:file.bt.gz", "C:file.bt.wld", "C:file.bt", "C:file", ".gz", ".bt.gz"},
        {"noext", "noext.wld", "noext", "noext", "", ""},
        {"dir.d/", "dir.d/.wld", "dir.d/", "dir.d/", "", ""},
        {"", ".wld", "", "", "", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(WithNewExtension(c.name, ".wld").c_str(), c.newExt);
        // StripExtension edits its argument in place, so each mode starts from a fresh copy.
        koString one(c.name);
        StripExtension(one, false);
        EXPECT_STREQ(one.c_str(), c.stripOne);
        koString all(c.name);
        StripExtension(all, true);
        EXPECT_STREQ(all.c_str(), c.stripAll);
        EXPECT_STREQ(ExtensionOf(c.name, false).c_str(), c.ext);
        EXPECT_STREQ(ExtensionOf(c.name, true).c_str(), c.extFull);
    }
}

TEST(FileHelpers, OpenByUtf8Path)
{
    const fs::path dir = FreshDir("utf8");
    const fs::path file = dir / "Z\xC3\xBCrich \xE2\x82\xAC.txt";
    std::ofstream(file) << "hi";
    FILE* f = OpenUtf8File(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Three zeroed bytes leave a terminator after the two that are read.
    char buf[3] = {};
    EXPECT_EQ(std::fread(buf, 1, 2, f), 2u);
    EXPECT_STREQ(buf, "hi");
    std::fclose(f);

    // C0 80 is an overlong form of the zero character and not valid UTF-8.
    const std::string invalid = (dir / "bad\xC0\x80.txt").string();
    EXPECT_EQ(OpenUtf8File(invalid.c_str(), "wb"), nullptr);
    // Mode "wb" would have created the file, so its absence shows that the path was refused before
    // any open.
    EXPECT_FALSE(fs::exists(invalid));
    EXPECT_EQ(OpenUtf8GzFile(invalid.c_str(), "wb"), nullptr);
    EXPECT_EQ(OpenUtf8File(nullptr, "rb"), nullptr);
    EXPECT_EQ(OpenUtf8File((dir / "missing").c_str(), "rb"), nullptr);
    EXPECT_EQ(OpenUtf8GzFile((dir / "missing").c_str(), "rb"), nullptr);
}

TEST(FileHelpers, CanOpenForReadingOnlyRegularFiles)
{
    const fs::path dir = FreshDir("readable");
    const fs::path file = dir / "a.xml";
    std::ofstream(file) << "<a/>";
    EXPECT_TRUE(CanOpenForReading(file.c_str()));
    // On Linux fopen can open a directory for reading, so a successful open alone would not give
    // this answer.
    EXPECT_FALSE(CanOpenForReading(dir.c_str()));
    EXPECT_FALSE(CanOpenForReading((dir / "missing.xml").c_str()));
    EXPECT_FALSE(CanOpenForReading(""));
    EXPECT_FALSE(CanOpenForReading(nullptr));
}

TEST(FileHelpers, CompressedOutputIsWrittenWholeAndReadsBack)
{
    const fs::path dir = FreshDir("gz");
    const fs::path gzPath = dir / "out.xml.gz";
    // Longer than gzprintf accepts in one call with zlib's default buffer.
    const std::string big(10000, 'x');

    OutputTarget target;
    target.compressed = true;
    target.gzfile = OpenUtf8GzFile(gzPath.c_str(), "wb");
    ASSERT_NE(target.gzfile, nullptr);
    // The return value counts uncompressed characters: "<a>5" and the newline make 5.
    EXPECT_EQ(PrintToTarget(target, "<%s>%d\n", "a", 5), 5);
    EXPECT_EQ(PrintToTarget(target, "%s", big.c_str()), 10000);
    // Empty output returns 0, which is success; failure is negative, as the target without a file
    // shows at the end.
    EXPECT_EQ(PrintToTarget(target, "%s", ""), 0);
    // Closing flushes the remaining data and writes the gzip trailer, so it has to come before
    // reading back.
    EXPECT_EQ(gzclose(target.gzfile), Z_OK);

    // A compressed file and a plain file read alike.
    EXPECT_EQ(ReadGz(gzPath), "<a>5\n" + big);

    const fs::path plainPath = dir / "out.xml";
    OutputTarget plain;
    plain.file = OpenUtf8File(plainPath.c_str(), "wb");
    ASSERT_NE(plain.file, nullptr);
    EXPECT_EQ(PrintToTarget(plain, "<%s>%d\n", "a", 5), 5);
    EXPECT_EQ(PrintToTarget(plain, "%s", big.c_str()), 10000);
    std::fclose(plain.file);
    EXPECT_EQ(ReadGz(plainPath), "<a>5\n" + big);

    OutputTarget none;
    EXPECT_LT(PrintToTarget(none, "x"), 0);
}

TEST(FileHelpers, GzStreamClosesItsOnlyDescriptor)
{
    const fs::path dir = FreshDir("fds");
    const fs::path file = dir / "a.txt";
    std::ofstream(file) << "abc";
    // Taken after the temporary stream above has closed its file, so the baseline holds no
    // descriptor of this test.
    const size_t before = OpenDescriptorCount();
    // Fifty rounds turn one leaked descriptor per stream into a difference of 50.
    for (int i = 0; i < 50; ++i)
    {
        gzFile gz = OpenUtf8GzFile(file.c_str(), "rb");
        ASSERT_NE(gz, nullptr);
        EXPECT_EQ(gzclose(gz), Z_OK);
    }
    EXPECT_EQ(OpenDescriptorCount(), before);
}
