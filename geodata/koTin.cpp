// SPDX-License-Identifier: MIT
// The TIN: its file reader and writer, extents and earth-point height queries.
#include "geodata/koTin.h"

#include "geodata/DebugLog.h"
#include "geodata/FileHelpers.h"
#include "geodata/LocaleGuard.h"
#include "geodata/koMatrix.h"
#include "platform/koFile.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <cpl_conv.h>

namespace
{
// Larger coordinates are no earth positions in any system the terrain reads.
constexpr double kMaxCoordinate = 1.0e12;

// Five marker bytes and four 32-bit integers (5 + 4 * 4): vertex count at offset 5, triangle count
// at 9, data offset at 13 and projection text length at 17.
const int kHeaderSize = 21;
// Two doubles and a float, for x, y and height: 8 + 8 + 4.
const int kVertexRecord = 20;
// Three 32-bit vertex numbers.
const int kTriangleRecord = 12;
// Records are read and written in blocks of about this many bytes.
const size_t kBlockBytes = 1 << 20;
const char kMarker[5] = {'k', 'o', 'T', 'I', 'N'};

// Puts the value together from single bytes, so neither the host's byte order nor the alignment of
// p matters. Each byte is widened first, because shifting a promoted int of 128 or more by 24
// would overflow.
uint32_t GetLE32(const unsigned char* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// memcpy carries the bits over unchanged and within the aliasing rules: FF FF FF FF becomes -1.
int32_t GetInt32(const unsigned char* p)
{
    const uint32_t u = GetLE32(p);
    int32_t v;
    std::memcpy(&v, &u, 4);
    return v;
}

float GetFloat(const unsigned char* p)
{
    const uint32_t u = GetLE32(p);
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}

double GetDouble(const unsigned char* p)
{
    // The low word comes first, as PutDouble writes it.
    const uint64_t u = (uint64_t)GetLE32(p) | ((uint64_t)GetLE32(p + 4) << 32);
    double v;
    std::memcpy(&v, &u, 8);
    return v;
}

// Lowest byte first whatever the host: 0x01020304 is stored as 04 03 02 01.
void PutLE32(unsigned char* p, uint32_t u)
{
    p[0] = (unsigned char)u;
    p[1] = (unsigned char)(u >> 8);
    p[2] = (unsigned char)(u >> 16);
    p[3] = (unsigned char)(u >> 24);
}

void PutInt32(unsigned char* p, int32_t v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    PutLE32(p, u);
}

void PutFloat(unsigned char* p, float v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    PutLE32(p, u);
}

void PutDouble(unsigned char* p, double v)
{
    uint64_t u;
    std::memcpy(&u, &v, 8);
    PutLE32(p, (uint32_t)u);
    PutLE32(p + 4, (uint32_t)(u >> 32));
}

// Closes the file on every way out of the scope. Code that closes it itself must set fp to null
// afterwards, or it would be closed twice.
struct FileCloser
{
    FILE* fp;
    ~FileCloser()
    {
        if (fp)
            std::fclose(fp);
    }
};

// Size of an open file in bytes; -1 when it cannot be measured.
long long StreamSize(FILE* fp)
{
    const long start = std::ftell(fp);
    if (start < 0 || std::fseek(fp, 0, SEEK_END) != 0)
        return -1;
    const long size = std::ftell(fp);
    // The position is put back so that the caller's next read goes on where it was.
    if (std::fseek(fp, start, SEEK_SET) != 0)
        return -1;
    return size;
}
} // namespace

koTin::koTin() = default;

koTin::~koTin() = default;

// Empties the vertices, the triangles and all that is derived from them for queries. The
// projection and the extents are left as they are.
void koTin::Clear()
{
    _vertices.Empty();
    _heights.Empty();
    _triangles.Empty();
    _earthIndex.Clear();
    _corners.clear();
    _corners.shrink_to_fit();
}

// Vertices and heights are parallel arrays, so both must grow together: vertex n is entry n of
// each. The extents take in the new vertex only at the next UpdateExtents.
void koTin::AddVertex(const DPoint2& p, float height)
{
    _vertices.PushBack(p);
    _heights.PushBack(height);
}

// The vertex numbers are not checked here; HeightInTriangle and UpdateExtents test them before
// use.
void koTin::AddTriangle(int a, int b, int c)
{
    _triangles.PushBack(a);
    _triangles.PushBack(b);
    _triangles.PushBack(c);
    // The grid no longer covers every triangle; queries walk the list until UpdateExtents.
    _earthIndex.Clear();
    _corners.clear();
}

// ReadStream fills the arrays, then UpdateExtents derives the extents and the query index from
// them. The old TIN is dropped first, so it is gone even when loading fails.
bool koTin::LoadFile(const char* utf8Path)
{
    Clear();
    if (!utf8Path || !koIsRegularFile(utf8Path))
    {
        GlobalLog.Logf("TIN file %s: cannot be opened\n", utf8Path ? utf8Path : "(none)");
        return false;
    }
    FileCloser f{OpenUtf8File(utf8Path, "rb")};
    if (!f.fp)
    {
        GlobalLog.Logf("TIN file %s: cannot be opened\n", utf8Path);
        return false;
    }
    const bool ok = ReadStream(f.fp, utf8Path);
    std::fclose(f.fp);
    f.fp = nullptr;
    if (!ok)
        return false;
    // ReadStream accepts a vertex count of zero, so an empty TIN is refused here.
    if (!UpdateExtents())
    {
        GlobalLog.Logf("TIN file %s: holds no vertices\n", utf8Path);
        Clear();
        return false;
    }
    return true;
}

bool koTin::ReadStream(FILE* fp, const char* name)
{
    Clear();
    LocaleGuard locale;
    // Logs the reason, empties the TIN and yields false, so that each failure is a single return.
    // A format may use up to two %lld after the file name; the parameters are long long to match.
    auto fail = [&](const char* format, long long a = 0, long long b = 0) {
        std::string text = std::string("TIN file %s: ") + format + "\n";
        GlobalLog.Logf(text.c_str(), name, a, b);
        Clear();
        return false;
    };
    if (!fp || std::fseek(fp, 0, SEEK_SET) != 0)
        return fail("cannot be read");
    const long long fileSize = StreamSize(fp);
    unsigned char header[kHeaderSize];
    if (std::fread(header, 1, kHeaderSize, fp) != (size_t)kHeaderSize)
        return fail("header cut short");
    // Widened to long long so that the sums and products below cannot overflow.
    const long long vertexCount = GetInt32(header + 5);
    const long long triangleCount = GetInt32(header + 9);
    const long long dataOffset = GetInt32(header + 13);
    const long long textLength = GetInt32(header + 17);
    if (textLength < 0 || textLength > kMaxProjectionLength)
        return fail("projection text of %lld bytes (at most 2000)", textLength);
    // The vertex numbers lie in one array indexed by int, three per triangle, so three times the
    // count must fit an int. The largest count let through, 715827882, gives 2147483646.
    if (vertexCount < 0 || triangleCount < 0 || triangleCount > INT_MAX / 3)
        return fail("unusable counts (%lld vertices, %lld triangles)", vertexCount, triangleCount);
    // The records may start right after the text or later, but not within it: with 100 bytes of
    // text the offset must be at least 121.
    if (dataOffset < kHeaderSize + textLength)
        return fail("data offset %lld lies inside the header (%lld bytes)", dataOffset, kHeaderSize + textLength);
    // For example, offset 121 with 4 vertices and 2 triangles needs 121 + 80 + 24 = 225 bytes. The
    // comparison comes before any memory is reserved, so a wrong count cannot ask for far more
    // than the file could fill.
    const long long needed = dataOffset + vertexCount * kVertexRecord + triangleCount * kTriangleRecord;
    if (fileSize < 0)
        return fail("size cannot be measured");
    if (fileSize < needed)
        return fail("file of %lld bytes is shorter than its counts say (%lld bytes)", fileSize, needed);

    // The extra zero byte terminates the text, which the file stores without one.
    std::vector<char> text((size_t)textLength + 1, 0);
    if (textLength > 0 && std::fread(text.data(), 1, (size_t)textLength, fp) != (size_t)textLength)
        return fail("projection text cut short");
    if (!_projection.ImportText("wkt", text.data()))
        return fail("projection text is not WKT");

    // Skips any gap between the text and the records. The offset came from a 32-bit field, so the
    // cast to long loses nothing.
    if (std::fseek(fp, (long)dataOffset, SEEK_SET) != 0)
        return fail("no records at offset %lld", dataOffset);
    if (!_vertices.Reserve((int)vertexCount) || !_heights.Reserve((int)vertexCount) ||
        !_triangles.Reserve((int)(triangleCount * 3)))
        return fail("not enough memory for %lld vertices and %lld triangles", vertexCount, triangleCount);

    std::vector<unsigned char> block;
    // Reads count records block by block and hands each one to use, which logs its own failure and
    // returns false to stop. The what format receives the number of records finished before a
    // short read. A count of zero succeeds without reading.
    auto readRecords = [&](long long count, int recordSize, const std::function<bool(const unsigned char*)>& use,
                           const char* what) {
        // Whole records only, so none is split between blocks: 52428 vertices (1048560 bytes) or
        // 87381 triangles (1048572 bytes).
        const long long perBlock = (long long)(kBlockBytes / recordSize);
        block.resize((size_t)(std::min(count, perBlock) * recordSize));
        for (long long done = 0; done < count;)
        {
            const long long n = std::min(count - done, perBlock);
            if (std::fread(block.data(), (size_t)recordSize, (size_t)n, fp) != (size_t)n)
                return fail(what, done);
            for (long long k = 0; k < n; ++k, ++done)
                if (!use(block.data() + k * recordSize))
                    return false;
        }
        return true;
    };
    // The number of the current record, for the messages; it is set back to zero before the
    // triangles.
    long long index = 0;
    const bool verticesRead = readRecords(
        vertexCount, kVertexRecord,
        [&](const unsigned char* r) {
            const double x = GetDouble(r), y = GetDouble(r + 8);
            const float z = GetFloat(r + 16);
            // Tested before the range, because a NaN compares false with any limit and would pass
            // that test.
            if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
                return fail("vertex %lld is not finite", index);
            // Beyond any earth coordinate (metres or degrees): the triangle tests would
            // overflow to infinity and answer nonsense.
            if (std::fabs(x) > kMaxCoordinate || std::fabs(y) > kMaxCoordinate || std::fabs(z) > kMaxCoordinate)
                return fail("vertex %lld lies beyond any earth coordinate", index);
            _vertices.PushBack(DPoint2(x, y));
            _heights.PushBack(z);
            ++index;
            return true;
        },
        "vertex records cut short after %lld");
    // The failure is already logged and the TIN emptied.
    if (!verticesRead)
        return false;
    index = 0;
    return readRecords(
        triangleCount, kTriangleRecord,
        [&](const unsigned char* r) {
            const int32_t a = GetInt32(r), b = GetInt32(r + 4), c = GetInt32(r + 8);
            for (int32_t v : {a, b, c})
                if (v < 0 || v >= vertexCount)
                    return fail("triangle %lld names vertex %lld, which the file does not hold", index, v);
            _triangles.PushBack(a);
            _triangles.PushBack(b);
            _triangles.PushBack(c);
            ++index;
            return true;
        },
        "triangle records cut short after %lld");
}

// Writes header, projection text, vertices and triangles to a temporary file beside the target and
// renames it at the end, so a failed write does not leave a partial file under the target's name.
bool koTin::WriteFile(const char* utf8Path) const
{
    if (!utf8Path || !*utf8Path || _vertices.IsEmpty())
    {
        GlobalLog.Logf("TIN write: no TIN to write\n");
        return false;
    }
    std::string wkt;
    {
        LocaleGuard locale;
        char* text = nullptr;
        const char* options[] = {"FORMAT=WKT1", nullptr};
        if (_projection.GetRoot() && _projection.exportToWkt(&text, options) == OGRERR_NONE && text)
            wkt = text;
        // The text is allocated by GDAL and must be released by it, whether or not the export
        // succeeded.
        CPLFree(text);
    }
    // ReadStream refuses a longer text, so such a file could not be read back.
    if (wkt.size() > (size_t)kMaxProjectionLength)
    {
        GlobalLog.Logf("TIN write %s: the projection text has %d bytes, more than 2000\n", utf8Path,
                       (int)wkt.size());
        return false;
    }
    const std::string temp = std::string(utf8Path) + ".part";
    FileCloser f{koOpenFile(temp.c_str(), "wb")};
    bool ok = f.fp != nullptr;
    std::vector<unsigned char> buffer((size_t)kHeaderSize);
    std::memcpy(buffer.data(), kMarker, 5);
    PutInt32(&buffer[5], NumVerts());
    PutInt32(&buffer[9], NumTris());
    // The records follow the text directly, so the data offset is the header size plus the text
    // length.
    PutInt32(&buffer[13], kHeaderSize + (int)wkt.size());
    PutInt32(&buffer[17], (int)wkt.size());
    buffer.insert(buffer.end(), wkt.begin(), wkt.end());
    // Writes out what has gathered and empties the buffer. Once ok is false nothing more is
    // written, which also covers a file that did not open. The header and the text leave with the
    // first block.
    auto flush = [&]() {
        ok = ok && std::fwrite(buffer.data(), 1, buffer.size(), f.fp) == buffer.size();
        buffer.clear();
    };
    for (int i = 0; ok && i < NumVerts(); ++i)
    {
        unsigned char r[kVertexRecord];
        PutDouble(r, _vertices[i].x);
        PutDouble(r + 8, _vertices[i].y);
        PutFloat(r + 16, _heights[i]);
        buffer.insert(buffer.end(), r, r + kVertexRecord);
        if (buffer.size() >= kBlockBytes)
            flush();
    }
    // Goes by vertex number, not by triangle; three numbers of 4 bytes make one 12-byte record.
    for (int i = 0; ok && i < _triangles.GetSize(); ++i)
    {
        unsigned char r[4];
        PutInt32(r, _triangles[i]);
        buffer.insert(buffer.end(), r, r + 4);
        if (buffer.size() >= kBlockBytes)
            flush();
    }
    flush();
    // Buffered bytes may reach the disk only at the close, so its result counts as part of the
    // write. The rename must come after it.
    if (f.fp && std::fclose(f.fp) != 0)
        ok = false;
    f.fp = nullptr;
    if (ok)
        ok = std::rename(temp.c_str(), utf8Path) == 0;
    if (!ok)
    {
        std::remove(temp.c_str());
        GlobalLog.Logf("TIN write: cannot write %s\n", utf8Path);
    }
    return ok;
}

// Must run after the vertices or triangles change. It recomputes the extents, rebuilds the index
// and copies the corners that indexed queries read, so later changes to the arrays do not show in
// those copies. Without vertices it returns false and changes nothing.
bool koTin::UpdateExtents()
{
    if (_vertices.IsEmpty())
        return false;
    DRect2 e(1e9, -1e9, -1e9, 1e9);
    float lo = 1e9f, hi = -1e9f;
    for (int i = 0; i < _vertices.GetSize(); ++i)
    {
        const DPoint2& p = _vertices[i];
        e.left = std::min(e.left, p.x);
        e.bottom = std::min(e.bottom, p.y);
        e.right = std::max(e.right, p.x);
        e.top = std::max(e.top, p.y);
        lo = std::min(lo, _heights[i]);
        hi = std::max(hi, _heights[i]);
    }
    _earthExtents = e;
    _minHeight = lo;
    _maxHeight = hi;
    const int* tri = _triangles.GetData();
    const DPoint2* v = _vertices.GetData();
    const int vertexCount = _vertices.GetSize();
    // Gives the index the bounding box of triangle i. The box starts inverted, so the first valid
    // corner sets all four sides.
    _earthIndex.Build(NumTris(), [&](int i, double& minX, double& minY, double& maxX, double& maxY) {
        minX = minY = 1e300;
        maxX = maxY = -1e300;
        for (int k = 0; k < 3; ++k)
        {
            const int n = tri[3 * i + k];
            // A triangle added by hand with a vertex that is not there holds no point.
            if (n < 0 || n >= vertexCount)
                continue;
            minX = std::min(minX, v[n].x);
            minY = std::min(minY, v[n].y);
            maxX = std::max(maxX, v[n].x);
            maxY = std::max(maxY, v[n].y);
        }
    });
    // The corners in the index's cell order (in triangle order without an index). Corners of a
    // triangle with a vertex that is not there (added by hand) hold no point.
    const std::vector<int>& order = _earthIndex.Order();
    _corners.assign((size_t)NumTris(), Corners{});
    for (int s = 0; s < NumTris(); ++s)
    {
        // Slot s holds the triangle that comes s-th in the index: with the order 2, 0, 1, slot 0
        // holds triangle 2. Index entries name slots, so both must keep the same order.
        const int i = order.empty() ? s : order[(size_t)s];
        Corners& c = _corners[(size_t)s];
        bool valid = true;
        for (int k = 0; k < 3; ++k)
            valid = valid && tri[3 * i + k] >= 0 && tri[3 * i + k] < vertexCount;
        for (int k = 0; valid && k < 3; ++k)
        {
            c.p[k] = v[tri[3 * i + k]];
            c.h[k] = _heights[tri[3 * i + k]];
        }
    }
    return true;
}

// Finds the height as the mean of the corner heights weighted by the point's barycentric
// coordinates. The height is written only on success.
bool koTin::HeightInTriangle(int i, const DPoint2& p, float& height) const
{
    if (i < 0 || i >= NumTris())
        return false;
    const int* t = GetTriangle(i);
    const int vertexCount = _vertices.GetSize();
    if (t[0] < 0 || t[0] >= vertexCount || t[1] < 0 || t[1] >= vertexCount || t[2] < 0 || t[2] >= vertexCount)
        return false;
    const DPoint2& a = _vertices[t[0]];
    const DPoint2& b = _vertices[t[1]];
    const DPoint2& c = _vertices[t[2]];
    if (!InsideTriangle(p, a, b, c))
        return false;
    DPoint3 w;
    if (!ComputeBarycentric(a, b, c, p, w))
        return false;
    // Corner heights 10, 20 and 30 with weights 0.2, 0.3 and 0.5 give 2 + 6 + 15 = 23.
    height = (float)(_heights[t[0]] * w.x + _heights[t[1]] * w.y + _heights[t[2]] * w.z);
    return true;
}

bool koTin::HeightInCorners(const Corners& c, const DPoint2& p, float& height) const
{
    // HeightInTriangle on the copies of the corners.
    if (!InsideTriangle(p, c.p[0], c.p[1], c.p[2]))
        return false;
    DPoint3 w;
    if (!ComputeBarycentric(c.p[0], c.p[1], c.p[2], p, w))
        return false;
    height = (float)(c.h[0] * w.x + c.h[1] * w.y + c.h[2] * w.z);
    return true;
}

// Asks the index for the triangles near the point and tests those in turn; without an index it
// walks the whole list. The altitude is written only when a triangle holds the point.
bool koTin::HeightAtEarthPoint(const DPoint2& p, float& altitude, bool) const
{
    if (!_earthIndex.IsBuilt())
        return HeightAtEarthPointLinear(p, altitude);
    const koTriangleIndex::Entry* first;
    const koTriangleIndex::Entry* last;
    koTriangleIndex::Spot spot;
    _earthIndex.Candidates(p.x, p.y, first, last, spot);
    for (const koTriangleIndex::Entry* e = first; e != last; ++e)
        if (e->MayHold(spot) && HeightInCorners(_corners[(size_t)e->slot], p, altitude))
            return true;
    return false;
}

bool koTin::HeightAtEarthPointLinear(const DPoint2& p, float& altitude) const
{
    // A point that is not finite lies in no triangle (the containment test cannot tell).
    if (!std::isfinite(p.x) || !std::isfinite(p.y))
        return false;
    // Where triangles overlap, the one with the lowest number gives the height.
    for (int i = 0; i < NumTris(); ++i)
        if (HeightInTriangle(i, p, altitude))
            return true;
    return false;
}

// Gives no answer for world points: the result is false and the outputs stay untouched.
bool koTin::HeightAtWorldPoint(const FPoint3&, float&, bool, int, FPoint3*) const
{
    return false;
}

// Likewise reports no hit and leaves the hit point unset.
bool koTin::IntersectRay(const FPoint3&, const FPoint3&, FPoint3&) const
{
    return false;
}
