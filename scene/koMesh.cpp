// SPDX-License-Identifier: MIT
#include "scene/koMesh.h"

#include "geodata/DebugLog.h"

#include <osg/LineWidth>
#include <osg/StateSet>

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace
{
// OpenGL mode of each primitive type.
const GLenum kModes[] = {GL_POINTS,         GL_LINES,        GL_LINE_STRIP, GL_TRIANGLES, GL_TRIANGLE_STRIP,
                         GL_TRIANGLE_FAN,   GL_QUADS,        GL_QUAD_STRIP, GL_POLYGON};

bool ValidType(int type)
{
    return type >= 0 && type <= 8;
}

// The mode the one primitive set of a mesh draws: the type's own for the draw-count types, and
// for the length-list types the triangles (strips, fans, quad strips, polygons) or lines (line
// strips) their runs are cut into. Thousands of small fans in one mesh then cost one primitive
// set and one draw instead of one each.
GLenum DrawnMode(int type)
{
    switch (type)
    {
    case koMeshBase::LineStrip:
        return GL_LINES;
    case koMeshBase::TriangleStrip:
    case koMeshBase::TriangleFan:
    case koMeshBase::QuadStrip:
    case koMeshBase::Polygon:
        return GL_TRIANGLES;
    default:
        return kModes[type];
    }
}

// Appends the triangles or lines of one run, in the order and winding OpenGL draws the run's own
// primitive with: a strip's odd triangles turned (k + 1, k, k + 2), a quad strip as the triangle
// strip over the same vertices (its last vertex dropped when the count is odd), fans and
// polygons fanned from their first vertex.
void AppendRunPrimitives(int type, const unsigned int* run, int count, osg::DrawElementsUInt& out)
{
    auto line = [&](int a, int b) {
        out.push_back(run[a]);
        out.push_back(run[b]);
    };
    auto triangle = [&](int a, int b, int c) {
        out.push_back(run[a]);
        out.push_back(run[b]);
        out.push_back(run[c]);
    };
    switch (type)
    {
    case koMeshBase::LineStrip:
        for (int k = 0; k + 1 < count; k++)
            line(k, k + 1);
        break;
    case koMeshBase::QuadStrip:
        count -= count % 2;
        [[fallthrough]];
    case koMeshBase::TriangleStrip:
        for (int k = 0; k + 2 < count; k++)
        {
            if (k % 2 == 0)
                triangle(k, k + 1, k + 2);
            else
                triangle(k + 1, k, k + 2);
        }
        break;
    case koMeshBase::TriangleFan:
    case koMeshBase::Polygon:
        for (int k = 1; k + 1 < count; k++)
            triangle(0, k, k + 1);
        break;
    default:
        break;
    }
}

// The vertex buffer object of one mesh, or of several meshes made to share it. A graphics
// context may hold a buffer object of it once any of its meshes was drawn or compiled: uploading
// the buffer uploads every array in it, so from then on every one of those meshes marks its
// changes.
class koMeshVertexBuffer : public osg::VertexBufferObject
{
public:
    mutable std::atomic<bool> mayHoldGLObjects{false};

protected:
    ~koMeshVertexBuffer() override = default;
};

// The geometry of a mesh. It knows the largest index its primitives use and neither draws nor
// hands its primitives to functors (intersections, bounds by primitive) while that index lies
// outside the vertex array, so a bad index never reads past an array.
//
// It also knows whether a graphics context may hold buffer objects of its arrays: not before the
// first draw or compile of a mesh of its buffer, and then a fresh buffer object uploads every
// array whole. Until then the
// mesh's changes skip marking the arrays modified, which on a mesh filled piece by piece (a
// building's walls) would otherwise cost a walk over every context's buffer slot per vertex.
class koMeshGeometry : public osg::Geometry
{
public:
    // A geometry made without a buffer (an empty clone) marks every change.
    koMeshGeometry() = default;
    // Drawn from vertex buffer objects, not display lists: buffer objects follow in-place changes
    // through the arrays' modified counts, display lists would need recompiling after every change.
    explicit koMeshGeometry(koMeshVertexBuffer* buffer) : _buffer(buffer)
    {
        _useDisplayList = false;
        _useVertexBufferObjects = true;
    }
    koMeshGeometry(const koMeshGeometry& other, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY)
        : osg::Geometry(other, copyop), _maxIndex(other._maxIndex), _buffer(other._buffer)
    {
        // A shallow copy shares the arrays: from now on neither can tell whether the other was
        // drawn, so both (and every mesh of their buffer) mark every change.
        MarkMayHoldGLObjects();
    }
    META_Object(ko, koMeshGeometry)

    bool MayHoldGLObjects() const
    {
        return !_buffer || _buffer->mayHoldGLObjects.load(std::memory_order_relaxed);
    }
    koMeshVertexBuffer* Buffer() const { return _buffer.get(); }

    void compileGLObjects(osg::RenderInfo& renderInfo) const override
    {
        MarkMayHoldGLObjects();
        osg::Geometry::compileGLObjects(renderInfo);
    }

    // The mesh's arrays (each already in its buffer object, those of absent arrays null) and its
    // primitive set, per vertex, on a geometry that was never drawn: what setVertexArray and the
    // other setters do, without each one's walk over every graphics context's objects (a fresh
    // geometry has none).
    void SetUp(osg::Array* vertices, osg::Array* normals, osg::Array* colors, osg::Array* texCoords,
               osg::PrimitiveSet* primitives)
    {
        for (osg::Array* array : {vertices, normals, colors, texCoords})
            if (array)
                array->setBinding(osg::Array::BIND_PER_VERTEX);
        _vertexArray = vertices;
        _normalArray = normals;
        _colorArray = colors;
        if (texCoords)
            _texCoordList.assign(1, texCoords);
        if (primitives)
            _primitives.push_back(primitives);
        dirtyBound();
    }

    void NoteIndex(unsigned int index)
    {
        if (static_cast<long long>(index) > _maxIndex)
            _maxIndex = index;
    }

    bool IndicesInside() const
    {
        const osg::Array* vertices = getVertexArray();
        const long long count = vertices ? static_cast<long long>(vertices->getNumElements()) : 0;
        return _maxIndex < count;
    }

    void drawImplementation(osg::RenderInfo& renderInfo) const override
    {
        MarkMayHoldGLObjects();
        if (IndicesInside())
            osg::Geometry::drawImplementation(renderInfo);
    }
    void accept(osg::PrimitiveFunctor& functor) const override
    {
        if (IndicesInside())
            osg::Geometry::accept(functor);
    }
    void accept(osg::PrimitiveIndexFunctor& functor) const override
    {
        if (IndicesInside())
            osg::Geometry::accept(functor);
    }
    // The remaining overloads of accept stay visible.
    using osg::Geometry::accept;

protected:
    ~koMeshGeometry() override = default;

private:
    void MarkMayHoldGLObjects() const
    {
        if (_buffer)
            _buffer->mayHoldGLObjects.store(true, std::memory_order_relaxed);
    }

    long long _maxIndex = -1;
    // The vertex buffer object the mesh's arrays were made in, shared with every mesh made to
    // share it.
    osg::ref_ptr<koMeshVertexBuffer> _buffer;
};

koMeshGeometry* MeshGeometry(osg::Geometry* geometry)
{
    return static_cast<koMeshGeometry*>(geometry);
}

template <class Array, class Value>
void GrowTo(Array* array, size_t count, const Value& zero)
{
    if (!array || array->size() >= count)
        return;
    // Appending one entry (the usual growth, vertex by vertex) is a plain push.
    if (array->size() + 1 == count)
        array->push_back(zero);
    else
        array->resize(count, zero);
}

osg::Vec3 ToVec3(const FPoint3& p)
{
    return osg::Vec3(p.x, p.y, p.z);
}

FPoint3 ToFPoint3(const osg::Vec3& v)
{
    return FPoint3(v.x(), v.y(), v.z());
}

// Unit vector of an edge; a zero-length edge stays as it is.
osg::Vec3 Unit(const osg::Vec3& v)
{
    const float length = v.length();
    return length > 0.0f ? v / length : v;
}

[[noreturn]] void OutOfRange()
{
    throw std::out_of_range("invalid vector<T> subscript");
}
} // namespace

