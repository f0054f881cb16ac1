#pragma once
// SPDX-License-Identifier: MIT
// The control's calls into the scene and the terrain engine, gathered in one place: the
// process-wide scene (set up, frames, input dispatch, the camera's earth position) and, per
// control, its terrain scene with the flyer and the height constraint. The scene is shared by
// every control of the process: it is set up by the first control that needs it and shut down
// when the last one lets it go, so one control's shutdown never frees the camera another still
// flies.
//
// Dispatched input can be recorded so that its path can be checked.
#include "geodata/MathTypes.h"

#include <memory>
#include <string>
#include <vector>

class koGroup;
class koHeightConstrain;
class koTerrain;
class koTerrainFlyer;
class koTerrainScene;

class koControlScene
{
public:
    koControlScene();
    ~koControlScene();
    koControlScene(const koControlScene&) = delete;
    koControlScene& operator=(const koControlScene&) = delete;

    // ---- The process-wide scene.
    // Sets the scene up (stereo off, mode 0) for one more user and sets the camera's near and far
    // planes. Call with the user's GL context current.
    static bool AcquireScene(float nearPlane, float farPlane);
    // One user less; the last one shuts the scene down (call with its GL context current).
    static void ReleaseScene();
    static bool SceneIsSetUp();
    static int SceneUsers();
    static void SetKeyStateTable(const unsigned char* table);
    static const unsigned char* KeyStateTable();
    static void UpdateFrame();
    static void ResizeWindow(int width, int height);
    // Mouse: type 0 move, 1 down, 2 up; button 1 left, 2 right, 4 middle; flags 1 shift, 2 control.
    static void DispatchMouse(int type, int button, int x, int y, int flags);
    static void DispatchKey(int key, int modifierFlags);
    // The current camera's translation converted from local to earth coordinates.
    static void CameraEarthPosition(double& x, double& y, double& z);

    struct MouseRecord
    {
        int type, button, x, y, flags;
    };
    struct KeyRecord
    {
        int key, flags;
    };
    // Recording of dispatched input (off until switched on).
    static void RecordInput(bool on);
    static std::vector<MouseRecord>& DispatchedMouse();
    static std::vector<KeyRecord>& DispatchedKeys();

    // ---- The control's own terrain scene, flyer and height constraint.
    // Creates the (empty) terrain scene.
    void CreateTerrainScene();
    // Begins the terrain scene (time, light and sky, found on the data paths) and makes its root
    // the drawn scene; then the flyer (speed 1.0) and the height constraint (100.0 above ground)
    // on the camera join the scene's engines.
    void BeginTerrainScene();
    bool HasTerrainScene() const { return _terrainScene != nullptr; }
    // A new terrain reading its parameters from the path, with the progress callback; then added
    // to the terrain scene and built. False when the parameters cannot be read or the terrain
    // cannot be built (it stays listed); LastError then tells why.
    bool AddAndCreateTerrain(const std::string& path, bool (*progress)(int percent));
    // Why the last AddAndCreateTerrain failed ("" after one that succeeded).
    const std::string& LastError() const { return _lastError; }
    // Makes the last built terrain current: sky, fog, time, light, converter; hands its height
    // field to the flyer and the height constraint.
    void ActivateLastTerrain();
    // Puts the camera height above the ground at the centre of the last built terrain (or at the
    // earth point target on it), back along the heading (degrees from north, clockwise), looking
    // at that point pitch degrees down. False when no terrain was built.
    bool ViewTerrainFrom(float heading, float pitch, float height, const DPoint2* target = nullptr);
    // Switches on animation path number index of the current terrain, from start seconds (a
    // negative start resumes it).
    bool StartAnimPath(int index, double start);
    // Moves the camera to the current terrain's location of the index (0 the first of its
    // locations file): it stands at the location's first point, looking at its second. False,
    // logged, without a terrain or such a location.
    bool JumpToLocation(int index);
    // The current terrain's "Nav_Speed" parameter (0 when absent).
    float TerrainNavSpeed() const;
    void SetFlyerSpeed(float speed);
    float FlyerSpeed() const;
    int TerrainCount() const;
    koTerrainFlyer* Flyer() const { return _flyer; }
    koHeightConstrain* HeightConstraint() const { return _constraint; }
    // Stops drawing the terrain scene's root (when it is the one drawn), takes this control's
    // flyer and height constraint out of the scene's engines, then removes and deletes every
    // terrain and the terrain scene. When WorldConverter came from one of these terrains, it is
    // reset to the empty converter.
    void CleanupTerrainScene();

private:
    koTerrainScene* _terrainScene = nullptr;
    koGroup* _root = nullptr;
    koTerrain* _last = nullptr;
    koTerrainFlyer* _flyer = nullptr;
    koHeightConstrain* _constraint = nullptr;
    float _flyerSpeed = 0.0f;
    std::string _lastError;
};
