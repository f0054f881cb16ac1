#pragma once
// SPDX-License-Identifier: MIT
// Level-of-detail grids: a square grid of cells over the terrain's world rectangle, each cell a
// node at the centre of its square (on the ground) that draws its content only while the eye is
// nearer than the grid's LOD distance. Cells are made when content first goes into them.
//
// The simple grid holds built nodes (plants, structures, road signs). The paged structure grid
// holds only references to structures: a cell that comes into range queues its unbuilt
// structures, and the paging engine builds the nearest queued ones a few per frame, keeps at
// most a given number built and releases the farthest.
#include "culture/koCultureLodGrid.h"
#include "geodata/LocalCoordConverter.h"
#include "geodata/MathTypes.h"
#include "scene/koEngine.h"
#include "scene/koGroup.h"
#include "scene/koShadowCasterGrid.h"

#include <osg/LOD>

#include <functional>
#include <unordered_set>
#include <vector>

class koHeightField3d;
class koLOD;
class koStructure;
class koTransform;

class koLodGrid : public koGroup, public koCultureLodGrid, public koShadowCasterGrid
{
public:
    koLodGrid();

    // Every existing cell leaves the grid and is released, then the cell table and the group.
    void DropNative() override = 0;
    // Stores the values (step = size / dimension per component) and an empty cell table of
    // dimension x dimension entries. Called once, right after construction.
    virtual void SetupGrid(const FPoint3& origin, const FPoint3& size, int dimension, float lodDistance,
                           koHeightField3d* heightField) = 0;
    // The distance of every existing cell and of cells made later.
    void SetLodDistance(float distance) override = 0;
    float GetLodDistance() const override { return _lodDistance; }
    // The group that holds content at the world point, its cell made first when needed; null
    // outside the grid.
    virtual koGroup* FindCellGroup(const FPoint3& p) = 0;
    virtual void CreateCell(int a, int b) = 0;
    // The content group of an existing cell, null when the cell does not exist. Indices must lie
    // inside the grid.
    virtual koGroup* CellAt(int a, int b) = 0;

    // The transform into the cell under its translation; false (nothing added) outside the grid.
    bool AddTransformToCell(koTransform* transform) override;
    // The node into the cell under the centre of its own bound (its parents' transforms not
    // applied); false outside the grid.
    bool AddNodeToCell(koNode* node);

    // The cell of a world point, truncated toward zero; true when it lies inside the grid.
    bool CellIndexOf(const FPoint3& p, int& a, int& b) const;
    // The centre of cell (a, b), on the ground when the grid has a height field.
    FPoint3 CellCenter(int a, int b) const;

    // The native group's traversal with a view point (a cull): only the cells of the table
    // window whose centres may lie within the LOD distance of the view point (on the ground
    // plane, the visitor's LOD scale applied) are visited, so that cells far beyond it cost
    // nothing per frame. False when the window is no smaller than the cells there are (or the
    // group holds other children): then every child is visited as usual.
    bool TraverseCellsNear(osg::NodeVisitor& visitor);
    int CellCount() const { return _cellCount; }

    const FPoint3& GetOrigin() const { return _origin; }
    const FPoint3& GetSize() const { return _size; }
    const FPoint3& GetStep() const { return _step; }
    int GetDimension() const { return _dimension; }

protected:
    ~koLodGrid() override = default;
    void StoreSetup(const FPoint3& origin, const FPoint3& size, int dimension, float lodDistance,
                    koHeightField3d* heightField);
    int CellSlot(int a, int b) const { return a * _dimension + b; }
    // The native node of an existing cell, else null.
    virtual osg::Node* CellNative(int a, int b) const = 0;
    // A new cell into the grid's children.
    void AddCell(koNode* cell)
    {
        AddChild(cell);
        ++_cellCount;
    }
    bool InGrid(int a, int b) const { return a >= 0 && b >= 0 && a < _dimension && b < _dimension; }
    // Every existing cell leaves the grid and is released; the table is freed.
    template <class Cell>
    void DropCells(std::vector<Cell*>& cells)
    {
        // The cells leave the group in one pass: taken out one by one, each removal searched
        // and shifted the child list, quadratic in the number of cells.
        if (_group)
        {
            std::unordered_set<const osg::Node*> natives;
            for (Cell* cell : cells)
                if (cell && cell->GetOsgNode())
                    natives.insert(cell->GetOsgNode());
            osg::NodeList others;
            for (unsigned i = 0; i < _group->getNumChildren(); ++i)
                if (!natives.count(_group->getChild(i)))
                    others.push_back(_group->getChild(i));
            _group->removeChildren(0, _group->getNumChildren());
            for (const osg::ref_ptr<osg::Node>& node : others)
                _group->addChild(node.get());
        }
        for (Cell*& cell : cells)
        {
            if (!cell)
                continue;
            cell->DropNative();
            cell = nullptr;
        }
        cells.clear();
        cells.shrink_to_fit();
        _cellCount = 0;
    }

