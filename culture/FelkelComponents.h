// SPDX-License-Identifier: MIT
#pragma once
// Geometry of the roof skeleton: a number that compares with an absolute tolerance, points with a
// height, and directed rays in the ground plane that carry a roof slope. x and z span the ground
// plane, y is up; directions are atan2(dz, dx) in radians, slopes are radians above the horizontal.
// Nothing here allocates or keeps state. The skeleton relies on IEEE infinities and NaN
// comparisons: never build this with -ffast-math.
#include <cmath>

// A double compared with the absolute tolerance EPS (the same for lengths, heights, angles and
// slopes). Arithmetic uses the plain value.
class TolerantNumber
{
public:
    static constexpr double EPS = 0.00005;

    TolerantNumber(double value = 0.0) : _value(value) {}
    operator double() const { return _value; }
    double Value() const { return _value; }

    static bool Equal(double a, double b) { return a - b < EPS && b - a < EPS; }
    static bool Less(double a, double b) { return a < b && !Equal(a, b); }
    static bool Greater(double a, double b) { return a > b && !Equal(a, b); }

private:
    double _value;
};

#define KO_TOLERANT_COMPARISONS(A, B, a, b)                                                       \
    inline bool operator==(A x, B y) { return TolerantNumber::Equal(a, b); }                      \
    inline bool operator!=(A x, B y) { return !TolerantNumber::Equal(a, b); }                     \
    inline bool operator<(A x, B y) { return TolerantNumber::Less(a, b); }                        \
    inline bool operator>(A x, B y) { return TolerantNumber::Greater(a, b); }                     \
    inline bool operator<=(A x, B y) { return TolerantNumber::Less(a, b) || TolerantNumber::Equal(a, b); } \
    inline bool operator>=(A x, B y) { return TolerantNumber::Greater(a, b) || TolerantNumber::Equal(a, b); }
KO_TOLERANT_COMPARISONS(const TolerantNumber&, const TolerantNumber&, x.Value(), y.Value())
KO_TOLERANT_COMPARISONS(const TolerantNumber&, double, x.Value(), y)
KO_TOLERANT_COMPARISONS(double, const TolerantNumber&, x, y.Value())
#undef KO_TOLERANT_COMPARISONS

// The largest finite double: the coordinates of the infinite point, and the height of an event
// that never happens.
constexpr double SkelInfinity = 1.7976931348623157e308;
constexpr double SkelPi = 3.141592653589793;

// The angle brought into [-pi, pi) (pi itself becomes -pi). Non-finite angles are returned as they
// are.
double NormalizeAngle(double angle);
inline void NormalizeAngle(TolerantNumber& angle) { angle = NormalizeAngle(angle.Value()); }

// Whether two directions agree within the tolerance, across the -pi/pi seam too.
bool SameDirection(double a, double b);

struct SkelPoint
{
    double x = 0.0, y = 0.0, z = 0.0;

    SkelPoint() = default;
    SkelPoint(double ax, double ay, double az) : x(ax), y(ay), z(az) {}

    // The point that stands for "no intersection".
    static SkelPoint Infinite() { return SkelPoint(SkelInfinity, SkelInfinity, SkelInfinity); }
    // Whether this is the infinite point (judged in the ground plane; its height may have been
    // replaced by a computed one).
    bool IsInfinite() const { return x == SkelInfinity && z == SkelInfinity; }

    // Tolerant in x, z and y.
    bool operator==(const SkelPoint& o) const
    {
        return TolerantNumber::Equal(x, o.x) && TolerantNumber::Equal(z, o.z) && TolerantNumber::Equal(y, o.y);
    }
    bool operator!=(const SkelPoint& o) const { return !(*this == o); }

    // Distance in the ground plane; the height is ignored. Infinite to the infinite point.
    TolerantNumber DistanceXZ(const SkelPoint& o) const;
};

// A directed line in the ground plane from an origin, with the rise of the roof along it.
struct SkelRay
{
    SkelPoint origin;
    TolerantNumber angle = 0.0;  // direction, kept in [-pi, pi)
    TolerantNumber slope = -1.0; // radians; -1 for a ray that serves only as a direction
    unsigned char m_IsRidgeLine = 0; // 1 for a bisector, 0 for a ray along an outline edge

    SkelRay() = default;
    // From origin towards target (angle 0 when they coincide).
    SkelRay(const SkelPoint& from, const SkelPoint& target, double raySlope, unsigned char isRidgeLine);

    // The ridge ray from P along which the roof planes of the edges A->P (slope s1) and P->B
    // (slope s2) have the same height, pointing to the side where the roof rises. A flat edge
    // (slope 0) beside a sloped one gives a flat ray along the sloped edge; two flat edges give
    // the plain angle bisector at slope 0.
    static SkelRay MakeBisector(const SkelPoint& p, const SkelPoint& a, double s1, const SkelPoint& b, double s2);

    SkelRay Reversed() const;
    // Whether p is the origin or lies ahead on the ray's line (no distance limit).
    bool Contains(const SkelPoint& p) const;
    bool IsParallel(const SkelRay& r) const;
    // Distance of p from the ray's line in the ground plane, behind the origin too.
    TolerantNumber PerpendicularDistance(const SkelPoint& p) const;
    // For edge rays: whether the two lie on one line facing each other. Always false for a ridge
    // line. May log.
    bool SameRidge(const SkelRay& r) const;
    // Where the two rays meet going forward, or the infinite point.
    SkelPoint Intersect(const SkelRay& r) const;
    // Where the two full lines meet, or the infinite point for parallel lines.
    SkelPoint IntersectLines(const SkelRay& r) const;

    // The unit direction of angle, (cos, sin), worked out once per angle value.
    double DirX() const { Refresh(); return _cos; }
    double DirZ() const { Refresh(); return _sin; }
    // |tan(slope)|, worked out once per slope value.
    double AbsTanSlope() const
    {
        if (!(_cachedSlope == slope.Value()))
        {
            _cachedSlope = slope.Value();
            _tan = std::fabs(std::tan(_cachedSlope));
        }
        return _tan;
    }

private:
    bool MeetSpecial(const SkelRay& r, bool ridges, SkelPoint& out) const;
    void Refresh() const
    {
        if (!(_cachedAngle == angle.Value()))
        {
            _cachedAngle = angle.Value();
            _cos = std::cos(_cachedAngle);
            _sin = std::sin(_cachedAngle);
        }
    }
    mutable double _cachedAngle = 0.0, _cos = 1.0, _sin = 0.0;
    mutable double _cachedSlope = -1.0, _tan = std::fabs(std::tan(-1.0));
};
