// SPDX-License-Identifier: MIT
// The elevation grid and its BT reader. Every size from a file is checked before it is used:
// at least 2 columns and rows, at most kMaxPosts posts, and no more post bytes than the file
// can hold (for a compressed file, than deflate could expand its bytes to), so that a bad
// header never costs more memory than the file could justify.
#include "geodata/koElevationGrid.h"

#include "geodata/ByteOrder.h"
#include "geodata/DebugLog.h"
#include "geodata/FileHelpers.h"
#include "platform/koFile.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <cpl_conv.h>

namespace
{
// Keeps a grid of heights, column after column from the south, as shorts or floats, reads and
// writes it as BT files and answers height queries. Posts are held unscaled: ValueAt multiplies by
// the vertical scale and StoreValue divides by it, while the no-data marker passes both unchanged.
// ReadBTFile takes the header, allocates, then reads, converts and ranges the posts in one pass.
// PrepareWorld passes extents and range to InitGrid, and world queries fail while the world steps
// are not positive. The storage limit here is shared by all grids, with 0 for no limit.
size_t g_storageLimit = 0;

// Deflate never expands more than about 1032 to 1.
const long long kMaxDeflateRatio = 1032;

// The caller may pass null when it does not want the code. The reader uses 0 for a file that
// cannot be opened, 1 for a wrong signature, 2 for an unsupported version, 3 for an unreadable
// projection, 4 for bad or missing data and 5 for a cancelled read. As 0 is a failure code too,
// success must be taken from the return value.
void SetError(int* error, int code)
{
    if (error)
        *error = code;
}

// Closes the stream on each return path. Code that closes it earlier must set file to null, or it
// would be closed twice.
struct GzCloser
{
    gzFile file;
    ~GzCloser()
    {
        if (file)
            gzclose(file);
    }
};

// The element type must match T. The calls here use 0 for 16-bit and 1 for 32-bit integers, 3 for
// float and 4 for double.
template <typename T> bool ReadField(gzFile f, T& value, int elementType)
{
    return GzReadSwapped(&value, elementType, 1, f, BO_LittleEndian, BO_Machine) == 1;
}

// The negated first test also catches NaN, which fails every comparison, so NaN gives -32768.
// Otherwise -3.7 gives -3 and 40000 gives 32767.
short ToShort(float v)
{
    // Truncation toward zero, kept inside the 16-bit range.
    if (!(v > -32768.0f))
        return -32768;
    if (v >= 32767.0f)
        return 32767;
    return (short)v;
}

// Posts just read into float storage: 32-bit integers become floats (in place, same width),
// and a value that is no finite height (NaN, an infinity, or one the vertical scale takes
// out of range) becomes a post without data.
void MakeFloatPosts(float* posts, size_t count, bool fromInts, float verticalScale)
{
    for (size_t k = 0; k < count; ++k)
    {
        float v;
        if (fromInts)
        {
            int32_t stored;
            // The slot holds the bits of an integer, so they are copied out as such; reading them
            // as a float would give an unrelated number. Integers beyond 2^24 are rounded:
            // 16777217 becomes 16777216.
            std::memcpy(&stored, &posts[k], sizeof stored);
            v = (float)stored;
        }
        else
            v = posts[k];
        if (!std::isfinite(v) || !std::isfinite(v * verticalScale))
            v = kNoData;
        posts[k] = v;
    }
}
} // namespace

// Takes effect at the next allocation; grids that already hold more keep their posts.
void koElevationGrid::SetStorageLimit(size_t bytes)
{
    g_storageLimit = bytes;
}

koElevationGrid::koElevationGrid() = default;

koElevationGrid::~koElevationGrid()
{
    ReleaseStorage();
}

// Frees the posts and leaves size, extents and scale alone. With the pointers reset, a second call
// does nothing.
void koElevationGrid::ReleaseStorage()
{
    std::free(_shortPosts);
    std::free(_floatPosts);
    _shortPosts = nullptr;
    _floatPosts = nullptr;
}

bool koElevationGrid::AllocateStorage()
{
    return AllocatePosts(true);
}

