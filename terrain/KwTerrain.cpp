// SPDX-License-Identifier: MIT
#include "terrain/KwTerrain.h"

#include "geodata/DebugLog.h"
#include "geodata/koElevationGrid.h"
#include "scene/koCamera.h"

#include <osg/GL>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <new>

namespace
{
// Per type: children types, the even-level child cell offsets, and the same-level neighbours
// across edges 1, 2 and 3 (type and cell offset).
const int kC1[8] = {5, 7, 4, 6, 1, 3, 2, 0};
const int kC2[8] = {7, 4, 6, 5, 2, 0, 3, 1};
const int kX1[4] = {0, 0, 1, 1};
const int kY1[4] = {0, 1, 1, 0};
const int kX2[4] = {1, 0, 0, 1};
const int kY2[4] = {0, 0, 1, 1};
// The rows are edge 1 (q to r), edge 2 (r to p) and edge 3 (the hypotenuse, p to q); the columns
// are types. Type 6, for instance, meets across edge 1 a type 4 in the cell at x + 1.
const int kT[3][8] = {{3, 0, 1, 2, 7, 6, 4, 5}, {1, 2, 3, 0, 6, 7, 5, 4}, {2, 3, 0, 1, 5, 4, 7, 6}};
const int kDX[3][8] = {{0, 0, 0, 0, 0, 0, 1, -1}, {0, 0, 0, 0, -1, 1, 0, 0}, {0, -1, 0, 1, 0, 0, 0, 0}};
const int kDY[3][8] = {{0, 0, 0, 0, 1, -1, 0, 0}, {0, 0, 0, 0, 0, 0, 1, -1}, {-1, 0, 1, 0, 0, 0, 0, 0}};
// Parent types of odd-level triangles, indexed by 4 times the parity of x plus type - 4: a type 7
// in an odd column came from a type 0.
const int kP4[8] = {1, 0, 2, 1, 2, 3, 3, 0};
// Parent types of even-level triangles, chosen by the parity of x + y: odd-level cells with an
// even sum hold types 4 and 5, those with an odd sum types 6 and 7.
const int kP2[8] = {5, 4, 4, 5, 7, 7, 6, 6};
const int kMaxLevels = 64;

KwTerrain::Post Mid(KwTerrain::Post a, KwTerrain::Post b)
{
    // The halving is exact above the deepest level, where a hypotenuse spans an even number of
    // posts in x and y. On the deepest level cells are one post wide and the midpoint is not a
    // post.
    return {(a.x + b.x) / 2, (a.y + b.y) / 2};
}
} // namespace

// Numbers the triangles level by level, so that parents, children and neighbours are found by
// arithmetic instead of pointers. Index 0 is reserved for "no triangle". A grid of 5 x 5 posts has
// levels 1 to 5 with 2, 4, 8, 16 and 32 triangles, starting at indices 1, 3, 7, 15 and 31.
void KwTerrain::BuildLevels(int columns, int rows)
{
    const int L = _deepestLevel;
    _maxX.assign((size_t)L + 2, 0);
    _maxY.assign((size_t)L + 2, 0);
    _offset.assign((size_t)L + 2, 0);
    int a = columns - 2, b = rows - 2;
    for (int l = L; l >= 1; l -= 2)
    {
        _maxX[(size_t)l] = a;
        _maxY[(size_t)l] = b;
        // An even level shares its cells with the next coarser odd level, so the limits halve once
        // per two levels: for 5 columns they are 3, 1, 1, 0, 0 from level 5 down to level 1.
        a >>= 1;
        b >>= 1;
        _maxX[(size_t)l - 1] = a;
        _maxY[(size_t)l - 1] = b;
    }
    _offset[0] = 0;
    _offset[1] = 1;
    for (int l = 1; l <= L; ++l)
    {
        const int k = (l & 1) ? 2 : 4;
        _offset[(size_t)l + 1] = _offset[(size_t)l] + k * (_maxX[(size_t)l] + 1) * (_maxY[(size_t)l] + 1);
    }
    _nodeCount = _offset[(size_t)L + 1] + 1;
}

