// The landscape draw of the level-of-detail core: view checks, refinement, crack-free fans
// within a map and across adjoining maps, culling and the sea surface, in both height variants.
#include "lodkit/mini.h"

#include "lodkit/KitTestSupport.h"
#include "lodkit/MeshCapture.h"
#include "lodkit/miniOGL.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <vector>

namespace
{
const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

// Rough but smooth-ish terrain from a fixed seed: sums of waves plus noise, whole numbers.
template <typename Height>
std::vector<Height> RoughGrid(int n, double amplitude, double offset = 0.0, uint32_t seed = 7)
{
    uint32_t state = seed;
    auto noise = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 16777216.0 - 0.5;
    };
    return Grid<Height>(n, [&](int i, int j) {
        const double x = i * 0.21, z = j * 0.17;
        return std::floor(offset + amplitude * (std::sin(x) * std::cos(z) + 0.3 * std::sin(3.1 * x + 2 * z)) +
                          amplitude * 0.2 * noise());
    });
}

// A view: eye, focus (defaults to the eye), direction, up, field of view and the rest.
struct View
{
    float eye[3] = {0, 0, 0};
    float dir[3] = {0, -1, 0};
    float up[3] = {0, 0, -1};
    float fovy = 0;
    float aspect = 1;
    float near_distance = 1;
    float far_distance = 1e6f;
    float res = 1;
    bool hasFocus = false;
    float focus[3] = {0, 0, 0};
};

template <typename Core>
void DrawView(const View& v, int phase, bool callbacks = true)
{
    const float* f = v.hasFocus ? v.focus : v.eye;
    Core::draw_landscape(v.res, v.eye[0], v.eye[1], v.eye[2], f[0], f[1], f[2], v.dir[0], v.dir[1],
                         v.dir[2], v.up[0], v.up[1], v.up[2], v.fovy, v.aspect, v.near_distance,
                         v.far_distance, callbacks ? &MeshCapture::BeginFan : nullptr,
                         callbacks ? &MeshCapture::FanVertex : nullptr, &MeshCapture::Notify,
                         &MeshCapture::Prism, phase);
}

View LookingDownFrom(float x, float y, float z)
{
    View v;
    v.eye[0] = x;
    v.eye[1] = y;
    v.eye[2] = z;
    return v;
}

// Every triangle counter-clockwise seen from above, the triangles covering exactly the area
// given, and the mesh watertight: every vertex lies on the surface of every triangle whose
// ground projection contains it (so T-junctions are on their neighbour's edge, never cracks).
::testing::AssertionResult Watertight(const std::vector<MeshTriangle>& tris, double area)
{
    double sum = 0;
    for (const auto& t : tris)
    {
        if (!(t.Area() > 0))
            return ::testing::AssertionFailure() << "triangle not counter-clockwise, area " << t.Area();
        sum += t.Area();
    }
    if (std::fabs(sum - area) > 1e-6 * area)
        return ::testing::AssertionFailure() << "area " << sum << " instead of " << area;
    // Triangles bucketed by the integer cells their bounds touch.
    std::map<std::pair<int, int>, std::vector<size_t>> buckets;
    for (size_t n = 0; n < tris.size(); n++)
    {
        float x0 = tris[n].v[0].x, x1 = x0, z0 = tris[n].v[0].z, z1 = z0;
        for (const auto& p : tris[n].v)
        {
            x0 = std::min(x0, p.x);
            x1 = std::max(x1, p.x);
            z0 = std::min(z0, p.z);
            z1 = std::max(z1, p.z);
        }
        for (int x = static_cast<int>(std::floor(x0)); x <= static_cast<int>(std::ceil(x1)); x++)
            for (int z = static_cast<int>(std::floor(z0)); z <= static_cast<int>(std::ceil(z1)); z++)
                buckets[{x, z}].push_back(n);
    }
    for (const auto& t : tris)
        for (const auto& p : t.v)
        {
            const auto it = buckets.find({static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.z))});
            for (size_t n : it->second)
            {
                double y;
                if (HeightInTriangle(tris[n], p.x, p.z, 1e-6, &y) && std::fabs(y - p.y) > 1e-3)
                    return ::testing::AssertionFailure()
                           << "crack at (" << p.x << ", " << p.z << "): " << p.y << " against " << y;
            }
        }
    return ::testing::AssertionSuccess();
}