koMesh::koMesh(int primType, int vertexType, int reserve, const koMesh* shareBuffers)
    : koMeshBase(primType, vertexType)
{
    ref(); // the creator's reference
    if (reserve < 0)
        reserve = 0;
    const size_t room = static_cast<size_t>(reserve);
    koMeshVertexBuffer* shared = nullptr;
    osg::ElementBufferObject* sharedElements = nullptr;
    if (shareBuffers && shareBuffers->_geometry.valid())
    {
        shared = MeshGeometry(shareBuffers->_geometry.get())->Buffer();
        if (shareBuffers->_elements)
            sharedElements = shareBuffers->_elements->getElementBufferObject();
    }
    osg::ref_ptr<koMeshVertexBuffer> buffer = shared ? shared : new koMeshVertexBuffer;
    koMeshGeometry* geometry = new koMeshGeometry(buffer.get());
    _geometry = geometry;
    _geometry->setUserData(this);

    // Every array goes into the one vertex buffer object, the primitive set into its element
    // buffer object.
    _vertices = new osg::Vec3Array;
    _vertices->reserve(room);
    _vertices->setVertexBufferObject(buffer.get());
    _indices.reserve(room);
    if (vertexType & Normals)
    {
        _normals = new osg::Vec3Array;
        _normals->reserve(room);
        _normals->setVertexBufferObject(buffer.get());
    }
    if (vertexType & Colors)
    {
        _colors = new osg::Vec4Array;
        _colors->reserve(room);
        _colors->setVertexBufferObject(buffer.get());
    }
    if (vertexType & TexCoords)
    {
        _texCoords = new osg::Vec2Array;
        _texCoords->reserve(room);
        _texCoords->setVertexBufferObject(buffer.get());
    }
    if (ValidType(primType))
    {
        _elements = new osg::DrawElementsUInt(DrawnMode(primType));
        _elements->reserve(room);
        if (sharedElements)
            _elements->setElementBufferObject(sharedElements);
        else
            _elements->setElementBufferObject(new osg::ElementBufferObject);
    }
    geometry->SetUp(_vertices.get(), _normals.get(), _colors.get(), _texCoords.get(), _elements.get());
}

