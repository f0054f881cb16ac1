// SPDX-License-Identifier: MIT
#include "geodata/CubicSpline.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Compares with a small tolerance because the coefficients come from floating-point solving.
void ExpectNear(const DPoint3& a, const DPoint3& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-9);
    EXPECT_NEAR(a.y, b.y, 1e-9);
    EXPECT_NEAR(a.z, b.z, 1e-9);
}
} // namespace

TEST(CubicSpline, CasesOfTheCurve)
{
    // The parameter t counts points, so t = 1 is the second point and t = 0.5 lies halfway through
    // the first segment.
    struct Case
    {
        const char* name;
        std::vector<DPoint3> points;
        double t;
        DPoint3 position, first, second;
    };
    // Two points give a straight line that goes on past its end: (1, 2, 3) + 2 * (1, 2, 0) = (3,
    // 6, 3) at t = 2. A single point stays where it is at t = 7.5, with zero derivatives.
    const std::vector<Case> cases = {
        {"straight line", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 0.5, {0.5, 0, 0}, {1, 0, 0}, {0, 0, 0}},
        {"two points extrapolate", {{1, 2, 3}, {2, 4, 3}}, 2.0, {3, 6, 3}, {1, 2, 0}, {0, 0, 0}},
        {"one point", {{4, 5, 6}}, 7.5, {4, 5, 6}, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CubicSpline s;
        for (const DPoint3& p : c.points)
            s.AppendPoint(p);
        ASSERT_TRUE(s.ComputeCoefficients());
        DPoint3 pos, d1, d2;
        ASSERT_TRUE(s.Evaluate(c.t, &pos, &d1, &d2));
        ExpectNear(pos, c.position);
        ExpectNear(d1, c.first);
        ExpectNear(d2, c.second);
    }
}

TEST(CubicSpline, PassesThroughItsPointsWithNaturalEnds)
{
    CubicSpline s;
    s.AppendPoint(DPoint3(0, 0, 0));
    s.AppendPoint(DPoint3(1, 1, 0));
    s.AppendPoint(DPoint3(2, 0, 0));
    ASSERT_TRUE(s.ComputeCoefficients());
    EXPECT_EQ(s.NumPendingPoints(), 0); // three or more points are consumed
    DPoint3 pos, d2;
    ASSERT_TRUE(s.Evaluate(1.0, &pos));
    ExpectNear(pos, DPoint3(1, 1, 0));
    // Each output may be null when it is not wanted. The second derivative is zero at both ends,
    // which is what makes the spline natural.
    ASSERT_TRUE(s.Evaluate(0.0, nullptr, nullptr, &d2));
    ExpectNear(d2, DPoint3(0, 0, 0));
    // With three points t = 2 is the very end of the last segment and must still evaluate.
    ASSERT_TRUE(s.Evaluate(2.0, &pos, nullptr, &d2));
    ExpectNear(pos, DPoint3(2, 0, 0));
    ExpectNear(d2, DPoint3(0, 0, 0));
}

TEST(CubicSpline, AppendCountsAndFailures)
{
    CubicSpline s;
    DPoint3 pos;
    EXPECT_FALSE(s.ComputeCoefficients()); // no points
    EXPECT_FALSE(s.Evaluate(0.0, &pos));    // nothing computed yet: no answer, no crash
    EXPECT_EQ(s.AppendPoint(DPoint3(0, 0, 0)), 0);
    EXPECT_EQ(s.AppendPoint(DPoint3(1, 0, 0)), 1);
    // AppendPoint returns the index of the new point and accepts a repeated one; the repetition is
    // only refused when the coefficients are computed.
    EXPECT_EQ(s.AppendPoint(DPoint3(1, 0, 0)), 2);
    EXPECT_FALSE(s.ComputeCoefficients()); // two equal consecutive points
    EXPECT_FALSE(s.Evaluate(0.5, &pos));    // the failed computation gives no curve
    s.Clear();
    // The index starts at 0 again, so Clear has removed the earlier points.
    EXPECT_EQ(s.AppendPoint(DPoint3(0, 0, 0)), 0);
}
