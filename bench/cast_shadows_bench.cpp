// Cast shadows on the sample terrain's 1025 x 1025 grid against ShadeFromLight on the same grid and bitmap
// (the goal: at most 3 times its time), and against the first form of the sweep, which asked the
// height field at every step of every ray. Bitmaps of 1024^2 and 2048^2 pixels; suns at 10 and
// 3 degrees above the horizon.
#include "geodata/koDIB.h"
#include "geodata/koElevationGrid.h"
#include "tests/geodata/CastShadowsReference.h"
#include "tools/SampleTerrain.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
koElevationGrid& Grid()
{
    static koElevationGrid* grid = [] {
        auto* g = new koElevationGrid;
        MakeSampleGrid(*g, 1025);
        g->PrepareWorld(1.0f);
        return g;
    }();
    return *grid;
}

FPoint3 Sun(double elevationDegrees)
{
    const double e = elevationDegrees * M_PI / 180.0, a = 135.0 * M_PI / 180.0;
    return FPoint3((float)(std::cos(e) * std::sin(a)), (float)-std::sin(e), (float)(-std::cos(e) * std::cos(a)));
}

koDIB& Bitmap(int side)
{
    static koDIB small, large;
    koDIB& dib = side == 1024 ? small : large;
    if (dib.GetWidth() != side)
        dib.Allocate(side, side, 24, false);
    return dib;
}

void Args(benchmark::internal::Benchmark* b)
{
    b->Args({1024, 10})->Args({2048, 3})->Unit(benchmark::kMillisecond);
}

void BM_ShadeFromLight(benchmark::State& state)
{
    koElevationGrid& grid = Grid();
    koDIB& dib = Bitmap((int)state.range(0));
    for (auto _ : state)
        grid.ShadeFromLight(&dib, Sun((double)state.range(1)), 1.0f, 0.25f, 0.8f, true);
}

void BM_CastShadows(benchmark::State& state)
{
    koElevationGrid& grid = Grid();
    koDIB& dib = Bitmap((int)state.range(0));
    for (auto _ : state)
        grid.CastShadows(&dib, Sun((double)state.range(1)), 1.0f, 0.25f);
}

void BM_ReferenceCastShadows(benchmark::State& state)
{
    koElevationGrid& grid = Grid();
    koDIB& dib = Bitmap((int)state.range(0));
    for (auto _ : state)
        ReferenceCastShadows(grid, &dib, Sun((double)state.range(1)), 1.0f, 0.25f);
}
} // namespace

BENCHMARK(BM_ShadeFromLight)->Apply(Args);
BENCHMARK(BM_CastShadows)->Apply(Args);
BENCHMARK(BM_ReferenceCastShadows)->Apply(Args)->Iterations(1);

BENCHMARK_MAIN();
