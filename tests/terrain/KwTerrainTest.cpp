// SPDX-License-Identifier: MIT
#include "terrain/KwTerrain.h"

#include "terrain/MeshCheck.h"
#include "terrain/TerrainTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace
{
const float kAllInside[6][4] = {{0, 0, 0, -1e30f}, {0, 0, 0, -1e30f}, {0, 0, 0, -1e30f},
                                {0, 0, 0, -1e30f}, {0, 0, 0, -1e30f}, {0, 0, 0, -1e30f}};

using KwPtr = std::unique_ptr<KwTerrain, SurfaceDropper>;

KwPtr MakeKw(koElevationGrid* grid, int* code = nullptr)
{
    KwPtr s(new KwTerrain);
    const int result = s->InitFromElevation(grid, 1.0f);
    if (code)
        *code = result;
    s->SetCullPlanes(kAllInside);
    return s;
}

bool SamePost(const KwTerrain::Post& a, const KwTerrain::Post& b)
{
    return a.x == b.x && a.y == b.y;
}

std::unique_ptr<koElevationGrid> RandomGrid(int n, std::mt19937& random, float amplitude)
{
    std::uniform_real_distribution<float> h(0.0f, amplitude);
    std::vector<float> posts((size_t)n * n);
    for (float& p : posts)
        p = h(random);
    return MakeGrid(n, n, [posts, n](int i, int j) { return posts[(size_t)j * n + i]; });
}
} // namespace

TEST(KwTerrain, LevelTablesOfAThreeByThreeGrid)
{
    auto grid = MakeGrid(3, 3, [](int i, int j) { return (float)(i * j); });
    testing::internal::CaptureStderr();
    int code = -1;
    KwPtr s = MakeKw(grid.get(), &code);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(code, 0);
    EXPECT_NE(err.find("Hierarchy uses 48 bytes.\n"), std::string::npos) << err;
    EXPECT_EQ(s->GetDeepestLevel(), 3);
    EXPECT_EQ(s->GetOffset(1), 1);
    EXPECT_EQ(s->GetOffset(2), 3);
    EXPECT_EQ(s->GetOffset(3), 7);
    EXPECT_EQ(s->GetOffset(4), 15);
    EXPECT_EQ(s->GetNodeCount(), 16);
    EXPECT_EQ(s->Root(0).index, 1);
    EXPECT_EQ(s->Root(1).index, 2);
}

TEST(KwTerrain, GridSizes)
{
    struct Case
    {
        int columns, rows, code;
    };
    for (const Case& c : {Case{2, 2, 0}, Case{3, 3, 0}, Case{65, 65, 0}, Case{65, 33, 2}, Case{33, 65, 2},
                          Case{64, 64, 3}, Case{66, 66, 3}, Case{1000, 1000, 3}})
    {
        auto grid = MakeGrid(c.columns, c.rows, [](int i, int j) { return (float)(i + 2 * j); });
        int code = -1;
        KwPtr s = MakeKw(grid.get(), &code);
        EXPECT_EQ(code, c.code) << c.columns << " x " << c.rows;
        if (code == 0)
        {
            s->RefineFromEye(WorldAtGrid(*s, 0.0f, 0.0f, 10.0f));
            std::vector<int> tris;
            s->CollectTriangles(tris);
            EXPECT_EQ(CheckGridMesh(tris, c.columns), "") << c.columns;
        }
    }
}

// The slot, child, parent and neighbour tables agree with the geometry at every node of the
// hierarchy: children are (r, p, m) and (q, r, m), a child's parent is the node, and the
// neighbour across an edge has that edge too. Every slot is used exactly once.
TEST(KwTerrain, HierarchyTablesMatchTheGeometry)
{
    for (int n : {3, 9, 33})
    {
        auto grid = MakeGrid(n, n, [](int i, int j) { return (float)(i * i + j); });
        KwPtr s = MakeKw(grid.get());
        std::vector<int> seen((size_t)s->GetNodeCount(), 0);
        int failures = 0;
        std::function<void(const KwTerrain::Node&)> visit = [&](const KwTerrain::Node& node) {
            ASSERT_GT(node.index, 0);
            ASSERT_LT(node.index, s->GetNodeCount());
            ++seen[(size_t)node.index];
            KwTerrain::Post p, q, r;
            s->Vertices(node, p, q, r);
            const KwTerrain::Post ends[3][2] = {{r, q}, {r, p}, {p, q}};
            for (int e = 1; e <= 3; ++e)
            {
                const KwTerrain::Node b = s->Neighbour(node, e);
                if (b.index == 0)
                    continue;
                KwTerrain::Post bp, bq, br;
                s->Vertices(b, bp, bq, br);
                const KwTerrain::Post bEdges[3][2] = {{br, bq}, {br, bp}, {bp, bq}};
                bool shared = false;
                for (const auto& be : bEdges)
                    shared |= (SamePost(be[0], ends[e - 1][1]) && SamePost(be[1], ends[e - 1][0])) ||
                              (SamePost(be[0], ends[e - 1][0]) && SamePost(be[1], ends[e - 1][1]));
                if (!shared)
                    ++failures;
                EXPECT_TRUE(shared) << "level " << node.level << " type " << node.type << " edge " << e;
            }
            if (node.level >= s->GetDeepestLevel())
                return;
            const KwTerrain::Post m{(p.x + q.x) / 2, (p.y + q.y) / 2};
            const KwTerrain::Node c1 = s->FirstChild(node), c2 = s->SecondChild(node);
            KwTerrain::Post a, b, c;
            s->Vertices(c1, a, b, c);
            EXPECT_TRUE(SamePost(a, r) && SamePost(b, p) && SamePost(c, m)) << "first child, type " << node.type;
            s->Vertices(c2, a, b, c);
            EXPECT_TRUE(SamePost(a, q) && SamePost(b, r) && SamePost(c, m)) << "second child, type " << node.type;
            EXPECT_EQ(s->Parent(c1).index, node.index);
            EXPECT_EQ(s->Parent(c2).index, node.index);
            if (failures < 5)
            {
                visit(c1);
                visit(c2);
            }
        };
        visit(s->Root(0));
        visit(s->Root(1));
        for (int k = 1; k < s->GetNodeCount() - 1; ++k)
            EXPECT_EQ(seen[(size_t)k], 1) << "slot " << k << " of " << n;
    }
}

