// SPDX-License-Identifier: MIT
// Level-of-detail grids: the cell of a world point (truncation toward zero at the origin edge),
// cell centres and the paged radius, range changes, the paged cells' visibility and queuing, the
// queue's order seen from the camera, the structure's cell through the terrain's own converter,
// and the paging engine building the nearest queued structures within its distance and keeping
// at most its number built.
#include "terrain/koLodGrid.h"

#include "FlightTestSupport.h"

#include "geodata/LocalCoordConverter.h"
#include "geodata/koBuilding.h"
#include "geodata/koFence.h"
#include "geodata/koStructure.h"
#include "scene/koCamera.h"
#include "scene/koLOD.h"
#include "scene/koScene.h"
#include "scene/koTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr float kPagedRadius00 = 11.3137085f; // 0.8 x sqrt(10^2 + 10^2)

template <class Grid>
Grid* MakeGrid(float lodDistance = 100.0f)
{
    Grid* grid = new Grid;
    grid->SetupGrid(FPoint3(0, 0, 0), FPoint3(1280, 0, -1280), 128, lodDistance, nullptr);
    return grid;
}

// A structure set of placed models and fences at earth points, whose nodes are plain transforms.
class FakeSource : public koPagedStructureSource
{
public:
    ~FakeSource() override
    {
        for (size_t i = 0; i < _nodes.size(); ++i)
            ReleasePagedNode(static_cast<int>(i));
    }
    int AddInstance(double x, double y)
    {
        auto* s = new koStructInstance;
        s->m_location = DPoint2(x, y);
        _structures.emplace_back(s);
        _nodes.push_back(nullptr);
        return static_cast<int>(_structures.size()) - 1;
    }
    int AddFence(double x, double y, double length = 1.0)
    {
        auto* fence = new koFence;
        fence->m_path.PushBack(DPoint2(x, y));
        fence->m_path.PushBack(DPoint2(x + length, y));
        _structures.emplace_back(fence);
        _nodes.push_back(nullptr);
        return static_cast<int>(_structures.size()) - 1;
    }
    int NumPagedStructures() const override { return static_cast<int>(_structures.size()); }
    const koStructure* PagedStructure(int index) const override { return _structures[index].get(); }
    bool IsPagingShown() const override { return shown; }
    bool HasPagedNode(int index) const override { return _nodes[index] != nullptr; }
    koNode* BuildPagedNode(int index) override
    {
        _nodes[index] = new koTransform;
        ++builds;
        return _nodes[index];
    }
    koNode* PagedNode(int index) const override { return _nodes[index]; }
    void ReleasePagedNode(int index) override
    {
        if (!_nodes[index])
            return;
        osg::ref_ptr<osg::Node> native = _nodes[index]->GetOsgNode();
        for (osg::Group* parent : osg::Node::ParentList(native->getParents()))
            parent->removeChild(native.get());
        native = nullptr;
        _nodes[index]->DropNative();
        _nodes[index] = nullptr;
        ++releases;
    }
    int NumBuilt() const
    {
        int n = 0;
        for (koNode* node : _nodes)
            n += node ? 1 : 0;
        return n;
    }

    bool shown = true;
    int builds = 0;
    int releases = 0;

private:
    std::vector<std::unique_ptr<koStructure>> _structures;
    std::vector<koNode*> _nodes;
};

// The scene's camera at the world origin looking north (-z), put back afterwards.
class NorthCamera
{
public:
    NorthCamera()
    {
        _previous = SceneInstance()->GetCamera();
        SceneInstance()->SetCamera(_camera.get());
    }
    ~NorthCamera() { SceneInstance()->SetCamera(_previous); }
    koCamera* get() const { return _camera.get(); }

private:
    ScopedCamera _camera;
    koCamera* _previous = nullptr;
};

// A cull traversal near every existing cell.
void CullEveryCell(koPagedStructureLodGrid& grid)
{
    for (int a = 0; a < grid.GetDimension(); ++a)
    {
        for (int b = 0; b < grid.GetDimension(); ++b)
        {
            koPagedStructureLOD* cell = grid.PagedCellAt(a, b);
            if (cell)
            {
                EXPECT_TRUE(cell->CheckVisible(10.0f, true));
            }
        }
    }
}

