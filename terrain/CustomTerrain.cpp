// SPDX-License-Identifier: MIT
#include "terrain/CustomTerrain.h"

#include "geodata/koElevationGrid.h"

#include <osg/GL>

#include <new>

// Loads an elevation grid into a float array and draws it at half resolution as triangle strips,
// without view culling. Initialisation stores unexaggerated metres, so a height query can give
// true or scaled values, while the drawing passes column, metres and row straight to OpenGL and
// leaves placement and scale to the matrix in force. Queries and drawing share that array; while
// it is empty, height queries return the no-data value and nothing is drawn.
int CustomTerrain::InitFromElevation(koElevationGrid* grid, float exaggeration)
{
    const int code = InitCommon(grid);
    if (code != InitOk)
        return code;
    try
    {
        _heights.assign((size_t)_columns * (size_t)_rows, 0.0f);
    }
    catch (const std::bad_alloc&)
    {
        return InitNoMemory;
    }
    const SurfacePosts posts(*grid);
    for (int j = 0; j < _rows; ++j)
        for (int i = 0; i < _columns; ++i)
            _heights[(size_t)i + (size_t)j * (size_t)_columns] = posts.Metres(i, j);
    _exaggeration = ClampExaggeration(exaggeration);
    _triangleCount = -1;
    return InitOk;
}

float CustomTerrain::HeightAtGridPoint(int column, int row, bool trueElevation) const
{
    // Shared grid code (colouring, shading) may ask for posts beyond an edge: no data there.
    if (column < 0 || column >= _columns || row < 0 || row >= _rows || _heights.empty())
        return kNoData;
    const float h = _heights[(size_t)column + (size_t)row * (size_t)_columns];
    return trueElevation ? h : h * _exaggeration;
}

void CustomTerrain::GridPointToWorld(int column, int row, FPoint3& p, bool trueElevation) const
{
    p.x = _worldExtents.left + column * _worldStepX;
    // Row 0 lies on the bottom edge, and z falls as the row number rises.
    p.z = _worldExtents.bottom - row * _worldStepZ;
    p.y = HeightAtGridPoint(column, row, trueElevation);
}

void CustomTerrain::DrawStrips()
{
    const size_t columns = (size_t)_columns;
    // Each strip spans two columns and shares an edge with the next: 5 columns give strips 0 to 2
    // and 2 to 4.
    for (int i = 0; i + 2 <= _columns - 1; i += 2)
    {
        glBegin(GL_TRIANGLE_STRIP);
        for (int j = 0; j < _rows; j += 2)
        {
            const size_t row = (size_t)j * columns;
            glVertex3f((float)i, _heights[(size_t)i + row], (float)j);
            glVertex3f((float)(i + 2), _heights[(size_t)(i + 2) + row], (float)j);
            _triangleCount += 2;
        }
        glEnd();
    }
}

void CustomTerrain::RenderDynamic()
{
    ResetTriangleCount();
    if (_heights.empty())
        return;
    if (koMaterial* base = MaterialAt(0))
    {
        ApplyMaterialState(base);
        EnableTexGen(1.0f);
    }
    DrawStrips();
    if (_detailEnabled)
    {
        ApplyMaterialState(_detailMaterial);
        EnableTexGen(_detailTiling);
        // The second pass repeats the same vertices, so the offset is needed to keep its depths
        // from coinciding with those of the base pass.
        EnablePolygonOffset(true);
        DrawStrips();
        EnablePolygonOffset(false);
    }
    DisableTexGen();
}
