// SPDX-License-Identifier: MIT
// The sample terrain's structure layer in step 5: built into the structure grid's cells, or with
// paging only referenced (loading builds no node) and built by the paging engine once the camera
// comes near; structure layers go with their terrain.
#include "SampleSceneFixture.h"
#include "TerrainTestSupport.h"

#include "culture/koStructure3d.h"
#include "geodata/koBuilding.h"
#include "scene/koScene.h"
#include "terrain/koLodGrid.h"
#include "terrain/koStructureLayer.h"
#include "terrain/koTerrain.h"
#include "terrain/koTerrainScene.h"

#include <gtest/gtest.h>

namespace
{
class TerrainStructures : public SampleTerrainScene
{
protected:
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
    static int Built(const koStructureLayer* layer)
    {
        int built = 0;
        for (int i = 0; i < layer->GetSize(); ++i)
            built += layer->HasPagedNode(i) ? 1 : 0;
        return built;
    }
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
    const auto* building = static_cast<const koBuilding*>(layer->GetAt(first));
    const DPoint2 centre = building->GetLevel(0)->GetFootprint().AreaCentroid();
    FPoint3 ground;
    t->GetHeightField()->GetConverter().EarthToLocal(DPoint3(centre.x, centre.y, 0.0), ground);
    camera->SetTranslation(FPoint3(ground.x, 30000.0f, ground.z + 200.0f));
    camera->AimAt(FPoint3(ground.x, 0.0f, ground.z), true);
    for (int i = 0; i < 4; ++i)
        DrawFrame();
    EXPECT_EQ(Built(layer), 0);

    // Near the building: its cell queues and the engine builds within a few frames.
    float height = 0.0f;
    t->GetHeightField()->HeightAtWorldPoint(ground, height);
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
