// Height queries and edits of level-of-detail maps, in both height variants.
#include "lodkit/mini.h"

#include "lodkit/KitTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

// Exercises height queries, surface normals and post edits with the same typed tests for mini and
// mini_float. The queries are static and answer for the current map, which a TestMap becomes on
// construction or through Select, so the order of those steps decides what a query sees. The
// fixture's map has an offset origin, a scale and unequal x and z spacings, so a mixed-up axis or
// a forgotten factor shows. Off the map, heights are mini_no_value, normals are zero and edits
// return 0.
template <typename Core>
class MiniQuery : public ::testing::Test
{
protected:
    typedef HeightOf<Core> H;

    // 5 x 5 posts 10 apart (x) and 20 apart (z), scale 2, centred on (100, 50, -30).
    MiniQuery()
        : map(Grid<H>(5, [](int i, int j) { return (i * 3 + j * 7) % 11; }), 5, 10.0f, 2.0f, 2.0f)
    {
        // The origin is changed after construction, so Select has to follow before the queries can
        // use it.
        map.origin[0] = 100.0f;
        map.origin[1] = 50.0f;
        map.origin[2] = -30.0f;
        map.Select();
    }

    // Post 2 is the middle column, so X(0) is 80 and X(4) is 120. Fractions give positions between
    // posts or beyond the edge.
    float X(float i) const { return 100.0f + (i - 2) * 10.0f; }
    // Rows run against z: Z(0) is 10, the largest z of the map, and Z(4) is -70, the smallest.
    float Z(float j) const { return -30.0f + (2 - j) * 20.0f; }
    float World(int i, int j) const { return map.At(i, j) * 2.0f + 50.0f; }

    TestMap<Core> map;
};

typedef ::testing::Types<mini, mini_float> Variants;
TYPED_TEST_SUITE(MiniQuery, Variants);

TYPED_TEST(MiniQuery, SurfaceHeightAtPostsCellsAndEdges)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (int i = 0; i < 5; i++)
        for (int j = 0; j < 5; j++)
        {
            EXPECT_FLOAT_EQ(TypeParam::post_height(i, j), this->World(i, j));
            EXPECT_FLOAT_EQ(TypeParam::surface_height(this->X(i), this->Z(j)), this->World(i, j));
        }
    // Cell (i, k) between rows 4 - k and 3 - k: its centre lies on the cell's diagonal.
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 4; k++)
        {
            // k counts cells from the smallest z while rows count from the largest, so cell k lies
            // between rows 4 - k and 3 - k.
            const int r0 = 4 - k, r1 = 3 - k;
            // The splitting diagonal alternates like a chessboard. Cell (0, 0) has i + k even and
            // is split from post (0, 4) to post (1, 3): their world heights 62 and 54 give 58 at
            // the centre, where the other diagonal would give 69.
            const float expected = (i + k) % 2 == 0
                                       ? (this->World(i, r0) + this->World(i + 1, r1)) / 2
                                       : (this->World(i + 1, r0) + this->World(i, r1)) / 2;
            EXPECT_NEAR(TypeParam::surface_height(this->X(i + 0.5f), this->Z(r0 - 0.5f)), expected, 1e-4);
        }
    struct Case
    {
        const char* name;
        float x, z, expected;
    };
    // A position up to 0.4 of a cell outside still takes the edge's height, while 0.6 of a cell
    // outside has none. The last column and row are included because no further cell begins there.
    const Case cases[] = {
        {"0.4 west", this->X(-0.4f), this->Z(1), this->World(0, 1)},
        {"0.6 west", this->X(-0.6f), this->Z(1), mini_no_value},
        {"0.4 east", this->X(4.4f), this->Z(2), this->World(4, 2)},
        {"0.4 beyond smallest z", this->X(3), this->Z(4.4f), this->World(3, 4)},
        {"0.6 beyond largest z", this->X(3), this->Z(-0.6f), mini_no_value},
        {"last column and row", this->X(4), this->Z(0), this->World(4, 0)},
        {"x not a number", nan, this->Z(1), mini_no_value},
        {"z not a number", this->X(1), nan, mini_no_value},
        {"infinite", inf, -inf, mini_no_value},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(TypeParam::surface_height(c.x, c.z), c.expected) << c.name;

    // Fractions: (0, 1) is the smallest-x, smallest-z corner.
    float h = 0;
    TypeParam::height_at_fraction(0.0f, 1.0f, &h);
    EXPECT_FLOAT_EQ(h, this->World(0, 4));
    TypeParam::height_at_fraction(1.0f, 0.0f, &h);
    EXPECT_FLOAT_EQ(h, this->World(4, 0));
    // Local heights are taken at the nearest point of the map.
    EXPECT_FLOAT_EQ(TypeParam::local_height(-1000.0f, 1000.0f), this->World(0, 0) - 50.0f);
    // No fog map has been set, so the thickness is 0 rather than mini_no_value.
    EXPECT_EQ(TypeParam::fog_thickness(this->X(1), this->Z(1)), 0.0f);
}