// Area of the part of the triangle below the level, its heights taken as linear.
double AreaBelow(const MeshTriangle& t, float level)
{
    std::vector<MeshVertex> poly;
    for (int k = 0; k < 3; k++)
    {
        const MeshVertex& a = t.v[k];
        const MeshVertex& b = t.v[(k + 1) % 3];
        const bool inA = a.y < level, inB = b.y < level;
        if (inA)
            poly.push_back(a);
        if (inA != inB)
        {
            const double s = (double(a.y) - level) / (double(a.y) - b.y);
            poly.push_back({float(a.x + s * (b.x - a.x)), level, float(a.z + s * (b.z - a.z))});
        }
    }
    double area = 0;
    for (size_t k = 0; k < poly.size(); k++)
    {
        const MeshVertex& a = poly[k];
        const MeshVertex& b = poly[(k + 1) % poly.size()];
        area += 0.5 * (double(a.x) * b.z - double(b.x) * a.z);
    }
    return area;
}

template <typename Core>
class MiniDraw : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(Core::state.map.size, 0);
        Core::set_lod_parameters(9.0f, 100.0f, 0.25f, 0.1f, 8);
        Core::state.sea_level = mini_no_value;
        MeshCapture::Current().Clear();
    }
    void TearDown() override
    {
        Core::set_lod_parameters(9.0f, 100.0f, 0.25f, 0.1f, 8);
        Core::state.sea_level = mini_no_value;
        Core::state.current_callbacks = typename Core::callbacks();
    }

    static MeshCapture& Mesh() { return MeshCapture::Current(); }

    // Draws the current map in one call and returns its triangles.
    static std::vector<MeshTriangle> Draw(const View& v)
    {
        Mesh().Clear();
        DrawView<Core>(v, 0);
        return Mesh().Triangles();
    }
};

typedef ::testing::Types<mini, mini_float> Variants;
TYPED_TEST_SUITE(MiniDraw, Variants);

