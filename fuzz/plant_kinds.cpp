// Plant-kind files ("PlantData/species.xml"): the XML reader through the kinds visitor into a
// list, then every kind looked up by its name. A bad file is a failed read that leaves the list
// as it was; nothing may end the process.
#include "fuzz/FuzzSupport.h"
#include "culture/koPlantInstanceArray3d.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteInput("species.xml", data, size);
    PlantSpeciesList list;
    list.AppendSpecies("Kept");
    const bool read = ReadPlantSpeciesFile(path.c_str(), list);
    if (!read && list.NumSpecies() != 1)
        std::abort();
    for (int i = 0; i < list.NumSpecies(); ++i)
        if (list.SpeciesIndex(list.GetSpecies(i)->GetName().c_str()) > i)
            std::abort();
    return 0;
}
