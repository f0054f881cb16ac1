// SPDX-License-Identifier: MIT
// The terrain scene: its nodes and engines, the sky radius with its far-plane limit, creating and
// activating terrains (hiding the previous one, converter, clear colour, time and speed), a failed
// creation putting back the converter and the sky, deactivation, clean-up; and under Xvfb the
// sample terrain with its derived, prelit texture flown by scripted mouse and key events with the
// height constraint holding the camera above the ground.
#include "terrain/koTerrainScene.h"

#include "FlightTestSupport.h"
#include "SampleSceneFixture.h"
#include "support/LogCapture.h"
#include "scene/SceneTestUtil.h"
#include "terrain/TerrainTestSupport.h"
#include "tools/SampleTerrain.h"
#include "tools/TinFromGrid.h"

#include "geodata/DataPaths.h"
#include "geodata/UtcTime.h"
#include "scene/koEngine.h"
#include "scene/koGroup.h"
#include "scene/koImage.h"
#include "scene/koMaterial.h"
#include "scene/koMaterialArray.h"
#include "scene/koScene.h"
#include "scene/koTransform.h"
#include "scene/koWindow.h"
#include "terrain/koHeightConstrain.h"
#include "terrain/koSkyDome.h"
#include "terrain/koSkyTrackEngine.h"
#include "terrain/koTerrain.h"
#include "terrain/koTerrainFlyer.h"
#include "terrain/koTimeEngine.h"
#include "terrain/koTin3d.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// A data folder of its own with terrains made from small grids; the data paths point at it.
class SceneFolder
{
public:
    SceneFolder()
    {
        _dir = _tmp.Path();
        fs::create_directories(_dir / "Elevation");
        _saved = DataPathList();
        ReplaceDataPaths({koString((_dir.string() + "/").c_str())});
    }
    ~SceneFolder()
    {
        ReplaceDataPaths(_saved);
    }
    // A 65 x 65 grid with posts 'step' apart rising to 100 m, its south-west corner at
    // (1000 + step x 100, 2000 + north), and a parameter file naming it with the extra tags; the
    // parameter file's path.
    std::string Terrain(const std::string& name, double step, const std::string& tags, double north = 0.0)
    {
        auto grid = MakeGrid(65, 65, [](int i, int j) { return float(i + j) * 100.0f / 128.0f; }, step);
        const DRect2 e = grid->GetEarthExtents();
        const double shift = step * 100.0;
        grid->ApplyEarthExtents(DRect2(e.left + shift, e.top + north, e.right + shift, e.bottom + north));
        EXPECT_TRUE(grid->WriteBTFile((_dir / "Elevation" / (name + ".bt")).string().c_str(), false));
        const std::string path = (_dir / (name + ".xml")).string();
        std::ofstream out(path);
        out << "<?xml version=\"1.0\"?>\n<Terrain_Parameters>\n<Name>" << name << "</Name>\n"
            << "<Elevation_Filename>" << name << ".bt</Elevation_Filename>\n<LOD_Method>4</LOD_Method>\n"
            << "<Texture>0</Texture>\n" << tags << "</Terrain_Parameters>\n";
        return path;
    }

private:
    kotest::TempDir _tmp{"koterrain"};
    fs::path _dir;
    DataPathVector _saved;
};

koTerrain* LoadTerrain(const std::string& path)
{
    koTerrain* t = new koTerrain;
    EXPECT_TRUE(t->LoadParamFile(path.c_str()));
    return t;
}


// A time from its text form.
UtcTime Time(const char* text)
{
    UtcTime t;
    EXPECT_TRUE(t.ParseText(text));
    return t;
}

// A camera for the non-drawing tests: the scene's, with the control's planes.
class SceneCamera
{
public:
    SceneCamera()
    {
        _previous = SceneInstance()->GetCamera();
        SceneInstance()->SetCamera(_camera.get());
        _camera->SetNearPlane(10.0f);
        _camera->SetFarPlane(100000.0f);
    }
    ~SceneCamera() { SceneInstance()->SetCamera(_previous); }
    koCamera* get() const { return _camera.get(); }

private:
    ScopedCamera _camera;
    koCamera* _previous = nullptr;
};
} // namespace

