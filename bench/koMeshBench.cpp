// SPDX-License-Identifier: MIT
// Mesh building and normals on a 1000 x 1000 grid (one million vertices, 32-bit strips), against
// OpenSceneGraph's smoothing visitor on the same geometry; GeoTIFF reading into a koImage against
// one whole-raster GDAL read; and the small meshes of buildings: 1,000 wall meshes of four
// quads each made, filled and released (the cost of a mesh's OpenSceneGraph objects).
#include "geodata/GdalSetup.h"
#include "scene/koImage.h"
#include "scene/koMesh.h"

#include <benchmark/benchmark.h>

#include <gdal_priv.h>
#include <osg/Geode>
#include <osgUtil/SmoothingVisitor>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
// Times building, normal generation and release of meshes, and the reading of a GeoTIFF. The grid
// benchmarks share BuildGrid, whose caller must release the mesh it gets. The two read benchmarks
// share one file, which TiffPath writes on its first call and both ask for before their timed
// loops.
const int kGrid = 1000;

koMesh* BuildGrid(int n)
{
    koMesh* m = new koMesh(koMeshBase::TriangleStrip, koMeshBase::Normals, n * n);
    // Vertices go in row by row, so vertex r * n + c stands at x = c, z = r; with n = 1000, vertex
    // 2005 is row 2, column 5.
    for (int r = 0; r < n; r++)
        for (int c = 0; c < n; c++)
            m->AddVertex(FPoint3(float(c), std::sin(c * 0.01f) * std::cos(r * 0.01f) * 10.0f, float(r)));
    m->AddGridStrips(n, n, false);
    return m;
}

void BM_BuildGridStrips(benchmark::State& state)
{
    for (auto _ : state)
    {
        koMesh* m = BuildGrid(kGrid);
        benchmark::DoNotOptimize(m->IndexCount());
        // The release is inside the timed loop, so the figure covers tearing the mesh down as well
        // as building it.
        m->Release();
    }
    state.SetItemsProcessed(state.iterations() * kGrid * kGrid);
}
BENCHMARK(BM_BuildGridStrips)->Unit(benchmark::kMillisecond);

// A building's wall mesh as the builder makes it: planned sizes, then quads as fans of four.
void BM_SmallWallMeshes(benchmark::State& state)
{
    const int kMeshes = 1000;
    std::vector<koMesh*> meshes(kMeshes);
    for (auto _ : state)
    {
        for (int k = 0; k < kMeshes; k++)
        {
            koMesh* m = new koMesh(koMeshBase::TriangleFan, koMeshBase::Normals | koMeshBase::TexCoords, 0);
            // Four quads of four corners give 16 vertices and 16 indices, in 4 fans.
            m->Reserve(16, 16, 4);
            for (int q = 0; q < 4; q++)
            {
                const float x = float(q);
                const FPoint3 p[4] = {FPoint3(x, 0, 0), FPoint3(x + 1, 0, 0), FPoint3(x + 1, 3, 0), FPoint3(x, 3, 0)};
                const FPoint2 uv[4] = {FPoint2(0, 0), FPoint2(1, 0), FPoint2(1, 1), FPoint2(0, 1)};
                m->AddFanOfFour(p, FPoint3(0, 0, 1), uv);
            }
            // The pointers are kept so that all 1,000 meshes are alive together before the first
            // is released.
            meshes[(size_t)k] = m;
        }
        for (koMesh* m : meshes)
            m->Release();
    }
    state.SetItemsProcessed(state.iterations() * kMeshes);
}
BENCHMARK(BM_SmallWallMeshes)->Unit(benchmark::kMicrosecond);

void BM_ComputeNormals(benchmark::State& state)
{
    // Built once outside the loop, so only the normals are timed; later passes work on a mesh that
    // already has them.
    koMesh* m = BuildGrid(kGrid);
    for (auto _ : state)
    {
        m->ComputeNormals();
        // Index 500000 is the first vertex of row 500.
        benchmark::DoNotOptimize(m->GetNormal(kGrid * kGrid / 2));
    }
    state.SetItemsProcessed(state.iterations() * kGrid * kGrid);
    m->Release();
}
BENCHMARK(BM_ComputeNormals)->Unit(benchmark::kMillisecond);

