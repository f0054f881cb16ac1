// SPDX-License-Identifier: MIT
// Height queries on the drawn surface (CustomTerrain over a 1025 x 1025 grid) against the same
// queries on the elevation grid itself, at random points, with and without the normal.
#include "geodata/koElevationGrid.h"
#include "terrain/CustomTerrain.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
// Builds one synthetic elevation grid, a terrain surface made from it and a fixed list of world
// points, then times height lookups on either. The data is built once, on the first call to
// Shared, before timing begins, and the four instantiations of WorldQuery share it. Each reaches
// its target through a koHeightField3d pointer, so the same loop serves both.
struct Setup
{
    koElevationGrid grid;
    CustomTerrain* surface = nullptr;
    std::vector<FPoint3> points;

    Setup()
    {
        const int n = 1025;
        grid.GetProjection().SetSimple(true, 32, 6326);
        grid.SetFloatMode(false);
        // The 1025 samples per side span 1024 cells of 10 units, so the extents are 10240 units
        // wide and high.
        grid.InitGrid(1, DRect2(500000.0, 5000000.0 + 10.0 * (n - 1), 500000.0 + 10.0 * (n - 1), 5000000.0), 0, 0, n, n);
        grid.AllocateStorage();
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                grid.StoreValue(i, j, 500.0f + 300.0f * std::sin(i * 0.013f) * std::cos(j * 0.021f));
        grid.RescanHeightRange();
        grid.PrepareWorld(1.0f);
        surface = new CustomTerrain;
        surface->InitFromElevation(&grid, 1.0f);
        std::mt19937 random(7);
        const FRect2& w = grid.GetWorldExtents();
        std::uniform_real_distribution<float> x(w.left, w.right), z(w.top, w.bottom);
        for (int k = 0; k < 4096; ++k)
            points.emplace_back(x(random), 0.0f, z(random));
    }
    // The destructor body runs before the members are destroyed, so the surface is dropped while
    // the grid it was initialised from still exists.
    ~Setup() { surface->DropNative(); }
};

Setup& Shared()
{
    static Setup setup;
    return setup;
}

template <bool Surface, bool Normal> void WorldQuery(benchmark::State& state)
{
    Setup& s = Shared();
    const koHeightField3d* field = Surface ? static_cast<const koHeightField3d*>(s.surface) : &s.grid;
    size_t k = 0;
    float sum = 0.0f;
    FPoint3 normal;
    for (auto _ : state)
    {
        float h;
        // The mask works because 4096 is a power of two: query 4096 uses point 0 again.
        field->HeightAtWorldPoint(s.points[k++ & 4095], h, false, 0, Normal ? &normal : nullptr);
        sum += h;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
} // namespace

BENCHMARK_TEMPLATE(WorldQuery, true, false)->Name("CustomTerrain/HeightAtWorldPoint");
BENCHMARK_TEMPLATE(WorldQuery, true, true)->Name("CustomTerrain/HeightAtWorldPoint+normal");
BENCHMARK_TEMPLATE(WorldQuery, false, false)->Name("koElevationGrid/HeightAtWorldPoint");
BENCHMARK_TEMPLATE(WorldQuery, false, true)->Name("koElevationGrid/HeightAtWorldPoint+normal");

BENCHMARK_MAIN();