TEST(koTerrainScene, SkyRadiusIsFiveSizesWithinTheCapAndTheFarPlane)
{
    struct Case
    {
        const char* name;
        float width, depth, height, farPlane, radius;
    };
    const Case cases[] = {
        {"10000 wide, heights to 500", 10000, 8000, 500, 100000, 50000},
        {"depth is the largest", 3000, 6000, 500, 100000, 30000},
        {"height is the largest", 100, 100, 900, 100000, 4500},
        {"200000 wide under a far plane of 1e6 is capped", 200000, 200000, 500, 1.0e6f, 450000},
        {"200000 wide stays inside the far plane of 100000", 200000, 200000, 500, 100000, 90000},
        {"30 km wide stays inside the far plane", 30000, 30000, 500, 100000, 90000},
        {"no far plane known", 200000, 200000, 500, 0, 450000},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        EXPECT_FLOAT_EQ(koTerrainScene::SkyRadiusFor(k.width, k.depth, k.height, k.farPlane), k.radius);
    }
}

TEST(koTerrainScene, BeginMakesTheLightTheSkyAndTheEngines)
{
    SceneFolder folder;
    SceneCamera camera;
    koEngine* root = SceneInstance()->GetEngineRoot();
    if (root && !root->GetEnabled())
        root->SetEnabled(true); // left switched off by an earlier test of this process
    {
        koTerrainScene scene;
        EXPECT_EQ(TheTerrainScene, &scene);
        EXPECT_EQ(SceneContentManager(), &scene.GetContentManager());
        koGroup* group = scene.BeginTerrainScene();
        ASSERT_NE(group, nullptr);
        EXPECT_STREQ(group->GetNodeName(), "All Terrain");
        ASSERT_NE(scene.GetSunLight(), nullptr);
        EXPECT_STREQ(scene.GetSunLight()->GetNodeName(), "SunLight");
        EXPECT_NE(scene.GetSunLight()->FindDescendant("Main Light"), nullptr);
        EXPECT_TRUE(group->HasChild(scene.GetSunLight()));
        ASSERT_NE(scene.GetAtmosphereGroup(), nullptr);
        EXPECT_TRUE(group->HasChild(scene.GetAtmosphereGroup()));
        ASSERT_NE(scene.GetSkyDome(), nullptr);
        EXPECT_STREQ(scene.GetSkyDome()->GetNodeName(), "The Sky");
        EXPECT_TRUE(scene.GetAtmosphereGroup()->HasChild(scene.GetSkyDome()));
        EXPECT_EQ(scene.GetSkyDome()->_sunLight, scene.GetSunLight());

        koTimeEngine* time = scene.GetTimeEngine();
        ASSERT_NE(time, nullptr);
        EXPECT_STREQ(time->GetName().c_str(), "Terrain Time");
        EXPECT_FALSE(time->IsClockOn());
        EXPECT_EQ(time->TargetAt(0), &scene);
        koSkyTrackEngine* track = scene.GetSkyTrackEngine();
        ASSERT_NE(track, nullptr);
        EXPECT_STREQ(track->GetName().c_str(), "Sky-Camera-Following");
        EXPECT_EQ(track->_camera, camera.get());
        EXPECT_TRUE(InEngineTree(track));

        // Before any terrain is current (an empty or failed first load), an engine added after the
        // switched-off clock still runs: the flyer can fly.
        auto flyer = std::make_unique<koTerrainFlyer>(1.0f, false);
        SceneInstance()->AddEngine(flyer.get());
        EXPECT_TRUE(InEngineTree(flyer.get()));
        SceneInstance()->GetEngineRoot()->RemoveChild(flyer.get());

        // The sky dome follows the camera across, keeping its own height.
        camera.get()->SetTranslation(FPoint3(300, 50, -700));
        scene.GetSkyDome()->SetTranslation(FPoint3(0, -20, 0));
        track->Tick();
        const FPoint3 p = scene.GetSkyDome()->GetTranslation();
        EXPECT_FLOAT_EQ(p.x, 300.0f);
        EXPECT_FLOAT_EQ(p.y, -20.0f);
        EXPECT_FLOAT_EQ(p.z, -700.0f);

        scene.CleanupScene();
        EXPECT_EQ(scene.GetTerrainGroup(), nullptr);
        EXPECT_EQ(scene.GetSkyDome(), nullptr);
        // The engines live on in the scene's tree; they no longer reach the scene or its sky.
        EXPECT_EQ(time->NumTargets(), 0u);
        EXPECT_EQ(track->NumTargets(), 0u);
    }
    EXPECT_EQ(TheTerrainScene, nullptr);
    EXPECT_EQ(SceneContentManager(), nullptr);
}