TYPED_TEST(MiniDraw, ViewChecks)
{
    typedef HeightOf<TypeParam> Height;
    // No current map: a fatal report even for a phase that draws nothing.
    EXPECT_TRUE(RaisesFatal("mini", [] { DrawView<TypeParam>(View(), 0); }));
    EXPECT_TRUE(RaisesFatal("mini", [] { DrawView<TypeParam>(View(), 4); }));

    TestMap<TypeParam> map(RoughGrid<Height>(17, 20), 17, 10.0f);
    map.Select();
    struct Case
    {
        const char* name;
        void (*change)(View&);
        bool fatal;
    };
    const Case cases[] = {
        {"fovy 179.9", [](View& v) { v.fovy = 179.9f; }, false},
        {"fovy 180", [](View& v) { v.fovy = 180; }, true},
        {"aspect 0", [](View& v) { v.fovy = 30; v.aspect = 0; }, true},
        {"near 0", [](View& v) { v.fovy = 30; v.near_distance = 0; }, false},
        {"near below 0", [](View& v) { v.near_distance = -1; }, true},
        {"near = far", [](View& v) { v.near_distance = v.far_distance = 5; }, true},
        {"zero direction", [](View& v) { v.dir[1] = 0; }, true},
        {"NaN eye", [](View& v) { v.eye[0] = nan; }, true},
        {"NaN up", [](View& v) { v.fovy = 30; v.up[2] = nan; }, true},
        {"NaN resolution", [](View& v) { v.res = nan; }, true},
        {"infinite far", [](View& v) { v.far_distance = inf; }, true},
        {"NaN focus", [](View& v) { v.hasFocus = true; v.focus[1] = nan; }, true},
        // A camera looking straight down with the world's up, or without an up vector.
        {"up along the direction, perspective", [](View& v) { v.fovy = 30; v.up[2] = 0; v.up[1] = 1; }, false},
        {"up along the direction, orthographic", [](View& v) { v.fovy = -10; v.up[2] = 0; v.up[1] = -3; }, false},
        {"zero up, perspective", [](View& v) { v.fovy = 30; v.up[2] = 0; }, false},
        {"up along the direction, no culling", [](View& v) { v.up[2] = 0; v.up[1] = 1; }, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        View v = LookingDownFrom(0, 100, 0);
        c.change(v);
        if (c.fatal)
            EXPECT_TRUE(RaisesFatal("mini", [&v] { DrawView<TypeParam>(v, 0); }));
        else
        {
            this->Mesh().Clear();
            EXPECT_NO_THROW(DrawView<TypeParam>(v, 0));
            EXPECT_GT(this->Mesh().TriangleCount(), 0u);
        }
    }
}

TYPED_TEST(MiniDraw, PhaseOutsideTheRangeDoesNothing)
{
    typedef HeightOf<TypeParam> Height;
    TestMap<TypeParam> map(RoughGrid<Height>(17, 20), 17, 10.0f);
    map.Select();
    const View v = LookingDownFrom(0, 20, 0);
    for (int phase : {-1, 4})
    {
        this->Mesh().Clear();
        DrawView<TypeParam>(v, phase);
        EXPECT_TRUE(this->Mesh().fans.empty());
        EXPECT_EQ(map.d2[8][8], 0) << "refined by phase " << phase;
    }
    // The same view refines in phase 1 without emitting, and phase 2 emits what it left.
    this->Mesh().Clear();
    DrawView<TypeParam>(v, 1);
    EXPECT_TRUE(this->Mesh().fans.empty());
    EXPECT_NE(map.d2[8][8], 0);
    DrawView<TypeParam>(LookingDownFrom(1e6f, 1e6f, 0), 2);
    EXPECT_GT(this->Mesh().TriangleCount(), 8u);
}

TYPED_TEST(MiniDraw, RootFans)
{
    typedef HeightOf<TypeParam> Height;
    TestMap<TypeParam> map(Grid<Height>(3, [](int i, int j) { return 10 * i + j; }), 3, 10.0f);
    map.Select();
    // Far away: the root stays unrefined, one fan around the diagonal average of (a, c).
    auto tris = this->Draw(LookingDownFrom(1e5f, 1e5f, 0));
    ASSERT_EQ(this->Mesh().fans.size(), 1u);
    const auto& fan = this->Mesh().fans[0];
    ASSERT_EQ(fan.size(), 6u);
    EXPECT_EQ(tris.size(), 4u); // the centre and five ring vertices, the first repeated
    const float a = map.At(2, 2), b = map.At(0, 2), c = map.At(0, 0), d = map.At(2, 0);
    EXPECT_FLOAT_EQ(fan[0].y, (a + c) / 2);
    const float expected[5][3] = {{2, a, 2}, {0, b, 2}, {0, c, 0}, {2, d, 0}, {2, a, 2}};
    for (int k = 0; k < 5; k++)
    {
        EXPECT_EQ(fan[k + 1].x, expected[k][0]);
        EXPECT_EQ(fan[k + 1].y, expected[k][1]);
        EXPECT_EQ(fan[k + 1].z, expected[k][2]);
    }
    EXPECT_EQ(this->Mesh().nodes.size(), 1u);

    // Over it: the root fully refined, one fan over all nine posts (the missing adjoining
    // maps count as refined), with the true heights.
    this->Draw(LookingDownFrom(0, 0, 0));
    ASSERT_EQ(map.d2[1][1], 255);
    ASSERT_EQ(this->Mesh().fans.size(), 1u);
    const auto& full = this->Mesh().fans[0];
    ASSERT_EQ(full.size(), 10u);
    const int posts[10][2] = {{1, 1}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}, {0, 0}, {1, 0}, {2, 0}, {2, 1}};
    for (int k = 0; k < 10; k++)
    {
        EXPECT_EQ(full[k].x, posts[k][0]);
        EXPECT_EQ(full[k].z, posts[k][1]);
        EXPECT_EQ(full[k].y, map.At(posts[k][0], posts[k][1]));
    }
    EXPECT_TRUE(Watertight(this->Mesh().Triangles(), 4.0));
}

TYPED_TEST(MiniDraw, RefinementByteFollowsTheMeasure)
{
    typedef HeightOf<TypeParam> Height;
    // A flat 3 x 3 map seen orthographically: the root's measure is 1 / min_resolution^2.
    TestMap<TypeParam> map(Grid<Height>(3, [](int, int) { return 0; }), 3, 1.0f);
    struct Case
    {
        float e;
        int byte;
    };
    const Case cases[] = {{0.25f, 255}, {0.2529f, 255}, {0.51f, 167}, {0.999f, 1}, {1.0f, 0}};
    for (const Case& c : cases)
    {
        TypeParam::set_lod_parameters(1.0f / std::sqrt(c.e), 100.0f, 0.25f, 0.1f, 8);
        map.Select();
        View v = LookingDownFrom(0, 10, 0);
        v.fovy = -10;
        DrawView<TypeParam>(v, 1);
        EXPECT_EQ(map.d2[1][1], c.byte) << "e = " << c.e;
    }
}

TYPED_TEST(MiniDraw, LeavingTheRefinementClearsEveryByte)
{
    typedef HeightOf<TypeParam> Height;
    TestMap<TypeParam> map(RoughGrid<Height>(65, 40), 65, 10.0f);
    map.Select();
    DrawView<TypeParam>(LookingDownFrom(0, 5, 0), 1);
    ASSERT_EQ(map.d2[32][32], 255);
    DrawView<TypeParam>(LookingDownFrom(1e6f, 5, 0), 1);
    for (int i = 0; i < 64; i++)
        for (int j = 0; j < 64; j++)
        {
            if (i % 2 == 1 && j % 2 == 1)
            {
                ASSERT_EQ(map.d2[i][j], 0) << i << ", " << j;
            }
        }
}

