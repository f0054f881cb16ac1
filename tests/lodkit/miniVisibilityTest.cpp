// The visibility test and the needed grid size, in both height variants.
#include "lodkit/mini.h"

#include "lodkit/KitTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

template <typename Core>
class MiniVisibility : public ::testing::Test
{
protected:
    typedef HeightOf<Core> H;
    // A flat 9 x 9 map, 10 apart, centred on (500, 0, 0).
    MiniVisibility() : map(Grid<H>(9, [](int, int) { return 0; }), 9, 10.0f)
    {
        map.origin[0] = 500.0f;
        map.Select();
        Core::set_sea_level(mini_no_value);
    }
    ~MiniVisibility() override { Core::set_sea_level(mini_no_value); }

    // Eye at (0, y, 0) looking along dx, dz with the given field of view.
    static int Visible(float y, float dx, float dz, float fovy, float ux = 0, float uy = 1, float uz = 0)
    {
        return Core::is_map_visible(0, y, 0, dx, 0, dz, ux, uy, uz, fovy, 1.0f, 1.0f, 10000.0f);
    }

    TestMap<Core> map;
};

typedef ::testing::Types<mini, mini_float> Variants;
TYPED_TEST_SUITE(MiniVisibility, Variants);

TYPED_TEST(MiniVisibility, MapsInFrontBehindAndBeside)
{
    EXPECT_EQ(this->Visible(0, 1, 0, 30), 1);    // looking at it
    EXPECT_EQ(this->Visible(0, -1, 0, 30), 0);   // behind the eye
    EXPECT_EQ(this->Visible(0, 0, 1, 30), 0);    // beside
    EXPECT_EQ(this->Visible(0, 1, 0, -200), 1);  // orthographic, 200 wide
    EXPECT_EQ(this->Visible(0, -1, 0, -200), 0);
    EXPECT_EQ(this->Visible(0, 0, 1, -200), 0);
    EXPECT_EQ(TypeParam::is_map_visible(0, 0, 0, 1, 0, 0, 0, 1, 0, 30, 1, 1, 100), 0);   // beyond far
}

TYPED_TEST(MiniVisibility, DegenerateViews)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // No field of view, or an up vector along the direction: nothing rules the map out.
    EXPECT_EQ(this->Visible(0, -1, 0, 0), 1);
    EXPECT_EQ(this->Visible(0, -1, 0, 30, 1, 0, 0), 1);
    EXPECT_EQ(this->Visible(0, -1, 0, -50, 0, 0, 0), 1);
    EXPECT_TRUE(RaisesFatal("mini", [this] { this->Visible(0, 1, 0, 180); }));
    EXPECT_TRUE(RaisesFatal("mini", [this] { this->Visible(0, 0, 0, 30); }));
    EXPECT_TRUE(RaisesFatal("mini", [this, nan] { this->Visible(nan, 1, 0, 30); }));
    EXPECT_TRUE(RaisesFatal("mini", [] { TypeParam::is_map_visible(0, 0, 0, 1, 0, 0, 0, 1, 0, 30, 0, 1, 100); }));
    EXPECT_TRUE(RaisesFatal("mini", [] { TypeParam::is_map_visible(0, 0, 0, 1, 0, 0, 0, 1, 0, 30, 1, 5, 5); }));
}

TYPED_TEST(MiniVisibility, BoxReachesTheSeaAboveAndBelow)
{
    // Looking level at height 2000 with a narrow view: the flat map at height 0 is out of view...
    EXPECT_EQ(this->Visible(2000, 1, 0, 10), 0);
    // ...but a sea surface at 1990 above it is in view.
    TypeParam::set_sea_level(1990.0f);
    EXPECT_EQ(this->Visible(2000, 1, 0, 10), 1);
    // A sea far below a map seen from below it.
    TypeParam::set_sea_level(-1990.0f);
    EXPECT_EQ(this->Visible(-2000, 1, 0, 10), 1);
}

TYPED_TEST(MiniVisibility, NeededGridSize)
{
    // Over the map at ground level: the ground safety takes the height to 0.
    EXPECT_EQ(TypeParam::needed_grid_size(1, 500, 0, 0, 30), 9);
    // Far away.
    EXPECT_EQ(TypeParam::needed_grid_size(1, 1e6f, 0, 0, 30), 3);
    // f = 1/16 with d = 1: a distance of a quarter of (size - 1) x spacing x min resolution
    // beyond the map's edge, i.e. 0.25 x 8 x 10 x 9 = 180 from x = 540.
    TypeParam::set_lod_parameters(9.0f, 100.0f, 0.25f, 0.0f, 8);
    EXPECT_EQ(TypeParam::needed_grid_size(1, 720, 0, 0, 30), 9);
    {
        TestMap<TypeParam> big(Grid<HeightOf<TypeParam>>(65, [](int, int) { return 0; }), 65, 10.0f);
        // 0.25 x 64 x 10 x 9 = 1440 beyond the edge at 320: L = 2, p = 3.
        EXPECT_EQ(TypeParam::needed_grid_size(1, 320 + 1440, 0, 0, 30), 9);
        // Orthographic: f = 1 / 9^2, L = 3.17, p = 5.
        EXPECT_EQ(TypeParam::needed_grid_size(1, 0, 0, 0, -100), 33);
        EXPECT_EQ(TypeParam::needed_grid_size(1, std::numeric_limits<float>::quiet_NaN(), 0, 0, 30), 3);
    }
    TypeParam::set_lod_parameters(9.0f, 100.0f, 0.25f, 0.1f, 8);
}