TEST(koTerrainScene, DeletedWithoutCleanUpItFreesItsTerrainsAndNodes)
{
    SceneFolder folder;
    SceneCamera camera;
    const std::string path = folder.Terrain("A", 10.0, "");
    std::unique_ptr<Probe<osg::Node>> group, sky;
    koTimeEngine* time = nullptr;
    {
        koTerrainScene scene;
        group = std::make_unique<Probe<osg::Node>>(scene.BeginTerrainScene()->GetOsgNode());
        sky = std::make_unique<Probe<osg::Node>>(scene.GetSkyDome()->GetOsgNode());
        time = scene.GetTimeEngine();
        koTerrain* t = LoadTerrain(path);
        scene.AddTerrain(t);
        ASSERT_NE(scene.CreateTerrain(t), nullptr);
        scene.ActivateTerrain(t);
    }
    EXPECT_FALSE(group->Alive());
    EXPECT_FALSE(sky->Alive());
    EXPECT_EQ(time->NumTargets(), 0u);
    EXPECT_FALSE(time->IsClockOn());
}

TEST(koTerrainScene, ActivatingASecondTerrainHidesTheFirstAndStartsItsTime)
{
    SceneFolder folder;
    SceneCamera camera;
    koWindow window;
    SceneInstance()->AddWindow(&window);
    const std::string pathA = folder.Terrain("A", 10.0,
                                             "<Init_Time>104 4 21 10 0 0</Init_Time>\n<Background_Color>255 0 0</Background_Color>\n"
                                             "<Fog>true</Fog>\n<Sky>false</Sky>\n");
    const std::string pathB = folder.Terrain("B", 100.0,
                                             "<Init_Time>104 11 1 22 30 0</Init_Time>\n<Background_Color>0 0 255</Background_Color>\n"
                                             "<Time_On>true</Time_On>\n<Time_Speed>60</Time_Speed>\n");
    {
        koTerrainScene scene;
        scene.BeginTerrainScene();
        koTerrain* a = LoadTerrain(pathA);
        koTerrain* b = LoadTerrain(pathB);
        scene.AddTerrain(a);
        scene.AddTerrain(b);
        EXPECT_EQ(scene.NumTerrains(), 2);
        koGroup* rootA = scene.CreateTerrain(a);
        ASSERT_NE(rootA, nullptr) << a->GetErrorText().c_str();
        EXPECT_EQ(rootA, a->GetRootGroup());
        koGroup* rootB = scene.CreateTerrain(b);
        ASSERT_NE(rootB, nullptr) << b->GetErrorText().c_str();
        EXPECT_EQ(rootB, b->GetRootGroup());
        koSkyDome* sky = scene.GetSkyDome();
        koTimeEngine* time = scene.GetTimeEngine();

        scene.ActivateTerrain(a);
        EXPECT_EQ(scene.GetCurrentTerrain(), a);
        EXPECT_TRUE(scene.GetTerrainGroup()->HasChild(a->GetRootGroup()));
        EXPECT_TRUE(a->GetRootGroup()->IsShown());
        EXPECT_TRUE(a->GetTerrainEngine()->GetEnabled());
        EXPECT_EQ(WorldConverter.GetOrigin().x, a->GetHeightField()->GetConverter().GetOrigin().x);
        EXPECT_FLOAT_EQ(window.clearRed, 1.0f);
        EXPECT_FLOAT_EQ(window.clearBlue, 0.0f);
        EXPECT_TRUE(a->GetFogEnabled());
        EXPECT_FALSE(sky->IsShown()); // "Sky" false
        // "Time_On" false: the clock runs at speed 0, so the sun stays at "Init_Time".
        EXPECT_TRUE(time->IsClockOn());
        EXPECT_EQ(time->GetSpeed(), 0.0f);
        EXPECT_EQ(time->GetTime().GetSeconds(), Time("104 4 21 10 0 0").GetSeconds());
        EXPECT_EQ(sky->GetTime().GetSeconds(), Time("104 4 21 10 0 0").GetSeconds());
        FMat4x4 m;
        sky->GetMatrix(m);
        EXPECT_NEAR(ToOsgMatrix(m)(0, 0), 5 * 640.0f, 1e-2f);
        // Hidden, the dome is still moved over the camera.
        camera.get()->SetTranslation(FPoint3(123, 400, 456));
        scene.GetSkyTrackEngine()->Tick();
        EXPECT_FLOAT_EQ(sky->GetTranslation().x, 123.0f);
        EXPECT_FLOAT_EQ(sky->GetTranslation().z, 456.0f);

        scene.ActivateTerrain(b);
        EXPECT_EQ(scene.GetCurrentTerrain(), b);
        EXPECT_FALSE(a->GetRootGroup()->IsShown());
        EXPECT_FALSE(a->GetTerrainEngine()->GetEnabled());
        EXPECT_TRUE(b->GetRootGroup()->IsShown());
        EXPECT_TRUE(b->GetTerrainEngine()->GetEnabled());
        EXPECT_EQ(WorldConverter.GetOrigin().x, b->GetHeightField()->GetConverter().GetOrigin().x);
        EXPECT_FLOAT_EQ(window.clearRed, 0.0f);
        EXPECT_FLOAT_EQ(window.clearBlue, 1.0f);
        EXPECT_FALSE(b->GetFogEnabled());
        EXPECT_TRUE(sky->IsShown());
        EXPECT_EQ(time->GetSpeed(), 60.0f);
        EXPECT_EQ(time->GetTime().GetSeconds(), Time("104 11 1 22 30 0").GetSeconds());
        const DPoint2 place = b->GetCenterLonLat();
        EXPECT_EQ(sky->_longitude, place.x);
        EXPECT_EQ(sky->_latitude, place.y);
        sky->GetMatrix(m);
        EXPECT_NEAR(ToOsgMatrix(m)(0, 0), 5 * 6400.0f, 1e-1f);

        // The time engine's new times reach the sky dome.
        time->JumpToTime(Time("105 0 1 12 0 0"));
        EXPECT_EQ(sky->GetTime().GetSeconds(), Time("105 0 1 12 0 0").GetSeconds());

        // Nothing current: the terrain is hidden, the dome untextured and hidden, time stops.
        scene.ActivateTerrain(nullptr);
        EXPECT_EQ(scene.GetCurrentTerrain(), nullptr);
        EXPECT_FALSE(b->GetRootGroup()->IsShown());
        EXPECT_FALSE(b->GetTerrainEngine()->GetEnabled());
        EXPECT_FALSE(sky->IsShown());
        EXPECT_FALSE(sky->IsTextured());
        EXPECT_FALSE(time->IsClockOn());

        scene.CleanupScene();
        EXPECT_EQ(scene.NumTerrains(), 0);
    }
    SceneInstance()->RemoveWindow(&window);
}

