// SPDX-License-Identifier: MIT
#pragma once
// What the time engine drives: anything that follows the simulated time (the terrain scene, and
// through it the sky dome).
#include "scene/koTarget.h"

class UtcTime;

class koTimeTarget : public koTarget
{
public:
    // Called by the time engine with its time, whenever the time or its speed changes.
    virtual void ApplyTime(const UtcTime& time) = 0;
};