TYPED_TEST(MiniDraw, MeshIsWatertightAndCounterClockwise)
{
    typedef HeightOf<TypeParam> Height;
    TestMap<TypeParam> map(RoughGrid<Height>(65, 40), 65, 10.0f);
    map.Select();
    struct Case
    {
        float x, y, z, res;
    };
    // Focus over the map, beside it, high above it; several resolutions.
    const Case cases[] = {{0, 10, 0, 1}, {200, 30, -150, 4}, {-400, 50, 400, 1}, {50, 2000, 0, 16}, {0, 0, 0, 1e6f}};
    for (const Case& c : cases)
    {
        View v = LookingDownFrom(c.x, c.y, c.z);
        v.res = c.res;
        const auto tris = this->Draw(v);
        SCOPED_TRACE(::testing::Message() << "view " << c.x << ", " << c.y << ", " << c.z);
        EXPECT_GT(tris.size(), 8u);
        EXPECT_TRUE(Watertight(tris, 64.0 * 64.0));
    }
}

TYPED_TEST(MiniDraw, TriangleCountFallsWithDistanceAndRisesWithResolution)
{
    typedef HeightOf<TypeParam> Height;
    TestMap<TypeParam> map(RoughGrid<Height>(257, 60), 257, 10.0f);
    map.Select();
    size_t previous = std::numeric_limits<size_t>::max();
    // From the map's edge (1280 from its centre) outwards.
    for (float distance : {1300.0f, 2000.0f, 4000.0f, 8000.0f, 30000.0f, 1e6f})
    {
        this->Draw(LookingDownFrom(distance, 100, 0));
        const size_t count = this->Mesh().TriangleCount();
        EXPECT_LE(count, previous) << "at " << distance;
        previous = count;
    }
    EXPECT_LE(previous, 8u);
    previous = 0;
    for (float res : {1.0f, 4.0f, 16.0f, 64.0f, 256.0f})
    {
        View v = LookingDownFrom(3000, 100, 0);
        v.res = res;
        this->Draw(v);
        const size_t count = this->Mesh().TriangleCount();
        EXPECT_GE(count, previous) << "at resolution " << res;
        previous = count;
    }
    EXPECT_LT(previous, 2u * 256 * 256);
}

