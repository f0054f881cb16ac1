// SPDX-License-Identifier: MIT
// The drawn TIN: binning, mesh building, world-point heights and the culled ray cast.
#include "terrain/koTin3d.h"

#include "geodata/DebugLog.h"
#include "geodata/koMatrix.h"
#include "scene/koGeom.h"
#include "scene/koMaterialArray.h"
#include "scene/koMesh.h"

#include <algorithm>
#include <cmath>

namespace
{
// The light of the slope shading.
const FPoint3 kShadeLight(0.4472136f, 0.8944272f, 0.0f);

// Works on the triangle's shadow in the x/z plane, so the point's own y plays no part. The
// altitude is the corners' y weighted by the barycentric coordinates: corner heights 10, 20 and 40
// with weights 0.5, 0.25 and 0.25 give 5 + 5 + 10 = 20. On false the altitude is left untouched,
// so callers have to set their own fallback.
bool InsideXZ(const FPoint3& p, const FPoint3& a, const FPoint3& b, const FPoint3& c, float& altitude)
{
    const FPoint2 q(p.x, p.z), a2(a.x, a.z), b2(b.x, b.z), c2(c.x, c.z);
    if (!InsideTriangle(q, a2, b2, c2))
        return false;
    FPoint3 w;
    if (!ComputeBarycentric(a2, b2, c2, q, w))
        return false;
    altitude = a.y * w.x + b.y * w.y + c.y * w.z;
    return true;
}

// The unit normal of the triangle, turned to face up.
FPoint3 UpNormal(const FPoint3& a, const FPoint3& b, const FPoint3& c)
{
    FPoint3 n = (b - a).CrossProduct(c - a);
    const float length = n.Length();
    // Written as a negated comparison so that a NaN length is caught along with zero. A triangle
    // without area has no direction of its own and counts as level.
    if (!(length > 0.0f))
        return FPoint3(0.0f, 1.0f, 0.0f);
    n = n / length;
    return n.y < 0.0f ? -n : n;
}
} // namespace

koTin3d::koTin3d() = default;

koTin3d::~koTin3d()
{
    // These pointers own nothing and must not be released here; the meshes go when the geometry
    // does.
    _meshes.clear();
    if (_geometry)
    {
        // The geometry leaves every group that holds it and goes with its meshes.
        osg::ref_ptr<osg::Node> native = _geometry->GetOsgNode();
        if (native.valid())
        {
            // A copy of the parent list, because removeChild edits the node's own list while the
            // loop runs. The ref_ptr above keeps the node alive even when the last parent lets go
            // of it.
            const osg::Node::ParentList parents = native->getParents();
            for (osg::Group* parent : parents)
                parent->removeChild(native.get());
        }
        // The local reference has to go before DropNative, or it would still hold the node at that
        // point.
        native = nullptr;
        _geometry->DropNative();
        _geometry = nullptr;
    }
    // Only a reference taken in SetMaterialArray is given back. The plain materials made by
    // CreateGeometry belong to the geometry alone, and the flag is false for them.
    if (_materials && _ownMaterialRef)
        _materials->Release();
    _materials = nullptr;
}

bool koTin3d::Read(const char* utf8Path)
{
    return LoadFile(utf8Path) && SetUpWorld();
}

bool koTin3d::SetUpWorld()
{
    if (!UpdateExtents())
        return false;
    InitExtents(_projection.UnitsCode(), _earthExtents, _minHeight, _maxHeight);
    return true;
}

void koTin3d::SetMaterialArray(koMaterialArray* materials)
{
    // Setting the same array again must not take a second reference, since only one is ever given
    // back.
    if (materials == _materials)
        return;
    if (materials)
        materials->ref();
    if (_materials && _ownMaterialRef)
        _materials->Release();
    _materials = materials;
    _ownMaterialRef = materials != nullptr;
}

