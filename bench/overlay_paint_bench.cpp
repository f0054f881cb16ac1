// The polygon overlay of feature layers beside GDAL's rasteriser: 200 generated polygons with a
// hole each (16-vertex stars over a 10 km square, some overlapping) painted into a 1024 x 1024
// overlay by PaintPolygonOverlay, and burnt into a 1024 x 1024 byte raster of the same extents by
// GDALRasterizeGeometries. The counter "differing" is the number of pixels whose coverage differs
// between the two (pixel centres exactly on an edge may go either way).
#include "geodata/GdalSetup.h"
#include "geodata/koFeatureGeom.h"
#include "scene/koImage.h"
#include "terrain/koAbstractLayer.h"

#include <benchmark/benchmark.h>
#include <gdal_alg.h>
#include <gdal_priv.h>
#include <ogr_geometry.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr int kSize = 1024;
constexpr int kPolygons = 200;

// Even vertices sit at the full radius and odd ones at 0.6 to 1.0 of it, spaced 22.5 degrees
// apart. With reverse set, the same angles are walked downwards, so the ring winds clockwise, as a
// hole does against its outline. The first point is not repeated at the end.
DLine2 Star(double cx, double cy, double radius, std::mt19937& rng, bool reverse)
{
    std::uniform_real_distribution<double> wobble(0.6, 1.0);
    DLine2 ring;
    const int n = 16;
    for (int k = 0; k < n; ++k)
    {
        const int i = reverse ? n - 1 - k : k;
        const double a = 2.0 * M_PI * i / n;
        const double r = radius * (i % 2 ? wobble(rng) : 1.0);
        ring.PushBack(DPoint2(cx + r * std::cos(a), cy + r * std::sin(a)));
    }
    return ring;
}

const koFeatureSetPolygon& Polygons()
{
    // The set is built on the first call and shared from then on, so both painters and the extents
    // see the same polygons. The fixed seed makes every run paint the same shapes, and changing
    // the order of the draws from rng changes them.
    static const koFeatureSetPolygon* set = [] {
        auto* s = new koFeatureSetPolygon;
        std::mt19937 rng(29);
        // A centre at 600 with the largest radius of 600 reaches down to 0, and one at 9400 up to
        // 10000, so the stars stay within the 10 km square.
        std::uniform_real_distribution<double> place(600.0, 9400.0), size(150.0, 600.0);
        for (int i = 0; i < kPolygons; ++i)
        {
            const double cx = place(rng), cy = place(rng), r = size(rng);
            DRingPolygon2 polygon;
            polygon.push_back(Star(cx, cy, r, rng, false));
            // The hole reaches at most 0.35 r from the centre while the outline never comes nearer
            // than 0.6 r, so the two rings cannot cross.
            polygon.push_back(Star(cx, cy, r * 0.35, rng, true));
            s->AddPolygon(polygon);
        }
        return s;
    }();
    return *set;
}

DRect2 Extents()
{
    DRect2 e;
    Polygons().GetBoundingRect(e);
    return e;
}

std::vector<std::unique_ptr<OGRGeometry>> OgrPolygons()
{
    std::vector<std::unique_ptr<OGRGeometry>> out;
    const koFeatureSetPolygon& set = Polygons();
    for (int i = 0; i < set.GetEntityCount(); ++i)
    {
        auto polygon = std::make_unique<OGRPolygon>();
        for (const DLine2& ring : set.GetPolygon(i))
        {
            OGRLinearRing r;
            for (int k = 0; k < ring.GetSize(); ++k)
                r.addPoint(ring[k].x, ring[k].y);
            // Star leaves its rings open, and OGR expects the first point again at the end.
            // addRing then copies the ring, so the local r may go out of scope.
            r.closeRings();
            polygon->addRing(&r);
        }
        out.push_back(std::move(polygon));
    }
    return out;
}

// A byte raster over the polygons' extents and the polygons' handles for the rasteriser.
struct GdalTarget
{
    GdalTarget()
    {
        GdalSetup::EnsureRasterDrivers();
        GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
        ds.reset(mem->Create("", kSize, kSize, 1, GDT_Byte, nullptr));
        const DRect2 e = Extents();
        // Column and row steps divide the same extents that the overlay is given, so a pixel index
        // means the same ground in both images.
        double transform[6] = {e.left, e.Width() / kSize, 0.0, e.top, 0.0, -e.Height() / kSize};
        ds->SetGeoTransform(transform);
        geometries = OgrPolygons();
        // The handles borrow from geometries, which must live and stay unchanged as long as they
        // are used.
        for (const auto& g : geometries)
            handles.push_back(OGRGeometry::ToHandle(g.get()));
        burn.assign(handles.size(), 255.0);
    }
    // Burns over whatever the band holds, without clearing it. With no transformer passed, GDAL
    // places the polygons by the dataset's geotransform.
    void Rasterize()
    {
        int band = 1;
        GDALRasterizeGeometries(GDALDataset::ToHandle(ds.get()), 1, &band, static_cast<int>(handles.size()),
                                handles.data(), nullptr, nullptr, burn.data(), nullptr, nullptr, nullptr);
    }
    std::unique_ptr<GDALDataset> ds;
    std::vector<std::unique_ptr<OGRGeometry>> geometries;
    std::vector<OGRGeometryH> handles;
    std::vector<double> burn;
};

// The rasterised coverage, row 0 north.
std::vector<unsigned char> GdalCoverage()
{
    GdalTarget target;
    target.Rasterize();
    std::vector<unsigned char> out(static_cast<size_t>(kSize) * kSize);
    if (target.ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, kSize, kSize, out.data(), kSize, kSize, GDT_Byte, 0, 0,
                                              nullptr) != CE_None)
        out.clear();
    return out;
}

void BM_PaintPolygonOverlay(benchmark::State& state)
{
    auto* image = new koImage;
    image->Create(kSize, kSize, 32);
    const DRect2 e = Extents();
    for (auto _ : state)
    {
        PaintPolygonOverlay(Polygons(), e, RGBiAlpha(200, 100, 50, 255), *image);
        benchmark::DoNotOptimize(image->RowAddress(0));
    }
    // The comparison runs once after the timed loop, on the picture left by the last iteration.
    const std::vector<unsigned char> gdal = GdalCoverage();
    long differing = 0, covered = 0;
    for (int j = 0; j < kSize; ++j)
        for (int i = 0; i < kSize; ++i)
        {
            RGBiAlpha p;
            image->GetPixel32(i, j, p);
            // The paint colour has alpha 255, so a nonzero alpha marks a painted pixel.
            const bool ours = p.a != 0, theirs = gdal[static_cast<size_t>(j) * kSize + i] != 0;
            covered += ours;
            differing += ours != theirs;
        }
    state.counters["covered"] = static_cast<double>(covered);
    state.counters["differing"] = static_cast<double>(differing);
    image->Release();
}

void BM_GdalRasterizeGeometries(benchmark::State& state)
{
    // Building the raster and geometries stays outside the timing.
    GdalTarget target;
    for (auto _ : state)
    {
        // The raster cleared, as the overlay is.
        target.ds->GetRasterBand(1)->Fill(0.0);
        target.Rasterize();
    }
}
} // namespace

BENCHMARK(BM_PaintPolygonOverlay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GdalRasterizeGeometries)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
