// SPDX-License-Identifier: MIT
#include "terrain/BnTerrain.h"

#include "terrain/MeshCheck.h"
#include "terrain/TerrainTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <tuple>

namespace
{
// Cull planes that keep everything inside.
const float kAllInside[6][4] = {{0, 0, 0, -1e30f}, {0, 0, 0, -1e30f}, {0, 0, 0, -1e30f},
                                {0, 0, 0, -1e30f}, {0, 0, 0, -1e30f}, {0, 0, 0, -1e30f}};

using BnPtr = std::unique_ptr<BnTerrain, SurfaceDropper>;

BnPtr MakeBn(koElevationGrid* grid, int* code = nullptr, int patches = 1, int target = 10000)
{
    BnPtr s(new BnTerrain);
    s->SetOptions(false, patches, 512);
    const int result = s->InitFromElevation(grid, 1.0f);
    if (code)
        *code = result;
    if (result == 0)
    {
        s->SetTriangleTarget(target);
        s->ConstructCLOD();
        s->SetCullPlanes(kAllInside);
    }
    return s;
}

// Triangles as sets of rotations starting at their smallest index, for comparing draw orders.
std::multiset<std::tuple<int, int, int>> Canonical(const std::vector<int>& tris)
{
    std::multiset<std::tuple<int, int, int>> out;
    for (size_t t = 0; t < tris.size(); t += 3)
    {
        int a = tris[t], b = tris[t + 1], c = tris[t + 2];
        while (a > b || a > c)
        {
            const int x = a;
            a = b;
            b = c;
            c = x;
        }
        out.insert({a, b, c});
    }
    return out;
}
} // namespace

TEST(BnTerrain, VarianceCodes)
{
    struct Case
    {
        int v, code, decoded;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{40, 40, 40}, Case{63, 63, 63}, Case{64, 64, 64}, Case{100, 82, 100},
                          Case{101, 82, 100}, Case{128, 96, 128}, Case{300, 133, 296}, Case{2048, 224, 2048},
                          Case{4095, 255, 4032}, Case{5000, 255, 4032}, Case{-3, 0, 0}})
    {
        EXPECT_EQ(BnTerrain::EncodeVariance(c.v), c.code) << c.v;
        EXPECT_EQ(BnTerrain::DecodeVariance(BnTerrain::EncodeVariance(c.v)), c.decoded) << c.v;
    }
    // Decoding never exceeds the variance and loses less than 1/32 of it.
    for (int v = 0; v < 4096; ++v)
    {
        const int d = BnTerrain::DecodeVariance(BnTerrain::EncodeVariance(v));
        ASSERT_LE(d, v);
        ASSERT_GE(d * 32, v * 31) << v;
    }
}