namespace
{
// Capacity for at least needed entries: exactly that on a first call, and never less than double
// the capacity already there, so that many small reservations cost no more than plain growth.
template <class Vector>
void Room(Vector& v, size_t needed)
{
    if (needed > v.capacity())
        v.reserve(std::max(needed, 2 * v.capacity()));
}
} // namespace

void koMesh::Reserve(int vertices, int indices, int runs)
{
    const size_t v = _vertices->size() + static_cast<size_t>(std::max(vertices, 0));
    Room(*_vertices, v);
    if (_normals)
        Room(*_normals, v);
    if (_colors)
        Room(*_colors, v);
    if (_texCoords)
        Room(*_texCoords, v);
    const size_t more = static_cast<size_t>(std::max(indices, 0));
    const size_t runCount = static_cast<size_t>(std::max(runs, 0));
    Room(_indices, _indices.size() + more);
    if (IsLengthListType())
        Room(_lengths, _lengths.size() + runCount);
    if (!_elements)
        return;
    // What the runs are drawn as: a run of n indices gives n - 2 triangles or n - 1 lines.
    size_t drawn = more;
    if (_primType == LineStrip)
        drawn = more > runCount ? 2 * (more - runCount) : 0;
    else if (IsLengthListType())
        drawn = more > 2 * runCount ? 3 * (more - 2 * runCount) : 0;
    Room(*_elements, _elements->size() + drawn);
}

