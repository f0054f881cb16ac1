#pragma once
// SPDX-License-Identifier: MIT
// Bounding volumes of scene nodes: an axis-aligned box and a sphere.
#include "geodata/MathTypes.h"

// An axis-aligned box. An empty box has its minimum above its maximum.
struct FBox3
{
    FPoint3 min;
    FPoint3 max;

    FBox3() = default;
    FBox3(const FPoint3& minimum, const FPoint3& maximum) : min(minimum), max(maximum) {}
};

// A sphere: centre and radius.
struct FSphere
{
    FPoint3 center;
    float radius = 0.0f;

    FSphere() = default;
    FSphere(const FPoint3& c, float r) : center(c), radius(r) {}
};
