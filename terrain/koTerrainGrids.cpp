// SPDX-License-Identifier: MIT
// The terrain's level-of-detail grids of creation step 5 (structures and vegetation), the paging
// engine of the paged structure grid, and the sphere its structure shadows are cast in (drawn
// again as paging changes what is built).
#include "terrain/koTerrain.h"

#include "geodata/DebugLog.h"
#include "scene/StructureShadowsOSG.h"
#include "scene/koGroup.h"
#include "scene/koScene.h"
#include "terrain/koLodGrid.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int kGridDimension = 128;

template <class Grid>
Grid* MakeGrid(koHeightField3d* field, float distance, const char* name)
{
    const FRect2& w = field->GetWorldExtents();
    Grid* grid = new Grid;
    grid->SetupGrid(FPoint3(w.left, 0.0f, w.bottom), FPoint3(w.right, 0.0f, w.top), kGridDimension, distance, field);
    grid->SetNodeName(name);
    return grid;
}
} // namespace

void koTerrain::CreateStructureGrid(float distance)
{
    if (!_heightField || _structureGrid)
        return;
    if (_params.GetValueBool("PagingStructures"))
    {
        _pagedGrid = MakeGrid<koPagedStructureLodGrid>(_heightField, distance, "Structures LOD Grid");
        _structureGrid = _pagedGrid;
        _pagingMax = _params.GetValueInt("PagingStructureMax");
        _pagingDist = _params.GetValueFloat("PagingStructureDist");
        // Queued structures are built by distance as the camera nears them.
        _pagingEngine = new koStructurePagingEngine(_pagedGrid, _pagingMax, _pagingDist);
        _pagingEngine->SetChangeCallback([this] { RedrawStructureShadows(); });
        AddEngine(_pagingEngine);
    }
    else
        _structureGrid = MakeGrid<koSimpleLodGrid>(_heightField, distance, "Structures LOD Grid");
    _structureGridNode = _structureGrid;
    if (_rootGroup)
        _rootGroup->AddChild(_structureGrid);
}

void koTerrain::RedrawStructureShadows()
{
    CStructureShadowsOSG* shadows = SceneInstance()->GetShadows();
    if (!shadows || !_structureGrid || shadows->GetCaster() != _structureGrid->GetOsgNode())
        return;
    shadows->SetShadowSphere(ShadowSphere());
    shadows->RequestRedraw();
}

void koTerrain::CreateVegetationGrid(float distance)
{
    if (!_heightField || _vegetationGrid)
        return;
    _vegetationGrid = MakeGrid<koSimpleLodGrid>(_heightField, distance, "Vegetation LOD Grid");
    if (_rootGroup)
        _rootGroup->AddChild(_vegetationGrid);
}

void koTerrain::ReleaseGrids()
{
    if (_pagingEngine)
    {
        // The structures it built go back before their grid does.
        _pagingEngine->ReleaseAll();
        DeleteEngine(_pagingEngine);
        _pagingEngine = nullptr;
    }
    if (_structureGrid)
    {
        if (_structureGridNode == _structureGrid)
            _structureGridNode = nullptr;
        if (_rootGroup)
            _rootGroup->RemoveChild(_structureGrid);
        _structureGrid->DropNative();
        _structureGrid = nullptr;
        _pagedGrid = nullptr;
    }
    if (_vegetationGrid)
    {
        if (_rootGroup)
            _rootGroup->RemoveChild(_vegetationGrid);
        _vegetationGrid->DropNative();
        _vegetationGrid = nullptr;
    }
}

FSphere koTerrain::ShadowSphere() const
{
    FSphere sphere;
    if (_structureGrid && !_pagedGrid)
    {
        _structureGrid->ComputeBoundSphere(sphere, false);
        return sphere;
    }
    // A paged grid casts what is built so far; while nothing is, the pass covers the whole
    // terrain (and leaves the texture white).
    if (_pagedGrid && _pagedGrid->ComputeBuiltBound(sphere))
        return sphere;
    if (!_heightField)
        return FSphere(FPoint3(0, 0, 0), -1.0f);
    const FRect2& w = _heightField->GetWorldExtents();
    float minimum = 0.0f, maximum = 0.0f;
    _heightField->GetHeightRange(minimum, maximum);
    const float low = minimum * _verticalExag, high = maximum * _verticalExag;
    const FPoint3 centre((w.left + w.right) * 0.5f, (low + high) * 0.5f, (w.top + w.bottom) * 0.5f);
    const float dx = w.right - w.left, dy = high - low, dz = w.bottom - w.top;
    return FSphere(centre, 0.5f * std::sqrt(dx * dx + dy * dy + dz * dz));
}
