#pragma once
// SPDX-License-Identifier: MIT
// The flyer of a terrain: mouse and key flying of the camera, with an optional speed that grows
// with the height above the terrain's ground.
#include "terrain/koFlyer.h"

class koHeightField3d;

class koTerrainFlyer : public koFlyer
{
public:
    koTerrainFlyer(float speed, bool rotatePre);

    // One frame of the scene's last frame time.
    void Tick() override;
    // One frame of dt seconds: FlyByMouse (which ends with FlyByKeyboard); then, with the
    // height-based speed on and ground under the target, the speed multiplier becomes
    // (height above the ground) x 0.01 + 1.
    void TickFor(float dt);

    koHeightField3d* _heightField = nullptr; // the current terrain's; not owned
    bool _heightBasedSpeed = false;
};