// Metres with the origin at earth (0, 0): earth (x, y) is world (x, -y).
LocalCoordConverter MetreConverter(double originX = 0.0, double originY = 0.0)
{
    LocalCoordConverter c;
    c.Configure(1, DRect2(originX, originY + 1280.0, originX + 1280.0, originY));
    return c;
}
} // namespace

TEST(koLodGrid, CellOfAWorldPointTruncatesTowardZero)
{
    struct Case
    {
        FPoint3 p;
        bool inside;
        int a, b;
    };
    const Case cases[] = {
        {{5, 0, -5}, true, 0, 0},       {{1275, 0, -1275}, true, 127, 127}, {{1285, 0, -5}, false, 0, 0},
        {{-5, 0, -5}, true, 0, 0},      {{5, 0, 5}, true, 0, 0},            {{-15, 0, -5}, false, 0, 0},
        {{5, 0, 15}, false, 0, 0},      {{635, 0, -12}, true, 63, 1},
    };
    koSimpleLodGrid* grid = MakeGrid<koSimpleLodGrid>();
    for (const Case& c : cases)
    {
        int a = -1, b = -1;
        EXPECT_EQ(grid->CellIndexOf(c.p, a, b), c.inside) << c.p.x << " " << c.p.z;
        if (c.inside)
        {
            EXPECT_EQ(a, c.a);
            EXPECT_EQ(b, c.b);
        }
        EXPECT_EQ(grid->FindCellGroup(c.p) != nullptr, c.inside);
    }
    grid->DropNative();
}

TEST(koLodGrid, SimpleCellsHoldALodGroupAtTheirCentre)
{
    koSimpleLodGrid* grid = MakeGrid<koSimpleLodGrid>(250.0f);
    EXPECT_EQ(grid->CellAt(0, 0), nullptr);
    koTransform* sign = new koTransform;
    sign->SetTranslation(FPoint3(5, 0, -5));
    ASSERT_TRUE(grid->AddTransformToCell(sign));
    koTransform* far = new koTransform;
    far->SetTranslation(FPoint3(-15, 0, -5));
    EXPECT_FALSE(grid->AddTransformToCell(far));
    far->DropNative();

    koLOD* cell = grid->CellNodeAt(0, 0);
    ASSERT_NE(cell, nullptr);
    EXPECT_STREQ(cell->GetNodeName(), "LOD cell 0 0");
    EXPECT_EQ(grid->ChildCount(), 1);
    koGroup* group = grid->CellAt(0, 0);
    ASSERT_NE(group, nullptr);
    EXPECT_STREQ(group->GetNodeName(), "LOD group");
    EXPECT_TRUE(group->HasChild(sign));
    const osg::Vec3 centre = cell->GetOsgLOD()->getCenter();
    EXPECT_FLOAT_EQ(centre.x(), 5.0f);
    EXPECT_FLOAT_EQ(centre.z(), -5.0f);
    EXPECT_FLOAT_EQ(cell->GetOsgLOD()->getMinRange(0), 0.0f);
    EXPECT_FLOAT_EQ(cell->GetOsgLOD()->getMaxRange(0), 250.0f);

    // Existing cells take a new distance, later ones the distance current at their creation.
    grid->SetLodDistance(400.0f);
    EXPECT_FLOAT_EQ(cell->GetOsgLOD()->getMaxRange(0), 400.0f);
    grid->SetLodDistance(50.0f);
    koTransform* other = new koTransform;
    other->SetTranslation(FPoint3(15, 0, -5));
    ASSERT_TRUE(grid->AddTransformToCell(other));
    EXPECT_FLOAT_EQ(grid->CellNodeAt(1, 0)->GetOsgLOD()->getMaxRange(0), 50.0f);
    EXPECT_FLOAT_EQ(cell->GetOsgLOD()->getMaxRange(0), 50.0f);
    grid->DropNative();
}