koMesh::~koMesh()
{
    _elements = nullptr;
    _texCoords = nullptr;
    _colors = nullptr;
    _normals = nullptr;
    _vertices = nullptr;
    // When the geometry's destruction is what releases this mesh (its user data), the geometry is
    // already on its way out: it must not be released a second time.
    if (_geometry.valid() && _geometry->referenceCount() == 0)
    {
        // ref_ptr::release() drops one count without deleting: balance it so the dying geometry's
        // count stays at zero.
        _geometry->ref();
        _geometry.release();
    }
    _geometry = nullptr;
}

bool koMesh::IsDrawCountType() const
{
    return _primType == Points || _primType == Lines || _primType == Triangles || _primType == Quads;
}

bool koMesh::IsLengthListType() const
{
    return _primType == LineStrip || _primType == TriangleStrip || _primType == TriangleFan ||
           _primType == QuadStrip || _primType == Polygon;
}

koMesh* koMesh::FromDrawable(osg::Drawable* drawable)
{
    if (!drawable)
        return nullptr;
    return dynamic_cast<koMesh*>(drawable->getUserData());
}

void koMesh::Release()
{
    if (referenceCount() == 2 && _geometry.valid() && _geometry->getUserData() == this)
    {
        // The caller's reference and the geometry's user data are the last two: free both. The
        // geometry moves to a local reference first, so that the destructor does not release it
        // a second time, and nothing touches this mesh once the user data is gone.
        osg::ref_ptr<osg::Geometry> geometry;
        geometry.swap(_geometry);
        unref();
        geometry->setUserData(nullptr); // deletes this mesh
        return;                         // the local reference frees the geometry
    }
    unref();
}

// Index list and primitive sets -------------------------------------------------------------

void koMesh::AppendIndex(int index)
{
    const unsigned int value = static_cast<unsigned int>(index);
    _indices.push_back(value);
    MeshGeometry(_geometry.get())->NoteIndex(value);
}

void koMesh::SetDrawCount(int count)
{
    if (count < 0)
        count = 0;
    if (count > static_cast<int>(_indices.size()))
        count = static_cast<int>(_indices.size());
    _drawCount = count;
    if (!_elements || !IsDrawCountType())
        return;
    const size_t have = _elements->size();
    if (static_cast<size_t>(count) > have)
        _elements->insert(_elements->end(), _indices.begin() + static_cast<std::ptrdiff_t>(have),
                          _indices.begin() + count);
    else
        _elements->resize(static_cast<size_t>(count));
    TouchPrimitives();
}

void koMesh::AddRun(int first, int count)
{
    _lengths.push_back(count);
    if (!_elements)
        return;
    AppendRunPrimitives(_primType, _indices.data() + first, count, *_elements);
    TouchPrimitives();
}

void koMesh::Changed(osg::BufferData* data)
{
    if (data && MeshGeometry(_geometry.get())->MayHoldGLObjects())
        data->dirty();
}

void koMesh::TouchPrimitives()
{
    Changed(_elements.get());
    _geometry->dirtyBound();
}

void koMesh::AddTri(int i0, int i1, int i2)
{
    const int first = IndexCount();
    AppendIndex(i0);
    AppendIndex(i1);
    AppendIndex(i2);
    if (_primType == Triangles)
        SetDrawCount(IndexCount());
    else if (_primType == TriangleStrip || _primType == TriangleFan)
        AddRun(first, 3);
}

void koMesh::AddQuad(int i0, int i1, int i2, int i3)
{
    if (!IsDrawCountType())
    {
        GlobalLog.Logf("Error, calling AddQuad when primtype is %d\n", _primType);
        return;
    }
    AppendIndex(i0);
    AppendIndex(i1);
    AppendIndex(i2);
    AppendIndex(i3);
    SetDrawCount(IndexCount());
}

