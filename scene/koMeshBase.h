#pragma once
// SPDX-License-Identifier: MIT
// The interface through which all geometry code fills a mesh: primitive type, vertex-type flags,
// material index and the vertex and primitive operations. koMesh implements it over an
// osg::Geometry; the shape builders and the mesh factory work only through this interface.
//
// Indices are 32-bit throughout, so meshes of any size (more than 65,535 vertices too) are
// filled and drawn correctly; the 16-bit AddStrip is kept for callers that build short strips.
#include "geodata/MathTypes.h"
#include "geodata/koMatrix.h"
#include "scene/RGBf.h"
#include "scene/koBounds.h"

class koMeshBase
{
public:
    // Primitive types: the value stored in the mesh.
    enum PrimType
    {
        Points = 0,
        Lines = 1,
        LineStrip = 2,
        Triangles = 3,
        TriangleStrip = 4,
        TriangleFan = 5,
        Quads = 6,
        QuadStrip = 7,
        Polygon = 8,
    };
    // Vertex-type flags (bits).
    enum VertexType
    {
        Normals = 1,
        Colors = 2,
        TexCoords = 4,
    };

    koMeshBase(int primType, int vertexType) : _primType(primType), _vertexType(vertexType) {}

    virtual int VertexCount() const = 0;
    // The box of every vertex: left untouched without vertices, otherwise started at
    // min (1e8, 1e8, 1e8) / max (-1e8, -1e8, -1e8) and widened by each vertex.
    virtual void GetBounds(FBox3& box);
    virtual void AddTri(int i0, int i1, int i2) = 0;
    virtual void AddFan(const int* indices, int count) = 0;
    // i2 to i5 may be -1 (absent).
    virtual void AddShortFan(int i0, int i1, int i2, int i3 = -1, int i4 = -1, int i5 = -1) = 0;
    virtual void AddStrip(int count, const unsigned int* indices) = 0;
    virtual void AddQuad(int i0, int i1, int i2, int i3) = 0;
    virtual void SetVertex(int i, const FPoint3& p) = 0;
    virtual FPoint3 GetVertex(int i) const = 0;
    virtual void SetNormal(int i, const FPoint3& n) = 0;
    virtual FPoint3 GetNormal(int i) const = 0;
    virtual void SetColor(int i, const RGBAf& c) = 0;
    virtual RGBAf GetColor(int i) const = 0;
    virtual void SetTexCoord(int i, const FPoint2& t) = 0;
    virtual FPoint2 GetTexCoord(int i) const = 0;

    // A strip of 16-bit indices (widened to 32 bits).
    void AddStrip(int count, const unsigned short* indices);

    // Appends a vertex (with texture coordinate, with normal and texture coordinate) and returns
    // its index.
    int AddVertex(const FPoint3& p);
    int AddVertexWithUV(const FPoint3& p, const FPoint2& uv);
    int AddVertexWithNormalUV(const FPoint3& p, const FPoint3& normal, const FPoint2& uv);

    // One strip over first, first + 1, ..., first + count - 1.
    void AddConsecutiveStrip(int count, int first = 0);
    // Strips between neighbouring rows of rowCount rows of rowLength consecutive vertices (row r
    // starts at r * rowLength): pairs (upper, lower) per column, or (lower, upper) with reverse.
    void AddGridStrips(int rowLength, int rowCount, bool reverse = false);

    // Shape builders (koMeshShapes.cpp): appended to whatever the mesh already holds, through the
    // virtual operations only; normals and texture coordinates where the mesh has them.
    // A box standing on y = 0, centred on x and z: five faces (no bottom), four vertices and one
    // fan each.
    void AddBox(const FPoint3& size);
    // A block from a bottom rectangle at base to a top rectangle at base + offset; the sizes are
    // x and z extents.
    void AddSkewedBox(const FPoint3& base, const FPoint3& offset, const FPoint2& bottomSize,
                      const FPoint2& topSize);
    // Rings from the top pole down to the bottom pole (or the equator for the upper half), 2n
    // segments and n rings (n / 2 for the half), seam and poles repeated; strips between rings.
    void AddEllipsoid(const FPoint3& centre, const FPoint3& radii, int resolution, bool upperHalfOnly,
                      bool reverse);
    // A regular tetrahedron whose corners lie at the radius from the centre. With normals, three
    // vertices of its own per face (the normals are left for koMesh::ComputeNormals).
    void AddTetrahedron(const FPoint3& centre, float radius);
    // A w x d rectangle in the y = 0 plane, centred, one fan.
    void AddRectangle(float width, float depth);
    // (cellsA + 1) x (cellsB + 1) vertices on the plane where the fixed axis (0 x, 1 y, 2 z) has the
    // value, from min to max along axes A and B; strips between the rows.
    void AddRectangleGrid(int cellsA, int cellsB, int axisA, int axisB, int fixedAxis, const FPoint2& min,
                          const FPoint2& max, float fixedValue, float textureRepeat);
    // Every vertex moved as a point, every normal turned as a direction (not renormalised).
    void ApplyMatrix(const FMat4x4& m);

    int GetPrimType() const { return _primType; }
    int GetVtxType() const { return _vertexType; }
    bool HasVertexNormals() const { return (_vertexType & Normals) != 0; }
    bool HasVertexColors() const { return (_vertexType & Colors) != 0; }
    bool HasVertexTexCoords() const { return (_vertexType & TexCoords) != 0; }
    int GetMatIndex() const { return _matIndex; }
    void SetMatIndex(int index) { _matIndex = index; }

protected:
    // A mesh ends through its reference count, never through this interface.
    ~koMeshBase() = default;

    int _primType;
    int _vertexType;
    int _matIndex = -1;
};
