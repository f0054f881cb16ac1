// SPDX-License-Identifier: MIT
#include "terrain/koTerrainScene.h"

#include "geodata/DataPaths.h"
#include "geodata/DebugLog.h"
#include "geodata/LocaleGuard.h"
#include "geodata/UtcTime.h"
#include "geodata/koHeightField.h"
#include "scene/koCamera.h"
#include "scene/koGroup.h"
#include "scene/koLight.h"
#include "scene/koScene.h"
#include "scene/koTransform.h"
#include "scene/koWindow.h"
#include "terrain/koSkyDome.h"
#include "terrain/koLodGrid.h"
#include "terrain/koSkyTrackEngine.h"
#include "terrain/koTerrain.h"
#include "culture/koMaterialDescriptorArray3d.h"
#include "terrain/koTimeEngine.h"

#include <algorithm>

koTerrainScene* TheTerrainScene = nullptr;

koContentManager3d* SceneContentManager()
{
    return TheTerrainScene ? &TheTerrainScene->GetContentManager() : nullptr;
}

namespace
{
koString Locate(const char* name)
{
    return LocateOnDataPaths(DataPathList(), name);
}

// Starts the scene's frame clock anew when the scope ends, however it ends: the time of a load
// belongs to no frame, so that the first frame after it (with a key held through the load, say)
// moves the camera by a frame's time and not by the whole load's.
struct FrameClockRestart
{
    FrameClockRestart() = default;
    FrameClockRestart(const FrameClockRestart&) = delete;
    FrameClockRestart& operator=(const FrameClockRestart&) = delete;
    ~FrameClockRestart() { SceneInstance()->RestartFrameClock(); }
};
} // namespace

koTerrainScene::koTerrainScene()
{
    TheTerrainScene = this;
}

koTerrainScene::~koTerrainScene()
{
    GlobalLog.Logf("TerrainScene destructing\n");
    DetachEngines();
    for (int i = 0; i < _terrains.GetSize(); ++i)
        delete _terrains[i];
    _terrains.Empty();
    _currentTerrain = nullptr;
    for (int i = 0; i < _utilStructs.GetSize(); ++i)
        delete _utilStructs[i];
    _utilStructs.Empty();
    _contentManager.Empty();
    // Without a clean-up the group, with the light and the sky, goes now.
    if (_terrainGroup)
        _terrainGroup->DropNative();
    _terrainGroup = nullptr;
    _skyDome = nullptr;
    if (TheTerrainScene == this)
        TheTerrainScene = nullptr;
}

koGroup* koTerrainScene::BeginTerrainScene()
{
    GlobalLog.Logf("BeginTerrainScene:\n");
    koScene* scene = SceneInstance();

    // Switched off, the time engine still passes the frames to the engines below it: it may be
    // the root of the scene's engine tree, and the flyer must fly before any terrain is current.
    _timeEngine = new koTimeEngine(-1);
    _timeEngine->AddTarget(this);
    _timeEngine->SetName("Terrain Time");
    _timeEngine->SetEnabled(false);
    scene->AddEngine(_timeEngine);

    _terrainGroup = new koGroup;
    _terrainGroup->SetNodeName("All Terrain");

    GlobalLog.Logf(" Creating Main Light\n");
    koLight* light = new koLight;
    light->SetNodeName("Main Light");
    _sunLight = new koTransform;
    _sunLight->SetNodeName("SunLight");
    _sunLight->AddChild(light);
    _terrainGroup->AddChild(_sunLight);

    GlobalLog.Logf(" Creating SkyDome\n");
    _atmosphereGroup = new koGroup;
    _atmosphereGroup->SetNodeName("Atmosphere Group");
    _terrainGroup->AddChild(_atmosphereGroup);
    const koString stars = Locate("Sky/bsc.data");
    const koString sun = Locate("Sky/glow2.png");
    const koString moon = Locate("Sky/moon5_256.png");
    GlobalLog.Logf("  Stars: '%s'\n", stars.c_str());
    GlobalLog.Logf("    Sun: '%s'\n", sun.c_str());
    GlobalLog.Logf("   Moon: '%s'\n", moon.c_str());
    _skyDome = new koSkyDome;
    _skyDome->Create(stars.c_str(), 3, 1.0f, sun.c_str(), moon.c_str());
    _skyDome->AssignSkyColors(_horizonColor, _zenithColor);
    _skyDome->SetNodeName("The Sky");
    _skyDome->_sunLight = _sunLight;
    _atmosphereGroup->AddChild(_skyDome);

    _skyTrackEngine = new koSkyTrackEngine;
    _skyTrackEngine->SetName("Sky-Camera-Following");
    _skyTrackEngine->_camera = scene->GetCamera();
    _skyTrackEngine->AddTarget(_skyDome);
    scene->AddEngine(_skyTrackEngine);

    return _terrainGroup;
}

