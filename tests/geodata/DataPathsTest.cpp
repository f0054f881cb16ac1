/*
 * Checks how the data path list is filled from kop.xml and how a file name is then searched along
 * that list. The fixture moves the process into a fresh directory, because the bare name kop.xml
 * is the first candidate and resolves against the current directory, and it empties the shared
 * list. Most tests write a kop.xml, call ReadDataPathConfig with a user folder and a common
 * folder, then compare the list and the exact log text. The last test needs no kop.xml and hands
 * its own folders to LocateOnDataPaths.
 */
#include "geodata/DataPaths.h"

#include "geodata/XmlTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using xmltest::TempDir;
using xmltest::WriteFile;
namespace fs = std::filesystem;

namespace
{
// Runs a test in a fresh current directory with an empty data-path list.
class DataPathsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The old directory has to be read before the move, since TearDown can only go back to
        // what was saved here.
        _old = fs::current_path();
        cwd = TempDir();
        fs::current_path(cwd);
        DataPaths.clear();
        DataPathFileName = "";
    }
    void TearDown() override
    {
        // The current directory belongs to the whole process, so without this step the tests that
        // run later would start in the temporary directory.
        fs::current_path(_old);
        DataPaths.clear();
    }
    std::vector<std::string> Entries() const
    {
        // Copying into std::string lets one EXPECT_EQ compare the whole list, order included, and
        // print it on a mismatch.
        std::vector<std::string> v;
        for (const koString& s : DataPaths)
            v.push_back(s.c_str());
        return v;
    }

    std::string cwd;

private:
    fs::path _old;
};
} // namespace

TEST_F(DataPathsTest, ReadsTheUserFileAndFillsPlaceholders)
{
    std::string user = TempDir(), common = TempDir();
    // A DataPath counts at any depth, so the one inside group is read, while the lower-case
    // datapath is passed over because tag names are case-sensitive. Only the first placeholder of
    // an entry is filled: {appdata}/a/{appdata}/ becomes the user folder followed by
    // /a/{appdata}/.
    WriteFile(user + "/kop.xml", "<?xml version=\"1.0\"?>\n<kop>\n"
                                 "  <DataPath>{appdata}/terrains/</DataPath>\n"
                                 "  <group><DataPath>{appdatacommon}/shared/</DataPath></group>\n"
                                 "  <DataPath>{appdata}/a/{appdata}/</DataPath>\n"
                                 "  <datapath>/ignored/</datapath>\n"
                                 "  <DataPath>/data/plain</DataPath>\n"
                                 "</kop>\n");
    // An entry that is already in the list stays in front of those read from the file, and its
    // placeholder is filled as well.
    DataPaths.push_back(koString("{appdata}/earlier/"));
    kotest::LogCapture log;
    ASSERT_TRUE(ReadDataPathConfig(user.c_str(), common.c_str()));
    EXPECT_EQ(Entries(), (std::vector<std::string>{user + "/earlier/", user + "/terrains/", common + "/shared/",
                                                   user + "/a/{appdata}/", "/data/plain"}));
    EXPECT_STREQ(DataPathFileName.c_str(), (user + "/kop.xml").c_str());
    // The fresh current directory holds no kop.xml, so the log starts with a miss before the user
    // folder is tried.
    EXPECT_EQ(log.Text(), "Looking for 'kop.xml'\nNot found.\n"
                          "Looking for '" + user + "/kop.xml'\n"
                          "\tReading datapaths from '" + user + "/kop.xml'\n"
                          "Loaded Datapaths:\n"
                          "   " + user + "/earlier/\n"
                          "   " + user + "/terrains/\n"
                          "   " + common + "/shared/\n"
                          "   " + user + "/a/{appdata}/\n"
                          "   /data/plain\n\n");
}