// The index stays 0 when the level or cell does not exist. Callers test for that instead of
// checking bounds, so a neighbour beyond the border or a child below the deepest level simply
// counts as absent.
KwTerrain::Node KwTerrain::MakeNode(int x, int y, int level, int type) const
{
    Node n{x, y, level, type, 0};
    if (level < 1 || level > _deepestLevel || x < 0 || y < 0 || x > _maxX[(size_t)level] || y > _maxY[(size_t)level])
        return n;
    const int cell = x + y * (_maxX[(size_t)level] + 1);
    // A cell of an odd level holds types 4 and 5 or types 6 and 7, not a mixture, so the low bit
    // is enough to tell its two triangles apart.
    n.index = (level & 1) ? _offset[(size_t)level] + cell * 2 + (type & 1) : _offset[(size_t)level] + cell * 4 + type;
    return n;
}

// An odd-level triangle is halved inside its own cell, an even-level one into two cells of the
// doubled grid. With hypotenuse midpoint m, this child has the corners (r, p, m) and the second
// child (q, r, m). Fill, Refine and Draw pass corners down in that order beside the node, so the
// tables and the corner order must change together.
KwTerrain::Node KwTerrain::FirstChild(const Node& n) const
{
    if (n.level & 1)
        return MakeNode(n.x, n.y, n.level + 1, kC1[n.type]);
    return MakeNode(2 * n.x + kX1[n.type], 2 * n.y + kY1[n.type], n.level + 1, kC1[n.type]);
}

KwTerrain::Node KwTerrain::SecondChild(const Node& n) const
{
    if (n.level & 1)
        return MakeNode(n.x, n.y, n.level + 1, kC2[n.type]);
    return MakeNode(2 * n.x + kX2[n.type], 2 * n.y + kY2[n.type], n.level + 1, kC2[n.type]);
}

KwTerrain::Node KwTerrain::Parent(const Node& n) const
{
    if (n.level & 1)
        return MakeNode(n.x >> 1, n.y >> 1, n.level - 1, kP4[(n.x & 1) * 4 + (n.type & 3)]);
    return MakeNode(n.x, n.y, n.level - 1, kP2[((n.x ^ n.y) & 1) * 4 + (n.type & 3)]);
}

KwTerrain::Node KwTerrain::Neighbour(const Node& n, int edge) const
{
    const int e = edge - 1;
    return MakeNode(n.x + kDX[e][n.type], n.y + kDY[e][n.type], n.level, kT[e][n.type]);
}

// Derives the corners from the cell alone, for nodes that were not reached by passing corners
// down. A cell is 2^c posts wide: with 5 columns, level 1 has c = 2 and width 4, level 5 has c = 0
// and width 1.
void KwTerrain::Vertices(const Node& n, Post& p, Post& q, Post& r) const
{
    const int c = (_deepestLevel - n.level + 1) / 2;
    const int d = n.x << c, e = (n.x + 1) << c, f = n.y << c, g = (n.y + 1) << c;
    // Only the even-level types use the centre, and their cells are at least 2 posts wide, so it
    // falls exactly on a post.
    const Post centre{(d + e) / 2, (f + g) / 2};
    switch (n.type)
    {
    case 0:
        p = {d, f}, q = {e, f}, r = centre;
        break;
    case 1:
        p = {d, g}, q = {d, f}, r = centre;
        break;
    case 2:
        p = {e, g}, q = {d, g}, r = centre;
        break;
    case 3:
        p = {e, f}, q = {e, g}, r = centre;
        break;
    case 4:
        p = {d, f}, q = {e, g}, r = {d, g};
        break;
    case 5:
        p = {e, g}, q = {d, f}, r = {e, f};
        break;
    case 6:
        p = {d, g}, q = {e, f}, r = {e, g};
        break;
    default:
        p = {e, f}, q = {d, g}, r = {d, f};
        break;
    }
}

