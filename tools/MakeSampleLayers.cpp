// SPDX-License-Identifier: MIT
// kosamplelayers DATA_FOLDER: writes the sample terrain's feature layers, overlay image,
// locations and flight into the data folder (its PointData/, GeoSpecific/ and Locations/).
#include "tools/SampleLayers.h"
#include "tools/ToolCommandLine.h"

#include <cstdio>

int main(int argc, char** argv)
{
    ToolCommandLine line("kosamplelayers",
                         "usage: kosamplelayers DATA_FOLDER\n"
                         "  writes the sample's feature layers (PointData/), overlay image (GeoSpecific/),\n"
                         "  locations and flight (Locations/) into the data folder\n"
                         "       kosamplelayers --help   print this text\n");
    if (line.Parse(argc, argv, {}) == ToolCommandLine::Exit || line.Words(1, 1) == ToolCommandLine::Exit)
        return line.exitCode;
    if (!WriteSampleLayers(line.words[0]))
    {
        std::fprintf(stderr, "kosamplelayers: cannot write the layers into %s (see the lines above)\n",
                     line.words[0].c_str());
        return 1;
    }
    return 0;
}