TEST(koTerrainScene, AFailedCreationPutsBackTheConverterAndTheSky)
{
    SceneFolder folder;
    SceneCamera camera;
    const std::string good = folder.Terrain("Good", 10.0, "<Init_Time>104 4 21 10 0 0</Init_Time>\n");
    // The grid loads (step 1 succeeds), the surface method does not exist (step 3 fails).
    const std::string bad = folder.Terrain("Bad", 100.0, "<Init_Time>104 11 1 22 30 0</Init_Time>\n<LOD_Method>3</LOD_Method>\n");
    koTerrainScene scene;
    scene.BeginTerrainScene();
    koTerrain* a = LoadTerrain(good);
    scene.AddTerrain(a);
    ASSERT_NE(scene.CreateTerrain(a), nullptr);
    scene.ActivateTerrain(a);
    koSkyDome* sky = scene.GetSkyDome();
    const double lon = sky->_longitude, lat = sky->_latitude;
    const int64_t skyTime = sky->GetTime().GetSeconds();
    const double originX = WorldConverter.GetOrigin().x;

    koTerrain* b = LoadTerrain(bad);
    scene.AddTerrain(b);
    EXPECT_EQ(scene.CreateTerrain(b), nullptr);
    EXPECT_STREQ(b->GetErrorText().c_str(), "Unknown LOD method.");
    EXPECT_NE(b->GetCenterLonLat().x, lon);
    // The first terrain stays current with its own converter and sky.
    EXPECT_EQ(scene.GetCurrentTerrain(), a);
    EXPECT_EQ(WorldConverter.GetOrigin().x, originX);
    EXPECT_EQ(sky->_longitude, lon);
    EXPECT_EQ(sky->_latitude, lat);
    EXPECT_EQ(sky->GetTime().GetSeconds(), skyTime);
    // The failed terrain stays listed until the clean-up deletes it.
    EXPECT_EQ(scene.NumTerrains(), 2);
    scene.CleanupScene();
    EXPECT_EQ(scene.NumTerrains(), 0);
}

