// SPDX-License-Identifier: MIT
#include "terrain/koLodGrid.h"

#include "geodata/DebugLog.h"
#include "geodata/koBuilding.h"
#include "geodata/koFence.h"
#include "geodata/koHeightField.h"
#include "geodata/koString.h"
#include "geodata/koStructure.h"
#include "scene/koCamera.h"
#include "scene/koLOD.h"
#include "scene/koSceneBase.h"
#include "scene/koScene.h"
#include "scene/koTransform.h"

#include <osgUtil/CullVisitor>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// The point of the polyline nearest to p.
DPoint2 NearestPointOnPath(const DLine2& path, const DPoint2& p)
{
    // The path must have at least one point, which ViewDistanceToPath checks before it calls. With
    // a single point the loop does not run and that point is the answer.
    DPoint2 nearest = path[0];
    double best = (p - nearest).Length();
    for (int i = 0; i + 1 < path.GetSize(); ++i)
    {
        const DPoint2& a = path[i];
        const DPoint2 ab = path[i + 1] - a;
        const double length2 = ab.x * ab.x + ab.y * ab.y;
        // The position of p's foot along the segment, as a fraction of its length. For a segment
        // from (0,0) to (10,0) and p (3,4) it is 30 / 100 = 0.3, so q is (3,0) and the distance 5.
        // Two equal points in a row would divide by zero and use their common point instead.
        double t = length2 > 0.0 ? ((p.x - a.x) * ab.x + (p.y - a.y) * ab.y) / length2 : 0.0;
        // Feet beyond an end are pulled back to that end: p (14,3) gives 1.4, which becomes 1, and
        // q is (10,0).
        t = std::max(0.0, std::min(1.0, t));
        const DPoint2 q(a.x + ab.x * t, a.y + ab.y * t);
        const double d = (p - q).Length();
        if (d < best)
        {
            best = d;
            nearest = q;
        }
    }
    return nearest;
}

// The bound of a group of these children: centred on the box around them, reaching the
// farthest.
osg::BoundingSphere GroupBound(const std::vector<osg::BoundingSphere>& children)
{
    // Two passes are needed: the centre comes from the box around all the children, and only then
    // can the radius grow around that fixed centre. Empty children are skipped, and without a
    // valid one the result stays invalid, which the caller tests.
    osg::BoundingBox box;
    for (const osg::BoundingSphere& child : children)
        if (child.valid())
            box.expandBy(child);
    osg::BoundingSphere bound;
    if (!box.valid())
        return bound;
    bound.center() = box.center();
    // A new sphere has a negative radius, which marks it as empty; 0 makes it a valid point to
    // grow from.
    bound.radius() = 0.0f;
    for (const osg::BoundingSphere& child : children)
        if (child.valid())
            bound.expandRadiusBy(child);
    return bound;
}

koString CellName(int a, int b)
{
    koString name;
    name.Sprintf("LOD cell %d %d", a, b);
    return name;
}

// The grid's own group: cull traversals visit only the cells near the view point.
class LodGridGroup : public osg::Group
{
public:
    explicit LodGridGroup(koLodGrid* grid) : _grid(grid) {}
    void traverse(osg::NodeVisitor& visitor) override
    {
        // The wrapper is this group's user data: it lives as long as the group.
        if (!_grid || !_grid->TraverseCellsNear(visitor))
            osg::Group::traverse(visitor);
    }

private:
    koLodGrid* _grid;
};

// Children of a cell are taken out one by one; each keeps its wrapper's reference meanwhile.
void DetachChildren(osg::Group* group)
{
    if (group)
        group->removeChildren(0, group->getNumChildren());
}
} // namespace

// ---------------------------------------------------------------------------------------------
// koLodGrid

koLodGrid::koLodGrid() : koGroup(true)
{
    // The native group calls back into TraverseCellsNear whenever it is traversed, so the grid can
    // choose the cells to visit.
    WrapGroup(new LodGridGroup(this));
}

