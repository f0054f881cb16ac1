// SPDX-License-Identifier: MIT
#include "terrain/LrTerrain.h"

#include "geodata/DebugLog.h"
#include "geodata/koElevationGrid.h"
#include "lodkit/ministub.h"
#include "scene/koCamera.h"
#include "scene/koMaterial.h"
#include "scene/OsgDynMesh.h"
#include "scene/koScene.h"

#include <osg/GL>
#include <osg/State>

#include <algorithm>
#include <cmath>

namespace
{
// The surface whose draw is in progress (one draws at a time, on the drawing thread): the kit's
// callbacks carry no data pointer.
LrTerrain* drawing = nullptr;

// What the elevation callbacks read while the kit builds its map.
struct ElevationSource
{
    koDynTerrainGeom::SurfacePosts posts;
    int rows;
};
} // namespace

LrTerrain::~LrTerrain()
{
    if (drawing == this)
        drawing = nullptr;
    delete _stub;
    _stub = nullptr;
}

// ----------------------------------------------------------------------------- creation

short LrTerrain::LrElevationShort(int i, int j, int, void* data)
{
    const ElevationSource* source = static_cast<const ElevationSource*>(data);
    return source->posts.Stored(i, source->rows - 1 - j);
}

float LrTerrain::LrElevationFloat(int i, int j, int, void* data)
{
    const ElevationSource* source = static_cast<const ElevationSource*>(data);
    return source->posts.Metres(i, source->rows - 1 - j);
}

int LrTerrain::InitFromElevation(koElevationGrid* grid, float exaggeration)
{
    const int code = InitCommon(grid);
    if (code != InitOk)
        return code;
    if (_columns != _rows)
        return InitNotSquare;
    int r = 0;
    while (r < 30 && (1 << (r + 1)) <= _columns - 1)
        r++;
    if (_columns < 3 || _columns != (1 << r) + 1)
        return InitUnsupportedSize;
    if (!grid->HasData())
        return InitNoMemory;

    _maxExaggeration = kMaxExaggeration;
    _exaggeration = ClampExaggeration(exaggeration);
    _relativeScale = _exaggeration / _maxExaggeration;
    // 16-bit posts go to the kit as stored, their vertical scale into the kit's height scale; a
    // scale that cannot be one (not a positive number) leaves the metres to the float variant.
    const float verticalScale = grid->GetVerticalScale();
    _floatGrid = grid->IsFloatMode() || !(verticalScale > 0.0f) || !std::isfinite(verticalScale);
    _heightUnit = _floatGrid ? 1.0f : verticalScale;

    delete _stub;
    _stub = nullptr;
    ElevationSource source = {SurfacePosts(*grid), _rows};
    int size = _columns;
    float spacing = _worldStepX;
    const float aspect = _worldStepZ / _worldStepX;
    const float kitScale = _heightUnit * _maxExaggeration;
    // The kit copies the heights: the grid need not outlive this call.
    if (_floatGrid)
        _stub = new ministub(static_cast<const float*>(nullptr), &size, &spacing, kitScale, aspect, 0.0f,
                             0.0f, 0.0f, &LrBeginFan, &LrFanVertex, &LrNotifyBlock, &LrElevationFloat, &source,
                             nullptr, 0, 0.0f, 0.0f, 0.0f, nullptr, nullptr, nullptr, 0.0f, 0.0f, 0.0f, 0.0f, 0);
    else
        _stub = new ministub(static_cast<const short*>(nullptr), &size, &spacing, kitScale, aspect, 0.0f,
                             0.0f, 0.0f, &LrBeginFan, &LrFanVertex, &LrNotifyBlock, &LrElevationShort, &source,
                             nullptr, 0, 0.0f, 0.0f, 0.0f, nullptr, nullptr, nullptr, 0.0f, 0.0f, 0.0f, 0.0f, 0);
    if (!_stub->valid() || size != _columns || !_stub->set_vertical_scale(_relativeScale))
    {
        GlobalLog.Logf(" The terrain kit could not build its map of %d x %d posts\n", _columns, _rows);
        delete _stub;
        _stub = nullptr;
        return InitNoMemory;
    }
    _triangleCount = -1;
    _patchBlockSize = _columns / 4;
    return InitOk;
}

