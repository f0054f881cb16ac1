#pragma once
// SPDX-License-Identifier: MIT
// The height-query interfaces of every surface. koHeightField knows its earth extents and height
// range and answers in earth coordinates; koHeightField3d adds world (scene) coordinates through
// a LocalCoordConverter, world queries and ray casts; koHeightFieldGrid3d adds a regular grid of
// posts, interpolation with the no-data rule, the shared ray march, and the colouring and
// shading of bitmaps from the grid. -32768 is the no-data height throughout.
#include "geodata/LocalCoordConverter.h"
#include "geodata/MathTypes.h"
#include "geodata/ProgressCallback.h"

#include <vector>

class koBitmapBase;
class HeightColorMap;
struct RGBi;

// The no-data height of every query that returns a value.
constexpr float kNoData = -32768.0f;

// World extents: x from left to right, z from top (north, smaller) to bottom (south, larger).
struct FRect2
{
    float left = 0.0f, top = 0.0f, right = 0.0f, bottom = 0.0f;

    FRect2() = default;
    FRect2(float l, float t, float r, float b) : left(l), top(t), right(r), bottom(b) {}
};

// The terrain's heights of culture (flag 1 structures, 2 roads) under a world point.
class CultureExtension
{
public:
    virtual ~CultureExtension() = default;
    virtual bool CultureHeightAtWorldPoint(const FPoint3& p, float& altitude, bool trueElevation,
                                           int cultureFlags) = 0;
};

class koHeightField
{
public:
    koHeightField() = default;
    virtual ~koHeightField() = default;

    // Ground height under an earth point; false outside the surface. True elevation asks for
    // the metres as stored, without the drawn surface's vertical exaggeration.
    virtual bool HeightAtEarthPoint(const DPoint2& p, float& altitude, bool trueElevation = false) const = 0;
    // Moves the height field to new earth extents.
    virtual void ApplyEarthExtents(const DRect2& extents);

    void GetHeightRange(float& minimum, float& maximum) const;
    const DRect2& GetEarthExtents() const { return _earthExtents; }

protected:
    float _minHeight = kNoData; // -32768: not yet known
    float _maxHeight = kNoData;
    DRect2 _earthExtents;
};

class koHeightField3d : public koHeightField
{
public:
    // Ground height under the point's x and z (y is not used); false where there is no ground.
    // With culture flags and a culture extension, the culture is asked first. A requested normal
    // is the unit normal of the surface there.
    virtual bool HeightAtWorldPoint(const FPoint3& p, float& altitude, bool trueElevation = false,
                                    int cultureFlags = 0, FPoint3* normal = nullptr) const = 0;
    // First point where the ray from the origin meets the ground.
    virtual bool IntersectRay(const FPoint3& origin, const FPoint3& direction, FPoint3& hit) const = 0;

    void ApplyEarthExtents(const DRect2& extents) override;

    // 1 when the ground is below the point, 0 at or above it, -1 where there is no ground.
    int SideOfGround(const FPoint3& p) const;
    // The world point of an earth point on the ground; false where there is no ground.
    bool EarthToGroundPoint(const DPoint2& earth, FPoint3& world, int cultureFlags = 0,
                            bool trueElevation = false) const;
    void DeriveWorldExtents();
    // Set-up of height fields without a grid.
    void InitExtents(int units, const DRect2& earthExtents, float minHeight, float maxHeight);

    const FRect2& GetWorldExtents() const { return _worldExtents; }
    const LocalCoordConverter& GetConverter() const { return _converter; }
    float GetWorldDiagonal() const { return _worldDiagonal; }
    CultureExtension* GetCulture() const { return _culture; }
    void SetCulture(CultureExtension* culture) { _culture = culture; }

protected:
    FRect2 _worldExtents;
    LocalCoordConverter _converter;
    float _worldDiagonal = 0.0f;
    CultureExtension* _culture = nullptr;
};

class koHeightFieldGrid3d : public koHeightField3d
{
public:
    // Height of post (column, row); -32768 when it has no data or lies outside the grid.
    virtual float HeightAtGridPoint(int column, int row, bool trueElevation = false) const = 0;
    // World position (x, height, z) of a post.
    virtual void GridPointToWorld(int column, int row, FPoint3& p, bool trueElevation = false) const = 0;

    // As koHeightField3d, then new earth steps; the world steps stay as they were.
    void ApplyEarthExtents(const DRect2& extents) override;
    // The shared ray march over the grid. False for a grid that is not set up (world steps
    // not positive) or a direction that is not finite.
    bool IntersectRay(const FPoint3& origin, const FPoint3& direction, FPoint3& hit) const override;

    // Set-up of a grid of columns x rows posts over the extents. A grid of fewer than 2 posts
    // along an axis gets steps 0 along it (it is not set up for ray casts).
    void InitGrid(int units, const DRect2& earthExtents, float minHeight, float maxHeight, int columns,
                  int rows);
    void GetGridSize(int& columns, int& rows) const
    {
        columns = _columns;
        rows = _rows;
    }
    DPoint2 GetEarthStep() const { return DPoint2(_earthStepX, _earthStepY); }
    FPoint2 GetWorldStep() const { return FPoint2(_worldStepX, _worldStepZ); }

    // Height at a fractional column and row: bilinear where all four posts of the cell have
    // data, the nearest post with data where some lack it, -32768 outside or without data.
    float InterpolateGridHeight(double x, double y) const;

    // Colouring and prelighting of a bitmap whose row 0 is the north edge of the grid.
    bool ColorDibFromElevation(koBitmapBase* dib, const HeightColorMap* map, int n = 4000,
                               ProgressCallback progress = nullptr) const;
    // True when any pixel had no ground data (it is painted red).
    bool ColorDibFromTable(koBitmapBase* dib, const std::vector<RGBi>& table, float minimum, float maximum,
                           ProgressCallback progress = nullptr) const;
    void ShadeFromLight(koBitmapBase* dib, const FPoint3& lightDirection, float slopeFactor, float ambient,
                        float power, bool trueElevation, ProgressCallback progress = nullptr) const;
    void ShadeFromSlope(koBitmapBase* dib, float factor, bool trueElevation,
                        ProgressCallback progress = nullptr) const;
    void CastShadows(koBitmapBase* dib, const FPoint3& lightDirection, float prelightFactor, float darkness,
                     ProgressCallback progress = nullptr) const;

protected:
    int _columns = 0;
    int _rows = 0;
    float _worldStepX = 0.0f;
    float _worldStepZ = 0.0f;
    double _earthStepX = 0.0;
    double _earthStepY = 0.0;
};