namespace
{
// Directions within a thousandth.
bool SameDirection(const FPoint3& a, const FPoint3& b)
{
    return std::fabs(a.x - b.x) < 1e-3f && std::fabs(a.y - b.y) < 1e-3f && std::fabs(a.z - b.z) < 1e-3f;
}
} // namespace

TEST(koTerrainScene, TheGroundIsPrelitWithTheSunOverTheNewTerrain)
{
    SceneFolder folder;
    SceneCamera camera;
    // The same time over two places 54 degrees of latitude apart: the sun stands higher over the
    // first.
    const std::string time = "<Init_Time>104 4 21 8 0 0</Init_Time>\n<Texture>3</Texture>\n<Pre-Light>true</Pre-Light>\n";
    const std::string pathA = folder.Terrain("A", 10.0, time);
    const std::string pathB = folder.Terrain("B", 10.0, time, 6000000.0);
    koTerrainScene scene;
    scene.BeginTerrainScene();
    koSkyDome* sky = scene.GetSkyDome();
    koTransform* sun = scene.GetSunLight();
    for (const std::string& path : {pathA, pathB})
    {
        SCOPED_TRACE(path);
        koTerrain* t = LoadTerrain(path);
        scene.AddTerrain(t);
        ASSERT_NE(scene.CreateTerrain(t), nullptr) << t->GetErrorText().c_str();
        const DPoint2 place = t->GetCenterLonLat();
        EXPECT_EQ(sky->_longitude, place.x);
        EXPECT_EQ(sky->_latitude, place.y);
        // The sun that prelit the ground (step 2) is the sun of this place at this time: working
        // it out again for the place now set changes nothing.
        const FPoint3 used = sun->GetForward();
        sky->UpdateForTime(t->GetInitialTime());
        EXPECT_TRUE(SameDirection(used, sun->GetForward()))
            << used.x << " " << used.y << " " << used.z << " against " << sun->GetForward().x << " "
            << sun->GetForward().y << " " << sun->GetForward().z;
        scene.ActivateTerrain(t);
    }
    // The two places do have different suns.
    const FPoint3 second = sun->GetForward();
    sky->_longitude = scene.GetTerrain(0)->GetCenterLonLat().x;
    sky->_latitude = scene.GetTerrain(0)->GetCenterLonLat().y;
    sky->UpdateForTime(scene.GetTerrain(0)->GetInitialTime());
    EXPECT_FALSE(SameDirection(second, sun->GetForward()));
    scene.CleanupScene();
}

