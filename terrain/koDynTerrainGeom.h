#pragma once
// SPDX-License-Identifier: MIT
// The common base of the dynamic level-of-detail surfaces that draw an elevation grid. It is at
// once a self-drawn scene node and a regular-grid height field over exactly the grid it was
// built from, so that ground-height queries answer the surface that is drawn.
//
// The grid frame: the surfaces draw with x the column index, z the row index (row 0 south) and
// y the true elevation in metres; the terrain places them under a transform that scales by
// (world step x, vertical exaggeration, -world step z). Texture planes are in the grid frame.
#include "geodata/koHeightField.h"
#include "scene/koDynGeom.h"

#include <vector>

namespace osg
{
class State;
}
class koCamera;
class koElevationGrid;
class koMaterial;

class koDynTerrainGeom : public koDynGeom, public koHeightFieldGrid3d
{
public:
    // Results of InitFromElevation.
    enum InitResult
    {
        InitOk = 0,
        InitEmptyExtents = 1,
        InitNotSquare = 2,
        InitUnsupportedSize = 3,
        InitNoMemory = 4
    };

    koDynTerrainGeom();

    // Limits of the vertical exaggeration, the same for every method and for the terrain that
    // scales its surface by it: above the maximum the terrain kit's relative scale would exceed
    // 1; at or below 0 a surface would be flat or upside down and true-elevation queries would
    // divide by zero.
    static constexpr float kMaxExaggeration = 10.0f;
    static constexpr float kMinExaggeration = 1e-3f;
    // The exaggeration within [kMinExaggeration, kMaxExaggeration] (a value that is not a number
    // becomes the minimum), with a log line when it had to change.
    static float ClampExaggeration(float exaggeration);

    // The posts of an elevation grid as a surface takes them: a post without data (-32768, or a
    // value that is not finite) takes the lowest elevation with data (0 when there is none), so
    // that it is neither drawn nor answered as a pit.
    class SurfacePosts
    {
    public:
        explicit SurfacePosts(const koElevationGrid& grid);
        // Metres.
        float Metres(int column, int row) const;
        // The stored 16-bit value (metres = value x the grid's vertical scale) of a 16-bit grid.
        short Stored(int column, int row) const;
        float FillMetres() const { return _fill; }

    private:
        const koElevationGrid& _grid;
        const short* _posts = nullptr;
        int _rows = 0;
        float _fill = 0.0f;
        short _storedFill = 0;
    };

    // Node side.
    // Box in the grid frame: (0, minimum height, 0) to (columns, maximum height, rows).
    void ComputeDynamicBounds(FBox3& box) override;
    // Calls CullFromCamera when culling is due (every frame, as nothing clears the flag).
    void CullDynamic(koCamera* camera) override;
    virtual int InitFromElevation(koElevationGrid* grid, float exaggeration) = 0;
    virtual void ConstructCLOD() {}
    virtual void SetVerticalExag(float) {}
    virtual float GetVerticalExag() const = 0;
    // At least 1000 triangles.
    virtual void SetTriangleTarget(int count);
    virtual void CullFromCamera(koCamera* camera) = 0;
    virtual void SetHeightAtGridPoint(int, int, float, bool) {}

    // Height-field side. Off the grid: false with height 0 (and normal (0, 1, 0)).
    bool HeightAtEarthPoint(const DPoint2& p, float& altitude, bool trueElevation = false) const override;
    bool HeightAtWorldPoint(const FPoint3& p, float& altitude, bool trueElevation = false, int cultureFlags = 0,
                            FPoint3* normal = nullptr) const override;

    // Tristrips, texture patches per side (1 or 4), texels along one patch texture.
    void SetOptions(bool tristrips, int patchesPerSide, int patchTextureSize);
    // The grid part from the elevation grid and the x and z lookups; 0, or 1 for empty extents.
    int InitCommon(koElevationGrid* grid);
    void SetDetailMaterial(koMaterial* material, float tiling, float distance);

    // Object-linear texture-coordinate generation in the grid frame, for the drawing code.
    void EnableTexGen(float scale);
    // Patch (a, b) of the 4 x 4 tiled texture, with a half-texel inset.
    void EnableBlockTexGen(int a, int b);
    void DisableTexGen();
    // The detail pass's polygon offset (-1, -1) with GL_POLYGON_OFFSET_FILL on, or off again.
    void EnablePolygonOffset(bool on);
    void ResetTriangleCount() { _triangleCount = 0; }

    // The material index of patch (a, b): (a + 1) x patches per side - b - 1.
    int PatchMaterialIndex(int a, int b) const { return (a + 1) * _patchesPerSide - b - 1; }

    // While drawing: the material's own modes and attributes applied to the draw's OpenGL state,
    // texture unit 0 active again; nothing before the first draw. Only what the material sets
    // is applied: applying its whole state set would also put every attribute it does not set
    // (the viewport among them) back to OpenSceneGraph's defaults in the middle of the draw.
    void ApplyMaterialState(koMaterial* material);

    int GetTriangleCount() const { return _triangleCount; }
    int GetTriangleTarget() const { return _triangleTarget; }
    bool GetTristrips() const { return _tristrips; }
    int GetPatchesPerSide() const { return _patchesPerSide; }
    int GetPatchTextureSize() const { return _patchTextureSize; }
    bool GetDetailEnabled() const { return _detailEnabled; }
    koMaterial* GetDetailMaterial() const { return _detailMaterial; }
    float GetDetailTiling() const { return _detailTiling; }
    float GetDetailDistance() const { return _detailDistance; }
    const std::vector<float>& GetXLookup() const { return _xLookup; }
    const std::vector<float>& GetZLookup() const { return _zLookup; }

protected:
    ~koDynTerrainGeom() override;

    int _patchesPerSide = 1;
    int _patchTextureSize = 512;
    int _triangleCount = 0;
    std::vector<float> _xLookup;
    std::vector<float> _zLookup;
    int _triangleTarget = 20000;
    bool _tristrips = false;
    bool _cullEveryFrame = true;
    bool _cullOnce = false;
    float _detailTiling = 1.0f;
    float _detailDistance = 0.0f;
    bool _detailEnabled = false;
    koMaterial* _detailMaterial = nullptr;

private:
    // The OpenGL state of the drawable's last draw; null before the first.
    osg::State* DrawState() const;
    void SetTextureMode(unsigned int mode, bool on);

    bool _texturingOn = false;
};
