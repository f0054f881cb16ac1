// SPDX-License-Identifier: MIT
#include "culture/FelkelComponents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
constexpr double Pi = SkelPi;

// Takes the plan coordinates first and the height last: P(1, 2, 3) is x = 1, z = 2 at height y =
// 3.
SkelPoint P(double x, double z, double y = 0.0) { return SkelPoint(x, y, z); }

// Sets the fields directly, so a test can choose the angle and the ridge flag without a target
// point. The angle is normalised as the class expects it: Pi is stored as -Pi.
SkelRay Ray(const SkelPoint& from, double angle, double slope, unsigned char ridge)
{
    SkelRay r;
    r.origin = from;
    r.angle = NormalizeAngle(angle);
    r.slope = slope;
    r.m_IsRidgeLine = ridge;
    return r;
}

// Compares the position in plan only; a test that cares about the height checks y itself.
void ExpectPoint(const SkelPoint& expected, const SkelPoint& got)
{
    EXPECT_NEAR(expected.x, got.x, 1e-9);
    EXPECT_NEAR(expected.z, got.z, 1e-9);
}

TEST(TolerantNumberTest, ComparesWithinTheAbsoluteTolerance)
{
    struct Case
    {
        const char* name;
        bool got, expected;
    };
    const TolerantNumber one = 1.0;
    // The tolerance lies between 0.00004 and 0.00005: 1.00004 still equals 1, 1.00005 does not.
    // Strict comparisons need more than that difference, while <= and >= also accept a value
    // slightly on the wrong side. In the last case adding 1 to 1e300 is lost in rounding.
    const Case cases[] = {
        {"1.00004 == 1", TolerantNumber(1.00004) == one, true},
        {"1.00005 == 1", TolerantNumber(1.00005) == 1.0, false},
        {"1.00005 != 1", TolerantNumber(1.00005) != 1.0, true},
        {"0.99996 < 1", TolerantNumber(0.99996) < 1.0, false},
        {"0.9999 < 1", TolerantNumber(0.9999) < one, true},
        {"1 >= 1.00004", one >= 1.00004, true},
        {"1 > 0.99996", one > 0.99996, false},
        {"1 <= 0.99996", 1.0 <= TolerantNumber(0.99996), true},
        {"1e300 == 1e300 + 1", TolerantNumber(1e300) == 1e300 + 1, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, c.got) << c.name;
    // Arithmetic is on the plain value.
    EXPECT_DOUBLE_EQ(3.5, TolerantNumber(1.5) + TolerantNumber(2.0));
}

TEST(TolerantNumberTest, InfiniteDistancesCompareFalse)
{
    // These are the results of comparing through a difference: infinity minus infinity is NaN, and
    // a comparison with NaN is false, even inf == inf. SkelInfinity is a finite number, so it
    // still orders below a real infinity.
    const TolerantNumber inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(inf <= inf);
    EXPECT_FALSE(inf < inf);
    EXPECT_FALSE(inf == inf);
    EXPECT_TRUE(TolerantNumber(SkelInfinity) < inf);
    EXPECT_TRUE(inf > SkelInfinity);
}

TEST(FelkelComponentsTest, NormalizeAngleTable)
{
    // The range is half open, -Pi included and Pi not, so Pi and 5 Pi both become -Pi, and 3 Pi /
    // 2 less one full turn is -Pi / 2.
    const struct
    {
        double in, out;
    } cases[] = {{Pi, -Pi}, {-Pi, -Pi}, {3 * Pi / 2, -Pi / 2}, {0.0, 0.0}, {-3 * Pi / 2, Pi / 2}, {5 * Pi, -Pi},
                 {1e9, std::remainder(1e9, 2 * Pi)}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.in);
        const double got = NormalizeAngle(c.in);
        EXPECT_NEAR(c.out, got, 1e-9);
        EXPECT_GE(got, -Pi);
        EXPECT_LT(got, Pi);
    }
    TolerantNumber a = 3 * Pi;
    NormalizeAngle(a);
    EXPECT_NEAR(-Pi, a.Value(), 1e-12);
}

TEST(FelkelComponentsTest, PointsCompareTolerantlyAndMeasureInPlan)
{
    EXPECT_TRUE(P(1, 2, 3) == P(1.00004, 2, 3));
    // Equality counts the height too, here 0.0001 apart; the distance below ignores it: 3 and 4 in
    // plan give 5 whatever the heights 7 and -2.
    EXPECT_TRUE(P(1, 2, 3) != P(1, 2, 3.0001));
    EXPECT_DOUBLE_EQ(5.0, P(0, 0, 7).DistanceXZ(P(3, 4, -2)));
    EXPECT_TRUE(std::isinf(P(0, 0).DistanceXZ(SkelPoint::Infinite())));
    EXPECT_TRUE(SkelPoint::Infinite().IsInfinite());
}