// True means that the traversal is done, false that the caller must run the usual one over all
// children. Every false return therefore comes before the first cell is visited; a later one would
// visit cells twice.
bool koLodGrid::TraverseCellsNear(osg::NodeVisitor& visitor)
{
    // The window below finds only children that are cells. If the group holds another number of
    // children than there are cells, some would be missed, so the usual traversal takes over. A
    // zero step would divide by zero in the window.
    if (visitor.getTraversalMode() != osg::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN || _cellCount == 0 ||
        !_group || _group->getNumChildren() != static_cast<unsigned>(_cellCount) || _step.x == 0.0f ||
        _step.z == 0.0f)
        return false;
    // The visitor's distances are those of the cells' own range tests: a unit step gives its
    // LOD scale (a visitor without a view point measures 0 and keeps the usual traversal).
    const osg::Vec3 view = visitor.getViewPoint();
    const float scale = visitor.getDistanceToViewPoint(view + osg::Vec3(1.0f, 0.0f, 0.0f), true);
    if (!(scale > 0.0f))
        return false;
    // The range in world units: a LOD distance of 1000 with a LOD scale of 2 reaches 500.
    const float reach = _lodDistance / scale;
    // Written so that not a number fails too. The limit also refuses an endless reach, which could
    // not be turned into square indices.
    if (!(reach < 1.0e8f))
        return false;
    // A cell is seen only when its centre, which lies in its square, is within reach: the
    // window of squares that the reach touches, one more on each side for rounding.
    auto window = [this](float from, float to, float origin, float step, int& low, int& high) {
        // Taking the smaller and larger of the two lets the grid run in a negative direction as
        // well. From 150 to 350 with origin 0, step 100 and 10 squares, u is 1.5 and v 3.5, so low
        // is 0 and high is 5.
        const float u = (from - origin) / step, v = (to - origin) / step;
        low = std::max(0, static_cast<int>(std::floor(std::min(u, v))) - 1);
        high = std::min(_dimension - 1, static_cast<int>(std::ceil(std::max(u, v))) + 1);
    };
    int a0, a1, b0, b1;
    window(view.x() - reach, view.x() + reach, _origin.x, _step.x, a0, a1);
    window(view.z() - reach, view.z() + reach, _origin.z, _step.z, b0, b1);
    if (a0 > a1 || b0 > b1)
        return true; // the grid lies beyond reach
    // A window with at least as many squares as there are cells saves nothing over visiting the
    // cells themselves.
    if (static_cast<long>(a1 - a0 + 1) * (b1 - b0 + 1) >= _cellCount)
        return false;
    for (int a = a0; a <= a1; ++a)
        for (int b = b0; b <= b1; ++b)
            if (osg::Node* cell = CellNative(a, b))
                cell->accept(visitor);
    return true;
}

void koLodGrid::StoreSetup(const FPoint3& origin, const FPoint3& size, int dimension, float lodDistance,
                           koHeightField3d* heightField)
{
    _origin = origin;
    _size = size;
    // At least one square, so that the division below and the cell arrays built from _dimension
    // are valid.
    _dimension = dimension > 0 ? dimension : 1;
    const float inverse = 1.0f / static_cast<float>(_dimension);
    _step = FPoint3(size.x * inverse, size.y * inverse, size.z * inverse);
    _lodDistance = lodDistance;
    _heightField = heightField;
}

bool koLodGrid::CellIndexOf(const FPoint3& p, int& a, int& b) const
{
    // Both are -1 when the position cannot be computed; a point computed but outside leaves its
    // indices here and still gives false.
    a = b = -1;
    if (_step.x == 0.0f || _step.z == 0.0f)
        return false;
    const float fa = (p.x - _origin.x) / _step.x;
    const float fb = (p.z - _origin.z) / _step.z;
    // Not a number and values beyond int are outside.
    if (!(std::fabs(fa) < 1e9f) || !(std::fabs(fb) < 1e9f))
        return false;
    // With step 100 and origin 0, 250 gives 2. Rounding toward zero also puts -50 into square 0,
    // while -150 gives -1. The test above keeps the values within what an int can hold.
    a = static_cast<int>(fa); // toward zero
    b = static_cast<int>(fb);
    return InGrid(a, b);
}

