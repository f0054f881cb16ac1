// SPDX-License-Identifier: MIT
// The tools' command lines as a user meets them: --help prints the usage and succeeds, a bad
// command line prints the usage and exits 2, an option is never taken as a file name, and a
// failure says why.
#include "geodata/BTFixture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace
{
// Runs the built tools through a shell and checks their exit status and what they print. RunTool
// starts a command inside a test's temporary folder and gathers both output streams into a Result,
// which the tests compare with the expected text. Three statuses are told apart: 0 for help, 2 for
// a command line that is refused, 1 for a well-formed request that fails. Relative names in the
// arguments resolve in the temporary folder, so the first test can detect a stray file by finding
// the folder not empty.
struct Result
{
    // Stays -1 when the shell cannot be started or ends without a normal exit, which matches none
    // of the statuses the tests expect.
    int status = -1;
    std::string out, err;
};

// Runs the command in the folder; standard error goes to a file of its own.
Result RunTool(const std::string& folder, const std::string& command)
{
    Result r;
    const std::string errFile = folder + "/stderr.txt";
    // The command is pasted in as it is, so callers quote the program path themselves and leave
    // the arguments for the shell to split.
    FILE* p = popen(("cd '" + folder + "' && " + command + " 2>'" + errFile + "'").c_str(), "r");
    if (!p)
        return r;
    char chunk[4096];
    size_t n;
    // Only standard output comes through the pipe. With standard error in a file, the tool cannot
    // block on a second, full pipe while this loop waits for the first to end.
    while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0)
        r.out.append(chunk, n);
    // pclose waits for the shell to end, so the error file is complete before it is read below.
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (FILE* f = std::fopen(errFile.c_str(), "rb"))
    {
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            r.err.append(chunk, n);
        std::fclose(f);
    }
    // The error file lies in the folder under test; left there, it would make the is_empty checks
    // fail.
    std::filesystem::remove(errFile);
    return r;
}

// The first test gives each of these the same bad command lines, so a tool listed here must need
// at least one name and accept fewer than four.
const char* const kTools[] = {KO_TOOL_KOSAMPLE,       KO_TOOL_KOSTRUCTURES, KO_TOOL_KOSAMPLECULTURE,
                               KO_TOOL_KOSAMPLELAYERS, KO_TOOL_KOTILES,      KO_TOOL_KOTIN};
} // namespace