template <class Index>
void koMesh::AddIndexRun(const char* wrongTypeError, const Index* indices, int count)
{
    if (!IsLengthListType())
    {
        GlobalLog.Logf(wrongTypeError, _primType);
        return;
    }
    if (count <= 0 || !indices)
        return;
    const int first = IndexCount();
    for (int i = 0; i < count; i++)
        AppendIndex(static_cast<int>(indices[i]));
    AddRun(first, count);
}

void koMesh::AddFan(const int* indices, int count)
{
    AddIndexRun("Error, calling AddFan when primtype is %d\n", indices, count);
}

void koMesh::AddStrip(int count, const unsigned int* indices)
{
    AddIndexRun("Error, calling AddStrip when primtype is %d\n", indices, count);
}

void koMesh::AddShortFan(int i0, int i1, int i2, int i3, int i4, int i5)
{
    if (!IsLengthListType())
        return;
    const int first = IndexCount();
    AppendIndex(i0);
    AppendIndex(i1);
    for (int i : {i2, i3, i4, i5})
        if (i != -1)
            AppendIndex(i);
    AddRun(first, IndexCount() - first);
}

void koMesh::AddLine(int i0, int i1)
{
    const int first = IndexCount();
    AppendIndex(i0);
    AppendIndex(i1);
    if (_primType == Lines)
        SetDrawCount(IndexCount());
    else if (_primType == LineStrip)
        AddRun(first, 2);
}

int koMesh::AddLineByPoints(const FPoint3& p0, const FPoint3& p1)
{
    const int first = AddVertex(p0);
    const int second = AddVertex(p1);
    AddLine(first, second);
    return first;
}

// Vertex data -------------------------------------------------------------------------------

int koMesh::VertexCount() const
{
    return static_cast<int>(_vertices->size());
}

void koMesh::GrowVertexArrays(int count)
{
    const size_t n = static_cast<size_t>(count);
    GrowTo(_vertices.get(), n, osg::Vec3());
    // Every per-vertex array is at least as long as the vertex array, so that drawing never
    // reads past one.
    GrowTo(_normals.get(), n, osg::Vec3());
    GrowTo(_colors.get(), n, osg::Vec4());
    GrowTo(_texCoords.get(), n, osg::Vec2());
}

void koMesh::SetVertex(int i, const FPoint3& p)
{
    if (i < 0)
        return;
    if (i >= VertexCount())
        GrowVertexArrays(i + 1);
    (*_vertices)[static_cast<size_t>(i)] = ToVec3(p);
    Changed(_vertices.get());
    _geometry->dirtyBound();
    if (_primType == Points)
    {
        if (_indices.size() < static_cast<size_t>(i) + 1)
        {
            while (_indices.size() < static_cast<size_t>(i) + 1)
                AppendIndex(0);
        }
        _indices[static_cast<size_t>(i)] = static_cast<unsigned int>(i);
        MeshGeometry(_geometry.get())->NoteIndex(static_cast<unsigned int>(i));
        if (_elements && static_cast<size_t>(i) < _elements->size())
            (*_elements)[static_cast<size_t>(i)] = static_cast<unsigned int>(i);
        SetDrawCount(VertexCount());
    }
}

int koMesh::AddVertexWithNormalUV(const FPoint3& p, const FPoint3& normal, const FPoint2& uv)
{
    const size_t i = _vertices->size();
    auto level = [i](const osg::Array* array) { return !array || array->getNumElements() == i; };
    if (_primType == Points || !level(_normals.get()) || !level(_colors.get()) || !level(_texCoords.get()))
        return koMeshBase::AddVertexWithNormalUV(p, normal, uv);
    _vertices->push_back(ToVec3(p));
    Changed(_vertices.get());
    if (_normals)
    {
        _normals->push_back(ToVec3(normal));
        Changed(_normals.get());
    }
    if (_colors)
    {
        _colors->push_back(osg::Vec4());
        Changed(_colors.get());
    }
    if (_texCoords)
    {
        _texCoords->push_back(osg::Vec2(uv.x, uv.y));
        Changed(_texCoords.get());
    }
    _geometry->dirtyBound();
    return static_cast<int>(i);
}