FPoint3 koLodGrid::CellCenter(int a, int b) const
{
    const float inverse = 1.0f / static_cast<float>(_dimension);
    const FPoint3 step(_size.x * inverse, _size.y * inverse, _size.z * inverse);
    // The half puts the point in the middle of the square: with origin 0, size 1000 and 10
    // squares, index 2 gives 250. The height is the middle of the grid's box, and stays so where
    // the ground is not known.
    FPoint3 c(step.x * (a + 0.5f) + _origin.x, _size.y * 0.5f + _origin.y, step.z * (b + 0.5f) + _origin.z);
    if (_heightField)
    {
        float ground = 0.0f;
        if (_heightField->HeightAtWorldPoint(c, ground, false, 0, nullptr))
            c.y = ground;
    }
    return c;
}

bool koLodGrid::AddTransformToCell(koTransform* transform)
{
    if (!transform)
        return false;
    // The cell is chosen from the position at this moment, so the transform must be placed before
    // it is added. A point outside the grid gives no group, and the transform is then not added.
    koGroup* group = FindCellGroup(transform->GetTranslation());
    if (!group)
        return false;
    group->AddChild(transform);
    return true;
}

bool koLodGrid::AddNodeToCell(koNode* node)
{
    if (!node)
        return false;
    // A plain node has no position of its own, so the centre of its bound decides the cell.
    FSphere sphere;
    node->ComputeBoundSphere(sphere, false);
    koGroup* group = FindCellGroup(sphere.center);
    if (!group)
        return false;
    group->AddChild(node);
    return true;
}

// ---------------------------------------------------------------------------------------------
// koSimpleLodGrid

void koSimpleLodGrid::SetupGrid(const FPoint3& origin, const FPoint3& size, int dimension, float lodDistance,
                                koHeightField3d* heightField)
{
    // This comes first because it corrects the dimension that sizes the array. The slots are
    // overwritten without releasing anything, so the grid is to be set up before its first cell is
    // made.
    StoreSetup(origin, size, dimension, lodDistance, heightField);
    _cells.assign(static_cast<size_t>(_dimension) * _dimension, nullptr);
}

void koSimpleLodGrid::SetLodDistance(float distance)
{
    // Kept for the cells made later; those that exist are changed one by one below.
    _lodDistance = distance;
    for (koLOD* cell : _cells)
    {
        if (cell)
            cell->GetOsgLOD()->setRange(0, 0.0f, distance);
    }
}

koGroup* koSimpleLodGrid::FindCellGroup(const FPoint3& p)
{
    int a = 0, b = 0;
    if (!CellIndexOf(p, a, b))
        return nullptr;
    // Cells are made the first time something falls into their square.
    if (!_cells[CellSlot(a, b)])
        CreateCell(a, b);
    return CellAt(a, b);
}

void koSimpleLodGrid::CreateCell(int a, int b)
{
    koLOD* cell = new koLOD;
    _cells[CellSlot(a, b)] = cell;
    cell->SetNodeName(CellName(a, b).c_str());
    // A LOD node keeps a range for each child. All content of the cell therefore hangs under one
    // group, child 0, and this single range governs it.
    cell->GetOsgLOD()->setRange(0, 0.0f, _lodDistance);
    const FPoint3 center = CellCenter(a, b);
    koGroup* group = new koGroup;
    group->SetNodeName("LOD group");
    cell->SetCenter(center);
    cell->AddChild(group);
    AddCell(cell);
}

koGroup* koSimpleLodGrid::CellAt(int a, int b)
{
    koLOD* cell = CellNodeAt(a, b);
    if (!cell || cell->ChildCount() == 0)
        return nullptr;
    // Child 0 is the group that CreateCell put there; content is added to it, not to the LOD node.
    return dynamic_cast<koGroup*>(cell->ChildAt(0));
}

osg::Node* koSimpleLodGrid::CellNative(int a, int b) const
{
    const koLOD* cell = CellNodeAt(a, b);
    return cell ? cell->GetOsgNode() : nullptr;
}

koLOD* koSimpleLodGrid::CellNodeAt(int a, int b) const
{
    // The array is empty until SetupGrid has run, and a square without a cell holds null, so
    // callers must expect null in each of these cases.
    return InGrid(a, b) && !_cells.empty() ? _cells[CellSlot(a, b)] : nullptr;
}

void koSimpleLodGrid::DropNative()
{
    // While others still hold the grid nothing may be taken apart.
    if (!IsOnlyOwner())
        return;
    DropCells(_cells);
    koGroup::DropNative();
}

// ---------------------------------------------------------------------------------------------
// PagedNativeLOD and koPagedStructureLOD

