// SPDX-License-Identifier: MIT
// Writes the sample terrain's structure file (gzip-compressed) and, when a second path is given,
// its material descriptors: kostructures <Sample.kost> [materials.xml]
#include "tools/SampleStructures.h"
#include "tools/SampleTerrain.h"
#include "tools/ToolCommandLine.h"

#include "geodata/koStructure.h"

#include <cstdio>

// Builds the sample materials, grid and village in memory, then writes the structure file and, if
// asked, the materials file. No input file is named: the ground comes from MakeSampleGrid.
// Materials come first and are made global before the structures are generated and written.
int main(int argc, char** argv)
{
    ToolCommandLine line("kostructures",
                         "usage: kostructures STRUCTURES.kost [MATERIALS.xml]\n"
                         "  writes the sample's village (buildings and fences, gzip-compressed) and, when\n"
                         "  named, the material descriptors it uses\n"
                         "       kostructures --help   print this text\n");
    if (line.Parse(argc, argv, {}) == ToolCommandLine::Exit || line.Words(1, 2) == ToolCommandLine::Exit)
        return line.exitCode;
    const char* structuresPath = line.words[0].c_str();
    // Null means that no materials file was asked for; the write below tests it.
    const char* materialsPath = line.words.size() == 2 ? line.words[1].c_str() : nullptr;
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
    if (!structures.WriteStructureFile(structuresPath, true))
    {
        std::fprintf(stderr, "kostructures: cannot write %s (see the lines above)\n", structuresPath);
        return 1;
    }
    // The structure file is already written at this point and stays if this step fails.
    if (materialsPath && !WriteMaterialsFile(materials, materialsPath))
    {
        std::fprintf(stderr, "kostructures: cannot write %s (see the lines above)\n", materialsPath);
        return 1;
    }
    std::printf("kostructures: wrote %d buildings and %d fences to %s\n", CountStructures(structures, ST_BUILDING),
                CountStructures(structures, ST_FENCE), structuresPath);
    // The global setting was given the address of a local of main, so it is withdrawn before that
    // array is destroyed.
    SetGlobalMaterialDescriptors(nullptr);
    return 0;
}
