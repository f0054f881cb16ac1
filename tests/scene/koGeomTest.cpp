// SPDX-License-Identifier: MIT
// Geometry nodes: materials per mesh, text beside meshes, shared meshes and their release; the
// visibility tests of self-drawn geometry; segment hits through wrapped geometry.
#include "scene/NodeHit.h"
#include "scene/OsgDynMesh.h"
#include "scene/koDynGeom.h"
#include "scene/koGeom.h"
#include "scene/koGroup.h"
#include "scene/koMaterialArray.h"
#include "scene/koMesh.h"
#include "scene/koTextMesh.h"
#include "scene/koTransform.h"

#include "SceneTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
koMesh* NewTriangle(int vertexType = 0)
{
    koMesh* mesh = new koMesh(koMeshBase::Triangles, vertexType, 3);
    mesh->AddVertex(FPoint3(0, 0, 0));
    mesh->AddVertex(FPoint3(1, 0, 0));
    mesh->AddVertex(FPoint3(0, 1, 0));
    mesh->AddTri(0, 1, 2);
    return mesh;
}

// Self-drawn geometry that draws nothing, for the visibility tests.
class TestDynGeom : public koDynGeom
{
public:
    void RenderDynamic() override {}
    void ComputeDynamicBounds(FBox3& box) override { box = FBox3(FPoint3(-1, -2, -3), FPoint3(1, 2, 3)); }
    void CullDynamic(koCamera*) override {}
    float planes[6][4] = {};
};
} // namespace

TEST(koGeomTest, MeshMaterials)
{
    koMaterialArray* materials = new koMaterialArray;
    const int unlit = materials->AddRGBMaterialFromDiffuse(RGBf(0.5f, 0.5f, 0.5f), true, false);
    const int lit = materials->AddRGBMaterialFromDiffuse(RGBf(0.2f, 0.4f, 0.6f), true, true);
    koGeom* geom = new koGeom;
    geom->SetMaterials(materials);
    geom->SetMaterials(materials); // the same array again changes nothing
    EXPECT_EQ(materials->referenceCount(), 2);
    materials->Release();

    struct Case
    {
        const char* what;
        int vertexType;
        int material;
        bool takesStateSet;
        bool overallColour;
    } cases[] = {
        {"unlit, no vertex colours", 0, unlit, true, true},
        {"unlit, vertex colours kept", koMeshBase::Colors, unlit, true, false},
        {"lit", 0, lit, true, false},
        {"index -1", 0, -1, false, false},
        {"index past the array", 0, 7, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        koMesh* mesh = NewTriangle(c.vertexType);
        if (c.vertexType & koMeshBase::Colors)
            for (int i = 0; i < 3; i++)
                mesh->SetColor(i, RGBAf(1, 0, 0, 1));
        geom->AddMesh(mesh, c.material);
        EXPECT_EQ(mesh->GetMatIndex(), c.material);
        osg::Geometry* g = mesh->GetOsgGeometry();
        EXPECT_EQ(g->getStateSet() != nullptr, c.takesStateSet);
        if (c.takesStateSet)
        {
            EXPECT_EQ(g->getStateSet(), geom->MaterialAt(c.material)->GetOsgStateSet());
        }
        const auto* colours = dynamic_cast<const osg::Vec4Array*>(g->getColorArray());
        if (c.overallColour)
        {
            ASSERT_NE(colours, nullptr);
            EXPECT_EQ(g->getColorBinding(), osg::Geometry::BIND_OVERALL);
            ASSERT_EQ(colours->size(), 1u);
            EXPECT_EQ((*colours)[0], osg::Vec4(0.5f, 0.5f, 0.5f, 1.0f));
        }
        else if (c.vertexType & koMeshBase::Colors)
        {
            EXPECT_EQ(g->getColorBinding(), osg::Geometry::BIND_PER_VERTEX);
            EXPECT_EQ(mesh->GetColor(0), RGBAf(1, 0, 0, 1));
        }
        else
            EXPECT_NE(g->getColorBinding(), osg::Geometry::BIND_OVERALL);
        mesh->Release();
    }
    EXPECT_EQ(geom->MaterialAt(-1), nullptr);
    EXPECT_EQ(geom->MaterialAt(2), nullptr);
    EXPECT_EQ(geom->MeshCount(), 5);
    Probe<osg::Node> node(geom->GetOsgNode());
    geom->DropNative();
    EXPECT_FALSE(node.Alive());
}

TEST(koGeomTest, TextBesideMeshesAndSharedMeshes)
{
    koGeom* geom = new koGeom;
    koMesh* mesh = NewTriangle();
    geom->AddMesh(mesh, -1);
    koTextMesh* text = new koTextMesh(nullptr, 2.0f, true);
    geom->AddTextMesh(text);
    EXPECT_EQ(geom->MeshCount(), 2);
    EXPECT_EQ(geom->MeshAt(0), mesh);
    EXPECT_EQ(geom->MeshAt(1), nullptr); // the text mesh
    EXPECT_EQ(geom->MeshAt(2), nullptr);
    osg::StateSet* ss = geom->GetOsgGeode()->getStateSet();
    ASSERT_NE(ss, nullptr);
    EXPECT_EQ(ss->getMode(GL_LIGHTING), osg::StateAttribute::OFF);
    EXPECT_EQ(ss->getMode(GL_CULL_FACE), osg::StateAttribute::ON);

    // A duplicate shares the meshes: a change of a vertex shows in both.
    koGeom* copy = static_cast<koGeom*>(geom->Duplicate(true));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->MeshCount(), 2);
    EXPECT_EQ(copy->MeshAt(0), mesh);
    mesh->SetVertex(1, FPoint3(5, 0, 0));
    EXPECT_EQ(copy->MeshAt(0)->GetVertex(1).x, 5.0f);
    EXPECT_EQ(copy->GetOsgGeode()->getStateSet()->getMode(GL_LIGHTING), osg::StateAttribute::OFF);

    // Taking the shared mesh out of one node leaves it alive in the other.
    Probe<osg::Geometry> geometry(mesh->GetOsgGeometry());
    Probe<osgText::Text> drawable(text->GetOsgText());
    mesh->Release();
    text->Release();
    EXPECT_TRUE(geom->RemoveMesh(mesh));
    EXPECT_FALSE(geom->RemoveMesh(mesh));
    EXPECT_EQ(geom->MeshCount(), 1);
    EXPECT_TRUE(geometry.Alive());
    EXPECT_EQ(copy->MeshAt(0)->GetVertex(1).x, 5.0f);

    geom->DropNative();
    EXPECT_TRUE(drawable.Alive()); // still in the copy
    Probe<osg::Node> copyNode(copy->GetOsgNode());
    copy->DropNative();
    EXPECT_FALSE(copyNode.Alive());
    EXPECT_FALSE(geometry.Alive());
    EXPECT_FALSE(drawable.Alive());
}