int koMesh::AddFanOfFour(const FPoint3 (&p)[4], const FPoint3& normal, const FPoint2 (&uv)[4])
{
    const size_t first = _vertices->size();
    auto level = [first](const osg::Array* array) { return !array || array->getNumElements() == first; };
    if (_primType != TriangleFan || !_elements || !level(_normals.get()) || !level(_colors.get()) ||
        !level(_texCoords.get()))
    {
        int i[4];
        for (int k = 0; k < 4; k++)
            i[k] = AddVertexWithNormalUV(p[k], normal, uv[k]);
        AddShortFan(i[0], i[1], i[2], i[3]);
        return i[0];
    }
    for (int k = 0; k < 4; k++)
        _vertices->push_back(ToVec3(p[k]));
    Changed(_vertices.get());
    if (_normals)
    {
        // Four plain appends: the counted insert is an out-of-line fill.
        const osg::Vec3 n = ToVec3(normal);
        for (int k = 0; k < 4; k++)
            _normals->push_back(n);
        Changed(_normals.get());
    }
    if (_colors)
    {
        for (int k = 0; k < 4; k++)
            _colors->push_back(osg::Vec4());
        Changed(_colors.get());
    }
    if (_texCoords)
    {
        for (int k = 0; k < 4; k++)
            _texCoords->push_back(osg::Vec2(uv[k].x, uv[k].y));
        Changed(_texCoords.get());
    }
    const unsigned int i = static_cast<unsigned int>(first);
    _indices.insert(_indices.end(), {i, i + 1, i + 2, i + 3});
    MeshGeometry(_geometry.get())->NoteIndex(i + 3);
    _lengths.push_back(4);
    const unsigned int drawn[6] = {i, i + 1, i + 2, i, i + 2, i + 3};
    _elements->insert(_elements->end(), drawn, drawn + 6);
    TouchPrimitives();
    return static_cast<int>(first);
}

FPoint3 koMesh::GetVertex(int i) const
{
    if (i < 0 || static_cast<size_t>(i) >= _vertices->size())
        OutOfRange();
    return ToFPoint3((*_vertices)[static_cast<size_t>(i)]);
}

void koMesh::SetNormal(int i, const FPoint3& n)
{
    if (!_normals || i < 0)
        return;
    GrowTo(_normals.get(), static_cast<size_t>(i) + 1, osg::Vec3());
    (*_normals)[static_cast<size_t>(i)] = ToVec3(n);
    Changed(_normals.get());
}

FPoint3 koMesh::GetNormal(int i) const
{
    if (!_normals || i < 0 || static_cast<size_t>(i) >= _normals->size())
        OutOfRange();
    return ToFPoint3((*_normals)[static_cast<size_t>(i)]);
}

void koMesh::SetColor(int i, const RGBAf& c)
{
    if (!_colors || i < 0)
        return;
    GrowTo(_colors.get(), static_cast<size_t>(i) + 1, osg::Vec4());
    (*_colors)[static_cast<size_t>(i)] = osg::Vec4(c.r, c.g, c.b, c.a);
    Changed(_colors.get());
}

RGBAf koMesh::GetColor(int i) const
{
    if (!_colors)
        return RGBAf(0.0f, 0.0f, 0.0f, 1.0f);
    if (i < 0 || static_cast<size_t>(i) >= _colors->size())
        OutOfRange();
    const osg::Vec4& c = (*_colors)[static_cast<size_t>(i)];
    return RGBAf(c.r(), c.g(), c.b(), c.a());
}

void koMesh::SetTexCoord(int i, const FPoint2& t)
{
    if (!_texCoords || i < 0)
        return;
    GrowTo(_texCoords.get(), static_cast<size_t>(i) + 1, osg::Vec2());
    (*_texCoords)[static_cast<size_t>(i)] = osg::Vec2(t.x, t.y);
    Changed(_texCoords.get());
}

