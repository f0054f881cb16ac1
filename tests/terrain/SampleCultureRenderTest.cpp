// SPDX-License-Identifier: MIT
// The sample terrain's roads and plants drawn where scripts/demo's start view looks: each of the
// two changes the picture there, and the signalled crossing has its engine.
#include "SampleSceneFixture.h"

#include "scene/koCamera.h"
#include "terrain/koLodGrid.h"
#include "terrain/koTerrain.h"
#include "terrain/koTerrainScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{
struct DemoView
{
    float heading = 0, pitch = 0, height = 0;
    double east = 0, north = 0;
};

// The start view scripts/demo gives the viewer ("--view H/P/Z/E/N").
bool ReadDemoView(DemoView& v)
{
    std::ifstream in(std::string(KO_SOURCE_DIR) + "/scripts/demo");
    std::stringstream text;
    text << in.rdbuf();
    const std::string demo = text.str();
    std::smatch m;
    const std::regex view("view=\\(--view ([-0-9.]+)/([-0-9.]+)/([-0-9.]+)/([-0-9.]+)/([-0-9.]+)\\)");
    if (!std::regex_search(demo, m, view))
        return false;
    v.heading = std::stof(m[1]);
    v.pitch = std::stof(m[2]);
    v.height = std::stof(m[3]);
    v.east = std::stod(m[4]);
    v.north = std::stod(m[5]);
    return true;
}
} // namespace

class SampleCultureRender : public SampleTerrainScene
{
protected:
    // The camera as the control puts it for the view: height above the ground at the point,
    // back along the heading, looking at the point.
    void Look(koTerrain& t, const DemoView& v)
    {
        FPoint3 at;
        ASSERT_TRUE(t.GetHeightField()->EarthToGroundPoint(DPoint2(v.east, v.north), at));
        const double h = double(v.heading) * M_PI / 180.0;
        const double back = double(v.height) / std::tan(double(v.pitch) * M_PI / 180.0);
        koCamera* camera = _scene->GetCamera();
        camera->SetTranslation(
            FPoint3(float(at.x - std::sin(h) * back), at.y + v.height, float(at.z + std::cos(h) * back)));
        camera->AimAt(at, true);
    }
    std::vector<std::array<int, 3>> Frame()
    {
        DrawFrame();
        DrawFrame();
        std::vector<std::array<int, 3>> pixels;
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                pixels.push_back(Pixel(x, y));
        return pixels;
    }
    static int Differing(const std::vector<std::array<int, 3>>& a, const std::vector<std::array<int, 3>>& b)
    {
        int n = 0;
        for (size_t i = 0; i < a.size(); ++i)
            n += a[i] != b[i] ? 1 : 0;
        return n;
    }
    // The frame with the node taken out of the root group for it.
    std::vector<std::array<int, 3>> FrameWithout(koTerrain& t, koNode* node)
    {
        t.GetRootGroup()->RemoveChild(node);
        std::vector<std::array<int, 3>> pixels = Frame();
        t.GetRootGroup()->AddChild(node);
        return pixels;
    }
};

TEST_F(SampleCultureRender, TheDemoViewShowsRoadsAndPlants)
{
    for (const char* made : {"RoadData/Sample.rmf", "PlantData/SamplePlants.shp", "PlantData/species.xml",
                             "BuildingModels/stoplight.obj"})
        ASSERT_TRUE(std::filesystem::exists(DataFolder() + made)) << made << " (made by scripts/setup)";
    DemoView view;
    ASSERT_TRUE(ReadDemoView(view)) << "scripts/demo gives no --view H/P/Z/E/N";

    koTerrainScene scene;
    _scene->SetRootGroup(scene.BeginTerrainScene());
    auto* t = new koTerrain;
    ASSERT_TRUE(t->LoadParamFile(SampleParamFile().c_str()));
    scene.AddTerrain(t);
    ASSERT_NE(scene.CreateTerrain(t), nullptr) << t->GetErrorText().c_str();
    scene.ActivateTerrain(t);
    ASSERT_NE(t->GetRoadGroup(), nullptr);
    ASSERT_NE(t->GetVegetationGrid(), nullptr);
    // The village's crossing has signal lights.
    EXPECT_FALSE(t->GetTrafficEngines().empty());

    Look(*t, view);
    const std::vector<std::array<int, 3>> all = Frame();
    const int roads = Differing(all, FrameWithout(*t, t->GetRoadGroup()));
    const int plants = Differing(all, FrameWithout(*t, t->GetVegetationGrid()));
    EXPECT_GT(roads, 100) << "pixels of " << Width * Height;
    EXPECT_GT(plants, 200) << "pixels of " << Width * Height;

    _scene->SetRootGroup(nullptr);
    scene.CleanupScene();
}
