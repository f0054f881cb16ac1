// SPDX-License-Identifier: MIT
// The sample terrain with "Structure_Shadows": activation attaches the shadows with the
// structure grid as caster and the surface as receiver, a paged grid casts over the terrain's
// own bounds (not a negative radius), the time re-aims the light, and the terrain's grids and
// paging engine go with it.
#include "SampleSceneFixture.h"
#include "TerrainTestSupport.h"

#include "geodata/UtcTime.h"
#include "geodata/koMatrix.h"
#include "scene/koEngine.h"
#include "scene/koScene.h"
#include "terrain/koLodGrid.h"
#include "terrain/koStructureLayer.h"
#include "terrain/koTerrain.h"
#include "terrain/koTerrainScene.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{
class TerrainShadows : public SampleTerrainScene
{
protected:
    // The sample, with shadows, the given paging and its structures or none, built and made current in the scene.
    koTerrain* Activate(koTerrainScene& scene, bool paging, bool structures = true,
                        const std::function<void(TParams&)>& edit = nullptr)
    {
        _scene->SetRootGroup(scene.BeginTerrainScene());
        auto* t = new koTerrain;
        EXPECT_TRUE(t->LoadParamFile(SampleParamFile().c_str()));
        t->GetParams().SetValueBool("Structure_Shadows", true);
        t->GetParams().SetValueBool("PagingStructures", paging);
        if (edit)
            edit(t->GetParams());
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

namespace
{
// The sample with every structure within reach of the view and of paging (all of them are
// built once paging settles), the sun fixed, no traffic props.
void EverythingInReach(TParams& params)
{
    params.SetValueBool("Time_On", false);
    params.SetValueBool("Road_Culture", false);
    params.SetValueFloat("Structure_Distance", 20000.0f);
    params.SetValueInt("PagingStructureMax", 1000);
    params.SetValueFloat("PagingStructureDist", 20000.0f);
}

int StructureCount(koTerrain& t)
{
    int n = 0;
    for (int i = 0; i < t.GetLayers().GetSize(); ++i)
        if (auto* layer = dynamic_cast<koStructureLayer*>(t.GetLayers()[i]))
            n += layer->GetSize();
    return n;
}
} // namespace

// As paging builds the structures the shadows are drawn again, once a frame at most, over the
// bound of what is built (not the whole terrain); a frame that builds nothing draws no pass.
TEST_F(TerrainShadows, PagingRedrawsTheShadowsOverWhatItBuilt)
{
    // Without paging the shadows are cast over the structures' bound.
    FSphere village;
    {
        koTerrainScene simple;
        koTerrain* s = Activate(simple, false, true, EverythingInReach);
        village = s->ShadowSphere();
        _scene->SetRootGroup(nullptr);
        simple.CleanupScene();
    }
    ASSERT_GT(village.radius, 0.0f);

    koTerrainScene scene;
    koTerrain* t = Activate(scene, true, true, EverythingInReach);
    ASSERT_NE(t->GetPagingEngine(), nullptr);
    CStructureShadowsOSG* shadows = _scene->GetShadows();
    ASSERT_NE(shadows, nullptr);
    // Nothing is built yet: the first pass covers the terrain.
    EXPECT_GT(shadows->GetShadowSphere().radius, village.radius * 4);
    const int structures = StructureCount(*t);
    ASSERT_GT(structures, 50);

    koCamera* camera = _scene->GetCamera();
    camera->SetTranslation(FPoint3(village.center.x, village.center.y + village.radius * 1.2f,
                                   village.center.z + village.radius * 0.8f));
    camera->AimAt(village.center, true);
    int passes = shadows->GetPassCount();
    const int first = passes;
    int frames = 0;
    for (; frames < 100 && t->GetPagingEngine()->NumBuilt() < structures; ++frames)
    {
        DrawFrame();
        EXPECT_LE(shadows->GetPassCount() - passes, 1) << frames;
        passes = shadows->GetPassCount();
    }
    EXPECT_EQ(t->GetPagingEngine()->NumBuilt(), structures) << frames << " frames";
    EXPECT_GT(passes, first);
    // Cast over what is built: the same sphere as without paging.
    const FSphere& sphere = shadows->GetShadowSphere();
    EXPECT_NEAR(sphere.radius, village.radius, village.radius * 0.01f);
    EXPECT_NEAR(sphere.center.x, village.center.x, village.radius * 0.01f);
    EXPECT_NEAR(sphere.center.z, village.center.z, village.radius * 0.01f);
    // Frames that build nothing draw no pass.
    DrawFrame();
    DrawFrame();
    EXPECT_EQ(shadows->GetPassCount(), passes);
    _scene->SetRootGroup(nullptr);
    scene.CleanupScene();
}

// Once paging has built everything in reach, the sample draws the picture it draws without
// paging: buildings, fences and their shadows. (What is left differs by the order the structures
// are built in; it is a small part of what the shadows change.)
TEST_F(TerrainShadows, PagedSampleDrawsThePictureOfTheSimpleGrid)
{
    struct Run
    {
        bool paging, shadows;
    };
    const Run runs[] = {{false, true}, {true, true}, {false, false}};
    FSphere village;
    std::vector<std::array<int, 3>> pictures[3];
    for (int r = 0; r < 3; ++r)
    {
        // The same plants every time.
        koRandomSeed(1);
        koTerrainScene scene;
        koTerrain* t = Activate(scene, runs[r].paging, true, [&](TParams& params) {
            EverythingInReach(params);
            params.SetValueBool("Structure_Shadows", runs[r].shadows);
        });
        if (r == 0)
            village = t->ShadowSphere();
        ASSERT_GT(village.radius, 0.0f);
        koCamera* camera = _scene->GetCamera();
        camera->SetTranslation(FPoint3(village.center.x, village.center.y + village.radius * 1.2f,
                                       village.center.z + village.radius * 0.8f));
        camera->AimAt(village.center, true);
        // As many frames every time: the surface's detail follows its triangle budget frame by frame.
        for (int frames = 0; frames < 40; ++frames)
            DrawFrame();
        if (runs[r].paging)
        {
            ASSERT_NE(t->GetPagingEngine(), nullptr);
            EXPECT_EQ(t->GetPagingEngine()->NumBuilt(), StructureCount(*t));
        }
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                pictures[r].push_back(Pixel(x, y));
        _scene->SetRootGroup(nullptr);
        scene.CleanupScene();
    }
    auto differing = [&](int a, int b) {
        int n = 0;
        for (size_t i = 0; i < pictures[a].size(); ++i)
            for (int c = 0; c < 3; ++c)
                if (std::abs(pictures[a][i][c] - pictures[b][i][c]) > 2)
                {
                    ++n;
                    break;
                }
        return n;
    };
    const int byShadows = differing(0, 2), byPaging = differing(0, 1);
    EXPECT_GT(byShadows, Width * Height / 50);
    EXPECT_LE(byPaging, byShadows / 2) << byPaging << " pixels differ with paging, " << byShadows << " with shadows";
    EXPECT_LE(byPaging, Width * Height / 64);
}
