// The single-terrain wrapper over both height variants: construction and its defaults, drawing
// through the callbacks, queries and edits, and failures that leave the process running.
#include "lodkit/ministub.h"

#include "lodkit/KitTestSupport.h"
#include "lodkit/MeshCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
// Runs op, which must return normally after one fatal report of the module (the texts on
// standard error and one handler call).
template <typename Op>
::testing::AssertionResult ReportedFatal(const char* module, Op op)
{
    HandlerLog::Calls().clear();
    register_error_handler(&HandlerLog::Handler);
    ::testing::internal::CaptureStderr();
    op();
    const std::string text = ::testing::internal::GetCapturedStderr();
    register_error_handler(nullptr);
    const auto& calls = HandlerLog::Calls();
    if (calls.size() != 1 || calls[0].file != module || calls[0].fatal != 1)
        return ::testing::AssertionFailure() << calls.size() << " handler calls; stderr: " << text;
    if (text.find(std::string("fatal error in <") + module + "> at line") == std::string::npos)
        return ::testing::AssertionFailure() << "stderr: " << text;
    return ::testing::AssertionSuccess();
}

template <typename Height>
struct Variant;

template <>
struct Variant<short>
{
    typedef mini Core;
    static constexpr elevation_callback callback = &GridCallback<short>;
};

template <>
struct Variant<float>
{
    typedef mini_float Core;
    static constexpr float_elevation_callback callback = &GridCallback<float>;
};

template <typename Height>
class Ministub : public ::testing::Test
{
protected:
    typedef typename Variant<Height>::Core Core;

    void SetUp() override { MeshCapture::Current().Clear(); }
    void TearDown() override { register_error_handler(nullptr); }

    // A stub over an n x n grid from f, built from the image or through the callback.
    template <typename F>
    std::unique_ptr<ministub> Make(int n, F f, float spacing = 10.0f, float scale = 1.0f,
                                   bool callback = false, float minRes = 0, float origin_y = 0,
                                   int* sizeOut = nullptr, float* spacingOut = nullptr)
    {
        grid = Grid<Height>(n, f);
        int size = n;
        float space = spacing;
        std::unique_ptr<ministub> stub(new ministub(
            callback ? nullptr : grid.data(), &size, &space, scale, 1.0f, 100.0f, origin_y, -50.0f,
            &MeshCapture::BeginFan, &MeshCapture::FanVertex, &MeshCapture::Notify,
            callback ? Variant<Height>::callback : nullptr, callback ? &grid : nullptr, nullptr, 0,
            0, 0, 0, nullptr, nullptr, nullptr, minRes, 0.5f, 50.0f, 0.5f, 4));
        if (sizeOut)
            *sizeOut = size;
        if (spacingOut)
            *spacingOut = space;
        return stub;
    }

    // Draws looking straight down from (x, y, z) with culling off.
    static bool Draw(ministub& stub, float x, float y, float z, float res = 1.0f)
    {
        MeshCapture::Current().Clear();
        return stub.draw_frame(res, x, y, z, 0, -1, 0, 0, 0, -1, 0, 1, 1, 1e6f);
    }

    std::vector<Height> grid;
};

typedef ::testing::Types<short, float> Heights;
TYPED_TEST_SUITE(Ministub, Heights);

TYPED_TEST(Ministub, DefaultsAndGivenLevelOfDetailValues)
{
    auto flat = [](int, int) { return 0; };
    auto stub = this->Make(17, flat, 10.0f, 1.0f, false, 0.0f);
    ASSERT_TRUE(stub->valid());
    EXPECT_EQ(stub->variant, (std::is_same<TypeParam, float>::value ? 1 : 0));
    EXPECT_EQ(stub->min_resolution, 9.0f);
    EXPECT_EQ(stub->ground_safety, 0.1f);
    EXPECT_EQ(stub->max_d2, 100.0f);
    EXPECT_EQ(stub->slope_discount, 0.25f);
    EXPECT_EQ(stub->cull_depth, 8);
    auto given = this->Make(17, flat, 10.0f, 1.0f, false, 1.0f);
    EXPECT_EQ(given->min_resolution, 1.0f);
    EXPECT_EQ(given->ground_safety, 0.5f);
    EXPECT_EQ(given->max_d2, 50.0f);
    EXPECT_EQ(given->slope_discount, 0.5f);
    EXPECT_EQ(given->cull_depth, 4);
    // Drawing loads the stub's values into the core, in the core's order.
    ASSERT_TRUE(this->Draw(*given, 0, 100, 0));
    EXPECT_EQ(TestFixture::Core::state.lod.max_d2, 50.0f);
    EXPECT_EQ(TestFixture::Core::state.lod.ground_safety, 0.5f);
    EXPECT_EQ(TestFixture::Core::state.lod.cull_depth, 4);
}

