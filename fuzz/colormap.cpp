// Colour-map text files, then the colour table built from a map that read.
#include "fuzz/FuzzSupport.h"
#include "geodata/HeightColorMap.h"

#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteInput("map.cmt", data, size);
    HeightColorMap map;
    if (!map.ReadFile(path.c_str()))
        return 0;
    std::vector<RGBi> table;
    map.BuildColorTable(table, 64, -100.0f, 4000.0f);
    map.SetRelative(!map.IsRelative());
    map.BuildColorTable(table, 3, 0.0f, 0.0f);
    return 0;
}
