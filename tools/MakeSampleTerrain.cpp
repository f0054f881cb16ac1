// SPDX-License-Identifier: MIT
// Writes the sample terrain's elevation grid: kosample <output.bt.gz>
#include "tools/SampleTerrain.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <output.bt.gz>\n", argv[0]);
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