int KwTerrain::InitFromElevation(koElevationGrid* grid, float exaggeration)
{
    const int code = InitCommon(grid);
    if (code != InitOk)
        return code;
    // The heights' row stride and the hierarchy's extent [0, h] fit only square grids of
    // 2^n + 1 posts; other grids would overwrite rows.
    if (_columns != _rows)
        return InitNotSquare;
    // Finds the largest power of two that fits in columns - 1. For 1025 posts s is 10 and the
    // stride 1025, which is accepted; for 1000 posts s is 9 and the stride 513, which is refused.
    int s = 0;
    for (int v = _columns - 1; v > 1; v >>= 1)
        ++s;
    _rowShift = s;
    _stride = (1 << s) + 1;
    if (_columns < 2 || _columns != _stride)
        return InitUnsupportedSize;
    _h = 1;
    int n = 0;
    while (_h < _columns - 1)
    {
        _h <<= 1;
        ++n;
    }
    // Halving the cell side takes two levels, and the root level adds one: 1025 posts give n = 10
    // and 21 levels.
    _deepestLevel = 2 * n + 1;
    if (_deepestLevel + 2 > kMaxLevels)
        return InitUnsupportedSize;
    BuildLevels(_columns, _rows);

    try
    {
        _errors.assign((size_t)_nodeCount, 0);
        _flags.assign((size_t)_nodeCount, 0);
        _heights.assign((size_t)_columns * (size_t)_rows, 0.0f);
    }
    catch (const std::bad_alloc&)
    {
        // Drawing, refining and collecting take an empty error array as "not loaded", so a partial
        // allocation must not remain.
        _errors.clear();
        _flags.clear();
        _heights.clear();
        return InitNoMemory;
    }
    std::fprintf(stderr, "Hierarchy uses %d bytes.\n", 3 * _nodeCount);
    GlobalLog.Logf("Hierarchy uses %d bytes.\n", 3 * _nodeCount);

    // Posts without data take the lowest elevation with data; errors are scaled by the range of
    // the elevations, so that no deviation exceeds the 16-bit range.
    const SurfacePosts posts(*grid);
    float minimum = 0.0f, maximum = 0.0f;
    bool any = false;
    for (int j = 0; j < _rows; ++j)
        for (int i = 0; i < _columns; ++i)
        {
            const float v = posts.Metres(i, j);
            _heights[(size_t)j * _stride + i] = v;
            if (!any || v < minimum)
                minimum = v;
            if (!any || v > maximum)
                maximum = v;
            any = true;
        }
    double range = (double)maximum - (double)minimum;
    // A flat grid has a range of 0, which would make the scale infinite.
    if (!(range > 0.0))
        range = 1.0;
    _errorScale = 65535.0 / range;

    const double width = _earthExtents.right - _earthExtents.left;
    const double height = _earthExtents.top - _earthExtents.bottom;
    const double stepX = width / (_columns - 1), stepY = height / (_rows - 1);
    const double meanStep = (std::fabs(stepX) + std::fabs(stepY)) * 0.5;
    const double inverseMeanStep = meanStep > 0.0 ? 1.0 / meanStep : 1.0;
    // One error step expressed in mean post spacings, which lets RefineFromEye weigh errors
    // against distances counted in posts.
    _errorQuantum = range * inverseMeanStep / 65535.0;
    _exaggeration = ClampExaggeration(exaggeration);

    // The two roots are the halves of the single level 1 cell and share the diagonal from (0, 0)
    // to (h, h). The corners given to Fill must equal those that Vertices yields for types 4 and
    // 5.
    _rootA = MakeNode(0, 0, 1, 4);
    _rootB = MakeNode(0, 0, 1, 5);
    Fill(_rootA, {0, 0}, {_h, _h}, {0, _h});
    Fill(_rootB, {_h, _h}, {0, 0}, {_h, 0});
    _errors[0] = 65535;
    _flags[0] = 0;
    return InitOk;
}

uint16_t KwTerrain::QuantisedError(Post p, Post q, Post r) const
{
    // Every post inside or on the edges of the triangle, against the plane of its corners.
    const long long area = (long long)(q.x - p.x) * (r.y - p.y) - (long long)(q.y - p.y) * (r.x - p.x);
    if (area == 0)
        return 0;
    const double hp = H(p), hq = H(q), hr = H(r);
    const int x0 = std::max(0, std::min({p.x, q.x, r.x})), x1 = std::min(_columns - 1, std::max({p.x, q.x, r.x}));
    const int y0 = std::max(0, std::min({p.y, q.y, r.y})), y1 = std::min(_rows - 1, std::max({p.y, q.y, r.y}));
    double worst = 0.0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
        {
            // Barycentric weights times the doubled area, all of the area's sign inside.
            const long long wp = (long long)(q.x - x) * (r.y - y) - (long long)(q.y - y) * (r.x - x);
            const long long wq = (long long)(r.x - x) * (p.y - y) - (long long)(r.y - y) * (p.x - x);
            const long long wr = area - wp - wq;
            // A post on an edge has a zero weight and still counts. This takes in the hypotenuse
            // midpoint, the very post that a split adds.
            if (area > 0 ? (wp < 0 || wq < 0 || wr < 0) : (wp > 0 || wq > 0 || wr > 0))
                continue;
            const double plane = (wp * hp + wq * hq + wr * hr) / (double)area;
            const double dev = std::fabs(_heights[(size_t)y * _stride + x] - plane);
            if (dev > worst)
                worst = dev;
        }
    // Rounds to the nearest step: with a range of 1000 m, a deviation of 10 m gives 655.35 + 0.5,
    // stored as 655.
    const double e = worst * _errorScale + 0.5;
    return e >= 65535.0 ? (uint16_t)65535 : (uint16_t)e;
}

