#pragma once
// SPDX-License-Identifier: MIT
// A triangulated irregular network: earth-coordinate vertices with heights and triangles over
// them, read from (and written to) the binary TIN file:
//   offset 0 a 5-byte marker (not examined), 5 the vertex count V, 9 the triangle count T,
//   13 the data offset D, 17 the projection text length L (int32 each, little-endian),
//   21 the projection as OGC WKT (L bytes, at most 2000, no terminator), at D the V vertex
//   records x, y (float64) and height (float32), then the T triangle records of three 0-based
//   vertex indices (int32).
// The reader checks every count against the file before it allocates: a file that does not hold
// what its header says, names a vertex beyond V or has no vertices fails the load with a log line
// naming the fault. Earth-point height queries go through a grid over the triangles' bounds and
// answer exactly as a walk over the triangles in list order does (the first that holds the point
// gives its height).
#include "geodata/koHeightField.h"
#include "geodata/koProjection.h"
#include "geodata/koTriangleIndex.h"

#include <cstdio>
#include <vector>

class koTin : public koHeightField3d
{
public:
    // The longest projection text a TIN file holds.
    static constexpr int kMaxProjectionLength = 2000;

    koTin();
    ~koTin() override;
    koTin(const koTin&) = delete;
    koTin& operator=(const koTin&) = delete;

    // Reads the file, then UpdateExtents. False (logged) when the file does not open, does not
    // read or holds no vertices; the TIN is then empty.
    bool LoadFile(const char* utf8Path);
    // Reads the records of an open file from its start. False (logged, the TIN left empty) when
    // the file is shorter than its counts say, its counts or offset are unusable, its projection
    // text is longer than 2000 bytes or not WKT, a vertex is not finite or a triangle names a
    // vertex that is not there.
    bool ReadStream(FILE* fp, const char* name = "");
    // Writes the TIN file (WKT1 projection) under a temporary name, renamed when complete. False
    // (logged) for a projection text over 2000 bytes, a TIN without vertices or a failed write.
    bool WriteFile(const char* utf8Path) const;

    void AddVertex(const DPoint2& p, float height);
    void AddTriangle(int a, int b, int c);
    // Earth extents and height range from the vertices, and the query grid. False without
    // vertices (the extents are left as they were).
    bool UpdateExtents();

    // The height in triangle i at the earth point: false unless the point lies in or on the
    // triangle and the triangle is not degenerate.
    bool HeightInTriangle(int i, const DPoint2& p, float& height) const;
    // The height from the first triangle in list order that holds the point (through the grid
    // when it is up to date). The flag is not used: a TIN holds true heights.
    bool HeightAtEarthPoint(const DPoint2& p, float& altitude, bool trueElevation = false) const override;
    // The same answer from every triangle in list order, without the grid.
    bool HeightAtEarthPointLinear(const DPoint2& p, float& altitude) const;

    // World queries belong to the drawn TIN (koTin3d); here they find nothing.
    bool HeightAtWorldPoint(const FPoint3& p, float& altitude, bool trueElevation = false, int cultureFlags = 0,
                            FPoint3* normal = nullptr) const override;
    bool IntersectRay(const FPoint3& origin, const FPoint3& direction, FPoint3& hit) const override;

    int NumVerts() const { return _vertices.GetSize(); }
    int NumTris() const { return _triangles.GetSize() / 3; }
    const DPoint2& GetVertex(int i) const { return _vertices[i]; }
    float GetVertexHeight(int i) const { return _heights[i]; }
    // The three vertex indices of triangle i.
    const int* GetTriangle(int i) const { return _triangles.GetData() + 3 * i; }
    koProjection& GetProjection() { return _projection; }
    const koProjection& GetProjection() const { return _projection; }
    // Drops every vertex and triangle.
    void Clear();

protected:
    koProjection _projection;
    DLine2 _vertices;
    koArray<float> _heights;
    koArray<int> _triangles;

private:
    // The triangle's corners as the grid's queries read them (copies, in the grid's cell order).
    struct Corners
    {
        DPoint2 p[3];
        float h[3];
    };
    bool HeightInCorners(const Corners& c, const DPoint2& p, float& height) const;

    koTriangleIndex _earthIndex;
    std::vector<Corners, koLargePageAllocator<Corners>> _corners;
};
