// SPDX-License-Identifier: MIT
// Long strips split into meshes of bounded size, and the wire sphere.
#include "scene/koGeom.h"
#include "scene/koMaterialArray.h"
#include "scene/koMesh.h"
#include "scene/koMeshFactory.h"

#include "SceneTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// The x coordinates of the run's vertices.
std::vector<int> RunXs(koMesh* mesh, int run)
{
    // Runs lie back to back in one index list, so run r starts at the sum of the lengths before
    // it. In a mesh with runs of 2 and 2, run 1 starts at position 2.
    int first = 0;
    for (int r = 0; r < run; r++)
        first += mesh->GetLength(r);
    std::vector<int> xs;
    for (int i = 0; i < mesh->GetLength(run); i++)
        xs.push_back(static_cast<int>(mesh->GetVertex(static_cast<int>(mesh->GetIndex(first + i))).x));
    return xs;
}
} // namespace

// Ten vertices against a limit of 4 give meshes of 5, 5 and 2. The count is 12, not 10, because
// vertices 5 and 9 are stored twice: each ends one mesh and starts the next, so the drawn line has
// no gap at a split.
TEST(koMeshFactoryTest, SplitsALongStripAtTheLimit)
{
    koGeom* geom = new koGeom;
    {
        // The inner block ends the factory's life before the mesh count is read again below. The 4
        // is the split limit and the 3 comes back as each mesh's material index.
        koMeshFactory factory(geom, koMeshBase::LineStrip, 0, 4, 3);
        EXPECT_EQ(factory.BeginPrimitive(), 0);
        for (int i = 1; i <= 10; i++)
            factory.AddVertex(FPoint3(static_cast<float>(i), 0, 0));
        factory.EndPrimitive();
        const std::vector<koMesh*>& meshes = factory.Meshes();
        ASSERT_EQ(meshes.size(), 3u);
        const int counts[] = {5, 5, 2};
        const std::vector<int> runs[] = {{1, 2, 3, 4, 5}, {5, 6, 7, 8, 9}, {9, 10}};
        for (int m = 0; m < 3; m++)
        {
            SCOPED_TRACE(m);
            EXPECT_EQ(meshes[m]->VertexCount(), counts[m]);
            ASSERT_EQ(meshes[m]->LengthCount(), 1);
            EXPECT_EQ(RunXs(meshes[m], 0), runs[m]);
            EXPECT_EQ(meshes[m]->GetMatIndex(), 3);
            EXPECT_EQ(geom->MeshAt(m), meshes[m]);
        }

        // A second strip continues in the current mesh; an empty one adds nothing.
        EXPECT_EQ(factory.BeginPrimitive(), 2);
        factory.EndPrimitive();
        // Ending a primitive without vertices must not record a run of length 0, or the next strip
        // would become run 2 instead of run 1.
        EXPECT_EQ(meshes[2]->LengthCount(), 1);
        factory.BeginPrimitive();
        factory.AddVertex(FPoint3(20, 0, 0));
        factory.AddVertex(FPoint3(21, 0, 0));
        factory.EndPrimitive();
        ASSERT_EQ(factory.Meshes().size(), 3u); // 4 vertices: full, not yet split
        EXPECT_EQ(RunXs(meshes[2], 1), (std::vector<int>{20, 21}));
    }
    EXPECT_EQ(geom->MeshCount(), 3); // the meshes outlive the factory
    // The probe has to be taken while the geometry still exists; it then tells whether dropping
    // the geometry also freed its node.
    Probe<osg::Node> node(geom->GetOsgNode());
    geom->DropNative();
    EXPECT_FALSE(node.Alive());
}

// A vertex added outside a primitive still creates the first mesh, but it belongs to no run. The
// unmatched EndPrimitive must not turn it into one either.
TEST(koMeshFactoryTest, VertexBeforeAnyPrimitiveIsOnlyAppended)
{
    koGeom* geom = new koGeom;
    koMeshFactory factory(geom, koMeshBase::LineStrip, 0, 4, -1);
    factory.AddVertex(FPoint3(1, 0, 0));
    ASSERT_EQ(factory.Meshes().size(), 1u);
    EXPECT_EQ(factory.Meshes()[0]->VertexCount(), 1);
    EXPECT_EQ(factory.Meshes()[0]->LengthCount(), 0);
    factory.EndPrimitive();
    EXPECT_EQ(factory.Meshes()[0]->LengthCount(), 0);
    geom->DropNative();
}

TEST(koMeshFactoryTest, WireSphere)
{
    const FSphere sphere(FPoint3(1, 2, 3), 10.0f);
    // 24 segments give 25 vertices per circle, since the first point is repeated to close the
    // strip; six circles make 150.
    koMesh* mesh = CreateSphereWireMesh(sphere, 24);
    EXPECT_EQ(mesh->GetPrimType(), koMeshBase::LineStrip);
    ASSERT_EQ(mesh->VertexCount(), 150);
    ASSERT_EQ(mesh->LengthCount(), 6);
    for (int k = 0; k < 6; k++)
    {
        SCOPED_TRACE(k);
        EXPECT_EQ(mesh->GetLength(k), 25);
        const int first = k * 25;
        // Each circle closes on its first point and has radius 0.9 x 10 about its axis.
        const FPoint3 p0 = mesh->GetVertex(first), pn = mesh->GetVertex(first + 24);
        EXPECT_NEAR((p0 - pn).Length(), 0.0f, 1e-4);
        const int axis = k % 3; // about z, x, y
        const float offsets[3] = {mesh->GetVertex(first + 5).z - 3, mesh->GetVertex(first + 5).x - 1,
                                  mesh->GetVertex(first + 5).y - 2};
        EXPECT_NEAR(offsets[axis], k < 3 ? -0.09f : 0.09f, 1e-4); // pairs 0.018 x radius apart
        // Samples vertices 0, 6, 12, 18 and 24, so the closing vertex is checked too.
        for (int j = 0; j < 25; j += 6)
        {
            // Clearing the component along the axis leaves the distance from the axis. With the
            // 0.09 offset left in, the length would be about 9.00045, outside the tolerance.
            FPoint3 d = mesh->GetVertex(first + j) - sphere.center;
            if (axis == 0)
                d.z = 0;
            else if (axis == 1)
                d.x = 0;
            else
                d.y = 0;
            EXPECT_NEAR(d.Length(), 9.0f, 1e-4);
        }
    }
    mesh->Release();

    koGeom* geom = CreateBoundSphereGeom(sphere, 8);
    ASSERT_EQ(geom->MeshCount(), 1);
    // Six circles of 8 + 1 vertices.
    EXPECT_EQ(geom->MeshAt(0)->VertexCount(), 54);
    koMaterial* material = geom->MaterialAt(0);
    ASSERT_NE(material, nullptr);
    EXPECT_FALSE(material->GetLighting());
    EXPECT_FALSE(material->GetCulling());
    EXPECT_EQ(material->GetDiffuse(), RGBAf(1, 1, 0, 1));
    EXPECT_EQ(geom->GetMaterials()->referenceCount(), 1); // the geometry's only
    Probe<osg::Node> node(geom->GetOsgNode());
    geom->DropNative();
    EXPECT_FALSE(node.Alive());
}
