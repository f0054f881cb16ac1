// SPDX-License-Identifier: MIT
// Tolerant numbers, points and rays of the roof skeleton.
#include "culture/FelkelComponents.h"

#include "geodata/DebugLog.h"

#include <cmath>
#include <limits>

namespace
{
const char* const ThisFile = "FelkelComponents";

bool IsFacing(const SkelRay& r1, const SkelRay& r2)
{
    return r1.Contains(r2.origin) && r2.Contains(r1.origin);
}

// Distance along r1 to where its line meets r2's line; NaN when the lines are parallel
// (within the tolerance). *behind receives minus the distance along r2.
double LineParameter(const SkelRay& r1, const SkelRay& r2, double* behind)
{
    const double c1 = r1.DirX(), s1 = r1.DirZ(), c2 = r2.DirX(), s2 = r2.DirZ();
    const double den = s2 * c1 - s1 * c2;
    if (TolerantNumber(den) == 0.0)
        return std::numeric_limits<double>::quiet_NaN();
    const double x1 = r1.origin.x, z1 = r1.origin.z, x2 = r2.origin.x, z2 = r2.origin.z;
    if (behind)
        *behind = ((z2 - z1) * c1 - (x2 - x1) * s1) / den;
    return ((z1 - z2) * c2 - (x1 - x2) * s2) / den;
}

SkelPoint Along(const SkelRay& r, double t)
{
    return SkelPoint(r.origin.x + t * r.DirX(), 0.0, r.origin.z + t * r.DirZ());
}

SkelPoint Midpoint(const SkelPoint& a, const SkelPoint& b)
{
    return SkelPoint((a.x + b.x) / 2, 0.0, (a.z + b.z) / 2);
}

// Two facing ridge rays: where their roof planes reach the same height.
SkelPoint MeetFacingRidges(const SkelRay& r1, const SkelRay& r2)
{
    const double y1 = r1.origin.y, y2 = r2.origin.y;
    const double d = r1.origin.DistanceXZ(r2.origin);
    if (TolerantNumber(y1) == y2)
    {
        if (r1.slope == r2.slope)
            return Midpoint(r1.origin, r2.origin);
        if (r1.slope == 0.0)
            return r2.origin;
        if (r2.slope == 0.0)
            return r1.origin;
        const double k = std::fabs(std::tan(r1.slope)) / std::fabs(std::tan(r2.slope));
        return SkelPoint(r1.origin.x + (r2.origin.x - r1.origin.x) / (k + 1), 0.0,
                         r1.origin.z + (r2.origin.z - r1.origin.z) / (k + 1));
    }
    const double t1 = std::tan(r1.slope), t2 = std::tan(r2.slope);
    if (y1 < y2)
    {
        const double r = (d * t1 - (y2 - y1)) / (t1 + t2);
        SkelPoint p = Along(r2, r);
        p.y = y2;
        return p;
    }
    const double r = (d * t2 - (y1 - y2)) / (t1 + t2);
    SkelPoint p = Along(r1, r);
    p.y = y1;
    return p;
}
} // namespace

double NormalizeAngle(double angle)
{
    if (!std::isfinite(angle))
        return angle;
    // Far-off angles are brought near first, so the loops below end quickly.
    if (std::fabs(angle) > 64 * SkelPi)
        angle = std::remainder(angle, 2 * SkelPi);
    while (angle >= SkelPi)
        angle -= 2 * SkelPi;
    while (angle < -SkelPi)
        angle += 2 * SkelPi;
    return angle;
}

bool SameDirection(double a, double b)
{
    return std::fabs(NormalizeAngle(a - b)) < TolerantNumber::EPS;
}

TolerantNumber SkelPoint::DistanceXZ(const SkelPoint& o) const
{
    if (IsInfinite() != o.IsInfinite())
        return std::numeric_limits<double>::infinity();
    const double dx = x - o.x, dz = z - o.z;
    return std::sqrt(dx * dx + dz * dz);
}

SkelRay::SkelRay(const SkelPoint& from, const SkelPoint& target, double raySlope, unsigned char isRidgeLine)
    : origin(from), slope(raySlope), m_IsRidgeLine(isRidgeLine)
{
    const double dx = target.x - from.x, dz = target.z - from.z;
    angle = (dx == 0.0 && dz == 0.0) ? 0.0 : NormalizeAngle(std::atan2(dz, dx));
}

