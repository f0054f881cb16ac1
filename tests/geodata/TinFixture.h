#pragma once
// SPDX-License-Identifier: MIT
// Builds TIN files byte by byte for the tests, so that a test can also write what no writer
// would: counts, offsets and indices that lie, and projection texts of any length.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct TinVertex
{
    double x, y;
    float z;
};

struct TinSpec
{
    std::string wkt;
    std::vector<TinVertex> vertices;
    std::vector<int32_t> indices; // three per triangle
    // Header values written instead of the true ones when set (INT32_MIN: not set).
    int32_t vertexCount = INT32_MIN;
    int32_t triangleCount = INT32_MIN;
    int32_t dataOffset = INT32_MIN;
    int32_t textLength = INT32_MIN;
};

// A geographic WKT of exactly the given length (at least 130 bytes), padded in its name.
inline std::string WktOfLength(size_t length)
{
    const std::string head = "GEOGCS[\"";
    const std::string tail = "\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
                             "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]";
    const size_t fixed = head.size() + tail.size();
    return head + std::string(length > fixed ? length - fixed : 1, 'n') + tail;
}

inline std::string UtmWkt()
{
    return "PROJCS[\"WGS 84 / UTM zone 33N\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,"
           "298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],"
           "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],"
           "PARAMETER[\"central_meridian\",15],PARAMETER[\"scale_factor\",0.9996],"
           "PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1]]";
}

inline std::vector<unsigned char> MakeTin(const TinSpec& s)
{
    std::vector<unsigned char> out(21, 0);
    auto put32 = [&out](size_t at, int32_t v) { std::memcpy(&out[at], &v, 4); };
    std::memcpy(out.data(), "TINf1", 5);
    const int32_t text = (int32_t)s.wkt.size();
    put32(5, s.vertexCount != INT32_MIN ? s.vertexCount : (int32_t)s.vertices.size());
    put32(9, s.triangleCount != INT32_MIN ? s.triangleCount : (int32_t)(s.indices.size() / 3));
    put32(13, s.dataOffset != INT32_MIN ? s.dataOffset : 21 + text);
    put32(17, s.textLength != INT32_MIN ? s.textLength : text);
    out.resize(21 + s.wkt.size());
    if (!s.wkt.empty())
        std::memcpy(&out[21], s.wkt.data(), s.wkt.size());
    for (const TinVertex& v : s.vertices)
    {
        unsigned char r[20];
        std::memcpy(r, &v.x, 8);
        std::memcpy(r + 8, &v.y, 8);
        std::memcpy(r + 16, &v.z, 4);
        out.insert(out.end(), r, r + 20);
    }
    for (int32_t i : s.indices)
    {
        unsigned char r[4];
        std::memcpy(r, &i, 4);
        out.insert(out.end(), r, r + 4);
    }
    return out;
}

// Two triangles over the square (0, 0) - (10, 10) with their own vertices: the first (height 0)
// below the diagonal from (0, 0) to (10, 10), the second (height 100) above it, so a point on the
// diagonal tells which triangle answered.
inline TinSpec TwoTriangleTin()
{
    TinSpec s;
    s.wkt = UtmWkt();
    s.vertices = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 0, 100}, {10, 10, 100}, {0, 10, 100}};
    s.indices = {0, 1, 2, 3, 4, 5};
    return s;
}
