#pragma once
// SPDX-License-Identifier: MIT
// Helpers of the flight tests: a sloped height field, a camera that cleans up after itself, and
// the scene's key-state table filled from a list of key codes.
#include "geodata/koHeightField.h"
#include "scene/koCamera.h"
#include "scene/koScene.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

// Ground y = 20 + 0.1 x over x and z in 0..1000; no ground elsewhere. Remembers the culture
// flags of the last query.
class SlopeField : public koHeightField3d
{
public:
    bool HeightAtEarthPoint(const DPoint2& p, float& altitude, bool) const override
    {
        return HeightAtWorldPoint(FPoint3(float(p.x), 0.0f, float(-p.y)), altitude);
    }
    bool HeightAtWorldPoint(const FPoint3& p, float& altitude, bool = false, int cultureFlags = 0,
                            FPoint3* = nullptr) const override
    {
        lastCultureFlags = cultureFlags;
        ++queries;
        if (p.x < 0.0f || p.x > 1000.0f || p.z < 0.0f || p.z > 1000.0f)
            return false;
        altitude = Ground(p.x);
        return true;
    }
    bool IntersectRay(const FPoint3&, const FPoint3&, FPoint3&) const override { return false; }

    static float Ground(float x) { return 20.0f + 0.1f * x; }

    mutable int lastCultureFlags = -1;
    mutable int queries = 0;
};

// A camera wrapper freed at the end of the scope.
class ScopedCamera
{
public:
    ScopedCamera() : _camera(new koCamera) {}
    ~ScopedCamera() { _camera->DropNative(); }
    ScopedCamera(const ScopedCamera&) = delete;
    ScopedCamera& operator=(const ScopedCamera&) = delete;
    koCamera* operator->() const { return _camera; }
    koCamera* get() const { return _camera; }

private:
    koCamera* _camera;
};

// The scene's key-state table with the given keys down, for the lifetime of the object.
class HeldKeys
{
public:
    HeldKeys(std::initializer_list<int> keys = {})
    {
        std::memset(_table, 0, sizeof(_table));
        for (int key : keys)
            _table[key] = 0x80;
        _previous = SceneInstance()->GetKeyStateTable();
        SceneInstance()->SetKeyStateTable(_table);
    }
    ~HeldKeys() { SceneInstance()->SetKeyStateTable(_previous); }
    HeldKeys(const HeldKeys&) = delete;
    HeldKeys& operator=(const HeldKeys&) = delete;
    void Set(int key, bool down) { _table[key] = down ? 0x80 : 0; }

private:
    unsigned char _table[koSceneBase::KeyStateCount];
    const unsigned char* _previous = nullptr;
};

// Heading (positive turns left, towards -x) and pitch (positive up) of the camera's forward
// vector, radians.
inline float Heading(const koTransformBase& t)
{
    const FPoint3 f = t.GetForward();
    return std::atan2(-f.x, -f.z);
}
inline float Pitch(const koTransformBase& t)
{
    const FPoint3 f = t.GetForward();
    return std::asin(f.y);
}
