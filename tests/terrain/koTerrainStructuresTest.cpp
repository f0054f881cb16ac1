// SPDX-License-Identifier: MIT
// The sample terrain's structure layer in step 5: built into the structure grid's cells, or with
// paging only referenced (loading builds no node) and built by the paging engine once the camera
// comes near; structure layers go with their terrain.
#include "SampleSceneFixture.h"
#include "TerrainTestSupport.h"

#include "culture/koStructure3d.h"
#include "geodata/koFence.h"
#include "support/TempDir.h"
#include "geodata/koBuilding.h"
#include "scene/koScene.h"
#include "terrain/koLodGrid.h"
#include "terrain/koStructureLayer.h"
#include "terrain/koTerrain.h"
#include "terrain/koTerrainScene.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace
{
// Each test on this fixture ends by setting the scene's root group to null and then calling
// CleanupScene, so the scene no longer holds the terrain's group when the terrain is taken down.
class TerrainStructures : public SampleTerrainScene
{
protected:
    // PagingStructures is set between LoadParamFile and CreateTerrain, because the terrain is
    // built from the parameters as they stand then. The checks are EXPECT_ ones since ASSERT_
    // macros need a function returning void; after a failure the function goes on and still
    // returns the terrain.
    koTerrain* Activate(koTerrainScene& scene, bool paging)
    {
        _scene->SetRootGroup(scene.BeginTerrainScene());
        auto* t = new koTerrain;
        EXPECT_TRUE(t->LoadParamFile(SampleParamFile().c_str()));
        t->GetParams().SetValueBool("PagingStructures", paging);
        scene.AddTerrain(t);
        EXPECT_NE(scene.CreateTerrain(t), nullptr) << t->GetErrorText().c_str();
        scene.ActivateTerrain(t);
        return t;
    }
    // Counts the structures that have a node now, from 0 up to GetSize(). It serves both modes:
    // the simple grid is expected to have nodes right after activation, the paged one only after
    // frames are drawn near the structures.
    static int Built(const koStructureLayer* layer)
    {
        int built = 0;
        for (int i = 0; i < layer->GetSize(); ++i)
            built += layer->HasPagedNode(i) ? 1 : 0;
        return built;
    }
    // Index of the first building, or -1 if the layer has none, so the caller checks it before
    // indexing. The paged test calls this before it asks for a structure with PagedStructure, so
    // GetAt must give the right kind for entries not read yet.
    static int FirstBuilding(const koStructureLayer* layer)
    {
        for (int i = 0; i < layer->GetSize(); ++i)
            if (layer->GetAt(i)->GetKind() == ST_BUILDING)
                return i;
        return -1;
    }
};
} // namespace

TEST_F(TerrainStructures, SimpleGridHoldsTheBuiltBuildings)
{
    koTerrainScene scene;
    koTerrain* t = Activate(scene, false);
    koStructureLayer* layer = t->GetStructureLayer();
    ASSERT_NE(layer, nullptr);
    EXPECT_GT(layer->GetSize(), 0);
    const int built = Built(layer);
    EXPECT_GT(built, 0);
    EXPECT_GT(t->GetStructureGrid()->ChildCount(), 0);
    // A positive radius means the grid has something to cast shadows; for an empty grid the radius
    // is negative.
    EXPECT_GT(t->ShadowSphere().radius, 0.0f);
    // Switched off and on again: the layer's visibility.
    layer->SetLayerVisible(false);
    EXPECT_FALSE(layer->IsLayerVisible());
    layer->SetLayerVisible(true);
    _scene->SetRootGroup(nullptr);
    scene.CleanupScene();
}

