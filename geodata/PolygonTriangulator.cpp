// SPDX-License-Identifier: MIT
// Ear clipping and outline checks.
#include "geodata/PolygonTriangulator.h"

#include <algorithm>
#include <vector>

namespace
{
// The two coordinates a triangulation works in: (x, y) of 2-D points, (x, z) of 3-D points.
double First(const FPoint2& p) { return p.x; }
double Second(const FPoint2& p) { return p.y; }
double First(const FPoint3& p) { return p.x; }
double Second(const FPoint3& p) { return p.z; }

template <class Line>
double SignedArea(const Line& outline)
{
    const int n = outline.GetSize();
    double sum = 0.0;
    // p trails q by one and starts at the last point, so the closing edge is included; an empty
    // outline skips the loop and yields 0.
    for (int p = n - 1, q = 0; q < n; p = q++)
        sum += First(outline[p]) * Second(outline[q]) - First(outline[q]) * Second(outline[p]);
    return sum * 0.5;
}

// The in-or-on test of PointInTriangle, in double.
bool Inside(double ax, double ay, double bx, double by, double cx, double cy, double px, double py)
{
    // Tests the edges b-c, c-a and a-b in turn; p must be on the left of each or exactly on it,
    // which is why the corners have to be counter-clockwise.
    return (cx - bx) * (py - by) - (cy - by) * (px - bx) >= 0.0 && (ax - cx) * (py - cy) - (ay - cy) * (px - cx) >= 0.0 &&
           (bx - ax) * (py - ay) - (by - ay) * (px - ax) >= 0.0;
}

// u, v, w and p are positions in V, and V's entries are the outline indices. V must list the
// corners counter-clockwise, or convex corners would fail the area test.
template <class Line>
bool IsEar(const Line& outline, int u, int v, int w, int nv, const int* V)
{
    const auto& a = outline[V[u]];
    const auto& b = outline[V[v]];
    const auto& c = outline[V[w]];
    const double ax = First(a), ay = Second(a), bx = First(b), by = Second(b), cx = First(c), cy = Second(c);
    if ((bx - ax) * (cy - ay) - (by - ay) * (cx - ax) < PolygonTriangulator::kEarAreaThreshold)
        return false;
    for (int p = 0; p < nv; ++p)
    {
        // Corners are skipped by position, not by coordinates: another remaining corner that
        // coincides with a, b or c counts as inside and blocks the ear.
        if (p == u || p == v || p == w)
            continue;
        const auto& q = outline[V[p]];
        if (Inside(ax, ay, bx, by, cx, cy, First(q), Second(q)))
            return false;
    }
    return true;
}

template <class Line>
bool Triangulate(const Line& outline, Line& triangles)
{
    const int n = outline.GetSize();
    if (n < 3)
        return false;
    std::vector<int> V(static_cast<size_t>(n));
    const bool counterClockwise = SignedArea(outline) > 0.0;
    // A clockwise outline is walked backwards, so the ear test and the output triangles are
    // counter-clockwise for either input order.
    for (int i = 0; i < n; ++i)
        V[static_cast<size_t>(i)] = counterClockwise ? i : n - 1 - i;

    int nv = n;
    // Counts down on each failed corner and is refilled after each clipped one, so the loop ends
    // even when no ear exists. A square starts with 8 tries and has 6 after its first ear.
    int guard = PolygonTriangulator::kGuardFactor * nv;
    int v = nv - 1;
    while (nv > 2)
    {
        if (guard <= 0)
            return false;
        // After a clip, v already names the corner that followed the removed one and may equal nv,
        // hence the wrap. For a counter-clockwise square the first try is u = 3, v = 0, w = 1;
        // clipping 0 leaves V = {1, 2, 3}, and the next try emits 1, 2, 3.
        int u = v;
        if (u >= nv)
            u = 0;
        v = u + 1;
        if (v >= nv)
            v = 0;
        int w = v + 1;
        if (w >= nv)
            w = 0;
        if (IsEar(outline, u, v, w, nv, V.data()))
        {
            triangles.PushBack(outline[V[static_cast<size_t>(u)]]);
            triangles.PushBack(outline[V[static_cast<size_t>(v)]]);
            triangles.PushBack(outline[V[static_cast<size_t>(w)]]);
            // Comes after the three copies, because erasing shifts the positions that w and u may
            // refer to.
            V.erase(V.begin() + v);
            --nv;
            guard = PolygonTriangulator::kGuardFactor * nv;
        }
        else
            --guard;
    }
    return true;
}

// Puts z in the second coordinate, so the 2-D turn tests work in the ground plane.
FPoint2 XZ(const FPoint3& p)
{
    return FPoint2(p.x, p.z);
}
} // namespace

