// SPDX-License-Identifier: MIT
#pragma once
// Ear-clipping triangulation of simple polygon outlines (flat roofs, roof faces, fence profiles)
// and PolyChecker, tolerant orientation and crossing tests on outlines in the ground plane.
// Outlines are listed in order without a repeated closing point. Coordinates are floats; every
// product is evaluated in double so that results near the thresholds do not depend on the
// compiler's choice of intermediate precision.
#include "geodata/MathTypes.h"

namespace PolygonTriangulator
{
// Doubled signed area below which a corner is not an ear (collinear or reflex).
constexpr double kEarAreaThreshold = 1e-10;
// Fruitless ear searches allowed, times the corners that remain.
constexpr int kGuardFactor = 2;

// Signed area, positive for counter-clockwise order in x and y.
double SignedArea2D(const FLine2& outline);
// The same with z in the place of y.
double SignedAreaXZ(const FLine3& outline);
// True when p lies inside or on the border of the counter-clockwise triangle a, b, c.
bool PointInTriangle(float ax, float ay, float bx, float by, float cx, float cy, float px, float py);
// True when corner v (between u and w) of the remaining outline V[0..nv-1] is an ear: convex and
// holding no other remaining corner.
bool IsEar2D(const FLine2& outline, int u, int v, int w, int nv, const int* V);
bool IsEarXZ(const FLine3& outline, int u, int v, int w, int nv, const int* V);
// Appends n - 2 counter-clockwise triangles (three points each) to triangles. False for fewer
// than 3 points, or when no ear is left (a crossing or degenerate outline): the triangles found
// until then stay in the output.
bool Triangulate2D(const FLine2& outline, FLine2& triangles);
// The same in x and z; the output points are whole copies of outline points.
bool TriangulateXZ(const FLine3& outline, FLine3& triangles);
} // namespace PolygonTriangulator

// Orientation and intersection tests on outlines; points are (first, second) pairs, the x/z tests
// pass (x, z).
class PolyChecker
{
public:
    // Cross products within plus or minus this count as collinear.
    static constexpr float kTurnTolerance = 1e-6f;

    PolyChecker() = default;
    virtual ~PolyChecker() = default;

    // 1 for a left turn a, b, c beyond the tolerance, -1 for a right turn, else 0.
    int TurnSign(const FPoint2& a, const FPoint2& b, const FPoint2& c, float tolerance) const;
    bool IsLeftTurn(const FPoint2& a, const FPoint2& b, const FPoint2& c) const;
    // True when the outline runs clockwise in (x, z).
    bool IsClockwiseXZ(const FLine3& outline) const;
    // True when a-b and c-d cross at one point inside both (touching or collinear: false).
    bool SegmentsCrossProperly(const FPoint2& a, const FPoint2& b, const FPoint2& c, const FPoint2& d) const;
    // True when p lies on the segment a-b, end points included.
    bool IsOnSegment(const FPoint2& a, const FPoint2& b, const FPoint2& p) const;
    // True when no two edges that are not neighbours cross or touch.
    bool IsSimpleXZ(const FLine3& outline) const;
};
