// Fog maps, fog prisms and their drawing, in both height variants.
#include "lodkit/mini.h"

#include "lodkit/GLTestContext.h"
#include "lodkit/KitTestSupport.h"
#include "lodkit/miniOGL.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

// Runs every test below once per core variant. The core keeps its selected map, callbacks and
// prism cache in static state, so the fixture resets what one test could leave for the next.
template <typename Core>
class MiniFog : public ::testing::Test
{
protected:
    typedef HeightOf<Core> H;
    void SetUp() override
    {
        // A map still selected by an earlier test stops this one before it can work on foreign
        // state.
        ASSERT_EQ(Core::state.map.size, 0);
        Core::state.current_callbacks.prism = nullptr;
    }
    void TearDown() override
    {
        // Only the count is reset. The cache's array and capacity stay as they are.
        Core::state.current_callbacks.prism = nullptr;
        Core::state.prisms.count = 0;
    }

    // Builds the fog map of the map and keeps it in the map so that it is selected and freed.
    static void AddFog(TestMap<Core>& map, const std::vector<unsigned char>& image, int n,
                       float fogScale, float fogOffset, int skipLevels = 0)
    {
        // init_fog_map() works on the selected map, so the map has to be selected before the call.
        map.Select();
        map.fog = Core::init_fog_map(image.data(), n, fogScale, fogOffset, 0.0f, 1.0f, 1.0f, 1.0f,
                                     1.0f, skipLevels);
        // Stored so that a later Select() passes on the same scale and offset the fog map was
        // built with.
        map.fogScale = fogScale;
        map.fogOffset = fogOffset;
    }
};

typedef ::testing::Types<mini, mini_float> Variants;
TYPED_TEST_SUITE(MiniFog, Variants);

TYPED_TEST(MiniFog, NoImageLeavesTheMapAlone)
{
    typedef HeightOf<TypeParam> H;
    TestMap<TypeParam> map(Grid<H>(9, [](int i, int j) { return (i * j) % 4; }), 9);
    const std::vector<unsigned char> before(map.d2[3], map.d2[3] + 8);
    const auto deviation = TypeParam::state.map.deviation[8];
    EXPECT_EQ(TypeParam::init_fog_map(nullptr, 9, 1, 0, 0, 0, 1, 1, 1, 0), nullptr);
    // Neither the roughness bytes nor the root's error bound may change when there is no image.
    EXPECT_EQ(std::vector<unsigned char>(map.d2[3], map.d2[3] + 8), before);
    EXPECT_EQ(TypeParam::state.map.deviation[8], deviation);
}

TYPED_TEST(MiniFog, ZeroFogRaisesTheDeviationOnly)
{
    typedef HeightOf<TypeParam> H;
    // Built with skip levels 2: only the root's deviation is computed, the rest not.
    TestMap<TypeParam> map(Grid<H>(9, [](int i, int) { return i % 2 ? 3 : 0; }), 9, 1.0f, 2.0f, 1.0f, false, 2);
    const auto root = TypeParam::state.map.deviation[8];
    const std::vector<unsigned char> before(map.d2[1], map.d2[1] + 8);
    // The skip levels match those of the map. The fixture's base class depends on TypeParam, so
    // AddFog is reached through this->.
    this->AddFog(map, std::vector<unsigned char>(81, 0), 9, 0.01f, 1.0f, 2);
    ASSERT_NE(map.fog, nullptr);
    // Fog of equal thickness everywhere adds no roughness, so the d2 bytes stay.
    EXPECT_EQ(std::vector<unsigned char>(map.d2[1], map.d2[1] + 8), before);
    // (255 x 0.01 + 1) / 2 = 1.775 height units.
    const float raised = static_cast<float>(root) + 1.775f;
    // Short heights can't hold the fraction and are rounded up, so that the bound still covers the
    // fog: a root of 3 would give 4.775 and be stored as 5.
    if (sizeof(H) == sizeof(short))
        EXPECT_EQ(TypeParam::state.map.deviation[8], std::ceil(raised));
    else
        EXPECT_FLOAT_EQ(TypeParam::state.map.deviation[8], raised);
    // The marker for a skipped level must survive. Adding the fog to it would make the level look
    // computed.
    EXPECT_EQ(TypeParam::state.map.deviation[4], mini_height_traits<H>::not_computed);
    EXPECT_EQ(TypeParam::state.map.deviation[2], mini_height_traits<H>::not_computed);
}