TEST_F(DataPathsTest, CandidatesInOrder)
{
    std::string user = TempDir(), common = TempDir();
    // Only the common folder gets a file, so both earlier candidates must be tried and missed
    // first.
    WriteFile(common + "/kop.xml", "<kop><DataPath>common/</DataPath></kop>");
    {
        kotest::LogCapture log;
        ASSERT_TRUE(ReadDataPathConfig(user.c_str(), common.c_str()));
        EXPECT_EQ(Entries(), std::vector<std::string>{"common/"});
        EXPECT_NE(log.Text().find("Looking for '" + user + "/kop.xml'\nNot found.\nLooking for '" + common +
                                  "/kop.xml'\n\tReading"),
                  std::string::npos)
            << log.Text();
    }

    // The current directory comes first; a directory named kop.xml is no data-path file, and the
    // log says so.
    DataPaths.clear();
    fs::create_directory(cwd + "/kop.xml");
    {
        kotest::LogCapture log;
        ASSERT_TRUE(ReadDataPathConfig(user.c_str(), common.c_str()));
        // Position 0 means the log has to begin with this text. The directory gets its own message
        // in place of "Not found.", and the search goes on to the next candidate.
        EXPECT_EQ(log.Text().find("Looking for 'kop.xml'\n\tkop.xml: not a regular file\nLooking for '"), 0u)
            << log.Text();
    }
    EXPECT_EQ(Entries(), std::vector<std::string>{"common/"});
    // The directory has to go before a file of the same name can be written.
    fs::remove(cwd + "/kop.xml");
    WriteFile(cwd + "/kop.xml", "<kop><DataPath>here/</DataPath></kop>");
    // Reading adds to the list, so without this the entry from the common folder would still stand
    // before "here/".
    DataPaths.clear();
    ASSERT_TRUE(ReadDataPathConfig(user.c_str(), common.c_str()));
    EXPECT_EQ(Entries(), std::vector<std::string>{"here/"});
    EXPECT_STREQ(DataPathFileName.c_str(), "kop.xml");
}

TEST_F(DataPathsTest, NoFileAndNoFolders)
{
    // No folder means no candidate: never "/kop.xml".
    kotest::LogCapture log;
    // A null folder and an empty one are treated alike: the current directory remains the sole
    // candidate.
    EXPECT_FALSE(ReadDataPathConfig(nullptr, ""));
    EXPECT_EQ(log.Text(), "Looking for 'kop.xml'\nNot found.\n");
    EXPECT_TRUE(DataPaths.empty());
}

TEST_F(DataPathsTest, PlaceholderWithoutAFolderDropsTheEntry)
{
    std::string user = TempDir();
    WriteFile(user + "/kop.xml", "<kop><DataPath>{appdatacommon}/x/</DataPath><DataPath>{appdata}/y/</DataPath></kop>");
    kotest::LogCapture log;
    // The common folder is null, so {appdatacommon}/x/ cannot be filled and is left out of the
    // list and the log. The read still succeeds with the other entry.
    ASSERT_TRUE(ReadDataPathConfig(user.c_str(), nullptr));
    EXPECT_EQ(Entries(), std::vector<std::string>{user + "/y/"});
    EXPECT_NE(log.Text().find("Loaded Datapaths:\n   " + user + "/y/\n\n"), std::string::npos) << log.Text();
}

