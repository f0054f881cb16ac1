// SPDX-License-Identifier: MIT
// Writes a tiled terrain (".db" tilesets and their descriptions) from an elevation grid:
//   kotiles GRID DATA_FOLDER [NAME]
// GRID is the kit's square PGM with a geo-reference block (the sample's grid) or any elevation
// raster GDAL reads (GeoTIFF, BT, ...), resampled to the square grid the tiles are cut from.
// NAME (default SampleTiles) names the two tilesets and their descriptions under DATA_FOLDER
// (Elevation/NAME/, Elevation/NAME.ini, GeoSpecific/NAME/, GeoSpecific/NAME.ini).
#include "tools/SampleTiles.h"
#include "tools/ToolCommandLine.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    ToolCommandLine line("kotiles",
                         "usage: kotiles GRID DATA_FOLDER [NAME]\n"
                         "  writes the tiled terrain NAME (default SampleTiles) of the elevation grid GRID into\n"
                         "  DATA_FOLDER: Elevation/NAME/ and Elevation/NAME.ini (heights), GeoSpecific/NAME/ and\n"
                         "  GeoSpecific/NAME.ini (a shaded texture). GRID is any elevation raster GDAL reads\n"
                         "  (GeoTIFF, BT, ...; north-up, with a spatial reference) or the kit's PGM with a\n"
                         "  geo-reference block\n"
                         "       kotiles --help   print this text\n");
    if (line.Parse(argc, argv, {}) == ToolCommandLine::Exit || line.Words(2, 3) == ToolCommandLine::Exit)
        return line.exitCode;
    const std::string& grid = line.words[0];
    const std::string& data = line.words[1];
    const std::string name = line.words.size() == 3 ? line.words[2] : "SampleTiles";
    if (!MakeSampleTiles(grid, data, name))
        return 1;
    std::printf("kotiles: wrote %s/Elevation/%s.ini and %s/GeoSpecific/%s.ini\n", data.c_str(), name.c_str(),
                data.c_str(), name.c_str());
    return 0;
}
