// SPDX-License-Identifier: MIT
// Operations of the polylines, the extent rectangle and the polygon with holes.
#include "geodata/MathTypes.h"

double DLine2::PathLength() const
{
    double total = 0.0;
    for (int i = 0; i + 1 < _size; ++i)
        total += (_data[i + 1] - _data[i]).Length();
    return total;
}

// Each edge's end-point sum is weighted by the edge's cross product. sumC is twice the signed
// area, which turns the textbook divisor of six areas into 3 * sumC. Reversing the ring flips the
// sign of all three sums, so the quotient is unchanged. The square (0,0), (1,0), (1,1), (0,1)
// gives sumC = 2 and sx = 3, hence x = 3 / 6 = 0.5.
DPoint2 DLine2::AreaCentroid() const
{
    double sumC = 0.0, sx = 0.0, sy = 0.0;
    for (int i = 0; i < _size; ++i)
    {
        const DPoint2& a = _data[i];
        const DPoint2& b = _data[(i + 1 == _size) ? 0 : i + 1];
        double c = a.x * b.y - b.x * a.y;
        sumC += c;
        sx += (a.x + b.x) * c;
        sy += (a.y + b.y) * c;
    }
    if (sumC != 0.0)
    {
        DPoint2 centroid(sx / (3.0 * sumC), sy / (3.0 * sumC));
        // A nearly zero sumC can push the quotient to infinity; such a ring falls through to the
        // mean as well.
        if (std::isfinite(centroid.x) && std::isfinite(centroid.y))
            return centroid;
    }
    // No enclosed area (degenerate or empty ring): the mean of the points is the sensible centre.
    DPoint2 mean;
    // Returns before the division below, which would be 0 / 0 for an empty line.
    if (_size == 0)
        return mean;
    for (int i = 0; i < _size; ++i)
        mean += _data[i];
    return mean / static_cast<double>(_size);
}

void DLine2::Shift(const DPoint2& offset)
{
    for (int i = 0; i < _size; ++i)
        _data[i] += offset;
}

void DLine3::Shift(const DPoint2& offset)
{
    for (int i = 0; i < _size; ++i)
    {
        _data[i].x += offset.x;
        _data[i].y += offset.y;
    }
}

float FLine2::EdgeLength(unsigned int i) const
{
    unsigned int n = static_cast<unsigned int>(_size);
    // Also catches a negative index, which arrives here as a huge unsigned value.
    if (i >= n)
        return 0.0f;
    unsigned int j = (i + 1 == n) ? 0 : i + 1;
    return (_data[j] - _data[i]).Length();
}

bool DRect2::Encloses(const DLine2& line) const
{
    for (const DPoint2& p : line)
    {
        // Written as a negated conjunction so that a NaN coordinate fails the test instead of
        // passing it.
        if (!(left < p.x && p.x < right && bottom < p.y && p.y < top))
            return false;
    }
    return true;
}

bool DRect2::Encloses(const DLine3& line) const
{
    for (const DPoint3& p : line)
    {
        if (!(left < p.x && p.x < right && bottom < p.y && p.y < top))
            return false;
    }
    return true;
}

void DRect2::GrowToInclude(const DPoint2& p)
{
    // Independent tests, not else-if: with the inverted starting extents the first point has to
    // set both left and right.
    if (p.x < left)
        left = p.x;
    if (p.x > right)
        right = p.x;
    if (p.y < bottom)
        bottom = p.y;
    if (p.y > top)
        top = p.y;
}

void DRect2::GrowToInclude(const DLine2& line)
{
    for (const DPoint2& p : line)
        GrowToInclude(p);
}

void DRect2::GrowToInclude(const DLine3& line)
{
    for (const DPoint3& p : line)
        GrowToInclude(DPoint2(p.x, p.y));
}

bool PointInRing(const DPoint2& p, const DPoint2* ring, int count)
{
    if (!ring || count <= 0)
        return false;
    const double px = p.x, py = p.y;
    const DPoint2* prev = &ring[count - 1];
    // A vertex level with the point gets the same answer for both edges that meet there, so a ray
    // through it is not counted twice, and horizontal edges never count as crossed.
    bool above = (py <= prev->y);
    bool inside = false;
    for (int i = 0; i < count; ++i)
    {
        const DPoint2* cur = &ring[i];
        bool below = (py <= cur->y);
        if (below != above)
        {
            // With both ends on the same side of px the crossing needs no division: both to the
            // right is a hit, both to the left a miss.
            bool prevRight = (px <= prev->x);
            bool curRight = (px <= cur->x);
            if (prevRight == curRight)
            {
                if (prevRight)
                    inside = !inside;
            }
            else
            {
                // The divisor cannot be zero, since the two ends fell on different sides of py.
                // For prev (4,0), cur (2,4) and py = 1, cross is 2 - 2 * 3 / -4 = 3.5, so px = 3
                // toggles inside.
                double cross = cur->x - (prev->x - cur->x) * (cur->y - py) / (prev->y - cur->y);
                if (px <= cross)
                    inside = !inside;
            }
        }
        prev = cur;
        above = below;
    }
    return inside;
}

bool DRingPolygon2::Encloses(const DPoint2& p) const
{
    if (empty())
        return false;
    const DLine2& outer = front();
    if (!outer.GetData() || !PointInRing(p, outer.GetData(), outer.GetSize()))
        return false;
    // Holes follow the same edge rule as the outer ring: a point on a hole's right-hand edge is
    // excluded, one on its left-hand edge is still enclosed.
    for (size_t i = 1; i < size(); ++i)
    {
        const DLine2& hole = (*this)[i];
        if (hole.GetData() && PointInRing(p, hole.GetData(), hole.GetSize()))
            return false;
    }
    return true;
}

void DRingPolygon2::Shift(const DPoint2& offset)
{
    for (DLine2& ring : *this)
        ring.Shift(offset);
}
