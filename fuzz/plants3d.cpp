// VF plant files read with a fixed list of species (billboards and a model that is missing), then
// every plant built on a small analytic ground, twice; built transforms are checked for their
// one child and nothing may end the process.
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzGround.h"
#include "culture/koPlantInstanceArray3d.h"
#include "geodata/koHeightField.h"
#include "scene/koGroup.h"
#include "scene/koTransform.h"

#include <cstdlib>

namespace
{
PlantSpeciesList& Species()
{
    static PlantSpeciesList list;
    if (list.NumSpecies() == 0)
    {
        const char* names[] = {"Scots pine", "Norway spruce", "European beech", "Silver birch"};
        for (int i = 0; i < 4; i++)
        {
            auto species = std::make_unique<PlantSpecies3d>(names[i]);
            species->AddAppearance(PlantAppearance::kBillboard, "missing.png", 4.0f, 6.0f + i);
            species->AddAppearance(PlantAppearance::kBillboard, "missing.png", 6.0f, 15.0f);
            if (i == 3)
                species->AddAppearance(PlantAppearance::kModel, "missing.osgt", 0.0f, 3.0f);
            list.AppendSpecies(std::move(species));
        }
    }
    return list;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteInput("plants.vf", data, size);
    fuzz::SmallGround ground;
    koPlantInstanceArray3d plants;
    plants.SetSpeciesList(&Species());
    plants.SetHeightField(&ground);
    plants.ReadVFFile(path.c_str());
    if (plants.GetEntityCount() > 20000)
        return 0; // building is linear in the plants; the reader's own limits are fuzzed by "vf"
    koGroup* grid = new koGroup;
    for (int pass = 0; pass < 2; pass++)
    {
        plants.BuildAllPlantNodes(nullptr);
        for (int i = 0; i < plants.NumRecords(); i++)
            if (koTransform* t = plants.GetInstanceTransform(static_cast<unsigned int>(i)))
            {
                if (t->ChildCount() > 1)
                    std::abort();
                if (!grid->HasChild(t))
                    grid->AddChild(t);
            }
    }
    grid->DropNative();
    return 0;
}
