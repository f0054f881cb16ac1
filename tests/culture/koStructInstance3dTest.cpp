// SPDX-License-Identifier: MIT
// Placed models: the container matrix (scale, turn, ground, roads, absolute elevation), the
// "BuildingModels/" fallback, rebuilds, content items replacing file models, highlight, distance
// and refused file names.
#include "culture/koStructure3d.h"

#include "CultureTestSupport.h"
#include "support/LogCapture.h"

#include "culture/koContentManager3d.h"
#include "geodata/LocalCoordConverter.h"
#include "scene/ModelCache.h"
#include "scene/koGeom.h"
#include "scene/koTransform.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace culturetest;

class PlacedModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ClearModelCache();
        // Tests ask for plain "hut.osgt", so finding it depends on the fallback folder.
        _data.WriteModel("BuildingModels/hut.osgt");
        _terrain.field = &_field;
        // The converter is global; without the restore in TearDown, later tests in the same
        // process would run with this field's one.
        _savedWorld = WorldConverter;
        WorldConverter = _field.GetConverter();
    }
    void TearDown() override
    {
        WorldConverter = _savedWorld;
        ClearModelCache();
    }

    DataTree _data;
    TestField _field{10.0f};
    TestTerrain _terrain;
    LocalCoordConverter _savedWorld;
};

TEST_F(PlacedModelTest, ContainerMatrix)
{
    // The fourth row shows the order of steps: scale 2 takes (1, 0, 0) to (2, 0, 0), the quarter
    // turn takes that to (0, 0, -2), and the move to (50, 10 + 1.5, -50) gives (50, 11.5, -52).
    struct Case
    {
        float scale, rotation;
        bool absolute;
        float offset, x;
        FPoint3 expected; // where the model's point (1, 0, 0) lands
    } cases[] = {
        {1.0f, 0.0f, false, 0.0f, 50, FPoint3(51, 10, -50)},
        {2.0f, 0.0f, false, 0.0f, 50, FPoint3(52, 10, -50)},
        {1.0f, float(M_PI / 2), false, 0.0f, 50, FPoint3(50, 10, -51)},
        {2.0f, float(M_PI / 2), false, 1.5f, 50, FPoint3(50, 11.5f, -52)},
        {1.0f, 0.0f, true, 5.0f, 50, FPoint3(51, 5, -50)},
        {1.0f, 0.0f, false, 0.0f, 15, FPoint3(16, 10.5f, -50)},  // on the road
        {1.0f, 0.0f, false, 2.0f, -40, FPoint3(-39, 2, -50)},    // off the field: ground 0
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.scale << " " << c.rotation << " " << c.absolute << " " << c.x);
        koStructInstance3d model;
        model.SetValueString("filename", "hut.osgt");
        model.m_location = DPoint2(c.x, 50);
        model.m_scale = c.scale;
        model.m_rotation = c.rotation;
        model.SetAbsolute(c.absolute);
        model.SetElevationOffset(c.offset);
        ASSERT_TRUE(model.BuildNode(&_terrain));
        // A relative model sits on the ground height plus its offset. With absolute set, the
        // offset is the elevation itself: 5, not 10 + 5.
        if (!c.absolute)
        {
            EXPECT_EQ(_field.lastFlags, 2);
        }
        FMat4x4 m;
        model.GetContainer()->GetMatrix(m);
        FPoint3 p;
        m.TransformPoint(FPoint3(1, 0, 0), p);
        // The tolerance covers the cosine of a float quarter turn, which is not exactly 0.
        EXPECT_NEAR(p.x, c.expected.x, 1e-4);
        EXPECT_NEAR(p.y, c.expected.y, 1e-4);
        EXPECT_NEAR(p.z, c.expected.z, 1e-4);
        // With no scale and no turn, directions must pass through unchanged, since the translation
        // does not act on them.
        if (c.scale == 1.0f && c.rotation == 0.0f)
        {
            FPoint3 d;
            m.TransformDirection(FPoint3(0.3f, 0.5f, 0.7f), d);
            EXPECT_FLOAT_EQ(d.x, 0.3f);
            EXPECT_FLOAT_EQ(d.y, 0.5f);
            EXPECT_FLOAT_EQ(d.z, 0.7f);
        }
        model.ReleaseNode();
        EXPECT_FALSE(model.HasNode());
    }
}

TEST_F(PlacedModelTest, RebuildKeepsOneContainerAndModel)
{
    koStructInstance3d model;
    model.SetValueString("filename", "hut.osgt");
    model.SetValueString("scale", "3");
    model.SetValueString("extend", "1");
    ASSERT_TRUE(model.BuildNode(&_terrain));
    // Kept to show below that a rebuild reuses the container, so pointers held to it stay valid.
    koTransform* container = model.GetContainer();
    ASSERT_NE(container, nullptr);
    EXPECT_STREQ(container->GetNodeName(), "instance container");
    EXPECT_FLOAT_EQ(model.m_scale, 3.0f);
    EXPECT_EQ(_terrain.extensions, 1);
    ASSERT_EQ(ModelCache().size(), 1u);
    // Compared by address later and not dereferenced, as it does not keep the model alive.
    const osg::MatrixTransform* first = ModelCache().begin()->second.get();
    // A rebuild reads the file again (the model may have changed on disk).
    ASSERT_TRUE(model.BuildNode(&_terrain));
    ASSERT_EQ(ModelCache().size(), 1u);
    EXPECT_NE(ModelCache().begin()->second.get(), first);
    EXPECT_EQ(model.GetContainer(), container);
    // The old model was taken out before the new one was added.
    EXPECT_EQ(container->ChildCount(), 1);
    model.SetHighlight(true);
    ASSERT_NE(model.GetHighlight(), nullptr);
    EXPECT_EQ(container->ChildCount(), 2);
    EXPECT_TRUE(model.GetHighlight()->IsShown());
    model.SetHighlight(false);
    // Switching the highlight off hides the node and keeps it; ReleaseNode is what drops it.
    EXPECT_FALSE(model.GetHighlight()->IsShown());
    model.ReleaseNode();
    EXPECT_EQ(model.GetContainer(), nullptr);
    EXPECT_EQ(model.GetHighlight(), nullptr);
}