TEST(FelkelComponentsTest, RaysTowardsTargets)
{
    const SkelRay west(P(0, 0), P(-1, 0), 0.5, 0);
    EXPECT_NEAR(-Pi, west.angle.Value(), 1e-12);
    // With the target on the origin there is no direction to take, and the angle is 0.
    EXPECT_EQ(0.0, SkelRay(P(2, 2), P(2, 2), 0.5, 0).angle.Value());
    EXPECT_NEAR(0.0, west.Reversed().angle.Value(), 1e-12);
    // A point ahead of a westward ray is found across the -pi/pi seam.
    EXPECT_TRUE(west.Contains(P(-5, 1e-9)));
    EXPECT_TRUE(west.Contains(P(-5, -1e-9)));
    EXPECT_FALSE(west.Contains(P(5, 0)));
    // Opposite directions count as parallel as well.
    EXPECT_TRUE(west.IsParallel(SkelRay(P(0, 3), P(4, 3), 0.5, 0)));
    // Perpendicular distance, behind the origin too.
    const SkelRay east(P(0, 0), P(1, 0), 0.5, 0);
    EXPECT_NEAR(2.0, east.PerpendicularDistance(P(5, 2)).Value(), 1e-12);
    EXPECT_NEAR(2.0, east.PerpendicularDistance(P(-5, -2)).Value(), 1e-12);
}