// Two maps side by side (the second beyond the first's last column), refined from different
// foci: their shared border, as each draws it, is one and the same line.
template <typename Core>
void CheckSeam(int sizeA, int sizeB, const float focusA[3], const float focusB[3])
{
    typedef HeightOf<Core> Height;
    const float extent = 64.0f;
    const float spacingA = extent / (sizeA - 1), spacingB = extent / (sizeB - 1);
    auto height = [](double x, double z) {
        return std::floor(30 * std::sin(x * 0.11) * std::cos(z * 0.07) + 10 * std::sin(x * 0.5 + z * 0.3));
    };
    TestMap<Core> a(Grid<Height>(sizeA, [&](int i, int j) { return height(i * spacingA, j * spacingA); }), sizeA, spacingA);
    TestMap<Core> b(Grid<Height>(sizeB, [&](int i, int j) { return height(extent + i * spacingB, j * spacingB); }), sizeB, spacingB);
    a.origin[0] = extent / 2;
    b.origin[0] = extent * 1.5f;
    a.origin[2] = b.origin[2] = extent / 2;

    auto refine = [](TestMap<Core>& m, const float* focus) {
        m.Select();
        DrawView<Core>(LookingDownFrom(focus[0], focus[1], focus[2]), 1);
    };
    refine(a, focusA);
    refine(b, focusB);

    // Each map's border edges as (row in the first map's posts, height) segments.
    auto border = [](TestMap<Core>& m, unsigned char** other, int otherSize, int side, int column, float rowScale) {
        unsigned char** neighbours[4] = {nullptr, nullptr, nullptr, nullptr};
        int sizes[4] = {0, 0, 0, 0};
        neighbours[side] = other;
        sizes[side] = otherSize;
        Core::select_map(m.heights, m.d2, m.size, m.spacing, m.scale, 0, 0, 0, 0, 1.0f, m.origin[0],
                         m.origin[1], m.origin[2], neighbours, sizes, nullptr, 0, 0, 0, 0, 0, 0, 0);
        MeshCapture::Current().Clear();
        DrawView<Core>(LookingDownFrom(0, 1e6f, 0), 2);
        std::vector<std::array<double, 4>> edges;
        for (const auto& t : MeshCapture::Current().Triangles())
            for (int k = 0; k < 3; k++)
            {
                const auto& p = t.v[k];
                const auto& q = t.v[(k + 1) % 3];
                if (p.x == column && q.x == column)
                    edges.push_back({p.z * rowScale, double(p.y), q.z * rowScale, double(q.y)});
            }
        return edges;
    };
    const float rowScale = float(sizeA - 1) / float(sizeB - 1);
    const auto edgesA = border(a, b.d2, b.size, 1, a.size - 1, 1.0f);
    const auto edgesB = border(b, a.d2, a.size, 0, 0, rowScale);

    // Both borders cover the whole edge, and every vertex of one lies on the other's line.
    for (const auto* edges : {&edgesA, &edgesB})
    {
        double length = 0;
        for (const auto& e : *edges)
            length += std::fabs(e[2] - e[0]);
        EXPECT_NEAR(length, sizeA - 1, 1e-6);
    }
    auto on = [](const std::vector<std::array<double, 4>>& edges, double z, double y) {
        for (const auto& e : edges)
        {
            const double z0 = std::min(e[0], e[2]), z1 = std::max(e[0], e[2]);
            if (z < z0 - 1e-9 || z > z1 + 1e-9)
                continue;
            const double s = e[2] == e[0] ? 0 : (z - e[0]) / (e[2] - e[0]);
            if (std::fabs(e[1] + s * (e[3] - e[1]) - y) > 1e-3)
                return false;
        }
        return true;
    };
    for (const auto& e : edgesA)
    {
        EXPECT_TRUE(on(edgesB, e[0], e[1])) << "first map's vertex at row " << e[0];
        EXPECT_TRUE(on(edgesB, e[2], e[3])) << "first map's vertex at row " << e[2];
    }
    for (const auto& e : edgesB)
    {
        EXPECT_TRUE(on(edgesA, e[0], e[1])) << "second map's vertex at row " << e[0];
        EXPECT_TRUE(on(edgesA, e[2], e[3])) << "second map's vertex at row " << e[2];
    }
}

TYPED_TEST(MiniDraw, AdjoiningMapsShareTheirBorder)
{
    // Foci: near the seam on one side, far on the other; and both near at different places.
    const float nearSeam[3] = {60, 3, 20};
    const float far[3] = {-500, 50, 300};
    const float otherSide[3] = {70, 3, 50};
    CheckSeam<TypeParam>(33, 33, nearSeam, far);
    CheckSeam<TypeParam>(33, 33, far, otherSide);
    CheckSeam<TypeParam>(33, 33, nearSeam, otherSide);
    CheckSeam<TypeParam>(33, 17, nearSeam, otherSide);
    CheckSeam<TypeParam>(33, 17, far, otherSide);
    CheckSeam<TypeParam>(65, 17, nearSeam, far);
}

TYPED_TEST(MiniDraw, CullingKeepsWhatTheViewSees)
{
    typedef HeightOf<TypeParam> Height;
    TestMap<TypeParam> map(RoughGrid<Height>(129, 30), 129, 10.0f);
    map.Select();
    View all = LookingDownFrom(0, 200, 0);
    const size_t everything = this->Draw(all).size();

    // Looking away from the map: the root fails, nothing is drawn and nobody is notified.
    View away = LookingDownFrom(0, 200, 0);
    away.dir[1] = 1;
    away.up[2] = -1;
    away.fovy = 40;
    EXPECT_TRUE(this->Draw(away).empty());
    EXPECT_TRUE(this->Mesh().nodes.empty());

    // Looking down with a narrow view: fewer triangles, yet everything in the view is kept.
    View down = LookingDownFrom(0, 200, 0);
    down.fovy = 30;
    const auto seen = this->Draw(down);
    EXPECT_LT(seen.size(), everything);
    EXPECT_GT(seen.size(), 0u);
    // The ground point straight below the eye and one just inside the view's edge are covered.
    const float t = std::tan(15 * 0.017453292519943295f);
    for (float x : {0.0f, 0.9f * 200 * t})
    {
        const double gx = x / 10 + 64, gz = 64;
        bool covered = false;
        for (const auto& tri : seen)
        {
            double y;
            covered = covered || HeightInTriangle(tri, gx, gz, 1e-6, &y);
        }
        EXPECT_TRUE(covered) << "ground at x = " << x;
    }

    // Cull depth 0 tests no node: as with no field of view.
    TypeParam::set_lod_parameters(9.0f, 100.0f, 0.25f, 0.1f, 0);
    EXPECT_EQ(this->Draw(down).size(), everything);
    // Cull depth 1: only the root is tested.
    TypeParam::set_lod_parameters(9.0f, 100.0f, 0.25f, 0.1f, 1);
    EXPECT_EQ(this->Draw(down).size(), everything);
    EXPECT_TRUE(this->Draw(away).empty());
}

