// SPDX-License-Identifier: MIT
// Writes the sample terrain's structure file (gzip-compressed) and, when a second path is given,
// its material descriptors: kostructures <Sample.kost> [materials.xml]
#include "tools/SampleStructures.h"
#include "tools/SampleTerrain.h"

#include "geodata/koStructure.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3)
    {
        std::fprintf(stderr, "usage: %s <Sample.kost> [materials.xml]\n", argv[0]);
        return 2;
    }
    koMaterialDescriptorArray materials;
    MakeSampleMaterials(materials);
    SetGlobalMaterialDescriptors(&materials);
    koElevationGrid grid;
    koStructureArray structures;
    if (!MakeSampleGrid(grid) || !MakeSampleStructures(grid, structures))
    {
        std::fprintf(stderr, "kostructures: the sample grid has no site for the village\n");
        return 1;
    }
    if (!structures.WriteStructureFile(argv[1], true))
    {
        std::fprintf(stderr, "kostructures: cannot write %s\n", argv[1]);
        return 1;
    }
    if (argc == 3 && !WriteMaterialsFile(materials, argv[2]))
    {
        std::fprintf(stderr, "kostructures: cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("kostructures: wrote %d buildings and %d fences to %s\n", CountStructures(structures, ST_BUILDING),
                CountStructures(structures, ST_FENCE), argv[1]);
    SetGlobalMaterialDescriptors(nullptr);
    return 0;
}
