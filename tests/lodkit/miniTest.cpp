// Building and preprocessing level-of-detail maps, in both height variants.
#include "lodkit/mini.h"

#include "lodkit/KitTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <cmath>
#include <limits>
#include <vector>

// Builds maps in both height variants and checks the resulting size, spacing, heights, roughness
// values (d2) and deviations, then the inputs that must be refused. The core's state is static and
// outlives a test, so the fixture requires that no map is current and sets the level-of-detail
// parameters before and after. A TestMap builds a map and makes it current; tests that write
// heights directly must call update_map before they read d2. Refused calls are also checked for
// leaving earlier state as it was.
template <typename Core>
class MiniMap : public ::testing::Test
{
protected:
    // A map left over from an earlier test would be used by the static calls without notice, hence
    // the check for size 0.
    void SetUp() override
    {
        ASSERT_EQ(Core::state.map.size, 0);
        Core::set_lod_parameters(9.0f, 100.0f, 0.25f, 0.1f, 8);
        // Written directly because set_sea_level divides by the scale of the current map, and
        // there is none yet.
        Core::state.sea_level = mini_no_value;
    }
    // Several tests change the parameters, and they would carry over to later tests that build
    // maps without setting any.
    void TearDown() override { Core::set_lod_parameters(9.0f, 100.0f, 0.25f, 0.1f, 8); }

    // Every d2 byte of the current map is 0.
    static bool AllD2Zero()
    {
        // The array has one row and column fewer than the posts. It is scanned byte by byte since
        // one d2 value is spread over two bytes.
        const auto& m = Core::state.map;
        for (int i = 0; i < m.size - 1; i++)
            for (int j = 0; j < m.size - 1; j++)
                if (m.d2[i][j] != 0)
                    return false;
        return true;
    }
};

typedef ::testing::Types<mini, mini_float> Variants;
TYPED_TEST_SUITE(MiniMap, Variants);

TYPED_TEST(MiniMap, SizeAndSpacingFromInput)
{
    typedef HeightOf<TypeParam> H;
    struct Case
    {
        int given;
        int size;
        float spacing;
    };
    // Sizes grow to the next power of two plus one and the extent is kept. Six posts 2 apart span
    // 10, which nine posts divide into 8 steps of 1.25; two posts span 2, which becomes 2 steps of
    // 1.
    const Case cases[] = {{2, 3, 2.0f * 1 / 2}, {5, 5, 2.0f}, {6, 9, 2.0f * 5 / 8}, {17, 17, 2.0f}};
    // An image and a callback have to yield the same map.
    for (const Case& c : cases)
        for (bool callback : {false, true})
        {
            SCOPED_TRACE(testing::Message() << c.given << (callback ? " callback" : " image"));
            const std::vector<H> input = Grid<H>(c.given, [](int i, int j) { return 10 * i + j; });
            TestMap<TypeParam> map(input, c.given, 2.0f, 1.0f, 1.0f, callback);
            ASSERT_NE(map.heights, nullptr);
            EXPECT_EQ(map.size, c.size);
            EXPECT_FLOAT_EQ(map.spacing, c.spacing);
            EXPECT_EQ(TypeParam::state.map.size, c.size);
            if (c.given == c.size)
            {
                // Input row 0 lies at the smallest z, which is the map's last row.
                for (int i = 0; i < c.size; i++)
                {
                    EXPECT_EQ(map.At(i, c.size - 1), static_cast<H>(10 * i));
                    EXPECT_EQ(map.At(i, 0), static_cast<H>(10 * i + c.given - 1));
                }
            }
            else if (c.given == 6)
            {
                // Bilinear resampling keeps the input's extent: map column 8 is input column 5.
                EXPECT_EQ(map.At(8, 8), static_cast<H>(50));
                // Column 4 of the map falls on input column 4 * 5 / 8 = 2.5, halfway between 20
                // and 30.
                EXPECT_EQ(map.At(4, 8), static_cast<H>(25));
                EXPECT_EQ(map.At(0, 0), static_cast<H>(5));
            }
        }
}

