// SPDX-License-Identifier: MIT
// TIN queries on the sample TIN (the sample grid within 8 m, about 10^5 triangles) and on a TIN
// of about 10^6 triangles (the same grid within 2 m): world- and earth-point heights through the
// triangle grid, by the walk over every triangle, and from the source grid at the same points;
// ray casts beside OpenSceneGraph's line-segment intersector over kd-trees of the same meshes;
// and the load of the larger TIN's file. Height queries are timed at random points and along a
// flight (neighbouring points, as the flyer asks). At the end the ratios are printed.
#include "geodata/koElevationGrid.h"
#include "scene/koGeom.h"
#include "terrain/koTin3d.h"
#include "tools/SampleTerrain.h"
#include "tools/TinFromGrid.h"
#include "GoalRatios.h"

#include <benchmark/benchmark.h>

#include <osg/KdTree>
#include <osgUtil/IntersectionVisitor>
#include <osgUtil/LineSegmentIntersector>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
struct Fixture
{
    koElevationGrid grid;
    std::unique_ptr<koTin3d> sample; // within 8 m
    std::unique_ptr<koTin3d> large;  // within 2 m
    std::string largeFile;
    std::vector<FPoint3> points; // world points over the grid, y unused
    std::vector<DPoint2> earth;  // the same points in earth coordinates
    std::vector<std::pair<FPoint3, FPoint3>> rays;
    std::vector<FPoint3> path; // a flight: points 2 m apart along a winding line

    ~Fixture()
    {
        std::error_code ignored;
        if (!largeFile.empty())
            std::filesystem::remove(largeFile, ignored);
    }
};

std::unique_ptr<koTin3d> MakeTin(const koElevationGrid& grid, float maxError)
{
    auto tin = std::make_unique<koTin3d>();
    std::string error;
    if (!MakeTinFromGrid(grid, maxError, *tin, error) || !tin->SetUpWorld() || !tin->CreateGeometry(true))
    {
        std::fprintf(stderr, "tin_bench: %s\n", error.c_str());
        std::exit(1);
    }
    // Kd-trees on the meshes, for the OpenSceneGraph intersector only.
    osg::ref_ptr<osg::KdTreeBuilder> builder = new osg::KdTreeBuilder;
    tin->GetGeometry()->GetOsgNode()->accept(*builder);
    return tin;
}

// Made on first use, deleted at the end of main (with the larger TIN's file).
Fixture* fixture = nullptr;

Fixture& Get()
{
    if (fixture)
        return *fixture;
    Fixture* f = fixture = new Fixture;
    if (!MakeSampleGrid(f->grid))
        std::exit(1);
    f->grid.PrepareWorld(1.0f);
    f->sample = MakeTin(f->grid, 8.0f);
    f->large = MakeTin(f->grid, 2.0f);
    f->largeFile = (std::filesystem::temp_directory_path() /
                    ("ko_tin_bench_" + std::to_string(std::random_device{}()) + ".tin"))
                       .string();
    if (!f->large->WriteFile(f->largeFile.c_str()))
    {
        delete f;
        std::exit(1);
    }
    const FRect2& w = f->grid.GetWorldExtents();
    std::mt19937 random(3);
    std::uniform_real_distribution<float> x(w.left, w.right), z(w.top, w.bottom), d(-0.5f, 0.5f);
    for (int k = 0; k < 8192; ++k)
    {
        const FPoint3 p(x(random), 0.0f, z(random));
        f->points.push_back(p);
        DPoint2 e;
        f->grid.GetConverter().GroundToEarth(p.x, p.z, e);
        f->earth.push_back(e);
        // From 1500 m up, down at 45 to 80 degrees, in any heading.
        f->rays.emplace_back(FPoint3(p.x, 1500.0f, p.z), FPoint3(d(random), -1.0f, d(random)));
    }
    for (int k = 0; k < 8192; ++k)
    {
        const float a = k * 2.0f / 3000.0f;
        f->path.emplace_back(w.left + 500.0f + k * 1.0f, 0.0f, (w.top + w.bottom) * 0.5f + 2000.0f * std::sin(a));
    }
    for (const koTin3d* t : {f->sample.get(), f->large.get()})
    {
        const koTriangleIndex& ix = t->Index();
        std::printf("index %d x %d cells, %zu entries (%.2f per triangle, %.2f per cell)\n", ix.Columns(), ix.Rows(), ix.EntryCount(),
                    ix.EntryCount() / (double)t->NumTris(), ix.EntryCount() / (double)ix.Columns() / ix.Rows());
    }
    std::printf("sample TIN %d triangles in %d meshes; large TIN %d triangles in %d meshes, file %.1f MB\n",
                f->sample->NumTris(), f->sample->MeshCount(), f->large->NumTris(), f->large->MeshCount(),
                std::filesystem::file_size(f->largeFile) / 1048576.0);
    return *f;
}