TYPED_TEST(MiniFog, FogLayerThicknessAndRoughness)
{
    typedef HeightOf<TypeParam> H;
    TestMap<TypeParam> map(Grid<H>(9, [](int, int) { return 0; }), 9);
    std::vector<unsigned char> fog(81, 10);
    fog[4 + 9 * 4] = 200;   // a bump in the middle
    this->AddFog(map, fog, 9, 0.5f, 2.0f);
    // Selecting again makes the fog map and the scale stored by AddFog current for the queries
    // below.
    map.Select();
    // Thickness is the byte times the fog scale, without the offset: 10 x 0.5 = 5. Coordinates
    // count from the map's centre, so 0, 0 hits the bump: 200 x 0.5 = 100.
    EXPECT_FLOAT_EQ(TypeParam::fog_thickness(-3.0f, -3.0f), 5.0f);
    EXPECT_FLOAT_EQ(TypeParam::fog_thickness(0.0f, 0.0f), 100.0f);
    // Outside the map there is no fog; the value at the edge is not carried on.
    EXPECT_EQ(TypeParam::fog_thickness(10.0f, 0.0f), 0.0f);
    // The flat map's d2 values now follow the fog layer.
    EXPECT_GT(TypeParam::d2_value(4, 4, 8), 0.0f);
    // The block of width 2 around 3, 3 spans samples 2 to 4 and touches the bump at its corner 4,
    // 4. The one around 1, 1 spans 0 to 2, where the fog is even.
    EXPECT_GT(TypeParam::d2_value(3, 3, 2), 0.0f);
    EXPECT_EQ(TypeParam::d2_value(1, 1, 2), 0.0f);
}

TYPED_TEST(MiniFog, InvalidFogInputsAreFatal)
{
    typedef HeightOf<TypeParam> H;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const unsigned char image[4] = {};
    TestMap<TypeParam> map(Grid<H>(3, [](int, int) { return 0; }), 3);
    struct Case
    {
        const char* name;
        int size;
        float scale, offset, emission, attenuation;
    };
    // Each row spoils one value of the valid call further down, which uses size 2, scale 1 and
    // zeros.
    const Case cases[] = {{"size 1", 1, 1, 0, 0, 0},      {"scale 0", 2, 0, 0, 0, 0},
                          {"scale NaN", 2, nan, 0, 0, 0}, {"offset -1", 2, 1, -1, 0, 0},
                          {"emission -1", 2, 1, 0, -1, 0}, {"attenuation -1", 2, 1, 0, 0, -1}};
    // These run while the map has no fog yet. Afterwards every call would be refused for that
    // reason and the rows would prove nothing.
    for (const Case& c : cases)
        EXPECT_TRUE(RaisesFatal("mini", [&] {
            TypeParam::init_fog_map(image, c.size, c.scale, c.offset, c.emission, c.attenuation, 1, 1, 1, 0);
        })) << c.name;
    map.fog = TypeParam::init_fog_map(image, 2, 1, 0, 0, 0, 1, 1, 1, 0);
    map.fogScale = 1;
    map.Select();
    // The selected map already has a fog map, so even valid arguments are refused.
    EXPECT_TRUE(RaisesFatal("mini", [&] { TypeParam::init_fog_map(image, 2, 1, 0, 0, 0, 1, 1, 1, 0); }));

    // A flattened map (scale 0) has nothing to widen.
    map.Select(0.0f);
    const auto before = TypeParam::state.map.deviation[2];
    TypeParam::raise_deviation(100.0f, 1, 0);
    EXPECT_EQ(TypeParam::state.map.deviation[2], before);
}