PagedNativeLOD::PagedNativeLOD()
{
    // Culled by its square while empty, and by what it holds as well once structures are built
    // in it: a long fence or a large building reaches beyond its cell's square, and a view
    // that saw only that part dropped it.
    setCenterMode(osg::LOD::UNION_OF_BOUNDING_SPHERE_AND_USER_DEFINED);
    // Only a starting value; CreateCell sets the real centre and radius.
    setCenter(osg::Vec3(0.0f, 0.0f, 0.0f));
}

void PagedNativeLOD::traverse(osg::NodeVisitor& visitor)
{
    switch (visitor.getTraversalMode())
    {
    case osg::NodeVisitor::TRAVERSE_ALL_CHILDREN:
        // Visitors that ask for all children see them at any distance, and nothing is queued for
        // them.
        for (auto& child : _children)
            child->accept(visitor);
        break;
    case osg::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN:
    {
        const float distance = visitor.getDistanceToViewPoint(getCenter(), true);
        // Only a cull traversal may queue structures. Other visitors of active children, such as
        // intersection tests, get the same range test without that effect.
        const bool cull = visitor.getVisitorType() == osg::NodeVisitor::CULL_VISITOR;
        if (_cell && _cell->CheckVisible(distance, cull))
        {
            for (auto& child : _children)
                child->accept(visitor);
        }
        break;
    }
    default:
        break;
    }
}

koPagedStructureLOD::koPagedStructureLOD() : koGroup(true)
{
    _native = new PagedNativeLOD;
    // A plain pointer back to the wrapper, which DropNative clears before the wrapper lets the
    // node go.
    _native->SetCell(this);
    WrapGroup(_native);
}

koPagedStructureLOD::~koPagedStructureLOD() = default;

void koPagedStructureLOD::DropNative()
{
    if (!IsOnlyOwner())
        return;
    // The structure nodes belong to their structures.
    DetachChildren(_native);
    // Someone else may still hold the native node; without its cell it no longer calls into this
    // wrapper, and an active traversal shows nothing. The members are cleared before the base
    // class runs, which is koNode and not koGroup, because the group's part is already done here.
    _native->SetCell(nullptr);
    _native = nullptr;
    _group = nullptr;
    koNode::DropNative();
}

bool koPagedStructureLOD::CheckVisible(float eyeDistance, bool cullTraversal)
{
    if (eyeDistance >= _range)
        return false;
    // A cell that has queued does not do so again each frame. Releasing one of its structures or
    // ClearQueuedFlags resets the flag.
    if (!cullTraversal || _queued)
        return true;
    // A difference means that something is not built: with 5 structures and 3 built, the cell asks
    // for all 5 and QueueStructure refuses the 3 that have a node.
    if (static_cast<int>(_structures.size()) != _builtCount && _grid && _grid->GetPagingEnabled())
    {
        EnqueueStructures();
        _queued = true;
    }
    return true;
}

void koPagedStructureLOD::EnqueueStructures()
{
    if (!_grid)
        return;
    int count = 0;
    for (const StructureRef& ref : _structures)
    {
        // Only entries that the queue really took are counted, not those already waiting or built.
        if (ref.source && ref.source->IsPagingShown() && _grid->QueueStructure(this, ref.source, ref.index))
            ++count;
    }
    if (count > 0)
        GlobalLog.Logf("Added %d buildings to queue.\n", count);
    // The paging engine sorts the queue once per frame before it builds: sorting the whole
    // queue for every cell that queues made a first view of many cells quadratic.
}

// ---------------------------------------------------------------------------------------------
// koPagedStructureLodGrid

void koPagedStructureLodGrid::SetupGrid(const FPoint3& origin, const FPoint3& size, int dimension,
                                        float lodDistance, koHeightField3d* heightField)
{
    StoreSetup(origin, size, dimension, lodDistance, heightField);
    _cells.assign(static_cast<size_t>(_dimension) * _dimension, nullptr);
    // The structures' extents are in earth coordinates and the cells in local ones, so the
    // converter must be the one that the terrain uses.
    _converter = heightField ? heightField->GetConverter() : WorldConverter;
}

void koPagedStructureLodGrid::SetLodDistance(float distance)
{
    _lodDistance = distance;
    for (koPagedStructureLOD* cell : _cells)
    {
        if (cell)
            cell->_range = distance;
    }
}

