#pragma once
// SPDX-License-Identifier: MIT
// The system's unit of drawable geometry: one osg::Geometry with a vertex array, optional
// normals, colours and texture coordinates, one index list shared by all of them and one
// primitive type.
//
// OpenSceneGraph 3.6 no longer lets one index array drive the vertex, normal, colour and texture
// arrays, so the shared index list is drawn as indexed primitives over per-vertex arrays, always
// through one osg::DrawElementsUInt: for the draw-count types (points, lines, triangles, quads)
// the first "draw count" indices in the type's own mode, for the length-list types (strips, fans,
// polygons) every run cut into the triangles (or, for line strips, the lines) OpenGL would draw
// for it, same order and winding. Every array that a flag names is kept at least as long as the
// vertex array (new entries zero), and a geometry whose indices reach past the vertex array
// draws nothing, so a bad index never reads outside an array. The arrays share one vertex buffer
// object, the primitive set has an element buffer object, and a mesh may be made to use those of
// another mesh.
//
// Ownership: the constructor takes one reference for the creator and the geometry holds a second
// one as its user data, so a drawable leads back to its mesh (koMesh::FromDrawable). Release
// drops the caller's reference and, when only the geometry's is left, frees geometry and mesh
// together.
#include "scene/koMeshBase.h"

#include <osg/Geometry>
#include <osg/PrimitiveSet>
#include <osg/Referenced>
#include <osg/ref_ptr>

#include <vector>

class koMesh : public koMeshBase, public osg::Referenced
{
public:
    // A mesh of the primitive type with the arrays that the vertex-type flags name, each with
    // room for reserve entries. With shareBuffers, its arrays go into that mesh's vertex buffer
    // object and its primitive set into that mesh's element buffer object (the meshes of one
    // node then cost one pair of buffer objects and are uploaded together); else it gets a pair
    // of its own.
    koMesh(int primType, int vertexType, int reserve = 0, const koMesh* shareBuffers = nullptr);

    // Room for this many more vertices (in every array the mesh has) and indices, runs being the
    // fans or strips those indices make on a length-list type, so that a mesh whose size is known
    // before it is filled grows its arrays once.
    void Reserve(int vertices, int indices, int runs = 0);

    int VertexCount() const override;
    // The bounding box OpenSceneGraph computes for the geometry.
    void GetBounds(FBox3& box) override;

    void AddTri(int i0, int i1, int i2) override;
    void AddFan(const int* indices, int count) override;
    void AddShortFan(int i0, int i1, int i2, int i3 = -1, int i4 = -1, int i5 = -1) override;
    using koMeshBase::AddStrip;
    void AddStrip(int count, const unsigned int* indices) override;
    void AddQuad(int i0, int i1, int i2, int i3) override;
    void AddLine(int i0, int i1);
    // Two new vertices and a line between them; returns the index of the first.
    int AddLineByPoints(const FPoint3& p0, const FPoint3& p1);

    // As koMeshBase::AddVertexWithNormalUV, in one step when every array is as long as the vertex
    // array (walls, roofs and fences append their pieces vertex by vertex).
    int AddVertexWithNormalUV(const FPoint3& p, const FPoint3& normal, const FPoint2& uv);
    // Four new vertices with one normal and a fan over them, as four AddVertexWithNormalUV and
    // one AddShortFan (the pieces of walls, windows and doors); returns the first vertex's index.
    int AddFanOfFour(const FPoint3 (&p)[4], const FPoint3& normal, const FPoint2 (&uv)[4]);

    void SetVertex(int i, const FPoint3& p) override;
    // GetVertex and GetNormal throw std::out_of_range for an index beyond their array, as do
    // GetColor and GetTexCoord on a mesh that has those arrays.
    FPoint3 GetVertex(int i) const override;
    void SetNormal(int i, const FPoint3& n) override;
    FPoint3 GetNormal(int i) const override;
    void SetColor(int i, const RGBAf& c) override;
    // (0, 0, 0, 1) on a mesh without colours.
    RGBAf GetColor(int i) const override;
    void SetTexCoord(int i, const FPoint2& t) override;
    // (0, 0) on a mesh without texture coordinates.
    FPoint2 GetTexCoord(int i) const override;

    // Smooth vertex normals from the faces (triangles, triangle strips, quads, polygons).
    void ComputeNormals();
    void SetLineWidth(float width);
    // After vertices, normals, colours or texture coordinates changed in place: upload again
    // and recompute the bound.
    void MarkModified();
    void Release();

    // The shared index list and the primitive layout it is drawn with.
    int IndexCount() const { return static_cast<int>(_indices.size()); }
    unsigned int GetIndex(int i) const { return _indices.at(static_cast<size_t>(i)); }
    // Draw-count types: the number of leading indices drawn.
    int GetDrawCount() const { return _drawCount; }
    // Length-list types: the runs of consecutive indices, one per strip, fan or polygon.
    int LengthCount() const { return static_cast<int>(_lengths.size()); }
    int GetLength(int i) const { return _lengths.at(static_cast<size_t>(i)); }
    bool IsDrawCountType() const;
    bool IsLengthListType() const;

    osg::Geometry* GetOsgGeometry() const { return _geometry.get(); }
    // The mesh whose geometry this drawable is, or null.
    static koMesh* FromDrawable(osg::Drawable* drawable);

protected:
    ~koMesh() override;

private:
    // One fan or strip over the listed indices, on a length-list type only (else the error,
    // a format with the type's %d, is logged); a count of 0 or less adds nothing.
    template <class Index>
    void AddIndexRun(const char* wrongTypeError, const Index* indices, int count);
    void AppendIndex(int index);
    void SetDrawCount(int count);
    void AddRun(int first, int count);
    void GrowVertexArrays(int count);
    void TouchPrimitives();
    // Marks an array or the primitive set modified for the buffer objects that may hold it.
    void Changed(osg::BufferData* data);

    osg::ref_ptr<osg::Geometry> _geometry;
    osg::ref_ptr<osg::Vec3Array> _vertices;
    osg::ref_ptr<osg::Vec3Array> _normals;
    osg::ref_ptr<osg::Vec4Array> _colors;
    osg::ref_ptr<osg::Vec2Array> _texCoords;
    std::vector<unsigned int> _indices;
    std::vector<int> _lengths;
    int _drawCount = 0;
    // The one primitive set: the first _drawCount indices (draw-count types), or the triangles or
    // lines of every run (length-list types).
    osg::ref_ptr<osg::DrawElementsUInt> _elements;
};
