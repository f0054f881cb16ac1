// Loading a 4097 x 4097 BT grid, plain and gzip-compressed, against reading the same bytes with
// bare fread / gzread (the reader should cost little beyond the raw read), and height queries
// per second on the loaded grid.
#include "geodata/koElevationGrid.h"

#include "tests/geodata/BTFixture.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace
{
// There is one post more than there are intervals, so 10 m spacing gives a side of 10 * 4096 =
// 40,960 m and a right edge at 540960.
const int kSize = 4097;

struct Files
{
    std::string plain;
    std::string gzip;
    size_t postBytes = 0;
};

// The static local is filled on the first call and kept, so the grid is generated and written once
// per run. The benchmarks call this ahead of their timed loops, which keeps that work out of the
// figures.
const Files& TestFiles()
{
    static Files files = [] {
        Files f;
        // mkdtemp writes the folder's name over the X's, so this has to be a writable array, not a
        // pointer to a literal.
        char tmpl[] = "/tmp/kobtbenchXXXXXX";
        const char* dir = mkdtemp(tmpl);
        f.plain = std::string(dir ? dir : "/tmp") + "/grid.bt";
        f.gzip = std::string(dir ? dir : "/tmp") + "/grid.bt.gz";
        BTSpec spec;
        spec.columns = kSize;
        spec.rows = kSize;
        spec.left = 500000;
        spec.right = 500000 + 10.0 * (kSize - 1);
        spec.bottom = 4000000;
        spec.top = 4000000 + 10.0 * (kSize - 1);
        // Smooth waves of up to 500 m about a level of 1000 m, plus 0 to 4 m of roughness from
        // post to post. Column 1, row 0 gets 1000 + 1.67 + 2, about 1003.67.
        spec.heights = [](int c, int r) {
            return (float)(1000.0 + 500.0 * std::sin(c / 300.0) * std::cos(r / 200.0) + ((c * 7 + r * 13) % 5));
        };
        const std::vector<unsigned char> bytes = MakeBT(spec);
        // The bytes after the first 256, counted uncompressed. The raw readers skip the same 256
        // and ask for exactly this many.
        f.postBytes = bytes.size() - 256;
        WriteFileBytes(f.plain, bytes, false);
        WriteFileBytes(f.gzip, bytes, true);
        // The two files take some 40 MB: gone when the program ends.
        static std::string folder = dir ? dir : "";
        // atexit takes a plain function pointer, so the lambda cannot capture and the folder's
        // name has to be static. The name is constructed before the handler is registered, so the
        // handler runs before the name is destroyed. An empty name means mkdtemp failed and the
        // files went straight into /tmp, which must not be deleted.
        std::atexit([] {
            if (!folder.empty())
            {
                // With an error_code a failed removal is reported, not thrown; an exception
                // leaving an exit handler would end in std::terminate.
                std::error_code ignored;
                std::filesystem::remove_all(folder, ignored);
            }
        });
        return f;
    }();
    return files;
}

// The grid is a new object in each pass, so its construction and destruction are timed along with
// the read.
void BM_ReadBTFile_Plain(benchmark::State& state)
{
    const Files& f = TestFiles();
    for (auto _ : state)
    {
        koElevationGrid grid;
        int error = -1;
        bool ok = grid.ReadBTFile(f.plain.c_str(), nullptr, &error);
        benchmark::DoNotOptimize(ok);
        if (!ok)
            state.SkipWithError("read failed");
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)f.postBytes);
}

// The baseline for the plain file. The buffer is allocated and zeroed inside the loop, so that
// cost is part of the time too.
void BM_RawFread_Plain(benchmark::State& state)
{
    const Files& f = TestFiles();
    for (auto _ : state)
    {
        std::vector<unsigned char> buffer(f.postBytes);
        FILE* fp = std::fopen(f.plain.c_str(), "rb");
        std::fseek(fp, 256, SEEK_SET);
        size_t got = std::fread(buffer.data(), 1, buffer.size(), fp);
        std::fclose(fp);
        benchmark::DoNotOptimize(got);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)f.postBytes);
}

void BM_ReadBTFile_Gzip(benchmark::State& state)
{
    const Files& f = TestFiles();
    for (auto _ : state)
    {
        koElevationGrid grid;
        bool ok = grid.ReadBTFile(f.gzip.c_str());
        benchmark::DoNotOptimize(ok);
        if (!ok)
            state.SkipWithError("read failed");
    }
    // The rate counts uncompressed bytes, as for the plain file, so the two rates compare
    // directly.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)f.postBytes);
}

void BM_RawGzread_Gzip(benchmark::State& state)
{
    const Files& f = TestFiles();
    for (auto _ : state)
    {
        std::vector<unsigned char> buffer(f.postBytes);
        gzFile gz = gzopen(f.gzip.c_str(), "rb");
        // Offsets are in the uncompressed stream: zlib inflates and discards the first 256 bytes
        // to get there.
        gzseek(gz, 256, SEEK_SET);
        int got = gzread(gz, buffer.data(), (unsigned)buffer.size());
        gzclose(gz);
        benchmark::DoNotOptimize(got);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)f.postBytes);
}

