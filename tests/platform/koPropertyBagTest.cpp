/*
 * Checks a store of name and text pairs, its file format, and an exchange object that moves typed
 * properties through it. One Exchange routine serves three modes: Reset gives the defaults, Save
 * turns values into text in the bag, and Load turns the text back into values and collects errors.
 * Bags reach the disk through Save and Load, which report failure by their result and leave the
 * reason in koPlatformLastError.
 */
#include "platform/koFile.h"
#include "platform/koPropertyBag.h"
#include "platform/koPropExchange.h"

#include "PlatformTestDir.h"
#include "support/CommaLocale.h"

#include <gtest/gtest.h>

#include <clocale>

TEST(koPropertyBag, AnyTextSurvivesSaveAndLoad)
{
    std::string dir = koMakeTestDir();
    koPropertyBag bag;
    bag.Write("TerrainFile", "a b\\c=d\nsecond\tline\r");
    bag.Write("Empty", "");
    // The value ends in a backslash and the letter n, two characters. They must come back as those
    // two and not as a line break.
    bag.Write("TerrainFile", "replaced \\n"); // same name: replaced in place
    bag.Write("Other", "x");
    ASSERT_TRUE(bag.Save((dir + "/props.txt").c_str()));

    koPropertyBag back;
    ASSERT_TRUE(back.Load((dir + "/props.txt").c_str())) << koPlatformLastError();
    // Comparing all entries also covers the empty value, which must survive as an entry of its
    // own.
    EXPECT_EQ(back.Entries(), bag.Entries());
    std::string v;
    EXPECT_TRUE(back.Read("TerrainFile", v));
    EXPECT_EQ(v, "replaced \\n");
    EXPECT_FALSE(back.Read("terrainfile", v));
}

TEST(koPropertyBag, MalformedFilesFailAndKeepTheContent)
{
    std::string dir = koMakeTestDir();
    // Each text breaks another rule: a line without an equals sign, an empty name, an unknown
    // escape, a backslash with nothing after it. The first begins with a good line, which shows
    // that nothing is taken over from a file that fails later on.
    const char* bad[] = {"NavSpeed=1\nno equals sign\n", "=value\n", "A=bad \\q escape\n", "A=trailing\\"};
    for (const char* text : bad)
    {
        koWriteTestFile(dir + "/bad.txt", text);
        koPropertyBag bag;
        bag.Write("Kept", "1");
        EXPECT_FALSE(bag.Load((dir + "/bad.txt").c_str())) << text;
        EXPECT_NE(std::string(koPlatformLastError()).find("line "), std::string::npos) << koPlatformLastError();
        ASSERT_EQ(bag.Entries().size(), 1u);
    }
    koPropertyBag bag;
    EXPECT_FALSE(bag.Load((dir + "/missing.txt").c_str()));
    EXPECT_FALSE(bag.Load(dir.c_str()));
    koWriteTestFile(dir + "/ok.txt", "# comment\r\n\r\nA=1\r\nB = 2\n");
    ASSERT_TRUE(bag.Load((dir + "/ok.txt").c_str()));
    std::string v;
    EXPECT_TRUE(bag.Read("B ", v));
    // Spaces around the equals sign belong to the name and the value: "B = 2" gives the name "B "
    // and the value " 2".
    EXPECT_EQ(v, " 2");
    // Save does not create missing folders.
    EXPECT_FALSE(bag.Save((dir + "/no/such/dir/p.txt").c_str()));
}

