// SPDX-License-Identifier: MIT
// The terrain kit's data formats: geographic to UTM conversion of 10^6 points in zones 32 and
// -33 through the kit (double and float) beside OGR's transformation of the same arrays, with the
// largest difference from OGR in millimetres; and reading ".db" tiles (1025^2 16-bit heights,
// 512^2 RGB) beside a bare fread of the same files, into a warm buffer and into a fresh one (the
// cold read), with the reader's time as a multiple of both and its goal (3 x the cold read).
#include "lodkit/database.h"
#include "lodkit/miniutm.h"

#include <benchmark/benchmark.h>
#include <cpl_conv.h>
#include <ogr_spatialref.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr size_t kPoints = 1000000;

struct Points
{
    std::vector<double> lat, lon; // degrees
};

const Points& PointsOf(int zone)
{
    static Points north, south;
    Points& p = zone > 0 ? north : south;
    if (p.lat.empty())
    {
        std::mt19937 rng(zone > 0 ? 5 : 6);
        const double central = 6.0 * std::abs(zone) - 183.0;
        std::uniform_real_distribution<double> dl(-3.0, 3.0), lat(0.5, 80.0);
        for (size_t i = 0; i < kPoints; ++i)
        {
            p.lon.push_back(central + dl(rng));
            p.lat.push_back(zone > 0 ? lat(rng) : -lat(rng));
        }
    }
    return p;
}

// OGR's grid positions of the points, the reference of the kit's figures.
struct OgrResult
{
    std::vector<double> x, y;
};

std::unique_ptr<OGRCoordinateTransformation> OgrToUtm(int zone)
{
    CPLSetConfigOption("CPL_DEBUG", "OFF");
    OGRSpatialReference geo, utm;
    geo.importFromEPSG(4326);
    geo.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    utm.importFromEPSG(zone > 0 ? 32600 + zone : 32700 - zone);
    utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return std::unique_ptr<OGRCoordinateTransformation>(OGRCreateCoordinateTransformation(&geo, &utm));
}

const OgrResult& OgrOf(int zone)
{
    static OgrResult north, south;
    OgrResult& r = zone > 0 ? north : south;
    if (r.x.empty())
    {
        const Points& p = PointsOf(zone);
        r.x = p.lon;
        r.y = p.lat;
        OgrToUtm(zone)->Transform(kPoints, r.x.data(), r.y.data());
    }
    return r;
}