// The resampler refills the current map in place: an input of the map's size is copied with the
// rows reversed, a smaller one is interpolated and rounded.
TYPED_TEST(MiniMap, ResampleHeightsRefillsTheCurrentMap)
{
    typedef HeightOf<TypeParam> H;
    const std::vector<H> flat = Grid<H>(3, [](int, int) { return 0; });
    TestMap<TypeParam> map(flat, 3, 1.0f, 1.0f, 1.0f, false);
    ASSERT_EQ(map.size, 3);
    const std::vector<H> same = Grid<H>(3, [](int i, int j) { return 10 * i + j; });
    // Works on the map already allocated, so the size passed is that of the input and not a
    // request for a new map size.
    TypeParam::resample_heights(same.data(), 3);
    EXPECT_EQ(map.At(2, 2), static_cast<H>(20));
    EXPECT_EQ(map.At(2, 0), static_cast<H>(22));
    const std::vector<H> corners = {0, 4, 8, 13};   // row-major 2 x 2, row 0 at the smallest z
    // The middle of the first input row is (0 + 4) / 2 = 2, that of the second is (8 + 13) / 2 =
    // 10.5, and the centre is the mean of all four, 25 / 4 = 6.25. The float variant is held to
    // the same whole numbers.
    TypeParam::resample_heights(corners.data(), 2);
    EXPECT_EQ(map.At(1, 2), static_cast<H>(2));
    EXPECT_EQ(map.At(1, 0), static_cast<H>(11));   // 10.5 rounds up
    EXPECT_EQ(map.At(1, 1), static_cast<H>(6));    // 6.25
}

TYPED_TEST(MiniMap, FlatAndEvenlySlopedMapsAreSmooth)
{
    typedef HeightOf<TypeParam> H;
    // Zero roughness must not depend on the slope discount: on a plane each edge midpoint equals
    // the mean of its ends, so there is no error to discount.
    for (float discount : {0.0f, 0.25f, 2.0f})
    {
        TypeParam::set_lod_parameters(9.0f, 100.0f, discount, 0.1f, 8);
        {
            TestMap<TypeParam> flat(Grid<H>(17, [](int, int) { return 7; }), 17);
            EXPECT_TRUE(this->AllD2Zero());
            // Deviations are indexed by node size, and 16 is the root of a map with 17 posts.
            EXPECT_EQ(TypeParam::state.map.deviation[16], 0);
        }
        TestMap<TypeParam> plane(Grid<H>(17, [](int i, int j) { return 3 * i - 5 * j; }), 17);
        EXPECT_TRUE(this->AllD2Zero()) << "discount " << discount;
    }
}

TYPED_TEST(MiniMap, SlopeDiscountOfAnEdge)
{
    // A plane falling along x with one edge midpoint moved: |a + b - 2m| = 10, |a - b| = 40.
    for (float discount : {0.25f, 0.0f})
    {
        TypeParam::set_lod_parameters(9.0f, 100.0f, discount, 0.1f, 8);
        TestMap<TypeParam> map(Grid<HeightOf<TypeParam>>(3, [](int i, int) { return 20 - 20 * i; }), 3);
        // On row 0 the ends are 20 and -20 and the midpoint drops from 0 to -5, giving an error of
        // 10. A discount of 0.25 * 40 = 10 cancels it exactly.
        map.heights[1][0] = -5;
        map.Select();
        // The height was written past the edit functions, so d2 still describes the plane until
        // this full refresh.
        TypeParam::update_map(0, 0);
        const float value = TypeParam::d2_value(1, 1, 2);
        if (discount > 0)
            EXPECT_EQ(value, 0.0f);
        else // e / spacing_mean / max_d2 / s = 10 / 1 / 100 / 2
            EXPECT_NEAR(value, 0.05f, 1.6e-5f);
    }
}

TYPED_TEST(MiniMap, LargestD2IsStoredAsAllOnes)
{
    TestMap<TypeParam> map(Grid<HeightOf<TypeParam>>(3, [](int, int) { return 0; }), 3);
    // The value 1 is stored as 65535 across two bytes, 255 in each. They sit in different cells
    // around the node's centre, which is why both positions are checked.
    TypeParam::raise_d2(1.0f, 1, 1, 1);
    EXPECT_EQ(map.d2[1][0], 255);
    EXPECT_EQ(map.d2[0][1], 255);
    // Reading back multiplies the 16-bit number by a step of about 1 / 65535. The expectation
    // repeats that product, so the comparison can be exact.
    EXPECT_EQ(TypeParam::d2_value(1, 1, 2), 65535 * 1.5259022e-05f);
    // A lower value leaves the larger stored one.
    TypeParam::raise_d2(0.5f, 1, 1, 1);
    EXPECT_EQ(map.d2[0][1], 255);
}