// Tries ever finer grids over the triangles' centroids until the fullest bin fits in one mesh or
// the bin limit is reached. The order of the result matters: it becomes the mesh order, which
// decides the triangle that answers a height query where several cover the point.
std::vector<std::vector<int>> koTin3d::BinTriangles()
{
    const int count = NumTris();
    const DRect2& e = _earthExtents;
    // The extents grow by 1e-6 on each side, so width and height stay above zero even when all
    // vertices share an x or y, and the divisions below are defined.
    const double left = e.left - 1e-6, bottom = e.bottom - 1e-6;
    const double width = e.right - e.left + 2e-6, height = e.top - e.bottom + 2e-6;
    std::vector<double> cx((size_t)count), cy((size_t)count);
    for (int t = 0; t < count; ++t)
    {
        const int* v = GetTriangle(t);
        cx[(size_t)t] = (_vertices[v[0]].x + _vertices[v[1]].x + _vertices[v[2]].x) / 3.0;
        cy[(size_t)t] = (_vertices[v[0]].y + _vertices[v[1]].y + _vertices[v[2]].y) / 3.0;
    }
    std::vector<int> bin((size_t)count);
    std::vector<int> fill;
    int columns = 0, rows = 0;
    _binPasses.clear();
    // In integer arithmetic k runs 4, 6, 9, 13, 19, 28 and so on, so each pass refines the grid by
    // about half.
    for (int k = 4;; k = k * 3 / 2)
    {
        double c, r;
        // The shorter side gets k cells and the longer one a proportional number, which keeps
        // cells roughly square. Extents of 1100 by 500 with k = 4 give 4 rows and trunc(8.8) = 8
        // columns.
        if (width < height)
        {
            c = k;
            r = std::trunc(height * k / width);
        }
        else
        {
            r = k;
            c = std::trunc(width * k / height);
        }
        // The product is tested in double, before the casts to int, because very thin extents can
        // give a count that no int holds.
        if (!(c * r <= kMaxBins))
        {
            if (!_binPasses.empty())
                break; // the last grid stays; over-full bins are split below
            // Even the first grid has too many bins: the longer side gets what the limit leaves.
            if (width < height)
                r = std::max(1, kMaxBins / k);
            else
                c = std::max(1, kMaxBins / k);
        }
        // At least one cell each way, as the counts are used as divisions of the extents and as
        // the size of the fill table.
        columns = std::max(1, (int)c);
        rows = std::max(1, (int)r);
        _binPasses.push_back(k);
        fill.assign((size_t)columns * rows, 0);
        int fullest = 0;
        for (int t = 0; t < count; ++t)
        {
            // The clamp keeps a centroid that rounding pushes onto the outer edge in the last cell
            // instead of one past it.
            const int column = std::min(columns - 1, std::max(0, (int)((cx[(size_t)t] - left) * columns / width)));
            const int row = std::min(rows - 1, std::max(0, (int)((cy[(size_t)t] - bottom) * rows / height)));
            // Bins are numbered up each column, then column by column: with 4 rows, row 3 of
            // column 2 is bin 3 + 2 x 4 = 11.
            const int b = row + column * rows;
            bin[(size_t)t] = b;
            fullest = std::max(fullest, ++fill[(size_t)b]);
        }
        if (fullest <= kMaxTrianglesPerMesh)
            break;
    }
    std::vector<std::vector<int>> bins(fill.size());
    for (size_t b = 0; b < fill.size(); ++b)
        bins[b].reserve((size_t)fill[b]);
    // Triangles are handed out in ascending number, so each bin keeps the order of the TIN.
    for (int t = 0; t < count; ++t)
        bins[(size_t)bin[(size_t)t]].push_back(t);
    // Bins over the limit (centroids the grid cannot separate) become several, in binned order.
    std::vector<std::vector<int>> meshes;
    for (std::vector<int>& b : bins)
    {
        if (b.empty())
            continue;
        if ((int)b.size() <= kMaxTrianglesPerMesh)
        {
            meshes.push_back(std::move(b));
            continue;
        }
        // A bin of 25000 triangles becomes meshes of 10000, 10000 and 5000.
        for (size_t first = 0; first < b.size(); first += kMaxTrianglesPerMesh)
            meshes.emplace_back(b.begin() + (std::ptrdiff_t)first,
                                b.begin() + (std::ptrdiff_t)std::min(b.size(), first + kMaxTrianglesPerMesh));
    }
    if (_binPasses.size() > 1 || meshes.size() > fill.size())
        GlobalLog.Logf("TIN: %d triangles in %d meshes (bin grid %d x %d after %d passes)\n", count,
                       (int)meshes.size(), columns, rows, (int)_binPasses.size());
    return meshes;
}