TEST(koLodGrid, PagedCellsHaveTheirCentreRadiusAndRange)
{
    koPagedStructureLodGrid* grid = MakeGrid<koPagedStructureLodGrid>(300.0f);
    koPagedStructureLOD* cell = grid->FindOrCreateCell(FPoint3(5, 0, -5));
    ASSERT_NE(cell, nullptr);
    EXPECT_STREQ(cell->GetNodeName(), "LOD cell 0 0");
    EXPECT_EQ(grid->PagedCellAt(0, 0), cell);
    EXPECT_EQ(grid->FindOrCreateCell(FPoint3(1285, 0, -5)), nullptr);
    EXPECT_FLOAT_EQ(cell->GetNativeLOD()->getCenter().x(), 5.0f);
    EXPECT_FLOAT_EQ(cell->GetNativeLOD()->getCenter().z(), -5.0f);
    EXPECT_NEAR(cell->GetNativeLOD()->getRadius(), kPagedRadius00, 1e-3f);
    EXPECT_FLOAT_EQ(cell->_range, 300.0f);
    grid->SetLodDistance(20.0f);
    EXPECT_FLOAT_EQ(cell->_range, 20.0f);
    grid->DropNative();
}

TEST(koLodGrid, PagedCellQueuesOnceWhenFirstCulledWithinRange)
{
    NorthCamera camera;
    koPagedStructureLodGrid* grid = MakeGrid<koPagedStructureLodGrid>(100.0f);
    grid->SetConverter(MetreConverter());
    FakeSource source;
    const int first = source.AddInstance(5, 5);
    source.AddInstance(6, 6);
    ASSERT_TRUE(grid->AddStructureToCell(&source, first));
    ASSERT_TRUE(grid->AddStructureToCell(&source, 1));
    koPagedStructureLOD* cell = grid->PagedCellAt(0, 0);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->_structures.size(), 2u);

    EXPECT_FALSE(cell->CheckVisible(100.0f, true)); // at the range: skipped
    EXPECT_TRUE(grid->GetQueue().empty());
    EXPECT_TRUE(cell->CheckVisible(99.0f, false)); // not a cull: nothing queued
    EXPECT_TRUE(grid->GetQueue().empty());

    grid->SetPagingEnabled(false); // the shadow pass's cull
    EXPECT_TRUE(cell->CheckVisible(10.0f, true));
    EXPECT_TRUE(grid->GetQueue().empty());
    grid->SetPagingEnabled(true);

    EXPECT_TRUE(cell->CheckVisible(10.0f, true));
    EXPECT_EQ(grid->GetQueue().size(), 2u);
    EXPECT_TRUE(cell->_queued);
    EXPECT_TRUE(cell->CheckVisible(10.0f, true));
    EXPECT_EQ(grid->GetQueue().size(), 2u);

    // Queuing again adds nothing; a built structure is never queued.
    EXPECT_FALSE(grid->QueueStructure(cell, &source, first));
    grid->DropQueuedStructures(&source);
    EXPECT_TRUE(grid->GetQueue().empty());
    source.BuildPagedNode(first);
    EXPECT_FALSE(grid->QueueStructure(cell, &source, first));
    EXPECT_TRUE(grid->QueueStructure(cell, &source, 1));
    source.ReleasePagedNode(first);

    // A switched-off set queues nothing; its cells queue again after the flags are cleared.
    grid->DropQueuedStructures(&source);
    grid->ClearQueuedFlags(&source);
    EXPECT_FALSE(cell->_queued);
    source.shown = false;
    cell->EnqueueStructures();
    EXPECT_TRUE(grid->GetQueue().empty());
    grid->DropNative();
}

TEST(koLodGrid, CellForStructureUsesTheTerrainsConverterNotTheCurrentOne)
{
    const LocalCoordConverter saved = WorldConverter;
    // The current terrain is elsewhere; the grid's terrain has its origin at (500000, 4000000).
    WorldConverter = MetreConverter(0.0, 0.0);
    koPagedStructureLodGrid* grid = MakeGrid<koPagedStructureLodGrid>();
    grid->SetConverter(MetreConverter(500000.0, 4000000.0));
    FakeSource source;
    const int inside = source.AddInstance(500000.0 + 635.0, 4000000.0 + 12.0);
    const int outside = source.AddInstance(635.0, 12.0);
    EXPECT_TRUE(grid->AddStructureToCell(&source, inside));
    EXPECT_FALSE(grid->AddStructureToCell(&source, outside));
    EXPECT_NE(grid->PagedCellAt(63, 1), nullptr);
    EXPECT_FALSE(grid->AddStructureToCell(&source, 7)); // no such structure
    grid->DropNative();
    WorldConverter = saved;
}