namespace PolygonTriangulator
{
double SignedArea2D(const FLine2& outline)
{
    return SignedArea(outline);
}

double SignedAreaXZ(const FLine3& outline)
{
    return SignedArea(outline);
}

bool PointInTriangle(float ax, float ay, float bx, float by, float cx, float cy, float px, float py)
{
    return Inside(ax, ay, bx, by, cx, cy, px, py);
}

bool IsEar2D(const FLine2& outline, int u, int v, int w, int nv, const int* V)
{
    return IsEar(outline, u, v, w, nv, V);
}

bool IsEarXZ(const FLine3& outline, int u, int v, int w, int nv, const int* V)
{
    return IsEar(outline, u, v, w, nv, V);
}

bool Triangulate2D(const FLine2& outline, FLine2& triangles)
{
    return Triangulate(outline, triangles);
}

bool TriangulateXZ(const FLine3& outline, FLine3& triangles)
{
    return Triangulate(outline, triangles);
}
} // namespace PolygonTriangulator

// d is twice the signed area of a, b, c, so the tolerance is an area, not a distance. A point 1e-7
// to the left of an edge gives d = 1e-7 and 0 for an edge of length 1, but d = 1e-5 and 1 for
// length 100.
int PolyChecker::TurnSign(const FPoint2& a, const FPoint2& b, const FPoint2& c, float tolerance) const
{
    const double d = (static_cast<double>(c.y) - a.y) * (static_cast<double>(b.x) - a.x) -
                     (static_cast<double>(b.y) - a.y) * (static_cast<double>(c.x) - a.x);
    if (d > tolerance)
        return 1;
    if (d < -static_cast<double>(tolerance))
        return -1;
    return 0;
}

bool PolyChecker::IsLeftTurn(const FPoint2& a, const FPoint2& b, const FPoint2& c) const
{
    return TurnSign(a, b, c, kTurnTolerance) == 1;
}

// The sum equals minus twice the signed area, so it is positive for clockwise order: (0,0), (0,1),
// (1,1), (1,0) gives 2. An outline without area returns false.
bool PolyChecker::IsClockwiseXZ(const FLine3& outline) const
{
    const int n = outline.GetSize();
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const FPoint3& p = outline[i];
        const FPoint3& q = outline[(i + 1) % n];
        sum += (static_cast<double>(q.x) - p.x) * (static_cast<double>(q.z) + p.z);
    }
    return sum > 0.0;
}

bool PolyChecker::SegmentsCrossProperly(const FPoint2& a, const FPoint2& b, const FPoint2& c, const FPoint2& d) const
{
    // Zero turns must be ruled out first, because IsLeftTurn gives false for both collinear and
    // right turns and the comparison below could not tell them apart.
    if (TurnSign(a, b, c, kTurnTolerance) == 0 || TurnSign(a, b, d, kTurnTolerance) == 0 ||
        TurnSign(c, d, a, kTurnTolerance) == 0 || TurnSign(c, d, b, kTurnTolerance) == 0)
        return false;
    return IsLeftTurn(a, b, c) != IsLeftTurn(a, b, d) && IsLeftTurn(c, d, a) != IsLeftTurn(c, d, b);
}

bool PolyChecker::IsOnSegment(const FPoint2& a, const FPoint2& b, const FPoint2& p) const
{
    if (TurnSign(a, b, p, kTurnTolerance) != 0)
        return false;
    // Equal x values leave no x range to compare, so y decides; otherwise the x range is enough,
    // as p has already passed the collinearity test.
    if (a.x == b.x)
        return p.y >= std::min(a.y, b.y) && p.y <= std::max(a.y, b.y);
    return p.x >= std::min(a.x, b.x) && p.x <= std::max(a.x, b.x);
}

bool PolyChecker::IsSimpleXZ(const FLine3& outline) const
{
    const int n = outline.GetSize();
    for (int i = 0; i + 2 < n; ++i)
    {
        const FPoint2 a = XZ(outline[i]);
        const FPoint2 b = XZ(outline[(i + 1) % n]);
        // Edge n - 1 ends at point 0, where edge 0 starts, so that pair are neighbours and is left
        // out. A square compares only edges 0 with 2 and 1 with 3; a triangle has no pairs and
        // counts as simple.
        const int lastJ = i == 0 ? n - 2 : n - 1;
        for (int j = i + 2; j <= lastJ; ++j)
        {
            const FPoint2 c = XZ(outline[j]);
            const FPoint2 d = XZ(outline[(j + 1) % n]);
            // The proper-crossing test ignores contacts, so the end points of each edge are also
            // checked against the other; this catches touching corners and collinear overlaps.
            if (SegmentsCrossProperly(a, b, c, d) || IsOnSegment(a, b, c) || IsOnSegment(a, b, d) ||
                IsOnSegment(c, d, a) || IsOnSegment(c, d, b))
                return false;
        }
    }
    return true;
}
