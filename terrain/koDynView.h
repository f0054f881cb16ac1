#pragma once
// SPDX-License-Identifier: MIT
// The camera as the terrain kit's surfaces hand it over each frame: eye, view direction and up
// vector in the surface's frame, vertical field of view in degrees (negative for an orthographic
// view: the view's height), aspect and clip distances.
#include "geodata/MathTypes.h"

class koCamera;

struct koDynView
{
    FPoint3 eye = FPoint3(0.0f, 0.0f, 0.0f);
    FPoint3 direction = FPoint3(0.0f, 0.0f, -1.0f);
    FPoint3 up = FPoint3(0.0f, 1.0f, 0.0f);
    float fovy = 45.0f;
    float aspect = 1.0f;
    float nearDistance = 1.0f;
    float farDistance = 100.0f;

    void Set(const FPoint3& e, const FPoint3& d, const FPoint3& u, float f, float a, float n, float fa)
    {
        eye = e;
        direction = d;
        up = u;
        fovy = f;
        aspect = a;
        nearDistance = n;
        farDistance = fa;
    }
    // Eye, view direction and up vector from the camera's matrix, the aspect of the scene's
    // window (kept when there is no window), the field of view and clip distances. False
    // (nothing changed) without a camera.
    bool TakeFrom(koCamera* camera);
};