TEST(koGeomTest, RemovedMeshHeldByTheCallerLivesOn)
{
    koGeom* geom = new koGeom;
    koMesh* mesh = NewTriangle();
    geom->AddMesh(mesh, -1);
    Probe<osg::Geometry> geometry(mesh->GetOsgGeometry());
    EXPECT_TRUE(geom->RemoveMesh(mesh));
    EXPECT_TRUE(geometry.Alive());
    EXPECT_EQ(mesh->referenceCount(), 2); // the caller's and the geometry's
    mesh->Release();
    EXPECT_FALSE(geometry.Alive());
    geom->DropNative();
}

TEST(koGeomTest, DynamicGeometryVisibility)
{
    TestDynGeom* dyn = new TestDynGeom;
    // The box -10..10 in x and y: left, right, bottom, top, near, far, positive outside.
    const float planes[6][4] = {{-1, 0, 0, -10}, {1, 0, 0, -10}, {0, -1, 0, -10},
                                {0, 1, 0, -10},  {0, 0, 1, -1},  {0, 0, -1, -100}};
    std::memcpy(dyn->planes, planes, sizeof planes);
    dyn->SetCullPlanes(dyn->planes);

    struct Sphere
    {
        FPoint3 c;
        float r;
        int want;
    } spheres[] = {
        {{0, 0, -50}, 1, 2},   // inside
        {{-10, 0, -50}, 2, 1}, // straddles the left plane
        {{-20, 0, -50}, 2, 0}, // beyond the left plane
        {{0, 0, -500}, 1, 2},  // beyond the far plane, inside the side planes
        {{0, 15, -50}, 3, 0},  // above the top plane
    };
    for (const Sphere& s : spheres)
        EXPECT_EQ(dyn->SphereVisibility(s.c, s.r), s.want) << s.c.x << "," << s.c.y << "," << s.c.z;

    struct Tri
    {
        FPoint3 a, b, c;
        float tolerance;
        int want;
    } tris[] = {
        {{0, 0, -5}, {1, 0, -5}, {0, 1, -5}, 0, 2},
        {{-20, 0, -5}, {20, 0, -5}, {21, 1, -5}, 0, 1}, // one corner left, two right
        {{-20, 0, -5}, {-21, 5, -5}, {-30, 1, -5}, 0, 0},
        {{-10.5f, 0, -5}, {-11, 5, -5}, {-10.5f, 1, -5}, 2, 2}, // within the tolerance
        {{5, 5, -5}, {15, 5, -5}, {5, 15, -5}, 0, 1},
    };
    for (const Tri& t : tris)
        EXPECT_EQ(dyn->TriangleVisibility(t.a, t.b, t.c, t.tolerance), t.want) << t.a.x << "," << t.b.x;

    // Before the first draw there is no state to apply a material to.
    koMaterialArray* materials = new koMaterialArray;
    materials->AddRGBMaterialFromDiffuse(RGBf(1, 0, 0));
    EXPECT_EQ(dyn->GetDynMesh()->GetState(), nullptr);
    dyn->ApplyMaterialState(materials->GetAt(0));
    materials->Release();

    // The drawable's bound is the owner's answer; a copy of it draws for no owner.
    const osg::BoundingBox& bb = dyn->GetDynMesh()->getBoundingBox();
    EXPECT_EQ(bb.xMin(), -1.0f);
    EXPECT_EQ(bb.zMax(), 3.0f);
    EXPECT_STREQ(dyn->GetDynMesh()->className(), "OsgDynMesh");
    osg::ref_ptr<osg::Object> clone = dyn->GetDynMesh()->clone(osg::CopyOp::DEEP_COPY_ALL);
    EXPECT_TRUE(dyn->GetDynMesh()->isSameKindAs(clone.get()));
    EXPECT_EQ(static_cast<OsgDynMesh*>(clone.get())->GetOwner(), nullptr);
    EXPECT_EQ(dyn->MeshCount(), 1);
    EXPECT_EQ(dyn->MeshAt(0), nullptr);
    Probe<osg::Node> node(dyn->GetOsgNode());
    dyn->DropNative();
    EXPECT_FALSE(node.Alive());
}

