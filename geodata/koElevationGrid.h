#pragma once
// SPDX-License-Identifier: MIT
// A regular grid of 16-bit or float elevations in memory, filled from a BT file (versions 1.0
// to 1.3, plain or gzip-compressed). Post (i, j), column i from the west and row j from the
// south, is element i x rows + j: each column is one run of rows values from south to north.
// -32768 marks a post without data; it is stored and returned unchanged, never scaled.
#include "geodata/koHeightField.h"
#include "geodata/koProjection.h"
#include "geodata/koString.h"

#include <cstddef>

class koElevationGrid : public koHeightFieldGrid3d
{
public:
    koElevationGrid();
    ~koElevationGrid() override;
    koElevationGrid(const koElevationGrid&) = delete;
    koElevationGrid& operator=(const koElevationGrid&) = delete;

    // Reads a whole BT file. On failure the error code (when given) is set:
    // 0 the file cannot be opened, 1 not a BT file, 2 a version other than 1.0 to 1.3,
    // 3 the external projection file cannot be read, 4 the file is shorter than its header
    // says or its sizes are unusable, 5 the progress callback asked to stop. A failed
    // allocation leaves the code unset and keeps its message in the error text. Posts are
    // 16-bit or 32-bit integers or floats, as the header's data size and float flag say;
    // 32-bit integers are kept as float posts. A float post that is not a finite number (or
    // whose scaled height is not) is a post without data.
    bool ReadBTFile(const char* utf8Path, ProgressCallback progress = nullptr, int* error = nullptr);
    // Reads and applies the header only (same codes).
    bool ReadBTHeader(const char* utf8Path, int* error = nullptr);
    // Writes the grid as a BT 1.3 file, gzip-compressed when asked. The projection goes into the
    // header when it is UTM or geographic on a known datum, else into a ".prj" file beside it
    // (the name without ".bt" / ".bt.gz"). The file is written under a temporary name and
    // renamed when complete. False (logged) when there is no data or a write fails.
    bool WriteBTFile(const char* utf8Path, bool gzip) const;

    // Storage for the current size and kind, every post -32768.
    bool AllocateStorage();
    void ReleaseStorage();
    // Sets up the world frame with the draw scale (vertical exaggeration).
    void PrepareWorld(float drawScale);

    // Stored value times the vertical scale (unscaled when the scale is 1 or the value -32768).
    // No bounds check.
    float ValueAt(int column, int row) const;
    short ShortValueAt(int column, int row) const;
    void StoreValue(int column, int row, float metres);
    void StoreShortValue(int column, int row, short metres);
    void FillAll(float value);
    void ReplaceAll(float oldValue, float newValue);
    void RescanHeightRange();
    void UpdateCorners();

    bool HeightAtEarthPoint(const DPoint2& p, float& altitude, bool trueElevation = false) const override;
    bool HeightAtWorldPoint(const FPoint3& p, float& altitude, bool trueElevation = false, int cultureFlags = 0,
                            FPoint3* normal = nullptr) const override;
    float HeightAtGridPoint(int column, int row, bool trueElevation = false) const override;
    void GridPointToWorld(int column, int row, FPoint3& p, bool trueElevation = false) const override;

    bool IsFloatMode() const { return _floatStorage; }
    // Chooses the kind of storage for the next AllocateStorage.
    void SetFloatMode(bool floatStorage) { _floatStorage = floatStorage; }
    short* GetShortPosts() const { return _shortPosts; }
    float* GetFloatPosts() const { return _floatPosts; }
    float GetVerticalScale() const { return _verticalScale; }
    void SetVerticalScale(float scale) { _verticalScale = scale; }
    float GetDrawScale() const { return _drawScale; }
    const DPoint2* GetCorners() const { return _corners; }
    koProjection& GetProjection() { return _projection; }
    const koProjection& GetProjection() const { return _projection; }
    const koString& GetErrorText() const { return _errorText; }
    bool HasData() const { return _shortPosts || _floatPosts; }

    // Largest grid the reader accepts, in posts.
    static const long long kMaxPosts = 1LL << 28;
    // Storage above this many bytes fails as memory that cannot be had (0: no limit). For tests.
    static void SetStorageLimit(size_t bytes);

private:
    bool AllocatePosts(bool fill);
    // Height range from the lowest and highest stored value with data (any: there was one).
    void ApplyStoredRange(bool any, float lo, float hi);
    size_t Index(int column, int row) const { return (size_t)column * (size_t)_rows + (size_t)row; }
    bool InGrid(int column, int row) const
    {
        return column >= 0 && column < _columns && row >= 0 && row < _rows && HasData();
    }

    bool _floatStorage = false;
    bool _intPosts = false; // the file holds 32-bit integer posts (kept as floats)
    short* _shortPosts = nullptr;
    float* _floatPosts = nullptr;
    float _verticalScale = 1.0f;
    float _drawScale = 1.0f;
    DPoint2 _corners[4]; // south-west, north-west, north-east, south-east
    koProjection _projection;
    koString _errorText;
};