TYPED_TEST(MiniQuery, PostsOutsideTheMapHaveNoHeightAndTakeNoEdit)
{
    // The last pair holds the smallest int, written as a difference because 2147483648 does not
    // fit an int before the minus is applied. It catches range checks that do arithmetic on the
    // index first.
    const int outside[][2] = {{-1, 0}, {0, -1}, {5, 0}, {0, 5}, {-2147483647 - 1, 3}};
    for (const auto& p : outside)
    {
        EXPECT_EQ(TypeParam::post_height(p[0], p[1]), mini_no_value);
        EXPECT_EQ(TypeParam::set_post_height(p[0], p[1], 3.0f), 0);
        EXPECT_EQ(TypeParam::set_post_world_height(p[0], p[1], 3.0f), 0);
    }
    EXPECT_EQ(TypeParam::set_height_at(this->X(-1), this->Z(0), 5.0f), 0);

    // Positions that are not numbers lie outside the map for every query and edit.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Starting from 1 shows that the outputs are really written with zeros and not left alone.
    float nx = 1, ny = 1, nz = 1;
    TypeParam::surface_normal(nan, this->Z(1), &nx, &ny, &nz);
    EXPECT_EQ(nx + ny + nz, 0.0f);
    EXPECT_EQ(TypeParam::set_height_at(this->X(1), nan, 5.0f), 0);
    EXPECT_EQ(TypeParam::set_world_height_at(nan, nan, 5.0f), 0);
    EXPECT_EQ(TypeParam::local_height(nan, 0.0f), mini_no_value);
}

TEST(MiniQueryFloat, HeightsThatAreNotNumbersDoNotBreakTheBuild)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> grid = Grid<float>(9, [](int i, int j) { return i + j; });
    // The grid is indexed as column + 9 * row, so this spoils the centre post and the next line
    // spoils column 1 of input row 7.
    grid[4 + 9 * 4] = nan;
    grid[1 + 9 * 7] = inf;
    EXPECT_TRUE(kit_guard([&] {
        TestMap<mini_float> map(grid, 9);
        EXPECT_GT(mini_float::d2_value(4, 4, 8), 0.0f);   // the finite roughness still counts
        // With spacing 1 and nine centred posts, x = -4 and z = -4 meet column 0 of input row 0,
        // whose height is 0 + 0.
        EXPECT_FLOAT_EQ(mini_float::surface_height(-4.0f, -4.0f), 0.0f);
    }));
}

