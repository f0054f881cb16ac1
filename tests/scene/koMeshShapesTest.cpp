// SPDX-License-Identifier: MIT
// The shape builders: counts, extents and strips of each shape, also after other content.
#include "scene/koMesh.h"

#include "geodata/koMatrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace
{
struct Extent
{
    // The box starts inside out, so the first vertex replaces both corners. A range without
    // vertices leaves it that way.
    FPoint3 min{1e9f, 1e9f, 1e9f}, max{-1e9f, -1e9f, -1e9f};
};

// Passing the vertex count taken before a shape was built limits the result to that shape's own
// vertices.
Extent ExtentOf(const koMesh* mesh, int first = 0)
{
    Extent e;
    for (int i = first; i < mesh->VertexCount(); i++)
    {
        const FPoint3 p = mesh->GetVertex(i);
        e.min.Set(std::min(e.min.x, p.x), std::min(e.min.y, p.y), std::min(e.min.z, p.z));
        e.max.Set(std::max(e.max.x, p.x), std::max(e.max.y, p.y), std::max(e.max.z, p.z));
    }
    return e;
}

// The largest index of the mesh's primitives.
unsigned MaxIndex(const koMesh* mesh)
{
    // A mesh without indices also yields 0, the same answer as one that refers to vertex 0 alone.
    unsigned m = 0;
    for (int i = 0; i < mesh->IndexCount(); i++)
        m = std::max(m, mesh->GetIndex(i));
    return m;
}
} // namespace

