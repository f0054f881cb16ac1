// SPDX-License-Identifier: MIT
// Turns an elevation grid into a TIN file: kotin GRID OUT.tin MAX_ERROR
// GRID is a BT file (.bt, .bt.gz) or any elevation raster GDAL reads (GeoTIFF, ...); a grid that is
// not square with 2^n + 1 posts is resampled to one first. Every vertex of the TIN is a post of
// that grid with its exact height, every post lies within MAX_ERROR metres of the TIN, and the
// triangles meet edge to edge.
#include "tools/TinFromGrid.h"
#include "tools/ToolCommandLine.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    ToolCommandLine line("kotin",
                         "usage: kotin GRID OUT.tin MAX_ERROR\n"
                         "  writes a TIN of the elevation grid GRID whose every post lies within MAX_ERROR\n"
                         "  metres of it. GRID is a BT file (.bt, .bt.gz) or any elevation raster GDAL reads\n"
                         "  (GeoTIFF, ...; north-up, with a spatial reference); a grid that is not square with\n"
                         "  2^n + 1 posts is resampled to one (at most 4097 posts a side)\n"
                         "       kotin --help   print this text\n");
    if (line.Parse(argc, argv, {}) == ToolCommandLine::Exit || line.Words(3, 3) == ToolCommandLine::Exit)
        return line.exitCode;
    const std::string& path = line.words[0];
    const std::string& out = line.words[1];
    const char* bound = line.words[2].c_str();
    char* end = nullptr;
    errno = 0;
    const float maxError = std::strtof(bound, &end);
    if (errno != 0 || end == bound || *end != '\0')
    {
        line.Bad(std::string("MAX_ERROR must be a number of metres, not '") + bound + "'");
        return line.exitCode;
    }
    koElevationGrid grid;
    std::string error;
    if (!ReadGridForTin(path, grid, error))
    {
        std::fprintf(stderr, "kotin: %s\n", error.c_str());
        return 1;
    }
    koTin tin;
    if (!MakeTinFromGrid(grid, maxError, tin, error))
    {
        std::fprintf(stderr, "kotin: %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    if (!tin.WriteFile(out.c_str()))
    {
        std::fprintf(stderr, "kotin: cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("kotin: wrote %s (%d vertices, %d triangles, error at most %g m)\n", out.c_str(), tin.NumVerts(),
                tin.NumTris(), maxError);
    return 0;
}