TYPED_TEST(MiniDraw, StraightDownCameraCullsForEveryRoll)
{
    typedef HeightOf<TypeParam> Height;
    TestMap<TypeParam> map(RoughGrid<Height>(129, 30), 129, 10.0f);
    map.Select();
    const float eye[3] = {120, 150, -80};
    const float fovy = 40, aspect = 2;
    auto view = [&](const float up[3]) {
        View v = LookingDownFrom(eye[0], eye[1], eye[2]);
        v.fovy = fovy;
        v.aspect = aspect;
        std::copy(up, up + 3, v.up);
        return v;
    };
    // The world's up (or none) for a camera looking straight down: the roll is open.
    const float worldUp[3] = {0, 1, 0};
    const auto open = this->Draw(view(worldUp));
    const size_t openNodes = this->Mesh().nodes.size();
    const float zeroUp[3] = {0, 0, 0};
    EXPECT_EQ(this->Draw(view(zeroUp)).size(), open.size());

    // Whatever the roll, every post the rolled view sees is covered by the open view's mesh.
    const float t = std::tan(fovy / 2 * 0.017453292519943295f);
    const float rolls[][3] = {{0, 0, -1}, {1, 0, 0}, {1, 0, 1}, {-1, 0, 2}, {0, 0, 1}};
    for (const auto& up : rolls)
    {
        const double len = std::hypot(up[0], up[2]);
        const double sx = up[0] / len, sz = up[2] / len;   // one image axis on the ground
        int seen = 0;
        for (int i = 0; i < 129; i += 2)
            for (int j = 0; j < 129; j += 2)
            {
                const double px = (i - 64) * 10.0 - eye[0], pz = (64 - j) * 10.0 - eye[2];
                const double depth = eye[1] - map.At(i, j);
                const double along = std::fabs(px * sx + pz * sz) / depth;
                const double across = std::fabs(-px * sz + pz * sx) / depth;
                if (along > t || across > t * aspect)
                    continue;
                seen++;
                bool covered = false;
                for (const auto& tri : open)
                {
                    double y;
                    covered = covered || HeightInTriangle(tri, i, j, 1e-6, &y);
                }
                EXPECT_TRUE(covered) << "post " << i << ", " << j << " of roll " << up[0] << ", " << up[2];
            }
        EXPECT_GT(seen, 20);
    }
    // Still a culled view: far less than the whole map.
    this->Draw(LookingDownFrom(eye[0], eye[1], eye[2]));
    EXPECT_LT(openNodes, this->Mesh().nodes.size() / 2);
}

TYPED_TEST(MiniDraw, SeaCoversExactlyTheTerrainBelowIt)
{
    typedef HeightOf<TypeParam> Height;
    TestMap<TypeParam> map(RoughGrid<Height>(33, 40, 0, 11), 33, 10.0f, 2.0f);
    for (float level : {3.0f, -20.5f, 15.0f})
    {
        map.Select();
        TypeParam::set_sea_level(level * 2.0f);
        for (const View& v : {LookingDownFrom(0, 30, 0), LookingDownFrom(300, 60, 100), LookingDownFrom(0, 1e5f, 0)})
        {
            this->Mesh().Clear();
            DrawView<TypeParam>(v, 1);
            DrawView<TypeParam>(v, 2);
            const auto terrain = this->Mesh().Triangles();
            this->Mesh().Clear();
            DrawView<TypeParam>(v, 3);
            const auto sea = this->Mesh().Triangles();
            double expected = 0, area = 0;
            for (const auto& t : terrain)
                expected += AreaBelow(t, level);
            for (const auto& t : sea)
            {
                EXPECT_GE(t.Area(), -1e-9);
                for (const auto& p : t.v)
                    ASSERT_EQ(p.y, level);
                area += t.Area();
            }
            SCOPED_TRACE(::testing::Message() << "sea level " << level);
            if (v.eye[1] < 1000)
            {
                EXPECT_GT(expected, 0);
            }
            EXPECT_NEAR(area, expected, 1e-3);
        }
    }
    // A sea below every post: nothing but notified nodes.
    map.Select();
    TypeParam::set_sea_level(-1000.0f);
    this->Mesh().Clear();
    DrawView<TypeParam>(LookingDownFrom(0, 30, 0), 0);
    const size_t terrainTriangles = this->Mesh().TriangleCount();
    this->Mesh().Clear();
    DrawView<TypeParam>(LookingDownFrom(0, 30, 0), 3);
    EXPECT_TRUE(this->Mesh().fans.empty());
    EXPECT_FALSE(this->Mesh().nodes.empty());
    // No sea level: phase 3 does nothing.
    TypeParam::set_sea_level(mini_no_value);
    DrawView<TypeParam>(LookingDownFrom(0, 30, 0), 3);
    EXPECT_TRUE(this->Mesh().fans.empty());
    EXPECT_GT(terrainTriangles, 0u);
}