TEST(SegmentHitsTest, TwoStackedBoxesNearerFirst)
{
    // Two unit boxes, one on y 0..1 in a geometry node, one on y 3..4 in a plain geode; each under
    // a wrapped transform.
    koGroup* root = new koGroup;
    koTransform* places[2];
    koGeom* lower = new koGeom;
    koMesh* box = new koMesh(koMeshBase::TriangleFan, koMeshBase::Normals);
    box->AddBox(FPoint3(1, 1, 1));
    lower->AddMesh(box, -1);
    osg::ref_ptr<osg::Geode> upper = new osg::Geode;
    upper->addDrawable(box->GetOsgGeometry());
    for (int i = 0; i < 2; i++)
    {
        places[i] = new koTransform;
        places[i]->TranslatePost(FPoint3(0, i * 3.0f, 0));
        root->AddChild(places[i]);
    }
    places[0]->AddChild(lower);
    places[1]->GetOsgGroup()->addChild(upper.get());

    // From above, straight down: the upper box's top first. The wrapped geometry node is the
    // deepest wrapped node of its hit; the plain geode's hit names its transform.
    std::vector<NodeHit> hits;
    ASSERT_EQ(CollectSegmentHits(root, FPoint3(0.1f, 10, 0.1f), FPoint3(0.1f, -10, 0.1f), hits, false, false), 2);
    EXPECT_EQ(hits[0].node, places[1]);
    EXPECT_EQ(hits[1].node, lower);
    EXPECT_NEAR(hits[0].point.y, 4.0f, 1e-4);
    EXPECT_NEAR(hits[0].distance, 6.0f, 1e-4);
    EXPECT_NEAR(hits[1].point.y, 1.0f, 1e-4);
    EXPECT_NEAR(hits[1].distance, 9.0f, 1e-4);

    // A miss keeps the list's length.
    EXPECT_EQ(CollectSegmentHits(root, FPoint3(5, 10, 5), FPoint3(5, -10, 5), hits, false, false), 2);
    // From below (the boxes have no bottom face), local points, native hits: appended, and the
    // whole list sorted.
    ASSERT_EQ(CollectSegmentHits(root, FPoint3(0.1f, -10, 0.1f), FPoint3(0.1f, 10, 0.1f), hits, true, true), 4);
    EXPECT_NEAR(hits[2].distance, 11.0f, 1e-4);
    EXPECT_EQ(hits[2].node, lower);
    EXPECT_NEAR(hits[3].distance, 14.0f, 1e-4);
    EXPECT_NEAR(hits[3].point.y, 1.0f, 1e-4); // the upper box's top in its own frame
    ASSERT_NE(hits[3].node, nullptr);
    EXPECT_EQ(hits[3].node->GetOsgNode(), upper.get()); // a new wrapper over the plain geode
    EXPECT_EQ(koNode::FromNative(upper.get()), hits[3].node);

    EXPECT_EQ(CollectSegmentHits(nullptr, FPoint3(), FPoint3(0, 1, 0), hits, false, false), 4);
    box->Release();
    upper = nullptr;
    Probe<osg::Node> node(root->GetOsgNode());
    root->DropNative();
    EXPECT_FALSE(node.Alive());
}
