// DXF drawings through the DXF reader, and the loader's polyline set made of them.
#include "fuzz/FuzzSupport.h"
#include "geodata/DxfReader.h"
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
    const std::string path = fuzz::WriteInput("drawing.dxf", data, size);
    std::vector<DxfEntityRecord> entities;
    std::vector<DxfLayerRecord> layers;
    DxfReader reader(path.c_str(), entities, layers);
    reader.Read([](int) { return false; });
    for (const DxfEntityRecord& e : entities)
        if (e.layer < 0 || e.layer >= static_cast<int>(layers.size()))
            __builtin_trap(); // every entity names a layer of the list
    koFeatureLoader loader;
    std::unique_ptr<koFeatureSetLineString> set(loader.LoadFromDXF(path.c_str()));
    return 0;
}
