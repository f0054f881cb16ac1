#pragma once
// SPDX-License-Identifier: MIT
// Keeps the sky dome over the camera: each frame the engine's first target (a transform node, the
// sky dome) moves to the camera's x and z and keeps its own height, so the horizon stays around the
// viewer wherever it flies.
#include "scene/koEngine.h"

class koCamera;

class koSkyTrackEngine : public koEngine
{
public:
    koSkyTrackEngine() = default;

    // Nothing unless both the camera and a first target that is a transform exist.
    void Tick() override;

    koCamera* _camera = nullptr; // not owned
};