// Each builder runs twice, on an empty mesh and on one that already holds a box. The second pass
// catches a builder that numbers its vertices from 0 instead of from the end of the existing ones.
TEST(koMeshShapesTest, CountsAndExtents)
{
    struct Case
    {
        std::string what;
        int primType;
        std::function<void(koMesh*)> build;
        // Counts cover the shape alone. Boxes have 5 faces of 4 vertices. The ellipsoid's 28 are 4
        // rings of 7, and the hemisphere keeps 2 of those rings. A grid of 2 x 3 cells needs 3 x 4
        // = 12 vertices.
        int vertices;
        int runs;
        // A strip between two neighbouring rings or grid lines takes both of them: 2 x 7 = 14 for
        // the ellipsoid, 2 x 4 = 8 for the 2 x 3 grid.
        int runLength;
        // Boxes stand on their base point, so a height of 3 spans y 0 to 3. The skewed box goes
        // from x 10 ± 1 at the bottom to x 11 ± 0.5 at the top, hence 9 to 11.5. The ellipsoid's z
        // stops at 2.25 = 3 x 0.866 x 0.866, because no vertex lies on its equator or on the z
        // axis.
        FPoint3 min, max;
    } cases[] = {
        {"box", koMeshBase::TriangleFan, [](koMesh* m) { m->AddBox(FPoint3(2, 3, 4)); }, 20, 5, 4, {-1, 0, -2},
         {1, 3, 2}},
        {"skewed box", koMeshBase::TriangleFan,
         [](koMesh* m) { m->AddSkewedBox(FPoint3(10, 1, 0), FPoint3(1, 2, 0), FPoint2(2, 2), FPoint2(1, 1)); },
         20, 5, 4, {9, 1, -1}, {11.5f, 3, 1}},
        {"ellipsoid", koMeshBase::TriangleStrip,
         [](koMesh* m) { m->AddEllipsoid(FPoint3(0, 0, 0), FPoint3(1, 2, 3), 3, false, false); }, 28, 3, 14,
         {-0.8660254f, -2, -2.25f}, {0.8660254f, 2, 2.25f}}, // 60-degree steps
        {"hemisphere", koMeshBase::TriangleStrip,
         [](koMesh* m) { m->AddEllipsoid(FPoint3(0, 5, 0), FPoint3(1, 1, 1), 3, true, false); }, 14, 1, 14,
         {-1, 5, -0.8660254f}, {1, 6, 0.8660254f}},
        {"rectangle", koMeshBase::TriangleFan, [](koMesh* m) { m->AddRectangle(4, 2); }, 4, 1, 4, {-2, 0, -1},
         {2, 0, 1}},
        {"grid 2 x 3", koMeshBase::TriangleStrip,
         [](koMesh* m) { m->AddRectangleGrid(2, 3, 0, 2, 1, FPoint2(0, 0), FPoint2(2, 3), 7, 1); }, 12, 2, 8,
         {0, 7, 0}, {2, 7, 3}},
        {"grid 4 x 4", koMeshBase::TriangleStrip,
         [](koMesh* m) { m->AddRectangleGrid(4, 4, 0, 1, 2, FPoint2(-1, -1), FPoint2(1, 1), 0, 2); }, 25, 4, 10,
         {-1, -1, 0}, {1, 1, 0}},
    };
    for (const Case& c : cases)
    {
        for (bool afterOther : {false, true})
        {
            SCOPED_TRACE(c.what + (afterOther ? " after other content" : ""));
            koMesh* mesh = new koMesh(c.primType, koMeshBase::Normals | koMeshBase::TexCoords);
            int first = 0, firstRun = 0;
            if (afterOther)
            {
                // On a fan mesh this box takes 20 vertices and 5 runs, so the shape's indices must
                // then start at 20.
                mesh->AddBox(FPoint3(1, 1, 1));
                first = mesh->VertexCount();
                firstRun = mesh->LengthCount();
            }
            c.build(mesh);
            EXPECT_EQ(mesh->VertexCount() - first, c.vertices);
            ASSERT_EQ(mesh->LengthCount() - firstRun, c.runs);
            // Position in the index list of the first new run; the runs of the earlier content are
            // skipped by adding up their lengths.
            int index = 0;
            for (int r = 0; r < firstRun; r++)
                index += mesh->GetLength(r);
            for (int r = firstRun; r < mesh->LengthCount(); r++)
            {
                EXPECT_EQ(mesh->GetLength(r), c.runLength);
                // The new primitives use only the new vertices.
                for (int i = 0; i < mesh->GetLength(r); i++)
                    EXPECT_GE(static_cast<int>(mesh->GetIndex(index + i)), first);
                index += mesh->GetLength(r);
            }
            // Equality says two things: no index points past the vertex array, and the last vertex
            // added is in use.
            EXPECT_EQ(static_cast<int>(MaxIndex(mesh)), mesh->VertexCount() - 1);
            const Extent e = ExtentOf(mesh, first);
            EXPECT_NEAR(e.min.x, c.min.x, 1e-5);
            EXPECT_NEAR(e.min.y, c.min.y, 1e-5);
            EXPECT_NEAR(e.min.z, c.min.z, 1e-5);
            EXPECT_NEAR(e.max.x, c.max.x, 1e-5);
            EXPECT_NEAR(e.max.y, c.max.y, 1e-5);
            EXPECT_NEAR(e.max.z, c.max.z, 1e-5);
            mesh->Release();
        }
    }
}