// Stores the grid class and error of each triangle in one depth-first walk; the heights and the
// error scale must be set before. Each level above the deepest scans boxes that cover the grid
// about twice, so the cost grows with posts times levels.
void KwTerrain::Fill(const Node& n, Post p, Post q, Post r)
{
    if (n.index == 0)
        return;
    const int maxX = std::max({p.x, q.x, r.x}), minX = std::min({p.x, q.x, r.x});
    const int maxY = std::max({p.y, q.y, r.y}), minY = std::min({p.y, q.y, r.y});
    uint8_t cls;
    if (maxX > _columns - 1)
        cls = minX < _columns - 1 ? Straddles : 0;
    else if (maxY > _rows - 1)
        cls = minY < _rows - 1 ? Straddles : 0;
    else
        cls = InsideGrid;
    _flags[(size_t)n.index] = cls;
    // A triangle of the deepest level contains no posts besides its corners, so it has no
    // deviation to measure.
    if (n.level >= _deepestLevel)
    {
        _errors[(size_t)n.index] = 0;
        return;
    }
    _errors[(size_t)n.index] = cls == 0 ? 0 : cls == Straddles ? 65535 : QuantisedError(p, q, r);
    const Post m = Mid(p, q);
    Fill(FirstChild(n), r, p, m);
    Fill(SecondChild(n), q, r, m);
}

float KwTerrain::HeightAtGridPoint(int column, int row, bool trueElevation) const
{
    // The range is only asserted: in a build with NDEBUG the caller alone must keep column and row
    // inside the grid.
    assert(column >= 0 && column < _columns && row >= 0 && row < _rows);
    const float h = _heights[(size_t)row * _stride + column];
    return trueElevation ? h : h * _exaggeration;
}

void KwTerrain::GridPointToWorld(int column, int row, FPoint3& p, bool trueElevation) const
{
    p.x = _xLookup[(size_t)column];
    p.z = _zLookup[(size_t)row];
    p.y = HeightAtGridPoint(column, row, trueElevation);
}

// Uses exaggerated heights, whereas the stored errors come from plain ones, so a new exaggeration
// changes what is visible but not the errors.
uint8_t KwTerrain::ViewClass(Post p, Post q, Post r) const
{
    auto world = [this](Post k) {
        return FPoint3(_xLookup[(size_t)k.x], H(k) * _exaggeration, _zLookup[(size_t)k.y]);
    };
    switch (TriangleVisibility(world(p), world(q), world(r), 0.0f))
    {
    case 2:
        return WhollyVisible;
    case 1:
        return PartlyVisible;
    default:
        return 0;
    }
}

// Finds the piece of the mesh that touches n along edge 1: the same-level neighbour or, once that
// is split, its child on the shared edge. Edge 1 of n is edge 2 of the neighbour, and that edge is
// the hypotenuse of the neighbour's first child.
KwTerrain::Node KwTerrain::AcrossEdge1(const Node& n) const
{
    const Node a = Neighbour(n, 1);
    if (a.index && (_flags[(size_t)n.index] & Edge1Split))
        return FirstChild(a);
    return a;
}

KwTerrain::Node KwTerrain::AcrossEdge2(const Node& n) const
{
    const Node a = Neighbour(n, 2);
    if (a.index && (_flags[(size_t)n.index] & Edge2Split))
        return SecondChild(a);
    return a;
}

