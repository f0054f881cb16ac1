// VF plant files of every version, read with a species list so that version 2 gets past the
// species check, then every plant asked for. A bad file is a failed read; nothing may end the
// process.
#include "fuzz/FuzzSupport.h"
#include "geodata/koPlantInstanceArray.h"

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
    const std::string path = fuzz::WriteInput("plants.vf", data, size);
    koPlantInstanceArray plants;
    plants.SetSpeciesList(species);
    plants.ReadVFFile(path.c_str());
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
