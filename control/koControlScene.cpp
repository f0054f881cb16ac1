// SPDX-License-Identifier: MIT
#include "control/koControlScene.h"

#include <cmath>

#include "geodata/DebugLog.h"
#include "geodata/LocalCoordConverter.h"
#include "geodata/MathTypes.h"

#include "scene/MouseEventRecord.h"
#include "scene/koCamera.h"
#include "scene/koEngine.h"
#include "scene/koScene.h"

#include "geodata/koHeightField.h"

#include "terrain/koHeightConstrain.h"
#include "terrain/koTerrain.h"
#include "terrain/koTerrainFlyer.h"
#include "terrain/koTerrainScene.h"

namespace
{
// Successful AcquireScene calls not yet released, over all controls of the process.
int g_sceneUsers = 0;
bool g_record = false;
// The control scene whose terrain put its converter into WorldConverter (null: none did).
const koControlScene* g_converterOwner = nullptr;
} // namespace

koControlScene::koControlScene() = default;

// After an explicit CleanupTerrainScene the pointer is null, so nothing is cleaned up twice.
koControlScene::~koControlScene()
{
    if (_terrainScene)
        CleanupTerrainScene();
}

// Only a successful call counts as a user, so a failed one must not be paired with ReleaseScene.
// The camera is shared: the planes given by the latest caller apply to every control.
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
    // A surplus release is ignored; it would otherwise take the count below zero and shut down a
    // set-up that was never made.
    if (g_sceneUsers <= 0)
        return;
    --g_sceneUsers;
    // Called for every user, not just the last, because the scene keeps its own count of set-ups.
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

// Both lists are emptied when recording is switched off as well as on, so read the records before
// switching it off.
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
    // Recorded before the dispatch, so the list holds the input as it was sent, whatever the
    // engines do with it.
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

// Without a camera the result is 0, 0, 0.
void koControlScene::CameraEarthPosition(double& x, double& y, double& z)
{
    DPoint3 earth(0.0, 0.0, 0.0);
    if (koCamera* camera = SceneInstance()->GetCamera())
        WorldConverter.LocalToEarth(camera->GetTranslation(), earth);
    x = earth.x;
    y = earth.y;
    z = earth.z;
}

// ---- The control's terrain scene, flyer and height constraint.

namespace
{
// Takes the engine out of the scene's engine tree and deletes it; one that cannot be found
// directly under the root is only switched off (the scene deletes it at the end).
void DropEngine(koEngine* engine)
{
    if (!engine)
        return;
    // The engine must still be alive here: it is switched off before the tree is searched for it.
    engine->SetEnabled(false);
    koEngine* root = SceneInstance()->GetEngineRoot();
    if (!root || root == engine)
        return;
    for (unsigned i = 0; i < root->NumChildren(); ++i)
        if (root->ChildAt(i) == engine)
        {
            // Unlinked before it is deleted, so the tree never holds a dangling pointer. The loop
            // ends at once because the removal changes the list of children being walked.
            root->RemoveChild(engine);
            delete engine;
            return;
        }
}
} // namespace

void koControlScene::CreateTerrainScene()
{
    if (!_terrainScene)
        _terrainScene = new koTerrainScene;
}

void koControlScene::BeginTerrainScene()
{
    // Needs CreateTerrainScene first. A set _root marks the scene as begun, so a second call adds
    // no second flyer or constraint.
    if (!_terrainScene || _root)
        return;
    koScene* scene = SceneInstance();
    _root = _terrainScene->BeginTerrainScene();
    scene->SetRootGroup(_root);
    koCamera* camera = scene->GetCamera();
    _flyer = new koTerrainFlyer(1.0f, false);
    _flyer->SetFirstTarget(camera);
    scene->AddEngine(_flyer);
    _constraint = new koHeightConstrain(100.0f);
    _constraint->SetFirstTarget(camera);
    scene->AddEngine(_constraint);
    // Replaces any speed stored earlier, so a speed meant for this flyer has to be set after this
    // call.
    _flyerSpeed = _flyer->_speed;
}

