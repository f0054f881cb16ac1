// SPDX-License-Identifier: MIT
#pragma once
// The basic geometric vocabulary: points of doubles (earth coordinates) and floats (scene
// coordinates: x east, y up, z south), the polylines made of them, the extent rectangle and the
// polygon with holes.

#include "geodata/koArray.h"

#include <cmath>
#include <vector>

struct DPoint2
{
    double x = 0.0, y = 0.0;

    DPoint2() = default;
    DPoint2(double ax, double ay) : x(ax), y(ay) {}
    void Set(double ax, double ay) { x = ax; y = ay; }

    double Length() const { return std::sqrt(x * x + y * y); }
    double LengthSquared() const { return x * x + y * y; }
    double Dot(const DPoint2& o) const { return x * o.x + y * o.y; }

    DPoint2 operator+(const DPoint2& o) const { return DPoint2(x + o.x, y + o.y); }
    DPoint2 operator-(const DPoint2& o) const { return DPoint2(x - o.x, y - o.y); }
    DPoint2 operator-() const { return DPoint2(-x, -y); }
    DPoint2 operator*(double s) const { return DPoint2(x * s, y * s); }
    DPoint2 operator/(double s) const { return DPoint2(x / s, y / s); }
    DPoint2& operator+=(const DPoint2& o) { x += o.x; y += o.y; return *this; }
    DPoint2& operator-=(const DPoint2& o) { x -= o.x; y -= o.y; return *this; }
    DPoint2& operator*=(double s) { x *= s; y *= s; return *this; }
    DPoint2& operator/=(double s) { x /= s; y /= s; return *this; }
    bool operator==(const DPoint2& o) const { return x == o.x && y == o.y; }
    bool operator!=(const DPoint2& o) const { return !(*this == o); }
};

struct DPoint3
{
    double x = 0.0, y = 0.0, z = 0.0;

    DPoint3() = default;
    DPoint3(double ax, double ay, double az) : x(ax), y(ay), z(az) {}
    void Set(double ax, double ay, double az) { x = ax; y = ay; z = az; }

    double Length() const { return std::sqrt(x * x + y * y + z * z); }
    double LengthSquared() const { return x * x + y * y + z * z; }
    double Dot(const DPoint3& o) const { return x * o.x + y * o.y + z * o.z; }
    DPoint3 CrossProduct(const DPoint3& o) const
    {
        return DPoint3(y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x);
    }

