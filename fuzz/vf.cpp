// VF plant files of every version, read with a species list so that version 2 gets past the
// species check, then every plant asked for. An input that starts with "KOSHP" is a plant
// shapefile instead: the rest is split into ".shp", ".shx" and ".dbf" as for the shapefile
// harness. A bad file is a failed read; nothing may end the process.
#include "fuzz/FuzzSupport.h"
#include "geodata/koPlantInstanceArray.h"

#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static PlantSpeciesList* species = [] {
        auto* list = new PlantSpeciesList;
        list->AppendSpecies("Oak");
        list->AppendSpecies("Pine");
        list->AppendSpecies("Birch");
        return list;
    }();
    koPlantInstanceArray plants;
    plants.SetSpeciesList(species);
    static const char kShapefile[] = "KOSHP";
    if (size >= 5 && std::memcmp(data, kShapefile, 5) == 0)
        plants.ReadPlantsFromSHP(fuzz::WriteShapefileInputs("plants", data + 5, size - 5).c_str());
    else
        plants.ReadVFFile(fuzz::WriteInput("plants.vf", data, size).c_str());
    for (int i = 0; i < plants.GetEntityCount(); ++i)
    {
        float height;
        short kind;
        plants.PlantAt(i, height, kind);
    }
    DRect2 extent;
    plants.GetBoundingRect(extent);
    return 0;
}