bool koControlScene::AddAndCreateTerrain(const std::string& path, bool (*progress)(int))
{
    if (!_terrainScene)
        return false;
    _lastError.clear();
    auto* terrain = new koTerrain;
    const bool read = terrain->LoadParamFile(path.c_str());
    // Set before CreateTerrain so that the build can report its progress.
    terrain->SetProgressCallback(progress);
    _terrainScene->AddTerrain(terrain); // the terrain scene owns it, built or not
    // A parameter file that cannot be read builds nothing: its defaults would only add a second,
    // wrong cause (an elevation file with no name) to the one that counts.
    if (!read || !_terrainScene->CreateTerrain(terrain))
    {
        // Kept as a copy in the member, so the reason outlasts the terrain.
        _lastError = terrain->GetErrorText().c_str();
        return false;
    }
    // Reached only after a successful build: when one fails, _last still names the previous good
    // terrain, and ActivateLastTerrain would activate that one.
    _last = terrain;
    g_converterOwner = this;
    return true;
}

void koControlScene::ActivateLastTerrain()
{
    if (!_terrainScene || !_last)
        return;
    _terrainScene->ActivateTerrain(_last);
    // The flyer and the constraint get the same field, so both work on the same ground. They only
    // borrow it from the terrain, which is why the cleanup drops them before the terrains.
    koHeightField3d* field = _last->GetHeightField();
    if (_constraint)
        _constraint->_heightField = field;
    if (_flyer)
        _flyer->_heightField = field;
}

// Works on the last built terrain, which need not be the current one. The pitch must lie strictly
// between 0 and 90 degrees: at 0 the tangent is zero and the distance back has no finite value.
bool koControlScene::ViewTerrainFrom(float heading, float pitch, float height, const DPoint2* target)
{
    koCamera* camera = SceneInstance()->GetCamera();
    koHeightField3d* field = _last ? _last->GetHeightField() : nullptr;
    if (!camera || !field)
        return false;
    const FRect2& e = field->GetWorldExtents();
    FPoint3 centre((e.left + e.right) / 2.0f, 0.0f, (e.top + e.bottom) / 2.0f);
    if (target)
    {
        const DRect2& earth = field->GetEarthExtents();
        // Points on the border count as inside. A coordinate that is not a number fails these
        // comparisons and so falls back to the centre.
        if (target->x >= earth.left && target->x <= earth.right && target->y >= earth.bottom && target->y <= earth.top)
            field->GetConverter().EarthXYToGround(target->x, target->y, centre.x, centre.z);
        else
            GlobalLog.Logf("The start view's point %.2f, %.2f is off the terrain: it looks at the centre.\n",
                           target->x, target->y);
    }
    float ground = 0.0f;
    // Where the field has no height for the point, the ground is taken as 0.
    if (field->HeightAtWorldPoint(centre, ground))
        centre.y = ground;
    // Local x is east and z south: the heading's direction is (sin h, 0, -cos h).
    const double h = double(heading) * M_PI / 180.0;
    // Horizontal distance at which the line of sight drops by height. With heading 90, pitch 45
    // and height 100 it is 100, so the eye stands 100 west of the point and 100 above it, looking
    // east. With pitch 30 it grows to about 173.
    const double back = double(height) / std::tan(double(pitch) * M_PI / 180.0);
    const FPoint3 eye(float(centre.x - std::sin(h) * back), centre.y + height, float(centre.z + std::cos(h) * back));
    camera->SetTranslation(eye);
    camera->AimAt(centre, true);
    return true;
}