// Replaces the storage with a block for the current size and storage kind, which must be set
// first. The old posts are released before the attempt, so a failure leaves the grid without any.
// Without fill the posts are undefined until the caller writes them.
bool koElevationGrid::AllocatePosts(bool fill)
{
    ReleaseStorage();
    const size_t element = _floatStorage ? sizeof(float) : sizeof(short);
    // A grid without columns or rows counts as 0 posts and takes the failure path below.
    const size_t posts = (_columns > 0 && _rows > 0) ? (size_t)_columns * (size_t)_rows : 0;
    const size_t bytes = posts * element;
    void* block = nullptr;
    if (posts > 0 && (g_storageLimit == 0 || bytes <= g_storageLimit))
        block = std::malloc(bytes);
    if (!block)
    {
        _errorText.Sprintf(_floatStorage
                              ? "Could not allocate a floating-point elevation grid of size %d x %d (%d MB)\n"
                              : "Could not allocate a short-integer elevation grid of size %d x %d (%d MB)\n",
                          _columns, _rows, (int)(bytes / 1048576));
        GlobalLog.Print(_errorText.c_str());
        return false;
    }
    if (_floatStorage)
        _floatPosts = static_cast<float*>(block);
    else
        _shortPosts = static_cast<short*>(block);
    // FillAll also sets the height range to the marker, which PrepareWorld takes as a sign to
    // rescan.
    if (fill)
        FillAll(kNoData);
    return true;
}

// Gives the height in metres without checking the indices. The marker is tested before scaling,
// because a scaled marker would pass for a real height.
float koElevationGrid::ValueAt(int column, int row) const
{
    const float v = _floatStorage ? _floatPosts[Index(column, row)] : (float)_shortPosts[Index(column, row)];
    if (_verticalScale == 1.0f || v == kNoData)
        return v;
    return v * _verticalScale;
}

short koElevationGrid::ShortValueAt(int column, int row) const
{
    return ToShort(ValueAt(column, row));
}

// The inverse of ValueAt: at a scale of 0.5, 10 metres are stored as 20 and read back as 10. Short
// storage truncates the quotient and clamps it to 16 bits. The height range is not updated, so
// call RescanHeightRange after a series of changes.
void koElevationGrid::StoreValue(int column, int row, float metres)
{
    if (!std::isfinite(metres))
        metres = kNoData;
    const float v = (_verticalScale == 1.0f || metres == kNoData) ? metres : metres / _verticalScale;
    if (_floatStorage)
        _floatPosts[Index(column, row)] = v;
    else
        _shortPosts[Index(column, row)] = ToShort(v);
}

void koElevationGrid::StoreShortValue(int column, int row, short metres)
{
    StoreValue(column, row, (float)metres);
}

void koElevationGrid::FillAll(float value)
{
    if (!HasData())
        return;
    // Truncated first so that the range set below agrees with what short posts can hold: at a
    // scale of 1, filling with 12.7 stores 12 and reports 12.
    if (!_floatStorage)
        value = (float)ToShort(value);
    // Every post gets what StoreValue would store; computed once.
    const size_t posts = (size_t)_columns * (size_t)_rows;
    const float stored = (_verticalScale == 1.0f || value == kNoData) ? value : value / _verticalScale;
    if (_floatStorage)
        std::fill(_floatPosts, _floatPosts + posts, stored);
    else
        std::fill(_shortPosts, _shortPosts + posts, ToShort(stored));
    _minHeight = value;
    _maxHeight = value;
}

// Compares heights as ValueAt returns them, scaled and with exact equality. The rescan is needed
// because the replaced value may have been the lowest or highest.
void koElevationGrid::ReplaceAll(float oldValue, float newValue)
{
    if (!HasData())
        return;
    for (int i = 0; i < _columns; ++i)
        for (int j = 0; j < _rows; ++j)
            if (ValueAt(i, j) == oldValue)
                StoreValue(i, j, newValue);
    if (_columns > 0 && _rows > 0)
        RescanHeightRange();
}

namespace
{
// Lowest and highest stored value with data; false when every post lacks data.
template <typename T> bool StoredRange(const T* posts, size_t count, float& lo, float& hi)
{
    T low = 0, high = 0;
    bool any = false;
    for (size_t k = 0; k < count; ++k)
    {
        const T v = posts[k];
        // The marker is converted to the post type first, so short posts are compared with its
        // short form.
        if (v == (T)kNoData || !std::isfinite((float)v))
            continue;
        // The first usable post sets both ends. Starting from 0 would report a low of 0 for a grid
        // whose heights all lie above it.
        if (!any)
        {
            low = high = v;
            any = true;
        }
        else if (v < low)
            low = v;
        else if (v > high)
            high = v;
    }
    // Set even when no post has data, then to 0, so callers must look at the result before they
    // use them.
    lo = (float)low;
    hi = (float)high;
    return any;
}
} // namespace

