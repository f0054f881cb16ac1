// SPDX-License-Identifier: MIT
// Node wrappers: ownership between wrapper and node, searches, copies, transforms, bounds, fog
// and level of detail. Every test drops what it made, so the sanitizer build sees no leak.
#include "scene/koCamera.h"
#include "scene/koGroup.h"
#include "scene/koLOD.h"
#include "scene/koNativeNode.h"
#include "scene/koTransform.h"

#include "SceneTestUtil.h"

#include <gtest/gtest.h>

#include <osg/Fog>

#include <cmath>

namespace
{
koNativeNode* NamedLeaf(const char* name)
{
    koNativeNode* leaf = new koNativeNode(new osg::Node);
    leaf->SetNodeName(name);
    return leaf;
}

void ExpectNear3(const FPoint3& p, float x, float y, float z)
{
    EXPECT_NEAR(p.x, x, 1e-5f);
    EXPECT_NEAR(p.y, y, 1e-5f);
    EXPECT_NEAR(p.z, z, 1e-5f);
}
} // namespace

TEST(koNode, DropNativeFreesOnlyWhatNothingElseHolds)
{
    // A group never added anywhere: node and wrapper go together.
    koGroup* lone = new koGroup;
    Probe<osg::Node> loneNode(lone->GetOsgNode());
    Probe<koGroup> loneWrapper(lone);
    EXPECT_EQ(koNode::FromNative(lone->GetOsgNode()), lone);
    lone->DropNative();
    EXPECT_FALSE(loneNode.Alive());
    EXPECT_FALSE(loneWrapper.Alive());

    // A child still in its group survives DropNative; removed, it is freed.
    koGroup* parent = new koGroup;
    koTransform* child = new koTransform;
    parent->AddChild(child);
    Probe<koTransform> childWrapper(child);
    child->DropNative();
    ASSERT_TRUE(childWrapper.Alive());
    EXPECT_TRUE(parent->HasChild(child));
    EXPECT_TRUE(parent->RemoveChild(child));
    EXPECT_FALSE(parent->RemoveChild(child));
    child->DropNative();
    EXPECT_FALSE(childWrapper.Alive());

    // A group drops its whole subtree, except a child that is held elsewhere too.
    koGroup* shared = new koGroup;
    koGroup* other = new koGroup;
    koNativeNode* leaf = NamedLeaf("leaf");
    koLOD* lod = new koLOD;
    lod->AddChild(leaf);
    parent->AddChild(lod);
    parent->AddChild(shared);
    other->AddChild(shared);
    Probe<koNativeNode> leafWrapper(leaf);
    Probe<koLOD> lodWrapper(lod);
    Probe<koGroup> sharedWrapper(shared);
    parent->DropNative();
    EXPECT_FALSE(leafWrapper.Alive());
    EXPECT_FALSE(lodWrapper.Alive());
    ASSERT_TRUE(sharedWrapper.Alive());
    EXPECT_EQ(other->ChildCount(), 1);
    other->DropNative();
    EXPECT_FALSE(sharedWrapper.Alive());
}

TEST(koNode, WrappersOfUnwrappedAndForeignNodes)
{
    koGroup* root = new koGroup;
    osg::ref_ptr<osg::Group> plain = new osg::Group;
    osg::ref_ptr<osg::Node> foreign = new osg::Node;
    // User data of another kind, as loaded models may carry.
    foreign->setUserData(new osg::Referenced);
    plain->addChild(foreign.get());
    root->GetOsgGroup()->addChild(plain.get());
    plain = nullptr;

    koNode* first = root->ChildAt(0);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(dynamic_cast<koNativeNode*>(first), nullptr);
    EXPECT_EQ(root->ChildAt(0), first);
    EXPECT_EQ(root->ChildAt(1), nullptr);

    EXPECT_EQ(koNode::FromNative(foreign.get()), nullptr);
    koNode* leaf = koNode::WrapNative(foreign.get());
    EXPECT_EQ(koNode::FromNative(foreign.get()), leaf);
    foreign = nullptr;

    // The parent of the plain group is the root's own wrapper; a second parent does not exist.
    EXPECT_EQ(first->ParentAt(0), root);
    EXPECT_EQ(first->ParentAt(1), nullptr);
    EXPECT_EQ(first->ParentAt(-1), nullptr);
    // The leaf's parent is wrapped, but not as a group: that wrapper stays (its holder still
    // uses it) and no group wrapper is given.
    EXPECT_EQ(leaf->ParentAt(0), nullptr);
    EXPECT_EQ(koNode::FromNative(first->GetOsgNode()), first);
    // A parent without a wrapper gets a group wrapper.
    osg::ref_ptr<osg::Group> bare = new osg::Group;
    bare->addChild(leaf->GetOsgNode());
    root->GetOsgGroup()->addChild(bare.get());
    bare = nullptr;
    koGroup* leafParent = leaf->ParentAt(1);
    ASSERT_NE(leafParent, nullptr);
    EXPECT_EQ(koNode::FromNative(leafParent->GetOsgNode()), leafParent);
    EXPECT_TRUE(leafParent->HasChild(leaf));
    EXPECT_EQ(root->ChildAt(1), leafParent);

    Probe<osg::Node> rootNode(root->GetOsgNode());
    root->DropNative();
    EXPECT_FALSE(rootNode.Alive());
}