void LrTerrain::SetVerticalExag(float exaggeration)
{
    _exaggeration = ClampExaggeration(exaggeration);
    _relativeScale = _exaggeration / _maxExaggeration;
    if (_stub)
        _stub->set_vertical_scale(_relativeScale);
}

void LrTerrain::SetTriangleTarget(int count)
{
    _triangleTarget = count < 1000 ? 1000 : count;
}

// ------------------------------------------------------------------------------- queries

float LrTerrain::HeightAtGridPoint(int column, int row, bool trueElevation) const
{
    if (!_stub || column < 0 || column >= _columns || row < 0 || row >= _rows)
        return 0.0f;
    const float h = _stub->height_at(column, row);
    return trueElevation ? h / (_maxExaggeration * _relativeScale) : h;
}

void LrTerrain::GridPointToWorld(int column, int row, FPoint3& p, bool trueElevation) const
{
    if (!_stub || column < 0 || column >= _columns || row < 0 || row >= _rows)
    {
        p = FPoint3(0.0f, -32768.0f, 0.0f);
        return;
    }
    p.x = _xLookup[(size_t)column];
    p.y = HeightAtGridPoint(column, row, trueElevation);
    p.z = _zLookup[(size_t)row];
}

void LrTerrain::SetHeightAtGridPoint(int column, int row, float height, bool trueElevation)
{
    if (!_stub || column < 0 || column >= _columns || row < 0 || row >= _rows)
        return;
    const float world = trueElevation ? height * _relativeScale * _maxExaggeration : height;
    _stub->set_grid_height(column, row, world);
}

// ---------------------------------------------------------------------------------- view

void LrTerrain::SetView(const FPoint3& eye, const FPoint3& direction, const FPoint3& up, float fovy, float aspect,
                        float nearDistance, float farDistance)
{
    _view.Set(eye, direction, up, fovy, aspect, nearDistance, farDistance);
}

void LrTerrain::CullFromCamera(koCamera* camera)
{
    _view.TakeFrom(camera);
}

// ------------------------------------------------------------------------------- drawing

void LrTerrain::LrBeginFan()
{
    LrTerrain* t = drawing;
    if (!t)
        return;
    t->_triangleCount -= 2;
    const int end = (int)(t->_vertexEnd / 3);
    if (!t->_fanFirst.empty())
        t->_fanCount.back() = end - t->_fanFirst.back();
    t->_fanFirst.push_back(end);
    t->_fanCount.push_back(0);
}

void LrTerrain::LrFanVertex(float x, float y, float z)
{
    LrTerrain* t = drawing;
    if (!t || t->_fanFirst.empty())
        return;
    t->_triangleCount++;
    if (t->_vertexEnd + 3 > t->_vertices.size())
        t->GrowVertices();
    float* v = t->_vertices.data() + t->_vertexEnd;
    v[0] = x;
    v[1] = y * t->_heightUnit;
    v[2] = z;
    t->_vertexEnd += 3;
}

void LrTerrain::GrowVertices()
{
    _vertices.resize(std::max<size_t>(3 * 4096, _vertices.size() * 2));
}

void LrTerrain::FlushFans()
{
    if (_fanFirst.empty())
        return;
    _fanCount.back() = (int)(_vertexEnd / 3) - _fanFirst.back();
    const FanBatch batch = {_vertices.data(), _fanFirst.data(), _fanCount.data(), (int)_fanFirst.size()};
    DrawFans(batch);
    _vertexEnd = 0;
    _fanFirst.clear();
    _fanCount.clear();
}

void LrTerrain::LrNotifyBlock(int i, int j, int size)
{
    LrTerrain* t = drawing;
    // The detail pass keeps the detail material over every patch.
    if (!t || t->_detailPass || t->_patchesPerSide <= 1 || size != t->_patchBlockSize || size <= 0)
        return;
    // Kit rows are grid rows, counted from the south like the patch rows. The fans so far are
    // drawn with the patch they belong to.
    t->FlushFans();
    t->ApplyBlockTexture(i / size, j / size);
}

