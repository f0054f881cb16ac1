// SPDX-License-Identifier: MIT
// The 3-D structure array: its factories and 3-D interfaces by kind, showing and hiding with the
// paging hooks, and marking the edited wall of one building after another.
#include "culture/koStructureArray3d.h"

#include "BuildingTestSupport.h"

#include "culture/koStructure3d.h"
#include "geodata/koFence.h"
#include "scene/koTransform.h"

#include <gtest/gtest.h>

namespace
{
using namespace culturetest;

// Buildings go into the array through its own factories and PushBack, so Get3dInterface indexes
// follow the order of the Add calls in a test. The array is a member of this class and is
// destroyed before the base fixture's members, so the terrain it points to outlives it.
class StructureArrayTest : public BuildingFixture
{
protected:
    void SetUp() override
    {
        BuildingFixture::SetUp();
        _array.SetTerrain(&_terrain);
        _data.WriteModel("BuildingModels/hut.osgt");
    }
    // Makes a building with one rectangular level at x and hands it to the array. The cast gives
    // null if the factory does not return a 3-D building, so callers should check the result
    // before using it.
    koBuilding3d* AddBuilding(double x)
    {
        koBuilding* b = _array.CreateBuilding();
        BuildingConverter.Configure(1, DRect2(0, 1, 1, 0)); // the test's earth metres
        AddLevel(*b, Rectangle(false, x, 100), 2, 3.0f);
        _array.PushBack(b);
        return dynamic_cast<koBuilding3d*>(b);
    }

    koStructureArray3d _array;
};

TEST_F(StructureArrayTest, InterfacesByKind)
{
    koBuilding3d* building = AddBuilding(100);
    ASSERT_NE(building, nullptr);
    koFence* fence = _array.CreateFence();
    _array.PushBack(fence);
    koStructInstance* instance = _array.CreateInstance();
    // The tag holds the bare file name, while SetUp wrote the model under BuildingModels/.
    instance->SetValueString("filename", "hut.osgt");
    _array.PushBack(instance);

    EXPECT_EQ(_array.Get3dInterface(0), static_cast<koStructure3d*>(building));
    EXPECT_EQ(_array.Get3dInterface(1), dynamic_cast<koStructure3d*>(fence)); // the fence's 3-D part
    EXPECT_NE(_array.Get3dInterface(1), nullptr);
    EXPECT_EQ(_array.Get3dInterface(2), dynamic_cast<koStructure3d*>(instance));
    // The 3-D part lies at another address than the instance itself, so a plain reinterpretation
    // of the pointer would give a wrong object; the array has to convert by kind.
    EXPECT_NE(static_cast<void*>(_array.Get3dInterface(2)), static_cast<void*>(instance));
    // Three entries give the valid indexes 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(_array.Get3dInterface(3), nullptr);
    EXPECT_EQ(_array.Get3dInterface(-1), nullptr);
    for (int i = 0; i < _array.GetSize(); i++)
        if (koStructure3d* s = _array.Get3dInterface(i))
        {
            EXPECT_TRUE(_array.BuildStructureNode(s)) << i;
        }
    EXPECT_TRUE(_array.Get3dInterface(2)->HasNode());
    _array.ReleaseStructureNode(0);
    _array.ReleaseStructureNode(1);
    // An index past the end must be tolerated, and releasing 0 and 1 must leave the node of entry
    // 2 standing.
    _array.ReleaseStructureNode(7);
    EXPECT_FALSE(building->HasNode());
    EXPECT_TRUE(_array.Get3dInterface(2)->HasNode());
    _array.ReleaseStructureNode(2);
}

TEST_F(StructureArrayTest, DisableHidesAndDropsQueuedEntries)
{
    koBuilding3d* a = AddBuilding(100);
    koBuilding3d* b = AddBuilding(200);
    ASSERT_TRUE(_array.BuildStructureNode(a));
    ASSERT_TRUE(_array.BuildStructureNode(b));
    _array.SetEnabled(false);
    EXPECT_FALSE(_array.GetEnabled());
    EXPECT_FALSE(a->GetContainer()->IsShown());
    EXPECT_FALSE(b->GetContainer()->IsShown());
    _array.SetEnabled(true);
    EXPECT_TRUE(a->GetContainer()->IsShown());
    // The list covers both builds and both switches: one drop and one clear in that order,
    // although two buildings were hidden.
    EXPECT_EQ(_terrain.calls, (std::vector<std::string>{"drop", "clear"}));
    a->ReleaseNode();
    b->ReleaseNode();
}

TEST_F(StructureArrayTest, MarkingOneBuildingThenAnother)
{
    koBuilding3d* a = AddBuilding(100);
    koBuilding3d* b = AddBuilding(200);
    ASSERT_TRUE(_array.BuildStructureNode(a));
    ASSERT_TRUE(_array.BuildStructureNode(b));
    // A building counts as marked when its geometry holds a line strip in the white highlight
    // material.
    auto markers = [](koBuilding3d* building) {
        return FindGeomMesh(building->GetGeometryNode(), SharedStructureMaterials.HighlightWhite(),
                            koMeshBase::LineStrip) != nullptr;
    };
    _array.MarkEditedEdge(a, 0, 1);
    EXPECT_EQ(a->GetValueInt("edge"), 1);
    EXPECT_TRUE(markers(a));
    EXPECT_FALSE(markers(b));
    // Marking b has to undo a completely: its level and edge tags go as well as its marker mesh.
    _array.MarkEditedEdge(b, 0, 3);
    EXPECT_EQ(a->FindTag("level"), nullptr);
    EXPECT_EQ(a->FindTag("edge"), nullptr);
    EXPECT_FALSE(markers(a));
    EXPECT_TRUE(markers(b));
    EXPECT_EQ(_array.GetEditedBuilding(), b);
    // Going back to a, now with edge 0, shows that the earlier unmarking left it markable and that
    // 0 is a valid edge.
    _array.MarkEditedEdge(a, 0, 0);
    EXPECT_FALSE(markers(b));
    EXPECT_TRUE(markers(a));
    // Deleting the marked building forgets it, so a later mark does not touch freed memory.
    _array.Empty();
    EXPECT_EQ(_array.GetEditedBuilding(), nullptr);
}
} // namespace