SkelRay SkelRay::MakeBisector(const SkelPoint& p, const SkelPoint& a, double s1, const SkelPoint& b, double s2)
{
    const double a1 = SkelRay(p, a, -1, 0).angle;
    const double a2 = SkelRay(p, b, -1, 0).angle;
    const double d = a2 - a1;
    const double t1 = std::fabs(std::tan(s1)), t2 = std::fabs(std::tan(s2));
    double theta, slope;
    if (t1 == 0.0 && t2 == 0.0)
    {
        // Two flat edges: no height tells the sides apart; take the plain angle bisector, turned
        // to the side it would rise to if both edges had one equal slope.
        theta = std::atan2(std::sin(d), std::cos(d) + 1.0);
        if (TolerantNumber(std::sin(theta)) < 0.0)
            theta += SkelPi;
        slope = 0.0;
    }
    else
    {
        // t2 == 0 makes the ratio infinite: theta 0, a flat ray along the edge towards A.
        const double ratio = t2 == 0.0 ? std::numeric_limits<double>::infinity() : t1 / t2;
        theta = std::atan2(std::sin(d), std::cos(d) + ratio);
        slope = std::atan(std::sin(theta) * t1);
        if (TolerantNumber(slope) < 0.0)
        {
            theta += SkelPi;
            slope = -slope;
        }
    }
    SkelRay r;
    r.origin = p;
    r.angle = NormalizeAngle(a1 + theta);
    r.slope = slope;
    r.m_IsRidgeLine = 1;
    return r;
}

SkelRay SkelRay::Reversed() const
{
    SkelRay r = *this;
    r.angle = NormalizeAngle(angle + SkelPi);
    return r;
}

bool SkelRay::Contains(const SkelPoint& p) const
{
    if (p == origin)
        return true;
    // Judged by the distance from the line rather than by the direction towards p, so that far
    // points get no wider margin than near ones.
    const double dx = p.x - origin.x, dz = p.z - origin.z;
    const double c = DirX(), s = DirZ();
    const double along = dx * c + dz * s;
    const double across = dz * c - dx * s;
    return along > 0.0 && TolerantNumber(across) == 0.0;
}

bool SkelRay::IsParallel(const SkelRay& r) const
{
    return SameDirection(angle, r.angle) || SameDirection(angle + SkelPi, r.angle);
}

TolerantNumber SkelRay::PerpendicularDistance(const SkelPoint& p) const
{
    // |sin(angle - direction towards p)| times the distance: the cross product with the direction.
    return std::fabs((p.z - origin.z) * DirX() - (p.x - origin.x) * DirZ());
}

bool SkelRay::SameRidge(const SkelRay& r) const
{
    if (m_IsRidgeLine != r.m_IsRidgeLine)
        GlobalLog.Logf("%s %d m_IsRidgeLine %d\n", ThisFile, 170, m_IsRidgeLine);
    const bool facing = r.Contains(origin) && Contains(r.origin) && origin != r.origin;
    if (m_IsRidgeLine)
    {
        if (facing && slope == 0.0)
            GlobalLog.Print("Forcing return false\n");
        return false;
    }
    return facing;
}

// The cases that Intersect and IntersectLines share: equal origins, facing rays, one origin on
// the other ray, parallel rays. False when none applies.
bool SkelRay::MeetSpecial(const SkelRay& r, bool ridges, SkelPoint& out) const
{
    if (origin == r.origin)
        out = origin;
    else if (IsFacing(*this, r))
        out = ridges && m_IsRidgeLine && r.m_IsRidgeLine ? MeetFacingRidges(*this, r) : Midpoint(origin, r.origin);
    else if (Contains(r.origin))
        out = r.origin;
    else if (r.Contains(origin))
        out = origin;
    else if (IsParallel(r))
        out = SkelPoint::Infinite();
    else
        return false;
    return true;
}

SkelPoint SkelRay::Intersect(const SkelRay& r) const
{
    SkelPoint special;
    if (MeetSpecial(r, true, special))
        return special;
    double w = 0.0;
    const double t = LineParameter(*this, r, &w);
    if (std::isnan(t) || TolerantNumber(t) < 0.0 || !(w <= 0.0))
        return SkelPoint::Infinite();
    return Along(*this, t);
}

SkelPoint SkelRay::IntersectLines(const SkelRay& r) const
{
    SkelPoint special;
    if (MeetSpecial(r, false, special))
        return special;
    const double t = LineParameter(*this, r, nullptr);
    if (std::isnan(t))
        return SkelPoint::Infinite();
    return Along(*this, t);
}
