// SPDX-License-Identifier: MIT
// The start-up cost of a derived ground texture: colouring a texture of (grid size - 1) pixels
// square from the elevations, then prelighting it by light shading or by cast shadows, over
// fractal-looking grids of 513 to 2049 posts.
#include "terrain/koTerrainTextures.h"

#include "terrain/TParams.h"
#include "terrain/TextureUnitManager.h"

#include "geodata/DebugLog.h"
#include "geodata/koElevationGrid.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
// Supplies the overrides koTerrainTextures needs, with detail surfaces off. It holds a reference
// to the grid and no copy, so the grid must outlive the object.
class BenchTerrain : public koTerrainTextures
{
public:
    explicit BenchTerrain(const koElevationGrid& grid) : _grid(grid) { _units.InitializeWithCount(8); }
    TParams params;

protected:
    const TParams& GetTextureParams() const override { return params; }
    const koHeightFieldGrid3d* GetTextureGrid() const override { return &_grid; }
    TextureUnitManager& GetTextureUnitManager() override { return _units; }
    void ReportTextureError(const char*) override {}
    bool HasDetailSurface() const override { return false; }
    void ApplyDetailMaterial(koMaterial*, float, float) override {}
    int GetMaxTextureSize() const override { return 0; }

private:
    const koElevationGrid& _grid;
    TextureUnitManager _units;
};

void MakeGrid(koElevationGrid& grid, int n)
{
    // n posts span n - 1 intervals, so this extent keeps the posts 10 units apart at each size:
    // 513 posts cover 5120 units, 2049 cover 20480.
    grid.InitGrid(1, DRect2(0, 10.0 * (n - 1), 10.0 * (n - 1), 0), 0, 0, n, n);
    grid.AllocateStorage();
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < n; ++r)
        {
            const double x = double(c) / n, y = double(r) / n;
            // The amplitudes 300, 80 and 20 add up to 400, so with the offset of 400 the heights
            // stay between 0 and 800.
            grid.StoreValue(c, r, float(300 * std::sin(7 * x) * std::cos(5 * y) + 80 * std::sin(31 * x + 17 * y) +
                                        20 * std::sin(97 * x - 61 * y) + 400));
        }
    grid.RescanHeightRange();
    grid.PrepareWorld(1.0f);
}

void BM_DerivedPrelitTexture(benchmark::State& state)
{
    GlobalLog.Close();
    koElevationGrid grid;
    MakeGrid(grid, int(state.range(0)));
    const bool shadows = state.range(1) != 0;
    // The grid is built once above and shared, while each pass makes a new BenchTerrain and so
    // starts without the textures of the pass before.
    for (auto _ : state)
    {
        BenchTerrain t(grid);
        t.params.SetValueInt("Texture", 3);
        t.params.SetValueString("Pre-Light", "true");
        t.params.SetValueString("Cast_Shadows", shadows ? "true" : "false");
        t.CreateTextures(FPoint3(0.5f, -0.6f, 0.62f));
        benchmark::DoNotOptimize(t.GetWorkingImage());
    }
    state.SetLabel(shadows ? "cast shadows" : "light shading");
}
// The first argument is the posts per side, the second is 0 for light shading or 1 for cast
// shadows; 2049 posts run with light shading only.
BENCHMARK(BM_DerivedPrelitTexture)
    ->Args({513, 0})->Args({1025, 0})->Args({2049, 0})
    ->Args({513, 1})->Args({1025, 1})
    ->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
