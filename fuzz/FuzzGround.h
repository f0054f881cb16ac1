#pragma once
// A small analytic ground for the harnesses that build culture in 3-D: 5 m high over 2 km by
// 2 km around the origin, 0.01 higher per metre east; no ground outside.
#include "geodata/koHeightField.h"

namespace fuzz
{
class SmallGround : public koHeightField3d
{
public:
    SmallGround() { InitExtents(1, DRect2(-1000, 1000, 1000, -1000), 0.0f, 25.0f); }
    bool HeightAtEarthPoint(const DPoint2& p, float& altitude, bool) const override
    {
        return HeightAtWorldPoint(FPoint3(float(p.x), 0.0f, float(-p.y)), altitude, false, 0, nullptr);
    }
    bool HeightAtWorldPoint(const FPoint3& p, float& altitude, bool, int, FPoint3*) const override
    {
        if (!(p.x >= -1000.0f && p.x <= 1000.0f && p.z >= -1000.0f && p.z <= 1000.0f))
            return false;
        altitude = 5.0f + 0.01f * p.x;
        return true;
    }
    bool IntersectRay(const FPoint3&, const FPoint3&, FPoint3&) const override { return false; }
};
} // namespace fuzz