koGroup* koPagedStructureLodGrid::FindCellGroup(const FPoint3& p)
{
    return FindOrCreateCell(p);
}

koPagedStructureLOD* koPagedStructureLodGrid::FindOrCreateCell(const FPoint3& p)
{
    int a = 0, b = 0;
    if (!CellIndexOf(p, a, b))
        return nullptr;
    if (!_cells[CellSlot(a, b)])
        CreateCell(a, b);
    return _cells[CellSlot(a, b)];
}

void koPagedStructureLodGrid::CreateCell(int a, int b)
{
    koPagedStructureLOD* cell = new koPagedStructureLOD;
    _cells[CellSlot(a, b)] = cell;
    cell->SetNodeName(CellName(a, b).c_str());
    cell->_range = _lodDistance;
    const FPoint3 center = CellCenter(a, b);
    PagedNativeLOD* native = cell->GetNativeLOD();
    native->setCenter(osg::Vec3(center.x, center.y, center.z));
    // Half the square's diagonal, enlarged by 1.6 for a margin: a step of 100 both ways gives 70.7
    // * 1.6, about 113.
    native->setRadius(0.5f * std::sqrt(_step.x * _step.x + _step.z * _step.z) * 1.6f);
    // Without the grid the cell would still be shown, but could not queue its structures.
    cell->_grid = this;
    AddCell(cell);
}

koGroup* koPagedStructureLodGrid::CellAt(int a, int b)
{
    return PagedCellAt(a, b);
}

osg::Node* koPagedStructureLodGrid::CellNative(int a, int b) const
{
    const koPagedStructureLOD* cell = PagedCellAt(a, b);
    return cell ? cell->GetOsgNode() : nullptr;
}

koPagedStructureLOD* koPagedStructureLodGrid::PagedCellAt(int a, int b) const
{
    return InGrid(a, b) && !_cells.empty() ? _cells[CellSlot(a, b)] : nullptr;
}

bool koPagedStructureSource::PagedExtent(int index, DRect2& extent) const
{
    const koStructure* structure = PagedStructure(index);
    return structure && structure->GetBoundingRect(extent);
}

bool koPagedStructureLodGrid::WorldExtent(const koStructure* structure, FPoint3& lowerLeft, FPoint3& upperRight) const
{
    DRect2 extent;
    if (!structure || !structure->GetBoundingRect(extent))
        return false;
    // The corners are converted one by one, and their local z values need not rise from the first
    // to the second. The callers use the middle or all four corners, so the order does not matter
    // to them.
    _converter.EarthToLocal(DPoint3(extent.left, extent.bottom, 0.0), lowerLeft);
    _converter.EarthToLocal(DPoint3(extent.right, extent.top, 0.0), upperRight);
    return true;
}

bool koPagedStructureLodGrid::WorldExtent(const koPagedStructureSource* source, int index, FPoint3& lowerLeft,
                                          FPoint3& upperRight) const
{
    DRect2 extent;
    if (!source || !source->PagedExtent(index, extent))
        return false;
    _converter.EarthToLocal(DPoint3(extent.left, extent.bottom, 0.0), lowerLeft);
    _converter.EarthToLocal(DPoint3(extent.right, extent.top, 0.0), upperRight);
    return true;
}

koPagedStructureLOD* koPagedStructureLodGrid::CellForStructure(const koStructure* structure)
{
    FPoint3 lowerLeft, upperRight;
    if (!WorldExtent(structure, lowerLeft, upperRight))
        return nullptr;
    // The height plays no part in finding the cell, so it is left at 0.
    const FPoint3 middle((lowerLeft.x + upperRight.x) * 0.5f, 0.0f, (lowerLeft.z + upperRight.z) * 0.5f);
    return FindOrCreateCell(middle);
}

koPagedStructureLOD* koPagedStructureLodGrid::CellForStructure(const koPagedStructureSource* source, int index)
{
    FPoint3 lowerLeft, upperRight;
    if (!WorldExtent(source, index, lowerLeft, upperRight))
        return nullptr;
    const FPoint3 middle((lowerLeft.x + upperRight.x) * 0.5f, 0.0f, (lowerLeft.z + upperRight.z) * 0.5f);
    return FindOrCreateCell(middle);
}