    FPoint3 _origin;
    FPoint3 _size;
    FPoint3 _step;
    int _dimension = 100;
    float _lodDistance = 0.0f;
    koHeightField3d* _heightField = nullptr; // not owned
    int _cellCount = 0;
};

class koSimpleLodGrid : public koLodGrid
{
public:
    koSimpleLodGrid() = default;

    void DropNative() override;
    void SetupGrid(const FPoint3& origin, const FPoint3& size, int dimension, float lodDistance,
                   koHeightField3d* heightField) override;
    void SetLodDistance(float distance) override;
    koGroup* FindCellGroup(const FPoint3& p) override;
    // A koLOD "LOD cell %d %d" with ranges {0, LOD distance} and the cell centre, holding one
    // koGroup "LOD group".
    void CreateCell(int a, int b) override;
    koGroup* CellAt(int a, int b) override;
    // The level-of-detail node of an existing cell, else null.
    koLOD* CellNodeAt(int a, int b) const;

protected:
    ~koSimpleLodGrid() override = default;
    osg::Node* CellNative(int a, int b) const override;

private:
    std::vector<koLOD*> _cells;
};

// A terrain's set of structures as the paged grid sees it: the structures' earth data and the
// 3-D nodes built for them. The terrain adapts its structure arrays to it.
class koPagedStructureSource
{
public:
    virtual ~koPagedStructureSource() = default;

    virtual int NumPagedStructures() const = 0;
    virtual const koStructure* PagedStructure(int index) const = 0;
    // The structure's earth extent (its GetBoundingRect); a set may know it without the
    // structure itself being read yet.
    virtual bool PagedExtent(int index, DRect2& extent) const;
    // The structure's paging sort key seen from a camera (koPagedStructureLodGrid::ViewDistance);
    // a set may know it without the structure itself being read yet.
    virtual bool PagedViewDistance(int index, const DPoint2& position, const DPoint2& direction,
                                   float& distance) const;
    // Whether the set is switched on; a switched-off set queues nothing.
    virtual bool IsPagingShown() const = 0;
    virtual bool HasPagedNode(int index) const = 0;
    // Builds the structure's node and returns it (owned by the structure), or null when it
    // cannot be built.
    virtual koNode* BuildPagedNode(int index) = 0;
    // The node of a built structure, null when there is none.
    virtual koNode* PagedNode(int index) const = 0;
    // Takes the structure's node out of the scene and releases it.
    virtual void ReleasePagedNode(int index) = 0;
};

class koPagedStructureLodGrid;
class koPagedStructureLOD;

// The scene-graph node of one paged cell: an osg::LOD that draws its children while the cell
// says it is visible. It carries no range list.
class PagedNativeLOD : public osg::LOD
{
public:
    PagedNativeLOD();
    void traverse(osg::NodeVisitor& visitor) override;
    void SetCell(koPagedStructureLOD* cell) { _cell = cell; }

protected:
    ~PagedNativeLOD() override = default;

private:
    koPagedStructureLOD* _cell = nullptr;
};

struct StructureRef
{
    koPagedStructureSource* source = nullptr;
    int index = 0;
};

class koPagedStructureLOD : public koGroup
{
public:
    koPagedStructureLOD();

    // The children are structure nodes owned by their structures: they leave the cell but are
    // not released here.
    void DropNative() override;
    // False at or beyond the range. A cull traversal of a cell that has not queued yet and holds
    // unbuilt structures queues them while the grid's paging is on.
    bool CheckVisible(float eyeDistance, bool cullTraversal);
    // Queues every structure of a switched-on set (logged when any); the paging engine sorts.
    void EnqueueStructures();

    PagedNativeLOD* GetNativeLOD() const { return _native; }

    std::vector<StructureRef> _structures;
    int _builtCount = 0;
    bool _queued = false;
    float _range = 0.0f;
    koPagedStructureLodGrid* _grid = nullptr;

protected:
    ~koPagedStructureLOD() override;

private:
    PagedNativeLOD* _native = nullptr;
};

struct PagingQueueEntry
{
    koPagedStructureLOD* cell = nullptr;
    koPagedStructureSource* source = nullptr;
    int index = 0;
    float distance = 1e9f;
};

class koPagedStructureLodGrid : public koLodGrid
{
public:
    koPagedStructureLodGrid() = default;

