// SPDX-License-Identifier: MIT
#include "control/koControlScene.h"

#include "geodata/DebugLog.h"

#include <GL/gl.h>

namespace
{
int g_sceneUsers = 0;
const unsigned char* g_keyStates = nullptr;
int g_width = 0;
int g_height = 0;
} // namespace

koControlScene::~koControlScene()
{
    if (_terrainScene)
        CleanupTerrainScene();
}

bool koControlScene::AcquireScene(float, float)
{
    ++g_sceneUsers;
    return true;
}

void koControlScene::ReleaseScene()
{
    if (g_sceneUsers > 0 && --g_sceneUsers == 0)
    {
        g_keyStates = nullptr;
        GlobalLog.Logf("koScene::Shutdown\n");
    }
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
    g_keyStates = table;
}

const unsigned char* koControlScene::KeyStateTable()
{
    return g_keyStates;
}

void koControlScene::UpdateFrame()
{
    if (!g_sceneUsers)
        return;
    glViewport(0, 0, g_width, g_height);
    glClearColor(0.2f, 0.2f, 0.4f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void koControlScene::ResizeWindow(int width, int height)
{
    g_width = width;
    g_height = height;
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
    DispatchedMouse().push_back(MouseRecord{type, button, x, y, flags});
}

void koControlScene::DispatchKey(int key, int modifierFlags)
{
    DispatchedKeys().push_back(KeyRecord{key, modifierFlags});
}

void koControlScene::CameraEarthPosition(double& x, double& y, double& z)
{
    x = y = z = 0.0;
}

void koControlScene::ClearRootGroup() {}

void koControlScene::CreateTerrainScene()
{
    _terrainScene = true;
    _flyerSpeed = 1.0f;
}

bool koControlScene::AddAndCreateTerrain(const std::string&, bool (*progress)(int))
{
    if (!_terrainScene)
        return false;
    ++_terrainCount;
    if (progress)
        progress(0);
    return false; // no terrain engine in this build
}

void koControlScene::ActivateLastTerrain() {}

float koControlScene::TerrainNavSpeed() const
{
    return 0.0f;
}

void koControlScene::SetFlyerSpeed(float speed)
{
    _flyerSpeed = speed;
}

void koControlScene::CleanupTerrainScene()
{
    _terrainScene = false;
    _terrainCount = 0;
}