TEST(koLodGrid, QueueSortsFarthestFirstWithThoseBehindBeforeTheRest)
{
    NorthCamera camera;
    koPagedStructureLodGrid* grid = MakeGrid<koPagedStructureLodGrid>();
    grid->SetConverter(MetreConverter());
    FakeSource source;
    const int ahead = source.AddInstance(0, 50);
    const int behind = source.AddInstance(0, -10);
    const int farAhead = source.AddInstance(0, 20000);
    const int fence = source.AddFence(3, 4); // from (3, 4) to (4, 4): 5 away
    for (int i : {behind, ahead, fence, farAhead})
        ASSERT_TRUE(grid->QueueStructure(nullptr, &source, i));
    grid->SortQueueByDistance();
    const std::vector<PagingQueueEntry>& q = grid->GetQueue();
    ASSERT_EQ(q.size(), 4u);
    EXPECT_EQ(q[0].index, behind);
    EXPECT_FLOAT_EQ(q[0].distance, 100010.0f);
    EXPECT_EQ(q[1].index, farAhead);
    EXPECT_EQ(q[2].index, ahead);
    EXPECT_FLOAT_EQ(q[2].distance, 50.0f);
    EXPECT_EQ(q[3].index, fence);
    EXPECT_FLOAT_EQ(q[3].distance, 5.0f);
    grid->DropNative();
}

// A fence is as near as its nearest point, ahead of the camera or behind it; one without points
// has no distance.
TEST(koLodGrid, AFenceIsMeasuredToItsNearestPoint)
{
    struct Case
    {
        std::vector<DPoint2> path;
        bool measured;
        float distance;
    };
    const Case cases[] = {
        {{{-300, 200}, {300, 200}}, true, 200.0f},            // the middle of a long span, not its ends
        {{{-300, 200}, {300, 200}, {300, 900}}, true, 200.0f}, // the nearer of two spans
        {{{40, 30}, {40, 30}}, true, 50.0f},                  // a span of no length
        {{{7, 24}}, true, 25.0f},                             // a single point
        {{{-5, -20}, {5, -20}}, true, 100020.0f},             // behind the camera
        {{}, false, 0.0f},
    };
    const DPoint2 position(0, 0), north(0, 1);
    for (const Case& c : cases)
    {
        koFence fence;
        for (const DPoint2& p : c.path)
            fence.m_path.PushBack(p);
        float distance = 1e9f;
        EXPECT_EQ(koPagedStructureLodGrid::ViewDistance(&fence, position, north, distance), c.measured)
            << c.path.size();
        if (c.measured)
        {
            EXPECT_NEAR(distance, c.distance, 1e-3f) << c.path.size();
        }
    }
}

// A long fence whose ends lie beyond the paging distance but whose middle lies within it is
// built, and makes way for nearer structures like any other.
TEST(koLodGrid, PagingEngineBuildsAFenceWithinReachOfItsNearestPoint)
{
    NorthCamera camera;
    koPagedStructureLodGrid* grid = MakeGrid<koPagedStructureLodGrid>(1e6f);
    grid->SetConverter(MetreConverter());
    FakeSource source;
    const int fence = source.AddFence(-200, 200, 400); // its ends 283 away, its middle 200
    ASSERT_TRUE(grid->AddStructureToCell(&source, fence));
    {
        koStructurePagingEngine engine(grid, 1, 250.0f, 1);
        CullEveryCell(*grid);
        engine.Tick();
        EXPECT_TRUE(source.HasPagedNode(fence));
        // A nearer model takes the only place.
        const int model = source.AddInstance(0, 20);
        ASSERT_TRUE(grid->QueueStructure(nullptr, &source, model));
        engine.Tick();
        EXPECT_TRUE(source.HasPagedNode(model));
        EXPECT_FALSE(source.HasPagedNode(fence));
    }
    grid->DropNative();
}