TEST(FelkelComponentsTest, IntersectionTable)
{
    // Intersect looks only ahead along both rays, IntersectLines along the whole lines. For
    // "diverging" the lines cross at (-2, 0), behind the first origin, so only the second finds a
    // point. Where a flag is false the point beside it is a filler that is not compared.
    struct Case
    {
        const char* name;
        SkelRay r1, r2;
        bool meets;         // Intersect gives a finite point
        SkelPoint forward;  // ... this one
        bool linesMeet;     // IntersectLines gives a finite point
        SkelPoint crossing; // ... this one
    };
    const Case cases[] = {
        {"same origin", Ray(P(1, 1), 0.3, 0.5, 1), Ray(P(1, 1), 2.0, 0.5, 1), true, P(1, 1), true, P(1, 1)},
        {"one line, same way", Ray(P(0, 0), 0.0, 0.5, 0), Ray(P(3, 0), 0.0, 0.5, 0), true, P(3, 0), true, P(3, 0)},
        {"one line, ahead is r1", Ray(P(3, 0), 0.0, 0.5, 0), Ray(P(0, 0), 0.0, 0.5, 0), true, P(3, 0), true, P(3, 0)},
        {"parallel lines", Ray(P(0, 0), 0.0, 0.5, 0), Ray(P(0, 1), 0.0, 0.5, 0), false, P(0, 0), false, P(0, 0)},
        {"crossing ahead", Ray(P(0, 0), 0.0, 0.5, 0), Ray(P(2, -2), Pi / 2, 0.5, 0), true, P(2, 0), true, P(2, 0)},
        {"diverging", Ray(P(0, 0), 0.0, 0.5, 0), Ray(P(-2, -2), -Pi / 2, 0.5, 0), false, P(0, 0), true, P(-2, 0)},
        {"crossing behind r1", Ray(P(0, 0), Pi, 0.5, 0), Ray(P(2, -2), Pi / 2, 0.5, 0), false, P(0, 0), true, P(2, 0)},
        {"facing edge rays", Ray(P(0, 0), 0.0, 0.5, 0), Ray(P(4, 0), Pi, 0.5, 0), true, P(2, 0), true, P(2, 0)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const SkelPoint f = c.r1.Intersect(c.r2);
        EXPECT_EQ(c.meets, !f.IsInfinite());
        if (c.meets)
            ExpectPoint(c.forward, f);
        const SkelPoint l = c.r1.IntersectLines(c.r2);
        EXPECT_EQ(c.linesMeet, !l.IsInfinite());
        if (c.linesMeet)
            ExpectPoint(c.crossing, l);
    }
}

TEST(FelkelComponentsTest, FacingRidgesMeetWhereTheirRoofsAgree)
{
    // Equal slopes, equal heights: the midpoint.
    ExpectPoint(P(2, 0), Ray(P(0, 0), 0.0, Pi / 4, 1).Intersect(Ray(P(4, 0), Pi, Pi / 4, 1)));
    // Tangents 1 and 2: two thirds of the way from the first origin.
    const double steep = std::atan(2.0);
    // With tangents 1 and 2 and the origins 3 apart, the heights agree where t = 2 (3 - t), so t =
    // 2.
    EXPECT_NEAR(63.4349, steep * 180 / Pi, 1e-4);
    ExpectPoint(P(2, 0), Ray(P(0, 0), 0.0, Pi / 4, 1).Intersect(Ray(P(3, 0), Pi, steep, 1)));
    // The lower origin climbs to the higher one's height first.
    const SkelPoint m = Ray(P(0, 0, 0.0), 0.0, Pi / 4, 1).Intersect(Ray(P(4, 0, 1.0), Pi, Pi / 4, 1));
    // At tangent 1 the lower ridge needs 1 m to reach height 1. The 3 m left are shared equally: 1
    // + 1.5 = 2.5.
    ExpectPoint(P(2.5, 0), m);
    // The height given back is that of the higher origin.
    EXPECT_DOUBLE_EQ(1.0, m.y);
    // A flat ridge gives way to the other one's origin.
    ExpectPoint(P(4, 0), Ray(P(0, 0), 0.0, 0.0, 1).Intersect(Ray(P(4, 0), Pi, Pi / 4, 1)));
}

TEST(FelkelComponentsTest, BisectorsAtRightAngles)
{
    const double s = 0.6;
    // One metre along the bisector leads sin 45 degrees away from each eave, so the roof rises by
    // that times tan s: 0.707 * 0.684 = 0.484, an angle of about 0.45.
    const double expectedSlope = std::atan(std::sin(Pi / 4) * std::tan(s));
    // d = +pi/2: from the ray towards A (east) to the ray towards B (north).
    const SkelRay plus = SkelRay::MakeBisector(P(0, 0), P(1, 0), s, P(0, 1), s);
    EXPECT_NEAR(Pi / 4, plus.angle.Value(), 1e-12);
    EXPECT_NEAR(expectedSlope, plus.slope.Value(), 1e-12);
    EXPECT_EQ(1, plus.m_IsRidgeLine);
    // d = -pi/2: the bisector turns to a1 + 3 pi / 4 with the same slope.
    const SkelRay minus = SkelRay::MakeBisector(P(0, 0), P(1, 0), s, P(0, -1), s);
    // Half the turn of -pi/2 would point to -pi/4; on this reflex side the bisector is turned by a
    // further pi, giving 3 pi / 4.
    EXPECT_NEAR(3 * Pi / 4, minus.angle.Value(), 1e-12);
    EXPECT_NEAR(expectedSlope, minus.slope.Value(), 1e-12);
}

// A sloped plane meets a flat one at eave height only along its own eave, so with one flat edge
// the bisector runs along the sloped edge. The first slope belongs to the edge towards A, the
// second to the edge towards B.
TEST(FelkelComponentsTest, FlatEdgesGiveFlatBisectors)
{
    struct Case
    {
        const char* name;
        double s1, s2, angle;
    };
    // A = (1, 0) east of P, B = (0, 1) north of it.
    const Case cases[] = {
        {"edge to B flat: along the edge towards A", 0.6, 0.0, 0.0},
        {"edge from A flat: along the edge towards B", 0.0, 0.6, Pi / 2},
        {"both flat: the plain bisector", 0.0, 0.0, Pi / 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const SkelRay r = SkelRay::MakeBisector(P(0, 0), P(1, 0), c.s1, P(0, 1), c.s2);
        EXPECT_FALSE(std::isnan(r.angle.Value()));
        EXPECT_NEAR(c.angle, r.angle.Value(), 1e-12);
        EXPECT_EQ(0.0, r.slope.Value());
    }
    // Both flat on the reflex side, and on a straight line: still inwards, never NaN.
    EXPECT_NEAR(-3 * Pi / 4, SkelRay::MakeBisector(P(0, 0), P(0, 1), 0.0, P(1, 0), 0.0).angle.Value(), 1e-12);
    // A lies west (-pi) and B east (0), so the bisector stands square to both, at -pi + pi/2.
    EXPECT_NEAR(-Pi / 2, SkelRay::MakeBisector(P(0, 0), P(-1, 0), 0.0, P(1, 0), 0.0).angle.Value(), 1e-12);
}

TEST(FelkelComponentsTest, SameRidgeOnlyForFacingEdgeRays)
{
    // Two rays share a ridge only if they face each other on one line and neither is marked as a
    // ridge already. The second check moves one ray 1 m off the line, the third sets both ridge
    // flags.
    const SkelRay a = Ray(P(0, 0), 0.0, 0.5, 0), b = Ray(P(4, 0), Pi, 0.5, 0);
    EXPECT_TRUE(a.SameRidge(b));
    EXPECT_FALSE(a.SameRidge(Ray(P(4, 1), Pi, 0.5, 0)));
    EXPECT_FALSE(Ray(P(0, 0), 0.0, 0.5, 1).SameRidge(Ray(P(4, 0), Pi, 0.5, 1)));
}
} // namespace
