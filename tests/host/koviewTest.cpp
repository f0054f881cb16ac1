// SPDX-License-Identifier: MIT
// The viewer as a user runs it, on the test display: registration, an off-screen run with a
// snapshot, input, terrain failures reported through the message box and unregistration.
#include "SampleDataFolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
// Starts the built koview program through the shell and judges it by exit status, console text and
// the files it leaves behind. Each test gets a fresh temporary folder that holds the registry, the
// profile and, unless a subfolder is named, the working directory, so what one run registers is
// still there for the next run of the same test but not for other tests. That is why the tests
// register the control before anything else. Helpers then pick single facts out of the captured
// text or files: a PNG signature, the camera position, leading bytes, a count of phrases.
struct Result
{
    // Stays -1 when the command could not be started, a value that no expected status equals.
    int status = -1;
    std::string output;
};

class Viewer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = kotest::NewTempDir("koview");
        // A fatal failure here keeps the test body from running. With an empty dir the commands
        // would change to the root folder and the files would be written there.
        ASSERT_FALSE(dir.empty());
    }

    // Runs koview in the temporary folder (or a folder in it) with its own registry and profile.
    Result Run(const std::string& arguments, const std::string& folder = "") const
    {
        // The shell splits the arguments, so a caller must quote a path that may hold spaces. If
        // cd fails, && keeps koview from running in the wrong folder. The two XDG settings apply
        // to koview alone, and 2>&1 merges its error text into the stream that is read here.
        const std::string command = "cd '" + dir + "/" + folder + "' && XDG_DATA_HOME='" + dir + "/data' XDG_CONFIG_HOME='" + dir +
                                    "/config' '" KO_VIEW_PROGRAM "' " + arguments + " 2>&1";
        Result r;
        FILE* p = popen(command.c_str(), "r");
        if (!p)
            return r;
        char chunk[4096];
        size_t n;
        // Reads to the end of the stream before pclose, so a talkative run cannot stall on a full
        // pipe. Appending by length also keeps zero bytes.
        while ((n = std::fread(chunk, 1, sizeof(chunk), p)) > 0)
            r.output.append(chunk, n);
        const int status = pclose(p);
        // This is the shell's status. If koview dies from a signal and the shell survives, it
        // shows as 128 plus the signal number, for example 139 for SIGSEGV; -1 means the shell
        // itself did not exit normally.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }

    std::string dir;
};

bool IsPng(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char sig[8] = {};
    in.read(sig, 8);
    // A missing file or one shorter than 8 bytes leaves the stream failed, so the result is false
    // before any bytes are compared.
    return in && std::string(sig, 8) == "\x89PNG\r\n\x1a\n";
}
} // namespace

