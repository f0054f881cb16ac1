// koview's scripted runs: every property set and read, every method called, the properties
// saved, the control restarted and the saved properties loaded back; the pages from the
// command line; failures give a non-zero exit status.
#include "SampleDataFolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
// Runs the koview program as a child process in a folder made for the test. Files that a test
// writes there can be named without a path in its script, and the program's log is read back from
// the same place.
class Script : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = kotest::NewTempDir("koscript");
        ASSERT_FALSE(dir.empty());
        // Registration comes first and uses the same data and config folders as the later runs,
        // which therefore find it. A failed assertion here keeps the test body from running.
        const std::string out = Run("--register", status);
        ASSERT_EQ(status, 0) << out;
    }

    // Standard output and, unless onlyOutput, standard error.
    std::string Run(const std::string& arguments, int& status, const std::string& input = "",
                    bool onlyOutput = false) const
    {
        // The temporary stream closes at the end of this statement, so the whole input is on disk
        // before the shell redirects it.
        if (!input.empty())
            std::ofstream(dir + "/stdin.txt") << input;
        // The two XDG variables point into the test's folder, which keeps the user's own settings
        // out of the run. By default error output is merged into the result so that a failing
        // check can print it.
        const std::string command = "cd '" + dir + "' && XDG_DATA_HOME='" + dir + "/data' XDG_CONFIG_HOME='" + dir +
                                    "/config' '" KO_VIEW_PROGRAM "' " + arguments +
                                    (input.empty() ? "" : " < stdin.txt") + (onlyOutput ? " 2>/dev/null" : " 2>&1");
        std::string output;
        FILE* p = popen(command.c_str(), "r");
        if (!p)
            return output;
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof(chunk), p)) > 0)
            output.append(chunk, n);
        // The value from pclose is a wait status, not an exit code. A program ended by a signal
        // gives -1, so a crash is not mistaken for an exit with 0.
        const int s = pclose(p);
        status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
        return output;
    }

    bool Has(const std::string& output, const std::string& text) const
    {
        return output.find(text) != std::string::npos;
    }

    std::string dir;
    int status = -1;
};
} // namespace

TEST_F(Script, EveryMemberSavedRestartedAndLoadedBack)
{
    std::ofstream(dir + "/src.bin") << std::string(700000, 's');
    // The root element is never closed, so the parser fails and the terrain cannot be created; the
    // script relies on that message box.
    std::ofstream(dir + "/broken.xml") << "<Terrain_Parameters>";
    // The script first changes the properties from their defaults, then saves, restarts and loads.
    // NavSpeed 0 and an empty Src right after the restart show that the control really is new, so
    // the values expected after the load can come only from the file. The colour is set in hex and
    // read in decimal: 0x00FF8000 is 16744448.
    std::ofstream(dir + "/run.txt") << R"(# a new control
expect ClearColor 6697779
expect Stereo false
expect ReadyState 1
expect-error CTL_E_SETNOTSUPPORTED set ReadyState 4
expect-error DISP_E_UNKNOWNNAME get NoSuchThing
expect-error DISP_E_TYPEMISMATCH set NavSpeed fast
set ClearColor 0x00FF8000
set Stereo true
set TerrainPaths paths-a/;paths-b/
set LocalSrc local.dat
set Src src.bin
expect-error E_ACCESSDENIED set Src http://example.com/page.gif
expect Src src.bin
set NavSpeed 250
set ContextMenu true
contextmenu 9000
expect-frame
set PositionX 1234.5
expect PositionX 1234.5
frames 3
expect-error expect PositionX 1234.5
set TerrainFile broken.xml
expect-msgbox Terrain creation failed.
set Fullscreen true
frames 2
set Fullscreen false
get PositionX
get PositionY
get PositionZ
call JumpToNo 2
call ResetView
call AboutBox
expect-msgbox koocx Control, Version 1.0
expect-error DISP_E_BADPARAMCOUNT call JumpToNo
key Up 5
char a
members
save props.txt
restart
expect NavSpeed 0
expect Src
load props.txt
expect ClearColor 16744448
expect Stereo true
expect TerrainFile broken.xml
expect TerrainPaths paths-a/;paths-b/
expect LocalSrc local.dat
expect NavSpeed 250
expect ContextMenu true
expect Src src.bin
frames 2
expect-msgbox Terrain creation failed.
page Navigation
expect-error "Enter a number between 0.001 and 1000." page Navigation set 201 0
expect-error "Enter a number between 0.001 and 1000." page Navigation set 201 1000.5
expect-error "Enter a number." page Navigation set 201 abc
expect NavSpeed 250
page Navigation set 201 1000
expect NavSpeed 1000
page Navigation set 201 50
expect NavSpeed 50
page View set 209 LOCK_TO_VERTICAL
page General
snapshot shot.png
call JumpToNo 2
call ResetView
)";
    const std::string out = Run("--headless --script run.txt", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(Has(out, " failed\n")) << out;
    EXPECT_TRUE(Has(out, "0 failed")) << out;
    // 97 is the character code of the "a" sent by the script's char command.
    EXPECT_TRUE(Has(out, "event KeyPress (-603) 97")) << out;
    EXPECT_TRUE(Has(out, "PositionX = ")) << out;
    EXPECT_TRUE(Has(out, "   30 JumpToNo      empty    method     method JumpToNo")) << out;
    // The page lists the value that was loaded from the saved file, before the script's edits of
    // field 201 change it.
    EXPECT_TRUE(Has(out, " 201 edit           \"250\"")) << out;
    EXPECT_TRUE(Has(out, "Sensivity")) << out;
    EXPECT_TRUE(Has(out, "property frame \"koocx Control Properties\": General View Navigation")) << out;
    EXPECT_TRUE(Has(out, "snapshot 800x600 written to shot.png")) << out;
    std::ifstream log(dir + "/debug_ocx.txt");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // The log is a second witness for the calls: the methods record their arguments there even
    // though the broken terrain never loaded.
    EXPECT_TRUE(Has(text, "JumpToNo(2)\n"));
    EXPECT_TRUE(Has(text, "ResetView()\n"));
    std::ifstream props(dir + "/props.txt");
    std::string saved((std::istreambuf_iterator<char>(props)), std::istreambuf_iterator<char>());
    // The line breaks on both sides make this match a whole line, so a longer name ending in
    // NavSpeed or a value such as 2500 would not pass.
    EXPECT_TRUE(Has(saved, "\nNavSpeed=250\n")) << saved;
    EXPECT_TRUE(Has(saved, "\nSRC=src.bin\n")) << saved;
}