koGeom* koTin3d::CreateGeometry(bool withBase)
{
    // A repeated call returns the geometry already built, whatever withBase says, and a TIN
    // without vertices returns null.
    if (_geometry || _vertices.IsEmpty())
        return _geometry;
    const bool textured = _materials != nullptr;
    if (!textured)
    {
        // The new array starts with a reference held here. It is released only after SetMaterials,
        // so that the array is never without a holder in between.
        koMaterialArray* created = new koMaterialArray;
        created->AddRGBMaterialFromDiffuse(RGBf(1.0f, 1.0f, 1.0f), false, false, false, 1.0f);
        created->AddRGBMaterialFromDiffuse(RGBf(0.4f, 0.4f, 0.4f), false, false, false, 1.0f);
        created->AddRGBMaterialFromDiffuse(RGBf(0.0f, 0.0f, 0.0f), false, false, false, 1.0f);
        _materials = created;
        _ownMaterialRef = false;
    }
    _geometry = new koGeom;
    _geometry->SetMaterials(_materials);
    if (!textured)
        _materials->Release(); // the geometry's reference is the only one now

    // The same widened extents as in BinTriangles, so the texture coordinates below divide by a
    // value above zero and run from 0 at the left and bottom edges to about 1 at the right and
    // top.
    const DRect2& e = _earthExtents;
    const double width = e.right - e.left + 2e-6, height = e.top - e.bottom + 2e-6;
    // A flat TIN has no height span: every vertex gets t = 0.
    const float span = _maxHeight - _minHeight;
    const std::vector<std::vector<int>> bins = BinTriangles();
    _corners.clear();
    _corners.reserve((size_t)NumTris() * 3);
    _spheres.clear();
    const int vertexType = textured ? koMeshBase::TexCoords : (koMeshBase::Normals | koMeshBase::Colors);
    for (const std::vector<int>& triangles : bins)
    {
        // Three vertices per triangle, none shared between neighbours: each triangle can carry its
        // own flat normal, and HeightAtWorldPointLinear relies on it by stepping through the
        // vertices in threes.
        koMesh* mesh = new koMesh(koMeshBase::Triangles, vertexType, (int)triangles.size() * 3);
        // The first triangle's number is taken from _corners before this mesh adds to it, so it
        // points at the mesh's own run of corners.
        MeshSphere sphere{FPoint3(), 0.0f, (int)(_corners.size() / 3), (int)triangles.size()};
        for (int t : triangles)
        {
            const int* v = GetTriangle(t);
            FPoint3 world[3];
            for (int k = 0; k < 3; ++k)
            {
                const DPoint2& p = _vertices[v[k]];
                _converter.EarthToLocal(DPoint3(p.x, p.y, _heights[v[k]]), world[k]);
            }
            int index[3];
            if (textured)
            {
                for (int k = 0; k < 3; ++k)
                {
                    const DPoint2& p = _vertices[v[k]];
                    index[k] = mesh->AddVertexWithUV(
                        world[k], FPoint2((float)((p.x - e.left) / width), (float)((p.y - e.bottom) / height)));
                }
            }
            else
            {
                FPoint3 n = (world[1] - world[0]).CrossProduct(world[2] - world[0]);
                const float length = n.Length();
                // A triangle without area keeps the zero normal, which makes s zero and its colour
                // black.
                if (length > 0.0f)
                    n = n / length;
                // The absolute value makes the shade independent of the triangle's winding.
                const float s = std::fabs(n.Dot(kShadeLight));
                for (int k = 0; k < 3; ++k)
                {
                    const float shade = span > 0.0f ? (_heights[v[k]] - _minHeight) / span : 0.0f;
                    index[k] = mesh->AddVertex(world[k]);
                    mesh->SetNormal(index[k], n);
                    // A level triangle has s of about 0.894; a corner halfway up the height span
                    // then gets about (0.447, 0.894, 0.447).
                    mesh->SetColor(index[k], RGBAf(s * shade, s, s * 0.5f, 1.0f));
                }
            }
            mesh->AddTri(index[0], index[1], index[2]);
            // The meshes' own vertices, as stored.
            for (int k = 0; k < 3; ++k)
                _corners.push_back(mesh->GetVertex(index[k]));
        }
        // The box of the mesh's vertices.
        FBox3 box(FPoint3(1e30f, 1e30f, 1e30f), FPoint3(-1e30f, -1e30f, -1e30f));
        for (size_t k = (size_t)sphere.firstTriangle * 3; k < _corners.size(); ++k)
        {
            const FPoint3& p = _corners[k];
            box.min = FPoint3(std::min(box.min.x, p.x), std::min(box.min.y, p.y), std::min(box.min.z, p.z));
            box.max = FPoint3(std::max(box.max.x, p.x), std::max(box.max.y, p.y), std::max(box.max.z, p.z));
        }
        // Half the box's diagonal reaches every vertex from the centre, so a ray that misses the
        // sphere cannot hit the mesh. The sphere need not be the smallest one.
        sphere.centre = (box.min + box.max) * 0.5f;
        sphere.radius = (box.max - box.min).Length() * 0.5f;
        _spheres.push_back(sphere);
        _geometry->AddMesh(mesh, 0);
        _meshes.push_back(mesh);
        mesh->Release(); // the geometry holds it
    }

    if (withBase)
    {
        // The base is added to the geometry only, not to _meshes, _corners or _spheres, so height
        // queries and ray casts never meet it.
        koMesh* base = new koMesh(koMeshBase::TriangleFan, 0, 4);
        const double x[4] = {e.left - 10, e.right + 10, e.right + 10, e.left - 10};
        const double y[4] = {e.bottom - 10, e.bottom - 10, e.top + 10, e.top + 10};
        for (int k = 0; k < 4; ++k)
        {
            FPoint3 p;
            _converter.EarthToLocal(DPoint3(x[k], y[k], _minHeight - 5.0), p);
            base->AddVertex(p);
        }
        base->AddShortFan(0, 1, 2, 3);
        _geometry->AddMesh(base, 1);
        base->Release();
    }

    // The index is two-dimensional: its y is the world z. The lambda reads through a raw pointer,
    // so _corners must not grow during the build.
    const FPoint3* corners = _corners.data();
    _worldIndex.Build((int)(_corners.size() / 3), [corners](int t, double& minX, double& minY, double& maxX,
                                                            double& maxY) {
        const FPoint3* c = corners + 3 * t;
        minX = std::min(c[0].x, std::min(c[1].x, c[2].x));
        maxX = std::max(c[0].x, std::max(c[1].x, c[2].x));
        minY = std::min(c[0].z, std::min(c[1].z, c[2].z));
        maxY = std::max(c[0].z, std::max(c[1].z, c[2].z));
    });
    // The index's queries read the corners in its cell order.
    _cellCorners.clear();
    _cellCorners.reserve(_corners.size());
    // After this the corners of slot s start at 3 x s, which is how the queries turn an entry's
    // slot into a triangle.
    for (int t : _worldIndex.Order())
        _cellCorners.insert(_cellCorners.end(), corners + 3 * (size_t)t, corners + 3 * (size_t)t + 3);
    return _geometry;
}

