#pragma once
// SPDX-License-Identifier: MIT
// Keeps the engine's first target (the camera) above the ground of a height field: at least the
// minimum height above it, or, in follow-ground mode, at a fixed offset over it. Off the terrain
// the target is left alone. Runs after the flyer in the engine pass.
#include "scene/koEngine.h"

class koHeightField3d;

class koHeightConstrain : public koEngine
{
public:
    explicit koHeightConstrain(float minimumHeight);

    // Nothing without a height field or a first target that is a transform, or where the
    // ground under the target is not known. Follow-ground mode: the offset (taken from the
    // target's height above the ground the first time, when it is 0) sets the height. Otherwise a
    // target at or below ground + minimum is lifted to it and marked clamped.
    void Tick() override;

    bool _followGround = false;
    float _offset = 0.0f;                   // height above the ground in follow-ground mode
    koHeightField3d* _heightField = nullptr; // the current terrain's; not owned
    float _minimumHeight;
    bool _includeCulture = false;           // ask the height of structures and roads too
    bool _wasClamped = false;               // the last tick lifted the target
};
