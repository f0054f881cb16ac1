// SPDX-License-Identifier: MIT
#include "terrain/koDynTerrainGeom.h"

#include "geodata/DebugLog.h"
#include "geodata/koElevationGrid.h"
#include "scene/koMaterial.h"
#include "scene/OsgDynMesh.h"

#include <osg/GL>
#include <osg/State>

#include <algorithm>
#include <cmath>

// Holds what the surfaces drawing an elevation grid have in common: grid set-up, ground-height
// queries and fixed-function texture state. InitCommon takes size, extents and height range from
// the elevation grid and has to succeed before the x and z lookups can be used. The height queries
// find the cell under a point, pick one of its two triangles and interpolate linearly in it. While
// drawing, ApplyMaterialState comes before the texture-generation calls, because it records
// whether there is a texture for them to switch on.
koDynTerrainGeom::koDynTerrainGeom() = default;

float koDynTerrainGeom::ClampExaggeration(float exaggeration)
{
    float e = exaggeration;
    // Written so that a value that is not a number is raised to the minimum too.
    if (!(e >= kMinExaggeration))
        e = kMinExaggeration;
    if (e > kMaxExaggeration)
        e = kMaxExaggeration;
    // Also true for a value that is not a number, which compares unequal to everything, so that
    // correction is logged too.
    if (e != exaggeration)
        GlobalLog.Logf(" Vertical exaggeration %g is outside %g .. %g, using %g\n", exaggeration, kMinExaggeration,
                       kMaxExaggeration, e);
    return e;
}

// Works out the fill for posts without data once, in metres and in stored units, so that Metres
// and Stored only have to compare and substitute.
koDynTerrainGeom::SurfacePosts::SurfacePosts(const koElevationGrid& grid)
    : _grid(grid), _posts(grid.GetShortPosts())
{
    int columns = 0;
    grid.GetGridSize(columns, _rows);
    float lo = 0.0f, hi = 0.0f;
    grid.GetHeightRange(lo, hi);
    // The range covers the posts with data; an empty one (every post without data) fills with 0.
    if (!(lo > kNoData) || !std::isfinite(lo) || !(lo <= hi))
        lo = 0.0f;
    _fill = lo;
    const float scale = grid.GetVerticalScale();
    // The fill as a stored value: a lowest elevation of 12.34 m at a scale of 0.1 gives 123, read
    // back as 12.3 m. A scale that cannot be divided by gives 0.
    double stored = (scale != 0.0f && std::isfinite(scale)) ? std::round((double)lo / scale) : 0.0;
    // -32768 itself is the no-data value.
    stored = std::min(32767.0, std::max(-32767.0, stored));
    _storedFill = (short)stored;
}

float koDynTerrainGeom::SurfacePosts::Metres(int column, int row) const
{
    const float v = _grid.ValueAt(column, row);
    return (v == kNoData || !std::isfinite(v)) ? _fill : v;
}

// Needs a 16-bit grid and indices within it, as nothing is checked here. With 100 rows, column 2
// and row 5 give index 205.
short koDynTerrainGeom::SurfacePosts::Stored(int column, int row) const
{
    // Column after column, rows from the south (the grid's storage order).
    const short v = _posts[(size_t)column * (size_t)_rows + (size_t)row];
    return v == (short)-32768 ? _storedFill : v;
}

koDynTerrainGeom::~koDynTerrainGeom()
{
    _xLookup.clear();
    _zLookup.clear();
}

// The heights go in without exaggeration, since the transform above the surface applies it. The
// last post lies at columns - 1, so the box reaches one cell past it.
void koDynTerrainGeom::ComputeDynamicBounds(FBox3& box)
{
    box.min = FPoint3(0.0f, _minHeight, 0.0f);
    box.max = FPoint3((float)_columns, _maxHeight, (float)_rows);
}

void koDynTerrainGeom::CullDynamic(koCamera* camera)
{
    // _cullOnce asks for a single cull and is cleared by it; it matters only where _cullEveryFrame
    // is off.
    if (_cullEveryFrame || _cullOnce)
    {
        CullFromCamera(camera);
        _cullOnce = false;
    }
}

void koDynTerrainGeom::SetTriangleTarget(int count)
{
    _triangleTarget = count < 1000 ? 1000 : count;
}

