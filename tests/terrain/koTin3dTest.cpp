// SPDX-License-Identifier: MIT
// The drawn TIN: binning, materials and colours, the base, world-point heights and ray casts.
#include "terrain/koTin3d.h"

#include "scene/koGeom.h"
#include "scene/koMaterial.h"
#include "scene/koMaterialArray.h"
#include "scene/koMesh.h"
#include "tools/SampleTerrain.h"
#include "tools/TinFromGrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
// An n x n grid of squares of the given size from (x0, y0), two triangles each, heights h(x, y).
void AddGrid(koTin& tin, int n, double x0, double y0, double size, float (*h)(double, double))
{
    const int first = tin.NumVerts();
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
        {
            const double x = x0 + i * size, y = y0 + j * size;
            tin.AddVertex(DPoint2(x, y), h(x, y));
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            const int a = first + j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
            tin.AddTriangle(a, b, d);
            tin.AddTriangle(a, d, c);
        }
}

float Flat(double, double)
{
    return 7.0f;
}

float Slope(double x, double y)
{
    return (float)(0.5 * x + 0.25 * y);
}

// count tiny triangles whose centroids are exactly (cx, cy).
void AddCluster(koTin& tin, int count, double cx, double cy)
{
    const int a = tin.NumVerts();
    tin.AddVertex(DPoint2(cx - 0.1, cy - 0.1), 1.0f);
    tin.AddVertex(DPoint2(cx + 0.2, cy - 0.1), 1.0f);
    tin.AddVertex(DPoint2(cx - 0.1, cy + 0.2), 1.0f);
    for (int k = 0; k < count; ++k)
        tin.AddTriangle(a, a + 1, a + 2);
}

int TriangleCount(const koTin3d& tin)
{
    int total = 0;
    for (int m = 0; m < tin.MeshCount(); ++m)
    {
        EXPECT_LE(tin.GetMesh(m)->IndexCount() / 3, koTin3d::kMaxTrianglesPerMesh);
        total += tin.GetMesh(m)->IndexCount() / 3;
    }
    return total;
}
} // namespace