TEST_F(PlacedModelTest, ItemsReplaceFileModelsAndStayShared)
{
    // The item goes into the shared manager alone, so finding it means the search goes on past the
    // empty own one.
    koContentManager3d own, shared;
    koItem* item = shared.CreateItem();
    item->SetName("hut");
    koModel* m = new koModel;
    m->_filename = "BuildingModels/hut.osgt";
    item->AddModel(m);
    shared.AddItem(item);
    _terrain.own = &own;
    _terrain.shared = &shared;

    // Declared after the managers, so the placed models are destroyed before the nodes' owners.
    koStructInstance3d a, b;
    a.SetValueString("filename", "hut.osgt");
    // The upper-case name must find the item "hut": the lookup ignores case.
    a.SetValueString("itemname", "HUT");
    b.SetValueString("itemname", "hut");
    ASSERT_TRUE(a.BuildNode(&_terrain));
    ASSERT_TRUE(b.BuildNode(&_terrain));
    koNode* node = shared.GetItemNode("hut");
    EXPECT_TRUE(a.ModelIsItem());
    EXPECT_EQ(a.GetVisualNode(), node);
    EXPECT_EQ(b.GetVisualNode(), node);
    EXPECT_EQ(a.GetContainer()->ChildCount(), 1); // the file model was replaced
    // Three parents: the containers of a and b, and one that remains after both have been
    // released, which keeps the item's node in being.
    EXPECT_EQ(node->GetOsgNode()->getNumParents(), 3u);
    // Releasing one placed model only detaches the shared node.
    a.ReleaseNode();
    EXPECT_EQ(node->GetOsgNode()->getNumParents(), 2u);
    EXPECT_EQ(shared.GetItemNode("hut"), node);
    b.ReleaseNode();
    EXPECT_EQ(node->GetOsgNode()->getNumParents(), 1u);

    koStructInstance3d missing;
    missing.SetValueString("itemname", "castle");
    // An unknown item with no file name to fall back on makes the build fail.
    EXPECT_FALSE(missing.BuildNode(&_terrain));
}

TEST_F(PlacedModelTest, RefusedAndMissingFileNames)
{
    // The file really exists one level above the data folder, so its refusal is due to the name.
    // The string must outlive the loop, because the table holds its c_str().
    const std::string outside = _data.WriteModel("../kooutside.osgt");
    // This one exists in the right folder and is still refused, by its type.
    _data.Write("BuildingModels/x.lua", "print(1)");
    const char* names[] = {"../kooutside.osgt", outside.c_str(), "BuildingModels/../../kooutside.osgt",
                           "http://example.com/hut.osgt", "x.lua", "missing.osgt", "C:\\models\\hut.osgt"};
    for (const char* name : names)
    {
        SCOPED_TRACE(name);
        koStructInstance3d model;
        model.SetValueString("filename", name);
        kotest::LogCapture log;
        EXPECT_FALSE(model.BuildNode(&_terrain));
        EXPECT_NE(log.Text().find("Couldn't find file '"), std::string::npos);
        EXPECT_EQ(model.GetVisualNode(), nullptr);
    }
    // It lies outside the data folder, so the test removes it itself.
    std::remove(outside.c_str());
    // Neither tag: an empty container.
    koStructInstance3d empty;
    EXPECT_TRUE(empty.BuildNode(&_terrain));
    EXPECT_EQ(empty.GetContainer()->ChildCount(), 0);
    // 1e9 is the answer for "no distance", here because there is no model to measure.
    EXPECT_EQ(empty.PointDistance(DPoint2(0, 0), 100), 1e9);
}

TEST_F(PlacedModelTest, PointDistance)
{
    koStructInstance3d model;
    model.SetValueString("filename", "hut.osgt");
    model.m_location = DPoint2(100, 100);
    ASSERT_TRUE(model.BuildNode(&_terrain));
    FSphere sphere;
    model.GetVisualNode()->ComputeBoundSphere(sphere, false);
    ASSERT_GT(sphere.radius, 0.0f);
    // The second argument is compared with the model's radius, not with the distance: a limit
    // equal to the radius gives 1e9 even at the model's own position, while twice the radius below
    // gives a real distance.
    EXPECT_EQ(model.PointDistance(DPoint2(100, 100), sphere.radius), 1e9);
    const double d = model.PointDistance(DPoint2(100 + 10, 100), sphere.radius * 2);
    // Measured to the edge of the bounding sphere: 10 between the points, less the radius.
    EXPECT_NEAR(d, 10.0 - sphere.radius, 0.05);
    model.ReleaseNode();
}
} // namespace