void koDynTerrainGeom::SetOptions(bool tristrips, int patchesPerSide, int patchTextureSize)
{
    _tristrips = tristrips;
    _patchesPerSide = patchesPerSide;
    _patchTextureSize = patchTextureSize;
}

int koDynTerrainGeom::InitCommon(koElevationGrid* grid)
{
    int columns = 0, rows = 0;
    grid->GetGridSize(columns, rows);
    float lo = 0.0f, hi = 0.0f;
    grid->GetHeightRange(lo, hi);
    InitGrid(grid->GetProjection().UnitsCode(), grid->GetEarthExtents(), lo, hi, columns, rows);
    const FRect2& w = _worldExtents;
    // Negated comparisons, so that extents that are not numbers count as empty too.
    if (!(std::fabs(w.right - w.left) >= 1e-6f) || !(std::fabs(w.top - w.bottom) >= 1e-6f))
        return InitEmptyExtents;
    _xLookup.resize((size_t)_columns);
    _zLookup.resize((size_t)_rows);
    for (int i = 0; i < _columns; ++i)
        _xLookup[(size_t)i] = w.left + i * _worldStepX;
    // World z falls as the row index grows northwards: with bottom 0 and a step of 30, row 2 lies
    // at z = -60.
    for (int j = 0; j < _rows; ++j)
        _zLookup[(size_t)j] = w.bottom - j * _worldStepZ;
    // The drawn bounds are known now.
    if (_geode)
    {
        // OpenSceneGraph caches bounds until they are marked dirty; a box computed before the grid
        // was known would go on being used for culling.
        for (unsigned int k = 0; k < _geode->getNumDrawables(); ++k)
            _geode->getDrawable(k)->dirtyBound();
        _geode->dirtyBound();
    }
    return InitOk;
}

// Keeps the pointer without owning it. A null material switches the detail pass off, though tiling
// and distance are still stored.
void koDynTerrainGeom::SetDetailMaterial(koMaterial* material, float tiling, float distance)
{
    _detailMaterial = material;
    _detailTiling = tiling;
    _detailDistance = distance;
    _detailEnabled = material != nullptr;
}

bool koDynTerrainGeom::HeightAtEarthPoint(const DPoint2& p, float& altitude, bool trueElevation) const
{
    altitude = 0.0f;
    if (_columns < 2 || _rows < 2 || !(_earthStepX > 0.0) || !(_earthStepY > 0.0))
        return false;
    const double fi = (p.x - _earthExtents.left) / _earthStepX;
    const double fj = (p.y - _earthExtents.bottom) / _earthStepY;
    // Truncation toward zero, with values that cannot be cast (NaN, huge) taken as outside.
    if (!(fi > -1.0 && fi < _columns - 1) || !(fj > -1.0 && fj < _rows - 1))
        return false;
    // The upper limits above leave out the last column and row, so posts i + 1 and j + 1 exist.
    const int i = (int)fi, j = (int)fj;
    const float h00 = HeightAtGridPoint(i, j, trueElevation);
    const float h10 = HeightAtGridPoint(i + 1, j, trueElevation);
    const float h11 = HeightAtGridPoint(i + 1, j + 1, trueElevation);
    const float h01 = HeightAtGridPoint(i, j + 1, trueElevation);
    const float u = (float)((p.x - (_earthExtents.left + i * _earthStepX)) / _earthStepX);
    const float v = (float)((p.y - (_earthExtents.bottom + j * _earthStepY)) / _earthStepY);
    // The cell is split along the diagonal from h10 to h01, and each half is interpolated from its
    // own right-angled corner. With h00 = 10, h10 = 14, h01 = 12, u = 0.25 and v = 0.5 the height
    // is 10 + 1 + 1 = 12.
    if (u + v < 1.0f)
        altitude = h00 + v * (h01 - h00) + u * (h10 - h00);
    else
        altitude = h11 + (h10 - h11) * (1.0f - v) + (h01 - h11) * (1.0f - u);
    return true;
}