TYPED_TEST(MiniMap, QuickRefreshComputesOnlyTheRootDeviation)
{
    typedef HeightOf<TypeParam> H;
    TestMap<TypeParam> map(Grid<H>(17, [](int i, int j) { return (i * j) % 5; }), 17);
    TypeParam::update_map(2, 0);
    // The deviations of smaller nodes must carry the not_computed marker after a quick refresh, so
    // that old numbers cannot be mistaken for current ones.
    const auto* deviation = TypeParam::state.map.deviation;
    for (int s = 1; s < 16; s++)
        EXPECT_EQ(deviation[s], mini_height_traits<H>::not_computed) << s;
    EXPECT_EQ(deviation[0], 0);
    EXPECT_EQ(deviation[16], 4);
    // Nodes below 2 x 2^2 keep d2 0.
    EXPECT_EQ(TypeParam::d2_value(1, 1, 2), 0.0f);
    EXPECT_EQ(TypeParam::d2_value(2, 2, 4), 0.0f);
}

TYPED_TEST(MiniMap, CliffAtMinimumResolutionBuilds)
{
    // At the smallest allowed resolution every propagation step multiplies d2 by more than 2,
    // and with an uneven cell aspect a child's reach passes its target's: the values saturate.
    typedef HeightOf<TypeParam> H;
    // 1 is the smallest resolution that set_lod_parameters accepts; 0.99 is refused.
    TypeParam::set_lod_parameters(1.0f, 100.0f, 0.25f, 0.1f, 8);
    for (float aspect : {1.0f, 0.3f, 3.0f})
    {
        SCOPED_TRACE(aspect);
        // Column 101 is the first high one. An edge from column 100 to 102 has ends 0 and 3000 and
        // midpoint 3000, an error of 3000. At aspect 1 that gives 3000 / 1 / 100 / 2 = 15 before
        // any discount, far above the largest storable value of 1.
        const std::vector<H> cliff = Grid<H>(257, [](int i, int j) { return (i > 100 && j > 60) ? 3000 : 0; });
        HandlerLog::Calls().clear();
        register_error_handler(&HandlerLog::Handler);
        // The map is built inside the guard so that a fatal report during the build becomes a
        // failed check. Warnings are caught separately by the handler log.
        bool built = kit_guard([&] {
            TestMap<TypeParam> map(cliff, 257, 1.0f, 1.0f, aspect);
            // A node on the cliff's corner takes the largest value, and its propagated value
            // (more than 1 unclamped) reaches its parent as the largest value too.
            EXPECT_EQ(TypeParam::d2_value(101, 61, 2), 65535 * 1.5259022e-05f);
            EXPECT_EQ(TypeParam::d2_value(102, 62, 4), 65535 * 1.5259022e-05f);
            EXPECT_GT(TypeParam::d2_value(128, 128, 256), 0.0f);
        });
        register_error_handler(nullptr);
        EXPECT_TRUE(built);
        EXPECT_TRUE(HandlerLog::Calls().empty());
    }
}

TYPED_TEST(MiniMap, InvalidBuildInputsAreFatalAndLeaveTheCurrentMap)
{
    typedef HeightOf<TypeParam> H;
    TestMap<TypeParam> current(Grid<H>(5, [](int i, int) { return i; }), 5);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        int size;
        float spacing, scale, aspect;
        bool source;
    };
    // Each row spoils one input or one product. Five posts span 4 steps, so a spacing of 3e38
    // gives 1.2e39, beyond float, and 1e37 gives 4e37, above the limit. The z spacing is spacing
    // times aspect: 1e30 * 1e10 overflows, and 1e-30 * 1e-20 underflows to 0.
    const Case cases[] = {
        {"size 1", 1, 1, 1, 1, true},          {"size above maximum", 40000, 1, 1, 1, true},
        {"size INT_MAX", INT_MAX, 1, 1, 1, true}, {"spacing 0", 5, 0, 1, 1, true},
        {"spacing NaN", 5, nan, 1, 1, true},   {"spacing inf", 5, inf, 1, 1, true},
        {"scale -1", 5, 1, -1, 1, true},       {"scale NaN", 5, 1, nan, 1, true},
        {"aspect 0", 5, 1, 1, 0, true},        {"aspect -2", 5, 1, 1, -2, true},
        {"aspect NaN", 5, 1, 1, nan, true},    {"no image, no callback", 5, 1, 1, 1, false},
        // Finite values whose products are not: an infinite or vanishing post spacing would
        // make every later cell lookup divide by infinity or zero.
        {"extent overflows", 5, 3e38f, 1, 1, true}, {"extent above 1e37", 5, 1e37f, 1, 1, true},
        {"z extent overflows", 5, 1e30f, 1, 1e10f, true}, {"z spacing vanishes", 5, 1e-30f, 1, 1e-20f, true},
    };
    // Holds 25 heights, enough for size 5 only. The oversized requests must therefore be refused
    // before the image is read.
    const std::vector<H> image(25, 1);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        unsigned char** d2 = nullptr;
        // Size and spacing are passed by pointer and can be overwritten by a build, so each case
        // works on copies; the size must come back unchanged after a refusal.
        int size = c.size;
        float spacing = c.spacing;
        EXPECT_TRUE(RaisesFatal("mini", [&] {
            TypeParam::init_map(c.source ? image.data() : nullptr, &d2, &size, &spacing, c.scale,
                                c.aspect, nullptr, nullptr, 0);
        }));
        EXPECT_EQ(size, c.size);
        // The same height pointer as before shows that the inputs are checked before the current
        // map is replaced.
        EXPECT_EQ(TypeParam::state.map.heights, current.heights);
        EXPECT_EQ(TypeParam::state.map.size, 5);
    }
}