// Scans the stored numbers and leaves the scaling to ApplyStoredRange, which saves a
// multiplication per post. Without data the minimum stays above the maximum, 100000 against
// -100000.
void koElevationGrid::RescanHeightRange()
{
    _minHeight = 100000.0f;
    _maxHeight = -100000.0f;
    if (!HasData())
        return;
    const size_t posts = (size_t)_columns * (size_t)_rows;
    float lo, hi;
    const bool any = _floatStorage ? StoredRange(_floatPosts, posts, lo, hi) : StoredRange(_shortPosts, posts, lo, hi);
    ApplyStoredRange(any, lo, hi);
}

void koElevationGrid::ApplyStoredRange(bool any, float lo, float hi)
{
    _minHeight = 100000.0f;
    _maxHeight = -100000.0f;
    if (!any)
        return;
    // A negative scale reverses the order: stored 10 to 20 at -2 gives -20 to -40, swapped to -40
    // to -20.
    if (_verticalScale != 1.0f)
    {
        lo *= _verticalScale;
        hi *= _verticalScale;
        if (lo > hi)
            std::swap(lo, hi);
    }
    // The range of ValueAt over the posts with data, as the limits 100000 / -100000 allow.
    if (hi > _maxHeight)
        _maxHeight = hi;
    if (lo < _minHeight)
        _minHeight = lo;
}

void koElevationGrid::UpdateCorners()
{
    const DRect2& e = _earthExtents;
    // Clockwise from the south-west: south-west, north-west, north-east, south-east.
    _corners[0] = DPoint2(e.left, e.bottom);
    _corners[1] = DPoint2(e.left, e.top);
    _corners[2] = DPoint2(e.right, e.top);
    _corners[3] = DPoint2(e.right, e.bottom);
}

void koElevationGrid::PrepareWorld(float drawScale)
{
    // The range must be real before InitGrid gets it. FillAll with the marker leaves both ends at
    // kNoData.
    if (_minHeight == kNoData || _maxHeight == kNoData)
        RescanHeightRange();
    InitGrid(_projection.UnitsCode(), _earthExtents, _minHeight, _maxHeight, _columns, _rows);
    // The draw scale is kept apart from the posts and applied when a query is answered, so
    // changing it does not alter the heights.
    _drawScale = drawScale;
}

// ------------------------------------------------------------------------------------ reader

