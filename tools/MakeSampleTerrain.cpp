// SPDX-License-Identifier: MIT
// Writes the sample terrain's elevation grid: kosample <output.bt.gz>
// or, from a grid written before, the kit's PGM height tile: kosample --pgm <grid.bt.gz> <out.pgm>
// or the culture assets (textures, facade, model, content file): kosample --culture-assets <data>
#include "tools/SampleCultureAssets.h"
#include "tools/SamplePlantAssets.h"
#include "tools/SampleRoadAssets.h"
#include "tools/SamplePgm.h"
#include "tools/SampleTerrain.h"

#include <cstring>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--pgm") == 0)
    {
        koElevationGrid grid;
        if (!grid.ReadBTFile(argv[2]) || !WriteSamplePgm(grid, argv[3]))
        {
            std::fprintf(stderr, "kosample: cannot write %s from %s\n", argv[3], argv[2]);
            return 1;
        }
        std::printf("kosample: wrote %s\n", argv[3]);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--culture-assets") == 0)
    {
        std::string folder = argv[2];
        if (!folder.empty() && folder.back() != '/')
            folder += '/';
        if (!WriteCultureAssets(folder) || !WritePlantAssets(folder) || !WriteRoadAssets(folder))
            return 1;
        std::printf("kosample: wrote the culture assets into %s\n", folder.c_str());
        return 0;
    }
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <output.bt.gz> | --pgm <grid.bt.gz> <out.pgm> | --culture-assets <data folder>\n",
                     argv[0]);
        return 2;
    }
    if (!WriteSampleGrid(argv[1]))
    {
        std::fprintf(stderr, "kosample: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("kosample: wrote %s\n", argv[1]);
    return 0;
}
