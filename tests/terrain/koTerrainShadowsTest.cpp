// SPDX-License-Identifier: MIT
// The sample terrain with "Structure_Shadows": activation attaches the shadows with the
// structure grid as caster and the surface as receiver, a paged grid casts over the terrain's
// own bounds (not a negative radius), the time re-aims the light, and the terrain's grids and
// paging engine go with it.
#include "SampleSceneFixture.h"
#include "TerrainTestSupport.h"

#include "geodata/UtcTime.h"
#include "scene/koEngine.h"
#include "scene/koScene.h"
#include "terrain/koLodGrid.h"
#include "terrain/koTerrain.h"
#include "terrain/koTerrainScene.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
class TerrainShadows : public SampleTerrainScene
{
protected:
    // The sample, with shadows, the given paging and its structures or none, built and made current in the scene.
    koTerrain* Activate(koTerrainScene& scene, bool paging, bool structures = true)
    {
        _scene->SetRootGroup(scene.BeginTerrainScene());
        auto* t = new koTerrain;
        EXPECT_TRUE(t->LoadParamFile(SampleParamFile().c_str()));
        t->GetParams().SetValueBool("Structure_Shadows", true);
        t->GetParams().SetValueBool("PagingStructures", paging);
        if (!structures)
        {
            // Traffic props stand in the structure grid too.
            t->GetParams()._layers.clear();
            t->GetParams().SetValueBool("Road_Culture", false);
        }
        scene.AddTerrain(t);
        EXPECT_NE(scene.CreateTerrain(t), nullptr) << t->GetErrorText().c_str();
        scene.ActivateTerrain(t);
        return t;
    }
};
} // namespace

TEST_F(TerrainShadows, PagedGridCastsOverTheTerrainsBounds)
{
    koTerrainScene scene;
    koTerrain* t = Activate(scene, true);
    ASSERT_NE(t->GetPagedStructureGrid(), nullptr);
    EXPECT_EQ(t->GetStructureGrid(), t->GetPagedStructureGrid());
    EXPECT_STREQ(t->GetStructureGrid()->GetNodeName(), "Structures LOD Grid");
    ASSERT_NE(t->GetVegetationGrid(), nullptr);
    EXPECT_STREQ(t->GetVegetationGrid()->GetNodeName(), "Vegetation LOD Grid");
    // The surface stays the root group's first child.
    EXPECT_NE(t->GetRootGroup()->ChildAt(0), t->GetStructureGrid());

    const FSphere sphere = t->ShadowSphere();
    EXPECT_GT(sphere.radius, 0.0f);
    CStructureShadowsOSG* shadows = _scene->GetShadows();
    ASSERT_NE(shadows, nullptr);
    EXPECT_GE(shadows->GetPassCount(), 1);
    EXPECT_FLOAT_EQ(shadows->GetDarkness(), 0.8f);
    // The pass leaves the grid's paging and distance as they were.
    EXPECT_TRUE(t->GetPagedStructureGrid()->GetPagingEnabled());
    EXPECT_FLOAT_EQ(t->GetStructureGrid()->GetLodDistance(), t->GetParams().GetValueFloat("Structure_Distance"));

    koStructurePagingEngine* paging = t->GetPagingEngine();
    ASSERT_NE(paging, nullptr);
    EXPECT_TRUE(InEngineTree(paging, false));
    // Loading built nothing.
    EXPECT_EQ(paging->NumBuilt(), 0);

    // Six hours later the sun has turned far: the texture is drawn again.
    const int passes = shadows->GetPassCount();
    UtcTime later = t->GetInitialTime();
    ASSERT_TRUE(later.AddSeconds(6 * 3600));
    scene.ApplyTime(later);
    EXPECT_GT(shadows->GetPassCount(), passes);

    _scene->SetRootGroup(nullptr);

    scene.CleanupScene();
    EXPECT_FALSE(InEngineTree(paging, false));
}

TEST_F(TerrainShadows, SimpleGridWithoutStructuresDrawsNoPass)
{
    koTerrainScene scene;
    koTerrain* t = Activate(scene, false, false);
    ASSERT_NE(t->GetStructureGrid(), nullptr);
    EXPECT_EQ(t->GetPagedStructureGrid(), nullptr);
    EXPECT_EQ(t->GetPagingEngine(), nullptr);
    // An empty grid has no bound: there is nothing to cast.
    EXPECT_LT(t->ShadowSphere().radius, 0.0f);
    ASSERT_NE(_scene->GetShadows(), nullptr);
    EXPECT_EQ(_scene->GetShadows()->GetPassCount(), 0);
    _scene->SetRootGroup(nullptr);
    scene.CleanupScene();
}

TEST_F(TerrainShadows, SampleBuildingsCastOverTheGridsBound)
{
    koTerrainScene scene;
    koTerrain* t = Activate(scene, false);
    ASSERT_NE(t->GetStructureGrid(), nullptr);
    FSphere bound;
    t->GetStructureGrid()->ComputeBoundSphere(bound, false);
    EXPECT_GT(bound.radius, 0.0f);
    EXPECT_FLOAT_EQ(t->ShadowSphere().radius, bound.radius);
    ASSERT_NE(_scene->GetShadows(), nullptr);
    EXPECT_GE(_scene->GetShadows()->GetPassCount(), 1);
    _scene->SetRootGroup(nullptr);
    scene.CleanupScene();
}

namespace
{
// The sum of the frame's pixels (all channels).
long FrameSum()
{
    std::vector<unsigned char> rgba(static_cast<size_t>(GLSceneFixture::Width) * GLSceneFixture::Height * 4);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, GLSceneFixture::Width, GLSceneFixture::Height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    long sum = 0;
    for (size_t i = 0; i < rgba.size(); ++i)
        sum += (i % 4 == 3) ? 0 : rgba[i];
    return sum;
}
} // namespace

TEST_F(TerrainShadows, GroundBesideTheBuildingsIsDarkerWithShadows)
{
    long sums[2] = {0, 0};
    for (int on = 0; on < 2; ++on)
    {
        koTerrainScene scene;
        _scene->SetRootGroup(scene.BeginTerrainScene());
        auto* t = new koTerrain;
        ASSERT_TRUE(t->LoadParamFile(SampleParamFile().c_str()));
        t->GetParams().SetValueBool("Structure_Shadows", on == 1);
        t->GetParams().SetValueBool("Time_On", false);
        // The grid's bound is the village's (no traffic props at the far junctions).
        t->GetParams().SetValueBool("Road_Culture", false);
        scene.AddTerrain(t);
        ASSERT_NE(scene.CreateTerrain(t), nullptr);
        scene.ActivateTerrain(t);
        FSphere bound;
        t->GetStructureGrid()->ComputeBoundSphere(bound, false);
        ASSERT_GT(bound.radius, 0.0f);
        koCamera* camera = _scene->GetCamera();
        camera->SetTranslation(FPoint3(bound.center.x, bound.center.y + bound.radius * 1.2f, bound.center.z + bound.radius * 0.8f));
        camera->AimAt(bound.center, true);
        DrawFrame();
        DrawFrame();
        sums[on] = FrameSum();
        _scene->SetRootGroup(nullptr);
        scene.CleanupScene();
    }
    EXPECT_LT(sums[1], sums[0] - sums[0] / 100) << sums[1] << " with, " << sums[0] << " without";
}