bool koElevationGrid::ReadBTHeader(const char* utf8Path, int* error)
{
    if (!utf8Path || !koIsRegularFile(utf8Path))
    {
        SetError(error, 0);
        return false;
    }
    GzCloser f{OpenUtf8GzFile(utf8Path, "rb")};
    if (!f.file)
    {
        SetError(error, 0);
        return false;
    }

    char magic[10] = {0};
    // gzread also passes uncompressed files through unchanged, so one code path serves both kinds.
    // The ten bytes are "binterr" and a version such as "1.3".
    const int got = gzread(f.file, magic, 10);
    if (got < 7 || std::memcmp(magic, "binterr", 7) != 0)
    {
        GlobalLog.Logf("BT file %s: not a BT file\n", utf8Path);
        SetError(error, 1);
        return false;
    }
    // The digits on either side of the dot. If the file ended before them the bytes are still
    // zero, the difference is negative, and the version check below refuses the file.
    const int major = magic[7] - '0';
    const int minor = magic[9] - '0';
    GlobalLog.Logf("BT header: version %d.%d", major, minor);

    int32_t columns = 0, rows = 0;
    // complete collects the success of all header reads; once one fails, the && skips the rest. It
    // is judged after the version check, so that an unsupported version gets its own error code.
    bool complete = ReadField(f.file, columns, 1) && ReadField(f.file, rows, 1);
    if (got < 10 || major != 1 || minor < 0 || minor > 3)
    {
        GlobalLog.Logf(": unsupported version\n");
        SetError(error, 2);
        return false;
    }

    // Version 1.0 has no datum field, so 6326, the EPSG code of the WGS84 datum, stays in force
    // for it.
    int floatFlag = 0, postSize = 0, utm = 0, zone = 0, datum = 6326, external = 0;
    double left = 0, right = 0, bottom = 0, top = 0;
    // Starts from the grid's present scale, which remains in use for versions without that field.
    float verticalScale = _verticalScale;
    if (minor == 0)
    {
        // Version 1.0 stores the post size and float flag in 32 bits and the extents as floats.
        // Later versions use 16 bits and doubles, so each layout is read into its own variables
        // and then widened to the common ones.
        int32_t dataSize = 0, floatField = 0;
        int16_t utmFlag = 0, utmZone = 0;
        float l = 0, r = 0, b = 0, t = 0;
        complete = complete && ReadField(f.file, dataSize, 1) && ReadField(f.file, utmFlag, 0) &&
                   ReadField(f.file, utmZone, 0) && ReadField(f.file, l, 3) && ReadField(f.file, r, 3) &&
                   ReadField(f.file, b, 3) && ReadField(f.file, t, 3) && ReadField(f.file, floatField, 1);
        // Just the low byte of the 32-bit field counts.
        floatFlag = (floatField & 0xff) == 1;
        postSize = dataSize;
        utm = utmFlag;
        zone = utmZone;
        left = l;
        right = r;
        bottom = b;
        top = t;
    }
    else
    {
        int16_t dataSize = 0, floatField = 0, projType = 0, utmZone = 0, datumCode = 0, externalFlag = 0;
        complete = complete && ReadField(f.file, dataSize, 0) && ReadField(f.file, floatField, 0) &&
                   ReadField(f.file, projType, 0) && ReadField(f.file, utmZone, 0) &&
                   ReadField(f.file, datumCode, 0) && ReadField(f.file, left, 4) && ReadField(f.file, right, 4) &&
                   ReadField(f.file, bottom, 4) && ReadField(f.file, top, 4) &&
                   ReadField(f.file, externalFlag, 0);
        if (minor == 3)
            complete = complete && ReadField(f.file, verticalScale, 3);
        floatFlag = floatField == 1;
        postSize = dataSize;
        utm = projType;
        zone = utmZone;
        datum = datumCode;
        external = externalFlag;
    }
    // Has to be asked while the stream is open. Zero means that the data is being decompressed.
    const bool compressed = gzdirect(f.file) == 0;
    gzclose(f.file);
    f.file = nullptr;

    // Integer posts are as wide as the data size says; float posts are always 4 bytes.
    const bool intPosts = !floatFlag && postSize == 4;
    const bool knownPosts = floatFlag || postSize == 2 || postSize == 4;
    // Sizes that would overflow, divide by zero or ask for more posts than the file holds.
    const long long elementSize = (floatFlag || intPosts) ? 4 : 2;
    // Two 32-bit sizes multiply within 63 bits; the byte count only for a usable post count.
    const long long posts = (long long)columns * rows;
    // The post count is bounded before the byte count is formed. At least two posts each way are
    // needed to make one cell.
    const bool usableSize = columns >= 2 && rows >= 2 && posts <= kMaxPosts;
    const long long postBytes = usableSize ? posts * elementSize : 0;
    // For a compressed file this is an upper bound, not the real length: 1000 bytes allow 1000 *
    // 1032 + 4096 = 1036096. A negative size stays negative and fails the length check below.
    long long available = FileSizeOf(utf8Path);
    if (compressed && available >= 0)
        available = available * kMaxDeflateRatio + 4096;
    // The first test that fails names the problem. The length check comes last because postBytes
    // is 0 for an unusable size and would say nothing there.
    const char* problem = nullptr;
    if (!complete)
        problem = "header cut short";
    else if (!knownPosts)
        problem = "unsupported post size";
    else if (!usableSize)
        problem = "unusable grid size";
    else if (!std::isfinite(left) || !std::isfinite(right) || !std::isfinite(bottom) || !std::isfinite(top) ||
             !(right > left) || !(top > bottom))
        problem = "unusable extents";
    else if (!std::isfinite(verticalScale) || verticalScale == 0.0f)
        problem = "unusable vertical scale";
    else if (available < 256 + postBytes)
        problem = "file shorter than its header says";
    if (problem)
    {
        GlobalLog.Logf(": %s (%d x %d)\n", problem, columns, rows);
        SetError(error, 4);
        return false;
    }

    // Members change from here on, after the header has passed all checks, so a refused header
    // leaves the previous size, scale and extents in place. A projection file that fails below
    // does not undo these assignments.
    _columns = columns;
    _rows = rows;
    // 32-bit integers are kept as floats, which have the same width; _intPosts tells ReadBTFile to
    // convert them after reading.
    _floatStorage = floatFlag != 0 || intPosts;
    _intPosts = intPosts;
    if (minor == 3)
        _verticalScale = verticalScale;
    ApplyEarthExtents(DRect2(left, top, right, bottom));
    GlobalLog.Logf(", float %d, CRS external %d", floatFlag, external);
    if (intPosts)
        GlobalLog.Logf(", 32-bit integer posts");

    // A flag of 1 means that the projection lies in a separate file, found from the BT path.
    // Otherwise the type, zone and datum of the header describe it.
    if (external == 1)
    {
        if (!_projection.LoadFromPrj(utf8Path))
        {
            GlobalLog.Logf(": the projection file cannot be read\n");
            SetError(error, 3);
            return false;
        }
    }
    else
    {
        GlobalLog.Logf(" (type %d, zone %d, datum %d)", utm, zone, datum);
        _projection.SetSimple(utm == 1, zone, datum);
    }
    UpdateCorners();
    GlobalLog.Logf("\n");
    return true;
}