bool koDynTerrainGeom::HeightAtWorldPoint(const FPoint3& p, float& altitude, bool trueElevation, int cultureFlags,
                                          FPoint3* normal) const
{
    // Culture is asked first, and only when flags are given; when it has no answer the query goes
    // on to the terrain.
    if (cultureFlags != 0 && _culture && _culture->CultureHeightAtWorldPoint(p, altitude, trueElevation, cultureFlags))
        return true;
    const FPoint3 up(0.0f, 1.0f, 0.0f);
    altitude = 0.0f;
    if (normal)
        *normal = up;
    if (_columns < 1 || _rows < 1 || !(_worldStepX > 0.0f) || !(_worldStepZ > 0.0f))
        return false;
    const double fi = ((double)p.x - _worldExtents.left) / _worldStepX;
    // Negated to undo the falling z: with bottom 0 and a step of 30, z = -75 gives 2.5, which is
    // row 2 and v = 0.5.
    const double fj = -((double)p.z - _worldExtents.bottom) / _worldStepZ;
    if (!(fi > -1.0 && fi < _columns) || !(fj > -1.0 && fj < _rows))
        return false;
    const int i = (int)fi, j = (int)fj;
    // No cell lies beyond the last column or row to interpolate in, so a point there is answered
    // only when it is exactly on the edge, with the height of post (i, j) and the normal left
    // pointing up.
    if (i == _columns - 1 || j == _rows - 1)
    {
        if (p.x == _worldExtents.right || p.z == _worldExtents.top)
        {
            altitude = HeightAtGridPoint(i, j, trueElevation);
            return true;
        }
        return false;
    }
    const float x0 = _worldExtents.left + i * _worldStepX;
    const float z0 = _worldExtents.bottom - j * _worldStepZ;
    const float u = (p.x - x0) / _worldStepX;
    const float v = -(p.z - z0) / _worldStepZ;
    // The diagonal alternates like a chessboard: odd cells are split from (i + 1, j) to (i, j +
    // 1), even ones from (i, j) to (i + 1, j + 1). A drawn surface has to split its cells the same
    // way for these heights to lie on it.
    const bool odd = ((i + j) & 1) != 0;
    if (!normal)
    {
        const float h00 = HeightAtGridPoint(i, j, trueElevation);
        const float h10 = HeightAtGridPoint(i + 1, j, trueElevation);
        const float h11 = HeightAtGridPoint(i + 1, j + 1, trueElevation);
        const float h01 = HeightAtGridPoint(i, j + 1, trueElevation);
        // For an even cell with h00 = 10, h10 = 14, h11 = 20, u = 0.5 and v = 0.25, v < u picks
        // the half holding h10: 10 + 1.5 + 2 = 13.5.
        if (odd)
            altitude = (u + v < 1.0f) ? h00 + v * (h01 - h00) + u * (h10 - h00)
                                      : h11 + (h10 - h11) * (1.0f - v) + (h01 - h11) * (1.0f - u);
        else
            altitude = (v < u) ? h00 + v * (h11 - h10) + u * (h10 - h00) : h00 + u * (h11 - h01) + v * (h01 - h00);
        return true;
    }
    // The same interpolation, but from corners as world points, whose x and z the normal needs as
    // well.
    FPoint3 p00, p10, p11, p01;
    GridPointToWorld(i, j, p00, trueElevation);
    GridPointToWorld(i + 1, j, p10, trueElevation);
    GridPointToWorld(i + 1, j + 1, p11, trueElevation);
    GridPointToWorld(i, j + 1, p01, trueElevation);
    const float h00 = p00.y, h10 = p10.y, h11 = p11.y, h01 = p01.y;
    const FPoint3 *a, *b, *c;
    if (odd)
    {
        if (u + v < 1.0f)
        {
            altitude = h00 + v * (h01 - h00) + u * (h10 - h00);
            a = &p00, b = &p10, c = &p01;
        }
        else
        {
            altitude = h11 + (h10 - h11) * (1.0f - v) + (h01 - h11) * (1.0f - u);
            a = &p11, b = &p01, c = &p10;
        }
    }
    else if (v < u)
    {
        altitude = h00 + v * (h11 - h10) + u * (h10 - h00);
        a = &p10, b = &p11, c = &p00;
    }
    else
    {
        altitude = h00 + u * (h11 - h01) + v * (h01 - h00);
        a = &p01, b = &p00, c = &p11;
    }
    // In all four cases b and c are ordered around a so that e1 x e2 points up. In a flat odd cell
    // with steps sx and sz, e1 = (sx, 0, 0) and e2 = (0, 0, -sz) give y = sx * sz; swapping b and
    // c would turn the normal down.
    const FPoint3 e1(b->x - a->x, b->y - a->y, b->z - a->z);
    const FPoint3 e2(c->x - a->x, c->y - a->y, c->z - a->z);
    FPoint3 n(e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x);
    const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    *normal = len > 0.0f ? FPoint3(n.x / len, n.y / len, n.z / len) : up;
    return true;
}