TEST(koTin3d, BinGridGrowsUntilNoBinIsOverFull)
{
    struct Case
    {
        const char* name;
        void (*fill)(koTin&);
        std::vector<int> passes; // leading K values
        bool exact;              // the passes are exactly these
    };
    const Case cases[] = {
        {"25000 spread over a square: one pass", [](koTin& t) { AddGrid(t, 112, 0, 0, 10, Flat); }, {4}, true},
        {"12000 in one bin until K = 13",
         [](koTin& t) {
             AddGrid(t, 1, 0, 0, 1000, Flat);
             AddCluster(t, 6000, 505, 505);
             AddCluster(t, 6000, 545, 505);
         },
         {4, 6, 9, 13},
         true},
        {"coincident centroids end at the bin limit",
         [](koTin& t) {
             AddGrid(t, 1, 0, 0, 1000, Flat);
             AddCluster(t, 20001, 300, 300);
         },
         {4, 6, 9, 13, 19},
         false},
        {"a thin strip", [](koTin& t) {
             t.AddVertex(DPoint2(0, 0), 0.0f);
             t.AddVertex(DPoint2(1e6, 0), 0.0f);
             t.AddVertex(DPoint2(5e5, 1e-9), 0.0f);
             for (int k = 0; k < 10001; ++k)
                 t.AddTriangle(0, 1, 2);
         }, {4}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        koTin3d tin;
        tin.GetProjection().SetSimple(true, 33, 6326);
        c.fill(tin);
        ASSERT_TRUE(tin.SetUpWorld());
        koGeom* geom = tin.CreateGeometry(false);
        ASSERT_NE(geom, nullptr);
        const std::vector<int>& passes = tin.GetBinPasses();
        ASSERT_GE(passes.size(), c.passes.size());
        EXPECT_TRUE(std::equal(c.passes.begin(), c.passes.end(), passes.begin()));
        if (c.exact)
        {
            EXPECT_EQ(passes.size(), c.passes.size());
        }
        EXPECT_EQ(TriangleCount(tin), tin.NumTris());
        EXPECT_EQ(geom->MeshCount(), tin.MeshCount());
    }
}

TEST(koTin3d, ShadedMaterialsColoursAndBase)
{
    koTin3d tin;
    tin.GetProjection().SetSimple(true, 33, 6326);
    AddGrid(tin, 4, 1000, 2000, 10, Slope);
    ASSERT_TRUE(tin.SetUpWorld());
    koGeom* geom = tin.CreateGeometry(true);
    ASSERT_NE(geom, nullptr);
    koMaterialArray* materials = geom->GetMaterials();
    ASSERT_NE(materials, nullptr);
    ASSERT_EQ(materials->GetSize(), 3);
    const float expected[3] = {1.0f, 0.4f, 0.0f};
    for (int m = 0; m < 3; ++m)
    {
        const koMaterial* material = geom->MaterialAt(m);
        ASSERT_NE(material, nullptr);
        const RGBAf d = material->GetDiffuse();
        EXPECT_FLOAT_EQ(d.r, expected[m]);
        EXPECT_FLOAT_EQ(d.g, expected[m]);
        EXPECT_FLOAT_EQ(d.b, expected[m]);
        EXPECT_FALSE(material->GetLighting());
        EXPECT_FALSE(material->GetCulling());
    }
    // 32 triangles in 16 bins of the 4 x 4 grid, each a mesh of material 0, and the base.
    ASSERT_EQ(tin.MeshCount(), 16);
    ASSERT_EQ(geom->MeshCount(), 17);
    float lo, hi;
    tin.GetHeightRange(lo, hi);
    // Every triangle of a plane has the same normal and shade; t follows the height.
    const FPoint3 n = tin.GetMesh(0)->GetNormal(0);
    EXPECT_NEAR(n.Length(), 1.0f, 1e-6f);
    const float s = std::fabs(n.Dot(FPoint3(0.4472136f, 0.8944272f, 0.0f)));
    for (int m = 0; m < tin.MeshCount(); ++m)
    {
        koMesh* mesh = tin.GetMesh(m);
        EXPECT_EQ(mesh->GetMatIndex(), 0);
        for (int v = 0; v < mesh->VertexCount(); ++v)
        {
            const RGBAf c = mesh->GetColor(v);
            const float t = (mesh->GetVertex(v).y - lo) / (hi - lo);
            EXPECT_NEAR(c.r, s * t, 1e-5f);
            EXPECT_NEAR(c.g, s, 1e-5f);
            EXPECT_NEAR(c.b, s * 0.5f, 1e-5f);
            EXPECT_EQ(c.a, 1.0f);
        }
    }
    // The base: the fan of four corners 10 beyond the extents, 5 below the lowest vertex, grey.
    koMesh* base = geom->MeshAt(16);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->GetMatIndex(), 1);
    EXPECT_EQ(base->GetPrimType(), koMeshBase::TriangleFan);
    ASSERT_EQ(base->VertexCount(), 4);
    const FRect2& w = tin.GetWorldExtents();
    for (int v = 0; v < 4; ++v)
    {
        const FPoint3 p = base->GetVertex(v);
        EXPECT_FLOAT_EQ(p.y, lo - 5.0f);
        EXPECT_NEAR(std::min(std::fabs(p.x - (w.left - 10)), std::fabs(p.x - (w.right + 10))), 0.0f, 1e-3f);
    }

    // A flat TIN has no height span: t = 0, never NaN.
    koTin3d flat;
    flat.GetProjection().SetSimple(true, 33, 6326);
    AddGrid(flat, 2, 0, 0, 10, Flat);
    ASSERT_TRUE(flat.SetUpWorld());
    ASSERT_NE(flat.CreateGeometry(false), nullptr);
    const RGBAf c = flat.GetMesh(0)->GetColor(0);
    EXPECT_EQ(c.r, 0.0f);
    EXPECT_FLOAT_EQ(c.g, 0.8944272f);
}

TEST(koTin3d, TexturedWithTheTerrainsMaterials)
{
    koTin3d tin;
    tin.GetProjection().SetSimple(true, 33, 6326);
    AddGrid(tin, 2, 1000, 2000, 50, Slope);
    ASSERT_TRUE(tin.SetUpWorld());
    koMaterialArray* materials = new koMaterialArray;
    materials->AddRGBMaterialFromDiffuse(RGBf(0.2f, 0.3f, 0.4f));
    tin.SetMaterialArray(materials);
    koGeom* geom = tin.CreateGeometry(false);
    materials->Release();
    ASSERT_NE(geom, nullptr);
    EXPECT_EQ(geom->GetMaterials(), materials);
    koMesh* mesh = tin.GetMesh(0);
    // The texture spans the whole TIN, from its south-west corner.
    for (int v = 0; v < mesh->VertexCount(); ++v)
    {
        const FPoint3 p = mesh->GetVertex(v);
        const FPoint2 uv = mesh->GetTexCoord(v);
        DPoint2 earth;
        tin.GetConverter().GroundToEarth(p.x, p.z, earth);
        EXPECT_NEAR(uv.x, (earth.x - 1000) / 100, 1e-5);
        EXPECT_NEAR(uv.y, (earth.y - 2000) / 100, 1e-5);
    }
}

