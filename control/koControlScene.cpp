// SPDX-License-Identifier: MIT
#include "control/koControlScene.h"

#include "geodata/LocalCoordConverter.h"
#include "geodata/MathTypes.h"

#include "scene/MouseEventRecord.h"
#include "scene/koCamera.h"
#include "scene/koScene.h"

#include "terrain/koTerrain.h"

namespace
{
int g_sceneUsers = 0;
bool g_record = false;
} // namespace

koControlScene::koControlScene() = default;

koControlScene::~koControlScene()
{
    if (_terrainScene)
        CleanupTerrainScene();
}

bool koControlScene::AcquireScene(float nearPlane, float farPlane)
{
    koScene* scene = SceneInstance();
    // Set-ups are counted by the scene: a further one shares the camera and the window.
    if (!scene->Setup(false, 0))
        return false;
    ++g_sceneUsers;
    if (koCamera* camera = scene->GetCamera())
    {
        camera->SetNearPlane(nearPlane);
        camera->SetFarPlane(farPlane);
    }
    return true;
}

void koControlScene::ReleaseScene()
{
    if (g_sceneUsers <= 0)
        return;
    --g_sceneUsers;
    SceneInstance()->Shutdown();
}

bool koControlScene::SceneIsSetUp()
{
    return g_sceneUsers > 0;
}

int koControlScene::SceneUsers()
{
    return g_sceneUsers;
}

void koControlScene::SetKeyStateTable(const unsigned char* table)
{
    SceneInstance()->SetKeyStateTable(table);
}

const unsigned char* koControlScene::KeyStateTable()
{
    return SceneInstance()->GetKeyStateTable();
}

void koControlScene::UpdateFrame()
{
    if (g_sceneUsers > 0)
        SceneInstance()->UpdateFrame();
}

void koControlScene::ResizeWindow(int width, int height)
{
    SceneInstance()->ResizeWindow(width, height, nullptr);
}

void koControlScene::RecordInput(bool on)
{
    g_record = on;
    DispatchedMouse().clear();
    DispatchedKeys().clear();
}

std::vector<koControlScene::MouseRecord>& koControlScene::DispatchedMouse()
{
    static std::vector<MouseRecord> records;
    return records;
}

std::vector<koControlScene::KeyRecord>& koControlScene::DispatchedKeys()
{
    static std::vector<KeyRecord> records;
    return records;
}

void koControlScene::DispatchMouse(int type, int button, int x, int y, int flags)
{
    if (g_record)
        DispatchedMouse().push_back(MouseRecord{type, button, x, y, flags});
    MouseEventRecord event;
    event.type = type;
    event.button = button;
    event.x = x;
    event.y = y;
    event.flags = flags;
    SceneInstance()->DispatchMouse(event, nullptr);
}

void koControlScene::DispatchKey(int key, int modifierFlags)
{
    if (g_record)
        DispatchedKeys().push_back(KeyRecord{key, modifierFlags});
    SceneInstance()->DispatchKey(key, modifierFlags, nullptr);
}

void koControlScene::CameraEarthPosition(double& x, double& y, double& z)
{
    DPoint3 earth(0.0, 0.0, 0.0);
    if (koCamera* camera = SceneInstance()->GetCamera())
        WorldConverter.LocalToEarth(camera->GetTranslation(), earth);
    x = earth.x;
    y = earth.y;
    z = earth.z;
}

// ---- The control's terrain scene: empty until the terrain engine's scene is part of the build.

void koControlScene::CreateTerrainScene()
{
    _terrainScene = true;
    _flyerSpeed = 1.0f;
}

bool koControlScene::AddAndCreateTerrain(const std::string& path, bool (*progress)(int))
{
    if (!_terrainScene)
        return false;
    auto terrain = std::make_unique<koTerrain>();
    // A file that cannot be read shows in the creation, which then fails.
    terrain->LoadParamFile(path.c_str());
    terrain->SetProgressCallback(progress);
    _terrains.push_back(std::move(terrain));
    // Building needs the terrain scene, which is not part of the build yet.
    return false;
}

void koControlScene::ActivateLastTerrain()
{
    if (!_terrains.empty())
        _current = _terrains.back().get();
}

float koControlScene::TerrainNavSpeed() const
{
    return _current ? _current->GetParams().GetValueFloat("Nav_Speed") : 0.0f;
}

void koControlScene::SetFlyerSpeed(float speed)
{
    _flyerSpeed = speed;
}

void koControlScene::CleanupTerrainScene()
{
    _current = nullptr;
    _terrains.clear();
    _terrainScene = false;
}