void LrTerrain::DrawFans(const FanBatch& batch)
{
    if (batch.fans <= 0)
        return;
    // The drawable gives us the arrays free of OpenSceneGraph's (no buffer object bound); the
    // vertex array goes through its tracked state when there is one.
    osg::State* state = _mesh ? _mesh->GetState() : nullptr;
    if (state)
        state->setVertexPointer(3, GL_FLOAT, 0, batch.vertices);
    else
    {
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(3, GL_FLOAT, 0, batch.vertices);
    }
    // One list of triangles for the whole batch: triangle j of a fan with centre c is
    // (c + j + 1, c + j + 2, c), the fan's own triangles in the order and with the vertex order
    // the driver decomposes a fan into, so that they rasterise alike.
    _indices.clear();
    for (int k = 0; k < batch.fans; ++k)
    {
        const GLuint c = (GLuint)batch.first[k];
        for (int j = 0; j + 2 < batch.count[k]; ++j)
        {
            _indices.push_back(c);
            _indices.push_back(c + (GLuint)j + 1);
            _indices.push_back(c + (GLuint)j + 2);
        }
    }
    if (!_indices.empty())
        glDrawElements(GL_TRIANGLES, (GLsizei)_indices.size(), GL_UNSIGNED_INT, _indices.data());
    if (state)
        state->disableVertexPointer();
    else
        glDisableClientState(GL_VERTEX_ARRAY);
}

void LrTerrain::ApplyBlockTexture(int a, int b)
{
    if (koMaterial* material = MaterialAt(PatchMaterialIndex(a, b)))
    {
        ApplyMaterialState(material);
        EnableBlockTexGen(a, b);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
}

bool LrTerrain::RenderPass()
{
    _vertexEnd = 0;
    _fanFirst.clear();
    _fanCount.clear();
    _triangleCount = 0;
    // The kit's frame has the centre post at its origin.
    const float centreX = _worldExtents.left + (float)(_columns / 2) * _worldStepX;
    const float centreZ = _worldExtents.bottom - (float)(_rows / 2) * _worldStepZ;
    const koDynView& v = _view;
    const bool drawn = _stub->draw_frame(_resolution, v.eye.x - centreX, v.eye.y, v.eye.z - centreZ, v.direction.x,
                                         v.direction.y, v.direction.z, v.up.x, v.up.y, v.up.z, v.fovy, v.aspect,
                                         v.nearDistance, v.farDistance);
    FlushFans();
    return drawn;
}

void LrTerrain::AdaptResolution(int triangles)
{
    float next = (float)_search.Step(_resolution, triangles, _triangleTarget);
    if (!(next >= kMinResolution))
        next = kMinResolution;
    if (next > kMaxResolution)
        next = kMaxResolution;
    _resolution = next;
}

void LrTerrain::SetResolution(float resolution)
{
    _resolution = resolution;
    _search.Reset();
}

void LrTerrain::RenderDynamic()
{
    ResetTriangleCount();
    if (!_stub)
        return;
    drawing = this;
    _detailPass = false;
    if (_patchesPerSide <= 1)
        if (koMaterial* base = MaterialAt(0))
        {
            ApplyMaterialState(base);
            EnableTexGen(1.0f);
        }
    _lastDrawOk = RenderPass();
    const int baseCount = _triangleCount;
    // The detail pass draws the same mesh: the resolution adapts only after it.
    if (_lastDrawOk && _detailEnabled)
    {
        _detailPass = true;
        ApplyMaterialState(_detailMaterial);
        EnableTexGen(_detailTiling);
        EnablePolygonOffset(true);
        RenderPass();
        EnablePolygonOffset(false);
        _detailPass = false;
    }
    DisableTexGen();
    _triangleCount = baseCount;
    drawing = nullptr;
    // A frame the kit refused (an unusable view) says nothing about the resolution.
    if (_lastDrawOk)
        AdaptResolution(baseCount);
}