// Unlike ViewTerrainFrom, this uses the current terrain of the terrain scene, not the last built
// one.
bool koControlScene::JumpToLocation(int index)
{
    koCamera* camera = SceneInstance()->GetCamera();
    koTerrain* current = _terrainScene ? _terrainScene->GetCurrentTerrain() : nullptr;
    if (!camera || !current)
    {
        GlobalLog.Logf("Location %d: no terrain to jump on.\n", index);
        return false;
    }
    const koLocationSaver& saver = current->GetLocationSaver();
    if (index < 0 || index >= saver.NumLocations())
    {
        GlobalLog.Logf("Location %d: the terrain has %d location(s), numbered from 0.\n", index,
                       saver.NumLocations());
        return false;
    }
    const koLocation* l = saver.GetLocation(index);
    FPoint3 eye, target;
    // The saver's own converter is used, not WorldConverter, which is shared by all controls and
    // may come from another one's terrain.
    saver.GetConverter().EarthToLocal(DPoint3(l->point1X, l->point1Y, l->point1Altitude), eye);
    saver.GetConverter().EarthToLocal(DPoint3(l->point2X, l->point2Y, l->point2Altitude), target);
    GlobalLog.Logf("Location %d: from %.2f, %.2f, %.1f towards %.2f, %.2f, %.1f\n", index, l->point1X, l->point1Y,
                   double(l->point1Altitude), l->point2X, l->point2Y, double(l->point2Altitude));
    camera->SetTranslation(eye);
    const FPoint3 d(target.x - eye.x, target.y - eye.y, target.z - eye.z);
    // When both points coincide there is no direction to aim in, so the camera moves but keeps its
    // orientation, and the jump still counts as done.
    if (d.x * d.x + d.y * d.y + d.z * d.z > 0.0f)
        camera->AimAt(target, true);
    return true;
}

bool koControlScene::StartAnimPath(int index, double start)
{
    koTerrain* current = _terrainScene ? _terrainScene->GetCurrentTerrain() : nullptr;
    if (!current || index < 0 || index >= current->GetAnimContainer().GetSize())
        return false;
    // A path without an engine, or with one of another type, gives null here and is refused.
    auto* engine = dynamic_cast<koAnimPathEngine*>(current->GetAnimContainer()[index]->engine);
    if (!engine)
        return false;
    // The time is set before the engine is enabled, so the path does not begin at its old
    // position. With start 2.5 it begins 2.5 seconds in; with -1 the engine keeps its time.
    if (start >= 0.0)
        engine->SetPathTime(start);
    engine->SetEnabled(true);
    return true;
}

float koControlScene::TerrainNavSpeed() const
{
    koTerrain* current = _terrainScene ? _terrainScene->GetCurrentTerrain() : nullptr;
    return current ? current->GetParams().GetValueFloat("Nav_Speed") : 0.0f;
}

// The value is also stored, so that FlyerSpeed has an answer when there is no flyer.
void koControlScene::SetFlyerSpeed(float speed)
{
    _flyerSpeed = speed;
    if (_flyer)
        _flyer->_speed = speed;
}

float koControlScene::FlyerSpeed() const
{
    // The live flyer comes first, since its speed member can be changed without passing through
    // SetFlyerSpeed.
    return _flyer ? _flyer->_speed : _flyerSpeed;
}

int koControlScene::TerrainCount() const
{
    return _terrainScene ? _terrainScene->NumTerrains() : 0;
}

// The order matters: first the scene stops drawing the root, then the engines that hold a height
// field go, and only then the terrains that own it. Every pointer ends up null, so the control can
// create and begin a new terrain scene afterwards.
void koControlScene::CleanupTerrainScene()
{
    koScene* scene = SceneInstance();
    // Another control may have made its own root the drawn one since; that root is left alone.
    if (_root && scene->GetRootGroup() == _root)
        scene->SetRootGroup(nullptr);
    // The engines would otherwise keep flying with the height field of a deleted terrain.
    DropEngine(_flyer);
    DropEngine(_constraint);
    _flyer = nullptr;
    _constraint = nullptr;
    if (_terrainScene)
    {
        _terrainScene->CleanupScene();
        delete _terrainScene;
        _terrainScene = nullptr;
    }
    _root = nullptr;
    _last = nullptr;
    // The converter went with its terrain: positions are local ones again.
    if (g_converterOwner == this)
    {
        WorldConverter = LocalCoordConverter();
        g_converterOwner = nullptr;
    }
}
