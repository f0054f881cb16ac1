// SPDX-License-Identifier: MIT
// Writes the sample terrain's plants and roads from its grid:
//   kosampleculture <grid.bt.gz> <data folder>
#include "tools/SampleCulture.h"

#include "geodata/koElevationGrid.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: %s <grid.bt.gz> <data folder>\n", argv[0]);
        return 2;
    }
    koElevationGrid grid;
    if (!grid.ReadBTFile(argv[1]) || !WriteSampleCulture(grid, argv[2]))
    {
        std::fprintf(stderr, "kosampleculture: cannot write the plants and roads of %s\n", argv[1]);
        return 1;
    }
    return 0;
}
