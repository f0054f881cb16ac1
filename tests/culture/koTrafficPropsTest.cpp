// SPDX-License-Identifier: MIT
// Traffic props and signal cycling: props 6 m out and turned by the connection's angle + pi / 2,
// the items found in the terrain's content before the scene's, missing items, a recording grid;
// the phase table, equal times, an odd first phase and states other than 1 and 3.
#include "culture/koTrafficProps.h"

#include "CultureTestSupport.h"
#include "support/LogCapture.h"

#include "culture/koContentManager3d.h"
#include "culture/koCultureLodGrid.h"
#include "culture/koRoadMap3d.h"
#include "scene/ModelCache.h"
#include "scene/koGeom.h"
#include "scene/koTransform.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace culturetest;

// Stands in for the level-of-detail grid and keeps the accepted transforms in the order they were
// placed. They stay alive until the grid goes, so a test can read their positions after
// PlaceTrafficProps has returned.
class RecordingGrid : public koCultureLodGrid
{
public:
    ~RecordingGrid() override
    {
        for (koTransform* t : added)
            t->DropNative();
    }
    bool AddTransformToCell(koTransform* t) override
    {
        const FPoint3 p = t->GetTranslation();
        // A refused transform is not recorded, so the destructor does not drop it either. The
        // crossing at x = 500 puts its props well inside the range.
        if (p.x < 0 || p.x > 1000) // a grid over x 0..1000
            return false;
        added.push_back(t);
        return true;
    }
    std::vector<koTransform*> added;
};

// The terrain gets pointers to the field and to two content managers, so that a test decides which
// of them holds which item. The model cache is cleared before and after each test, since the
// models are written to a data folder that belongs to one test.
class TrafficTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ClearModelCache();
        _data.WriteModel("Models/sign.osgt");
        _terrain.field = &_field;
        _terrain.own = &_own;
        _terrain.shared = &_shared;
    }
    void TearDown() override { ClearModelCache(); }
    // Signs and lights share one model file, so only the item's name tells them apart.
    static void AddItem(koContentManager3d& manager, const char* name)
    {
        koItem* item = manager.CreateItem();
        item->SetName(name);
        koModel m;
        m._filename = "Models/sign.osgt";
        item->AddModel(new koModel(m));
        manager.AddItem(item);
    }
    // A crossing at (500, 500) of four roads with the control type on each.
    NodeGeom* Crossing(int type)
    {
        auto* centre = static_cast<NodeGeom*>(_map.CreateNode());
        centre->position = DPoint2(500, 500);
        _map.AddNode(centre);
        // The arms are 100 m long and run east, north, west and south, which is also the order in
        // which they are attached to the centre.
        const DPoint2 ends[4] = {DPoint2(600, 500), DPoint2(500, 600), DPoint2(400, 500), DPoint2(500, 400)};
        for (const DPoint2& e : ends)
        {
            auto* end = static_cast<NodeGeom*>(_map.CreateNode());
            end->position = e;
            _map.AddNode(end);
            auto* l = static_cast<LinkGeom*>(_map.CreateLink());
            l->PushBack(centre->position);
            l->PushBack(e);
            l->lanes = 2;
            l->startNode = centre;
            l->endNode = end;
            // AttachLink returns the index of the new connection, and the control type is set
            // through it. Only the centre's ends get the type; the outer nodes keep their default.
            const int c = centre->AttachLink(l, true);
            centre->GetConnection(c).trafficControl = type;
            end->AttachLink(l, false);
            _map.AddLink(l);
        }
        // The field is flat at 10, which is where the 10 in the expected prop heights comes from.
        _map.FitToHeightField(&_field);
        _map.ComputeNodeOutlines();
        return centre;
    }

    DataTree _data;
    TestField _field{10.0f};
    TestTerrain _terrain;
    koContentManager3d _own, _shared;
    koRoadMap3d _map;
};