TYPED_TEST(MiniMap, InvalidLodParametersAreFatal)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float minRes, maxD2, slope, safety;
        int depth;
    };
    // Each row has a single bad value among otherwise accepted ones, so a missing check cannot
    // hide behind another.
    const Case cases[] = {{0.99f, 100, 0.25f, 0.1f, 8}, {1, 0, 0.25f, 0.1f, 8},
                          {1, 100, -0.1f, 0.1f, 8},     {1, 100, 0.25f, -1, 8},
                          {1, 100, 0.25f, 0.1f, -1},    {nan, 100, 0.25f, 0.1f, 8},
                          {1, nan, 0.25f, 0.1f, 8},     {1, 100, nan, 0.1f, 8}};
    for (const Case& c : cases)
    {
        EXPECT_TRUE(RaisesFatal("mini", [&] {
            TypeParam::set_lod_parameters(c.minRes, c.maxD2, c.slope, c.safety, c.depth);
        }));
        // Still the 9 from SetUp, so a refused call has not stored its other, valid arguments
        // either.
        EXPECT_EQ(TypeParam::state.lod.min_resolution, 9.0f);
    }
}

TYPED_TEST(MiniMap, OperationsWithoutAMapAreFatal)
{
    float nx, ny, nz;
    int w = 4, h = 4;
    const unsigned char pixels[48] = {};
    const unsigned char fog[4] = {};
    // SetUp has made sure that no map is current. The captured locals are valid arguments, which
    // leaves the missing map as the reason for the report.
    std::vector<std::function<void()>> ops = {
        [] { TypeParam::update_map(0, 0); },
        [] { TypeParam::release_map(); },
        [] { TypeParam::post_height(0, 0); },
        [] { TypeParam::surface_height(0, 0); },
        [] { TypeParam::fog_thickness(0, 0); },
        [&] { TypeParam::surface_normal(0, 0, &nx, &ny, &nz); },
        [] { TypeParam::local_height(0, 0); },
        [&] { TypeParam::height_at_fraction(0.5f, 0.5f, &nx); },
        [&] { TypeParam::normal_at_fraction(0.5f, 0.5f, &nx, &nz); },
        [] { TypeParam::set_post_height(0, 0, 1); },
        [] { TypeParam::set_height_at(0, 0, 1); },
        [&] { TypeParam::init_fog_map(fog, 2, 1, 0, 0, 0, 1, 1, 1, 0); },
        [&] { TypeParam::set_map_texture(pixels, &w, &h, 0, 0, 0, 0); },
        [] { TypeParam::is_map_visible(0, 0, 0, 0, 0, -1, 0, 1, 0, 30, 1, 1, 100); },
        [] { TypeParam::needed_grid_size(1, 0, 0, 0, 30); },
    };
    // The index in the message identifies the failing entry, since the lambdas have no names.
    for (size_t k = 0; k < ops.size(); k++)
        EXPECT_TRUE(RaisesFatal("mini", ops[k])) << "operation " << k;
}

TYPED_TEST(MiniMap, SeaLevelInHeightUnits)
{
    TestMap<TypeParam> map(Grid<HeightOf<TypeParam>>(3, [](int, int) { return 0; }), 3, 1.0f, 2.0f);
    // The level is given in world units and kept in height units: 10 / 2 = 5. The mini_no_value
    // marker below is stored as it is, without the division.
    TypeParam::set_sea_level(10.0f);
    EXPECT_EQ(TypeParam::state.sea_level, 5.0f);
    TypeParam::set_sea_level(mini_no_value);
    EXPECT_EQ(TypeParam::state.sea_level, mini_no_value);
    // A map flattened to scale 0 has no sea.
    map.Select(0.0f);
    TypeParam::set_sea_level(10.0f);
    EXPECT_EQ(TypeParam::state.sea_level, mini_no_value);
}