TEST(koNode, SearchesByExactNameAndBySubstring)
{
    koGroup* root = new koGroup;
    root->SetNodeName("root");
    koTransform* house = new koTransform;
    house->SetNodeName("House");
    koNativeNode* roof = NamedLeaf("Roof");
    koNativeNode* garage = NamedLeaf("Garage roof");
    house->AddChild(roof);
    root->AddChild(house);
    root->AddChild(garage);
    // A native group without a wrapper hides its subtree from the exact search only.
    osg::ref_ptr<osg::Group> plain = new osg::Group;
    osg::ref_ptr<osg::Node> hidden = new osg::Node;
    hidden->setName("Chimney");
    plain->addChild(hidden.get());
    root->GetOsgGroup()->addChild(plain.get());

    EXPECT_EQ(root->FindDescendant("root"), root);
    EXPECT_EQ(root->FindDescendant("Roof"), roof);
    EXPECT_EQ(root->FindDescendant("roof"), nullptr);
    EXPECT_EQ(root->FindDescendant("Chimney"), nullptr);
    EXPECT_EQ(root->FindDescendant(nullptr), nullptr);

    struct Case
    {
        const char* text;
        bool descend;
        koNode* expected; // null: no hit, or checked by name below
        const char* expectedName;
    };
    const Case cases[] = {
        {"oof", true, garage, nullptr},   // "Roof", then the later sibling "Garage roof" wins
        {"Roo", true, roof, nullptr},
        {"House", false, house, nullptr},
        {"Roof", false, nullptr, nullptr}, // not a direct child
        {"Chim", true, nullptr, "Chimney"},
        {"root", false, nullptr, nullptr}, // without descend the group itself is not examined
        {"zzz", true, nullptr, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        koNode* hit = root->FindByNativeName(c.text, c.descend);
        if (c.expectedName)
        {
            ASSERT_NE(hit, nullptr);
            EXPECT_STREQ(hit->GetNodeName(), c.expectedName);
            EXPECT_NE(dynamic_cast<koNativeNode*>(hit), nullptr);
        }
        else
        {
            EXPECT_EQ(hit, c.expected);
        }
    }
    // A hit on a native transform or group is wrapped as one.
    osg::ref_ptr<osg::MatrixTransform> mt = new osg::MatrixTransform;
    mt->setName("Mast");
    plain->addChild(mt.get());
    EXPECT_NE(dynamic_cast<koTransform*>(root->FindByNativeName("Mast")), nullptr);
    plain->setName("Yard");
    EXPECT_NE(dynamic_cast<koGroup*>(root->FindByNativeName("Yard")), nullptr);
    EXPECT_EQ(roof->FindByNativeName("Roof"), nullptr); // not a group
    mt = nullptr;
    plain = nullptr;
    hidden = nullptr;

    Probe<osg::Node> rootNode(root->GetOsgNode());
    root->DropNative();
    EXPECT_FALSE(rootNode.Alive());
}

TEST(koNode, DuplicatesLeaveTheOriginalIntact)
{
    koNativeNode* leaf = NamedLeaf("leaf");
    EXPECT_EQ(leaf->Duplicate(false), leaf);
    koNode* copy = leaf->Duplicate(true);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, leaf);
    EXPECT_NE(copy->GetOsgNode(), leaf->GetOsgNode());
    // The copied node must not take over the original's wrapper, nor the other way round.
    EXPECT_EQ(koNode::FromNative(leaf->GetOsgNode()), leaf);
    EXPECT_EQ(koNode::FromNative(copy->GetOsgNode()), copy);
    EXPECT_STREQ(copy->GetNodeName(), "leaf");
    copy->DropNative();
    leaf->DropNative();

    // A camera with children: wrapped ones copied through their wrappers, a native subtree
    // copied natively, its wrapped node not handed to the copy.
    koCamera* camera = new koCamera;
    camera->SetFarPlane(5000.0f);
    camera->SetOrthographic(true);
    camera->TranslatePost(FPoint3(1, 2, 3));
    koTransform* wrapped = new koTransform;
    camera->AddChild(wrapped);
    osg::ref_ptr<osg::Group> plain = new osg::Group;
    koNativeNode* inner = NamedLeaf("inner");
    plain->addChild(inner->GetOsgNode());
    camera->GetOsgGroup()->addChild(plain.get());
    plain = nullptr;

    koCamera* deep = dynamic_cast<koCamera*>(camera->Duplicate(true));
    ASSERT_NE(deep, nullptr);
    EXPECT_FLOAT_EQ(deep->GetFarPlane(), 5000.0f);
    EXPECT_TRUE(deep->IsOrthographic());
    ExpectNear3(deep->GetTranslation(), 1, 2, 3);
    ASSERT_EQ(deep->ChildCount(), 2);
    EXPECT_NE(deep->ChildAt(0), wrapped);
    EXPECT_NE(dynamic_cast<koTransform*>(deep->ChildAt(0)), nullptr);
    osg::Group* copiedPlain = deep->GetOsgGroup()->getChild(1)->asGroup();
    ASSERT_NE(copiedPlain, nullptr);
    EXPECT_NE(copiedPlain->getChild(0), inner->GetOsgNode());
    EXPECT_EQ(koNode::FromNative(copiedPlain->getChild(0)), nullptr);
    EXPECT_EQ(koNode::FromNative(inner->GetOsgNode()), inner);

    koNode* shallow = camera->Duplicate(false);
    ASSERT_NE(shallow, nullptr);
    EXPECT_EQ(static_cast<koCamera*>(shallow)->ChildAt(0), wrapped);

    Probe<koTransform> wrappedProbe(wrapped);
    Probe<koNativeNode> innerProbe(inner);
    shallow->DropNative();
    EXPECT_TRUE(wrappedProbe.Alive());
    deep->DropNative();
    camera->DropNative();
    EXPECT_FALSE(wrappedProbe.Alive());
    EXPECT_FALSE(innerProbe.Alive());
}

