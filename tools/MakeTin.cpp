// SPDX-License-Identifier: MIT
// Turns a BT elevation grid into a TIN file: kotin GRID.bt[.gz] OUT.tin MAX_ERROR
// Every vertex of the TIN is a grid post with its exact height, every post lies within MAX_ERROR
// metres of the TIN, and the triangles meet edge to edge.
#include "geodata/DebugLog.h"
#include "tools/TinFromGrid.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: %s GRID.bt[.gz] OUT.tin MAX_ERROR\n", argv[0]);
        return 2;
    }
    char* end = nullptr;
    errno = 0;
    const float maxError = std::strtof(argv[3], &end);
    if (errno != 0 || end == argv[3] || *end != '\0')
    {
        std::fprintf(stderr, "kotin: MAX_ERROR must be a number of metres, not '%s'\n", argv[3]);
        return 2;
    }
    koElevationGrid grid;
    int code = -1;
    if (!grid.ReadBTFile(argv[1], nullptr, &code))
    {
        std::fprintf(stderr, "kotin: cannot read the grid %s (code %d)\n", argv[1], code);
        return 1;
    }
    koTin tin;
    std::string error;
    if (!MakeTinFromGrid(grid, maxError, tin, error))
    {
        std::fprintf(stderr, "kotin: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    if (!tin.WriteFile(argv[2]))
    {
        std::fprintf(stderr, "kotin: cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("kotin: wrote %s (%d vertices, %d triangles, error at most %g m)\n", argv[2], tin.NumVerts(),
                tin.NumTris(), maxError);
    return 0;
}