// Across the hypotenuse the mesh is equally fine or one level coarser. In the second case the
// same-level neighbour is not part of the mesh and its parent takes its place.
KwTerrain::Node KwTerrain::AcrossHypotenuse(const Node& n) const
{
    const Node a = Neighbour(n, 3);
    if (a.index && (_flags[(size_t)n.index] & HypotenuseCoarser))
        return Parent(a);
    return a;
}

// Replaces a leaf by its children and updates the flags along its two legs. The hypotenuse side is
// left to ForceSplit: splitting an inner triangle alone would add a midpoint that the neighbour
// lacks, and so a crack.
void KwTerrain::Split(const Node& n)
{
    uint8_t& f = _flags[(size_t)n.index];
    if (!(f & Leaf))
        return;
    f &= (uint8_t)~Leaf;
    const Node c1 = FirstChild(n), c2 = SecondChild(n);
    // The children start afresh as leaves here, which is why a new frame has to reset only the
    // roots and not the whole array.
    for (const Node* c : {&c1, &c2})
        if (c->index)
            _flags[(size_t)c->index] = (uint8_t)((_flags[(size_t)c->index] & 0xC8) | Leaf);
    const Node a2 = AcrossEdge2(n);
    if (a2.index && c1.index)
    {
        // If the neighbour was already split, its child now meets c1 as an equal. Otherwise the
        // neighbour is one level coarser than c1, and both sides must record that for later
        // lookups.
        if (f & Edge2Split)
            _flags[(size_t)a2.index] &= (uint8_t)~HypotenuseCoarser;
        else
        {
            _flags[(size_t)a2.index] |= Edge1Split;
            _flags[(size_t)c1.index] |= HypotenuseCoarser;
        }
    }
    const Node a1 = AcrossEdge1(n);
    if (a1.index && c2.index)
    {
        if (f & Edge1Split)
            _flags[(size_t)a1.index] &= (uint8_t)~HypotenuseCoarser;
        else
        {
            _flags[(size_t)a1.index] |= Edge2Split;
            _flags[(size_t)c2.index] |= HypotenuseCoarser;
        }
    }
    // Children of a wholly visible triangle inherit that without a test; only a partly visible
    // parent costs new view tests.
    if (f & WhollyVisible)
    {
        for (const Node* c : {&c1, &c2})
            if (c->index)
                _flags[(size_t)c->index] |= WhollyVisible;
    }
    else if (f & PartlyVisible)
    {
        for (const Node* c : {&c1, &c2})
            if (c->index)
            {
                Post p, q, r;
                Vertices(*c, p, q, r);
                _flags[(size_t)c->index] |= ViewClass(p, q, r);
            }
    }
}

// Splits n together with the triangle across its hypotenuse, so that both gain the same midpoint;
// at the border n splits alone. A coarser neighbour is force-split first, and since each such step
// goes one level up, the recursion ends at level 1 at the latest.
void KwTerrain::ForceSplit(const Node& n)
{
    Node b = AcrossHypotenuse(n);
    if (b.index == 0)
    {
        Split(n);
        return;
    }
    if (_flags[(size_t)n.index] & HypotenuseCoarser)
    {
        ForceSplit(b);
        // The child of the coarser piece that lies against n: the one whose hypotenuse
        // neighbour n is.
        const Node c1 = FirstChild(b), c2 = SecondChild(b);
        Node against{0, 0, 0, 0, 0};
        if (c1.index && Neighbour(c1, 3).index == n.index)
            against = c1;
        else if (c2.index && Neighbour(c2, 3).index == n.index)
            against = c2;
        if (against.index == 0)
        {
            Split(n);
            return;
        }
        b = against;
    }
    Split(b);
    Split(n);
}

void KwTerrain::Refine(const Node& n, Post p, Post q, Post r)
{
    if (n.index == 0 || n.level >= _deepestLevel)
        return;
    const uint8_t f = _flags[(size_t)n.index];
    if (!(f & (WhollyVisible | PartlyVisible)))
        return;
    // The distance is horizontal, in posts, from the eye to the apex; the height of the eye does
    // not enter.
    const double dx = (double)(_eyePostX - r.x), dz = (double)(_eyePostZ - r.y);
    const double d = std::sqrt(dx * dx + dz * dz);
    // The elevation range cancels out of this test: a triangle splits when its deviation exceeds
    // about 1% of the distance. With a mean step of 30 in the unit of the heights, 200 posts away
    // means a deviation above 60. An error of 0 does not split at any distance.
    if (!(d * _splitFactor < (double)_errors[(size_t)n.index]))
        return;
    // A neighbour's forced split may already have divided n; the descent then continues into the
    // existing children.
    if (f & Leaf)
        ForceSplit(n);
    const Post m = Mid(p, q);
    Refine(FirstChild(n), r, p, m);
    Refine(SecondChild(n), q, r, m);
}