void BM_UtmOgr(benchmark::State& state)
{
    const int zone = static_cast<int>(state.range(0));
    const Points& p = PointsOf(zone);
    auto t = OgrToUtm(zone);
    std::vector<double> x(kPoints), y(kPoints);
    for (auto _ : state)
    {
        x = p.lon;
        y = p.lat;
        t->Transform(kPoints, x.data(), y.data());
        benchmark::DoNotOptimize(x.data());
    }
    state.counters["points/s"] = benchmark::Counter(double(kPoints), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_UtmOgr)->Arg(32)->Arg(-33)->Unit(benchmark::kMillisecond);

void BM_UtmKitDouble(benchmark::State& state)
{
    const int zone = static_cast<int>(state.range(0));
    const Points& p = PointsOf(zone);
    const OgrResult& ref = OgrOf(zone);
    std::vector<double> x(kPoints), y(kPoints);
    for (auto _ : state)
    {
        for (size_t i = 0; i < kPoints; ++i)
            miniutm::ll_to_utm(p.lat[i] * 3600.0, p.lon[i] * 3600.0, zone, 3, &x[i], &y[i]);
        benchmark::DoNotOptimize(x.data());
    }
    double worst = 0;
    for (size_t i = 0; i < kPoints; ++i)
        worst = std::max(worst, std::hypot(x[i] - ref.x[i], y[i] - ref.y[i]));
    state.counters["points/s"] = benchmark::Counter(double(kPoints), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["max_mm"] = worst * 1000.0;
}
BENCHMARK(BM_UtmKitDouble)->Arg(32)->Arg(-33)->Unit(benchmark::kMillisecond);

void BM_UtmKitFloat(benchmark::State& state)
{
    const int zone = static_cast<int>(state.range(0));
    const Points& p = PointsOf(zone);
    const OgrResult& ref = OgrOf(zone);
    std::vector<float> lat(kPoints), lon(kPoints), x(kPoints), y(kPoints);
    for (size_t i = 0; i < kPoints; ++i)
    {
        lat[i] = static_cast<float>(p.lat[i] * 3600.0);
        lon[i] = static_cast<float>(p.lon[i] * 3600.0);
    }
    for (auto _ : state)
    {
        for (size_t i = 0; i < kPoints; ++i)
            miniutm::ll_to_utm(lat[i], lon[i], zone, 3, &x[i], &y[i]);
        benchmark::DoNotOptimize(x.data());
    }
    double worst = 0;
    for (size_t i = 0; i < kPoints; ++i)
        worst = std::max(worst, std::hypot(x[i] - ref.x[i], y[i] - ref.y[i]));
    state.counters["points/s"] = benchmark::Counter(double(kPoints), benchmark::Counter::kIsIterationInvariantRate);
    // Float arc-seconds and metres: about half a metre of rounding at these magnitudes.
    state.counters["max_mm"] = worst * 1000.0;
}
BENCHMARK(BM_UtmKitFloat)->Arg(32)->Arg(-33)->Unit(benchmark::kMillisecond);

// A tile file written once per size and type, removed at exit.
std::string TileFile(int size, int type)
{
    static std::vector<std::string> made;
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("kobench-tile-" + std::to_string(size) + "-" + std::to_string(type) + ".db"))
                                 .string();
    for (const std::string& m : made)
        if (m == path)
            return path;
    database db;
    db.alloc_data(size, size, 1, 1, type);
    std::mt19937 rng(1);
    for (unsigned i = 0; i < db.bytes; ++i)
        db.data[i] = static_cast<unsigned char>(rng());
    db.write_db_file(path.c_str());
    db.release_data();
    if (made.empty())
        std::atexit([] {
            for (const std::string& m : made)
                std::remove(m.c_str());
        });
    made.push_back(path);
    return path;
}

// One read of the whole file into the given buffer.
size_t ReadInto(const std::string& path, unsigned char* buffer, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return 0;
    const size_t got = std::fread(buffer, 1, size, f);
    std::fclose(f);
    return got;
}

// The cold read: a fresh block for every read, as a reader that hands its block on must take.
size_t ReadIntoFreshBuffer(const std::string& path, size_t size)
{
    unsigned char* buffer = static_cast<unsigned char*>(std::malloc(size));
    const size_t got = ReadInto(path, buffer, size);
    benchmark::DoNotOptimize(buffer);
    std::free(buffer);
    return got;
}

// Seconds per call of fn, over enough calls to take about a fifth of a second.
template <class Fn>
double SecondsPerCall(Fn fn)
{
    using Clock = std::chrono::steady_clock;
    int calls = 0;
    const Clock::time_point start = Clock::now();
    double elapsed = 0.0;
    do
    {
        fn();
        ++calls;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < 0.2);
    return elapsed / calls;
}

// The reader beside a cold read and a warm fread of the same file; the goal is at most 3 times
// the cold read.
void BM_ReadDbFile(benchmark::State& state)
{
    const std::string path = TileFile(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const size_t size = std::filesystem::file_size(path);
    size_t bytes = 0;
    for (auto _ : state)
    {
        database db;
        db.read_db_file(path.c_str());
        bytes = db.bytes;
        db.release_data();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    const double reader = SecondsPerCall([&] {
        database db;
        db.read_db_file(path.c_str());
        db.release_data();
    });
    const double cold = SecondsPerCall([&] { ReadIntoFreshBuffer(path, size); });
    std::vector<unsigned char> warmBuffer(size);
    const double warm = SecondsPerCall([&] { ReadInto(path, warmBuffer.data(), size); });
    state.counters["x_cold_read"] = reader / cold;
    state.counters["goal_x_cold"] = 3.0;
    state.counters["x_warm_fread"] = reader / warm;
}
BENCHMARK(BM_ReadDbFile)->Args({1025, 1})->Args({512, 3})->Unit(benchmark::kMicrosecond);

// A bare fread of the same file into a buffer kept warm across reads.
void BM_FreadSameFile(benchmark::State& state)
{
    const std::string path = TileFile(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const size_t size = std::filesystem::file_size(path);
    std::vector<unsigned char> buffer(size);
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadInto(path, buffer.data(), size));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_FreadSameFile)->Args({1025, 1})->Args({512, 3})->Unit(benchmark::kMicrosecond);

// A cold read of the same file: a fresh buffer for every read.
void BM_FreadFreshBuffer(benchmark::State& state)
{
    const std::string path = TileFile(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const size_t size = std::filesystem::file_size(path);
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadIntoFreshBuffer(path, size));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_FreadFreshBuffer)->Args({1025, 1})->Args({512, 3})->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
