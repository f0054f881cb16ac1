// SPDX-License-Identifier: MIT
// The sample terrain's structure file, as scripts/setup generates it, against the generator, and
// the sample's material file against the materials its structures name, the bank's profile and
// the fences drawn with the sample's materials.
#include "tools/SampleStructures.h"
#include "tools/SampleTerrain.h"

#include "culture/koFence3d.h"
#include "culture/koMaterialDescriptorArray3d.h"
#include "culture/koStructureArray3d.h"
#include "culture/koStructureTerrain.h"
#include "geodata/DataPaths.h"
#include "geodata/koBuilding.h"
#include "geodata/koFence.h"
#include "scene/koGeom.h"
#include "scene/koMesh.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Checks the structure, material and fence profile files of the data folder against what the
// sample generators make in memory. The tests that generate structures first install the sample's
// descriptors as the global array through SampleMaterials. The last test goes further and builds
// each fence of the shipped file on the sample grid, then compares the material indices of its
// meshes with the shared descriptors.
const std::string kDataDir = std::string(KO_SOURCE_DIR) + "/data/";

// The sample's descriptors as the global array while the object lives.
class SampleMaterials
{
public:
    // The old pointer is saved in the initialiser, before the body installs the new array. Saved
    // any later, it would be the address of _array itself, and the destructor would leave the
    // global pointing at a dead object.
    SampleMaterials() : _previous(GetGlobalMaterialDescriptors())
    {
        MakeSampleMaterials(_array);
        SetGlobalMaterialDescriptors(&_array);
    }
    // A destructor's body runs before its members are destroyed, so the global pointer has already
    // left _array when _array goes.
    ~SampleMaterials() { SetGlobalMaterialDescriptors(_previous); }

private:
    koMaterialDescriptorArray _array;
    koMaterialDescriptorArray* _previous;
};
} // namespace

TEST(SampleStructures, FileReadsBackAsGenerated)
{
    // Declared before the structure arrays, so the descriptors stay installed until both arrays
    // are gone.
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
        // The top level is taken as the roof. The horizontal test comes first, so a roof with both
        // kinds of edge counts as flat, and one with neither is not counted.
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
    // Added in code, so that a structure naming the plain material finds it whether or not the
    // file lists it.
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
            std::vector<koString> names;
            // The connection's material is looked up only for these two types; for the others
            // m_connectMaterial is passed over.
            if (p.m_connectType == FCT_SURFACE || p.m_connectType == FCT_PROFILE)
                names.push_back(p.m_connectMaterial);
            // The word "none" means that the fence has no posts, or below no arms, and is not a
            // material to look up.
            if (p.m_postType != "none")
                names.push_back(p.m_postType);
            if (p.m_postExtension != "none")
                names.push_back(koString("Steel")); // the arms
            for (const koString& name : names)
                EXPECT_NE(file.FindSharedName(name), nullptr) << name.c_str();
            continue;
        }
        auto* b = static_cast<const koBuilding*>(s);
        for (int l = 0; l < b->NumLevels(); ++l)
            for (int e = 0; e < b->GetLevel(l)->NumEdges(); ++e)
            {
                const koString* m = b->GetLevel(l)->GetEdge(e)->m_material;
                // An edge may carry no material name, and the lookup needs a string to refer to.
                if (m)
                {
                    EXPECT_NE(file.FindSharedName(*m), nullptr) << m->c_str();
                }
            }
    }
}

TEST(SampleStructures, BankProfileReadsBack)
{
    const FLine2 expected = SampleFenceProfile();
    ASSERT_GE(expected.GetSize(), 3);
    kotest::TempDir dir("kobank");
    const std::string fresh = dir.File(kSampleFenceProfile);
    ASSERT_TRUE(WriteSampleFenceProfile(fresh.c_str()));
    const std::string shipped = kDataDir + "BuildingData/" + kSampleFenceProfile;
    // The fresh file tests the writer and the reader against each other; the shipped one tests
    // that the data folder holds what the generator gives now.
    for (const std::string& path : {fresh, shipped})
    {
        SCOPED_TRACE(path);
        FLine2 read;
        ASSERT_TRUE(LoadProfileFromSHP(path.c_str(), read)) << "(made by scripts/setup)";
        // The sizes must agree before the loop, which indexes expected by the size of read.
        ASSERT_EQ(read.GetSize(), expected.GetSize());
        for (int i = 0; i < read.GetSize(); ++i)
            EXPECT_EQ(read[i], expected[i]) << i;
    }
}