TEST_F(TrafficTest, StopSignsSixMetresOutAndTurned)
{
    // The terrain's own content holds only the light, so the sign has to come from the shared
    // manager for the four props to appear.
    AddItem(_shared, kStopSignItem);
    AddItem(_own, kStopLightItem); // one from each manager
    NodeGeom* centre = Crossing(2);
    RecordingGrid grid;
    EXPECT_EQ(PlaceTrafficProps(_map, &grid, &_terrain), 4);
    ASSERT_EQ(grid.added.size(), 4u);
    const float w = 3.3f; // half of two lanes of 3.3 m
    for (size_t k = 0; k < 4; k++)
    {
        const FPoint3 d = centre->ConnectionDirection(int(k));
        // Earth y becomes world -z, so the centre is at (500, -500) in x and z. For a direction of
        // (1, 0, 0) the sign goes 6 m along it and 3.3 m sideways: x = 506, z = -503.3. The index
        // k is used for both the connection and the recorded transform, so the props must be
        // placed in connection order.
        const FPoint3 expected = FPoint3(500, 10 + RoadHeight, -500) + d * 6.0f + FPoint3(d.z, 0, -d.x) * w;
        const FPoint3 p = grid.added[k]->GetTranslation();
        EXPECT_NEAR(p.x, expected.x, 1e-3);
        EXPECT_NEAR(p.y, expected.y, 1e-3);
        EXPECT_NEAR(p.z, expected.z, 1e-3);
        // The model's x axis turned by the angle + pi / 2 about the vertical.
        FMat4x4 m;
        grid.added[k]->GetMatrix(m);
        FPoint3 x;
        m.TransformDirection(FPoint3(1, 0, 0), x);
        // With a connection angle of 0 the turn is pi / 2, and the model's x axis ends up at (0,
        // 0, -1).
        const float a = centre->ConnectionAngle(int(k)) + 1.5707964f;
        EXPECT_NEAR(x.x, std::cos(a), 1e-4);
        EXPECT_NEAR(x.z, -std::sin(a), 1e-4);
        EXPECT_EQ(grid.added[k]->ChildCount(), 1);
    }
}

TEST_F(TrafficTest, LightsAcrossTheCrossing)
{
    AddItem(_own, kStopSignItem);
    AddItem(_own, kStopLightItem);
    NodeGeom* centre = Crossing(1);
    RecordingGrid grid;
    EXPECT_EQ(PlaceTrafficProps(_map, &grid, &_terrain), 4);
    const FPoint3 d = centre->ConnectionDirection(0);
    const FPoint3 p = grid.added[0]->GetTranslation();
    // The 6 m are taken against the direction here, while the sideways offset stays the same as
    // for a sign. For a direction of (1, 0, 0) that gives x = 494 and z = -503.3.
    EXPECT_NEAR(p.x, 500 - 6 * d.x + d.z * 3.3f, 1e-3);
    EXPECT_NEAR(p.z, -500 - 6 * d.z - d.x * 3.3f, 1e-3);
}

TEST_F(TrafficTest, MissingItemsOrGrid)
{
    AddItem(_own, kStopSignItem);
    // This crossing asks for stop signs only, and the sign item is there; the missing light alone
    // is still enough for nothing to be placed.
    Crossing(2);
    RecordingGrid grid;
    kotest::LogCapture log;
    EXPECT_EQ(PlaceTrafficProps(_map, &grid, &_terrain), 0);
    const std::string text = log.Text();
    const size_t at = text.find("Couldn't find stopsign and stoplight.\n");
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find("Couldn't find", at + 1), std::string::npos); // once
    EXPECT_EQ(PlaceTrafficProps(_map, nullptr, &_terrain), 0);
    EXPECT_TRUE(grid.added.empty());
}