FPoint2 koMesh::GetTexCoord(int i) const
{
    if (!_texCoords)
        return FPoint2(0.0f, 0.0f);
    if (i < 0 || static_cast<size_t>(i) >= _texCoords->size())
        OutOfRange();
    const osg::Vec2& t = (*_texCoords)[static_cast<size_t>(i)];
    return FPoint2(t.x(), t.y());
}

void koMesh::GetBounds(FBox3& box)
{
    const osg::BoundingBox& b = _geometry->getBoundingBox();
    box.min.Set(b.xMin(), b.yMin(), b.zMin());
    box.max.Set(b.xMax(), b.yMax(), b.zMax());
}

// Normals -----------------------------------------------------------------------------------

void koMesh::ComputeNormals()
{
    if (!_normals)
        return;
    if (_primType != Triangles && _primType != TriangleStrip && _primType != Quads && _primType != Polygon)
        return;

    const size_t vertexCount = _vertices->size();
    _normals->assign(vertexCount, osg::Vec3());
    const osg::Vec3Array& v = *_vertices;
    osg::Vec3Array& normals = *_normals;

    // Adds the normal of the face (a, b, c) to the given vertices; faces with an index outside
    // the vertex array are skipped.
    auto addFace = [&](const unsigned int* corners, size_t cornerCount, unsigned int a, unsigned int b,
                       unsigned int c) {
        if (a >= vertexCount || b >= vertexCount || c >= vertexCount)
            return;
        for (size_t k = 0; k < cornerCount; k++)
            if (corners[k] >= vertexCount)
                return;
        const osg::Vec3 n = Unit(v[b] - v[a]) ^ Unit(v[c] - v[a]);
        for (size_t k = 0; k < cornerCount; k++)
            normals[corners[k]] += n;
    };

    const unsigned int* idx = _indices.data();
    if (_primType == Triangles || _primType == Quads)
    {
        const size_t corners = _primType == Triangles ? 3 : 4;
        const size_t drawn = static_cast<size_t>(_drawCount);
        for (size_t k = 0; k + corners <= drawn; k += corners)
            addFace(idx + k, corners, idx[k], idx[k + 1], idx[k + 2]);
    }
    else
    {
        size_t start = 0;
        for (int length : _lengths)
        {
            const size_t len = length > 0 ? static_cast<size_t>(length) : 0;
            if (start + len > _indices.size())
                break;
            const unsigned int* run = idx + start;
            if (_primType == TriangleStrip)
            {
                for (size_t k = 0; k + 2 < len; k++)
                {
                    const unsigned int corners[3] = {run[k], run[k + 1], run[k + 2]};
                    if (k % 2 == 0)
                        addFace(corners, 3, run[k], run[k + 1], run[k + 2]);
                    else
                        addFace(corners, 3, run[k + 1], run[k], run[k + 2]);
                }
            }
            else if (len >= 3)
                addFace(run, len, run[0], run[1], run[2]);
            start += len;
        }
    }

    for (osg::Vec3& n : normals)
    {
        const float length = n.length();
        if (length > 0.0f)
            n /= length;
    }
    _normals->dirty();
}

// Other operations --------------------------------------------------------------------------

void koMesh::SetLineWidth(float width)
{
    osg::StateSet* state = _geometry->getOrCreateStateSet();
    osg::ref_ptr<osg::LineWidth> lineWidth = new osg::LineWidth(width);
    state->setAttributeAndModes(lineWidth.get(), osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
}

void koMesh::MarkModified()
{
    _vertices->dirty();
    if (_normals)
        _normals->dirty();
    if (_colors)
        _colors->dirty();
    if (_texCoords)
        _texCoords->dirty();
    _geometry->dirtyGLObjects();
    _geometry->dirtyBound();
}