TEST_F(TerrainStructures, PagedStructuresAppearAsTheCameraNears)
{
    koTerrainScene scene;
    koTerrain* t = Activate(scene, true);
    koStructureLayer* layer = t->GetStructureLayer();
    ASSERT_NE(layer, nullptr);
    ASSERT_NE(t->GetPagingEngine(), nullptr);
    EXPECT_EQ(Built(layer), 0); // loading builds no node

    // Far above, beyond the structure distance: nothing is built.
    koCamera* camera = _scene->GetCamera();
    const int first = FirstBuilding(layer);
    ASSERT_GE(first, 0);
    // Paged, a structure is read from the file when first asked for.
    const auto* building = static_cast<const koBuilding*>(layer->PagedStructure(first));
    // The centroid is in earth coordinates. The conversion passes height 0, so only ground.x and
    // ground.z place the camera; the real height is looked up later with HeightAtWorldPoint.
    const DPoint2 centre = building->GetLevel(0)->GetFootprint().AreaCentroid();
    FPoint3 ground;
    t->GetHeightField()->GetConverter().EarthToLocal(DPoint3(centre.x, centre.y, 0.0), ground);
    camera->SetTranslation(FPoint3(ground.x, 30000.0f, ground.z + 200.0f));
    camera->AimAt(FPoint3(ground.x, 0.0f, ground.z), true);
    for (int i = 0; i < 4; ++i)
        DrawFrame();
    // PagedStructure has already read this building from the file, yet no node exists: reading a
    // structure and building its node are separate steps, and the second waits for the camera to
    // be near.
    EXPECT_EQ(Built(layer), 0);

    // Near the building: its cell queues and the engine builds within a few frames.
    float height = 0.0f;
    t->GetHeightField()->HeightAtWorldPoint(ground, height);
    // 150 up and 300 to the side puts the camera about 335 units from the building, the square
    // root of 22500 + 90000.
    camera->SetTranslation(FPoint3(ground.x, height + 150.0f, ground.z + 300.0f));
    camera->AimAt(FPoint3(ground.x, height, ground.z), true);
    for (int i = 0; i < 6; ++i)
        DrawFrame();
    EXPECT_TRUE(layer->HasPagedNode(first));
    EXPECT_GT(t->GetPagingEngine()->NumBuilt(), 0);
    EXPECT_LE(t->GetPagingEngine()->NumBuilt(), t->GetParams().GetValueInt("PagingStructureMax"));
    _scene->SetRootGroup(nullptr);
    scene.CleanupScene();
}

namespace
{
// Reads in binary mode so that line ends are compared as they are on disk. A file that cannot be
// opened gives an empty string, which is why the writes are asserted before two results are
// compared.
std::string Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
} // namespace

