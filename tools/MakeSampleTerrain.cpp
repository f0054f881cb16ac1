// SPDX-License-Identifier: MIT
// Writes the sample terrain's elevation grid: kosample <output.bt.gz>
// or, from a grid written before, the kit's PGM height tile: kosample --pgm <grid.bt.gz> <out.pgm>
// or the culture assets (textures, facade, model, content file): kosample --culture-assets <data>
#include "tools/GridReadProblem.h"
#include "tools/SampleCultureAssets.h"
#include "tools/SamplePlantAssets.h"
#include "tools/SampleRoadAssets.h"
#include "tools/SamplePgm.h"
#include "tools/SampleTerrain.h"
#include "tools/ToolCommandLine.h"

#include "geodata/koElevationGrid.h"

#include <cstdio>
#include <string>

namespace
{
// Does one of three tasks, chosen by option: writes the sample grid, converts a grid to PGM, or
// writes the culture assets. main parses the options first and then lets each branch check its own
// count of names, since the tasks need different numbers. Each branch returns by itself, so the
// code after the last option is the plain grid task. A refused command line returns the exit code
// kept by the command line object, and a failed task returns 1.
const char* kUsage =
    "usage: kosample OUTPUT.bt.gz                  write the sample terrain's elevation grid\n"
    "       kosample --pgm GRID.bt.gz OUTPUT.pgm   write a grid as the terrain kit's 16-bit PGM height\n"
    "                                              tile (a grid in UTM metres)\n"
    "       kosample --culture-assets DATA_FOLDER  write the culture's textures, models, species and\n"
    "                                              content files into the data folder\n"
    "       kosample --help                        print this text\n";
} // namespace

int main(int argc, char** argv)
{
    ToolCommandLine line("kosample", kUsage);
    if (line.Parse(argc, argv, {"--pgm", "--culture-assets"}) == ToolCommandLine::Exit)
        return line.exitCode;
    // Checked before the names are counted, because with two tasks no count would be the right
    // one.
    if (line.options.size() > 1)
    {
        line.Bad("--pgm and --culture-assets are separate tasks: give one");
        return line.exitCode;
    }
    if (line.Has("--pgm"))
    {
        if (line.Words(2, 2) == ToolCommandLine::Exit)
            return line.exitCode;
        const std::string& in = line.words[0];
        const std::string& out = line.words[1];
        koElevationGrid grid;
        // Stays -1 if the reader sets no code, which GridReadProblem words as a lack of memory.
        int code = -1;
        if (!grid.ReadBTFile(in.c_str(), nullptr, &code))
        {
            std::fprintf(stderr, "kosample: cannot read the grid %s: %s\n", in.c_str(), GridReadProblem(code));
            return 1;
        }
        // Receives the reason from WriteSamplePgm, for example that the grid is in degrees, and
        // goes at the end of the message.
        std::string why;
        if (!WriteSamplePgm(grid, out.c_str(), &why))
        {
            std::fprintf(stderr, "kosample: cannot write %s from %s: %s\n", out.c_str(), in.c_str(), why.c_str());
            return 1;
        }
        std::printf("kosample: wrote %s\n", out.c_str());
        return 0;
    }
    if (line.Has("--culture-assets"))
    {
        if (line.Words(1, 1) == ToolCommandLine::Exit)
            return line.exitCode;
        std::string folder = line.words[0];
        // The writers get the folder with its closing slash: "data" becomes "data/" and "data/"
        // stays. An empty name is left alone, since adding a slash would turn it into the root
        // folder.
        if (!folder.empty() && folder.back() != '/')
            folder += '/';
        // The writers run in this order and the first failure skips the rest; what the earlier
        // ones wrote is not removed here.
        if (!WriteCultureAssets(folder) || !WritePlantAssets(folder) || !WriteRoadAssets(folder))
        {
            std::fprintf(stderr, "kosample: cannot write the culture assets into %s (see the lines above)\n",
                         folder.c_str());
            return 1;
        }
        std::printf("kosample: wrote the culture assets into %s\n", folder.c_str());
        return 0;
    }
    if (line.Words(1, 1) == ToolCommandLine::Exit)
        return line.exitCode;
    const std::string& out = line.words[0];
    if (!WriteSampleGrid(out.c_str()))
    {
        std::fprintf(stderr, "kosample: cannot write %s (see the lines above)\n", out.c_str());
        return 1;
    }
    std::printf("kosample: wrote %s\n", out.c_str());
    return 0;
}