TYPED_TEST(MiniFog, PrismCacheDoublesAndCallbackBypassesIt)
{
    typedef HeightOf<TypeParam> H;
    TestMap<TypeParam> map(Grid<H>(5, [](int, int) { return 0; }), 5, 10.0f, 2.0f);
    map.origin[0] = 100;
    map.origin[1] = 7;
    map.fogScale = 0.5f;
    map.fogOffset = 1.0f;
    map.Select();
    auto& cache = TypeParam::state.prisms;
    // Capacity starts at 1 and doubles when full: the third prism raises it from 2 to 4, the
    // fourth still fits, the fifth needs 8. This presumes a cache that has no array yet.
    const int expected[] = {1, 2, 4, 4, 8};
    for (int n = 0; n < 5; n++)
    {
        // Each corner is passed as column, height, fog value and row. Row 4 of 5 lies two cells
        // from the centre towards negative z.
        TypeParam::emit_fog_prism(0, 3.0f, 4.0f, 4, 1, 0.0f, 0.0f, 4, 0, 0.0f, 0.0f, 3);
        EXPECT_EQ(cache.count, n + 1);
        EXPECT_EQ(cache.capacity, expected[n]);
    }
    // First vertex: x = 100 - 2 x 10, y = 7 + 1 + 3 x 2, top 4 x 0.5 higher, z = -2 x 10.
    EXPECT_EQ(cache.prisms[0], 80.0f);
    EXPECT_EQ(cache.prisms[1], 14.0f);
    EXPECT_EQ(cache.prisms[2], 16.0f);
    EXPECT_EQ(cache.prisms[3], -20.0f);
    cache.count = 0;

    // The callback captures nothing, so its counter has to be static, and it is reset because it
    // outlives the test body.
    static int calls;
    calls = 0;
    TypeParam::state.current_callbacks.prism = [](float, float, float, float) { ++calls; };
    TypeParam::emit_fog_prism(0, 0.0f, 1.0f, 0, 1, 0.0f, 1.0f, 0, 0, 0.0f, 1.0f, 1);
    // One call per corner of the prism, with nothing added to the cache.
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(cache.count, 0);
}

TYPED_TEST(MiniFog, DrawingPrisms)
{
    typedef HeightOf<TypeParam> H;
    // Declared before the map and therefore destroyed after it.
    GLTestContext gl;
    ASSERT_TRUE(gl.MakeCurrent());
    TestMap<TypeParam> map(Grid<H>(5, [](int, int) { return 0; }), 5);
    map.fogScale = 1.0f;
    map.Select();
    while (glGetError() != GL_NO_ERROR)
    {
    }

    // An empty cache touches no OpenGL state: an error left pending is not reported.
    glEnable(0x1234);
    HandlerLog::Calls().clear();
    register_error_handler(&HandlerLog::Handler);
    // An arbitrary mark. Drawing something restarts the count, so a 7 afterwards shows that the
    // call returned before that.
    miniOGL::fan_counter = 7;
    TypeParam::draw_fog_prisms(0, 0, 0, 0, 0, -1, 1, 100, 1, 1, 1, 1, nullptr, 0);
    register_error_handler(nullptr);
    EXPECT_TRUE(HandlerLog::Calls().empty());
    EXPECT_EQ(miniOGL::fan_count(), 7);
    while (glGetError() != GL_NO_ERROR)
    {
    }

    // Argument checks come first.
    EXPECT_TRUE(RaisesFatal("mini", [] { TypeParam::draw_fog_prisms(0, 0, 0, 0, 0, -1, -1, 100, 1, 1, 1, 1, nullptr, 0); }));
    EXPECT_TRUE(RaisesFatal("mini", [] { TypeParam::draw_fog_prisms(0, 0, 0, 0, 0, -1, 5, 5, 1, 1, 1, 1, nullptr, 0); }));
    // Three corners, each as x, ground, top and z.
    const float ahead[12] = {-1, 0, 2, -10, 1, 0, 2, -10, 0, 0, 2, -12};   // ground 0, top 2
    // The view direction is the zero vector.
    EXPECT_TRUE(RaisesFatal("mini", [&] { TypeParam::draw_fog_prisms(0, 0, 0, 0, 0, 0, 1, 100, 1, 1, 1, 1, ahead, 1); }));

    struct Case
    {
        const char* name;
        float prism[12];
        float emission;
        int fans;
    };
    // The eye is at 0, 1, 0 and looks along negative z, with the near plane at z = -1. Corners at
    // z = 0.5 and 0.2 are behind it, while z = 0, 0 and -3 straddle it. The 8 fans of that case
    // are four tetrahedra with two fans each.
    const Case cases[] = {
        // Emissive: the colour pass draws two fans of six vertices.
        {"emissive ahead", {-1, 0, 2, -10, 1, 0, 2, -10, 0, 0, 2, -12}, 1.0f, 2},
        {"emissive behind the near plane", {-1, 0, 2, 0.5f, 1, 0, 2, 0.5f, 0, 0, 2, 0.2f}, 1.0f, 0},
        // All corners at one depth: no thickness along the view, nothing to draw.
        {"emissive without depth", {-1, 0, 2, -10, 1, 0, 2, -10, 0, 1, 2, -10}, 1.0f, 0},
        // Tinted: two fans per prism, two per cut tetrahedron.
        {"tinted ahead", {-1, 0, 2, -10, 1, 0, 2, -10, 0, 0, 2, -12}, 0.0f, 2},
        {"tinted across the near plane", {-1, 0, 2, 0, 1, 0, 2, 0, 0, 0, 2, -3}, 0.0f, 8},
    };
    for (const Case& c : cases)
    {
        TypeParam::draw_fog_prisms(0, 1, 0, 0, 0, -1, 1, 100, c.emission, 1, 1, 1, c.prism, 1);
        EXPECT_EQ(miniOGL::fan_count(), c.fans) << c.name;
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.name;
    }

    // Drawing the cache empties it and keeps its array.
    TypeParam::emit_fog_prism(1, 0.0f, 2.0f, 1, 3, 0.0f, 2.0f, 1, 2, 0.0f, 2.0f, 3);
    const float* array = TypeParam::state.prisms.prisms;
    // A null pointer with a count of 0 means the cache. The eye stands at z = 10, in front of the
    // prism.
    TypeParam::draw_fog_prisms(0, 1, 10, 0, 0, -1, 1, 100, 0.0f, 1, 1, 1, nullptr, 0);
    EXPECT_EQ(TypeParam::state.prisms.count, 0);
    EXPECT_EQ(TypeParam::state.prisms.prisms, array);
    EXPECT_EQ(miniOGL::fan_count(), 2);
}