    void DropNative() override;
    void SetupGrid(const FPoint3& origin, const FPoint3& size, int dimension, float lodDistance,
                   koHeightField3d* heightField) override;
    void SetLodDistance(float distance) override;
    koGroup* FindCellGroup(const FPoint3& p) override;
    // A koPagedStructureLOD "LOD cell %d %d" with the grid's range, the cell centre and a
    // radius of 0.8 of a cell diagonal.
    void CreateCell(int a, int b) override;
    koGroup* CellAt(int a, int b) override;
    koPagedStructureLOD* PagedCellAt(int a, int b) const;

    void SetPagingEnabled(bool enabled) override { _pagingEnabled = enabled; }
    bool GetPagingEnabled() const override { return _pagingEnabled; }

    // The converter between the structures' earth coordinates and the world: the terrain's own
    // (the height field's by default), whether or not the terrain is current.
    void SetConverter(const LocalCoordConverter& converter) { _converter = converter; }
    const LocalCoordConverter& GetConverter() const { return _converter; }

    koPagedStructureLOD* FindOrCreateCell(const FPoint3& p);
    // The cell of the midpoint of the structure's earth extent in world coordinates, made on
    // demand; null without an extent or outside the grid.
    koPagedStructureLOD* CellForStructure(const koStructure* structure);
    // The reference into its cell, whose culling radius grows to cover the structure's extent;
    // false when it has none.
    bool AddStructureToCell(koPagedStructureSource* source, int index);
    // The world corners of the structure's earth extent ((left, bottom) and (right, top));
    // false without an extent.
    bool WorldExtent(const koStructure* structure, FPoint3& lowerLeft, FPoint3& upperRight) const;
    // The same for structure index of a set, from the set's PagedExtent.
    koPagedStructureLOD* CellForStructure(const koPagedStructureSource* source, int index);
    bool WorldExtent(const koPagedStructureSource* source, int index, FPoint3& lowerLeft, FPoint3& upperRight) const;

    // False when the structure's node exists or it is queued already.
    bool QueueStructure(koPagedStructureLOD* cell, koPagedStructureSource* source, int index);
    // Earth distance from the camera (100000 more behind it), farthest first, nearest last.
    void SortQueueByDistance();
    // The set's cells queue again when next seen.
    void ClearQueuedFlags(koPagedStructureSource* source);
    // The set's entries leave the queue; the others keep their order.
    void DropQueuedStructures(koPagedStructureSource* source);

    std::vector<PagingQueueEntry>& GetQueue() { return _queue; }

    // The bound of what the cells hold (the structures built so far and whatever else was put
    // into them), world coordinates; false when they hold nothing.
    bool ComputeBuiltBound(FSphere& sphere) const;

    // The camera's earth position and its normalised 2-D earth view direction; false without a
    // camera.
    bool CameraEarthView(DPoint2& position, DPoint2& direction) const;
    // The sort key of a structure seen from that view, measured to its reference point: a
    // building's footprint centroid, a placed model's location, a fence's point nearest the
    // camera. False for a structure without one (a building without levels, a fence without
    // points).
    static bool ViewDistance(const koStructure* structure, const DPoint2& position, const DPoint2& direction,
                             float& distance);
    // The same measured to a point, and to a path's point nearest the camera (false when empty).
    static void ViewDistanceToPoint(const DPoint2& point, const DPoint2& position, const DPoint2& direction,
                                    float& distance);
    static bool ViewDistanceToPath(const DLine2& path, const DPoint2& position, const DPoint2& direction,
                                   float& distance);

protected:
    ~koPagedStructureLodGrid() override = default;
    osg::Node* CellNative(int a, int b) const override;

private:
    bool _pagingEnabled = true;
    std::vector<koPagedStructureLOD*> _cells;
    std::vector<PagingQueueEntry> _queue;
    LocalCoordConverter _converter;
};

// The per-frame builder of the paged grid's queue: each tick it builds up to a few of the
// nearest queued structures within the paging distance and keeps at most the given number
// built, releasing the farthest. A child of the terrain engine; it goes with its terrain.
class koStructurePagingEngine : public koEngine
{
public:
    koStructurePagingEngine(koPagedStructureLodGrid* grid, int maxBuilt, float maxDistance, int perFrame = 4);
    ~koStructurePagingEngine() override;

    void Tick() override;
    // Every structure it built is released (before the grid or the structures go).
    void ReleaseAll();
    int NumBuilt() const { return static_cast<int>(_built.size()); }
    // Called at the end of every tick that built or released a structure.
    void SetChangeCallback(std::function<void()> callback) { _onChange = std::move(callback); }

private:
    struct Built
    {
        koPagedStructureLOD* cell;
        koPagedStructureSource* source;
        int index;
        koNode* node;
    };
    void Release(size_t slot);

    koPagedStructureLodGrid* _grid;
    int _maxBuilt;
    float _maxDistance;
    int _perFrame;
    std::vector<Built> _built;
    std::function<void()> _onChange;
};