TEST(KwTerrain, ErrorsAreTheDeviationsFromThePlane)
{
    // A tilted plane has no error anywhere.
    auto plane = MakeGrid(17, 17, [](int i, int j) { return 100.0f + 3.0f * i - 2.0f * j; });
    KwPtr s = MakeKw(plane.get());
    EXPECT_EQ(s->ErrorOf(s->Root(0)), 0);
    EXPECT_EQ(s->ErrorOf(s->FirstChild(s->FirstChild(s->Root(1)))), 0);

    // One raised post: every triangle covering it has the full error, others none. Negative
    // heights (the highest below 0) and a post without data (taking the lowest elevation) do
    // not wrap or break the scale.
    auto spike = MakeGrid(17, 17, [](int i, int j) {
        if (i == 0 && j == 16)
            return kNoData;
        return i == 4 && j == 4 ? -100.0f : -500.0f;
    });
    s = MakeKw(spike.get());
    EXPECT_FLOAT_EQ(s->HeightAtGridPoint(0, 16, true), -500.0f);
    const KwTerrain::Node a = s->Root(0), b = s->Root(1);
    KwTerrain::Post p, q, r;
    s->Vertices(a, p, q, r);
    // (4, 4) lies on the diagonal shared by both roots.
    EXPECT_EQ(s->ErrorOf(a), 65535);
    EXPECT_EQ(s->ErrorOf(b), 65535);
    EXPECT_NEAR(s->GetErrorQuantum() * 65535.0, 400.0 / 10.0, 1e-9);
    // The second child of root B, (0, 0) (16, 0) (8, 8)... holds (4, 4) on its edge; the first
    // child of root A, (0, 16) (0, 0) (8, 8), also; their far children do not.
    const KwTerrain::Node far = s->SecondChild(s->SecondChild(a));
    KwTerrain::Post fp, fq, fr;
    s->Vertices(far, fp, fq, fr);
    EXPECT_EQ(s->ErrorOf(far), 0) << fp.x << "," << fp.y << " " << fq.x << "," << fq.y << " " << fr.x << "," << fr.y;
}

// On random grids from random eyes the refined mesh covers the grid without cracks.
TEST(KwTerrain, RandomGridsGiveCrackFreeMeshes)
{
    std::mt19937 random(1);
    for (int round = 0; round < 16; ++round)
    {
        const int n = round % 4 == 0 ? 17 : round % 4 == 1 ? 33 : 65;
        auto grid = RandomGrid(n, random, round % 2 ? 30.0f : 3000.0f);
        KwPtr s = MakeKw(grid.get());
        std::uniform_real_distribution<float> x(-5.0f, n + 5.0f);
        for (int frame = 0; frame < 3; ++frame)
        {
            s->RefineFromEye(WorldAtGrid(*s, x(random), x(random), 0.0f));
            std::vector<int> tris;
            s->CollectTriangles(tris);
            ASSERT_EQ(CheckGridMesh(tris, n), "") << "round " << round << " frame " << frame;
            EXPECT_GT(tris.size() / 3, 2u);
        }
    }
}

TEST(KwTerrain, RefinementUsesOnlyTheGroundDistance)
{
    std::mt19937 random(5);
    auto grid = RandomGrid(33, random, 200.0f);
    KwPtr s = MakeKw(grid.get());
    std::vector<int> low, high;
    s->RefineFromEye(WorldAtGrid(*s, 12.0f, 20.0f, 0.0f));
    s->CollectTriangles(low);
    s->RefineFromEye(WorldAtGrid(*s, 12.0f, 20.0f, 50000.0f));
    s->CollectTriangles(high);
    EXPECT_EQ(low, high);
    // Nearer posts get finer triangles than far ones: the mesh is not uniform.
    s->RefineFromEye(WorldAtGrid(*s, 1e5f, 1e5f, 0.0f));
    std::vector<int> far;
    s->CollectTriangles(far);
    EXPECT_LT(far.size(), low.size());
}

// Each surface keeps its own level tables: surfaces of different sizes refine and draw in turn.
TEST(KwTerrain, SurfacesOfDifferentSizesInTurn)
{
    std::mt19937 random(9);
    auto small = RandomGrid(9, random, 100.0f);
    auto large = RandomGrid(129, random, 100.0f);
    KwPtr a = MakeKw(small.get());
    KwPtr b = MakeKw(large.get());
    for (int k = 0; k < 2; ++k)
    {
        std::vector<int> tris;
        a->RefineFromEye(WorldAtGrid(*a, 4.0f, 4.0f, 0.0f));
        a->CollectTriangles(tris);
        EXPECT_EQ(CheckGridMesh(tris, 9), "");
        b->RefineFromEye(WorldAtGrid(*b, 64.0f, 64.0f, 0.0f));
        b->CollectTriangles(tris);
        EXPECT_EQ(CheckGridMesh(tris, 129), "");
    }
}