namespace
{
// Stands in for a slow load: the first progress report of the load waits.
bool slowProgressWaited = false;
bool SlowProgress(int)
{
    if (!slowProgressWaited)
    {
        slowProgressWaited = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    return false;
}
} // namespace

TEST(koTerrainScene, TheFirstFrameAfterALoadDoesNotCountTheLoad)
{
    SceneFolder folder;
    SceneCamera camera;
    const std::string path = folder.Terrain("Slow", 10.0, "<Init_Time>104 4 21 10 0 0</Init_Time>\n");
    const std::string bad = folder.Terrain("Bad", 10.0, "<LOD_Method>3</LOD_Method>\n");
    koTerrainScene scene;
    scene.BeginTerrainScene();
    for (const std::string& p : {path, bad})
    {
        SCOPED_TRACE(p);
        koTerrain* t = LoadTerrain(p);
        t->SetProgressCallback(&SlowProgress);
        scene.AddTerrain(t);
        // The frame before the load.
        SceneInstance()->AdvanceTimer();
        slowProgressWaited = false;
        const auto start = std::chrono::steady_clock::now();
        if (scene.CreateTerrain(t))
            scene.ActivateTerrain(t);
        const double load = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_TRUE(slowProgressWaited);
        ASSERT_GE(load, 0.4);
        // The next frame counts from the end of the load, built or failed.
        SceneInstance()->AdvanceTimer();
        EXPECT_LT(LastFrameSeconds(), load / 2) << "load " << load;
    }
    scene.CleanupScene();
}

namespace
{
class koTerrainSceneFlight : public SampleTerrainScene
{
protected:
    void Mouse(int type, int button, int x, int y)
    {
        MouseEventRecord event;
        event.type = type;
        event.button = button;
        event.x = x;
        event.y = y;
        _scene->DispatchMouse(event);
    }
    // The camera's height above the ground under it; -1e9 off the terrain.
    float Clearance(koHeightField3d* field)
    {
        const FPoint3 p = _scene->GetCamera()->GetTranslation();
        float ground = 0.0f;
        if (!field->HeightAtWorldPoint(p, ground))
            return -1e9f;
        return p.y - ground;
    }
    // The flyer and the height constraint on the camera over the field.
    void StartFlight(koHeightField3d* field, float minimum)
    {
        koCamera* camera = _scene->GetCamera();
        _flyer = new koTerrainFlyer(1.0f, false);
        _flyer->_speed = 2000.0f;
        _constrain = new koHeightConstrain(minimum);
        _flyer->AddTarget(camera);
        _constrain->AddTarget(camera);
        _flyer->_heightField = field;
        _constrain->_heightField = field;
        _scene->AddEngine(_flyer);
        _scene->AddEngine(_constrain);
    }
    void EndFlight()
    {
        _scene->GetEngineRoot()->RemoveChild(_flyer);
        _scene->GetEngineRoot()->RemoveChild(_constrain);
        delete _flyer;
        delete _constrain;
        _flyer = nullptr;
        _constrain = nullptr;
    }
    int DistinctColours()
    {
        std::vector<std::array<int, 3>> seen;
        for (int y = 0; y < Height; y += 3)
            for (int x = 0; x < Width; x += 3)
            {
                const auto c = Pixel(x, y);
                if (std::find(seen.begin(), seen.end(), c) == seen.end())
                    seen.push_back(c);
            }
        return int(seen.size());
    }