// A tick that builds or releases reports it once; one that changes nothing does not. A cell
// is culled by a sphere that covers its structures; it holds nothing to bound before a build.
TEST(koLodGrid, PagingReportsEachTickThatChangesWhatIsBuilt)
{
    NorthCamera camera;
    koPagedStructureLodGrid* grid = MakeGrid<koPagedStructureLodGrid>(1e6f);
    grid->SetConverter(MetreConverter());
    FakeSource source;
    const int fence = source.AddFence(5, 500, 300); // its middle in cell (15, 50), 150 m either way
    ASSERT_TRUE(grid->AddStructureToCell(&source, fence));
    int a = 0, b = 0;
    ASSERT_TRUE(grid->CellIndexOf(FPoint3(155, 0, -500), a, b));
    const PagedNativeLOD* native = grid->PagedCellAt(a, b)->GetNativeLOD();
    EXPECT_GE(native->getRadius(), 150.0f);
    FSphere built;
    EXPECT_FALSE(grid->ComputeBuiltBound(built));
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(grid->AddStructureToCell(&source, source.AddInstance(10, 100.0 * i)));
    {
        koStructurePagingEngine engine(grid, 2, 1000.0f, 2);
        int changes = 0;
        engine.SetChangeCallback([&] { ++changes; });
        CullEveryCell(*grid);
        engine.Tick(); // builds two
        EXPECT_EQ(changes, 1);
        engine.Tick(); // full with the nearest two: nothing changes
        EXPECT_EQ(changes, 1);
        camera.get()->SetTranslation(FPoint3(0, 0, -500));
        CullEveryCell(*grid);
        engine.Tick(); // the fence and the model at 300 take the places of those at 100 and 200
        EXPECT_EQ(changes, 2);
        EXPECT_TRUE(source.HasPagedNode(fence));
    }
    grid->DropNative();
}

TEST(koLodGrid, PagingEngineBuildsTheNearestWithinReachAndKeepsAtMostItsNumber)
{
    NorthCamera camera;
    koPagedStructureLodGrid* grid = MakeGrid<koPagedStructureLodGrid>(1e6f);
    grid->SetConverter(MetreConverter());
    FakeSource source;
    // Ahead of the camera at 100, 200, ..., 800 metres, and one out of reach at 1200.
    for (int i = 1; i <= 8; ++i)
        ASSERT_TRUE(grid->AddStructureToCell(&source, source.AddInstance(10, 100.0 * i)));
    const int remote = source.AddInstance(10, 1200);
    ASSERT_TRUE(grid->AddStructureToCell(&source, remote));
    {
        koStructurePagingEngine engine(grid, 3, 1000.0f, 2);
        engine.Tick(); // loading builds nothing: no cell has been seen
        EXPECT_EQ(source.NumBuilt(), 0);

        // Every cell is seen for the first time: each queues its structures.
        CullEveryCell(*grid);
        EXPECT_EQ(grid->GetQueue().size(), 9u);

        engine.Tick(); // two per frame, nearest first
        EXPECT_EQ(source.NumBuilt(), 2);
        EXPECT_TRUE(source.HasPagedNode(0));
        EXPECT_TRUE(source.HasPagedNode(1));
        engine.Tick();
        engine.Tick();
        engine.Tick();
        // At most three built: the nearest three; what lies beyond the paging distance stays queued.
        EXPECT_EQ(engine.NumBuilt(), 3);
        EXPECT_TRUE(source.HasPagedNode(0) && source.HasPagedNode(1) && source.HasPagedNode(2));
        EXPECT_FALSE(source.HasPagedNode(remote));
        const int buildsBefore = source.builds;
        engine.Tick();
        EXPECT_EQ(source.builds, buildsBefore); // full with the nearest: no churn

        // The camera flies north: the farthest built ones make room for those now nearer.
        camera.get()->SetTranslation(FPoint3(0, 0, -800));
        CullEveryCell(*grid);
        for (int i = 0; i < 10; ++i)
            engine.Tick();
        EXPECT_EQ(engine.NumBuilt(), 3);
        EXPECT_FALSE(source.HasPagedNode(0));
        EXPECT_TRUE(source.HasPagedNode(7)); // at 800: under the camera
        EXPECT_TRUE(source.HasPagedNode(remote)); // 400 ahead now
        // The built nodes hang in their cells.
        koNode* node = source.PagedNode(7);
        int a = 0, b = 0;
        ASSERT_TRUE(grid->CellIndexOf(FPoint3(10, 0, -800), a, b));
        EXPECT_TRUE(grid->PagedCellAt(a, b)->HasChild(node));
    }
    // The engine released everything it built as it went.
    EXPECT_EQ(source.NumBuilt(), 0);
    grid->DropNative();
}

