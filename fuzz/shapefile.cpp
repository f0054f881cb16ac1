// Shapefiles with their DBF table through the feature loader. The input is split into the three
// files: two little-endian 32-bit lengths, then that many bytes of ".shp" and of ".shx", and the
// rest is the ".dbf"; an input of odd length has a ".prj" beside them. The set read is written
// out again as a shapefile, and the same file is read as a fence profile.
#include "fuzz/FuzzSupport.h"
#include "geodata/koFeatureGeom.h"
#include "geodata/koFence.h"
#include "geodata/koFeatureLoader.h"

#include <memory>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8)
        return 0;
    const std::string shp = fuzz::WriteShapefileInputs("layer", data, size);
    static const char kPrj[] = "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
                               "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]";
    if (size & 1)
        fuzz::WriteInput("layer.prj", reinterpret_cast<const uint8_t*>(kPrj), sizeof kPrj - 1);
    else
        fuzz::RemoveInput("layer.prj");
    FLine2 profile;
    LoadProfileFromSHP(shp.c_str(), profile);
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
