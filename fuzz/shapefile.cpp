// Shapefiles with their DBF table through the feature loader. The input is split into the three
// files: two little-endian 32-bit lengths, then that many bytes of ".shp" and of ".shx", and the
// rest is the ".dbf". The set read is written out again as a shapefile.
#include "fuzz/FuzzSupport.h"
#include "geodata/koFeatureGeom.h"
#include "geodata/koFeatureLoader.h"

#include <algorithm>
#include <memory>

namespace
{
uint32_t Length(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8)
        return 0;
    size_t shpLength = Length(data), shxLength = Length(data + 4);
    const uint8_t* rest = data + 8;
    size -= 8;
    shpLength = std::min(shpLength, size);
    shxLength = std::min(shxLength, size - shpLength);
    const std::string shp = fuzz::WriteInput("layer.shp", rest, shpLength);
    fuzz::WriteInput("layer.shx", rest + shpLength, shxLength);
    fuzz::WriteInput("layer.dbf", rest + shpLength + shxLength, size - shpLength - shxLength);

    koFeatureLoader loader;
    std::unique_ptr<koFeatureSet> set(loader.LoadFromSHP(shp.c_str()));
    if (set)
    {
        for (int r = 0; r < set->NumRecords(); ++r)
            for (int c = 0; c < set->NumFields(); ++c)
            {
                koString text;
                set->FormatValue(r, c, text);
            }
        DRect2 rect;
        set->GetBoundingRect(rect);
        const std::string out = (fuzz::TempFolder() / "copy.shp").string();
        set->SaveToSHP(out.c_str());
    }
    return 0;
}
