// Height-field interfaces on a small in-memory grid: interpolation with the no-data rule, the
// shared ray march, extents and the ground-side test.
#include "geodata/koElevationGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// 3 x 3 posts over earth (0..20, 0..20) in metres: world steps 10, post (i, j) at world
// (10 i, -10 j), height 10 i + j unless set otherwise.
struct SmallGrid
{
    koElevationGrid grid;
    SmallGrid(int columns = 3, int rows = 3)
    {
        grid.InitGrid(1, DRect2(0, 10.0 * (rows - 1), 10.0 * (columns - 1), 0), 0, 0, columns, rows);
        EXPECT_TRUE(grid.AllocateStorage());
        for (int i = 0; i < columns; ++i)
            for (int j = 0; j < rows; ++j)
                grid.StoreValue(i, j, (float)(10 * i + j));
        grid.RescanHeightRange();
        grid.PrepareWorld(1.0f);
    }
};
} // namespace

TEST(koHeightFieldGrid3d, SetUpSteps)
{
    SmallGrid g;
    EXPECT_FLOAT_EQ(g.grid.GetWorldStep().x, 10.0f);
    EXPECT_FLOAT_EQ(g.grid.GetWorldStep().y, 10.0f);
    EXPECT_DOUBLE_EQ(g.grid.GetEarthStep().x, 10.0);
    const FRect2& w = g.grid.GetWorldExtents();
    EXPECT_FLOAT_EQ(w.left, 0.0f);
    EXPECT_FLOAT_EQ(w.bottom, 0.0f);
    EXPECT_FLOAT_EQ(w.right, 20.0f);
    EXPECT_FLOAT_EQ(w.top, -20.0f);
    EXPECT_NEAR(g.grid.GetWorldDiagonal(), std::sqrt(800.0f), 1e-4);

    // Other extents move the earth steps, never the world steps.
    g.grid.ApplyEarthExtents(DRect2(100, 140, 140, 100));
    EXPECT_DOUBLE_EQ(g.grid.GetEarthStep().x, 20.0);
    EXPECT_DOUBLE_EQ(g.grid.GetEarthStep().y, 20.0);
    EXPECT_FLOAT_EQ(g.grid.GetWorldStep().x, 10.0f);

    // A grid of one column has no spacing instead of a division by zero.
    koElevationGrid one;
    one.InitGrid(1, DRect2(0, 10, 0, 0), 0, 0, 1, 2);
    EXPECT_EQ(one.GetWorldStep().x, 0.0f);
}

TEST(koHeightFieldGrid3d, InterpolateGridHeight)
{
    SmallGrid g;
    g.grid.StoreValue(0, 1, kNoData); // corner h00 of cell (0, 1)
    struct Case
    {
        const char* name;
        double x, y;
        float expected;
    } cases[] = {
        {"north-east corner", 2.0, 2.0, 22.0f},
        {"west of the grid", -0.01, 0.0, kNoData},
        {"north of the grid", 1.0, 2.01, kNoData},
        {"bilinear", 1.5, 0.25, 15.25f},
        {"last column uses the last cell", 2.0, 0.5, 20.5f},
        {"centre, h00 missing: h10 wins the tie", 0.5, 1.5, 11.0f},
        {"near h01", 0.1, 1.9, 2.0f},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), 0.0, kNoData},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(g.grid.InterpolateGridHeight(c.x, c.y), c.expected);
    }
    koElevationGrid empty;
    empty.InitGrid(1, DRect2(0, 10, 10, 0), 0, 0, 2, 2);
    ASSERT_TRUE(empty.AllocateStorage()); // every post -32768
    EXPECT_EQ(empty.InterpolateGridHeight(0.5, 0.5), kNoData);
}

TEST(koHeightFieldGrid3d, IntersectRay)
{
    SmallGrid g; // heights 0 .. 22 over x 0..20, z 0..-20
    struct Case
    {
        const char* name;
        FPoint3 origin, direction;
        bool hits;
        FPoint3 expected;
    } cases[] = {
        {"vertical down", {5, 100, -5}, {0, -1, 0}, true, {5, 5.5f, -5}},
        {"vertical up", {5, 100, -5}, {0, 1, 0}, false, {}},
        {"vertical up from below", {5, -100, -5}, {0, 1, 0}, true, {5, 5.5f, -5}},
        {"origin under the ground", {15, 0, -5}, {1, 0, 0}, false, {}},
        {"outside, pointing away", {-10, 50, -10}, {-1, -0.1f, 0}, false, {}},
        {"outside, pointing towards", {-10, 30, -10}, {1, -1, 0}, true, {9.5f, 10.5f, -10}},
        {"far outside, pointing towards", {-1.0e7f, 1.0e7f + 10.0f, -10}, {1, -1, 0}, true, {4.5f, 5.5f, -10}},
        {"passes beside the grid", {-10, 30, 10}, {1, -0.1f, 0}, false, {}},
        {"zero direction", {5, 100, -5}, {0, 0, 0}, true, {5, 5.5f, -5}},
        {"NaN direction", {5, 100, -5}, {std::nanf(""), -1, 0}, false, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FPoint3 hit;
        ASSERT_EQ(g.grid.IntersectRay(c.origin, c.direction, hit), c.hits);
        if (c.hits)
        {
            EXPECT_NEAR(hit.x, c.expected.x, 0.05);
            EXPECT_NEAR(hit.y, c.expected.y, 0.05);
            EXPECT_NEAR(hit.z, c.expected.z, 0.05);
        }
    }
    // The origin exactly on the ground.
    float ground;
    ASSERT_TRUE(g.grid.HeightAtWorldPoint(FPoint3(12, 0, -3), ground));
    FPoint3 hit;
    EXPECT_FALSE(g.grid.IntersectRay(FPoint3(12, ground, -3), FPoint3(1, -0.2f, 0), hit));

    // A grid that was never set up has no steps: refused instead of marching forever.
    koElevationGrid flat;
    EXPECT_FALSE(flat.IntersectRay(FPoint3(5, 10, -5), FPoint3(1, -1, 0), hit));
}

TEST(koHeightField3d, SideOfGroundAndEarthToGround)
{
    SmallGrid g;
    float ground;
    ASSERT_TRUE(g.grid.HeightAtWorldPoint(FPoint3(5, 0, -5), ground));
    EXPECT_EQ(g.grid.SideOfGround(FPoint3(5, ground, -5)), 0);
    EXPECT_EQ(g.grid.SideOfGround(FPoint3(5, ground + 0.01f, -5)), 1);
    EXPECT_EQ(g.grid.SideOfGround(FPoint3(5, ground - 1, -5)), 0);
    EXPECT_EQ(g.grid.SideOfGround(FPoint3(-5, 0, -5)), -1);

    FPoint3 world;
    ASSERT_TRUE(g.grid.EarthToGroundPoint(DPoint2(15, 5), world));
    EXPECT_FLOAT_EQ(world.x, 15.0f);
    EXPECT_FLOAT_EQ(world.z, -5.0f);
    EXPECT_FLOAT_EQ(world.y, 15.5f);
    EXPECT_FALSE(g.grid.EarthToGroundPoint(DPoint2(-15, 5), world));
}