TEST(koTransform, MatrixOperations)
{
    koTransform* t = new koTransform;
    ExpectNear3(t->GetForward(), 0, 0, -1);

    t->SetTranslation(FPoint3(10, 0, 0));
    t->RotateInPlace(FPoint3(0, 1, 0), M_PI);
    ExpectNear3(t->GetTranslation(), 10, 0, 0);
    ExpectNear3(t->GetForward(), 0, 0, 1);

    // SetTranslation keeps the rotation; Pre moves along the node's own (turned) axes.
    t->SetTranslation(FPoint3(0, 0, 0));
    ExpectNear3(t->GetForward(), 0, 0, 1);
    t->TranslatePre(FPoint3(0, 0, -1)); // forward
    ExpectNear3(t->GetTranslation(), 0, 0, 1);
    t->TranslatePost(FPoint3(0, 0, -1)); // in the parent's frame
    ExpectNear3(t->GetTranslation(), 0, 0, 0);

    t->ResetMatrix();
    t->RotatePost(FPoint3(0, 1, 0), M_PI / 2); // turn left: -Z becomes -X
    ExpectNear3(t->GetForward(), -1, 0, 0);
    t->ScalePre(2, 2, 2);
    ExpectNear3(t->GetForward(), -2, 0, 0);

    // SetMatrix / GetMatrix exchange rows and columns with the native matrix.
    FMat4x4 m;
    m.SetIdentity();
    m.SetTranslation(4, 5, 6);
    m.m[0][1] = 0.5f;
    t->SetMatrix(m);
    const osg::Matrix& native = t->GetOsgTransform()->getMatrix();
    EXPECT_DOUBLE_EQ(native(3, 0), 4.0);
    EXPECT_DOUBLE_EQ(native(3, 2), 6.0);
    EXPECT_DOUBLE_EQ(native(1, 0), 0.5);
    FMat4x4 back;
    t->GetMatrix(back);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_FLOAT_EQ(back.m[r][c], m.m[r][c]);

    // Aiming keeps the position and looks at the point.
    t->ResetMatrix();
    t->SetTranslation(FPoint3(5, 0, 5));
    t->AimAt(FPoint3(5, 0, -5), false);
    ExpectNear3(t->GetTranslation(), 5, 0, 5);
    ExpectNear3(t->GetForward(), 0, 0, -1);
    t->AimAt(FPoint3(15, 0, 5), false);
    ExpectNear3(t->GetForward(), 1, 0, 0);
    t->DropNative();
}