TEST(IntersectionEngineTest, PhasesAndSwitchTimes)
{
    NodeGeom node;
    TLink links[5];
    // The first four links form two crossing pairs in states 1 and 3. The fifth has state 2, which
    // has to stay the same through all phases.
    const int initial[5] = {1, 3, 1, 3, 2};
    for (int i = 0; i < 5; i++)
    {
        node.AttachLink(&links[i], true);
        node.SetSignalStateAt(i, initial[i]);
    }
    double now = 100.0;
    std::vector<int> draws = {0, 4}; // phase 0, delay 4
    size_t drawn = 0;
    // Clock and random source are passed in, so the test controls both. The draws list has two
    // entries only; a third draw would read past its end.
    koIntersectionEngine engine(&node, [&] { return now; }, [&] { return draws[drawn++]; });
    // The rows are phases. From phase 0 to 1 the links in state 3 go to 2, in phase 2 the states 1
    // and 3 have changed places, and in phase 3 the links that began with 1 show 2.
    const int table[4][5] = {{1, 3, 1, 3, 2}, {1, 2, 1, 2, 2}, {3, 1, 3, 1, 2}, {2, 1, 2, 1, 2}};
    for (int p = 0; p < 4; p++)
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(engine.StateAt(p, i), table[p][i]) << p << " " << i;
    engine.Tick();
    EXPECT_EQ(engine.Phase(), 0);
    // The first tick sets the deadline from the drawn delay: 100 + 4 = 104.
    EXPECT_EQ(engine.NextSwitch(), 104.0f);
    now = 104.0; // equal time: no switch
    engine.Tick();
    EXPECT_EQ(engine.Phase(), 0);
    // The ticks come 1.1 s after phases 1 and 3 were entered and 10.1 s after phases 2 and 0, just
    // enough for one switch each time. The last step goes from phase 0 to 1 and so shows the cycle
    // wrapping round.
    const double times[] = {104.5, 105.6, 115.7, 116.8, 126.9};
    const int phases[] = {1, 2, 3, 0, 1};
    for (int k = 0; k < 5; k++)
    {
        now = times[k];
        engine.Tick();
        EXPECT_EQ(engine.Phase(), phases[k]);
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(node.SignalStateAt(i), table[phases[k]][i]);
    }
    EXPECT_EQ(drawn, 2u);
}

TEST(IntersectionEngineTest, OddFirstPhaseSwitchesOnTheNextFrame)
{
    NodeGeom node;
    TLink link;
    node.AttachLink(&link, true);
    node.SetSignalStateAt(0, 1);
    double now = 5.0;
    int calls = 0;
    // The first draw gives phase 3 and the later ones 7. If the 7 were used as a delay the next
    // switch would be at 12, not at 5.
    koIntersectionEngine engine(&node, [&] { return now; }, [&] { return calls++ == 0 ? 3 : 7; });
    engine.Tick();
    EXPECT_EQ(engine.Phase(), 3);
    EXPECT_EQ(calls, 2); // one more draw, dropped
    EXPECT_EQ(engine.NextSwitch(), 5.0f);
    EXPECT_EQ(node.SignalStateAt(0), 2);
    // The deadline equals the time of the first tick, so a slightly later tick is needed to pass
    // it. Phase 3 then wraps to 0, which lasts 10 s: 5.02 + 10 = 15.02.
    now = 5.02;
    engine.Tick();
    EXPECT_EQ(engine.Phase(), 0);
    EXPECT_EQ(engine.NextSwitch(), 15.02f);
}
} // namespace

namespace
{
// The sample's content file (written by the sample set-up) has both prop items, and their
// models load.
TEST(SampleTrafficProps, ItemsLoad)
{
    const std::string data = std::string(KO_SOURCE_DIR) + "/data/";
    const DataPathVector saved = DataPaths;
    // The content file is opened by its full path, but the models it names are relative, so the
    // sample data folder has to be the data path while they load.
    ReplaceDataPaths(DataPathVector{koString(data.c_str())});
    koContentManager3d content;
    content.LoadFromXML((data + "Culture/SampleContent.xml").c_str());
    for (const char* name : {kStopSignItem, kStopLightItem})
    {
        koNode* node = content.GetItemNode(name);
        ASSERT_NE(node, nullptr) << name;
        FSphere sphere;
        node->ComputeBoundSphere(sphere);
        // A radius above 0.5 shows that the node has real geometry, which a non-null node alone
        // would not.
        EXPECT_GT(sphere.radius, 0.5f) << name;
    }
    ReplaceDataPaths(saved);
    ClearModelCache();
}
} // namespace