TYPED_TEST(MiniQuery, NormalsPointUpAndAgainstTheSlope)
{
    typedef HeightOf<TypeParam> H;
    struct Case
    {
        const char* name;
        int kind;   // 0 flat, 1 rising towards +x, 2 rising towards +z
    };
    for (const Case& c : {Case{"flat", 0}, Case{"+x", 1}, Case{"+z", 2}})
    {
        SCOPED_TRACE(c.name);
        const int kind = c.kind;
        // This map takes the fixture map's place as the current one. Input row j = 0 lies at the
        // smallest z, so returning j makes the ground rise towards +z.
        TestMap<TypeParam> plane(Grid<H>(5, [kind](int i, int j) { return kind == 0 ? 3 : kind == 1 ? i : j; }), 5);
        for (float x : {-1.3f, 0.2f, 1.9f})
        {
            float nx, ny, nz;
            TypeParam::surface_normal(x, 0.7f, &nx, &ny, &nz);
            EXPECT_NEAR(nx * nx + ny * ny + nz * nz, 1.0f, 1e-5f);
            EXPECT_GT(ny, 0.0f);
            if (kind == 0)
            {
                EXPECT_EQ(nx, 0.0f);
                EXPECT_EQ(nz, 0.0f);
            }
            if (kind == 1)
            {
                EXPECT_LT(nx, 0.0f);
                EXPECT_NEAR(nz, 0.0f, 1e-6f);
            }
            if (kind == 2)
            {
                EXPECT_LT(nz, 0.0f);
                EXPECT_NEAR(nx, 0.0f, 1e-6f);
            }
        }
        float nx = 1, ny = 1, nz = 1;
        TypeParam::surface_normal(100.0f, 0.0f, &nx, &ny, &nz);
        EXPECT_EQ(nx + ny + nz, 0.0f);
        // This variant reports just x and z. A slope rising towards +x must give a negative nx,
        // and the flat and +z planes must not.
        TypeParam::normal_at_fraction(0.5f, 0.5f, &nx, &nz);
        EXPECT_EQ(kind == 1, nx < 0.0f);
    }
}

TYPED_TEST(MiniQuery, NormalsOfTheSmallestSpacingsAndLargestHeights)
{
    // A map's values may be any the build accepts: the normal of a cell whose float cross
    // product would vanish (the smallest spacings) or overflow (the largest heights) is still
    // a unit vector, and a query is never a fatal report.
    typedef HeightOf<TypeParam> H;
    struct Case
    {
        const char* name;
        float spacing, scale;
        int rise;   // height step per column
    };
    // A spacing of 1e-23 squared is 1e-46, below the smallest float, so a plain cross product
    // would become 0. In the last case the step per column is 8000 * 1e34 = 8e37, whose square
    // overflows, while the highest post, 32000 * 1e34 = 3.2e38, still fits a float and 32000 fits
    // a short.
    for (const Case& c : {Case{"tiny spacing, flat", 1e-23f, 1.0f, 0}, Case{"tiny spacing, slope", 1e-23f, 1e-20f, 1},
                          Case{"huge heights", 1.0f, 1e34f, 8000}})
    {
        SCOPED_TRACE(c.name);
        const int rise = c.rise;
        TestMap<TypeParam> map(Grid<H>(5, [rise](int i, int) { return i * rise; }), 5, c.spacing, c.scale);
        HandlerLog::Calls().clear();
        register_error_handler(&HandlerLog::Handler);
        float nx = 0, ny = 0, nz = 0;
        // The guard catches a fatal report and the handler log catches a mere warning; neither may
        // happen.
        EXPECT_TRUE(kit_guard([&] { TypeParam::surface_normal(0.3f * c.spacing, 0.6f * c.spacing, &nx, &ny, &nz); }));
        register_error_handler(nullptr);
        EXPECT_TRUE(HandlerLog::Calls().empty());
        EXPECT_NEAR(nx * nx + ny * ny + nz * nz, 1.0f, 1e-5f);
        // Zero is allowed here, because on a slope of 8e37 the upward part is only about 1e-38.
        EXPECT_GE(ny, 0.0f);
        EXPECT_EQ(rise == 0, nx == 0.0f);
        EXPECT_NEAR(nz, 0.0f, 1e-6f);
    }
}