// ------------------------------------------------------------------------------ materials

osg::State* koDynTerrainGeom::DrawState() const
{
    return _mesh ? _mesh->GetState() : nullptr;
}

// Remembers whether the material has a texture for the texture-generation calls that follow. An
// early return leaves the answer of the material before.
void koDynTerrainGeom::ApplyMaterialState(koMaterial* material)
{
    if (!DrawState() || !material || !material->GetOsgStateSet())
        return;
    ApplyMaterialOwnState(material);
    _texturingOn = material->GetOsgTexture() != nullptr;
}

// ------------------------------------------------------------------ texture generation

void koDynTerrainGeom::SetTextureMode(unsigned int mode, bool on)
{
    // Through the tracked state when drawing, so that the scene's later draws see the truth.
    if (osg::State* state = DrawState())
        state->applyTextureMode(0, mode, on);
    else if (on)
        glEnable(mode);
    else
        glDisable(mode);
}

// Spreads 'scale' texture repeats over the whole grid: with 513 columns and scale 1, s is x / 512
// and reaches 1 at the last post. A single column or row gets a zero plane instead of a division
// by zero.
void koDynTerrainGeom::EnableTexGen(float scale)
{
    const float sx = _columns > 1 ? scale / (float)(_columns - 1) : 0.0f;
    const float sz = _rows > 1 ? scale / (float)(_rows - 1) : 0.0f;
    const GLfloat s[4] = {sx, 0.0f, 0.0f, 0.0f};
    const GLfloat t[4] = {0.0f, 0.0f, sz, 0.0f};
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
    glTexGenfv(GL_S, GL_OBJECT_PLANE, s);
    glTexGenfv(GL_T, GL_OBJECT_PLANE, t);
    SetTextureMode(GL_TEXTURE_GEN_S, true);
    SetTextureMode(GL_TEXTURE_GEN_T, true);
    // Texturing only where a texture was applied: an unbound texture would draw black.
    if (_texturingOn)
        SetTextureMode(GL_TEXTURE_2D, true);
}

// g is half a texel. Across patch a, s runs from about a + g to a + 1 - g, and with repeat
// wrapping only the fraction counts, so filtering does not reach over the texture's border. With
// 1025 columns, 512 texels and a = 1, x = 256 gives about 1.001 and x = 512 about 1.999.
void koDynTerrainGeom::EnableBlockTexGen(int a, int b)
{
    const float g = _patchTextureSize > 0 ? 0.5f / (float)_patchTextureSize : 0.0f;
    const float sx = _columns > 1 ? 1.0f / ((float)(_columns - 1) * 0.25f * (1.0f + 2.0f * g)) : 0.0f;
    const float sz = _rows > 1 ? 1.0f / ((float)(_rows - 1) * 0.25f * (1.0f + 2.0f * g)) : 0.0f;
    const GLfloat s[4] = {sx, 0.0f, 0.0f, g * (2 * a + 1)};
    const GLfloat t[4] = {0.0f, 0.0f, sz, g * (2 * b + 1)};
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
    glTexGenfv(GL_S, GL_OBJECT_PLANE, s);
    glTexGenfv(GL_T, GL_OBJECT_PLANE, t);
    SetTextureMode(GL_TEXTURE_GEN_S, true);
    SetTextureMode(GL_TEXTURE_GEN_T, true);
    if (_texturingOn)
        SetTextureMode(GL_TEXTURE_2D, true);
}

// Only the two generators go off; GL_TEXTURE_2D stays as it was.
void koDynTerrainGeom::DisableTexGen()
{
    SetTextureMode(GL_TEXTURE_GEN_S, false);
    SetTextureMode(GL_TEXTURE_GEN_T, false);
}

void koDynTerrainGeom::EnablePolygonOffset(bool on)
{
    // Negative values pull the polygons towards the viewer, so that a second pass over the same
    // triangles wins the depth test against the first.
    if (on)
        glPolygonOffset(-1.0f, -1.0f);
    if (osg::State* state = DrawState())
        state->applyMode(GL_POLYGON_OFFSET_FILL, on);
    else if (on)
        glEnable(GL_POLYGON_OFFSET_FILL);
    else
        glDisable(GL_POLYGON_OFFSET_FILL);
}