TEST_F(Viewer, RegisterRenderAndUnregister)
{
    Result r = Run("--register");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("DllRegisterServer"), std::string::npos);

    // The temporary stream closes at the end of this statement, so the file is complete before the
    // next run reads it.
    std::ofstream(dir + "/empty.xml") << "<Terrain_Parameters/>\n";
    // The key is held from 1 to 4 while the mouse drags from (10, 10) to (30, 10). The numbers
    // after @ stay below the 5 frames, so each event falls within the run.
    r = Run("--headless --frames 5 --snapshot out.png --set NavSpeed=2 "
            "--input keydown:up@1,mouse:down:left:10:10@2,mouse:move:30:10@3,mouse:up:left:30:10@4,keyup:up@4 "
            "missing.xml");
    // The run goes on, but a shell can tell that the terrain did not load, and why.
    EXPECT_EQ(r.status, 7) << r.output;
    EXPECT_NE(r.output.find("koview: the terrain missing.xml did not load: Couldn't find terrain file: missing.xml"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("message box: Couldn't find terrain file: missing.xml"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Frames: 5"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Camera earth position: PositionX="), std::string::npos);
    EXPECT_TRUE(IsPng(dir + "/out.png"));
    std::ifstream log(dir + "/debug_ocx.txt");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Got OnLButtonDown(10, 10)"), std::string::npos);
    EXPECT_NE(text.find("OnNavSpeedChanged: 2.000000"), std::string::npos);

    // This file exists but names no elevation, so the failure comes from creating the terrain and
    // not from finding the file. Both end with status 7.
    r = Run("--headless --frames 2 empty.xml");
    EXPECT_EQ(r.status, 7) << r.output;
    EXPECT_NE(r.output.find("message box: Terrain creation failed. Couldn't find elevation"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("koview: the terrain empty.xml did not load: Terrain creation failed."),
              std::string::npos)
        << r.output;

    r = Run("--unregister");
    ASSERT_EQ(r.status, 0) << r.output;
    r = Run("--headless --frames 1");
    EXPECT_EQ(r.status, 3) << r.output;
    EXPECT_NE(r.output.find("KOOCX.koocxCtrl.1 is not registered"), std::string::npos) << r.output;
}

TEST_F(Viewer, BadArgumentsAndPropertiesAreRefused)
{
    ASSERT_EQ(Run("--register").status, 0);
    // Status 64 marks a command line that is refused, 4 a well-formed property that the control
    // does not accept. The rows with status 4 need the registration above, since an unregistered
    // control ends the run with 3.
    const struct
    {
        const char* arguments;
        int status;
        const char* text;
    } cases[] = {
        {"--frames 0", 64, "--frames needs"},
        {"--set NoEquals", 64, "--set needs Name=Value"},
        {"--input keydown:nokey@1", 64, "unknown key"},
        {"--bogus", 64, "unknown option"},
        {"--headless --frames 1 --set NoSuchProperty=1", 4, "cannot set NoSuchProperty=1"},
        {"--headless --frames 1 --set NavSpeed=fast", 4, "cannot set NavSpeed=fast: DISP_E_TYPEMISMATCH"},
        {"--view 0/95/100", 64, "--view needs HEADING/PITCH/HEIGHT"},
        {"--view 0/30", 64, "--view needs HEADING/PITCH/HEIGHT"},
        {"--view 0/30/100/500000", 64, "--view needs HEADING/PITCH/HEIGHT[/EAST/NORTH]"},
        {"--view 0/30/100/500000/nan", 64, "--view needs HEADING/PITCH/HEIGHT[/EAST/NORTH]"},
        // An option is never taken as a file name.
        {"--headless --frames 1 --snapshot --help", 64, "--snapshot needs a file name, not the option --help"},
        {"--headless --script --frames", 64, "--script needs a file name, not the option --frames"},
        {"--page --headless", 64, "--page needs a page name, not the option --headless"},
    };
    for (const auto& c : cases)
    {
        Result r = Run(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.output;
        EXPECT_NE(r.output.find(c.text), std::string::npos) << c.arguments << "\n" << r.output;
    }
}

namespace
{
// The three numbers of the camera line; false when it is missing.
bool CameraPosition(const std::string& output, double (&xyz)[3])
{
    // The position test comes first, so npos is never used as an offset. On false, some of the
    // numbers may already have been overwritten.
    const size_t at = output.find("Camera earth position: ");
    return at != std::string::npos &&
           std::sscanf(output.c_str() + at, "Camera earth position: PositionX=%lf PositionY=%lf PositionZ=%lf", &xyz[0],
                       &xyz[1], &xyz[2]) == 3;
}
} // namespace

TEST_F(Viewer, KeysAndMouseFlyTheCameraOverTheSampleTerrain)
{
    ASSERT_EQ(Run("--register").status, 0);
    Result still = Run("--headless --frames 20");
    ASSERT_EQ(still.status, 0) << still.output;
    EXPECT_EQ(still.output.find("message box"), std::string::npos) << still.output;
    double rest[3];
    ASSERT_TRUE(CameraPosition(still.output, rest)) << still.output;
    EXPECT_GT(rest[2], 0.0); // the height constraint keeps the camera above the ground

    // Both runs have the same 20 frames as the run at rest, so only the input can explain a
    // different position. The mouse case holds the button at one point without dragging.
    const char* inputs[] = {"keydown:up@3,keyup:up@15",
                            "mouse:down:left:400:100@3,mouse:move:400:100@4,mouse:up:left:400:100@15"};
    for (const char* input : inputs)
    {
        Result moved = Run(std::string("--headless --frames 20 --input ") + input);
        ASSERT_EQ(moved.status, 0) << moved.output;
        double xyz[3];
        ASSERT_TRUE(CameraPosition(moved.output, xyz)) << moved.output;
        const double dx = xyz[0] - rest[0], dy = xyz[1] - rest[1], dz = xyz[2] - rest[2];
        // Compares the squared distance, so the camera must have moved by more than one unit in
        // total.
        EXPECT_GT(dx * dx + dy * dy + dz * dz, 1.0) << input;
    }
    EXPECT_EQ(Run("--unregister").status, 0);
}

TEST_F(Viewer, ATerrainElsewhereFindsItsDataAndTheStartViewLooksAtItsCentre)
{
    ASSERT_EQ(Run("--register").status, 0);
    // The sample's files, in a data folder of their own beside the one the viewer runs in.
    namespace fs = std::filesystem;
    const std::string data = dir + "/elsewhere/set";
    kotest::CopySampleGrid(data);
    fs::create_directories(dir + "/run");
    // The path is relative to the run folder, which holds no terrain data, so status 0 shows that
    // the data was found from the terrain file's place.
    Result r = Run("--headless --frames 3 --view 0/35/9000 ../elsewhere/set/Terrains/Sample.xml", "run");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("message box"), std::string::npos) << r.output;
    double xyz[3];
    ASSERT_TRUE(CameraPosition(r.output, xyz)) << r.output;
    // South of the centre (505120, 5005120), looking north: 9000 / tan 35 degrees back.
    EXPECT_NEAR(xyz[0], 505120.0, 50.0);
    // 9000 / tan 35 degrees is about 12853, so the camera should stand near y = 4992267.
    EXPECT_NEAR(xyz[1], 5005120.0 - 9000.0 / std::tan(35.0 * M_PI / 180.0), 50.0);
    EXPECT_GE(xyz[2], 9000.0); // above the ground at the centre
    EXPECT_EQ(Run("--unregister").status, 0);
    fs::remove_all(dir + "/elsewhere");
}

TEST_F(Viewer, TheTiledSampleFliesWithTilesFromTheWorker)
{
    ASSERT_EQ(Run("--register").status, 0);
    // Low over the middle of the tileset, flying north for a while.
    Result r = Run("--headless --frames 60 --view 0/45/300 --input keydown:up@3,keyup:up@55 '" KO_SOURCE_DIR
                   "/data/Terrains/SampleTiles.xml'");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("message box"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("fatal 1"), std::string::npos) << r.output;
    double xyz[3];
    ASSERT_TRUE(CameraPosition(r.output, xyz)) << r.output;
    EXPECT_GT(xyz[2], 0.0);
    // The surface's count as it goes.
    int loads = 0, worker = 0;
    bool counted = false;
    // Tries each occurrence until one has both numbers, as the same words may begin another line.
    for (size_t at = r.output.find("Tiled surface: "); at != std::string::npos && !counted;
         at = r.output.find("Tiled surface: ", at + 1))
        counted = std::sscanf(r.output.c_str() + at, "Tiled surface: %d tile files loaded, %d of them on the worker",
                              &loads, &worker) == 2;
    ASSERT_TRUE(counted) << r.output;
    EXPECT_GT(worker, 0);
    // Some tiles must also load outside the worker: 12 loaded with 5 on the worker passes, 12 with
    // 12 does not.
    EXPECT_GT(loads, worker);
    EXPECT_EQ(Run("--unregister").status, 0);
}

namespace
{
// The first bytes of a file.
std::string Head(const std::string& path, size_t n)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes(n, '\0');
    in.read(&bytes[0], std::streamsize(n));
    // A file shorter than n bytes gives an empty string, which matches none of the signatures.
    return in ? bytes : std::string();
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}
} // namespace