TYPED_TEST(MiniQuery, EditsAtPostsAndCellCentres)
{
    typedef HeightOf<TypeParam> H;
    TestMap<TypeParam> map(Grid<H>(5, [](int, int) { return 0; }), 5);
    // World (0, 0) is post (2, 2); the cell to its north-east has corners (2, 2), (3, 2), (2, 1), (3, 1).
    EXPECT_EQ(TypeParam::set_height_at(0.0f, 0.0f, 40.0f), 1);
    EXPECT_EQ(map.At(2, 2), 40);
    EXPECT_EQ(map.At(3, 2), 0);
    EXPECT_EQ(map.At(2, 1), 0);
    EXPECT_EQ(map.At(3, 1), 0);
    // The point is the centre of a cell, so each corner moves a quarter of the way to 80: the
    // three zeros become 20, and post (2, 2) goes from 40 to 40 + (80 - 40) / 4 = 50.
    EXPECT_EQ(TypeParam::set_height_at(-0.5f, -0.5f, 80.0f), 1);
    EXPECT_EQ(map.At(1, 3), 20);
    EXPECT_EQ(map.At(2, 3), 20);
    EXPECT_EQ(map.At(1, 2), 20);
    EXPECT_EQ(map.At(2, 2), 50);
    EXPECT_EQ(TypeParam::set_post_world_height(0, 0, 12.0f), 1);
    EXPECT_EQ(TypeParam::post_height(0, 0), 12.0f);

    // The edits reach the d2 values only with the refresh, quick or full.
    EXPECT_EQ(TypeParam::d2_value(2, 2, 4), 0.0f);
    // With 1 as the first argument, nodes smaller than 2 * 2^1 = 4 are skipped. The root of this 5
    // x 5 map has size 4 and is refreshed, but its children of size 2 wait for the full update.
    TypeParam::update_map(1, 0);
    EXPECT_GT(TypeParam::d2_value(2, 2, 4), 0.0f);
    EXPECT_EQ(TypeParam::d2_value(1, 1, 2), 0.0f);
    TypeParam::update_map(0, 0);
    EXPECT_GT(TypeParam::d2_value(1, 1, 2), 0.0f);

    // Edits from world heights need a scale to divide by.
    map.Select(0.0f);
    EXPECT_TRUE(RaisesFatal("mini", [] { TypeParam::set_post_world_height(1, 1, 5.0f); }));
    EXPECT_TRUE(RaisesFatal("mini", [] { TypeParam::set_world_height_at(0, 0, 5.0f); }));
}

TEST(MiniQueryShort, PostHeightsAreRoundedAndClamped)
{
    TestMap<mini> map(Grid<short>(3, [](int, int) { return 0; }), 3);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float value;
        short stored;
    };
    // Rounding takes the floor of value + 0.5, so halves go up: 2.5 becomes 3 and -2.5 becomes -2,
    // while -2.6 becomes -3. Values outside the range of short are clamped instead of wrapping
    // round.
    for (const Case& c : {Case{40000.0f, 32767}, Case{-40000.0f, -32768}, Case{2.5f, 3},
                          Case{-2.5f, -2}, Case{-2.6f, -3}, Case{32767.4f, 32767}})
    {
        EXPECT_EQ(mini::set_post_height(1, 1, c.value), 1);
        EXPECT_EQ(map.At(1, 1), c.stored) << c.value;
    }
    // A value that is not a number is no height.
    EXPECT_EQ(mini::set_post_height(1, 1, nan), 0);
    // 32767 is what the last table row stored, so the refused edit left the post untouched.
    EXPECT_EQ(map.At(1, 1), 32767);

    // The float variant keeps the fraction that the short one rounds away.
    TestMap<mini_float> fmap(Grid<float>(3, [](int, int) { return 0; }), 3);
    EXPECT_EQ(mini_float::set_post_height(1, 1, 2.5f), 1);
    EXPECT_EQ(fmap.At(1, 1), 2.5f);
}
