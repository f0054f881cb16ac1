// SPDX-License-Identifier: MIT
// Writes the sample terrain's plants and roads from its grid:
//   kosampleculture <grid.bt.gz> <data folder>
#include "tools/GridReadProblem.h"
#include "tools/SampleCulture.h"
#include "tools/ToolCommandLine.h"

#include "geodata/koElevationGrid.h"

#include <cstdio>

// Reads an elevation grid and hands it to WriteSampleCulture with the data folder. The command
// line is settled first, so a wrong number of names ends the run before any file is touched. Each
// later failure prints one line to standard error and returns 1.
int main(int argc, char** argv)
{
    ToolCommandLine line("kosampleculture",
                         "usage: kosampleculture GRID.bt.gz DATA_FOLDER\n"
                         "  writes the sample's plants (PlantData/: a VF file, a shapefile of points) and roads\n"
                         "  (RoadData/Sample.rmf) on the grid's ground into the data folder\n"
                         "       kosampleculture --help   print this text\n");
    if (line.Parse(argc, argv, {}) == ToolCommandLine::Exit || line.Words(2, 2) == ToolCommandLine::Exit)
        return line.exitCode;
    const char* gridPath = line.words[0].c_str();
    koElevationGrid grid;
    // Set to the value GridReadProblem takes for a failed allocation, so a read that fails without
    // setting a code still gets a message.
    int code = -1;
    if (!grid.ReadBTFile(gridPath, nullptr, &code))
    {
        std::fprintf(stderr, "kosampleculture: cannot read the grid %s: %s\n", gridPath, GridReadProblem(code));
        return 1;
    }
    if (!WriteSampleCulture(grid, line.words[1].c_str()))
    {
        std::fprintf(stderr, "kosampleculture: cannot write the plants and roads of %s into %s (see the lines above)\n",
                     gridPath, line.words[1].c_str());
        return 1;
    }
    return 0;
}