TYPED_TEST(MiniDraw, TriangleClipAgainstTheSea)
{
    typedef HeightOf<TypeParam> Height;
    TestMap<TypeParam> map(Grid<Height>(3, [](int, int) { return 0; }), 3, 1.0f);
    map.Select();
    TypeParam::state.sea_level = 0.0f;
    TypeParam::state.current_callbacks.begin_fan = &MeshCapture::BeginFan;
    TypeParam::state.current_callbacks.fan_vertex = &MeshCapture::FanVertex;
    struct Case
    {
        float y[3];
        size_t vertices;   // 0: nothing
        double area;       // of the unit right triangle (0,0), (1,0), (0,1)
    };
    const Case cases[] = {
        {{1, 1, 1}, 0, 0},          {{-1, -1, -1}, 3, 0.5},     {{-1, 1, 1}, 3, 0.125},
        {{1, -1, 1}, 3, 0.125},     {{1, 1, -1}, 3, 0.125},     {{-1, -1, 1}, 4, 0.375},
        {{-1, 1, -1}, 4, 0.375},    {{1, -1, -1}, 4, 0.375},
        // A vertex exactly at the sea counts as above: both crossings fall on it.
        {{-1, -1, 0}, 4, 0.5},      {{0, 0, 0}, 0, 0},          {{0, 0, -1}, 3, 0.5},
    };
    for (const Case& c : cases)
    {
        this->Mesh().Clear();
        TypeParam::clip_triangle_to_sea(0, c.y[0], 0, 1, c.y[1], 0, 0, c.y[2], 1);
        SCOPED_TRACE(::testing::Message() << c.y[0] << " " << c.y[1] << " " << c.y[2]);
        if (c.vertices == 0)
        {
            EXPECT_TRUE(this->Mesh().fans.empty());
            continue;
        }
        ASSERT_EQ(this->Mesh().fans.size(), 1u);
        EXPECT_EQ(this->Mesh().fans[0].size(), c.vertices);
        double area = 0;
        for (const auto& t : this->Mesh().Triangles())
        {
            EXPECT_GE(t.Area(), -1e-9);
            area += t.Area();
        }
        EXPECT_NEAR(area, c.area, 1e-6);
    }
}

TYPED_TEST(MiniDraw, FogFormsEmitPrismsWhereThereIsFog)
{
    typedef HeightOf<TypeParam> Height;
    TestMap<TypeParam> map(RoughGrid<Height>(17, 10), 17, 10.0f);
    map.Select();
    // Fog over the half of the map with the larger input rows.
    std::vector<unsigned char> fog(17 * 17, 0);
    for (int j = 9; j < 17; j++)
        for (int i = 0; i < 17; i++)
            fog[i + j * 17] = 100;
    map.fog = TypeParam::init_fog_map(fog.data(), 17, 0.5f, 0.0f, 0.0f, 1.0f, 1, 1, 1, 0);
    map.fogScale = 0.5f;
    map.Select();
    const auto tris = this->Draw(LookingDownFrom(0, 20, 0));
    EXPECT_TRUE(Watertight(tris, 16.0 * 16.0));
    const auto& prisms = this->Mesh().prisms;
    ASSERT_FALSE(prisms.empty());
    EXPECT_EQ(prisms.size() % 3, 0u);
    EXPECT_LT(prisms.size() / 3, tris.size());
    for (const auto& p : prisms)
        EXPECT_GE(p[2], p[1]);   // fog top above the ground
}
} // namespace