TEST(ToolCommandLines, HelpAndBadCommandLinesWriteNoFile)
{
    kotest::TempDir dir("tools");
    for (const char* tool : kTools)
    {
        const std::string name = std::filesystem::path(tool).filename().string();
        SCOPED_TRACE(name);
        Result help = RunTool(dir.Path(), std::string("'") + tool + "' --help");
        EXPECT_EQ(help.status, 0) << help.err;
        // rfind with start position 0 can match only at the very beginning, so the usage must be
        // the first thing printed.
        EXPECT_EQ(help.out.rfind("usage: " + name + " ", 0), 0u) << help.out;
        const struct
        {
            const char* arguments;
            const char* reason;
        } bad[] = {{"", "missing arguments"}, {"--bogus out", "unknown option --bogus"}, {"-x", "unknown option -x"},
                   {"a b c d", "too many arguments"}};
        for (const auto& b : bad)
        {
            Result r = RunTool(dir.Path(), std::string("'") + tool + "' " + b.arguments);
            EXPECT_EQ(r.status, 2) << b.arguments << "\n" << r.out << r.err;
            // Position 0 makes the reason the first line and the usage the next, for example
            // "kotiles: missing arguments" and then "usage: kotiles ".
            EXPECT_EQ(r.err.find(name + ": " + b.reason + "\nusage: " + name + " "), 0u) << b.arguments << "\n" << r.err;
        }
        // Nothing was written: no file named like an option or an argument.
        EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << name;
    }
    // Every kosample task takes its own count of names.
    for (const char* arguments : {"--pgm in.bt", "--culture-assets", "--pgm --culture-assets a b", "one two"})
    {
        // In turn: --pgm has one name instead of two, --culture-assets has none instead of one,
        // two tasks are asked for at once, and the plain task has two names instead of one.
        Result r = RunTool(dir.Path(), std::string("'") + KO_TOOL_KOSAMPLE + "' " + arguments);
        EXPECT_EQ(r.status, 2) << arguments << "\n" << r.err;
        EXPECT_NE(r.err.find("usage: kosample "), std::string::npos) << arguments;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST(ToolCommandLines, APgmFromAGridSaysWhyItFails)
{
    kotest::TempDir dir("tools");
    BTSpec degrees;
    degrees.projType = 0; // geographic
    degrees.left = 10.0;
    degrees.right = 10.1;
    degrees.bottom = 45.0;
    degrees.top = 45.05;
    ASSERT_TRUE(WriteFileBytes(dir.File("degrees.bt"), MakeBT(degrees)));
    // The file exists and opens but holds 300 letters, so it reaches the "not a BT file" answer,
    // while none.bt is never created and stops at opening.
    ASSERT_TRUE(WriteFileBytes(dir.File("text.bt"), std::vector<unsigned char>(300, 'x')));
    const struct
    {
        const char* grid;
        const char* reason;
    } cases[] = {
        {"degrees.bt", "cannot write out.pgm from degrees.bt: the grid is in degrees; the PGM height tile needs a grid in "
                       "UTM metres\n"},
        {"text.bt", "cannot read the grid text.bt: it is not a BT file\n"},
        {"none.bt", "cannot read the grid none.bt: it cannot be opened\n"},
    };
    for (const auto& c : cases)
    {
        Result r = RunTool(dir.Path(), std::string("'") + KO_TOOL_KOSAMPLE + "' --pgm " + c.grid + " out.pgm");
        EXPECT_EQ(r.status, 1) << c.grid;
        EXPECT_NE(r.err.find(std::string("kosample: ") + c.reason), std::string::npos) << r.err;
        // The cases share one folder, so an output left by an earlier case would show here too.
        EXPECT_FALSE(std::filesystem::exists(dir.File("out.pgm")));
    }
}

TEST(ToolCommandLines, EveryToolOfAGridSaysWhyTheGridDoesNotRead)
{
    kotest::TempDir dir("tools");
    ASSERT_TRUE(WriteFileBytes(dir.File("text.bt"), std::vector<unsigned char>(300, 'x')));
    const struct
    {
        const char* program;
        const char* before; // the arguments before the grid's name
        const char* after;  // and after it
        const char* says;   // on standard error, before the grid's problem
    } tools[] = {
        {KO_TOOL_KOSAMPLE, "--pgm ", " out.pgm", "kosample: cannot read the grid "},
        {KO_TOOL_KOSAMPLECULTURE, "", " .", "kosampleculture: cannot read the grid "},
        {KO_TOOL_KOTIN, "", " out.tin 5", "kotin: cannot read the BT grid "},
    };
    const struct
    {
        const char* grid;
        // These are the texts GridReadProblem gives for codes 1 and 0; the tools differ only in
        // the words before them.
        const char* problem;
    } grids[] = {{"text.bt", "text.bt: it is not a BT file\n"}, {"none.bt", "none.bt: it cannot be opened\n"}};
    for (const auto& t : tools)
        for (const auto& g : grids)
        {
            SCOPED_TRACE(std::string(t.program) + " " + g.grid);
            Result r = RunTool(dir.Path(), std::string("'") + t.program + "' " + t.before + g.grid + t.after);
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(std::string(t.says) + g.problem), std::string::npos) << r.err;
        }
}

TEST(ToolCommandLines, KosamplecultureSaysWhyItWritesNothing)
{
    kotest::TempDir dir("tools");
    // This grid is readable, so its case gets past the reading step and fails for want of a road
    // network.
    ASSERT_TRUE(WriteFileBytes(dir.File("flat.bt"), MakeBT(BTSpec())));
    // Quoted here because the arguments below are joined to the command without further quoting.
    const std::string sample = std::string("'") + KO_SOURCE_DIR + "/data/Elevation/Sample.bt.gz'";
    const struct
    {
        std::string arguments;
        const char* says;
    } cases[] = {
        {sample + " missing", "kosampleculture: cannot write missing/PlantData/Sample.vf: its folder does not exist\n"},
        {"flat.bt .", "kosampleculture: the grid's ground gives no road network of two junctions and four links\n"},
    };
    for (const auto& c : cases)
    {
        Result r = RunTool(dir.Path(), std::string("'") + KO_TOOL_KOSAMPLECULTURE + "' " + c.arguments);
        EXPECT_EQ(r.status, 1) << c.arguments;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.arguments << "\n" << r.err;
    }
}
