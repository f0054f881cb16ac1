// Ear clipping of outlines and the tolerant outline checks.
#include "geodata/PolygonTriangulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
// Keeps the order of the points, which decides the winding the triangulator sees.
FLine2 Outline(const std::vector<FPoint2>& points)
{
    FLine2 line;
    for (const FPoint2& p : points)
        line.PushBack(p);
    return line;
}

// The same outline in x and z, with y set to the point's index.
FLine3 OutlineXZ(const std::vector<FPoint2>& points)
{
    FLine3 line;
    // The size is read before the push, so the first point gets y 0, the second y 1 and so on. An
    // output point can then be traced back to its input by y alone.
    for (const FPoint2& p : points)
        line.PushBack(FPoint3(p.x, static_cast<float>(line.GetSize()), p.y));
    return line;
}

// Half the cross product of the two sides from a, positive when a, b, c run counter-clockwise:
// (0,0), (1,0), (0,1) gives 0.5. The coordinates are widened to double before subtracting, so
// float rounding doesn't add to the error.
double TriangleArea(const FPoint2& a, const FPoint2& b, const FPoint2& c)
{
    return 0.5 * ((double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x));
}
} // namespace

TEST(PolygonTriangulatorTest, Table)
{
    struct Case
    {
        const char* name;
        std::vector<FPoint2> outline;
        bool ok;
        int points; // output points
    };
    // A simple outline of n points gives n - 2 triangles, so 3 * (n - 2) output points: the L has
    // 6 points and yields 12. A count of -1 skips that check, since the bow-tie is only required
    // to fail.
    const Case cases[] = {
        {"square counter-clockwise", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, true, 6},
        {"square clockwise", {{0, 1}, {1, 1}, {1, 0}, {0, 0}}, true, 6},
        {"triangle", {{0, 0}, {1, 0}, {0, 1}}, true, 3},
        {"collinear", {{0, 0}, {1, 0}, {2, 0}}, false, 0},
        {"bow-tie", {{0, 0}, {1, 1}, {1, 0}, {0, 1}}, false, -1},
        {"two points", {{0, 0}, {1, 0}}, false, 0},
        {"concave L", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, true, 12},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Both entry points must agree on each outline, so the XZ output is reduced to (x, z) and
        // goes through the same checks.
        for (bool xz : {false, true})
        {
            int count = 0;
            bool ok = false;
            std::vector<FPoint2> out;
            if (xz)
            {
                FLine3 triangles;
                ok = PolygonTriangulator::TriangulateXZ(OutlineXZ(c.outline), triangles);
                for (const FPoint3& p : triangles)
                    out.emplace_back(p.x, p.z);
                count = triangles.GetSize();
            }
            else
            {
                FLine2 triangles;
                ok = PolygonTriangulator::Triangulate2D(Outline(c.outline), triangles);
                out.assign(triangles.begin(), triangles.end());
                count = triangles.GetSize();
            }
            EXPECT_EQ(ok, c.ok);
            if (c.points >= 0)
            {
                EXPECT_EQ(count, c.points);
            }
            if (ok)
            {
                // Positive areas are expected for the clockwise square too, so the output winding
                // is counter-clockwise whatever the input winding, and no triangle is degenerate.
                for (size_t t = 0; t + 2 < out.size(); t += 3)
                    EXPECT_GT(TriangleArea(out[t], out[t + 1], out[t + 2]), 0.0) << "triangle " << t / 3;
            }
        }
    }

    FLine2 triangles;
    ASSERT_TRUE(PolygonTriangulator::Triangulate2D(Outline({{0, 0}, {1, 0}, {0, 1}}), triangles));
    EXPECT_EQ(triangles[0], FPoint2(0, 1)); // points 2, 0, 1
    EXPECT_EQ(triangles[1], FPoint2(0, 0));
    EXPECT_EQ(triangles[2], FPoint2(1, 0));

    FLine3 full;
    ASSERT_TRUE(PolygonTriangulator::TriangulateXZ(OutlineXZ({{0, 0}, {1, 0}, {0, 1}}), full));
    EXPECT_EQ(full[0], FPoint3(0, 2, 1)); // whole points, y kept
}

