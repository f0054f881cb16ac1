// SPDX-License-Identifier: MIT
// Appending points to koArray against std::vector, and the point-in-ring test on large rings.
#include "geodata/MathTypes.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

// Times appending n points to a DLine2 and to a std::vector, then a point-in-ring test over rings
// of growing size. Both append benchmarks build their container inside the timed loop, so each
// pass starts empty and pays for growth and destruction too.
static void BM_koArrayPushBack(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        DLine2 line;
        for (int i = 0; i < n; ++i)
            line.PushBack(DPoint2(i, -i));
        benchmark::DoNotOptimize(line.GetData());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_koArrayPushBack)->Range(1 << 10, 1 << 20);

static void BM_VectorPushBack(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        std::vector<DPoint2> line;
        for (int i = 0; i < n; ++i)
            line.push_back(DPoint2(i, -i));
        benchmark::DoNotOptimize(line.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_VectorPushBack)->Range(1 << 10, 1 << 20);

static void BM_PointInRing(benchmark::State& state)
{
    // A star-shaped ring of n vertices around the origin; the test points sweep across it.
    const int n = static_cast<int>(state.range(0));
    DLine2 ring;
    for (int i = 0; i < n; ++i)
    {
        double a = 2.0 * M_PI * i / n;
        double r = (i % 2) ? 100.0 : 60.0;
        // Odd vertices lie at radius 100 and even ones at 60, so neighbouring edges zigzag in and
        // out instead of following a circle.
        ring.PushBack(DPoint2(r * std::cos(a), r * std::sin(a)));
    }
    int k = 0;
    for (auto _ : state)
    {
        // x runs from -110 to 109 in steps of one and then wraps, so the points fall both outside
        // and inside the ring.
        DPoint2 p(-110.0 + (k % 220), 3.0);
        benchmark::DoNotOptimize(PointInRing(p, ring.GetData(), ring.GetSize()));
        ++k;
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PointInRing)->Range(1 << 6, 1 << 17);

BENCHMARK_MAIN();