// Drops the old posts before anything else, so every failure leaves a grid without posts.
bool koElevationGrid::ReadBTFile(const char* utf8Path, ProgressCallback progress, int* error)
{
    ReleaseStorage();
    if (!ReadBTHeader(utf8Path, error))
        return false;
    GzCloser f{OpenUtf8GzFile(utf8Path, "rb")};
    if (!f.file)
    {
        SetError(error, 0);
        return false;
    }
    // The posts start at byte 256 in all supported versions, whatever length the fields before
    // them have.
    if (gzseek(f.file, 256, SEEK_SET) != 256)
    {
        GlobalLog.Logf("BT file %s: no posts after the header\n", utf8Path);
        SetError(error, 4);
        return false;
    }
    // Every post is read below (or the storage is released), so it is not filled first.
    if (!AllocatePosts(false))
        return false;
    bool any = false;
    float lo = 0.0f, hi = 0.0f;
    // Gzip reads of one column at a time stay well below gzread's size limit.
    gzbuffer(f.file, 1 << 17);
    // Columns are contiguous in the file and in storage: without a progress callback, runs of
    // whole columns of about a megabyte are read at once; with one, column by column.
    const size_t columnBytes = (size_t)_rows * (_floatStorage ? sizeof(float) : sizeof(short));
    int batch = 1;
    if (!progress)
    {
        // With 1000 rows of floats a column is 4000 bytes, so 1048576 / 4000 = 262 columns are
        // read at once. A column longer than a megabyte gives 0 and is read alone.
        const size_t fit = ((size_t)1 << 20) / columnBytes;
        batch = fit > 1 ? (int)(fit < 65536 ? fit : 65536) : 1;
    }
    for (int i = 0; i < _columns; i += batch)
    {
        // A callback that returns true cancels the read; the posts read so far are discarded.
        if (progress && progress((int)((long long)i * 100 / _columns)))
        {
            ReleaseStorage();
            SetError(error, 5);
            return false;
        }
        // The last run takes what is left: 1000 columns in runs of 262 end with one of 214.
        const int n = _columns - i < batch ? _columns - i : batch;
        const int count = n * _rows;
        // 32-bit integers are read as integers into the float block, so that their bytes are
        // swapped correctly before conversion.
        const int got = _floatStorage ? GzReadSwapped(_floatPosts + Index(i, 0), _intPosts ? 1 : 3, count, f.file,
                                                      BO_LittleEndian, BO_Machine)
                                      : GzReadSwapped(_shortPosts + Index(i, 0), 0, count, f.file, BO_LittleEndian,
                                                      BO_Machine);
        // A partly filled run counts as a failure. The log names the first incomplete column by
        // adding the whole columns that did arrive.
        if (got < count)
        {
            GlobalLog.Logf("BT file %s: column %d of %d is short\n", utf8Path, i + (got > 0 ? got : 0) / _rows,
                           _columns);
            ReleaseStorage();
            SetError(error, 4);
            return false;
        }
        // Must come before the range is taken: integer bits are not heights yet, and posts without
        // a finite height have to become markers first.
        if (_floatStorage)
            MakeFloatPosts(_floatPosts + Index(i, 0), (size_t)count, _intPosts, _verticalScale);
        // The range of the columns just read, while they are still in the cache.
        float clo, chi;
        const bool have = _floatStorage ? StoredRange(_floatPosts + Index(i, 0), (size_t)count, clo, chi)
                                        : StoredRange(_shortPosts + Index(i, 0), (size_t)count, clo, chi);
        if (have)
        {
            // While any is false the run's own values are taken, so the initial zeros never enter
            // the range.
            lo = any && lo < clo ? lo : clo;
            hi = any && hi > chi ? hi : chi;
            any = true;
        }
    }
    // The range was gathered from stored numbers, so the vertical scale is applied once here.
    ApplyStoredRange(any, lo, hi);
    return true;
}

// ----------------------------------------------------------------------------------- queries

float koElevationGrid::HeightAtGridPoint(int column, int row, bool) const
{
    // Outside the grid the answer is the marker. The last argument is ignored: the draw scale is
    // not applied.
    return InGrid(column, row) ? ValueAt(column, row) : kNoData;
}