TYPED_TEST(Ministub, SizeIsRoundedUpAndTheExtentKept)
{
    int size = 0;
    float spacing = 0;
    auto stub = this->Make(600, [](int i, int j) { return (i + j) % 7; }, 2.0f, 1.0f, true, 0, 0,
                           &size, &spacing);
    ASSERT_TRUE(stub->valid());
    EXPECT_EQ(size, 1025);
    EXPECT_EQ(stub->size, 1025);
    EXPECT_FLOAT_EQ(spacing, 2.0f * 599 / 1024);
    EXPECT_EQ(stub->spacing, spacing);
}

TYPED_TEST(Ministub, FansArriveInGridUnits)
{
    // Height 3 x i + j (input row j from the smallest z), scale 2, origin y 5.
    auto stub = this->Make(9, [](int i, int j) { return 3 * i + j; }, 10.0f, 2.0f, false, 0, 5.0f);
    ASSERT_TRUE(this->Draw(*stub, 100, 1e5f, -50));
    const auto& fans = MeshCapture::Current().fans;
    ASSERT_EQ(fans.size(), 1u);
    for (size_t k = 1; k < fans[0].size(); k++)
    {
        const MeshVertex& v = fans[0][k];
        const int i = static_cast<int>(v.x), j = static_cast<int>(v.z);
        EXPECT_FLOAT_EQ(stub->height_at(i, j), 5.0f + 2.0f * v.y);
        // Map row j lies at world z = origin z + (4 - j) x spacing: input row 8 - j.
        EXPECT_EQ(v.y, 3 * i + (8 - j));
        EXPECT_FLOAT_EQ(stub->surface_height(100.0f + (i - 4) * 10.0f, -50.0f + (4 - j) * 10.0f),
                        5.0f + 2.0f * v.y);
    }
    // Close up: many fans, all counter-clockwise.
    ASSERT_TRUE(this->Draw(*stub, 100, 6, -50));
    EXPECT_GT(MeshCapture::Current().TriangleCount(), 16u);
    for (const auto& t : MeshCapture::Current().Triangles())
        EXPECT_GT(t.Area(), 0);
}

TYPED_TEST(Ministub, VerticalScale)
{
    auto stub = this->Make(9, [](int i, int j) { return 10 * i + j; }, 10.0f, 1.0f, false, 0, 7.0f);
    const float full = stub->height_at(3, 2);
    ASSERT_TRUE(stub->set_vertical_scale(0.5f));
    EXPECT_FLOAT_EQ(stub->height_at(3, 2) - 7.0f, (full - 7.0f) / 2);
    // Outside 0 .. 1: a fatal report that the stub turns into a refusal; the old scale stays.
    for (float bad : {1.5f, -0.1f, std::numeric_limits<float>::quiet_NaN()})
    {
        bool refused = false;
        EXPECT_TRUE(ReportedFatal("ministub", [&] { refused = !stub->set_vertical_scale(bad); }));
        EXPECT_TRUE(refused);
        EXPECT_EQ(stub->relative_scale, 0.5f);
    }
    // Flattened: no world height can be converted into height units.
    ASSERT_TRUE(stub->set_vertical_scale(0.0f));
    EXPECT_FLOAT_EQ(stub->height_at(3, 2), 7.0f);
    bool stored = true;
    EXPECT_TRUE(ReportedFatal("ministub", [&] { stored = stub->set_grid_height(3, 2, 50.0f); }));
    EXPECT_FALSE(stored);
    EXPECT_TRUE(ReportedFatal("ministub", [&] { stored = stub->set_world_height_at(100, -50, 50.0f); }));
    EXPECT_FALSE(stored);
    EXPECT_TRUE(this->Draw(*stub, 100, 50, -50));
}

TYPED_TEST(Ministub, FatalReportsLeaveTheProcessRunning)
{
    HandlerLog::Calls().clear();
    register_error_handler(&HandlerLog::Handler);
    ::testing::internal::CaptureStderr();
    auto stub = this->Make(9, [](int i, int) { return i; });
    // A camera value that is not a number: refused.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(stub->draw_frame(1, nan, 10, 0, 0, -1, 0, 0, 0, -1, 30, 1, 1, 1000));
    EXPECT_FALSE(stub->draw_frame(1, 0, 10, 0, 0, 0, 0, 0, 1, 0, 30, 1, 1, 1000));
    // A grid that cannot be built: an empty stub whose methods do nothing.
    int size = 1;
    float spacing = 1;
    TypeParam one = 0;
    ministub empty(&one, &size, &spacing, 1.0f, 1.0f, 0, 0, 0, &MeshCapture::BeginFan,
                   &MeshCapture::FanVertex, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr,
                   nullptr, nullptr, 0, 0, 0, 0, 0);
    const std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(empty.valid());
    EXPECT_FALSE(empty.draw_frame(1, 0, 10, 0, 0, -1, 0, 0, 0, -1, 30, 1, 1, 1000));
    EXPECT_EQ(empty.height_at(0, 0), mini_no_value);
    EXPECT_FALSE(empty.set_grid_height(0, 0, 1));
    EXPECT_EQ(HandlerLog::Calls().size(), 3u);
    EXPECT_NE(text.find("fatal error in <mini> at line"), std::string::npos);
    // The first stub still draws.
    EXPECT_TRUE(this->Draw(*stub, 0, 10, 0));
    EXPECT_GT(MeshCapture::Current().TriangleCount(), 0u);
    // A post outside the map has no height and takes none.
    EXPECT_EQ(stub->height_at(9, 0), mini_no_value);
    EXPECT_EQ(stub->height_at(-1, 0), mini_no_value);
    EXPECT_FALSE(stub->set_grid_height(0, 9, 1.0f));
}

