// SPDX-License-Identifier: MIT
// Coordinate transformations: the cost of making one (a terrain load makes several), converting a
// batch of UTM points to longitude and latitude, and mapping points into the Dymaxion net (a
// nearest-centre search over 20 faces per point). GDAL's debug messages are switched off so that
// the figures measure the conversions, not the log.
#include "geodata/DymaxionIcosahedron.h"
#include "geodata/koProjection.h"

#include <benchmark/benchmark.h>

#include <cpl_conv.h>
#include <memory>
#include <random>
#include <vector>

namespace
{
void QuietGdal()
{
    CPLSetConfigOption("CPL_DEBUG", "OFF");
}

void BM_CreateTransformUtmToGeo(benchmark::State& state)
{
    QuietGdal();
    koProjection utm, geo;
    utm.SetSimple(true, 32, 23);
    geo.SetGeographic(23);
    for (auto _ : state)
    {
        std::unique_ptr<OGRCoordinateTransformation> t(CreateTransform(&utm, &geo));
        benchmark::DoNotOptimize(t.get());
    }
}
BENCHMARK(BM_CreateTransformUtmToGeo)->Unit(benchmark::kMicrosecond);

void BM_TransformUtmBatch(benchmark::State& state)
{
    QuietGdal();
    koProjection utm, geo;
    utm.SetSimple(true, 32, 23);
    geo.SetGeographic(23);
    std::unique_ptr<OGRCoordinateTransformation> t(CreateTransform(&utm, &geo));
    const int n = static_cast<int>(state.range(0));
    std::vector<double> x0(n), y0(n);
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> e(300000.0, 700000.0), north(4000000.0, 6000000.0);
    for (int i = 0; i < n; ++i)
    {
        x0[i] = e(rng);
        y0[i] = north(rng);
    }
    std::vector<double> x(n), y(n);
    for (auto _ : state)
    {
        x = x0;
        y = y0;
        benchmark::DoNotOptimize(t->Transform(n, x.data(), y.data()));
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_TransformUtmBatch)->Range(1 << 10, 1 << 16)->Unit(benchmark::kMicrosecond);

void BM_DymaxionGeoToPlane(benchmark::State& state)
{
    DymaxionIcosahedron model;
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> lon(-180.0, 180.0), lat(-89.0, 89.0);
    std::vector<double> lons(4096), lats(4096);
    for (size_t i = 0; i < lons.size(); ++i)
    {
        lons[i] = lon(rng);
        lats[i] = lat(rng);
    }
    size_t i = 0;
    for (auto _ : state)
    {
        double x, y;
        benchmark::DoNotOptimize(model.GeoToPlane(lons[i], lats[i], x, y));
        benchmark::DoNotOptimize(x);
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DymaxionGeoToPlane);
} // namespace

BENCHMARK_MAIN();