void koTerrainScene::AddTerrain(koTerrain* terrain)
{
    if (terrain)
        _terrains.PushBack(terrain);
}

koGroup* koTerrainScene::CreateTerrain(koTerrain* terrain)
{
    if (!terrain)
        return nullptr;
    const FrameClockRestart restart;
    terrain->CreateRootGroup();
    if (!terrain->CreationStep1())
        return nullptr;

    // The sky takes the new terrain's time and place now; a later failure puts back those of the
    // terrain that stays current.
    UtcTime skyTime;
    double skyLongitude = 0.0, skyLatitude = 0.0;
    if (_skyDome)
    {
        skyTime = _skyDome->GetTime();
        skyLongitude = _skyDome->_longitude;
        skyLatitude = _skyDome->_latitude;
        // The place first: the sun of the new terrain's time is the sun over that place, and the
        // ground texture of step 2 is prelit with it.
        const DPoint2 place = terrain->GetCenterLonLat();
        _skyDome->_longitude = place.x;
        _skyDome->_latitude = place.y;
        _skyDome->UpdateForTime(terrain->GetInitialTime());
    }

    const bool built = terrain->CreationStep2(_sunLight) && terrain->CreationStep3() && terrain->CreationStep4() &&
                       terrain->CreationStep5();
    if (!built)
    {
        terrain->RestorePreviousConverter();
        if (_skyDome)
        {
            _skyDome->_longitude = skyLongitude;
            _skyDome->_latitude = skyLatitude;
            _skyDome->UpdateForTime(skyTime);
        }
        return nullptr;
    }
    return terrain->GetRootGroup();
}

void koTerrainScene::ActivateTerrain(koTerrain* terrain)
{
    // Activation may read a sky texture.
    const FrameClockRestart restart;
    if (_currentTerrain)
    {
        _currentTerrain->SetRootShown(false);
        _currentTerrain->SetEnginesEnabled(false);
    }
    _currentTerrain = terrain;
    if (!terrain)
    {
        if (_skyDome)
        {
            _skyDome->ApplyDomeTexture(nullptr);
            _skyDome->SetShown(false);
        }
        if (_timeEngine)
            _timeEngine->SetEnabled(false);
        return;
    }

    koGroup* root = terrain->GetRootGroup();
    if (root && _terrainGroup && !_terrainGroup->HasChild(root))
        _terrainGroup->AddChild(root);
    terrain->SetRootShown(true);
    terrain->InstallCoordConverter();

    if (koWindow* window = SceneInstance()->GetWindow(0))
    {
        const RGBf& c = terrain->GetBackgroundColor();
        window->SetClearColor(c.r, c.g, c.b);
    }

    terrain->SetEnginesEnabled(true);

    TParams& params = terrain->GetParams();
    const UtcTime time = terrain->GetInitialTime();
    FitSkyToTerrain(terrain);
    terrain->EnableFog(params.GetValueBool("Fog"));

    if (_timeEngine)
    {
        _timeEngine->JumpToTime(time);
        _timeEngine->ChangeSpeed(params.GetValueBool("Time_On") ? params.GetValueFloat("Time_Speed") : 0.0f);
        _timeEngine->SetEnabled(true);
    }

    if (params.GetValueBool("Structure_Shadows"))
        AttachTerrainShadows(terrain, time);
}