TEST(koTin3d, HeightsNormalsAndRays)
{
    koTin3d tin;
    tin.GetProjection().SetSimple(true, 33, 6326);
    AddGrid(tin, 3, 1000, 2000, 10, Slope);
    ASSERT_TRUE(tin.SetUpWorld());
    float h = 1.0f;
    FPoint3 n;
    EXPECT_FALSE(tin.HeightAtWorldPoint(FPoint3(5, 0, -5), h)); // no geometry yet
    ASSERT_NE(tin.CreateGeometry(false), nullptr);

    FPoint3 world;
    tin.GetConverter().EarthToLocal(DPoint3(1012, 2017, 0), world);
    ASSERT_TRUE(tin.HeightAtWorldPoint(world, h, false, 0, &n));
    EXPECT_NEAR(h, Slope(1012, 2017), 1e-3);
    // The plane's unit normal, facing up: (-0.5, 1, -0.25) in earth terms; z points south.
    const FPoint3 expect = FPoint3(-0.5f, 1.0f, 0.25f) / FPoint3(-0.5f, 1.0f, 0.25f).Length();
    EXPECT_NEAR(n.x, expect.x, 1e-5f);
    EXPECT_NEAR(n.y, expect.y, 1e-5f);
    EXPECT_NEAR(n.z, expect.z, 1e-5f);
    float linear = 0.0f;
    FPoint3 linearNormal;
    ASSERT_TRUE(tin.HeightAtWorldPointLinear(world, linear, &linearNormal));
    EXPECT_EQ(h, linear);
    EXPECT_EQ(n.x, linearNormal.x);

    tin.GetConverter().EarthToLocal(DPoint3(990, 2017, 0), world);
    EXPECT_FALSE(tin.HeightAtWorldPoint(world, h, false, 0, &n));
    EXPECT_EQ(h, 0.0f);

    // From above the ray meets the surface; from below it meets only back faces and misses.
    tin.GetConverter().EarthToLocal(DPoint3(1012, 2017, 0), world);
    FPoint3 hit;
    ASSERT_TRUE(tin.IntersectRay(FPoint3(world.x, 5000, world.z), FPoint3(0, -1, 0), hit));
    EXPECT_NEAR(hit.y, Slope(1012, 2017), 1e-3);
    EXPECT_FALSE(tin.IntersectRay(FPoint3(world.x, -5000, world.z), FPoint3(0, 1, 0), hit));
    EXPECT_FALSE(tin.IntersectRay(FPoint3(world.x, 5000, world.z), FPoint3(0, 1, 0), hit)); // away
    // A slanted ray from above finds the nearest of the triangles it crosses.
    ASSERT_TRUE(tin.IntersectRay(FPoint3(world.x - 40, 1100, world.z), FPoint3(0.3f, -1, 0), hit));
    float ground = 0;
    ASSERT_TRUE(tin.HeightAtWorldPoint(hit, ground));
    EXPECT_NEAR(hit.y, ground, 1e-2);
}

namespace
{
bool InsideXZ(const FPoint3& p, const FPoint3& a, const FPoint3& b, const FPoint3& c, float& h)
{
    const FPoint2 q(p.x, p.z), a2(a.x, a.z), b2(b.x, b.z), c2(c.x, c.z);
    FPoint3 w;
    if (!InsideTriangle(q, a2, b2, c2) || !ComputeBarycentric(a2, b2, c2, q, w))
        return false;
    h = a.y * w.x + b.y * w.y + c.y * w.z;
    return true;
}
} // namespace