TEST(PolygonTriangulatorTest, RandomSimpleOutlinesSumToTheirArea)
{
    // The fixed seed makes the engine repeat its sequence, so a failing round can be run again.
    std::mt19937 random(12345);
    std::uniform_real_distribution<float> radius(1.0f, 10.0f);
    for (int round = 0; round < 200; ++round)
    {
        // A star-shaped outline around the origin is simple.
        const int n = 3 + round % 40;
        std::vector<FPoint2> points;
        for (int i = 0; i < n; ++i)
        {
            // The angles rise steadily through one turn, which keeps the outline from crossing
            // itself whatever the radii. Odd rounds turn it by half a step, so that not all
            // outlines have a point on the x axis.
            const double angle = 2.0 * M_PI * (i + 0.5 * (round % 2)) / n;
            const float r = radius(random);
            points.emplace_back(static_cast<float>(r * std::cos(angle)), static_cast<float>(r * std::sin(angle)));
        }
        // Every third outline runs clockwise, which covers both windings.
        if (round % 3 == 0)
            std::reverse(points.begin(), points.end());
        const FLine2 outline = Outline(points);
        FLine2 triangles;
        SCOPED_TRACE(round);
        ASSERT_TRUE(PolygonTriangulator::Triangulate2D(outline, triangles));
        ASSERT_EQ(triangles.GetSize(), 3 * (n - 2));
        double sum = 0.0;
        // The areas are signed, so a flipped triangle lowers the sum, and an overlap or a gap
        // would also move it away from the outline's area.
        for (int t = 0; t < triangles.GetSize(); t += 3)
            sum += TriangleArea(triangles[t], triangles[t + 1], triangles[t + 2]);
        // The signed area changes sign with the winding, and some outlines were reversed above.
        const double area = std::fabs(PolygonTriangulator::SignedArea2D(outline));
        EXPECT_NEAR(sum, area, 1e-4 * area);
    }
}

TEST(PolyCheckerTest, Table)
{
    PolyChecker check;
    EXPECT_EQ(check.TurnSign({0, 0}, {1, 1}, {2, 2}, 1e-6f), 0);
    // The cross product is 1 * 5e-7, below the tolerance of 1e-6, so the turn counts as straight.
    // With 2e-6 it exceeds the tolerance and the sign shows.
    EXPECT_EQ(check.TurnSign({0, 0}, {1, 0}, {0.5f, 5e-7f}, 1e-6f), 0);
    EXPECT_EQ(check.TurnSign({0, 0}, {1, 0}, {0.5f, 2e-6f}, 1e-6f), 1);
    EXPECT_EQ(check.TurnSign({0, 0}, {1, 0}, {0.5f, -2e-6f}, 1e-6f), -1);
    EXPECT_TRUE(check.IsLeftTurn({0, 0}, {1, 0}, {1, 1}));
    EXPECT_FALSE(check.IsLeftTurn({0, 0}, {1, 0}, {1, -1}));

    EXPECT_TRUE(check.SegmentsCrossProperly({0, 0}, {2, 2}, {0, 2}, {2, 0}));
    EXPECT_FALSE(check.SegmentsCrossProperly({0, 0}, {2, 2}, {1, 1}, {2, 0})); // touching
    EXPECT_FALSE(check.SegmentsCrossProperly({0, 0}, {1, 0}, {0, 1}, {1, 1}));
    EXPECT_TRUE(check.IsOnSegment({0, 0}, {0, 2}, {0, 2}));  // vertical, end point
    EXPECT_FALSE(check.IsOnSegment({0, 0}, {0, 2}, {0, 3}));
    EXPECT_TRUE(check.IsOnSegment({2, 0}, {0, 0}, {1, 0})); // either order
    EXPECT_FALSE(check.IsOnSegment({0, 0}, {2, 0}, {1, 0.1f}));

    struct Case
    {
        const char* name;
        std::vector<FPoint2> outline; // (x, z)
        bool simple;
        bool clockwise;
    };
    // In the last outline (1, 0) lies on the edge from (0, 0) to (2, 0). The edges only touch
    // there, so a test for proper crossings alone would accept it.
    const Case cases[] = {
        {"square", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, true, true},
        {"square reversed", {{1, 0}, {1, 1}, {0, 1}, {0, 0}}, true, false},
        {"bow-tie", {{0, 0}, {1, 1}, {1, 0}, {0, 1}}, false, false},
        {"fourth point on the first edge", {{0, 0}, {2, 0}, {2, 2}, {1, 0}, {0, 2}}, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const FLine3 outline = OutlineXZ(c.outline);
        EXPECT_EQ(check.IsSimpleXZ(outline), c.simple);
        // An outline that isn't simple has no checked winding, and its clockwise entry in the
        // table is unused.
        if (c.simple)
        {
            EXPECT_EQ(check.IsClockwiseXZ(outline), c.clockwise);
        }
    }
}
