#pragma once
// SPDX-License-Identifier: MIT
// The dynamic surface of level-of-detail method 4: no level of detail. It keeps a float copy of
// the elevation grid and draws every second column and row of it as triangle strips each frame,
// without culling. Any grid size is accepted; it is meant for small grids.
#include "terrain/koDynTerrainGeom.h"

#include <vector>

class CustomTerrain : public koDynTerrainGeom
{
public:
    CustomTerrain() = default;

    void RenderDynamic() override;
    // The grid part, then the heights in metres; the triangle counter becomes -1.
    int InitFromElevation(koElevationGrid* grid, float exaggeration) override;
    float GetVerticalExag() const override { return _exaggeration; }
    void CullFromCamera(koCamera*) override {}

    // Metres (true elevation) or metres times the exaggeration; -32768 outside the grid.
    float HeightAtGridPoint(int column, int row, bool trueElevation = false) const override;
    void GridPointToWorld(int column, int row, FPoint3& p, bool trueElevation = false) const override;

protected:
    ~CustomTerrain() override = default;

private:
    void DrawStrips();

    std::vector<float> _heights; // post (i, j) at i + j x columns
    float _exaggeration = 1.0f;
};
