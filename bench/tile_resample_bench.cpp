// SPDX-License-Identifier: MIT
// The kit's tile-set resampler (resample_grids) beside GDAL's warper (GDALWarp, bilinear, exact
// transformation) on the sample grid's 16-bit PGM tile (1025 x 1025 posts on UTM 32N): both
// make the same 4 x 4 geographic tiles of 257 posts, GDAL's with its pixel centres on the kit
// tile's posts. Times are for the whole set; the GDAL benchmark also reports the RMS and the
// largest difference of the two sets in metres over the posts where both have a value.
#include "tools/SamplePgm.h"
#include "tools/SampleTerrain.h"
#include "tools/SampleTiles.h"

#include "geodata/koElevationGrid.h"
#include "lodkit/pnmbase.h"

#include <benchmark/benchmark.h>
#include <cpl_conv.h>
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <ogr_spatialref.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// Marks a post without a value in both tile sets. It is exact as a float, so comparing with == is
// reliable, and it must agree with the -dstnodata argument in Warp.
constexpr float kMissing = -32768.0f;

SampleTilesOptions TileOptions()
{
    SampleTilesOptions options;
    options.tiles = 4;
    options.levels = 0;
    options.maxSize = 257;
    return options;
}

// The resampler prints a line per tile; the benchmark's own table stays readable without them.
class QuietStdout
{
public:
    // Works on file descriptor 1, so it silences output from any code in the process. The flush
    // first sends text that is already buffered to the real output.
    QuietStdout()
    {
        std::fflush(stdout);
        _saved = dup(1);
        if (FILE* null = std::fopen("/dev/null", "w"))
        {
            dup2(fileno(null), 1);
            // Descriptor 1 is now its own duplicate of /dev/null, so the stream that opened it can
            // be closed.
            std::fclose(null);
        }
    }
    ~QuietStdout()
    {
        // Flushing before the switch back sends lines that are still buffered to /dev/null;
        // afterwards they would appear in the benchmark's table.
        std::fflush(stdout);
        if (_saved >= 0)
        {
            dup2(_saved, 1);
            close(_saved);
        }
    }

private:
    int _saved = -1;
};

// A tile set: per tile (column-major from the north-west) n x n heights in metres, row 0 north.
struct TileSet
{
    ResampledSet layout;
    int posts = 0;
    std::vector<std::vector<float>> tiles;
};

// Inputs shared by both benchmarks. The constructor writes the PGM, runs the resampler once for
// the reference tiles, then copies the grid into a GDAL dataset, so the grid itself need not
// outlive the constructor. The folder is removed with the fixture.
struct Fixture
{
    std::string folder;
    std::string pgm;
    TileSet kit;
    GDALDatasetUniquePtr source;
    int runs = 0;