TEST(koPropExchange, LoadSaveResetAndBadValues)
{
    // The starting values differ from the defaults in color, flag and speed, so a Reset that
    // skipped one of them would show.
    struct Props
    {
        unsigned color = 0;
        bool flag = true;
        float speed = 0;
        std::string text = "current";
        unsigned version = 0;
        void Exchange(koPropExchange* px)
        {
            version = px->ExchangeVersion(0x10000);
            PX_Color(px, "ClearColor", color, 0x663333);
            PX_Bool(px, "Stereo", flag, false);
            PX_Float(px, "NavSpeed", speed, 12.5f);
            // The text is passed as its own default, so Reset, or a Load without an entry, leaves
            // it as it is.
            PX_String(px, "TerrainFile", text, text);
        }
    };

    Props p;
    koPropExchange reset(koPropExchange::Mode::Reset, nullptr);
    p.Exchange(&reset);
    EXPECT_EQ(p.color, 0x663333u);
    EXPECT_FALSE(p.flag);
    EXPECT_EQ(p.speed, 12.5f);
    EXPECT_EQ(p.text, "current");

    // Saved under a comma-decimal locale, the numbers still use a point.
    p.speed = 0.25f;
    // Set against the default of false, so that the loaded value can only have come from the bag.
    p.flag = true;
    koPropertyBag bag;
    {
        // This object lives to the end of the block, which takes in the whole save; the text is
        // compared after it.
        kotest::CommaLocale comma;
        ASSERT_TRUE(comma.Ok());
        koPropExchange save(koPropExchange::Mode::Save, &bag);
        p.Exchange(&save);
    }
    // Lines follow the order of the calls in Exchange, with the version first. The version and the
    // colour are written in hexadecimal.
    EXPECT_EQ(bag.ToText(), "_Version=0x10000\nClearColor=0x663333\nStereo=true\nNavSpeed=0.25\nTerrainFile=current\n");

    Props q;
    koPropExchange load(koPropExchange::Mode::Load, &bag);
    q.Exchange(&load);
    EXPECT_TRUE(load.Errors().empty());
    EXPECT_EQ(q.version, 0x10000u);
    EXPECT_EQ(q.color, p.color);
    EXPECT_EQ(q.flag, true);
    EXPECT_EQ(q.speed, 0.25f);
    EXPECT_EQ(q.text, "current");

    // A bag without entries gives the defaults; a bad value gives its default and an error.
    koPropertyBag partial;
    partial.Write("NavSpeed", "fast");
    // The text "-1" counts as true, which the default of false could not give.
    partial.Write("Stereo", "-1");
    Props r;
    r.text = "kept";
    koPropExchange load2(koPropExchange::Mode::Load, &partial);
    r.Exchange(&load2);
    EXPECT_EQ(r.speed, 12.5f);
    EXPECT_TRUE(r.flag);
    EXPECT_EQ(r.text, "kept");
    EXPECT_EQ(r.version, 0x10000u);
    // Missing entries are no error. Of the two present, only "fast" fails, and its message names
    // the property.
    ASSERT_EQ(load2.Errors().size(), 1u);
    EXPECT_NE(load2.Errors()[0].find("NavSpeed"), std::string::npos);
}

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace
{
// Returns the bytes unchanged, as the file is opened in binary mode. A file that cannot be opened
// gives an empty string, so a search in the result then fails.
std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
} // namespace

TEST(koPropertyBag, SavesOnlyToRegularFilesAndReplacesThemWhole)
{
    namespace fs = std::filesystem;
    const std::string dir = koMakeTestDir();
    koPropertyBag bag;
    bag.Write("NavSpeed", "7");

    // A regular file is replaced by a new one: a second name of the old file keeps the old text.
    koWriteTestFile(dir + "/props.txt", "old\n");
    // Both names share one file. Writing into it in place would change the text under both, while
    // a new file put in its place leaves the second name with the old text.
    fs::create_hard_link(dir + "/props.txt", dir + "/second-name.txt");
    ASSERT_TRUE(bag.Save((dir + "/props.txt").c_str())) << koPlatformLastError();
    EXPECT_EQ(Contents(dir + "/second-name.txt"), "old\n");
    EXPECT_NE(Contents(dir + "/props.txt").find("NavSpeed=7"), std::string::npos);

    // A symbolic link stays one: the file it leads to is replaced, also through a chain of
    // relative links, or created when it is missing.
    fs::create_directories(dir + "/real");
    koWriteTestFile(dir + "/real/target.txt", "old\n");
    fs::create_symlink("real/target.txt", dir + "/link1.txt");
    fs::create_symlink("link1.txt", dir + "/link2.txt");
    fs::create_symlink("real/new.txt", dir + "/dangling.txt");
    // The first link leads through link1.txt to real/target.txt. The second points to a file that
    // does not exist yet, in a folder that does.
    for (const char* link : {"link2.txt", "dangling.txt"})
    {
        SCOPED_TRACE(link);
        ASSERT_TRUE(bag.Save((dir + "/" + link).c_str())) << koPlatformLastError();
        EXPECT_TRUE(fs::is_symlink(dir + "/" + link));
    }
    EXPECT_TRUE(fs::is_symlink(dir + "/link1.txt"));
    EXPECT_NE(Contents(dir + "/real/target.txt").find("NavSpeed=7"), std::string::npos);
    EXPECT_NE(Contents(dir + "/real/new.txt").find("NavSpeed=7"), std::string::npos);

    // Devices, FIFOs and folders are refused and stay as they were.
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    fs::create_directories(dir + "/folder");
    // The kind of file has to be checked before it is opened for writing: opening a FIFO that way
    // normally waits for a reader, and the test would hang.
    for (const std::string& path : {std::string("/dev/full"), std::string("/dev/null"), dir + "/fifo", dir + "/folder"})
    {
        SCOPED_TRACE(path);
        const auto before = fs::status(path).type();
        EXPECT_FALSE(bag.Save(path.c_str()));
        EXPECT_NE(std::string(koPlatformLastError()).find("not a regular file"), std::string::npos)
            << koPlatformLastError();
        EXPECT_EQ(fs::status(path).type(), before);
    }
    // Nothing is left beside the files: the folder holds what the test made.
    int entries = 0;
    // A name with ".txt." inside counts as 100, so one such leftover spoils the total. The 8 are
    // props.txt, second-name.txt, real, link1.txt, link2.txt, dangling.txt, fifo and folder; the
    // contents of real are not visited.
    for (const auto& e : fs::directory_iterator(dir))
        entries += e.path().filename().string().find(".txt.") == std::string::npos ? 1 : 100;
    EXPECT_EQ(entries, 8);
    fs::remove_all(dir);
}
