#pragma once
// SPDX-License-Identifier: MIT
// Turns each target transform about the vertical axis to face the camera (or lays it flat,
// facing up, under an orthographic camera). The rotation replaces any earlier one.
#include "scene/koEngine.h"

class koSimpleBillboardEngine : public koEngine
{
public:
    explicit koSimpleBillboardEngine(float angleOffset = 0.0f);

    // Targets in order, up to the first null one; targets that are not transforms are passed by.
    void Tick() override;

    float GetAngleOffset() const { return _angleOffset; }

protected:
    float _angleOffset;
};