// The sample TIN (the sample grid within 8 m): the grid's answers equal the walk's at 10^5 random
// points, every vertex and points on every edge. The walk over all triangles in mesh order is
// reproduced for all points at once by a sweep: each triangle, in order, answers the points near
// it not answered yet; a few hundred points also go through the walk itself.
TEST(koTin3d, IndexAnswersAsTheWalkOnTheSampleTin)
{
    koElevationGrid grid;
    ASSERT_TRUE(MakeSampleGrid(grid));
    koTin3d tin;
    std::string error;
    ASSERT_TRUE(MakeTinFromGrid(grid, 8.0f, tin, error)) << error;
    ASSERT_TRUE(tin.SetUpWorld());
    ASSERT_NE(tin.CreateGeometry(true), nullptr);
    EXPECT_GT(tin.NumTris(), 50000);

    std::vector<FPoint3> corners;
    for (int m = 0; m < tin.MeshCount(); ++m)
        for (int v = 0; v < tin.GetMesh(m)->VertexCount(); ++v)
            corners.push_back(tin.GetMesh(m)->GetVertex(v));
    std::vector<FPoint3> points;
    const FRect2& w = tin.GetWorldExtents();
    std::mt19937 random(11);
    std::uniform_real_distribution<float> x(w.left - 20, w.right + 20), z(w.top - 20, w.bottom + 20);
    for (int k = 0; k < 100000; ++k)
        points.emplace_back(x(random), 0.0f, z(random));
    for (size_t t = 0; t < corners.size(); t += 3 * 37)
        for (int e = 0; e < 3; ++e)
        {
            const FPoint3& a = corners[t + e];
            const FPoint3& b = corners[t + (e + 1) % 3];
            points.push_back(a);
            points.push_back(a + (b - a) * 0.5f);
            points.push_back(a + (b - a) * 0.3f);
        }

    std::vector<int> order(points.size());
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = (int)k;
    std::sort(order.begin(), order.end(), [&](int a, int b) { return points[(size_t)a].x < points[(size_t)b].x; });
    std::vector<float> sortedX(order.size());
    for (size_t k = 0; k < order.size(); ++k)
        sortedX[k] = points[(size_t)order[k]].x;
    std::vector<char> answered(points.size(), 0);
    std::vector<float> expected(points.size(), 0.0f);
    const float margin = 1.0f;
    for (size_t t = 0; t < corners.size(); t += 3)
    {
        const FPoint3 *c = &corners[t];
        const float lo = std::min({c[0].x, c[1].x, c[2].x}) - margin, hi = std::max({c[0].x, c[1].x, c[2].x}) + margin;
        const float zlo = std::min({c[0].z, c[1].z, c[2].z}) - margin, zhi = std::max({c[0].z, c[1].z, c[2].z}) + margin;
        for (size_t k = (size_t)(std::lower_bound(sortedX.begin(), sortedX.end(), lo) - sortedX.begin());
             k < sortedX.size() && sortedX[k] <= hi; ++k)
        {
            const int i = order[k];
            const FPoint3& p = points[(size_t)i];
            if (answered[(size_t)i] || p.z < zlo || p.z > zhi)
                continue;
            float h;
            if (InsideXZ(p, c[0], c[1], c[2], h))
            {
                answered[(size_t)i] = 1;
                expected[(size_t)i] = h;
            }
        }
    }
    int inside = 0;
    for (size_t i = 0; i < points.size(); ++i)
    {
        float h = -1.0f;
        const bool found = tin.HeightAtWorldPoint(points[i], h);
        ASSERT_EQ(found, answered[i] != 0) << points[i].x << " " << points[i].z;
        ASSERT_EQ(h, found ? expected[i] : 0.0f) << points[i].x << " " << points[i].z;
        inside += found;
        if (i % 500 == 0)
        {
            float linear = -1.0f;
            ASSERT_EQ(tin.HeightAtWorldPointLinear(points[i], linear), found);
            ASSERT_EQ(linear, h);
        }
    }
    EXPECT_GT(inside, 90000);

    // Rays through the grid meet what the walk over the meshes meets: steep and shallow rays
    // from above, rays from below and from inside the ground, level rays.
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    int hits = 0;
    for (int k = 0; k < 600; ++k)
    {
        const FPoint3& p = points[(size_t)k * 97];
        FPoint3 origin(p.x, 0.0f, p.z), direction(unit(random), 0.0f, unit(random));
        switch (k % 4)
        {
        case 0: origin.y = 1500.0f; direction.y = -1.0f - unit(random); break;
        case 1: origin.y = 700.0f; direction.y = -0.05f * (1.0f + unit(random)); break;
        case 2: origin.y = -100.0f; direction.y = 0.5f; break;
        default: origin.y = 200.0f * (1.0f + unit(random)); direction.y = 0.0f; break;
        }
        FPoint3 a, b;
        const bool fast = tin.IntersectRay(origin, direction, a), walked = tin.IntersectRayLinear(origin, direction, b);
        ASSERT_EQ(fast, walked) << k;
        if (fast)
        {
            ASSERT_EQ(a.x, b.x) << k;
            ASSERT_EQ(a.y, b.y) << k;
            ASSERT_EQ(a.z, b.z) << k;
        }
        hits += fast;
    }
    EXPECT_GT(hits, 200);

    // The earth-point query agrees with its own walk on the same TIN.
    for (int k = 0; k < 300; ++k)
    {
        DPoint2 earth;
        tin.GetConverter().GroundToEarth(points[(size_t)k * 331].x, points[(size_t)k * 331].z, earth);
        float a = -1, b = -2;
        ASSERT_EQ(tin.HeightAtEarthPoint(earth, a), tin.HeightAtEarthPointLinear(earth, b));
        ASSERT_TRUE(a == b || a == -1);
    }
}