TEST_F(Script, FailuresStandardInputAndPagesFromTheCommandLine)
{
    std::string out = Run("--headless --script -", status,
                          "set NavSpeed 3\nexpect NavSpeed 4\nfrobnicate\nexpect-error set NavSpeed 5\n");
    EXPECT_EQ(status, 1) << out;
    EXPECT_TRUE(Has(out, "stdin:2: FAILED: NavSpeed is \"3\", expected \"4\"")) << out;
    EXPECT_TRUE(Has(out, "stdin:3: FAILED: unknown command")) << out;
    EXPECT_TRUE(Has(out, "stdin:4: FAILED: \"set NavSpeed 5\" did not fail")) << out;
    EXPECT_TRUE(Has(out, "0 passed, 3 failed")) << out;

    // Without ContextMenu the menu is not offered, so no frame opens.
    out = Run("--headless --script -", status, "contextmenu 9000\nexpect-error expect-frame\n");
    EXPECT_EQ(status, 0) << out;
    EXPECT_FALSE(Has(out, "popup menu:")) << out;

    // The output must hold both values: --set puts 7 in the field when the page is first listed,
    // and the page edit then changes it to 12.5.
    out = Run("--headless --set NavSpeed=7 --page Navigation --page-set Navigation 201 12.5", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(Has(out, " 201 edit           \"7\"")) << out;
    EXPECT_TRUE(Has(out, " 201 edit           \"12.5\"")) << out;

    // The edit is just above the upper bound of 1000, so the page refuses it and the refusal
    // becomes the exit status.
    out = Run("--headless --page-set Navigation 201 1000.5", status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_TRUE(Has(out, "Enter a number between 0.001 and 1000.")) << out;
    // A new control's NavSpeed (0) is below the range, but the user changed another field only.
    out = Run("--headless --page-set Navigation 202 9", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(Has(out, " 202 edit           \"9\"")) << out;
    out = Run("--headless --page Console", status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_TRUE(Has(out, "no page \"Console\" (pages: General, View, Navigation)")) << out;
    out = Run("--headless --script missing.txt", status);
    EXPECT_EQ(status, 1) << out;
}

TEST_F(Script, StandardOutputHoldsOnlyWhatTheScriptAsked)
{
    // The last argument drops error output, so what is left is standard output alone and its lines
    // can be counted.
    const std::string out =
        Run("--headless --script -", status, "get NavSpeed\nframes 2\nkey Control+Up 2\nkey Ctrl+Shift+Left\n"
                                             "expect-error \"key needs key names\" key Control+Nope\necho done\n",
            true);
    EXPECT_EQ(status, 0) << out;
    // Line by line: no log line in between, and every line whole.
    std::vector<std::string> lines;
    // Only pieces ended by a line break are collected. Finding start at the very end afterwards
    // proves that the last line was complete too.
    size_t start = 0;
    for (size_t end = out.find('\n'); end != std::string::npos; end = out.find('\n', start))
    {
        lines.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    EXPECT_EQ(start, out.size()) << out;
    // The six are the get, the expected refusal, the echo, two closing lines on frames and camera,
    // and the summary. The frames and key commands print nothing of their own.
    ASSERT_EQ(lines.size(), 6u) << out;
    EXPECT_EQ(lines[0], "NavSpeed = 0");
    EXPECT_EQ(lines[1].rfind("stdin:5: refused as expected: key needs key names", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "done");
    EXPECT_EQ(lines[3].rfind("Frames: ", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4].rfind("Camera earth position: ", 0), 0u) << lines[4];
    EXPECT_EQ(lines[5], "1 passed, 0 failed");
    // The log still goes to its file.
    std::ifstream log(dir + "/debug_ocx.txt");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Started debug_ocx.txt..."), std::string::npos);
}

TEST_F(Script, SnapshotsAndSavesReplaceOnlyWholeRegularFiles)
{
    // The old file under a second name keeps its bytes: the new image is written beside it and
    // renamed over the name, never into the old file.
    std::ofstream(dir + "/shot.png") << "old";
    // Both names now refer to the same file contents. Writing into shot.png in place would change
    // old-shot.png too, while a rename over the first name leaves the second with the old bytes.
    ASSERT_EQ(link((dir + "/shot.png").c_str(), (dir + "/old-shot.png").c_str()), 0);
    const std::string out = Run("--headless --script -", status,
                                "frames 1\nsnapshot shot.png\nexpect-error \"not a regular file\" snapshot /dev/full\n"
                                "expect-error \"not a regular file\" save /dev/full\n");
    EXPECT_EQ(status, 0) << out;
    std::ifstream old(dir + "/old-shot.png");
    std::string text((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "old");
    std::ifstream shot(dir + "/shot.png", std::ios::binary);
    // A PNG file starts with these four bytes, which shows that the new image really took over the
    // name.
    char sig[4] = {};
    shot.read(sig, 4);
    EXPECT_EQ(std::string(sig, 4), "\x89PNG");
    // A leftover temporary file would carry ".png." inside its name, so none may remain in the
    // folder.
    for (const auto& e : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".png."), std::string::npos) << e.path();
}

TEST_F(Script, ATerrainThatDoesNotLoadFailsTheScriptUnlessExpected)
{
    std::ofstream(dir + "/broken.xml") << "<Terrain_Parameters>";
    // An unloaded terrain ends the run with status 7 unless the script expects its message box.
    // The expectation may come later than the failure, with other commands in between, as the
    // fourth case shows.
    const struct
    {
        const char* script;
        int status;
        const char* says; // on standard error, "" when nothing
    } cases[] = {
        {"set TerrainFile missing.xml\nframes 2\n", 7,
         "koview: the terrain missing.xml did not load: Couldn't find terrain file: missing.xml"},
        {"frames 1\nset TerrainFile broken.xml\nframes 1\n", 7,
         "koview: the terrain broken.xml did not load: Terrain creation failed."},
        {"set TerrainFile broken.xml\nframes 2\nexpect-msgbox Terrain creation failed.\n", 0, ""},
        {"set TerrainFile broken.xml\nframes 2\necho done\nexpect-msgbox Terrain creation failed.\nframes 1\n", 0, ""},
        // A snapshot before any frame draws the first one: the terrain is loaded for it.
        {"set TerrainFile missing.xml\nsnapshot shot.png\n", 7,
         "koview: the terrain missing.xml did not load: Couldn't find terrain file: missing.xml"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.script);
        const std::string out = Run("--headless --script -", status, c.script);
        EXPECT_EQ(status, c.status) << out;
        // An empty text means that nothing may be reported, so the check turns round and looks for
        // the absence of the message.
        if (*c.says)
            EXPECT_TRUE(Has(out, c.says)) << out;
        else
            EXPECT_FALSE(Has(out, "did not load")) << out;
    }
}

TEST_F(Script, ATerrainSetByTheScriptFindsItsDataAsOnTheCommandLine)
{
    // The sample's grid in a data folder of its own: the folder above "Terrains" holds it.
    namespace fs = std::filesystem;
    // The path lies outside the program's usual data folders, so the grid can be found only if the
    // terrain file's own location is taken into account.
    const std::string data = dir + "/elsewhere/set";
    kotest::CopySampleGrid(data);
    // Setting the terrain file appends the folder above "Terrains" to the paths already set, with
    // a closing slash. The script reads TerrainPaths back to see both entries in that order.
    const std::string out = Run("--headless --script -", status,
                                "set TerrainPaths paths-a/\nset TerrainFile " + data + "/Terrains/Sample.xml\nframes 2\n"
                                "expect TerrainPaths paths-a/;" + data + "/\n");
    EXPECT_EQ(status, 0) << out;
    EXPECT_FALSE(Has(out, "message box")) << out;
    EXPECT_TRUE(Has(out, "1 passed, 0 failed")) << out;
    fs::remove_all(dir + "/elsewhere");
}

TEST_F(Script, TheSampleFlightEndsOnItsLastKeyAndTheLocationsAreRead)
{
    // The last key of the sample's flight: 3500 m south of the centre (505120, 5005120), 1800 m
    // up. Started at its end, the path puts the camera there and switches itself off.
    const std::string out = Run(std::string("--headless --script - '") + KO_SOURCE_DIR "/data/Terrains/Sample.xml'",
                                status,
                                "frames 2\nexpect-error path 7\npath 0 60\nframes 3\nget PositionX\nget PositionY\n"
                                "get PositionZ\n",
                                true);
    EXPECT_EQ(status, 0) << out;
    double x = 0, y = 0, z = 0;
    // PositionZ is printed last, so finding it shows that the script got as far as all three
    // lines. Without this check a failed search would give an offset far outside the string.
    ASSERT_NE(out.find("PositionZ = "), std::string::npos) << out;
    ASSERT_EQ(std::sscanf(out.c_str() + out.find("PositionX = "), "PositionX = %lf", &x), 1) << out;
    ASSERT_EQ(std::sscanf(out.c_str() + out.find("PositionY = "), "PositionY = %lf", &y), 1) << out;
    ASSERT_EQ(std::sscanf(out.c_str() + out.find("PositionZ = "), "PositionZ = %lf", &z), 1) << out;
    EXPECT_NEAR(x, 505120.0, 1.0);
    // 5005120 less 3500 is 5001620. The tolerance of one metre allows for the conversion between
    // camera and earth coordinates.
    EXPECT_NEAR(y, 5001620.0, 1.0);
    EXPECT_NEAR(z, 1800.0, 1.0);
    std::ifstream log(dir + "/debug_ocx.txt");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(Has(text, "Reading locations file: ")) << text.substr(0, 2000);
    EXPECT_TRUE(Has(text, "SampleLocations.xml"));
    EXPECT_TRUE(Has(text, "Reading animpath: "));
    EXPECT_TRUE(Has(text, "Successfully read features from file "));
}

TEST_F(Script, JumpToNoMovesTheCameraToTheTerrainsLocation)
{
    // Location 1 of the sample (numbered from 0): the viewer at 505200, 5006000, 1200 m up,
    // looking north at the ridge. A number past the list leaves the camera where it is.
    const std::string out = Run(std::string("--headless --script - '") + KO_SOURCE_DIR "/data/Terrains/Sample.xml'",
                                status,
                                "frames 2\ncall JumpToNo 1\nframes 2\nget PositionX\nget PositionY\nget PositionZ\n"
                                "call JumpToNo 3\nframes 1\nget PositionX\n",
                                true);
    EXPECT_EQ(status, 0) << out;
    double x = 0, y = 0, z = 0, after = 0;
    // PositionX is printed twice. The search from the end finds the one after the second jump,
    // while the searches from the front below read the first.
    const size_t second = out.rfind("PositionX = ");
    ASSERT_NE(out.find("PositionZ = "), std::string::npos) << out;
    ASSERT_EQ(std::sscanf(out.c_str() + out.find("PositionX = "), "PositionX = %lf", &x), 1) << out;
    ASSERT_EQ(std::sscanf(out.c_str() + out.find("PositionY = "), "PositionY = %lf", &y), 1) << out;
    ASSERT_EQ(std::sscanf(out.c_str() + out.find("PositionZ = "), "PositionZ = %lf", &z), 1) << out;
    ASSERT_EQ(std::sscanf(out.c_str() + second, "PositionX = %lf", &after), 1) << out;
    EXPECT_NEAR(x, 505200.0, 1.0);
    EXPECT_NEAR(y, 5006000.0, 1.0);
    EXPECT_NEAR(z, 1200.0, 1.0);
    // Location 3 does not exist, so the camera must not move at all and the two printed values
    // have to be equal, not just near.
    EXPECT_DOUBLE_EQ(after, x);
    std::ifstream log(dir + "/debug_ocx.txt");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(Has(text, "JumpToNo(1)\n"));
    // With three locations numbered from 0 the last valid number is 2, so 3 is the first one past
    // the list. The refusal is logged and does not fail the script.
    EXPECT_TRUE(Has(text, "Location 3: the terrain has 3 location(s), numbered from 0.\n"));
}
