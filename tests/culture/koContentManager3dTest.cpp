// SPDX-License-Identifier: MIT
// Content items in 3-D: the item node for one model, a scaled model and several models under a
// level-of-detail node; lookups in another letter case; long model lists; refused model names.
#include "culture/koContentManager3d.h"

#include "CultureTestSupport.h"
#include "support/LogCapture.h"

#include "scene/ModelCache.h"
#include "scene/koLOD.h"
#include "scene/koTransform.h"

#include <gtest/gtest.h>

#include <osg/LOD>

namespace
{
using culturetest::DataTree;

// Fixture that writes three model files into a data tree and registers items with one manager; a
// test then asks for a node by item name and checks its type and ranges. The model cache lives
// outside the manager, so it is emptied before and after each test; otherwise models loaded
// earlier would still be in it.
class ContentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ClearModelCache();
        _data.WriteModel("Models/a.osgt");
        _data.WriteModel("Models/b.osgt");
        _data.WriteModel("Models/c.osgt");
    }
    void TearDown() override { ClearModelCache(); }

    // Copies each model to the heap, because the list's elements are const and end with the call
    // while the item is handed pointers.
    koItem* AddItem(const char* name, std::initializer_list<koModel> models)
    {
        koItem* item = _manager.CreateItem();
        item->SetName(name);
        for (const koModel& m : models)
            item->AddModel(new koModel(m));
        _manager.AddItem(item);
        return item;
    }
    static koModel Model(const char* file, float distance = 0, float scale = 1.0f)
    {
        koModel m;
        m._filename = file;
        m._distance = distance;
        m._scale = scale;
        return m;
    }

    // Members are destroyed in reverse order, so the manager goes while the data tree still
    // exists.
    DataTree _data;
    koContentManager3d _manager;
};

TEST_F(ContentTest, ItemNodesByModelCount)
{
    AddItem("one", {Model("Models/a.osgt")});
    AddItem("scaled", {Model("Models/a.osgt", 0, 2.0f)});
    AddItem("three", {Model("Models/a.osgt", 100), Model("Models/b.osgt", 500), Model("Models/c.osgt", 2000)});

    koNode* one = _manager.GetItemNode("one");
    ASSERT_NE(one, nullptr);
    // With one model at scale 1 the node is neither wrapped in a transform nor put under a
    // level-of-detail node.
    EXPECT_EQ(dynamic_cast<koTransform*>(one), nullptr);
    EXPECT_EQ(dynamic_cast<koLOD*>(one), nullptr);

    auto* scaled = dynamic_cast<koTransform*>(_manager.GetItemNode("scaled"));
    ASSERT_NE(scaled, nullptr);
    EXPECT_STREQ(scaled->GetNodeName(), "scaling xform");
    FMat4x4 m;
    scaled->GetMatrix(m);
    FPoint3 moved;
    m.TransformPoint(FPoint3(1, 2, 3), moved);
    EXPECT_FLOAT_EQ(moved.x, 2.0f);
    EXPECT_FLOAT_EQ(moved.y, 4.0f);
    EXPECT_FLOAT_EQ(moved.z, 6.0f);

    auto* lod = dynamic_cast<koLOD*>(_manager.GetItemNode("three"));
    ASSERT_NE(lod, nullptr);
    osg::LOD* native = lod->GetOsgLOD();
    ASSERT_EQ(native->getNumChildren(), 3u);
    // Each range begins where the one before it ends: distances 100, 500 and 2000 give 0-100,
    // 100-500 and 500-2000.
    const float expected[3][2] = {{0, 100}, {100, 500}, {500, 2000}};
    for (unsigned i = 0; i < 3; i++)
    {
        EXPECT_FLOAT_EQ(native->getMinRange(i), expected[i][0]) << i;
        EXPECT_FLOAT_EQ(native->getMaxRange(i), expected[i][1]) << i;
    }
    // Every item node lives in the container group.
    ASSERT_NE(_manager.GetContainerGroup(), nullptr);
    EXPECT_STREQ(_manager.GetContainerGroup()->GetNodeName(), "Content Manager Container Group");
    // One child for each of the three nodes requested above.
    EXPECT_EQ(_manager.GetContainerGroup()->ChildCount(), 3);
}

TEST_F(ContentTest, SameNodeInAnyCaseAndOneLoad)
{
    AddItem("Tower", {Model("Models/a.osgt")});
    koNode* first = _manager.GetItemNode("Tower");
    ASSERT_NE(first, nullptr);
    // Taken after the first lookup, so a second load caused by the other letter case would show as
    // a larger cache.
    const size_t cached = ModelCache().size();
    EXPECT_EQ(_manager.GetItemNode("tOWER"), first);
    EXPECT_EQ(ModelCache().size(), cached);
    EXPECT_EQ(_manager.GetContainerGroup()->ChildCount(), 1);
    EXPECT_EQ(_manager.GetItemNode("nothing"), nullptr);
}

TEST_F(ContentTest, LongModelListsAreDrawnWhole)
{
    std::initializer_list<koModel> none = {};
    koItem* item = AddItem("many", none);
    for (int i = 0; i < 25; i++)
        item->AddModel(new koModel(Model("Models/a.osgt", 100.0f * (i + 1))));
    auto* lod = dynamic_cast<koLOD*>(_manager.GetItemNode("many"));
    ASSERT_NE(lod, nullptr);
    ASSERT_EQ(lod->GetOsgLOD()->getNumChildren(), 25u);
    // The last child has i = 24: its own distance is 100 x 25 = 2500 and the one before it ends at
    // 2400.
    EXPECT_FLOAT_EQ(lod->GetOsgLOD()->getMinRange(24), 2400.0f);
    EXPECT_FLOAT_EQ(lod->GetOsgLOD()->getMaxRange(24), 2500.0f);
}

TEST_F(ContentTest, RefusedOrMissingModelsGiveNoNode)
{
    // Kept in a named string because the array below stores its c_str() pointer, which must stay
    // valid through the loop.
    const std::string outside = _data.WriteModel("outside.osgt");
    _data.Write("Models/script.lua", "print(1)");
    const char* names[] = {"../outside.osgt", outside.c_str(), "http://example.com/a.osgt", "Models/script.lua",
                           "Models/missing.osgt", ""};
    for (const char* name : names)
    {
        SCOPED_TRACE(name);
        // A new manager for each name, so the check for a null container group isn't affected by
        // an earlier round.
        koContentManager3d manager;
        koItem* item = manager.CreateItem();
        item->SetName("bad");
        item->AddModel(new koModel(Model(name)));
        manager.AddItem(item);
        // Capture starts just before the lookup, since the load, and with it the message, happens
        // there and not in AddItem.
        kotest::LogCapture log;
        EXPECT_EQ(manager.GetItemNode("bad"), nullptr);
        EXPECT_NE(log.Text().find(" Couldn't load model from "), std::string::npos);
        EXPECT_EQ(manager.GetContainerGroup(), nullptr);
    }
    // An item without models has no node but is not a failure.
    AddItem("empty", {});
    EXPECT_EQ(_manager.GetItemNode("empty"), nullptr);
}
} // namespace