namespace
{
TYPED_TEST(MiniDraw, MidpointsTakeTheSmallerByteOfTheirTwoNodes)
{
    typedef HeightOf<TypeParam> Height;
    // 5 x 5 posts; the midpoint (2, 1) lies between the size-2 nodes centred on (1, 1) and (3, 1).
    TestMap<TypeParam> map(Grid<Height>(5, [](int i, int j) { return 10 * i + j; }), 5, 1.0f);
    map.Select();
    const float H = map.At(2, 1), p = 4.0f, r = 8.0f;
    auto blend = [&](int m) { return ((p + r) * (255 - m) + H * 2 * m) * 0.0019607844f; };
    map.d2[1][1] = 128;
    struct Case
    {
        int other;
        float expected;
    };
    const Case cases[] = {{0, mini_no_value}, {64, blend(64)}, {255, blend(128)}};
    for (const Case& c : cases)
    {
        map.d2[3][1] = static_cast<unsigned char>(c.other);
        EXPECT_FLOAT_EQ(TypeParam::edge_height_x(2, 1, 1, p, r), c.expected) << "beside " << c.other;
    }
    // Fully refined on both sides: the true height.
    map.d2[1][1] = 255;
    map.d2[3][1] = 255;
    EXPECT_EQ(TypeParam::edge_height_x(2, 1, 1, p, r), H);

    // On the map's border: a missing adjoining map counts as refined (255)...
    map.d2[1][1] = 128;
    const float H0 = map.At(0, 1);
    EXPECT_FLOAT_EQ(TypeParam::edge_height_x(0, 1, 1, p, r), ((p + r) * 127 + H0 * 256) * 0.0019607844f);
    // ...an adjoining map of half the size has no node that small there (0: absent)...
    std::vector<unsigned char> column(4, 255);
    std::vector<unsigned char*> small = {column.data(), column.data()};
    unsigned char** neighbours[4] = {small.data(), nullptr, nullptr, nullptr};
    int sizes[4] = {3, 0, 0, 0};
    TypeParam::select_map(map.heights, map.d2, map.size, map.spacing, map.scale, 0, 0, 0, 0, 1.0f, 0, 0, 0,
                          neighbours, sizes, nullptr, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(TypeParam::neighbour_refinement(0, 3, 1, 1), 0);
    EXPECT_EQ(TypeParam::edge_height_x(0, 1, 1, p, r), mini_no_value);
    // ...but its byte for nodes of its own size (half size 2 here, 1 there, at (1, 1)).
    column[1] = 77;
    EXPECT_EQ(TypeParam::neighbour_refinement(0, 2, 2, 2), 77);
    // A larger adjoining map is read at the matching node of its own posts.
    std::vector<std::vector<unsigned char>> big(8, std::vector<unsigned char>(8, 0));
    big[6][2] = 99;
    std::vector<unsigned char*> bigColumns;
    for (auto& c : big)
        bigColumns.push_back(c.data());
    neighbours[0] = bigColumns.data();
    sizes[0] = 9;
    TypeParam::select_map(map.heights, map.d2, map.size, map.spacing, map.scale, 0, 0, 0, 0, 1.0f, 0, 0, 0,
                          neighbours, sizes, nullptr, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(TypeParam::neighbour_refinement(0, 3, 1, 1), 99);
    // A size no map can have (not 2^n + 1) counts as no adjoining map: its arrays are never read.
    for (int bad : {4, 6, 8, 10})
    {
        sizes[0] = bad;
        TypeParam::select_map(map.heights, map.d2, map.size, map.spacing, map.scale, 0, 0, 0, 0, 1.0f, 0, 0,
                              0, neighbours, sizes, nullptr, 0, 0, 0, 0, 0, 0, 0);
        EXPECT_EQ(TypeParam::neighbour_refinement(0, 3, 1, 1), 255) << "size " << bad;
    }
    map.Select();
}

TYPED_TEST(MiniDraw, OpenGLFogFormWithoutTextureOnlyCollectsPrisms)
{
    typedef HeightOf<TypeParam> Height;
    TestMap<TypeParam> map(RoughGrid<Height>(9, 10), 9, 10.0f);
    map.Select();
    std::vector<unsigned char> fog(81, 50);
    map.fog = TypeParam::init_fog_map(fog.data(), 9, 0.5f, 0.0f, 0.0f, 1.0f, 1, 1, 1, 0);
    map.fogScale = 0.5f;
    map.Select();
    TypeParam::state.current_callbacks.prism = &MeshCapture::Prism;
    this->Mesh().Clear();
    miniOGL::fan_counter = 0;
    miniOGL::fan_vertex_counter = 0;
    // The form's vertex alone (no context is needed when nothing reaches OpenGL): four
    // vertices of one fan with fog make two prisms.
    TypeParam::state.fog_fan.count = 0;
    for (int k = 0; k < 4; k++)
        TypeParam::gl_fog_fan_vertex(k, 1.0f, 10.0f, 0);
    EXPECT_EQ(miniOGL::fan_vertex_count(), 0);
    EXPECT_EQ(this->Mesh().prisms.size(), 2u * 3u);
}
} // namespace
