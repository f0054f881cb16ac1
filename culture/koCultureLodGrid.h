#pragma once
// SPDX-License-Identifier: MIT
// What culture code needs of the terrain's structure grid: a place for a transform (a road
// sign, a traffic light) in the grid cell under its translation. The terrain's level-of-detail
// grids implement it; culture code never sees the grid classes themselves.
class koTransform;

class koCultureLodGrid
{
public:
    virtual ~koCultureLodGrid() = default;

    // Adds the transform to the cell under its translation; false (nothing added) when the
    // translation lies outside the grid.
    virtual bool AddTransformToCell(koTransform* transform) = 0;
};