TEST_F(Viewer, SnapshotsTakeTheFormatOfTheirExtensionAndTheConsoleKeepsNoMessageLines)
{
    ASSERT_EQ(Run("--register").status, 0);
    // The upper-case row shows that the extension's case does not matter, and the last row that a
    // name without one gives a PNG.
    const struct
    {
        const char* name;
        const char* magic;
    } formats[] = {{"out.jpg", "\xff\xd8\xff"}, {"out.JPEG", "\xff\xd8\xff"}, {"out.bmp", "BM"},
                   {"out.png", "\x89PNG"},        {"out", "\x89PNG"}};
    for (const auto& f : formats)
    {
        // The terrain is missing on purpose: the run ends with 7 and must still write the
        // snapshot.
        Result r = Run(std::string("--headless --frames 3 --snapshot ") + f.name + " missing.xml");
        EXPECT_EQ(r.status, 7) << r.output;
        const std::string magic = f.magic;
        EXPECT_EQ(Head(dir + "/" + f.name, magic.size()), magic) << f.name;
        // The per-message lines of the window's capture are in the log file, not on the console.
        EXPECT_EQ(Count(r.output, "Capture sees"), 0u) << r.output;
        std::ifstream log(dir + "/debug_ocx.txt");
        const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        // Without this, a count of zero on the console could just mean that the lines were never
        // produced.
        EXPECT_GT(Count(text, "Capture sees"), 0u);
    }
    // The last extension decides, so out.jpg.xcf is refused. Status 64 in place of 7 shows that
    // the name is rejected ahead of the terrain failure.
    for (const char* name : {"out.gif", "out.jpg.xcf"})
    {
        Result r = Run(std::string("--headless --frames 1 --snapshot ") + name + " missing.xml");
        EXPECT_EQ(r.status, 64) << r.output;
        EXPECT_NE(r.output.find("cannot write"), std::string::npos) << r.output;
        EXPECT_FALSE(std::filesystem::exists(dir + "/" + name));
    }
    EXPECT_EQ(Run("--unregister").status, 0);
}