// Row 0 lies on the south edge and z falls towards the north, hence the minus. A post without
// data, or one outside the grid, keeps the unscaled marker in y, which HeightAtWorldPoint tests
// for.
void koElevationGrid::GridPointToWorld(int column, int row, FPoint3& p, bool trueElevation) const
{
    p.x = _worldExtents.left + column * _worldStepX;
    p.z = _worldExtents.bottom - row * _worldStepZ;
    float y = InGrid(column, row) ? ValueAt(column, row) : kNoData;
    if (!trueElevation && y != kNoData)
        y *= _drawScale;
    p.y = y;
}

bool koElevationGrid::HeightAtWorldPoint(const FPoint3& p, float& altitude, bool trueElevation, int,
                                         FPoint3* normal) const
{
    // Gives the outputs defined values on failure, height 0 and a normal pointing up.
    auto miss = [&]() {
        altitude = 0.0f;
        if (normal)
            *normal = FPoint3(0.0f, 1.0f, 0.0f);
        return false;
    };
    if (!HasData() || !(_worldStepX > 0.0f) || !(_worldStepZ > 0.0f))
        return miss();
    // Floor, not truncation: points west or south of the grid are outside, not in cell 0.
    const double fi = ((double)p.x - _worldExtents.left) / _worldStepX;
    const double fj = -((double)p.z - _worldExtents.bottom) / _worldStepZ;
    // A coarse window that comes before the conversion to int, since a huge value would not fit
    // one. Written as a negation, it also rejects NaN. The exact limits are tested further down.
    if (!(fi > -1.0 && fi < _columns + 1.0 && fj > -1.0 && fj < _rows + 1.0))
        return miss();
    const int i = (int)std::floor(fi);
    const int j = (int)std::floor(fj);

    // A cell needs a post on its far side too: 5 columns make cells 0 to 3.
    if (i >= 0 && i < _columns - 1 && j >= 0 && j < _rows - 1)
    {
        if (normal)
        {
            FPoint3 a, b, c, d;
            GridPointToWorld(i, j, a, trueElevation);
            GridPointToWorld(i + 1, j, b, trueElevation);
            GridPointToWorld(i + 1, j + 1, c, trueElevation);
            GridPointToWorld(i, j + 1, d, trueElevation);
            // A corner without data has no height to interpolate.
            if (a.y == kNoData || b.y == kNoData || c.y == kNoData || d.y == kNoData)
                return miss();
            const float dx = (p.x - a.x) / _worldStepX;
            const float dz = -(p.z - a.z) / _worldStepZ;
            FPoint3 n;
            // The cell is split along the diagonal from b to d, and each half is a plane through
            // three corners. With a = 0, b = 10, d = 20, dx = 0.25 and dz = 0.5 the first half
            // gives 2.5 + 10 = 12.5.
            if (dx + dz < 1.0f)
            {
                // GridPointToWorld has already applied the draw scale to the corners, so it must
                // not be applied again.
                altitude = a.y + dx * (b.y - a.y) + dz * (d.y - a.y);
                // The order of the factors makes the normal point up: east crossed with north,
                // which is -z here. The other half uses west crossed with south for the same
                // reason.
                n = (b - a).CrossProduct(d - a);
            }
            else
            {
                altitude = c.y + (1.0f - dz) * (b.y - c.y) + (1.0f - dx) * (d.y - c.y);
                n = (d - c).CrossProduct(b - c);
            }
            n.ScaleToUnitLength();
            *normal = n;
            return true;
        }
        // Without a normal the four heights are enough. The same split is used, so both paths
        // describe one surface, and the draw scale is applied once at the end.
        const float h00 = ValueAt(i, j), h10 = ValueAt(i + 1, j), h11 = ValueAt(i + 1, j + 1),
                    h01 = ValueAt(i, j + 1);
        if (h00 == kNoData || h10 == kNoData || h11 == kNoData || h01 == kNoData)
            return miss();
        const float dx = (float)(fi - i);
        const float dz = (float)(fj - j);
        float h;
        if (dx + dz < 1.0f)
            h = h00 + dx * (h10 - h00) + dz * (h01 - h00);
        else
            h = h11 + (1.0f - dz) * (h10 - h11) + (1.0f - dx) * (h01 - h11);
        altitude = trueElevation ? h : h * _drawScale;
        return true;
    }

    // Exactly on the east edge (within the grid's z range) or the north edge (within its x
    // range): the post there.
    const bool onEast = p.x == _worldExtents.right && fj >= 0.0 && fj <= _rows - 1;
    const bool onNorth = p.z == _worldExtents.top && fi >= 0.0 && fi <= _columns - 1;
    if ((onEast || onNorth) && i >= 0 && i <= _columns - 1 && j >= 0 && j <= _rows - 1)
    {
        const float v = ValueAt(i, j);
        if (v == kNoData)
            return miss();
        altitude = trueElevation ? v : v * _drawScale;
        if (normal)
            *normal = FPoint3(0.0f, 1.0f, 0.0f);
        return true;
    }
    return miss();
}

