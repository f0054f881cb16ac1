#pragma once
// SPDX-License-Identifier: MIT
// Helpers of the terrain tests: small in-memory elevation grids and surfaces built from them.
#include "geodata/koElevationGrid.h"
#include "terrain/CustomTerrain.h"

#include <functional>
#include <memory>

// A columns x rows grid of short posts, 10 m apart from (1000, 2000), heights(column, row) in
// metres, on UTM zone 33 north.
inline std::unique_ptr<koElevationGrid> MakeGrid(int columns, int rows, std::function<float(int, int)> heights,
                                                 double step = 10.0)
{
    auto grid = std::make_unique<koElevationGrid>();
    grid->GetProjection().SetSimple(true, 33, 6326);
    grid->SetFloatMode(true);
    const DRect2 extents(1000.0, 2000.0 + step * (rows - 1), 1000.0 + step * (columns - 1), 2000.0);
    grid->InitGrid(1, extents, 0.0f, 0.0f, columns, rows);
    grid->AllocateStorage();
    for (int i = 0; i < columns; ++i)
        for (int j = 0; j < rows; ++j)
            grid->StoreValue(i, j, heights(i, j));
    grid->RescanHeightRange();
    grid->PrepareWorld(1.0f);
    return grid;
}

// Drops a surface that no group holds (frees it).
struct SurfaceDropper
{
    void operator()(koDynTerrainGeom* s) const { s->DropNative(); }
};
using SurfacePtr = std::unique_ptr<CustomTerrain, SurfaceDropper>;

inline SurfacePtr MakeSurface(koElevationGrid* grid, float exaggeration = 1.0f, int* code = nullptr)
{
    SurfacePtr surface(new CustomTerrain);
    const int result = surface->InitFromElevation(grid, exaggeration);
    if (code)
        *code = result;
    return surface;
}