// One grid shared by the query benchmarks, loaded on first use and kept until the program ends.
// PrepareWorld runs here, before a caller can ask for world extents or heights.
koElevationGrid& LoadedGrid()
{
    static koElevationGrid* grid = [] {
        koElevationGrid* g = new koElevationGrid;
        g->ReadBTFile(TestFiles().plain.c_str());
        g->PrepareWorld(1.0f);
        return g;
    }();
    return *grid;
}

std::vector<FPoint3> RandomWorldPoints(const koElevationGrid& grid, int n)
{
    const FRect2& w = grid.GetWorldExtents();
    std::mt19937 random(1);
    // The distribution needs its lower bound first. World z grows southward, so that is top here,
    // while earth coordinates below start from bottom.
    std::uniform_real_distribution<float> x(w.left, w.right), z(w.top, w.bottom);
    std::vector<FPoint3> points(n);
    for (FPoint3& p : points)
        p = FPoint3(x(random), 0.0f, z(random));
    return points;
}

// Scattered lookups: successive points may lie anywhere on the grid. Argument 1 also asks for the
// normal, 0 passes null for it.
void BM_HeightAtWorldPoint(benchmark::State& state)
{
    const koElevationGrid& grid = LoadedGrid();
    const std::vector<FPoint3> points = RandomWorldPoints(grid, 1 << 16);
    const bool withNormal = state.range(0) != 0;
    size_t i = 0;
    for (auto _ : state)
    {
        float altitude;
        FPoint3 normal;
        // The mask replaces a modulo and needs a power-of-two count: with 65,536 points, i = 65536
        // gives index 0 again.
        bool ok = grid.HeightAtWorldPoint(points[i++ & (points.size() - 1)], altitude, false, 0,
                                          withNormal ? &normal : nullptr);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(altitude);
    }
    state.SetItemsProcessed(state.iterations());
}

// Queries along a path, as a flyer asks them: each point a metre from the last.
void BM_HeightAtWorldPoint_Path(benchmark::State& state)
{
    const koElevationGrid& grid = LoadedGrid();
    const FRect2& w = grid.GetWorldExtents();
    FPoint3 p(w.left + 1.0f, 0.0f, w.bottom - 1.0f);
    const FPoint3 step(0.8f, 0.0f, -0.6f);
    for (auto _ : state)
    {
        float altitude;
        bool ok = grid.HeightAtWorldPoint(p, altitude, false, 0, nullptr);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(altitude);
        p = p + step;
        // Back to the south-west start one metre before the east or north edge, so the queries
        // stay on the grid however many iterations run.
        if (p.x > w.right - 1.0f || p.z < w.top + 1.0f)
            p = FPoint3(w.left + 1.0f, 0.0f, w.bottom - 1.0f);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_HeightAtEarthPoint(benchmark::State& state)
{
    const koElevationGrid& grid = LoadedGrid();
    const DRect2& e = grid.GetEarthExtents();
    std::mt19937 random(2);
    std::uniform_real_distribution<double> x(e.left, e.right), y(e.bottom, e.top);
    std::vector<DPoint2> points(1 << 16);
    for (DPoint2& p : points)
        p = DPoint2(x(random), y(random));
    size_t i = 0;
    for (auto _ : state)
    {
        float altitude;
        bool ok = grid.HeightAtEarthPoint(points[i++ & (points.size() - 1)], altitude);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(altitude);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_IntersectRay(benchmark::State& state)
{
    const koElevationGrid& grid = LoadedGrid();
    const std::vector<FPoint3> points = RandomWorldPoints(grid, 1 << 12);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> angle(0.0f, 6.2831853f);
    std::vector<FPoint3> directions(points.size());
    for (FPoint3& d : directions)
    {
        const float a = angle(random);
        // The horizontal part has length 1, so a ray drops 0.3 per unit travelled.
        d = FPoint3(std::cos(a), -0.3f, std::sin(a));
    }
    size_t i = 0;
    for (auto _ : state)
    {
        const size_t k = i++ & (points.size() - 1);
        FPoint3 origin = points[k];
        // Above the highest post, which is at most 1504, so rays start over the surface. One near
        // the edge may still leave the grid without a hit.
        origin.y = 2000.0f;
        FPoint3 hit;
        bool ok = grid.IntersectRay(origin, directions[k], hit);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(hit);
    }
    state.SetItemsProcessed(state.iterations());
}
} // namespace

BENCHMARK(BM_ReadBTFile_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawFread_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBTFile_Gzip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawGzread_Gzip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeightAtWorldPoint)->Arg(0)->Arg(1);
BENCHMARK(BM_HeightAtWorldPoint_Path);
BENCHMARK(BM_HeightAtEarthPoint);
BENCHMARK(BM_IntersectRay);

BENCHMARK_MAIN();
