// IGC flight logs through the feature loader.
#include "fuzz/FuzzSupport.h"
#include "geodata/koFeatureGeom.h"
#include "geodata/koFeatureLoader.h"

#include <memory>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteInput("flight.igc", data, size);
    koFeatureLoader loader;
    std::unique_ptr<koFeatureSetLineString3D> set(loader.LoadFromIGC(path.c_str()));
    // A log that yields no set comes back null and skips the query. A set that was read belongs to
    // the unique_ptr, which deletes it on return.
    if (set)
    {
        DRect2 rect;
        set->GetBoundingRect(rect);
    }
    return 0;
}