const koTin3d& TinOf(const benchmark::State& state)
{
    return state.range(0) == 0 ? *Get().sample : *Get().large;
}

// Runs the query on the k-th of the 8192 prepared inputs, k cycling.
template <class Query> void Loop(benchmark::State& state, Query query)
{
    size_t n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(query(n++ & 8191));
    state.SetItemsProcessed((int64_t)state.iterations());
}

float g_height;
FPoint3 g_hit;

void WorldIndex(benchmark::State& s)
{
    Loop(s, [&tin = TinOf(s)](size_t k) { return tin.HeightAtWorldPoint(Get().points[k], g_height); });
}
void WorldLinear(benchmark::State& s)
{
    Loop(s, [&tin = TinOf(s)](size_t k) { return tin.HeightAtWorldPointLinear(Get().points[k], g_height); });
}
void WorldGrid(benchmark::State& s)
{
    Loop(s, [](size_t k) { return Get().grid.HeightAtWorldPoint(Get().points[k], g_height); });
}
// Along a flight, as the flyer and the height constraint ask.
void WorldIndexPath(benchmark::State& s)
{
    Loop(s, [&tin = TinOf(s)](size_t k) { return tin.HeightAtWorldPoint(Get().path[k], g_height); });
}
void WorldGridPath(benchmark::State& s)
{
    Loop(s, [](size_t k) { return Get().grid.HeightAtWorldPoint(Get().path[k], g_height); });
}
void EarthIndex(benchmark::State& s)
{
    Loop(s, [&tin = TinOf(s)](size_t k) { return tin.HeightAtEarthPoint(Get().earth[k], g_height); });
}
void EarthLinear(benchmark::State& s)
{
    Loop(s, [&tin = TinOf(s)](size_t k) { return tin.HeightAtEarthPointLinear(Get().earth[k], g_height); });
}
void EarthGrid(benchmark::State& s)
{
    Loop(s, [](size_t k) { return Get().grid.HeightAtEarthPoint(Get().earth[k], g_height); });
}
void RayTin(benchmark::State& s)
{
    Loop(s, [&tin = TinOf(s)](size_t k) {
        return tin.IntersectRay(Get().rays[k].first, Get().rays[k].second, g_hit);
    });
}

void RayKdTree(benchmark::State& s)
{
    Loop(s, [node = TinOf(s).GetGeometry()->GetOsgNode()](size_t k) {
        const auto& r = Get().rays[k];
        const osg::Vec3d start(r.first.x, r.first.y, r.first.z);
        const osg::Vec3d end = start + osg::Vec3d(r.second.x, r.second.y, r.second.z) * 100000.0;
        osg::ref_ptr<osgUtil::LineSegmentIntersector> intersector = new osgUtil::LineSegmentIntersector(start, end);
        intersector->setIntersectionLimit(osgUtil::Intersector::LIMIT_NEAREST);
        osgUtil::IntersectionVisitor visitor(intersector.get());
        node->accept(visitor);
        return intersector->containsIntersections();
    });
}

void Load(benchmark::State& state)
{
    const std::string& path = Get().largeFile;
    for (auto _ : state)
    {
        koTin tin;
        benchmark::DoNotOptimize(tin.LoadFile(path.c_str()));
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)std::filesystem::file_size(path));
}

} // namespace

BENCHMARK(WorldIndex)->Arg(0)->Arg(1);
BENCHMARK(WorldLinear)->Arg(0)->Arg(1);
BENCHMARK(WorldGrid);
BENCHMARK(WorldIndexPath)->Arg(0)->Arg(1);
BENCHMARK(WorldGridPath);
BENCHMARK(EarthIndex)->Arg(0)->Arg(1);
BENCHMARK(EarthLinear)->Arg(0)->Arg(1);
BENCHMARK(EarthGrid);
BENCHMARK(RayTin)->Arg(0)->Arg(1);
BENCHMARK(RayKdTree)->Arg(0)->Arg(1);
BENCHMARK(Load)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Get();
    GoalRatios reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const std::string& a, const std::string& b, double goal = 0.0) { reporter.Print(a, b, goal); };
    std::printf("time ratios (per query; below 1 is faster):\n");
    for (const char* tin : {"0", "1"})
    {
        const std::string s = tin;
        for (const char* kind : {"World", "Earth"})
        {
            const std::string k = kind;
            ratio(k + "Index/" + s, k + "Grid", k == "World" ? 3.0 : 0.0);
            ratio(k + "Linear/" + s, k + "Index/" + s);
        }
        ratio("WorldIndexPath/" + s, "WorldGridPath", 3.0);
        ratio("RayTin/" + s, "RayKdTree/" + s);
    }
    benchmark::Shutdown();
    delete fixture;
    fixture = nullptr;
    return 0;
}