// Interpolates like the world query but in earth coordinates. The last argument is ignored and the
// draw scale is never applied.
bool koElevationGrid::HeightAtEarthPoint(const DPoint2& p, float& altitude, bool) const
{
    altitude = 0.0f;
    if (!HasData() || !(_earthStepX > 0.0) || !(_earthStepY > 0.0))
        return false;
    const double fi = (p.x - _earthExtents.left) * (1.0 / _earthStepX);
    const double fj = (p.y - _earthExtents.bottom) * (1.0 / _earthStepY);
    // Points on the east or north edge fail here, unlike in the world query. The negation rejects
    // NaN as well, and as both values are then at least 0, the plain casts below round down.
    if (!(fi >= 0.0 && fi < _columns - 1 && fj >= 0.0 && fj < _rows - 1))
        return false;
    const int i = (int)fi;
    const int j = (int)fj;
    if (i >= _columns - 1 || j >= _rows - 1)
        return false;
    const float h00 = ValueAt(i, j), h10 = ValueAt(i + 1, j), h11 = ValueAt(i + 1, j + 1), h01 = ValueAt(i, j + 1);
    if (h00 == kNoData || h10 == kNoData || h11 == kNoData || h01 == kNoData)
        return false;
    const double dx = (p.x - (i * _earthStepX + _earthExtents.left)) / _earthStepX;
    const double dy = (p.y - (j * _earthStepY + _earthExtents.bottom)) / _earthStepY;
    // The diagonal runs from the south-east to the north-west corner, as in HeightAtWorldPoint, so
    // both queries follow the same triangles.
    if (dx + dy < 1.0)
        altitude = (float)(h00 + dy * (h01 - h00) + dx * (h10 - h00));
    else
        altitude = (float)(h11 + (1.0 - dy) * (h10 - h11) + (1.0 - dx) * (h01 - h11));
    return true;
}

// ------------------------------------------------------------------------------------ writer

namespace
{
// Little-endian fields at a byte offset of the header.
template <typename T> void PutField(unsigned char* header, size_t& at, T value)
{
    static_assert(sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8, "a BT header field");
    // Copied first and swapped in place, then at moves on by the field's size. The order of the
    // calls is therefore the file layout.
    std::memcpy(header + at, &value, sizeof(T));
    SwapArrayBytes(header + at, sizeof(T) == 2 ? 0 : (sizeof(T) == 4 ? 1 : 4), 1, BO_Machine, BO_LittleEndian);
    at += sizeof(T);
}

// The same path without ".bt.gz" or ".bt" (letter case ignored), for the ".prj" file.
std::string PathWithoutBT(const char* path)
{
    std::string s(path);
    auto endsWith = [&s](const char* tail) {
        const size_t n = std::strlen(tail);
        if (s.size() < n)
            return false;
        // Just the path's characters are lowered, so the tails passed in must be lower case.
        // "Hill.BT.gz" becomes "Hill".
        for (size_t k = 0; k < n; ++k)
            if (std::tolower((unsigned char)s[s.size() - n + k]) != tail[k])
                return false;
        return true;
    };
    if (endsWith(".bt.gz"))
        s.resize(s.size() - 6);
    else if (endsWith(".bt"))
        s.resize(s.size() - 3);
    return s;
}

// Writes to a plain or gzip stream.
struct BTSink
{
    FILE* fp = nullptr;
    gzFile gz = nullptr;
    // A short write counts as failure for either kind of stream.
    bool Write(const void* data, size_t bytes)
    {
        if (gz)
            return gzwrite(gz, data, (unsigned)bytes) == (int)bytes;
        return std::fwrite(data, 1, bytes, fp) == bytes;
    }
    // Buffered data may not reach the disk until the close, so its result belongs to the success
    // of the write. Clearing both pointers lets the destructor call this again without effect.
    bool Close()
    {
        bool ok = true;
        if (gz)
            ok = gzclose(gz) == Z_OK;
        if (fp)
            ok = std::fclose(fp) == 0;
        gz = nullptr;
        fp = nullptr;
        return ok;
    }
    ~BTSink() { Close(); }
};
} // namespace

