// SPDX-License-Identifier: MIT
// kosamplelayers DATA_FOLDER: writes the sample terrain's feature layers, overlay image,
// locations and flight into the data folder (its PointData/, GeoSpecific/ and Locations/).
#include "tools/SampleLayers.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: kosamplelayers DATA_FOLDER\n");
        return 2;
    }
    return WriteSampleLayers(argv[1]) ? 0 : 1;
}
