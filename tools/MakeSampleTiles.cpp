// SPDX-License-Identifier: MIT
// Writes the sample's tiled terrain from the sample grid's PGM height tile:
//   kotiles GRID.pgm DATA_FOLDER [NAME]
// NAME (default SampleTiles) names the two tilesets and their descriptions under DATA_FOLDER
// (Elevation/NAME/, Elevation/NAME.ini, GeoSpecific/NAME/, GeoSpecific/NAME.ini).
#include "tools/SampleTiles.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4)
    {
        std::fprintf(stderr, "usage: kotiles GRID.pgm DATA_FOLDER [NAME]\n");
        return 2;
    }
    const std::string name = argc == 4 ? argv[3] : "SampleTiles";
    if (!MakeSampleTiles(argv[1], argv[2], name))
        return 1;
    std::printf("kotiles: wrote %s/Elevation/%s.ini and %s/GeoSpecific/%s.ini\n", argv[2], name.c_str(), argv[2],
                name.c_str());
    return 0;
}