TEST(BnTerrain, FrameVarianceStepsInLogarithmsWithinBounds)
{
    auto grid = MakeGrid(33, 33, [](int i, int j) { return (float)((i * 7 + j * 3) % 11); });
    int code = -1;
    BnPtr s = MakeBn(grid.get(), &code, 1, 10000);
    ASSERT_EQ(code, 0);
    ASSERT_EQ(s->GetPoolCapacity(), 30000);
    // From a fresh steer (exponent -1), half the nodes used against target 10000: within 4%
    // nothing changes; otherwise the factor the count is off by, within 0.5 .. 2 (never
    // negative); a full pool doubles it; never below the floor.
    struct Case
    {
        const char* what;
        float variance;
        int used;
        float factor;
    };
    const Case cases[] = {
        {"within 4% above", 0.5f, 20780, 1.0f},
        {"within 4% below", 0.5f, 19220, 1.0f},
        {"6% too many", 0.5f, 21200, 1.06f},
        {"10% too few", 0.5f, 18000, 0.9f},
        {"far too few", 0.5f, 400, 0.5f},
        {"nothing used", 0.5f, 0, 0.5f},
        {"far too many", 0.5f, 29000, 1.45f},
        {"the pool ran out", 0.5f, 29990, 2.0f},
        {"at the floor", 1.5e-6f, 2000, 1e-6f / 1.5e-6f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        BnPtr fresh = MakeBn(grid.get(), &code, 1, 10000);
        fresh->SetFrameVariance(c.variance);
        fresh->AdaptFrameVariance(c.used);
        EXPECT_NEAR(fresh->GetFrameVariance(), c.variance * c.factor, c.variance * c.factor * 1e-4f);
        EXPECT_GT(fresh->GetFrameVariance(), 0.0f);
    }
    // The case of a large target far from it: 200000 wanted, 20000 drawn halves the variance
    // instead of turning its factor negative.
    BnPtr large = MakeBn(grid.get(), &code, 1, 200000);
    large->SetFrameVariance(0.5f);
    large->AdaptFrameVariance(40000);
    EXPECT_FLOAT_EQ(large->GetFrameVariance(), 0.25f);
}

TEST(BnTerrain, GridSizesAndBlocks)
{
    struct Case
    {
        int columns, rows, patches, code, r, blockShift, blocksPerSide;
    };
    const Case cases[] = {
        {1025, 1025, 1, 0, 10, 7, 8},
        {1025, 1025, 4, 0, 10, 8, 4},
        {17, 17, 1, 0, 4, 1, 8},
        {9, 9, 1, 0, 3, 1, 4},  // blocks of at least 2 x 2 cells
        {3, 3, 1, 0, 1, 1, 1},
        {9, 9, 4, 0, 3, 1, 4},
        {5, 5, 4, 3, 0, 0, 0},  // four patches need at least 8 x 8 cells
        {2, 2, 1, 3, 0, 0, 0},  // no midpoint to split at
        {1025, 513, 1, 2, 0, 0, 0},
        {1000, 1000, 1, 3, 0, 0, 0},
        {6, 6, 1, 3, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        auto grid = MakeGrid(c.columns, c.rows, [](int i, int j) { return (float)((i * 7 + j * 3) % 11); });
        int code = -1;
        BnPtr s = MakeBn(grid.get(), &code, c.patches);
        ASSERT_EQ(code, c.code) << c.columns << " x " << c.rows << " / " << c.patches;
        if (code != 0)
            continue;
        EXPECT_EQ(s->GetDepthCount(), 2 * c.r + 2);
        EXPECT_EQ(s->GetBlockShift(), c.blockShift);
        EXPECT_EQ(s->GetBlocksPerSide(), c.blocksPerSide);
        EXPECT_EQ(s->GetVarianceSize(), (size_t)1 << (2 * c.r + 1));
        EXPECT_EQ(s->GetPoolCapacity(), 30000);
        // Every block gets its two triangles and the whole grid is drawn.
        s->TessellateFromEye(WorldAtGrid(*s, 0.0f, 0.0f, 1e7f));
        std::vector<int> tris;
        s->CollectTriangles(tris, false);
        EXPECT_EQ(CheckGridMesh(tris, c.columns), "") << c.columns;
        EXPECT_GE(tris.size() / 3, (size_t)2 * c.blocksPerSide * c.blocksPerSide);
    }
}

TEST(BnTerrain, QuarterMetreHeightsSaturate)
{
    // Above 8191.75 m and below -8192 m the 16-bit quarter metres are clamped; a post without
    // data takes the lowest elevation with data.
    auto grid = MakeGrid(5, 5, [](int i, int j) {
        if (i == 1 && j == 1)
            return 9000.0f;
        if (i == 2 && j == 2)
            return kNoData;
        if (i == 3 && j == 3)
            return -9000.0f;
        return 100.0f + i + 0.3f * j;
    });
    int code = -1;
    BnPtr s = MakeBn(grid.get(), &code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(s->QuarterHeight(1, 1), 32767);
    EXPECT_FLOAT_EQ(s->HeightAtGridPoint(1, 1, true), 8191.75f);
    EXPECT_EQ(s->QuarterHeight(3, 3), -32768);
    EXPECT_EQ(s->QuarterHeight(2, 2), -32768); // the lowest elevation with data is -9000, clamped
    EXPECT_EQ(s->GetClampedPosts(), 2);
    EXPECT_EQ(s->QuarterHeight(4, 1), (int16_t)std::trunc(104.3f * 4.0f));
    EXPECT_FLOAT_EQ(s->HeightAtGridPoint(0, 2, true), 100.5f);
    s->SetVerticalExag(2.0f);
    EXPECT_FLOAT_EQ(s->GetVerticalExag(), 2.0f);
    EXPECT_FLOAT_EQ(s->HeightAtGridPoint(0, 2, false), 201.0f);

    auto holes = MakeGrid(5, 5, [](int i, int) { return i == 4 ? kNoData : 50.0f + i; });
    BnPtr t = MakeBn(holes.get(), &code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(t->QuarterHeight(4, 0), 200);
    EXPECT_EQ(t->GetClampedPosts(), 0);
}

// On random grids from random eyes the tree drawn as triangles and as fans is the same
// crack-free cover of the grid, and a full pool never leaves a hanging vertex.
TEST(BnTerrain, RandomGridsGiveCrackFreeMeshes)
{
    std::mt19937 random(15);
    for (int round = 0; round < 12; ++round)
    {
        const int n = round % 3 == 0 ? 33 : 65;
        std::uniform_real_distribution<float> h(0.0f, round % 2 ? 40.0f : 400.0f);
        std::vector<float> posts((size_t)n * n);
        for (float& p : posts)
            p = h(random);
        auto grid = MakeGrid(n, n, [&](int i, int j) { return posts[(size_t)j * n + i]; });
        int code = -1;
        BnPtr s = MakeBn(grid.get(), &code, 1, 1000);
        ASSERT_EQ(code, 0);
        std::uniform_real_distribution<float> x(-10.0f, n + 10.0f);
        const float frameVariance[] = {0.002f, 0.05f, 1.0f, 50.0f};
        s->SetFrameVariance(frameVariance[round % 4]);
        s->TessellateFromEye(WorldAtGrid(*s, x(random), x(random), 100.0f));
        EXPECT_LE(s->GetNodesUsed(), s->GetPoolCapacity());
        std::vector<int> tris, fans;
        s->CollectTriangles(tris, false);
        s->CollectTriangles(fans, true);
        ASSERT_EQ(CheckGridMesh(tris, n), "") << "round " << round;
        EXPECT_EQ(Canonical(tris), Canonical(fans)) << "round " << round;
    }
}

// A pool far too small for the grid: splits stop inside the pool, forced chains that find no
// room back out, and the mesh stays whole.
TEST(BnTerrain, ExhaustedPoolFailsTheSplit)
{
    const int n = 257;
    auto grid = MakeGrid(n, n, [](int i, int j) { return (float)(((i * 37) ^ (j * 91)) % 97); });
    int code = -1;
    BnPtr s = MakeBn(grid.get(), &code, 1, 1000);
    ASSERT_EQ(code, 0);
    s->SetFrameVariance(0.002f);
    for (int k = 0; k < 3; ++k)
    {
        // The eye in a corner makes the deepest forced-split chains across the whole grid.
        s->TessellateFromEye(WorldAtGrid(*s, k * 128.0f, k * 128.0f, 10.0f));
        EXPECT_LE(s->GetNodesUsed(), s->GetPoolCapacity());
        EXPECT_GT(s->GetNodesUsed(), s->GetPoolCapacity() - 60);
        std::vector<int> tris;
        s->CollectTriangles(tris, false);
        ASSERT_EQ(CheckGridMesh(tris, n), "");
    }
}

// Frame after frame the frame variance steers the node count to twice the target.
TEST(BnTerrain, HoldsTheTriangleBudget)
{
    const int n = 257;
    std::mt19937 random(3);
    std::uniform_real_distribution<float> h(0.0f, 300.0f);
    std::vector<float> posts((size_t)n * n);
    for (float& p : posts)
        p = h(random);
    auto grid = MakeGrid(n, n, [&](int i, int j) { return posts[(size_t)j * n + i]; });
    for (int target : {2000, 8000})
    {
        int code = -1;
        BnPtr s = MakeBn(grid.get(), &code, 1, target);
        ASSERT_EQ(code, 0);
        s->ResetTriangleCount(); // as after a drawn frame: the adaptation runs
        const FPoint3 eye = WorldAtGrid(*s, 128.0f, 128.0f, 400.0f);
        for (int frame = 0; frame < 400; ++frame)
            s->TessellateFromEye(eye);
        std::vector<int> tris;
        s->CollectTriangles(tris, false);
        EXPECT_NEAR((double)tris.size() / 3, target, 0.1 * target);
        EXPECT_NEAR(s->GetNodesUsed() / 2, target, 0.06 * target);
        // A jump to a low eye in a corner: back within 10% by the third frame after it, and
        // there it stays.
        const FPoint3 low = WorldAtGrid(*s, 10.0f, 10.0f, 50.0f);
        int recovery = -1;
        for (int frame = 0; frame < 30; ++frame)
        {
            s->TessellateFromEye(low);
            const bool within = std::abs(s->GetNodesUsed() / 2 - target) <= target / 10;
            if (recovery < 0 && within)
                recovery = frame;
            if (recovery >= 0 && frame > recovery)
            {
                EXPECT_TRUE(within) << "frame " << frame << ": " << s->GetNodesUsed() / 2;
            }
        }
        EXPECT_GE(recovery, 0);
        EXPECT_LE(recovery, 3);
    }
}