// The sample's fences as the terrain builds them, with the sample's data folder as the data
// path: every connection, post and arm draws in its own descriptor's material, none in "Plain".
TEST(SampleStructures, FencesDrawInTheirDescriptorsMaterials)
{
    // Restores the data paths on every way out of the test, including the early return of a failed
    // ASSERT.
    struct SampleDataPaths
    {
        SampleDataPaths() { ReplaceDataPaths({koString(kDataDir.c_str())}); }
        ~SampleDataPaths()
        {
            ReleaseSharedMaterials();
            ReplaceDataPaths(saved);
        }
        // This initialiser runs before the constructor's body, although it is written below it, so
        // it copies the old paths before they are replaced.
        const DataPathVector saved = DataPaths;
    } paths;
    // Comes after the paths are replaced, so that descriptors read here are looked for in the
    // sample's folder.
    InitializeSharedMaterials();
    // A process whose first terrain had other data paths holds other descriptors: add the sample's.
    const koString grass("grass");
    // One name is asked for on behalf of the whole file: a process that has grass is taken to have
    // the rest.
    if (!SharedStructureMaterials.FindDescriptor(&grass, RGBf(1, 1, 1)))
    {
        ASSERT_TRUE(SharedStructureMaterials.Load((kDataDir + "Culture/materials.xml").c_str()));
    }
    // Looked up once the descriptors are settled, since the mesh indices are compared with it
    // below.
    const int plain = SharedStructureMaterials.GetMaterialIndex(koString("Plain"), RGBf(1, 1, 1));

    koElevationGrid grid;
    ASSERT_TRUE(MakeSampleGrid(grid));
    // A terrain cut down to what this test hands to BuildNode: the sample grid as the height
    // field, and null for both content managers.
    struct GridTerrain : koStructureTerrain
    {
        koHeightField3d* GetStructureHeightField() const override { return field; }
        koContentManager3d* GetTerrainContentManager() override { return nullptr; }
        koContentManager3d* GetSharedContentManager() override { return nullptr; }
        koHeightField3d* field = nullptr;
    } terrain;
    terrain.field = &grid;
    koStructureArray3d read;
    const std::string path = kDataDir + "BuildingData/Sample.kost";
    ASSERT_TRUE(read.ReadStructureFile(path.c_str())) << path << " (made by scripts/setup)";
    int banks = 0;
    for (int i = 0; i < read.GetSize(); ++i)
    {
        // The file holds buildings as well; for those the cast gives null and the loop moves on.
        auto* fence = dynamic_cast<koFence3d*>(read[i]);
        if (!fence)
            continue;
        const FenceParams& p = fence->m_params;
        SCOPED_TRACE(std::string(p.m_postType.c_str()) + " " + p.m_connectMaterial.c_str());
        ASSERT_TRUE(fence->BuildNode(&terrain));
        koGeom* geom = fence->GetGeometryNode();
        ASSERT_GT(geom->MeshCount(), 0);
        for (int m = 0; m < geom->MeshCount(); ++m)
        {
            const int index = geom->MeshAt(m)->GetMatIndex();
            EXPECT_GE(index, 0) << m;
            EXPECT_NE(index, plain) << m;
        }
        if (p.m_connectType == FCT_PROFILE)
        {
            ++banks;
            EXPECT_EQ(fence->GetProfile().GetSize(), SampleFenceProfile().GetSize());
            EXPECT_EQ(geom->MeshAt(0)->GetMatIndex(), SharedStructureMaterials.GetMaterialIndex(grass, RGBf(1, 1, 1)));
        }
        // Releases the node within the same turn of the loop, so in a passing run no fence holds
        // one when the paths object releases the shared materials.
        fence->ReleaseNode();
    }
    // Without a profile fence in the file the checks on the bank would never run, and the loop
    // would still pass.
    EXPECT_EQ(banks, 1);
}