void KwTerrain::RefineFromEye(const FPoint3& eye)
{
    if (_errors.empty() || _xLookup.empty() || _zLookup.empty())
        return;
    // The eye in grid units (column and row), measured from the grid's south-west post.
    _eyeX = (eye.x - _xLookup[0]) / (_worldStepX > 0.0f ? _worldStepX : 1.0f);
    _eyeZ = (_zLookup[0] - eye.z) / (_worldStepZ > 0.0f ? _worldStepZ : 1.0f);
    // Converting a double outside the int range is undefined, so the value is limited first and a
    // non-finite one becomes 0.
    auto post = [](double v) { return (int)std::max(-1e9, std::min(1e9, std::isfinite(v) ? v : 0.0)); };
    _eyePostX = post(_eyeX);
    _eyePostZ = post(_eyeZ);
    // Both roots must be reset and classified before either is refined. Refining the first can
    // force a split of the second across the shared diagonal, and a later reset would undo it and
    // open a crack.
    for (const Node* root : {&_rootA, &_rootB})
    {
        uint8_t& f = _flags[(size_t)root->index];
        f = (uint8_t)((f & 0xC8) | Leaf);
        Post p, q, r;
        Vertices(*root, p, q, r);
        f |= ViewClass(p, q, r);
    }
    _splitFactor = 0.01 / _errorQuantum;
    Refine(_rootA, {0, 0}, {_h, _h}, {0, _h});
    Refine(_rootB, {_h, _h}, {0, 0}, {_h, 0});
}

void KwTerrain::CullFromCamera(koCamera* camera)
{
    if (camera)
        RefineFromEye(camera->GetTranslation());
}

// Walks down to the leaves, sends them to OpenGL or appends their post indices to the vector, and
// returns their number. Visibility is not tested, so the coarse leaves outside the view are drawn
// too. Before the first refinement no node is a leaf; the walk then runs past the deepest level
// and yields 0.
int KwTerrain::Draw(const Node& n, Post p, Post q, Post r, std::vector<int>* out) const
{
    if (n.index == 0)
        return 0;
    const uint8_t f = _flags[(size_t)n.index];
    if (f & Leaf)
    {
        if (!(f & InsideGrid))
            return 0;
        if (out)
        {
            out->push_back(p.y * _stride + p.x);
            out->push_back(q.y * _stride + q.x);
            out->push_back(r.y * _stride + r.x);
            return 1;
        }
        glBegin(GL_POLYGON);
        glVertex3f((float)p.x, H(p), (float)p.y);
        glVertex3f((float)q.x, H(q), (float)q.y);
        glVertex3f((float)r.x, H(r), (float)r.y);
        glEnd();
        return 1;
    }
    const Post m = Mid(p, q);
    return Draw(FirstChild(n), r, p, m, out) + Draw(SecondChild(n), q, r, m, out);
}

void KwTerrain::CollectTriangles(std::vector<int>& triangles) const
{
    triangles.clear();
    if (_errors.empty())
        return;
    Draw(_rootA, {0, 0}, {_h, _h}, {0, _h}, &triangles);
    Draw(_rootB, {_h, _h}, {0, 0}, {_h, 0}, &triangles);
}

// Draws the tree as the last refinement left it, so CullFromCamera has to run first for the mesh
// to follow the eye.
void KwTerrain::RenderDynamic()
{
    ResetTriangleCount();
    if (_errors.empty())
        return;
    if (koMaterial* base = MaterialAt(0))
    {
        ApplyMaterialState(base);
        EnableTexGen(1.0f);
    }
    std::vector<int>* none = nullptr;
    _triangleCount += Draw(_rootA, {0, 0}, {_h, _h}, {0, _h}, none);
    _triangleCount += Draw(_rootB, {_h, _h}, {0, 0}, {_h, 0}, none);
    DisableTexGen();
}