void koTerrainScene::AttachTerrainShadows(koTerrain* terrain, const UtcTime& time)
{
    // The surface, the root group's first child, receives the shadows.
    koGroup* root = terrain->GetRootGroup();
    koNode* receiver = root ? root->ChildAt(0) : nullptr;
    koNode* caster = terrain->GetStructureGrid();
    if (!receiver || !caster || !_sunLight)
    {
        GlobalLog.Logf(" Structure shadows need a surface and a structure grid.\n");
        return;
    }
    TParams& params = terrain->GetParams();
    float darkness = 0.8f;
    {
        const LocaleGuard guard;
        params.GetValueFloat("Shadow_Darkness", darkness);
    }
    SceneInstance()->AttachShadows(_sunLight, caster, receiver, params.GetValueInt("Shadow_Resolution"), darkness,
                                   terrain->GetShadowTextureUnit(), terrain->ShadowSphere());
    // The shadow light is aimed at once.
    if (_timeEngine)
        _timeEngine->JumpToTime(time);
}

float koTerrainScene::SkyRadiusFor(float width, float depth, float maxHeight, float farPlane)
{
    const float size = std::max(std::max(width, depth), maxHeight);
    float radius = std::min(size * 5.0f, kMaxSkyRadius);
    // Whatever lies beyond the far plane is clipped away: the whole dome would vanish.
    if (farPlane > 0.0f)
        radius = std::min(radius, farPlane * kSkyFarPlaneFraction);
    return radius;
}

void koTerrainScene::FitSkyToTerrain(koTerrain* terrain)
{
    if (!_skyDome || !terrain)
        return;
    TParams& params = terrain->GetParams();
    if (koHeightField3d* field = terrain->GetHeightField())
    {
        const FRect2& w = field->GetWorldExtents();
        float minimum = 0.0f, maximum = 0.0f;
        field->GetHeightRange(minimum, maximum);
        const koCamera* camera = SceneInstance()->GetCamera();
        const float radius = SkyRadiusFor(w.right - w.left, w.bottom - w.top, maximum,
                                          camera ? camera->GetFarPlane() : 0.0f);
        _skyDome->ResetMatrix();
        _skyDome->ScalePre(radius, radius, radius);
        const DPoint2 place = terrain->GetCenterLonLat();
        _skyDome->_longitude = place.x;
        _skyDome->_latitude = place.y;
    }

    const bool sky = params.GetValueBool("Sky");
    _skyDome->SetShown(sky);
    if (!sky)
        return;
    const koString texture(params.GetValueString("Sky_Texture"));
    if (texture.IsEmpty())
    {
        _skyDome->ApplyDomeTexture(nullptr);
        return;
    }
    const koString path = LocateNamedDataFile("Sky/", texture.c_str());
    if (!path.IsEmpty())
        _skyDome->ApplyDomeTexture(path.c_str());
}

void koTerrainScene::CleanupScene()
{
    GlobalLog.Logf("koTerrainScene::CleanupScene\n");
    _contentManager.ReleaseContainerGroup();
    _contentManager.Empty();

    ActivateTerrain(nullptr);

    for (int i = 0; i < _terrains.GetSize(); ++i)
    {
        koTerrain* terrain = _terrains[i];
        if (_terrainGroup && terrain->GetRootGroup())
            _terrainGroup->RemoveChild(terrain->GetRootGroup());
        delete terrain;
    }
    _terrains.Empty();

    for (int i = 0; i < _utilStructs.GetSize(); ++i)
        delete _utilStructs[i];
    _utilStructs.Empty();

    // The sky dome goes with the group: the engines must not reach it any more.
    DetachEngines();
    if (_terrainGroup)
        _terrainGroup->DropNative();
    _terrainGroup = nullptr;
    _skyDome = nullptr;
    _atmosphereGroup = nullptr;
    _sunLight = nullptr;
    ReleaseSharedMaterials();
}

void koTerrainScene::ApplyTime(const UtcTime& time)
{
    // The sun light follows through the sky dome, and the structure shadows follow the sun.
    if (_skyDome)
    {
        _skyDome->UpdateForTime(time);
        if (_sunLight)
            SceneInstance()->AimShadowLight(_sunLight);
    }
}

void koTerrainScene::DetachEngines()
{
    if (_timeEngine)
    {
        _timeEngine->SetEnabled(false);
        _timeEngine->RemoveTarget(this);
    }
    if (_skyTrackEngine)
    {
        _skyTrackEngine->SetEnabled(false);
        if (_skyDome)
            _skyTrackEngine->RemoveTarget(_skyDome);
    }
}