    koTerrainFlyer* _flyer = nullptr;
    koHeightConstrain* _constrain = nullptr;
};
} // namespace

TEST_F(koTerrainSceneFlight, SampleTerrainDrawsPrelitAndIsFlownAboveTheGround)
{
    koCamera* camera = _scene->GetCamera();
    {
        koTerrainScene scene;
        koGroup* all = scene.BeginTerrainScene();
        _scene->SetRootGroup(all);
        koTerrain* t = LoadTerrain(SampleParamFile());
        // Kept apart, the unlit derived image shows what the prelighting changed.
        t->GetParams().SetValueBool("Texture_Retain", true);
        scene.AddTerrain(t);
        koGroup* terrainRoot = scene.CreateTerrain(t);
        ASSERT_NE(terrainRoot, nullptr) << t->GetErrorText().c_str();
        EXPECT_EQ(terrainRoot, t->GetRootGroup());
        scene.ActivateTerrain(t);

        // A derived texture, prelit.
        EXPECT_EQ(t->GetParams().GetTextureMode(), koTextureMode::Derived);
        ASSERT_NE(t->GetTextureMaterials(), nullptr);
        ASSERT_EQ(t->GetTextureMaterials()->GetSize(), 1);
        koImage* lit = t->GetWorkingImage();
        koImage* unlit = t->GetSourceImage();
        ASSERT_NE(lit, nullptr);
        ASSERT_NE(unlit, nullptr);
        ASSERT_NE(lit, unlit);
        const int maxSize = MaxTextureSize();
        EXPECT_EQ(lit->GetWidth(), maxSize > 0 ? std::min(1024, maxSize) : 1024);
        EXPECT_EQ(lit->GetDepth(), 24);
        int changed = 0, samples = 0;
        for (int y = 0; y < lit->GetHeight(); y += 16)
            for (int x = 0; x < lit->GetWidth(); x += 16, ++samples)
            {
                RGBi a, b;
                lit->GetPixel24(x, y, a);
                unlit->GetPixel24(x, y, b);
                changed += !(a.r == b.r && a.g == b.g && a.b == b.b);
            }
        EXPECT_GT(changed, samples / 2);

        koHeightField3d* field = t->GetHeightField();
        const FRect2 w = field->GetWorldExtents();
        const FPoint3 centre((w.left + w.right) * 0.5f, 0.0f, (w.top + w.bottom) * 0.5f);
        float ground = 0.0f;
        ASSERT_TRUE(field->HeightAtWorldPoint(centre, ground));
        camera->ResetMatrix();
        camera->SetTranslation(FPoint3(centre.x, ground + 400.0f, centre.z));
        camera->RotatePre(FPoint3(1, 0, 0), -0.3); // looking north, a little down

        StartFlight(field, 100.0f);
        koHeightConstrain* constrain = _constrain;

        DrawFrame();
        // Textured, lit ground under a sky: many colours, not a plain surface.
        EXPECT_GT(DistinctColours(), 20);
        // The sky dome, well inside the far plane, covers the clear colour above the horizon.
        const RGBf& back = t->GetBackgroundColor();
        const std::array<int, 3> clear = {int(std::lround(back.r * 255)), int(std::lround(back.g * 255)),
                                          int(std::lround(back.b * 255))};
        EXPECT_NE(Pixel(Width / 2, 0), clear);

        // Keys: Shift and Up fly north.
        const FPoint3 start = camera->GetTranslation();
        {
            HeldKeys keys{koFlyer::KeyShift, koFlyer::KeyUp};
            for (int i = 0; i < 4; ++i)
                DrawFrame();
        }
        const FPoint3 afterKeys = camera->GetTranslation();
        EXPECT_LT(afterKeys.z, start.z - 1.0f);
        EXPECT_NEAR(afterKeys.x, start.x, 1e-2f);
        // How far the keys flew depends on how long the frames took (kilometres on a loaded
        // machine): the rest of the flight starts over the centre again.
        camera->SetTranslation(start);

        // Left button with the mouse at the right edge: a turn to the right.
        const float heading = Heading(*camera);
        Mouse(MouseEventRecord::ButtonDown, MouseEventRecord::Left, Width - 1, Height / 2);
        for (int i = 0; i < 3; ++i)
            DrawFrame();
        Mouse(MouseEventRecord::ButtonUp, MouseEventRecord::Left, Width - 1, Height / 2);
        EXPECT_LT(Heading(*camera), heading - 1e-3f);

        // Right button with the mouse at the bottom: straight down, until the height constraint
        // holds the camera 100 above the ground.
        Mouse(MouseEventRecord::ButtonDown, MouseEventRecord::Right, Width / 2, Height - 1);
        // Frames take what they take: fly until the constraint has held for a few frames.
        int heldFrames = 0;
        for (int i = 0; i < 400 && heldFrames < 5; ++i)
        {
            DrawFrame();
            const float clearance = Clearance(field);
            EXPECT_GE(clearance, 100.0f - 0.05f) << "frame " << i;
            if (constrain->_wasClamped)
                ++heldFrames;
        }
        const bool clamped = heldFrames > 0;
        Mouse(MouseEventRecord::ButtonUp, MouseEventRecord::Right, Width / 2, Height - 1);
        EXPECT_TRUE(clamped);
        EXPECT_NEAR(Clearance(field), 100.0f, 0.05f);
        EXPECT_GT(DistinctColours(), 5);

        EndFlight();
        _scene->SetRootGroup(nullptr);
        scene.CleanupScene();
    }
}

TEST_F(koTerrainSceneFlight, SampleSkyFollowsTheTimeOfDay)
{
    koCamera* camera = _scene->GetCamera();
    {
        koTerrainScene scene;
        _scene->SetRootGroup(scene.BeginTerrainScene());
        koTerrain* t = LoadTerrain(SampleParamFile());
        scene.AddTerrain(t);
        ASSERT_NE(scene.CreateTerrain(t), nullptr) << t->GetErrorText().c_str();
        scene.ActivateTerrain(t);

        koHeightField3d* field = t->GetHeightField();
        const FRect2 w = field->GetWorldExtents();
        const FPoint3 centre((w.left + w.right) * 0.5f, 0.0f, (w.top + w.bottom) * 0.5f);
        float ground = 0.0f;
        ASSERT_TRUE(field->HeightAtWorldPoint(centre, ground));
        camera->ResetMatrix();
        camera->SetTranslation(FPoint3(centre.x, ground + 400.0f, centre.z));
        camera->RotatePre(FPoint3(1, 0, 0), 0.6); // looking north and up, at the sky

        // The clock stands still, so only the times set here reach the sky.
        scene.GetTimeEngine()->SetEnabled(false);
        auto skyAt = [&](const char* text) {
            UtcTime time;
            EXPECT_TRUE(time.ParseText(text));
            scene.ApplyTime(time);
            DrawFrame();
            DrawFrame();
            long sum[3] = {0, 0, 0};
            for (int y = 0; y < Height / 4; ++y)
                for (int x = 0; x < Width; ++x)
                {
                    const auto c = Pixel(x, y);
                    for (int k = 0; k < 3; ++k)
                        sum[k] += c[k];
                }
            return std::array<long, 3>{sum[0], sum[1], sum[2]};
        };
        // Midsummer 2004 (the text form counts years from 1900 and months from 0) at the sample's
        // place (about 9 E, 45 N): the sun high at noon, far below the horizon at midnight.
        const std::array<long, 3> noon = skyAt("104 5 21 11 24 0");
        const std::array<long, 3> night = skyAt("104 5 21 23 24 0");
        const long noonSum = noon[0] + noon[1] + noon[2];
        const long nightSum = night[0] + night[1] + night[2];
        EXPECT_GT(noonSum, 2 * nightSum); // a day sky, a dark night sky
        EXPECT_GT(noon[2], noon[0]);      // and the day sky is blue

        _scene->SetRootGroup(nullptr);
        scene.CleanupScene();
    }
}

// The sample TIN through the terrain scene: shaded ground is drawn, and a dive under the
// flyer's control ends held above the TIN by the height constraint.
TEST_F(koTerrainSceneFlight, SampleTinDrawsShadedAndIsFlownAboveTheGround)
{
    const std::string data = DataFolder();
    const std::string tinPath = data + "Elevation/Sample.tin";
    // scripts/setup writes the TIN after the build; a tree built without it gets it here.
    if (!fs::exists(tinPath))
    {
        koElevationGrid grid;
        ASSERT_TRUE(MakeSampleGrid(grid));
        koTin tin;
        std::string error;
        ASSERT_TRUE(MakeTinFromGrid(grid, 8.0f, tin, error)) << error;
        ASSERT_TRUE(tin.WriteFile(tinPath.c_str()));
    }
    koCamera* camera = _scene->GetCamera();
    {
        koTerrainScene scene;
        _scene->SetRootGroup(scene.BeginTerrainScene());
        kotest::LogCapture log;
        koTerrain* t = new koTerrain;
        ASSERT_TRUE(t->LoadParamFile((data + "Terrains/SampleTin.xml").c_str()));
        scene.AddTerrain(t);
        ASSERT_NE(scene.CreateTerrain(t), nullptr) << t->GetErrorText().c_str();
        scene.ActivateTerrain(t);
        EXPECT_NE(log.Text().find("\tTIN load succeeded.\n"), std::string::npos);
        koHeightField3d* field = t->GetHeightField();
        ASSERT_EQ(field, t->GetTinSurface());

        const FRect2 w = field->GetWorldExtents();
        const FPoint3 centre((w.left + w.right) * 0.5f, 0.0f, (w.top + w.bottom) * 0.5f);
        float ground = 0.0f;
        ASSERT_TRUE(field->HeightAtWorldPoint(centre, ground));
        camera->ResetMatrix();
        camera->SetTranslation(FPoint3(centre.x, ground + 120.0f, centre.z));
        camera->RotatePre(FPoint3(1, 0, 0), -0.6); // looking north and down

        StartFlight(field, 20.0f);

        DrawFrame();
        // Slope-shaded ground: many shades, not the clear colour alone.
        EXPECT_GT(DistinctColours(), 10);

        // Right button with the mouse at the bottom: straight down, until the constraint holds.
        Mouse(MouseEventRecord::ButtonDown, MouseEventRecord::Right, Width / 2, Height - 1);
        int heldFrames = 0;
        // Frames take what they take: fly until the constraint has held for a few frames.
        for (int i = 0; i < 3000 && heldFrames < 5; ++i)
        {
            DrawFrame();
            EXPECT_GE(Clearance(field), 20.0f - 0.05f) << "frame " << i;
            if (_constrain->_wasClamped)
                ++heldFrames;
        }
        Mouse(MouseEventRecord::ButtonUp, MouseEventRecord::Right, Width / 2, Height - 1);
        EXPECT_GT(heldFrames, 0);

        EndFlight();
        _scene->SetRootGroup(nullptr);
        scene.CleanupScene();
    }
}