TYPED_TEST(Ministub, TopDownCameraWithTheWorldsUpDraws)
{
    auto stub = this->Make(33, [](int i, int j) { return (i * j) % 11; });
    MeshCapture::Current().Clear();
    EXPECT_TRUE(stub->draw_frame(1, 100, 80, -50, 0, -1, 0, 0, 1, 0, 45, 1.5f, 1, 1000));
    EXPECT_GT(MeshCapture::Current().TriangleCount(), 0u);
}

TYPED_TEST(Ministub, EditsRefreshOnceAtTheNextDraw)
{
    auto stub = this->Make(17, [](int, int) { return 0; });
    ASSERT_TRUE(this->Draw(*stub, 100, 500, -50));
    const size_t flat = MeshCapture::Current().TriangleCount();
    ASSERT_TRUE(stub->set_grid_height(8, 8, 300.0f));
    ASSERT_TRUE(stub->set_grid_height(4, 4, -200.0f));
    EXPECT_EQ(stub->modified, 1);
    // Queries see the new heights at once; the roughness only after the next draw.
    EXPECT_FLOAT_EQ(stub->height_at(8, 8), 300.0f);
    EXPECT_FLOAT_EQ(stub->height_at(4, 4), -200.0f);
    ASSERT_TRUE(this->Draw(*stub, 100, 500, -50));
    EXPECT_EQ(stub->modified, 0);
    EXPECT_GT(MeshCapture::Current().TriangleCount(), flat);
    // A world height lands on a whole height unit in the 16-bit variant.
    ASSERT_TRUE(stub->set_grid_height(2, 3, 12.4f));
    EXPECT_FLOAT_EQ(stub->height_at(2, 3), (std::is_same<TypeParam, short>::value ? 12.0f : 12.4f));
}

TYPED_TEST(Ministub, SeaAppearsWhereTheTerrainIsBelowIt)
{
    // West half at -10, east half at +10 (height units, scale 3, origin y 40).
    auto stub = this->Make(33, [](int i, int) { return i < 16 ? -10 : 10; }, 10.0f, 3.0f, false, 0, 40.0f);
    stub->set_sea_level(40.0f);   // world height of height 0
    ASSERT_TRUE(this->Draw(*stub, 100, 30, -50));
    double seaArea = 0;
    for (const auto& t : MeshCapture::Current().Triangles())
    {
        const bool sea = t.v[0].y == 0 && t.v[1].y == 0 && t.v[2].y == 0;
        if (!sea)
            continue;
        seaArea += t.Area();
        for (const auto& p : t.v)
            EXPECT_LE(p.x, 16.0f);
    }
    // About up to the crossing between columns 15 and 16 (where the mesh is coarser, its
    // triangles cross the sea level elsewhere).
    EXPECT_NEAR(seaArea, 15.5 * 32, 0.05 * 15.5 * 32);
    // Without a sea level there is none.
    stub->set_sea_level(mini_no_value);
    ASSERT_TRUE(this->Draw(*stub, 100, 30, -50));
    for (const auto& t : MeshCapture::Current().Triangles())
        EXPECT_FALSE(t.v[0].y == 0 && t.v[1].y == 0 && t.v[2].y == 0);
}

TYPED_TEST(Ministub, TwoStubsOfOneVariantTakeTurns)
{
    auto a = this->Make(17, [](int i, int) { return i; });
    std::vector<TypeParam> firstGrid = this->grid;
    auto b = this->Make(65, [](int, int j) { return 2 * j; });
    // The callback data (the grid) is not kept: it may go once the stub is built.
    this->grid.clear();
    this->grid.shrink_to_fit();
    for (int round = 0; round < 2; round++)
    {
        ASSERT_TRUE(this->Draw(*a, 100, 1e5f, -50));
        for (const auto& fan : MeshCapture::Current().fans)
            for (const auto& v : fan)
                EXPECT_LE(v.x, 16.0f);
        ASSERT_TRUE(this->Draw(*b, 100, 1e5f, -50));
        float largest = 0;
        for (const auto& fan : MeshCapture::Current().fans)
            for (const auto& v : fan)
                largest = std::max(largest, v.x);
        EXPECT_EQ(largest, 64.0f);
        EXPECT_FLOAT_EQ(a->height_at(16, 0), 16.0f);
        EXPECT_FLOAT_EQ(b->height_at(0, 0), 128.0f);
    }
}
} // namespace