bool koPagedStructureLodGrid::AddStructureToCell(koPagedStructureSource* source, int index)
{
    if (!source || index < 0 || index >= source->NumPagedStructures())
        return false;
    koPagedStructureLOD* cell = CellForStructure(source, index);
    if (!cell)
        return false;
    // Only the reference is kept here; the node is built later by the paging engine, after the
    // cell has been seen.
    cell->_structures.push_back(StructureRef{source, index});
    // A structure may reach beyond its cell's square (a long fence): the cell is not culled
    // while any of it may be in view, so that it is seen, queues and gets built.
    FPoint3 lowerLeft, upperRight;
    PagedNativeLOD* native = cell->GetNativeLOD();
    if (native && WorldExtent(source, index, lowerLeft, upperRight))
    {
        const osg::Vec3& centre = native->getCenter();
        const float margin = 0.5f * std::sqrt(_step.x * _step.x + _step.z * _step.z) * 1.6f;
        float radius = native->getRadius();
        // The farthest corner of the extent decides. With the cell's centre at (50,50), steps of
        // 100 and corners reaching (350,450), the distance is 500 and the radius becomes about
        // 613.
        for (float x : {lowerLeft.x, upperRight.x})
            for (float z : {lowerLeft.z, upperRight.z})
                radius = std::max(radius, std::hypot(x - centre.x(), z - centre.z()) + margin);
        // The radius only grows, so it keeps covering the structures added before. The node caches
        // its bound, which must be marked stale for the new radius to count.
        if (radius > native->getRadius())
        {
            native->setRadius(radius);
            native->dirtyBound();
        }
    }
    return true;
}

bool koPagedStructureLodGrid::QueueStructure(koPagedStructureLOD* cell, koPagedStructureSource* source, int index)
{
    if (!source || source->HasPagedNode(index))
        return false;
    // The same structure must not wait twice, or it would use up two of the frame's build
    // attempts.
    for (const PagingQueueEntry& entry : _queue)
    {
        if (entry.source == source && entry.index == index)
            return false;
    }
    // The large distance stands until SortQueueByDistance measures the entry, and keeps it behind
    // measured ones if that fails.
    _queue.push_back(PagingQueueEntry{cell, source, index, 1e9f});
    return true;
}

bool koPagedStructureLodGrid::CameraEarthView(DPoint2& position, DPoint2& direction) const
{
    const koCamera* camera = SceneInstance()->GetCamera();
    if (!camera)
        return false;
    const FPoint3 eye = camera->GetTranslation();
    // The direction is found by converting a second point ahead of the eye and subtracting, so
    // that it is in earth coordinates like the structures. For a view straight down the difference
    // is about zero; a length of exactly 0 leaves the direction zero, and then nothing counts as
    // behind the viewer.
    const FPoint3 ahead = eye + camera->GetForward();
    DPoint3 earthEye, earthAhead;
    _converter.LocalToEarth(eye, earthEye);
    _converter.LocalToEarth(ahead, earthAhead);
    position = DPoint2(earthEye.x, earthEye.y);
    direction = DPoint2(earthAhead.x - earthEye.x, earthAhead.y - earthEye.y);
    const double length = direction.Length();
    if (length > 0.0)
        direction = DPoint2(direction.x / length, direction.y / length);
    return true;
}

bool koPagedStructureLodGrid::ViewDistance(const koStructure* structure, const DPoint2& position,
                                           const DPoint2& direction, float& distance)
{
    if (!structure)
        return false;
    DPoint2 point;
    // Each kind is reduced to one point, a fence to its nearest one. Kinds not listed, and
    // buildings without a level, give false and leave the distance as it was.
    if (structure->GetKind() == ST_BUILDING)
    {
        const auto* building = static_cast<const koBuilding*>(structure);
        if (building->NumLevels() == 0)
            return false;
        point = building->GetLevel(0)->GetFootprint().AreaCentroid();
    }
    else if (structure->GetKind() == ST_INSTANCE)
        point = static_cast<const koStructInstance*>(structure)->m_location;
    else if (structure->GetKind() == ST_FENCE)
        return ViewDistanceToPath(static_cast<const koFence*>(structure)->m_path, position, direction, distance);
    else
        return false;
    ViewDistanceToPoint(point, position, direction, distance);
    return true;
}