TEST(koNode, BoundsOfTransformedSubtrees)
{
    koGroup* root = new koGroup;
    koTransform* a = new koTransform;
    koTransform* b = new koTransform;
    a->TranslatePost(FPoint3(10, 0, 0));
    b->ScalePre(2, 2, 2);
    b->TranslatePost(FPoint3(0, -5, 0));
    a->AddChild(new koNativeNode(MakeQuadGeode(0, 0, 1, 1).get()));
    b->AddChild(new koNativeNode(MakeQuadGeode(0, 0, 1, 1).get()));
    root->AddChild(a);
    root->AddChild(b);

    FBox3 box;
    root->ComputeBoundBox(box);
    ExpectNear3(box.min, 0, -5, 0);
    ExpectNear3(box.max, 11, 1, 0);

    koGroup* empty = new koGroup;
    empty->ComputeBoundBox(box);
    EXPECT_GT(box.min.x, box.max.x);
    empty->DropNative();

    // The sphere of a's leaf in a's frame, then moved into the world.
    koNode* leaf = a->ChildAt(0);
    FSphere local, world;
    leaf->ComputeBoundSphere(local, false);
    leaf->ComputeBoundSphere(world, true);
    ExpectNear3(local.center, 0.5f, 0.5f, 0);
    ExpectNear3(world.center, 10.5f, 0.5f, 0);
    EXPECT_FLOAT_EQ(world.radius, local.radius);
    EXPECT_FALSE(root->HasParticleEmitter());

    root->SetShown(false);
    EXPECT_FALSE(root->IsShown());
    EXPECT_EQ(root->GetOsgNode()->getNodeMask(), 0u);
    root->SetShown(true);
    EXPECT_EQ(root->GetOsgNode()->getNodeMask(), 0xffffffffu);
    root->DropNative();
}

TEST(koNode, FogByType)
{
    struct Case
    {
        int type;
        bool set;
        osg::Fog::Mode mode;
    };
    const Case cases[] = {
        {0, true, osg::Fog::LINEAR},
        {1, true, osg::Fog::EXP},
        {2, true, osg::Fog::EXP2},
        {3, false, osg::Fog::LINEAR},
        {-1, false, osg::Fog::LINEAR},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        koGroup* g = new koGroup;
        g->ApplyFog(true, 10, 200, RGBf(0.5f, 0.6f, 0.7f), c.type);
        osg::StateSet* ss = g->GetOsgNode()->getStateSet();
        ASSERT_NE(ss, nullptr);
        const osg::Fog* fog = dynamic_cast<const osg::Fog*>(ss->getAttribute(osg::StateAttribute::FOG));
        EXPECT_EQ(fog != nullptr, c.set);
        if (fog)
        {
            EXPECT_EQ(fog->getMode(), c.mode);
            EXPECT_FLOAT_EQ(fog->getDensity(), 0.25f);
            EXPECT_FLOAT_EQ(fog->getStart(), 10.0f);
            EXPECT_FLOAT_EQ(fog->getEnd(), 200.0f);
            EXPECT_FLOAT_EQ(fog->getColor().b(), 0.7f);
            EXPECT_EQ(ss->getMode(GL_FOG), osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
            g->ApplyFog(false, 0, 0, RGBf(), c.type);
            EXPECT_EQ(ss->getMode(GL_FOG) & osg::StateAttribute::ON, 0u);
            EXPECT_EQ(ss->getAttribute(osg::StateAttribute::FOG), fog);
        }
        g->DropNative();
    }
}

TEST(koLOD, RangesAndCentre)
{
    koLOD* lod = new koLOD;
    for (int i = 0; i < 3; ++i)
        lod->AddChild(new koGroup);
    const float distances[] = {0, 100, 500};
    lod->SetRanges(distances, 3);
    osg::LOD* native = lod->GetOsgLOD();
    EXPECT_EQ(native->getCenterMode(), osg::LOD::USER_DEFINED_CENTER);
    EXPECT_FLOAT_EQ(native->getMinRange(0), 0);
    EXPECT_FLOAT_EQ(native->getMaxRange(0), 100);
    EXPECT_FLOAT_EQ(native->getMinRange(1), 100);
    EXPECT_FLOAT_EQ(native->getMaxRange(1), 500);
    EXPECT_FLOAT_EQ(native->getMinRange(2), 500);
    EXPECT_FLOAT_EQ(native->getMaxRange(2), 1e10f);
    lod->SetCenter(FPoint3(1, 2, 3));
    EXPECT_FLOAT_EQ(native->getCenter().z(), 3);
    // A duplicate of a level-of-detail group is a plain group.
    koNode* copy = lod->Duplicate(true);
    EXPECT_EQ(dynamic_cast<koLOD*>(copy), nullptr);
    EXPECT_EQ(static_cast<koGroup*>(copy)->ChildCount(), 3);
    copy->DropNative();
    lod->DropNative();
}
