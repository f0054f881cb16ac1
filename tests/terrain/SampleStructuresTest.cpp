// SPDX-License-Identifier: MIT
// The sample terrain's structure file, as scripts/setup generates it, against the generator, and
// the sample's material file against the materials its structures name.
#include "tools/SampleStructures.h"
#include "tools/SampleTerrain.h"

#include "geodata/koBuilding.h"
#include "geodata/koFence.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
const std::string kDataDir = std::string(KO_SOURCE_DIR) + "/data/";

// The sample's descriptors as the global array while the object lives.
class SampleMaterials
{
public:
    SampleMaterials() : _previous(GetGlobalMaterialDescriptors())
    {
        MakeSampleMaterials(_array);
        SetGlobalMaterialDescriptors(&_array);
    }
    ~SampleMaterials() { SetGlobalMaterialDescriptors(_previous); }

private:
    koMaterialDescriptorArray _array;
    koMaterialDescriptorArray* _previous;
};
} // namespace

TEST(SampleStructures, FileReadsBackAsGenerated)
{
    SampleMaterials materials;
    koElevationGrid grid;
    ASSERT_TRUE(MakeSampleGrid(grid));
    koStructureArray made;
    ASSERT_TRUE(MakeSampleStructures(grid, made));
    EXPECT_EQ(CountStructures(made, ST_BUILDING), 50);
    EXPECT_GE(CountStructures(made, ST_FENCE), 4);

    koStructureArray read;
    const std::string path = kDataDir + "BuildingData/Sample.kost";
    ASSERT_TRUE(read.ReadStructureFile(path.c_str())) << path << " (made by scripts/setup)";
    EXPECT_EQ(CountStructures(read, ST_BUILDING), CountStructures(made, ST_BUILDING));
    EXPECT_EQ(CountStructures(read, ST_FENCE), CountStructures(made, ST_FENCE));
    EXPECT_EQ(read.GetProjection().UTMZone(), 32);

    int flat = 0, sloped = 0;
    for (const koStructure* s : read)
    {
        DRect2 r;
        ASSERT_TRUE(s->GetBoundingRect(r));
        EXPECT_TRUE(grid.GetEarthExtents().left < r.left && r.right < grid.GetEarthExtents().right);
        if (s->GetKind() != ST_BUILDING)
            continue;
        auto* b = static_cast<const koBuilding*>(s);
        EXPECT_GT(b->FindLowestBaseAltitude(&grid), 2.0f); // on dry ground
        const koLevel* roof = b->GetLevel(b->NumLevels() - 1);
        if (roof->AnyEdgeHorizontal())
            ++flat;
        else if (roof->AnyEdgeSloped())
            ++sloped;
    }
    EXPECT_GT(flat, 0);
    EXPECT_GT(sloped, 0);
}

TEST(SampleStructures, MaterialsFileNamesEveryMaterial)
{
    SampleMaterials materials;
    koMaterialDescriptorArray file;
    file.AddPlainDescriptor();
    const std::string path = kDataDir + "Culture/materials.xml";
    ASSERT_TRUE(file.Load(path.c_str()));
    koElevationGrid grid;
    ASSERT_TRUE(MakeSampleGrid(grid));
    koStructureArray made;
    ASSERT_TRUE(MakeSampleStructures(grid, made));
    for (const koStructure* s : made)
    {
        if (s->GetKind() == ST_FENCE)
        {
            const FenceParams& p = static_cast<const koFence*>(s)->m_params;
            if (p.m_connectType == FCT_SURFACE)
            {
                EXPECT_NE(file.FindSharedName(p.m_connectMaterial), nullptr) << p.m_connectMaterial.c_str();
            }
            continue;
        }
        auto* b = static_cast<const koBuilding*>(s);
        for (int l = 0; l < b->NumLevels(); ++l)
            for (int e = 0; e < b->GetLevel(l)->NumEdges(); ++e)
            {
                const koString* m = b->GetLevel(l)->GetEdge(e)->m_material;
                if (m)
                {
                    EXPECT_NE(file.FindSharedName(*m), nullptr) << m->c_str();
                }
            }
    }
}