// Paged, the sample's structures are only indexed at load: each is read from the file when the
// pager needs it, and is then the structure the whole read makes; the cells and the sort keys
// are those of the read structures before any is read.
TEST_F(TerrainStructures, PagedStructuresAreReadWhenNeededAsTheWholeReadReadsThem)
{
    // There are two passes over the same indexes, and their order matters: the first compares
    // extents and distances while each entry is still pending, the second calls PagedStructure,
    // which reads the entry and ends that state.
    koTerrainScene scene;
    koTerrain* t = Activate(scene, true);
    koStructureLayer* layer = t->GetStructureLayer();
    ASSERT_NE(layer, nullptr);
    koStructureLayer whole;
    ASSERT_TRUE(whole.ReadStructureFile(layer->GetFileName().c_str()));
    ASSERT_GT(whole.GetSize(), 0);
    ASSERT_EQ(layer->GetSize(), whole.GetSize());
    const DPoint2 camera(508000.0, 5003000.0), north(0.0, 1.0);
    for (int i = 0; i < whole.GetSize(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_TRUE(layer->IsPending(i));
        DRect2 lazy, read;
        ASSERT_EQ(layer->PagedExtent(i, lazy), whole.GetAt(i)->GetBoundingRect(read));
        EXPECT_EQ(lazy.left, read.left);
        EXPECT_EQ(lazy.top, read.top);
        EXPECT_EQ(lazy.right, read.right);
        EXPECT_EQ(lazy.bottom, read.bottom);
        // The start values differ, so the comparison below fails if neither call writes its
        // result.
        float lazyDistance = -1.0f, readDistance = -2.0f;
        ASSERT_EQ(layer->PagedViewDistance(i, camera, north, lazyDistance),
                  koPagedStructureLodGrid::ViewDistance(whole.GetAt(i), camera, north, readDistance));
        EXPECT_EQ(lazyDistance, readDistance);
    }
    for (int i = 0; i < whole.GetSize(); ++i)
    {
        SCOPED_TRACE(i);
        const koStructure* s = layer->PagedStructure(i);
        EXPECT_FALSE(layer->IsPending(i));
        ASSERT_EQ(s->GetKind(), whole.GetAt(i)->GetKind());
        if (s->GetKind() != ST_BUILDING)
            continue;
        const auto* a = static_cast<const koBuilding*>(s);
        const auto* b = static_cast<const koBuilding*>(whole.GetAt(i));
        // The counts are asserted before each inner loop because the loops run to a's count and
        // index b with it.
        ASSERT_EQ(a->NumLevels(), b->NumLevels());
        for (int l = 0; l < a->NumLevels(); ++l)
        {
            const koLevel* la = a->GetLevel(l);
            const koLevel* lb = b->GetLevel(l);
            EXPECT_EQ(la->m_storyCount, lb->m_storyCount);
            EXPECT_EQ(la->m_storyHeight, lb->m_storyHeight);
            ASSERT_EQ(la->GetFootprint().GetSize(), lb->GetFootprint().GetSize());
            for (int k = 0; k < la->GetFootprint().GetSize(); ++k)
                EXPECT_EQ(la->GetFootprint()[k], lb->GetFootprint()[k]);
            ASSERT_EQ(la->NumEdges(), lb->NumEdges());
            for (int e = 0; e < la->NumEdges(); ++e)
            {
                EXPECT_EQ(la->GetEdge(e)->m_material, lb->GetEdge(e)->m_material); // the same shared name
                EXPECT_EQ(la->GetEdge(e)->m_slope, lb->GetEdge(e)->m_slope);
                EXPECT_EQ(la->GetEdge(e)->NumElements(), lb->GetEdge(e)->NumElements());
            }
        }
    }
    _scene->SetRootGroup(nullptr);
    scene.CleanupScene();
}

// A file the index does not take is read whole; one that is indexed is saved complete.
TEST(StructureLayerPaging, UnusualFilesAreReadWholeAndIndexedOnesSaveComplete)
{
    kotest::TempDir dir;
    const std::string building = "<Building><Level StoryCount=\"2\"><Footprint><gml:coordinates>0,0 10,0 10,10"
                                 "</gml:coordinates></Footprint></Level></Building>\n";
    const std::string fence = "<Linear><Path><gml:coordinates>1,2 3,4</gml:coordinates></Path></Linear>\n";
    const std::string start = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<StructureCollection>\n";
    const struct
    {
        const char* name;
        std::string text;
        bool indexed;
    } cases[] = {
        {"plain.kost", start + building + fence + building + "</StructureCollection>\n", true},
        {"commented.kost", start + building + "<!-- a note -->" + fence + "</StructureCollection>\n", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name);
        // The stream is a temporary, closed at the end of the statement, so the text is on disk
        // before the layers read it.
        std::ofstream(path, std::ios::binary) << c.text;
        koStructureLayer whole, paged;
        ASSERT_TRUE(whole.ReadStructureFile(path.c_str()));
        ASSERT_TRUE(paged.ReadStructureFileForPaging(path.c_str()));
        ASSERT_EQ(paged.GetSize(), whole.GetSize());
        // Indexing is all or nothing for a file: three pending entries for plain.kost, none of the
        // two for commented.kost.
        for (int i = 0; i < paged.GetSize(); ++i)
            EXPECT_EQ(paged.IsPending(i), c.indexed);
        const std::string a = dir.File("whole.kost"), b = dir.File("paged.kost");
        ASSERT_TRUE(whole.WriteStructureFile(a.c_str(), false));
        // Saving has to fetch each pending structure from the source file first, or the output
        // would lack it; entry 0 is no longer pending afterwards.
        ASSERT_TRUE(paged.WriteStructureFile(b.c_str(), false));
        EXPECT_EQ(Bytes(a), Bytes(b));
        EXPECT_FALSE(paged.IsPending(0));
    }
}