bool koTin3d::TriangleHeight(int slot, const FPoint3& p, float& altitude, FPoint3* normal) const
{
    // The slot is a place in the index's order, not a triangle number, so it is valid for
    // _cellCorners but not for _corners.
    const FPoint3* c = _cellCorners.data() + 3 * (size_t)slot;
    if (!InsideXZ(p, c[0], c[1], c[2], altitude))
        return false;
    if (normal)
        *normal = UpNormal(c[0], c[1], c[2]);
    return true;
}

bool koTin3d::HeightAtWorldPoint(const FPoint3& p, float& altitude, bool, int, FPoint3* normal) const
{
    const koTriangleIndex::Entry* first;
    const koTriangleIndex::Entry* last;
    koTriangleIndex::Spot spot;
    _worldIndex.Candidates(p.x, p.z, first, last, spot);
    // MayHold goes first to spare the full containment test for entries it can rule out.
    for (const koTriangleIndex::Entry* e = first; e != last; ++e)
        if (e->MayHold(spot) && TriangleHeight(e->slot, p, altitude, normal))
            return true;
    altitude = 0.0f;
    if (normal)
        *normal = FPoint3(0.0f, 1.0f, 0.0f);
    return false;
}

bool koTin3d::HeightAtWorldPointLinear(const FPoint3& p, float& altitude, FPoint3* normal) const
{
    // A point that is not finite lies under no triangle (the containment test cannot tell).
    if (std::isfinite(p.x) && std::isfinite(p.z))
        for (koMesh* mesh : _meshes)
            for (int k = 0; k + 2 < mesh->VertexCount(); k += 3)
            {
                const FPoint3 a = mesh->GetVertex(k), b = mesh->GetVertex(k + 1), c = mesh->GetVertex(k + 2);
                if (InsideXZ(p, a, b, c, altitude))
                {
                    if (normal)
                        *normal = UpNormal(a, b, c);
                    return true;
                }
            }
    altitude = 0.0f;
    if (normal)
        *normal = FPoint3(0.0f, 1.0f, 0.0f);
    return false;
}