// Writes version 1.3 with the posts as stored and the vertical scale in the header. Where the
// header cannot express the projection, a ".prj" file is written first, and if that fails the BT
// file is not touched.
bool koElevationGrid::WriteBTFile(const char* utf8Path, bool gzip) const
{
    if (!utf8Path || !*utf8Path || !HasData() || _columns < 2 || _rows < 2)
    {
        GlobalLog.Logf("BT write: no grid to write\n");
        return false;
    }
    const int zone = _projection.UTMZone();
    int datum = _projection.DatumCode();
    if (datum < 0)
    {
        // The EPSG code of the datum, as the header stores it (6326 for WGS84).
        const char* authority = _projection.GetAuthorityName("DATUM");
        const char* code = _projection.GetAuthorityCode("DATUM");
        if (authority && code && std::strcmp(authority, "EPSG") == 0)
            datum = std::atoi(code);
    }
    // The header field is a signed 16-bit number, so a larger code cannot be stored and the
    // projection goes to the ".prj" file.
    if (datum > 32767)
        datum = -1;
    // The header's own fields suffice for a known datum with either a UTM zone or geographic
    // coordinates.
    const bool simple = datum >= 0 && (zone != 0 || _projection.IsGeographic());

    unsigned char header[256] = {0};
    // Ten characters without the terminating zero, as the reader expects them.
    std::memcpy(header, "binterr1.3", 10);
    size_t at = 10;
    PutField<int32_t>(header, at, _columns);
    PutField<int32_t>(header, at, _rows);
    // Float storage is written as floats, so a grid read from 32-bit integers comes out as a float
    // file.
    PutField<int16_t>(header, at, _floatStorage ? 4 : 2);
    PutField<int16_t>(header, at, _floatStorage ? 1 : 0);
    PutField<int16_t>(header, at, zone != 0 ? 1 : 0);
    PutField<int16_t>(header, at, (int16_t)zone);
    PutField<int16_t>(header, at, (int16_t)(simple ? datum : -1));
    PutField<double>(header, at, _earthExtents.left);
    PutField<double>(header, at, _earthExtents.right);
    PutField<double>(header, at, _earthExtents.bottom);
    PutField<double>(header, at, _earthExtents.top);
    PutField<int16_t>(header, at, simple ? 0 : 1);
    // The fields end at byte 66; the other 190 bytes stay zero, so the posts begin at 256.
    PutField<float>(header, at, _verticalScale);

    if (!simple)
    {
        char* wkt = nullptr;
        // exportToWkt allocates the text, which has to be released with CPLFree on both paths.
        if (_projection.exportToWkt(&wkt) != OGRERR_NONE || !wkt)
        {
            CPLFree(wkt);
            GlobalLog.Logf("BT write %s: the projection cannot be written\n", utf8Path);
            return false;
        }
        const std::string prj = PathWithoutBT(utf8Path) + ".prj";
        FILE* fp = koOpenFile(prj.c_str(), "wb");
        const bool ok = fp && std::fputs(wkt, fp) >= 0;
        // A failed close means that the text may be incomplete; fp is set to null so the test
        // below treats it like a failed open.
        if (fp && std::fclose(fp) != 0)
            fp = nullptr;
        CPLFree(wkt);
        if (!ok || !fp)
        {
            GlobalLog.Logf("BT write: cannot write %s\n", prj.c_str());
            return false;
        }
    }

    // The grid goes to a temporary name first, so a failed write does not damage an existing file
    // at the target path.
    const std::string temp = std::string(utf8Path) + ".part";
    BTSink sink;
    if (gzip)
        sink.gz = OpenUtf8GzFile(temp.c_str(), "wb6");
    else
        sink.fp = koOpenFile(temp.c_str(), "wb");
    bool ok = (sink.gz || sink.fp) && sink.Write(header, sizeof header);
    // One column at a time, south to north, little-endian.
    const size_t element = _floatStorage ? sizeof(float) : sizeof(short);
    // The bytes are swapped in a copy, because the posts themselves must stay in machine order.
    std::vector<unsigned char> column((size_t)_rows * element);
    for (int i = 0; ok && i < _columns; ++i)
    {
        const unsigned char* src = _floatStorage ? reinterpret_cast<const unsigned char*>(_floatPosts + Index(i, 0))
                                                 : reinterpret_cast<const unsigned char*>(_shortPosts + Index(i, 0));
        std::memcpy(column.data(), src, column.size());
        SwapArrayBytes(column.data(), _floatStorage ? 3 : 0, _rows, BO_Machine, BO_LittleEndian);
        ok = sink.Write(column.data(), column.size());
    }
    // Close stands first so that it runs even after a failed write; the file must be closed before
    // it is renamed or removed.
    ok = sink.Close() && ok;
    if (ok)
        ok = std::rename(temp.c_str(), utf8Path) == 0;
    if (!ok)
    {
        std::remove(temp.c_str());
        GlobalLog.Logf("BT write: cannot write %s\n", utf8Path);
    }
    return ok;
}