TYPED_TEST(MiniFog, MapTextureIsReplacedAndReleased)
{
    typedef HeightOf<TypeParam> H;
    GLTestContext gl;
    ASSERT_TRUE(gl.MakeCurrent());
    miniOGL::set_texture_compression(0);
    TestMap<TypeParam> map(Grid<H>(5, [](int, int) { return 0; }), 5);
    const unsigned char rgb[4 * 4 * 4] = {};
    int w = 4, h = 4;
    const int first = TypeParam::set_map_texture(rgb, &w, &h, 0, 0, 0, 0);
    ASSERT_GT(first, 0);
    EXPECT_EQ(TypeParam::state.map.texture, first);
    EXPECT_EQ(TypeParam::state.map.texture_width, 4);
    const int second = TypeParam::set_map_texture(rgb, &w, &h, 1, 0, 1, 0);
    // Setting a new texture deletes the previous one.
    EXPECT_FALSE(glIsTexture(static_cast<GLuint>(first)));
    EXPECT_EQ(TypeParam::state.map.texture_mipmaps, 1);

    int narrow = 1;
    EXPECT_TRUE(RaisesFatal("mini", [&] { TypeParam::set_map_texture(rgb, &narrow, &h, 0, 0, 0, 0); }));
    // The old texture is gone although the call failed, and the state holds 0 instead of a deleted
    // name.
    EXPECT_FALSE(glIsTexture(static_cast<GLuint>(second)));
    EXPECT_EQ(TypeParam::state.map.texture, 0);

    map.texture = TypeParam::set_map_texture(rgb, &w, &h, 0, 0, 0, 0);
    const GLuint kept = static_cast<GLuint>(map.texture);
    // A null image removes the current texture without creating another.
    EXPECT_EQ(TypeParam::set_map_texture(nullptr, &w, &h, 0, 0, 0, 0), 0);
    EXPECT_FALSE(glIsTexture(kept));
    map.texture = TypeParam::set_map_texture(rgb, &w, &h, 0, 0, 0, 0);
    const GLuint released = static_cast<GLuint>(map.texture);
    // Selecting passes the texture stored in the map to the core, so that release_map() deletes it
    // along with the map.
    map.Select();
    TypeParam::release_map();
    // The heights were released above, so the map must not keep pointing at them.
    map.heights = nullptr;
    EXPECT_FALSE(glIsTexture(released));
}