namespace
{
// Moller-Trumbore with back-face culling: the ray parameter of a hit on the front face, or -1.
float FrontHit(const FPoint3& origin, const FPoint3& direction, const FPoint3* c)
{
    const FPoint3 e1 = c[1] - c[0], e2 = c[2] - c[0];
    const FPoint3 pv = direction.CrossProduct(e2);
    // The determinant is positive for a triangle facing the ray, so one comparison drops back
    // faces and rays nearly parallel to the plane.
    const float det = e1.Dot(pv);
    if (det < 1e-6f)
        return -1.0f;
    const FPoint3 s = origin - c[0];
    const float u = s.Dot(pv);
    // u and v are still multiplied by det, hence the comparison with det instead of 1; the
    // division waits until a hit is certain.
    if (u < 0.0f || u > det)
        return -1.0f;
    const FPoint3 q = s.CrossProduct(e1);
    const float v = direction.Dot(q);
    if (v < 0.0f || u + v > det)
        return -1.0f;
    // The result counts in lengths of the direction vector and is negative for a triangle behind
    // the origin, which is why callers also test for zero or more.
    return e2.Dot(q) / det;
}
} // namespace

bool koTin3d::IntersectRay(const FPoint3& origin, const FPoint3& direction, FPoint3& hit) const
{
    if (!_worldIndex.IsBuilt())
        return IntersectRayLinear(origin, direction, hit);
    float best = 1e9f;
    const FPoint3* corners = _cellCorners.data();
    // The walk may stop only once a hit lies before the parameter t it has reached. A triangle can
    // stretch over several cells, so the first hit found need not be the nearest.
    _worldIndex.WalkRay(
        origin.x, origin.z, direction.x, direction.z, [&](double t) { return best < 1e9f && t > best; },
        [&](const koTriangleIndex::Entry* first, const koTriangleIndex::Entry* last) {
            for (const koTriangleIndex::Entry* e = first; e != last; ++e)
            {
                const float t = FrontHit(origin, direction, corners + 3 * (size_t)e->slot);
                if (t >= 0.0f && t < best)
                    best = t;
            }
        });
    // 1e9 doubles as the mark for no hit and as the range limit: a hit at that parameter or beyond
    // counts as a miss, and the output point stays untouched.
    if (best == 1e9f)
        return false;
    hit = origin + direction * best;
    return true;
}

bool koTin3d::IntersectRayLinear(const FPoint3& origin, const FPoint3& direction, FPoint3& hit) const
{
    float best = 1e9f;
    for (const MeshSphere& sphere : _spheres)
    {
        int count = 0;
        FPoint3 h1, h2;
        // Only the yes or no of the sphere test is used; the count and the two points are ignored.
        if (!IntersectRaySphere(origin, direction, sphere.centre, sphere.radius, count, h1, h2))
            continue;
        const FPoint3* c = _corners.data() + 3 * (size_t)sphere.firstTriangle;
        for (int t = 0; t < sphere.triangleCount; ++t, c += 3)
        {
            const float th = FrontHit(origin, direction, c);
            // The strict comparison keeps the earlier triangle when two are hit at the same
            // parameter.
            if (th >= 0.0f && th < best)
                best = th;
        }
    }
    if (best == 1e9f)
        return false;
    hit = origin + direction * best;
    return true;
}