TEST_F(Viewer, SaysWhichControlModuleItRunsAndWarnsOfAnotherBuilds)
{
    namespace fs = std::filesystem;
    // The tests below compare this path as text, so it must be spelled the way the viewer prints
    // it.
    const std::string beside = fs::path(KO_VIEW_PROGRAM).parent_path().string() + "/libkoocx.so";
    ASSERT_EQ(Run("--register").status, 0);
    Result own = Run("--headless --frames 1 missing.xml");
    EXPECT_NE(own.output.find("koview: control module " + beside), std::string::npos) << own.output;
    EXPECT_EQ(own.output.find("is not the one beside this viewer"), std::string::npos) << own.output;

    // A module of another build, registered in its place.
    fs::create_directories(dir + "/other");
    // The copy has the same bytes as the original, so the warning can only come from the differing
    // path.
    fs::copy_file(beside, dir + "/other/libkoocx.so");
    ASSERT_EQ(Run("--register '" + dir + "/other/libkoocx.so'").status, 0);
    Result other = Run("--headless --frames 1 missing.xml");
    EXPECT_NE(other.output.find("koview: control module " + dir + "/other/libkoocx.so"), std::string::npos)
        << other.output;
    EXPECT_NE(other.output.find("koview: warning: the registered control module " + dir +
                                "/other/libkoocx.so is not the one beside this viewer (" + beside + ")"),
              std::string::npos)
        << other.output;
    // Script mode loads the module the same way and says so alike.
    Result page = Run("--headless --page General");
    EXPECT_NE(page.output.find("koview: warning: the registered control module " + dir + "/other/libkoocx.so"),
              std::string::npos)
        << page.output;
    EXPECT_EQ(Run("--unregister '" + dir + "/other/libkoocx.so'").status, 0);
}