namespace
{
// A traversal from a view point as a cull makes it: distances to the point, times a LOD scale.
// It counts the cells it enters and the content transforms they show.
class ViewPointVisitor : public osg::NodeVisitor
{
public:
    ViewPointVisitor(const osg::Vec3& eye, float scale) : NodeVisitor(TRAVERSE_ACTIVE_CHILDREN), _eye(eye), _scale(scale)
    {
    }
    osg::Vec3 getEyePoint() const override { return _eye; }
    osg::Vec3 getViewPoint() const override { return _eye; }
    float getDistanceToViewPoint(const osg::Vec3& p, bool useLODScale) const override
    {
        return (p - _eye).length() * (useLODScale ? _scale : 1.0f);
    }
    void apply(osg::LOD& lod) override
    {
        ++cells;
        traverse(lod);
    }
    void apply(osg::Transform&) override { ++shown; }
    int cells = 0, shown = 0;

private:
    osg::Vec3 _eye;
    float _scale;
};
} // namespace

TEST(koLodGrid, TraversalFromAViewPointEntersOnlyTheCellsNearIt)
{
    koSimpleLodGrid* grid = MakeGrid<koSimpleLodGrid>(25.0f);
    koPagedStructureLodGrid* paged = MakeGrid<koPagedStructureLodGrid>(25.0f);
    // Content in each of 40 x 40 cells, at their centres (5 + 10 a, 0, -5 - 10 b).
    for (int a = 0; a < 40; ++a)
        for (int b = 0; b < 40; ++b)
        {
            auto* t = new koTransform;
            t->SetTranslation(FPoint3(5.0f + 10 * a, 0.0f, -5.0f - 10 * b));
            ASSERT_TRUE(grid->AddTransformToCell(t));
            ASSERT_NE(paged->FindOrCreateCell(FPoint3(5.0f + 10 * a, 0.0f, -5.0f - 10 * b)), nullptr);
        }
    ASSERT_EQ(grid->CellCount(), 1600);
    ASSERT_EQ(paged->CellCount(), 1600);
    // What every cell's own range test shows from the point.
    auto inRange = [](const osg::Vec3& eye, float scale, float distance) {
        int n = 0;
        for (int a = 0; a < 40; ++a)
            for (int b = 0; b < 40; ++b)
                n += (osg::Vec3(5.0f + 10 * a, 0.0f, -5.0f - 10 * b) - eye).length() * scale < distance ? 1 : 0;
        return n;
    };
    struct Case
    {
        osg::Vec3 eye;
        float scale, distance;
        int maxCells; // entered at most (the squares within reach and one more each side)
    };
    const Case cases[] = {
        {osg::Vec3(205, 10, -205), 1.0f, 25.0f, 64},
        {osg::Vec3(205, 10, -205), 0.5f, 25.0f, 196}, // a LOD scale below 1 reaches farther
        {osg::Vec3(3, 10, -398), 1.0f, 25.0f, 20},    // at the edge of the content
        {osg::Vec3(900, 10, -900), 1.0f, 25.0f, 0},   // beyond it: nothing
        {osg::Vec3(205, 10, -205), 1.0f, 1.0e9f, 1600}, // the shadow pass's distance: every cell
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.eye.x() << ", " << c.eye.z() << " scale " << c.scale);
        grid->SetLodDistance(c.distance);
        paged->SetLodDistance(c.distance);
        ViewPointVisitor simpleView(c.eye, c.scale), pagedView(c.eye, c.scale);
        grid->GetOsgNode()->accept(simpleView);
        paged->GetOsgNode()->accept(pagedView);
        EXPECT_EQ(simpleView.shown, inRange(c.eye, c.scale, c.distance));
        EXPECT_LE(simpleView.cells, c.maxCells);
        EXPECT_EQ(pagedView.cells, simpleView.cells);
        EXPECT_EQ(simpleView.cells == 1600, c.maxCells == 1600);
    }
    // A traversal without a view point enters every cell.
    grid->SetLodDistance(25.0f);
    struct Plain : osg::NodeVisitor
    {
        Plain() : NodeVisitor(TRAVERSE_ACTIVE_CHILDREN) {}
        void apply(osg::LOD& lod) override
        {
            ++cells;
            traverse(lod);
        }
        int cells = 0;
    } plain;
    grid->GetOsgNode()->accept(plain);
    EXPECT_EQ(plain.cells, 1600);
    grid->DropNative();
    paged->DropNative();
}