bool koPagedStructureLodGrid::ViewDistanceToPath(const DLine2& path, const DPoint2& position,
                                                 const DPoint2& direction, float& distance)
{
    // A fence may run for kilometres: it is as near as its nearest point.
    if (path.GetSize() == 0)
        return false;
    ViewDistanceToPoint(NearestPointOnPath(path, position), position, direction, distance);
    return true;
}

void koPagedStructureLodGrid::ViewDistanceToPoint(const DPoint2& point, const DPoint2& position,
                                                  const DPoint2& direction, float& distance)
{
    const double dx = point.x - position.x;
    const double dy = point.y - position.y;
    distance = static_cast<float>(std::sqrt(dx * dx + dy * dy));
    // Things behind the viewer sort after those in front. From (0,0) looking along (0,1), a point
    // at (30,-40) is 50 away but counts as 100050.
    if (dx * direction.x + dy * direction.y < 0.0)
        distance += 100000.0f;
}

bool koPagedStructureSource::PagedViewDistance(int index, const DPoint2& position, const DPoint2& direction,
                                               float& distance) const
{
    return koPagedStructureLodGrid::ViewDistance(PagedStructure(index), position, direction, distance);
}

void koPagedStructureLodGrid::SortQueueByDistance()
{
    DPoint2 position, direction;
    // Without a camera the entries keep their old distances and order.
    if (!CameraEarthView(position, direction))
        return;
    for (PagingQueueEntry& entry : _queue)
    {
        if (entry.source)
            entry.source->PagedViewDistance(entry.index, position, direction, entry.distance);
    }
    // The farthest comes first, so the nearest is at the back, where the paging engine takes it
    // off cheaply.
    std::sort(_queue.begin(), _queue.end(),
              [](const PagingQueueEntry& x, const PagingQueueEntry& y) { return x.distance > y.distance; });
}

void koPagedStructureLodGrid::ClearQueuedFlags(koPagedStructureSource* source)
{
    if (!source)
        return;
    for (int i = 0; i < source->NumPagedStructures(); ++i)
    {
        // The cell is found from the extent, just as AddStructureToCell found it. Once the flag is
        // off, the cell queues again the next time it is seen.
        if (koPagedStructureLOD* cell = CellForStructure(source, i))
            cell->_queued = false;
    }
}

void koPagedStructureLodGrid::DropQueuedStructures(koPagedStructureSource* source)
{
    // The queue holds plain pointers to the source, so its entries must be gone before the source
    // is deleted. The cells' queued flags are left as they are.
    _queue.erase(std::remove_if(_queue.begin(), _queue.end(),
                                [source](const PagingQueueEntry& entry) { return entry.source == source; }),
                 _queue.end());
}

bool koPagedStructureLodGrid::ComputeBuiltBound(FSphere& sphere) const
{
    // A cell's own bound is its square (its centre and radius are set): its children count. The
    // bound is made as the scene graph makes a group's, cell by cell and then over the cells, so
    // that it is the bound the simple grid would have with the same content.
    std::vector<osg::BoundingSphere> cells;
    for (const koPagedStructureLOD* cell : _cells)
    {
        const PagedNativeLOD* native = cell ? cell->GetNativeLOD() : nullptr;
        if (!native)
            continue;
        std::vector<osg::BoundingSphere> children;
        // The children's bounds are read directly, since the cell's own would bring its square in.
        for (unsigned i = 0; i < native->getNumChildren(); ++i)
            children.push_back(native->getChild(i)->getBound());
        const osg::BoundingSphere bound = GroupBound(children);
        if (bound.valid())
            cells.push_back(bound);
    }
    const osg::BoundingSphere bound = GroupBound(cells);
    if (!bound.valid())
        return false;
    sphere = FSphere(FPoint3(bound.center().x(), bound.center().y(), bound.center().z()), bound.radius());
    return true;
}

void koPagedStructureLodGrid::DropNative()
{
    if (!IsOnlyOwner())
        return;
    // The entries point at the cells that are about to be dropped.
    _queue.clear();
    DropCells(_cells);
    koGroup::DropNative();
}

// ---------------------------------------------------------------------------------------------
// koStructurePagingEngine

