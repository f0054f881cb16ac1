#pragma once
// SPDX-License-Identifier: MIT
// The terrain scene of one control: the group every terrain hangs under, the sun light, the sky
// dome that follows the camera, the time engine that drives the sun and the sky, and the list of
// terrains with the current one. The control begins it once, then for each loaded terrain adds
// it, creates it and activates it; at the end it cleans it up and deletes it. Only the current
// terrain is shown and has its engines enabled.
#include "geodata/MathTypes.h"
#include "geodata/koArray.h"
#include "culture/koContentManager3d.h"
#include "geodata/koString.h"
#include "scene/RGBf.h"
#include "terrain/koTimeTarget.h"

class UtcTime;
class koGroup;
class koSkyDome;
class koSkyTrackEngine;
class koTerrain;
class koTimeEngine;
class koTransform;

// A named pair of 3-D polylines; the scene owns its records.
struct koUtilStruct
{
    koString _name;
    FLine3 _line1;
    FLine3 _line2;
};

class koTerrainScene : public koTimeTarget
{
public:
    // The sky dome's radius never exceeds this, nor this fraction of the camera's far plane.
    static constexpr float kMaxSkyRadius = 450000.0f;
    static constexpr float kSkyFarPlaneFraction = 0.9f;

    // Nothing made yet; this becomes the process's TheTerrainScene.
    koTerrainScene();
    // Logs "TerrainScene destructing\n"; deletes the terrains still listed, lets go of the
    // engines' pointers to the scene and its sky dome, and of the group "All Terrain" when no
    // clean-up did.
    ~koTerrainScene() override;
    koTerrainScene(const koTerrainScene&) = delete;
    koTerrainScene& operator=(const koTerrainScene&) = delete;

    // Makes the time engine "Terrain Time" (switched off, on this scene), the group "All
    // Terrain", the sun light "Main Light" in its transform "SunLight", the "Atmosphere Group"
    // with the sky dome "The Sky" (stars, sun and moon images from "Sky/" on the data paths), and
    // the engine "Sky-Camera-Following"; both engines join the scene's engines. Returns the group
    // "All Terrain", which the caller makes part of the drawn scene.
    koGroup* BeginTerrainScene();
    // Appends the terrain (now owned by the scene); nothing is built.
    void AddTerrain(koTerrain* terrain);
    // The terrain's root group and creation steps; between steps 1 and 2 the sky takes the
    // terrain's initial time and place. Null when a step fails: the world converter and the sky
    // are then as they were before.
    koGroup* CreateTerrain(koTerrain* terrain);
    // Hides the current terrain and switches its engines off; then shows the given one (added
    // to "All Terrain" when needed), installs its converter, sets the first window's clear
    // colour, enables its engines, fits the sky, switches fog and starts the time at
    // "Init_Time" with "Time_Speed" (0 unless "Time_On"). Null: nothing is current, the sky dome
    // is untextured and hidden, and the clock stops.
    void ActivateTerrain(koTerrain* terrain);
    // Radius 5 x the largest of the terrain's world width, depth and maximum height, at most
    // 450000 and at most 0.9 x the camera's far plane (a dome beyond the far plane is not drawn);
    // the terrain's place; shown by "Sky", textured by "Sky_Texture". Nothing without a sky dome.
    void FitSkyToTerrain(koTerrain* terrain);
    // The radius FitSkyToTerrain gives a terrain of that size under a far plane (0: none).
    static float SkyRadiusFor(float width, float depth, float maxHeight, float farPlane);
    // Empties the content manager, deactivates, deletes every terrain and util record, and lets
    // go of the group "All Terrain" (with the light and the sky).
    void CleanupScene();

    // The time engine's new time: the sky dome follows it.
    void ApplyTime(const UtcTime& time) override;

    koContentManager3d& GetContentManager() { return _contentManager; }
    koGroup* GetTerrainGroup() const { return _terrainGroup; }
    koSkyDome* GetSkyDome() const { return _skyDome; }
    koGroup* GetAtmosphereGroup() const { return _atmosphereGroup; }
    koTransform* GetSunLight() const { return _sunLight; }
    koTimeEngine* GetTimeEngine() const { return _timeEngine; }
    koSkyTrackEngine* GetSkyTrackEngine() const { return _skyTrackEngine; }
    koTerrain* GetCurrentTerrain() const { return _currentTerrain; }
    int NumTerrains() const { return _terrains.GetSize(); }
    koTerrain* GetTerrain(int i) const { return _terrains[i]; }

private:
    // Step 8 of the activation: the structure grid casts shadows on the surface from the sun.
    void AttachTerrainShadows(koTerrain* terrain, const UtcTime& time);
    // The engines forget this scene and its sky dome, and stop.
    void DetachEngines();

    RGBf _horizonColor{0.7f, 0.85f, 1.0f};
    RGBf _zenithColor{0.12f, 0.32f, 0.7f};
    koContentManager3d _contentManager; // scene-wide content items
    koGroup* _terrainGroup = nullptr;    // "All Terrain"
    koSkyDome* _skyDome = nullptr;       // "The Sky"
    koGroup* _atmosphereGroup = nullptr; // "Atmosphere Group", parent of the sky dome
    koArray<koTerrain*> _terrains;       // owned
    koTerrain* _currentTerrain = nullptr;
    koTimeEngine* _timeEngine = nullptr;         // "Terrain Time", held by the scene's engines
    koSkyTrackEngine* _skyTrackEngine = nullptr; // "Sky-Camera-Following", likewise
    koArray<koUtilStruct*> _utilStructs;         // owned
    koTransform* _sunLight = nullptr;            // "SunLight", parent of "Main Light"
};

// The terrain scene constructed last (null once it is deleted).
extern koTerrainScene* TheTerrainScene;
// The content manager of TheTerrainScene; null without one.
koContentManager3d* SceneContentManager();