TEST_F(DataPathsTest, BadFilesAreLoggedAndKeepEarlierEntries)
{
    std::string binary;
    // The factor 37 is odd, so each run of 256 steps produces all byte values once, zero included.
    // The first bytes are 11, 48 and 85.
    for (int i = 0; i < 2000; ++i)
        binary += static_cast<char>((i * 37 + 11) & 0xFF);
    // The gzip row passes its length because the zero byte would otherwise end the string after
    // three bytes. Its 12 bytes are the 11 written ones and the closing zero of the literal.
    struct Case
    {
        const char* name;
        std::string bytes;
        // The entries completed before the parser gave up. In the malformed and truncated rows a/
        // is closed in time, while b/ never gets its end tag and is not added.
        std::vector<std::string> kept;
    } cases[] = {
        {"malformed", "<kop><DataPath>a/</DataPath><DataPath>b/</Data></kop>", {"a/"}},
        {"truncated", "<kop><DataPath>a/</DataPath><DataPath>b/", {"a/"}},
        {"empty", "", {}},
        {"binary", binary, {}},
        {"gzip garbage", std::string("\x1f\x8b\x08\x00garbage", 12), {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DataPaths.clear();
        WriteFile(cwd + "/kop.xml", c.bytes);
        kotest::LogCapture log;
        // Empty folders leave the file in the current directory as the one candidate, so the
        // result comes from these bytes alone.
        EXPECT_FALSE(ReadDataPathConfig("", ""));
        EXPECT_EQ(Entries(), c.kept);
        EXPECT_NE(log.Text().find("\tReading datapaths from 'kop.xml'\n XML problem: "), std::string::npos)
            << log.Text();
        EXPECT_NE(log.Text().find("kop.xml"), std::string::npos);
    }
}

TEST_F(DataPathsTest, LocateOnDataPaths)
{
    std::string base = TempDir();
    std::string a = base + "/a", b = base + "/b", c = base + "/c";
    fs::create_directories(a + "/Elevation");
    fs::create_directories(b + "/Elevation/Sub");
    WriteFile(b + "/Elevation/crater.bt", "x");
    WriteFile(b + "/Elevation/Sub/Deep.BT", "x");
    // A folder written without its separator is joined with one "/", never glued to the name.
    fs::create_directories(c + "/Elevation");
    WriteFile(c + "/Elevation/nosep.bt", "x");
    // This makes a sibling folder named "cElevation", which is where a plain concatenation of c
    // and the name would lead. The row for glued.bt expects no result.
    fs::create_directories(c + "Elevation");
    WriteFile(c + "Elevation/glued.bt", "x");
    fs::create_directories(a + "/Elevation/folder.bt"); // a directory is never a data file
    WriteFile(b + "/Elevation/folder.bt", "x");
    // The same name exists in the current directory and under a, to show which of the two is
    // taken.
    WriteFile(cwd + "/local.bt", "x");
    WriteFile(a + "/local.bt", "x");

    // The third folder has no trailing separator on purpose; the first two do.
    DataPathVector paths{koString((a + "/").c_str()), koString((b + "/").c_str()), koString(c.c_str())};
    struct Case
    {
        const char* name;
        // An empty string means not found, which is also the answer for an empty name, a null name
        // and a directory.
        std::string expected;
    } cases[] = {
        {"", ""},
        {"local.bt", "local.bt"}, // the bare name wins
        {"Elevation/crater.bt", b + "/Elevation/crater.bt"},
        {"Elevation/nosep.bt", c + "/Elevation/nosep.bt"},
        {"Elevation/glued.bt", ""},
        {"Elevation/folder.bt", b + "/Elevation/folder.bt"},
        {"Elevation/missing.bt", ""},
        {"Elevation", ""},
        // Names written elsewhere: backslashes and another letter case.
        {"elevation\\CRATER.bt", b + "/Elevation/crater.bt"},
        {"Elevation/sub/deep.bt", b + "/Elevation/Sub/Deep.BT"},
        {"elevation\\NOSEP.bt", c + "/Elevation/nosep.bt"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        EXPECT_STREQ(LocateOnDataPaths(paths, k.name).c_str(), k.expected.c_str());
    }
    EXPECT_STREQ(LocateOnDataPaths(paths, nullptr).c_str(), "");

    // After the swap the shared list has to give the same answer as the local vector did.
    ReplaceDataPaths(paths);
    EXPECT_EQ(DataPathList().size(), 3u);
    EXPECT_STREQ(LocateOnDataPaths(DataPathList(), "Elevation/crater.bt").c_str(),
                 (b + "/Elevation/crater.bt").c_str());
}
