// SPDX-License-Identifier: MIT
// The shape builders of the mesh interface.
#include "scene/koMeshBase.h"

#include <cmath>
#include <vector>

namespace
{
// Corner signs: x, top (1) or bottom (0), z.
const int kCorners[8][3] = {{-1, 0, 1}, {-1, 1, 1}, {1, 1, 1}, {1, 0, 1},
                            {-1, 0, -1}, {-1, 1, -1}, {1, 1, -1}, {1, 0, -1}};
// Corner numbers of each face in fan order, counterclockwise seen from outside. Row f goes with
// row f of kFaceNormals, so the two tables must be reordered together.
const int kFaces[5][4] = {{7, 4, 5, 6}, {3, 7, 6, 2}, {0, 3, 2, 1}, {4, 0, 1, 5}, {6, 5, 1, 2}};
const float kFaceNormals[5][3] = {{0, 0, -1}, {1, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {0, 1, 0}};
// Entry k belongs to the k-th corner of a face. The side faces list their two bottom corners
// first, so v is 1 at the bottom and 0 at the top.
const float kFaceTexCoords[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};

// Any axis other than 0 or 1 writes z, so the caller has to check the range first.
void SetCoordinate(FPoint3& p, int axis, float value)
{
    if (axis == 0)
        p.x = value;
    else if (axis == 1)
        p.y = value;
    else
        p.z = value;
}
} // namespace

// Appends one vertex with its normal and texture coordinate where the mesh has them.
static int AppendVertex(koMeshBase& mesh, const FPoint3& p, const FPoint3& normal, const FPoint2& uv)
{
    const int i = mesh.AddVertex(p);
    if (mesh.HasVertexNormals())
        mesh.SetNormal(i, normal);
    if (mesh.HasVertexTexCoords())
        mesh.SetTexCoord(i, uv);
    return i;
}

// Strips between neighbouring rows of consecutive vertices starting at base (as AddGridStrips,
// whose rows start at 0).
static void AppendGridStrips(koMeshBase& mesh, int base, int rowLength, int rowCount, bool reverse)
{
    if (rowLength <= 0)
        return;
    std::vector<unsigned int> strip(2 * static_cast<size_t>(rowLength));
    for (int r = 0; r + 1 < rowCount; r++)
    {
        // Adding base lets the grid follow other content: with base 10 and rows of 3, row 1 gives
        // the strip 13, 16, 14, 17, 15, 18.
        const unsigned int upper = static_cast<unsigned int>(base + r * rowLength);
        const unsigned int lower = upper + static_cast<unsigned int>(rowLength);
        for (int c = 0; c < rowLength; c++)
        {
            strip[2 * static_cast<size_t>(c)] = reverse ? lower + c : upper + c;
            strip[2 * static_cast<size_t>(c) + 1] = reverse ? upper + c : lower + c;
        }
        mesh.AddStrip(2 * rowLength, strip.data());
    }
}

// Emits the five faces for both box builders; the corner function alone decides the shape, turning
// an x sign, a top flag and a z sign into a position. Faces do not share vertices, 20 in all,
// because a corner needs a different normal and texture coordinate on each face it touches.
template <class CornerFn>
static void AppendBoxFaces(koMeshBase& mesh, CornerFn corner)
{
    for (int f = 0; f < 5; f++)
    {
        const FPoint3 normal(kFaceNormals[f][0], kFaceNormals[f][1], kFaceNormals[f][2]);
        // Taken before the face's vertices are added, so the fan indexes them whatever the mesh
        // already holds.
        const int v = mesh.VertexCount();
        for (int k = 0; k < 4; k++)
        {
            const int* c = kCorners[kFaces[f][k]];
            AppendVertex(mesh, corner(c[0], c[1] != 0, c[2]), normal,
                         FPoint2(kFaceTexCoords[k][0], kFaceTexCoords[k][1]));
        }
        mesh.AddShortFan(v, v + 1, v + 2, v + 3);
    }
}

void koMeshBase::AddBox(const FPoint3& size)
{
    // The signs scale half the size: a box of (4, 3, 2) has its corner (1, top, 1) at (2, 3, 1).
    AppendBoxFaces(*this, [&size](int xs, bool top, int zs) {
        return FPoint3(xs * size.x / 2, top ? size.y : 0.0f, zs * size.z / 2);
    });
}

void koMeshBase::AddSkewedBox(const FPoint3& base, const FPoint3& offset, const FPoint2& bottomSize,
                              const FPoint2& topSize)
{
    // The y of both size arguments is an extent along z. With base at the origin, offset (1, 5,
    // 0), a 4 x 4 bottom and a 2 x 2 top, the corner with both signs 1 is (2, 0, 2) below and (2,
    // 5, 1) above.
    AppendBoxFaces(*this, [&](int xs, bool top, int zs) {
        if (!top)
            return FPoint3(base.x + xs * bottomSize.x / 2, base.y, base.z + zs * bottomSize.y / 2);
        return FPoint3(base.x + offset.x + xs * topSize.x / 2, base.y + offset.y,
                       base.z + offset.z + zs * topSize.y / 2);
    });
}

void koMeshBase::AddEllipsoid(const FPoint3& centre, const FPoint3& radii, int resolution, bool upperHalfOnly,
                              bool reverse)
{
    if (resolution <= 0)
        return;
    const int segments = 2 * resolution;
    const int rings = upperHalfOnly ? resolution / 2 : resolution;
    // Half of a resolution of 1 rounds down to 0 rings, which would make the latitude step below
    // divide by zero; nothing is added then.
    if (rings <= 0)
        return;
    const double lonStep = 2.0 * M_PI / segments;
    // The upper half spans 90 degrees instead of 180: resolution 8 steps by 22.5 degrees either
    // way, with 4 rings or 8.
    const double latStep = (upperHalfOnly ? M_PI / 2.0 : M_PI) / rings;
    // The strips index from the ellipsoid's own first vertex, so it may follow other content.
    const int base = VertexCount();
    for (int i = 0; i <= rings; i++)
    {
        const double phi = i * latStep;
        // The last column falls on the first one's position but has u = 1 instead of 0, so a
        // texture wraps round without running backwards across the seam.
        for (int j = 0; j <= segments; j++)
        {
            const double lambda = j * lonStep;
            const FPoint3 u(static_cast<float>(std::cos(lambda) * std::sin(phi)), static_cast<float>(std::cos(phi)),
                            static_cast<float>(std::sin(lambda) * std::sin(phi)));
            const FPoint3 p(centre.x + u.x * radii.x, centre.y + u.y * radii.y, centre.z + u.z * radii.z);
            AppendVertex(*this, p, u,
                         FPoint2(static_cast<float>(j) / segments, 1.0f - static_cast<float>(i) / rings));
        }
    }
    // Each row has segments + 1 vertices and there are rings + 1 rows: a full ellipsoid of
    // resolution 8 has 9 rows of 17 and gets 8 strips.
    AppendGridStrips(*this, base, segments + 1, rings + 1, reverse);
}

void koMeshBase::AddTetrahedron(const FPoint3& centre, float radius)
{
    // a is the edge length. The apex is one radius above the centre and the other three corners a
    // third of the radius below it, which puts all four at the same distance from the centre.
    const float a = radius * 1.632993161858f;
    const float b = radius * 0.4714045207904f;
    const float c = radius * 0.333333333333f;
    const float e = radius * 0.9428090415834f;
    const FPoint3 corners[4] = {centre + FPoint3(-a / 2, -c, b), centre + FPoint3(a / 2, -c, b),
                                centre + FPoint3(0, radius, 0), centre + FPoint3(0, -c, -e)};
    // Each face runs counterclockwise seen from outside; normals computed later from the faces
    // depend on this order.
    const int faces[4][3] = {{0, 1, 2}, {1, 3, 2}, {3, 0, 2}, {0, 3, 1}};
    if (!HasVertexNormals())
    {
        // Without normals the faces can share four vertices; m shifts the face indices past
        // whatever the mesh already holds.
        const int m = VertexCount();
        for (const FPoint3& p : corners)
            AddVertex(p);
        for (const int* f : faces)
            AddTri(m + f[0], m + f[1], m + f[2]);
        return;
    }
    for (const int* f : faces)
    {
        const int v0 = AddVertex(corners[f[0]]);
        const int v1 = AddVertex(corners[f[1]]);
        const int v2 = AddVertex(corners[f[2]]);
        AddTri(v0, v1, v2);
    }
}

void koMeshBase::AddRectangle(float width, float depth)
{
    const int v = VertexCount();
    const int i0 = AddVertex(FPoint3(-width / 2, 0, -depth / 2));
    const int i1 = AddVertex(FPoint3(width / 2, 0, -depth / 2));
    const int i2 = AddVertex(FPoint3(width / 2, 0, depth / 2));
    const int i3 = AddVertex(FPoint3(-width / 2, 0, depth / 2));
    if (HasVertexTexCoords())
    {
        SetTexCoord(i0, FPoint2(0, 0));
        SetTexCoord(i1, FPoint2(1, 0));
        SetTexCoord(i2, FPoint2(1, 1));
        SetTexCoord(i3, FPoint2(0, 1));
    }
    AddShortFan(v, v + 1, v + 2, v + 3);
}

void koMeshBase::AddRectangleGrid(int cellsA, int cellsB, int axisA, int axisB, int fixedAxis, const FPoint2& min,
                                  const FPoint2& max, float fixedValue, float textureRepeat)
{
    // Cell counts divide below, and SetCoordinate would take an out-of-range axis for z. The three
    // axes must also differ, since a later coordinate written to the same axis replaces the
    // earlier one.
    if (cellsA <= 0 || cellsB <= 0 || axisA < 0 || axisA > 2 || axisB < 0 || axisB > 2 || fixedAxis < 0 ||
        fixedAxis > 2)
        return;
    FPoint3 normal(0, 0, 0);
    SetCoordinate(normal, fixedAxis, 1.0f);
    const int base = VertexCount();
    for (int i = 0; i <= cellsA; i++)
    {
        for (int j = 0; j <= cellsB; j++)
        {
            FPoint3 p(0, 0, 0);
            SetCoordinate(p, fixedAxis, fixedValue);
            // The product is a float before the division, so the cell count does not truncate:
            // from 0 to 10 in 4 cells, i = 3 gives 7.5.
            SetCoordinate(p, axisA, min.x + i * (max.x - min.x) / cellsA);
            SetCoordinate(p, axisB, min.y + j * (max.y - min.y) / cellsB);
            AppendVertex(*this, p, normal,
                         FPoint2(static_cast<float>(i) / cellsA * textureRepeat,
                                 static_cast<float>(j) / cellsB * textureRepeat));
        }
    }
    // Axis B varies fastest, so a row is cellsB + 1 long: 4 by 2 cells make 5 rows of 3 vertices
    // and 4 strips.
    AppendGridStrips(*this, base, cellsB + 1, cellsA + 1, false);
}

// Works in place on the whole mesh, including vertices that were there before the last shape was
// added, so a shape to be moved alone needs the matrix applied before other content joins it.
void koMeshBase::ApplyMatrix(const FMat4x4& m)
{
    const int count = VertexCount();
    for (int i = 0; i < count; i++)
    {
        FPoint3 p;
        m.TransformPoint(GetVertex(i), p);
        SetVertex(i, p);
        if (HasVertexNormals())
        {
            FPoint3 n;
            m.TransformDirection(GetNormal(i), n);
            SetNormal(i, n);
        }
    }
}