void BM_SmoothingVisitor(benchmark::State& state)
{
    koMesh* m = BuildGrid(kGrid);
    for (auto _ : state)
    {
        osgUtil::SmoothingVisitor::smooth(*m->GetOsgGeometry());
        benchmark::DoNotOptimize(m->GetOsgGeometry()->getNormalArray());
    }
    state.SetItemsProcessed(state.iterations() * kGrid * kGrid);
    m->Release();
}
BENCHMARK(BM_SmoothingVisitor)->Unit(benchmark::kMillisecond);

// A 2048 x 2048 RGB GeoTIFF in tiles of 256, written once.
const std::string& TiffPath()
{
    // The path doubles as the flag that the file has been written; later calls in the same run
    // return it at once.
    static std::string path;
    if (path.empty())
    {
        path = (std::filesystem::temp_directory_path() / "ko_mesh_bench.tif").string();
        // The drivers must be registered before the lookup by name below can find GTiff.
        GdalSetup::EnsureRasterDrivers();
        GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
        const char* options[] = {"TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", nullptr};
        GDALDataset* ds = driver->Create(path.c_str(), 2048, 2048, 3, GDT_Byte, const_cast<char**>(options));
        std::vector<unsigned char> row(2048);
        for (int b = 1; b <= 3; b++)
        {
            // The red, green and blue constants follow each other in GDAL, so bands 1, 2 and 3
            // become red, green and blue.
            ds->GetRasterBand(b)->SetColorInterpretation(GDALColorInterp(GCI_RedBand + b - 1));
            for (int y = 0; y < 2048; y++)
            {
                for (int x = 0; x < 2048; x++)
                    row[x] = static_cast<unsigned char>(x * b + y);
                if (ds->GetRasterBand(b)->RasterIO(GF_Write, 0, y, 2048, 1, row.data(), 2048, 1, GDT_Byte, 0, 0,
                                                   nullptr) != CE_None)
                    break;
            }
        }
        // Closing flushes the dataset to disk, which has to happen before a benchmark opens the
        // path for reading.
        GDALClose(ds);
    }
    return path;
}

void BM_ReadTIF(benchmark::State& state)
{
    const std::string& path = TiffPath();
    for (auto _ : state)
    {
        koImage* image = new koImage;
        benchmark::DoNotOptimize(image->ReadTIF(path.c_str(), nullptr));
        image->Release();
    }
    // The LL suffix makes the product 64-bit; one pass counts 12,582,912 bytes of pixels, not the
    // size of the file.
    state.SetBytesProcessed(state.iterations() * 2048LL * 2048 * 3);
}
BENCHMARK(BM_ReadTIF)->Unit(benchmark::kMillisecond);

void BM_GdalWholeRead(benchmark::State& state)
{
    const std::string& path = TiffPath();
    std::vector<unsigned char> pixels(2048u * 2048u * 3u);
    for (auto _ : state)
    {
        // Opened and closed on every pass, because ReadTIF is also handed just a path each time.
        GDALDataset* ds = GDALDataset::FromHandle(GDALOpen(path.c_str(), GA_ReadOnly));
        int bands[3] = {1, 2, 3};
        // The spacings (3 per pixel, 6144 per line, 1 per band) interleave the bands as RGB: green
        // of x = 1, y = 2 lands at 2 * 6144 + 3 + 1 = 12292.
        benchmark::DoNotOptimize(ds->RasterIO(GF_Read, 0, 0, 2048, 2048, pixels.data(), 2048, 2048, GDT_Byte, 3,
                                              bands, 3, 3 * 2048, 1, nullptr));
        GDALClose(ds);
    }
    state.SetBytesProcessed(state.iterations() * 2048LL * 2048 * 3);
}
BENCHMARK(BM_GdalWholeRead)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