koStructurePagingEngine::koStructurePagingEngine(koPagedStructureLodGrid* grid, int maxBuilt, float maxDistance,
                                                 int perFrame)
    : _grid(grid), _maxBuilt(std::max(0, maxBuilt)), _maxDistance(maxDistance), _perFrame(std::max(1, perFrame))
{
    SetName("Structure Paging");
}

koStructurePagingEngine::~koStructurePagingEngine()
{
    // This reaches into cells and sources, so both must still exist when the engine is destroyed.
    ReleaseAll();
}

void koStructurePagingEngine::Release(size_t slot)
{
    // A copy, because erasing the slot ends the life of the element.
    const Built built = _built[slot];
    _built.erase(_built.begin() + static_cast<std::ptrdiff_t>(slot));
    if (built.cell)
    {
        // The node leaves the cell before its source releases it. The lower count then differs
        // from the number of structures, which is what makes CheckVisible queue again.
        built.cell->RemoveChild(built.node);
        built.cell->_builtCount = std::max(0, built.cell->_builtCount - 1);
        // Seen again, the cell queues what is no longer built.
        built.cell->_queued = false;
    }
    if (built.source)
        built.source->ReleasePagedNode(built.index);
}

void koStructurePagingEngine::ReleaseAll()
{
    while (!_built.empty())
        Release(_built.size() - 1);
}

void koStructurePagingEngine::Tick()
{
    if (!_grid)
        return;
    std::vector<PagingQueueEntry>& queue = _grid->GetQueue();
    if (queue.empty())
        return;
    _grid->SortQueueByDistance();

    DPoint2 position, direction;
    const bool haveView = _grid->CameraEarthView(position, direction);
    // The built structure farthest from the camera, and its distance.
    auto farthestBuilt = [&](float& farthest) {
        // The number of built structures stands for no slot, and callers test for it when nothing
        // is built.
        size_t slot = _built.size();
        farthest = -1.0f;
        for (size_t i = 0; i < _built.size(); ++i)
        {
            // A structure whose distance cannot be measured counts as the farthest and gives way
            // first.
            float d = std::numeric_limits<float>::max();
            if (haveView)
                _built[i].source->PagedViewDistance(_built[i].index, position, direction, d);
            if (d > farthest)
            {
                farthest = d;
                slot = i;
            }
        }
        return slot;
    };

    const size_t builtBefore = _built.size();
    int released = 0;
    // The limit counts attempts, not successes: an entry that is skipped or fails to build uses
    // one up as well.
    for (int made = 0; made < _perFrame && !queue.empty(); ++made)
    {
        const PagingQueueEntry entry = queue.back();
        if (entry.distance > _maxDistance)
            break; // the nearest is out of reach, and so is every other
        if (static_cast<int>(_built.size()) >= _maxBuilt)
        {
            // Full: only a structure nearer than the farthest built one takes its place.
            float farthest = 0.0f;
            const size_t slot = farthestBuilt(farthest);
            // Strictly farther is required, so two structures at equal distance do not keep
            // replacing each other. With a limit of 2 and structures built at 100 and 300, an
            // entry at 200 replaces the one at 300, while an entry at 300 ends the loop.
            if (slot == _built.size() || farthest <= entry.distance)
                break;
            Release(slot);
            ++released;
        }
        queue.pop_back();
        // Things may have changed since the entry was queued: its source may be hidden now, or the
        // node already built. Such an entry is simply dropped.
        if (!entry.source || !entry.source->IsPagingShown() || entry.source->HasPagedNode(entry.index))
            continue;
        koNode* node = entry.source->BuildPagedNode(entry.index);
        if (!node)
            continue;
        if (entry.cell)
        {
            if (!entry.cell->HasChild(node))
                entry.cell->AddChild(node);
            ++entry.cell->_builtCount;
        }
        // The cell and node are remembered so that Release can undo exactly this step.
        _built.push_back(Built{entry.cell, entry.source, entry.index, node});
    }
    // The loop above does not take the count past the limit, so this acts only when more was
    // already built than the limit now allows.
    while (static_cast<int>(_built.size()) > _maxBuilt)
    {
        float farthest = 0.0f;
        Release(farthestBuilt(farthest));
        ++released;
    }
    // What is built changed: those who draw from it (the structure shadows) draw again.
    if ((released > 0 || _built.size() != builtBefore) && _onChange)
        _onChange();
}
