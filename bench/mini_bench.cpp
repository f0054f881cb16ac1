// The level-of-detail map's preprocessing, which runs on the drawing thread whenever a terrain
// or tile is built or edited, and its height queries.
#include "lodkit/mini.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
// Rolling terrain with ridges: roughness at every scale, heights within 16 bits.
template <typename Height>
std::vector<Height> Terrain(int n)
{
    // The size_t cast widens the product before multiplying; posts are stored row by row, so (i,
    // j) sits at i + j * n.
    std::vector<Height> grid(static_cast<size_t>(n) * n);
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++)
        {
            const double x = i * 0.013, z = j * 0.011;
            // The amplitudes add up to 1045, so every height stays within about -1045 to 1045 and
            // fits a 16-bit type.
            double h = 800 * std::sin(x) * std::cos(z) + 200 * std::sin(7.1 * x + 3 * z) +
                       40 * std::sin(31 * x) * std::sin(29 * z) + 5 * std::sin(201 * x + 157 * z);
            // Flooring first sends -0.5 to -1, where a bare cast to an integer type would give 0,
            // and leaves a floating-point Height with whole numbers too.
            grid[i + static_cast<size_t>(j) * n] = static_cast<Height>(std::floor(h));
        }
    return grid;
}

template <typename Core>
void BuildMap(benchmark::State& state)
{
    typedef typename Core::height_type Height;
    const int n = static_cast<int>(state.range(0));
    const std::vector<Height> grid = Terrain<Height>(n);
    for (auto _ : state)
    {
        // init_map takes these by address, so they are set afresh for each iteration.
        unsigned char** d2 = nullptr;
        int size = n;
        float spacing = 30.0f;
        Height** heights = Core::init_map(grid.data(), &d2, &size, &spacing, 1.0f, 1.0f, nullptr, nullptr, 0);
        benchmark::DoNotOptimize(heights);
        // Core is used without an object, so each map is released before the next is built; the
        // release is part of the measured time.
        Core::release_map();
    }
    // The count is per iteration and the library scales it by the iterations run: n = 1025 gives
    // 1,050,625 posts each.
    state.counters["posts/s"] = benchmark::Counter(static_cast<double>(n) * n, benchmark::Counter::kIsIterationInvariantRate);
}

// The refresh after an edit: every level (skip 0) or the quick one (skip 2, root deviation only).
template <typename Core>
void RefreshMap(benchmark::State& state)
{
    typedef typename Core::height_type Height;
    const int n = static_cast<int>(state.range(0));
    const int skip = static_cast<int>(state.range(1));
    const std::vector<Height> grid = Terrain<Height>(n);
    unsigned char** d2 = nullptr;
    int size = n;
    float spacing = 30.0f;
    Core::init_map(grid.data(), &d2, &size, &spacing, 1.0f, 1.0f, nullptr, nullptr, 0);
    for (auto _ : state)
    {
        // For size 1025 this is post (341, 205), inside the grid.
        Core::set_post_height(size / 3, size / 5, 100.0f);
        Core::update_map(skip, 0);
    }
    Core::release_map();
}

// World-position height queries over the whole map.
template <typename Core>
void SurfaceHeight(benchmark::State& state)
{
    typedef typename Core::height_type Height;
    const int n = 1025;
    const std::vector<Height> grid = Terrain<Height>(n);
    unsigned char** d2 = nullptr;
    int size = n;
    float spacing = 30.0f;
    Core::init_map(grid.data(), &d2, &size, &spacing, 1.0f, 1.0f, nullptr, nullptr, 0);
    // Read after init_map, which has access to size and spacing; 1025 posts at 30 apart span
    // 30720.
    const float extent = (size - 1) * spacing;
    unsigned k = 1;
    for (auto _ : state)
    {
        // Unsigned wraparound makes this a cheap, repeatable sequence of positions.
        k = k * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly and scale to a fraction below 1; k = 0x80000000
        // gives 0.5, hence x = 0, the centre.
        const float x = (k >> 8) * (1.0f / 16777216.0f) * extent - extent / 2;
        const float z = ((k * 7u) >> 8) * (1.0f / 16777216.0f) * extent - extent / 2;
        benchmark::DoNotOptimize(Core::surface_height(x, z));
    }
    Core::release_map();
}
} // namespace

BENCHMARK_TEMPLATE(BuildMap, mini)->Arg(257)->Arg(1025)->Arg(4097)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BuildMap, mini_float)->Arg(257)->Arg(1025)->Arg(4097)->Unit(benchmark::kMillisecond);
// Each pair is grid size, then skip.
BENCHMARK_TEMPLATE(RefreshMap, mini)->Args({1025, 0})->Args({1025, 2})->Args({4097, 2})->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(SurfaceHeight, mini);
BENCHMARK_TEMPLATE(SurfaceHeight, mini_float);

BENCHMARK_MAIN();