    Fixture()
    {
        CPLSetConfigOption("CPL_DEBUG", "OFF");
        GDALAllRegister();
        folder = (std::filesystem::temp_directory_path() / ("kotilebench" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(folder);
        pgm = folder + "/Sample.pgm";
        koElevationGrid grid;
        if (!MakeSampleGrid(grid) || !WriteSamplePgm(grid, pgm.c_str()))
            std::abort();
        // The tiles must be written before they can be read back. Warp later takes its layout and
        // post count from what ReadKitTiles stored.
        if (!RunKit(folder + "/reference") || !ReadKitTiles(folder + "/reference/heights"))
            std::abort();
        MakeSource(grid);
    }
    ~Fixture()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    bool RunKit(const std::string& work)
    {
        QuietStdout quiet;
        int maxSize = 0;
        return ResampleSampleGrid(pgm, work, "heights", TileOptions(), maxSize);
    }

    bool ReadKitTiles(const std::string& heights)
    {
        if (!ReadResampledSet(heights + "/tileset.sav", kit.layout))
            return false;
        // Tile (col, row) ends up at index (row - 1) * tilesX + col - 1. Warp loops in the same
        // order, which lets BM_GdalWarp pair tiles by index.
        for (int row = 1; row <= kit.layout.tilesY; ++row)
            for (int col = 1; col <= kit.layout.tilesX; ++col)
            {
                const std::string file = heights + "/tile." + std::to_string(col) + "-" + std::to_string(row) + ".pgm";
                int w = 0, h = 0, c = 0;
                pnm_comment comment;
                std::unique_ptr<unsigned char, decltype(&std::free)> px(
                    read_pnm_file(file.c_str(), &w, &h, &c, &comment), &std::free);
                float corners[8], cell[2], scaling = 1;
                int missing = 0;
                // Accepts only square tiles of two bytes per sample that carry a geo comment,
                // since scaling and the missing value come from that comment.
                if (!px || c != 2 || w != h || !get_geo_comment(&comment, corners, cell, &scaling, &missing))
                    return false;
                kit.posts = w;
                std::vector<float> tile(size_t(w) * size_t(h));
                for (size_t p = 0; p < tile.size(); ++p)
                {
                    // Samples are big-endian and signed: the bytes FF 38 make 65336, which becomes
                    // -200 as a short.
                    const int v = static_cast<short>((px.get()[2 * p] << 8) | px.get()[2 * p + 1]);
                    // The missing value is compared with the raw sample, before scaling is
                    // applied.
                    tile[p] = v == missing ? kMissing : v * scaling;
                }
                kit.tiles.push_back(std::move(tile));
            }
        return true;
    }

    // The grid as a GDAL dataset in metres: pixel centres on the grid's posts, row 0 north.
    void MakeSource(const koElevationGrid& grid)
    {
        int columns = 0, rows = 0;
        grid.GetGridSize(columns, rows);
        GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
        source.reset(mem->Create("", columns, rows, 1, GDT_Float32, nullptr));
        const DRect2& e = grid.GetEarthExtents();
        const double cx = (e.right - e.left) / (columns - 1), cy = (e.top - e.bottom) / (rows - 1);
        // A geotransform starts at the outer corner of the first pixel, so the origin moves half a
        // cell west and north to put pixel centres on the posts. The row step is negative because
        // rows run south.
        double transform[6] = {e.left - cx / 2, cx, 0, e.top + cy / 2, 0, -cy};
        source->SetGeoTransform(transform);
        OGRSpatialReference utm;
        // EPSG codes 32601 to 32660 are the northern UTM zones on WGS 84, so zone 32 gives 32632.
        utm.importFromEPSG(32600 + grid.GetProjection().UTMZone());
        utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        source->SetSpatialRef(&utm);
        std::vector<float> heights(size_t(columns) * size_t(rows));
        // Grid row 0 is the southern one, so j = 0 goes to the last raster row. Heights are
        // rounded to 0.1 m: 123.46 becomes 123.5.
        for (int j = 0; j < rows; ++j)
            for (int i = 0; i < columns; ++i)
                heights[size_t(i) + size_t(rows - 1 - j) * size_t(columns)] =
                    std::floor(grid.HeightAtGridPoint(i, j, true) * 10.0f + 0.5f) / 10.0f;
        GDALRasterBand* band = source->GetRasterBand(1);
        band->SetNoDataValue(kMissing);
        if (band->RasterIO(GF_Write, 0, 0, columns, rows, heights.data(), columns, rows, GDT_Float32, 0, 0) != CE_None)
            std::abort();
    }

    // GDAL's tiles at the kit's posts.
    TileSet Warp() const
    {
        TileSet out;
        out.layout = kit.layout;
        out.posts = kit.posts;
        const ResampledSet& s = kit.layout;
        const double tw = s.sizeX / s.tilesX, th = s.sizeY / s.tilesY;
        const int n = kit.posts;
        OGRSpatialReference geo;
        geo.importFromEPSG(4326);
        geo.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
        // An error threshold of 0 turns off GDAL's approximate transformer, so each pixel is
        // transformed exactly. The list has to end with a null pointer.
        const char* args[] = {"-r", "bilinear", "-et", "0", "-dstnodata", "-32768", nullptr};
        GDALWarpAppOptions* options = GDALWarpAppOptionsNew(const_cast<char**>(args), nullptr);
        GDALDatasetH sources[1] = {GDALDataset::ToHandle(source.get())};
        for (int row = 1; row <= s.tilesY; ++row)
            for (int col = 1; col <= s.tilesX; ++col)
            {
                const double west = s.centreX - s.sizeX / 2 + (col - 1) * tw;
                const double north = s.centreY + s.sizeY / 2 - (row - 1) * th;
                // n posts span n - 1 intervals, so neighbouring tiles share their edge posts.
                const double dx = tw / (n - 1), dy = th / (n - 1);
                GDALDatasetUniquePtr tile(mem->Create("", n, n, 1, GDT_Float32, nullptr));
                // The layout is in arc seconds and the dataset in degrees, hence the 3600. The
                // half-pixel shift again puts pixel centres on the posts.
                double transform[6] = {(west - dx / 2) / 3600, dx / 3600, 0, (north + dy / 2) / 3600, 0, -dy / 3600};
                tile->SetGeoTransform(transform);
                tile->SetSpatialRef(&geo);
                tile->GetRasterBand(1)->SetNoDataValue(kMissing);
                // A new MEM band holds zeros, so without this fill, pixels the source does not
                // cover would read as heights of 0 m.
                tile->GetRasterBand(1)->Fill(kMissing);
                int usageError = 0;
                if (!GDALWarp(nullptr, GDALDataset::ToHandle(tile.get()), 1, sources, options, &usageError))
                    std::abort();
                std::vector<float> values(size_t(n) * size_t(n));
                if (tile->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, n, n, values.data(), n, n, GDT_Float32, 0, 0) !=
                    CE_None)
                    std::abort();
                out.tiles.push_back(std::move(values));
            }
        GDALWarpAppOptionsFree(options);
        return out;
    }
};

// Built on the first call. Both benchmarks call it before their loops, which keeps the set-up out
// of the measured time.
Fixture& TheFixture()
{
    static Fixture fixture;
    return fixture;
}

void BM_ResampleGrids(benchmark::State& state)
{
    Fixture& f = TheFixture();
    for (auto _ : state)
    {
        state.PauseTiming();
        // Each run writes into a fresh folder: the stubs of an earlier run would skip the work.
        const std::string work = f.folder + "/run" + std::to_string(f.runs++);
        state.ResumeTiming();
        if (!f.RunKit(work))
            state.SkipWithError("resample_grids failed");
        state.PauseTiming();
        std::error_code ec;
        std::filesystem::remove_all(work, ec);
        state.ResumeTiming();
    }
    state.counters["tiles"] = double(f.kit.tiles.size());
    state.counters["posts"] = double(f.kit.posts);
}
BENCHMARK(BM_ResampleGrids)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GdalWarp(benchmark::State& state)
{
    Fixture& f = TheFixture();
    TileSet gdal;
    for (auto _ : state)
    {
        // Each pass replaces the set, and the last one is compared below, after timing has ended.
        gdal = f.Warp();
        benchmark::DoNotOptimize(gdal.tiles.data());
    }
    double sum = 0.0, largest = 0.0;
    size_t count = 0, onlyOne = 0;
    for (size_t t = 0; t < gdal.tiles.size(); ++t)
        for (size_t p = 0; p < gdal.tiles[t].size(); ++p)
        {
            const float a = f.kit.tiles[t][p], b = gdal.tiles[t][p];
            // Counts posts where exactly one set has a value. This must come before the continue,
            // which would skip them.
            if ((a == kMissing) != (b == kMissing))
                ++onlyOne;
            if (a == kMissing || b == kMissing)
                continue;
            const double d = double(a) - double(b);
            sum += d * d;
            largest = std::max(largest, std::fabs(d));
            ++count;
        }
    // With no common posts the RMS is reported as 0, which avoids a division by zero; the
    // "compared" counter tells the two cases apart.
    state.counters["rms_m"] = count ? std::sqrt(sum / double(count)) : 0.0;
    state.counters["max_m"] = largest;
    state.counters["compared"] = double(count);
    state.counters["one_side_missing"] = double(onlyOne);
}
BENCHMARK(BM_GdalWarp)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace

BENCHMARK_MAIN();