// Five faces are expected, in the order -z, +x, +z, -x, +y; there is none facing down. Each has
// its own four vertices, because a corner shared between faces could not hold a different normal
// for each.
TEST(koMeshShapesTest, BoxFacesNormalsAndTextureCorners)
{
    koMesh* mesh = new koMesh(koMeshBase::TriangleFan, koMeshBase::Normals | koMeshBase::TexCoords);
    mesh->AddBox(FPoint3(2, 3, 4));
    const FPoint3 normals[5] = {{0, 0, -1}, {1, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {0, 1, 0}};
    const FPoint2 uv[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    for (int f = 0; f < 5; f++)
    {
        for (int k = 0; k < 4; k++)
        {
            // Face f owns vertices 4f to 4f + 3, so face 2 is vertices 8 to 11.
            const int i = 4 * f + k;
            EXPECT_EQ(mesh->GetNormal(i).x, normals[f].x);
            EXPECT_EQ(mesh->GetNormal(i).y, normals[f].y);
            EXPECT_EQ(mesh->GetNormal(i).z, normals[f].z);
            EXPECT_EQ(mesh->GetTexCoord(i).x, uv[k].x);
            EXPECT_EQ(mesh->GetTexCoord(i).y, uv[k].y);
            // Every vertex of a face lies on the face's side of the box.
            const FPoint3 p = mesh->GetVertex(i);
            const FPoint3 half(1, 1.5f, 2);
            const FPoint3 centre(0, 1.5f, 0);
            // Projecting onto the normal gives the distance from the centre to the face. For the
            // top face that is 3 - 1.5 = 1.5; for the -x face half.Dot is -1, which is why the
            // absolute value is taken.
            EXPECT_NEAR((p - centre).Dot(normals[f]), std::fabs(half.Dot(normals[f])), 1e-5);
        }
    }
    // The first face: corners 7, 4, 5, 6.
    EXPECT_EQ(mesh->GetVertex(0).x, 1.0f);
    EXPECT_EQ(mesh->GetVertex(0).y, 0.0f);
    EXPECT_EQ(mesh->GetVertex(1).x, -1.0f);
    EXPECT_EQ(mesh->GetVertex(2).y, 3.0f);
    mesh->Release();
}

TEST(koMeshShapesTest, TetrahedronIsRegular)
{
    // Without normals the four faces share 4 vertices. With normals each face needs its own three,
    // giving 12, while the index count stays at 12 in both cases.
    for (int vertexType : {0, static_cast<int>(koMeshBase::Normals)})
    {
        SCOPED_TRACE(vertexType);
        koMesh* mesh = new koMesh(koMeshBase::Triangles, vertexType);
        const FPoint3 centre(1, 2, 3);
        mesh->AddTetrahedron(centre, 1.0f);
        EXPECT_EQ(mesh->VertexCount(), vertexType ? 12 : 4);
        EXPECT_EQ(mesh->IndexCount(), 12);
        for (int i = 0; i < mesh->VertexCount(); i++)
            EXPECT_NEAR((mesh->GetVertex(i) - centre).Length(), 1.0f, 1e-5);
        for (int t = 0; t < 4; t++)
        {
            for (int k = 0; k < 3; k++)
            {
                const FPoint3 a = mesh->GetVertex(static_cast<int>(mesh->GetIndex(3 * t + k)));
                // The modulus closes the triangle: edges 0-1, 1-2 and 2-0.
                const FPoint3 b = mesh->GetVertex(static_cast<int>(mesh->GetIndex(3 * t + (k + 1) % 3)));
                // Edge length of a regular tetrahedron whose corners are 1 away from its centre:
                // the square root of 8/3.
                EXPECT_NEAR((a - b).Length(), 1.632993161858f, 1e-5);
            }
        }
        mesh->Release();
    }
}

TEST(koMeshShapesTest, ApplyMatrixMovesPointsAndTurnsNormals)
{
    koMesh* mesh = new koMesh(koMeshBase::TriangleFan, koMeshBase::Normals);
    mesh->AddBox(FPoint3(2, 2, 2));
    FMat4x4 m;
    m.SetTranslation(10, 20, 30);
    mesh->ApplyMatrix(m);
    // Before the move the box spans x -1 to 1, y 0 to 2 and z -1 to 1, so adding (10, 20, 30)
    // gives a smallest x of 9, a largest y of 22 and a smallest z of 29.
    const Extent e = ExtentOf(mesh);
    EXPECT_NEAR(e.min.x, 9, 1e-5);
    EXPECT_NEAR(e.max.y, 22, 1e-5);
    EXPECT_NEAR(e.min.z, 29, 1e-5);
    EXPECT_EQ(mesh->GetNormal(0).z, -1.0f); // unchanged by a translation
    // Vertex 4 is the first of the second face, the one that looks along +x.
    EXPECT_EQ(mesh->GetNormal(4).x, 1.0f);
    mesh->Release();
}