    DPoint3 operator+(const DPoint3& o) const { return DPoint3(x + o.x, y + o.y, z + o.z); }
    DPoint3 operator-(const DPoint3& o) const { return DPoint3(x - o.x, y - o.y, z - o.z); }
    DPoint3 operator-() const { return DPoint3(-x, -y, -z); }
    DPoint3 operator*(double s) const { return DPoint3(x * s, y * s, z * s); }
    DPoint3 operator/(double s) const { return DPoint3(x / s, y / s, z / s); }
    DPoint3& operator+=(const DPoint3& o) { x += o.x; y += o.y; z += o.z; return *this; }
    DPoint3& operator-=(const DPoint3& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
    DPoint3& operator*=(double s) { x *= s; y *= s; z *= s; return *this; }
    DPoint3& operator/=(double s) { x /= s; y /= s; z /= s; return *this; }
    bool operator==(const DPoint3& o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!=(const DPoint3& o) const { return !(*this == o); }
};

struct FPoint2
{
    float x = 0.0f, y = 0.0f;

    FPoint2() = default;
    FPoint2(float ax, float ay) : x(ax), y(ay) {}
    void Set(float ax, float ay) { x = ax; y = ay; }

    float Length() const { return std::sqrt(x * x + y * y); }
    float LengthSquared() const { return x * x + y * y; }
    float Dot(const FPoint2& o) const { return x * o.x + y * o.y; }

    FPoint2 operator+(const FPoint2& o) const { return FPoint2(x + o.x, y + o.y); }
    FPoint2 operator-(const FPoint2& o) const { return FPoint2(x - o.x, y - o.y); }
    FPoint2 operator-() const { return FPoint2(-x, -y); }
    FPoint2 operator*(float s) const { return FPoint2(x * s, y * s); }
    FPoint2 operator/(float s) const { return FPoint2(x / s, y / s); }
    FPoint2& operator+=(const FPoint2& o) { x += o.x; y += o.y; return *this; }
    FPoint2& operator-=(const FPoint2& o) { x -= o.x; y -= o.y; return *this; }
    FPoint2& operator*=(float s) { x *= s; y *= s; return *this; }
    FPoint2& operator/=(float s) { x /= s; y /= s; return *this; }
    bool operator==(const FPoint2& o) const { return x == o.x && y == o.y; }
    bool operator!=(const FPoint2& o) const { return !(*this == o); }
};

struct FPoint3
{
    float x = 0.0f, y = 0.0f, z = 0.0f;

    FPoint3() = default;
    FPoint3(float ax, float ay, float az) : x(ax), y(ay), z(az) {}
    void Set(float ax, float ay, float az) { x = ax; y = ay; z = az; }

    float Length() const { return std::sqrt(x * x + y * y + z * z); }
    float LengthSquared() const { return x * x + y * y + z * z; }
    float Dot(const FPoint3& o) const { return x * o.x + y * o.y + z * o.z; }
    // (y*o.z - z*o.y, z*o.x - x*o.z, x*o.y - y*o.x)
    FPoint3 CrossProduct(const FPoint3& o) const
    {
        return FPoint3(y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x);
    }
    // Scales to length 1 in place and returns the point; a zero vector becomes non-finite.
    FPoint3& ScaleToUnitLength()
    {
        float s = 1.0f / std::sqrt(x * x + y * y + z * z);
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }

    FPoint3 operator+(const FPoint3& o) const { return FPoint3(x + o.x, y + o.y, z + o.z); }
    FPoint3 operator-(const FPoint3& o) const { return FPoint3(x - o.x, y - o.y, z - o.z); }
    FPoint3 operator-() const { return FPoint3(-x, -y, -z); }
    FPoint3 operator*(float s) const { return FPoint3(x * s, y * s, z * s); }
    FPoint3 operator/(float s) const { return FPoint3(x / s, y / s, z / s); }
    FPoint3& operator+=(const FPoint3& o) { x += o.x; y += o.y; z += o.z; return *this; }
    FPoint3& operator-=(const FPoint3& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
    FPoint3& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
    FPoint3& operator/=(float s) { x /= s; y /= s; z /= s; return *this; }
    bool operator==(const FPoint3& o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!=(const FPoint3& o) const { return !(*this == o); }
};

// 2-D polyline or ring in earth coordinates. Copies copy the points.
class DLine2 : public koArray<DPoint2>
{
public:
    DLine2() = default;
    // count points of zero.
    explicit DLine2(int count) { Resize(count); }
    DLine2(const DLine2&) = default;
    DLine2(DLine2&&) noexcept = default;
    DLine2& operator=(const DLine2&) = default;
    DLine2& operator=(DLine2&&) noexcept = default;
    ~DLine2() override = default;

    // Sum of the segment lengths of the open polyline; 0 for fewer than two points.
    double PathLength() const;
    // Centroid of the area enclosed by the line read as a closed ring (either winding). A ring of
    // zero area has no area centroid: the mean of its points is returned instead ((0, 0) when
    // the line has no points).
    DPoint2 AreaCentroid() const;
    // Adds the offset to every point.
    void Shift(const DPoint2& offset);
};

// 3-D polyline in earth coordinates.
class DLine3 : public koArray<DPoint3>
{
public:
    DLine3() = default;
    explicit DLine3(int count) { Resize(count); }
    DLine3(const DLine3&) = default;
    DLine3(DLine3&&) noexcept = default;
    DLine3& operator=(const DLine3&) = default;
    DLine3& operator=(DLine3&&) noexcept = default;
    ~DLine3() override = default;

    // Adds the offset to x and y of every point; z is unchanged.
    void Shift(const DPoint2& offset);
};

// 2-D polyline or ring of floats (building footprints).
class FLine2 : public koArray<FPoint2>
{
public:
    FLine2() = default;
    explicit FLine2(int count) { Resize(count); }
    FLine2(const FLine2&) = default;
    FLine2(FLine2&&) noexcept = default;
    FLine2& operator=(const FLine2&) = default;
    FLine2& operator=(FLine2&&) noexcept = default;
    ~FLine2() override = default;

    // Length of edge i of the closed ring: point i to point i + 1, the last point to point 0.
    float EdgeLength(unsigned int i) const;
};

// 3-D polyline in scene coordinates.
class FLine3 : public koArray<FPoint3>
{
public:
    FLine3() = default;
    // count points of zero.
    explicit FLine3(int count) { Resize(count); }
    FLine3(const FLine3&) = default;
    FLine3(FLine3&&) noexcept = default;
    FLine3& operator=(const FLine3&) = default;
    FLine3& operator=(FLine3&&) noexcept = default;
    ~FLine3() override = default;
};

// Extent rectangle: left and right bound x, bottom and top bound y, with top > bottom.
// Extent computations start from left = bottom = 1e9 and right = top = -1e9.
struct DRect2
{
    double left = 0.0, top = 0.0, right = 0.0, bottom = 0.0;

    DRect2() = default;
    DRect2(double l, double t, double r, double b) : left(l), top(t), right(r), bottom(b) {}
    void SetRect(double l, double t, double r, double b) { left = l; top = t; right = r; bottom = b; }
    double Width() const { return right - left; }
    double Height() const { return top - bottom; }

    // True when every point lies strictly inside (the border is outside); true for no points.
    bool Encloses(const DLine2& line) const;
    // Same test on x and y of a 3-D line.
    bool Encloses(const DLine3& line) const;
    // Widens the rectangle to take in x and y of every point.
    void GrowToInclude(const DPoint2& p);
    void GrowToInclude(const DLine2& line);
    void GrowToInclude(const DLine3& line);
};

// Even-odd crossing test of a point against a ring (the last point joined to the first). Points
// on a right-hand edge count as inside, on a left-hand edge as outside.
bool PointInRing(const DPoint2& p, const DPoint2* ring, int count);

// Polygon with holes: ring 0 is the outer boundary, the further rings are holes.
class DRingPolygon2 : public std::vector<DLine2>
{
public:
    // True when the point lies inside ring 0 and inside none of the holes. A hole without storage
    // is skipped; ring 0 without storage, or no ring at all, encloses nothing.
    bool Encloses(const DPoint2& p) const;
    // Adds the offset to every point of every ring.
    void Shift(const DPoint2& offset);
};
