// SPDX-License-Identifier: MIT
#include "terrain/BnTerrain.h"

#include "geodata/DebugLog.h"
#include "geodata/koElevationGrid.h"
#include "scene/koCamera.h"

#include <osg/GL>

#include <cassert>
#include <cmath>
#include <cstring>
#include <new>

namespace
{
// Splits stop when fewer nodes than this remain in the pool.
const int kPoolMargin = 50;

// Gives the logarithm rounded down, so 6 yields 2, and 0 for values below 2. Callers that need an
// exact power of two must compare afterwards, as InitFromElevation does. The limit of 30 keeps the
// shift inside an int.
int Log2Exact(int v)
{
    int r = 0;
    while ((1 << (r + 1)) <= v && r < 30)
        ++r;
    return r;
}
} // namespace

// Draws through immediate-mode OpenGL.
class BnTerrain::GLSink
{
public:
    GLSink(const BnTerrain& t) : _t(t) {}
    void Vertex(int k) const
    {
        // A post index is row times stride plus column. The height goes out in raw quarter metres;
        // RenderDynamic scales it through the matrix.
        glVertex3f((float)(k % _t._stride), (float)_t._heights[(size_t)k], (float)(k / _t._stride));
    }
    void BeginFan() { glBegin(GL_TRIANGLE_FAN); }
    void EndFan() { glEnd(); }
    void BeginTriangles() { glBegin(GL_TRIANGLES); }
    void EndTriangles() { glEnd(); }
    void Colour(float alpha) { glColor4f(1.0f, 1.0f, 1.0f, alpha); }
    void Triangle(int a, int b, int c)
    {
        Vertex(a);
        Vertex(b);
        Vertex(c);
    }

private:
    const BnTerrain& _t;
};

// Keeps the drawn triangles as post-index triples, fans decoded.
class BnTerrain::CollectSink
{
public:
    explicit CollectSink(std::vector<int>& out) : _out(out) {}
    void Vertex(int k)
    {
        // The first two vertices of a fan are only remembered. Each later one closes a triangle
        // with the centre and the vertex before it, so 7, 8, 9, 10 gives 7 8 9 and 7 9 10.
        if (_fan.size() >= 2)
        {
            _out.push_back(_fan[0]);
            _out.push_back(_fan.back());
            _out.push_back(k);
        }
        _fan.push_back(k);
    }
    void BeginFan() { _fan.clear(); }
    void EndFan() { _fan.clear(); }
    void BeginTriangles() {}
    void EndTriangles() {}
    void Colour(float) {}
    void Triangle(int a, int b, int c)
    {
        _out.push_back(a);
        _out.push_back(b);
        _out.push_back(c);
    }

private:
    std::vector<int>& _out;
    std::vector<int> _fan;
};

uint8_t BnTerrain::EncodeVariance(int v)
{
    if (v < 0)
        v = 0;
    if (v < 64)
        return (uint8_t)v;
    if (v >= 4096)
        return 255;
    // The top bit b (6 .. 11) picks the band of 32 codes starting at 64 + (b - 6) x 32.
    int band = 6;
    while ((v >> (band + 1)) != 0)
        ++band;
    // For v = 100 the band is 6 and the code 64 + (36 >> 1) = 82. The shift grows with the band,
    // so each band keeps 32 steps and low bits are dropped: 101 also gives 82.
    return (uint8_t)(64 + (band - 6) * 32 + ((v - (1 << band)) >> (band - 5)));
}

int BnTerrain::DecodeVariance(uint8_t code)
{
    if (code < 64)
        return code;
    // Returns the lowest value that has this code, so the result is not above what was encoded
    // below 4096. Code 82 gives (32 + 18) << 1 = 100, and code 255 gives 4032, which also stands
    // for everything larger.
    return (32 + (code % 32)) << (code / 32 - 1);
}

void BnTerrain::AdaptFrameVariance(int used)
{
    // A tessellation that ran out of pool counts fewer nodes than the view asks for.
    if (used >= (int)_pool.size() - kPoolMargin)
        _frameVariance = (float)_steer.StepFromClipped(_frameVariance);
    else
        _frameVariance = (float)_steer.Step(_frameVariance, used / 2, _triangleTarget);
    // The negated comparison also catches a NaN, which a plain "less than" would let through. The
    // value is a divisor in Tessellate and has to stay positive.
    if (!(_frameVariance >= kMinFrameVariance))
        _frameVariance = kMinFrameVariance;
}

int BnTerrain::InitFromElevation(koElevationGrid* grid, float exaggeration)
{
    const int code = InitCommon(grid);
    if (code != InitOk)
        return code;
    if (_columns != _rows)
        return InitNotSquare;
    // At least 3 x 3 posts: a 2 x 2 grid has no hypotenuse midpoint to split at.
    if (_columns < 3)
        return InitUnsupportedSize;
    // The side must be a power of two plus one, so that halving a hypotenuse keeps landing on
    // posts. For 1025 columns _r is 10; for 1000 it is 9, and the test below refuses the grid.
    _r = Log2Exact(_columns - 1);
    if (_columns != (1 << _r) + 1 || _rows != (1 << _r) + 1)
        return InitUnsupportedSize;
    _stride = _columns;
    // The two root triangles stand at depth 2 and every two splits halve the cell size. Triangles
    // at depth 2 * _r + 1 are the last with a post at the hypotenuse midpoint, so depths stay
    // below this count.
    _depthCount = 2 * _r + 2;

    // Blocks of at least 2 x 2 cells, so that every block triangle has a midpoint and every
    // block lies inside the table.
    if (_patchesPerSide <= 1)
        _blockShift = _r - 3 > 1 ? _r - 3 : 1;
    else
        _blockShift = _r - Log2Exact(_patchesPerSide);
    // _blockShift is the base-two logarithm of the cells along a block. With 1025 posts and a
    // single patch it is 7: blocks of 128 cells, 8 to a side.
    if (_blockShift < 1)
        return InitUnsupportedSize;
    _blocksPerSide = 1 << (_r - _blockShift);
    _blockCount = _blocksPerSide * _blocksPerSide;
    // With 8 blocks to a side this is level 7, while the block triangles stand at depth 8.
    // BlockVisible thus tests a sphere about 1.41 times as wide as the block's diagonal needs.
    _blockHypotenuseLevel = 2 * (_r - _blockShift) + 1;

    try
    {
        _blocks.assign((size_t)_blockCount, BlockRecord{});
        _heights.assign((size_t)_columns * (size_t)_rows, 0);
    }
    catch (const std::bad_alloc&)
    {
        _blocks.clear();
        return InitNoMemory;
    }
    // Quarter metres in 16 bits hold -8192 to 8191.75 m: posts without data take the lowest
    // elevation with data, the rest are clamped to that range.
    const SurfacePosts posts(*grid);
    _clampedPosts = 0;
    for (int j = 0; j < _rows; ++j)
        for (int i = 0; i < _columns; ++i)
        {
            const float v = grid->ValueAt(i, j);
            const bool noData = v == kNoData || !std::isfinite(v);
            // Truncation goes towards zero: 10.3 m becomes 41, which reads back as 10.25 m, and
            // -10.3 m becomes -41.
            float q = std::trunc(posts.Metres(i, j) * 4.0f);
            if (q > 32767.0f || q < -32768.0f)
            {
                q = q > 0.0f ? 32767.0f : -32768.0f;
                // Posts without data are limited like the others but not counted, so the logged
                // number covers real elevations only.
                _clampedPosts += noData ? 0 : 1;
            }
            _heights[(size_t)j * _stride + i] = (int16_t)q;
        }
    if (_clampedPosts > 0)
        GlobalLog.Logf("\tElevations outside -8192 to 8191.75 m were clamped at %d posts.\n", _clampedPosts);

    // The stored factor already contains the quarter, so one multiplication turns a stored height
    // into exaggerated metres.
    _exaggeration = ClampExaggeration(exaggeration) * 0.25f;
    _triangleTarget = 10000;
    // Corners 0 and 2 are the ends of the diagonal that both root triangles share as hypotenuse.
    // Corners 1 and 3 are their right angles.
    _corner[0] = 0;
    _corner[1] = (_rows - 1) * _stride;
    _corner[2] = _corner[1] + _columns - 1;
    _corner[3] = _columns - 1;
    _frameVariance = 0.1f;
    // The value -1 means that no frame has been counted yet, so TessellateFromEye leaves the
    // starting frame variance alone.
    _triangleCount = -1;
    return InitOk;
}

// Fills the table from the bottom up, the children of triangle p being 2p and 2p + 1. An entry
// holds the largest midpoint error in its whole subtree, so a flat triangle over rough ground
// still asks to be split. The maximum is taken on exact values; only the table entry is rounded.
int BnTerrain::Variance(int p, int a, int b, int c, int depth)
{
    const int m = (a + b) >> 1;
    // The error is the gap between the straight edge and the real post, in quarter metres. Ends of
    // 10 and 20 over a midpoint of 12 give 15 - 12 = 3.
    int v = std::abs(((_heights[(size_t)a] + _heights[(size_t)b]) >> 1) - _heights[(size_t)m]);
    if (depth < _depthCount - 1)
    {
        const int left = Variance(2 * p, c, a, m, depth + 1);
        const int right = Variance(2 * p + 1, b, c, m, depth + 1);
        if (left > v)
            v = left;
        if (right > v)
            v = right;
    }
    _variances[(size_t)p] = EncodeVariance(v);
    return v;
}

void BnTerrain::ConstructCLOD()
{
    if (_heights.empty())
        return;
    try
    {
        // The table is indexed by triangle number. The deepest triangles that can split have
        // numbers below 2 to the power _depthCount - 1, which is the size given here.
        _variances.assign((size_t)1 << (_depthCount - 1), 0);
        _pool.assign((size_t)3 * (size_t)_triangleTarget, TriTreeNode{});
        _hypotenuse.assign((size_t)_depthCount, 0.0f);
    }
    catch (const std::bad_alloc&)
    {
        GlobalLog.Logf("\tNot enough memory for the triangle tree.\n");
        _variances.clear();
        _pool.clear();
        _hypotenuse.clear();
        return;
    }
    // The number, corner order and depth must match the calls in TessellateFromEye, since the
    // number alone links a drawn triangle to its table entry.
    Variance(2, _corner[0], _corner[2], _corner[1], 2);
    Variance(3, _corner[2], _corner[0], _corner[3], 2);
    const FRect2& w = _worldExtents;
    const float dx = w.right - w.left, dz = w.top - w.bottom;
    const float diagonal = std::sqrt(dx * dx + dz * dz);
    _hypotenuse[0] = _hypotenuse[1] = _hypotenuse[2] = diagonal;
    // Each split shortens the hypotenuse by the square root of two. Depth 2 is the whole terrain's
    // diagonal; the entries before it repeat that value.
    for (int k = 3; k < _depthCount; ++k)
        _hypotenuse[(size_t)k] = _hypotenuse[(size_t)k - 1] * 0.70710678f;
    // The first number at the deepest level with a table entry. For 1025 posts _depthCount is 22
    // and this is 2 to the power 20.
    _deepestSplit = 1 << (_depthCount - 2);
}

float BnTerrain::HeightAtGridPoint(int column, int row, bool trueElevation) const
{
    assert(column >= 0 && column < _columns && row >= 0 && row < _rows);
    const float h = _heights[(size_t)row * _stride + column];
    return trueElevation ? h * 0.25f : h * _exaggeration;
}

void BnTerrain::GridPointToWorld(int column, int row, FPoint3& p, bool trueElevation) const
{
    p.x = _xLookup[(size_t)column];
    p.z = _zLookup[(size_t)row];
    p.y = HeightAtGridPoint(column, row, trueElevation);
}

FPoint3 BnTerrain::PostToWorld(int k) const
{
    return FPoint3(_xLookup[(size_t)(k % _stride)], _heights[(size_t)k] * _exaggeration, _zLookup[(size_t)(k / _stride)]);
}

// The tree is rebuilt from two roots by setting the use counter back; other nodes are cleared as
// they are handed out. The roots point into the pool's storage, so this must run after any change
// of its size. The block records hold node pointers too and are emptied with it.
void BnTerrain::ResetPool()
{
    _root0 = &_pool[0];
    _root1 = &_pool[1];
    *_root0 = TriTreeNode{};
    *_root1 = TriTreeNode{};
    _root0->baseNeighbor = _root1;
    _root1->baseNeighbor = _root0;
    _nodesUsed = 2;
    for (BlockRecord& block : _blocks)
        block = BlockRecord{};
}

BnTerrain::TriTreeNode* BnTerrain::AllocateNode()
{
    // There is no bounds test here: the caller must have checked the room, as Split does for the
    // whole diamond beforehand.
    TriTreeNode* node = &_pool[(size_t)_nodesUsed++];
    *node = TriTreeNode{};
    return node;
}

namespace
{
// In a neighbour of t, the link that pointed to t points to n instead.
void Relink(BnTerrain::TriTreeNode* neighbour, BnTerrain::TriTreeNode* t, BnTerrain::TriTreeNode* n)
{
    if (!neighbour)
        return;
    // Neighbours may stand one level apart, so the link back to t can be any of the three.
    if (neighbour->baseNeighbor == t)
        neighbour->baseNeighbor = n;
    else if (neighbour->leftNeighbor == t)
        neighbour->leftNeighbor = n;
    else if (neighbour->rightNeighbor == t)
        neighbour->rightNeighbor = n;
}
} // namespace

bool BnTerrain::Split(TriTreeNode* t)
{
    // A triangle may already have been split as the partner of its neighbour, which counts as
    // success.
    if (t->leftChild)
        return true;
    // Split the coarser triangle across the hypotenuse first, so that it becomes t's diamond
    // partner. A forced chain that runs out of pool fails here, before anything of t changes.
    if (t->baseNeighbor && t->baseNeighbor->baseNeighbor != t)
    {
        if (!Split(t->baseNeighbor))
            return false;
    }
    // The link is read again because a forced split above has redirected it from the coarse
    // neighbour to one of that neighbour's children.
    TriTreeNode* base = t->baseNeighbor;
    // A diamond takes four nodes, a triangle on the terrain's edge two. Checking the sum before
    // the first allocation prevents splitting one half only, which would leave a crack along the
    // hypotenuse.
    const int need = base && !base->leftChild ? 4 : 2;
    if (_nodesUsed + need > (int)_pool.size())
        return false;

    auto splitOne = [this](TriTreeNode* n) {
        TriTreeNode* left = AllocateNode();
        TriTreeNode* right = AllocateNode();
        n->leftChild = left;
        n->rightChild = right;
        // Each child's hypotenuse is a leg of its parent, so it inherits the neighbour across that
        // leg. The two children touch along the new edge to the midpoint.
        left->baseNeighbor = n->leftNeighbor;
        left->leftNeighbor = right;
        right->baseNeighbor = n->rightNeighbor;
        right->rightNeighbor = left;
        Relink(n->leftNeighbor, n, left);
        Relink(n->rightNeighbor, n, right);
    };
    splitOne(t);
    if (base)
    {
        if (!base->leftChild)
            splitOne(base);
        // The four children meet at the shared midpoint, and these links join each pair across the
        // old hypotenuse.
        t->leftChild->rightNeighbor = base->rightChild;
        t->rightChild->leftNeighbor = base->leftChild;
        base->leftChild->rightNeighbor = t->rightChild;
        base->rightChild->leftNeighbor = t->leftChild;
    }
    return true;
}

void BnTerrain::Assign(int p, TriTreeNode* node, int a, int b, int c)
{
    const int m = (a + b) >> 1;
    // Numbers from twice the block count on belong to the level where two triangles cover one
    // block; with 64 blocks that level starts at 128.
    if (p >= 2 * _blockCount)
    {
        // The hypotenuse of such a triangle is the block's diagonal. Its midpoint is the block's
        // centre, so the shifts give one definite column and row.
        BlockRecord& block = BlockAt((m % _stride) >> _blockShift, (m / _stride) >> _blockShift);
        if (block.used < 2)
        {
            const int k = block.used++;
            block.node[k] = node;
            block.position[k] = p;
            block.a[k] = a;
            block.b[k] = b;
            block.c[k] = c;
        }
        return;
    }
    // Splits down to block level are made whatever the view or the variance. If the pool runs out,
    // the blocks below this node keep fewer records, and BlockVisible rejects those with none.
    if (!node->leftChild && !Split(node))
        return;
    Assign(2 * p, node->leftChild, c, a, m);
    Assign(2 * p + 1, node->rightChild, b, c, m);
}

void BnTerrain::Tessellate(int p, TriTreeNode* node, int a, int b, int c, bool knownVisible, int depth)
{
    for (;;)
    {
        const int m = (a + b) >> 1;
        const FPoint3 centre = PostToWorld(m);
        if (!knownVisible)
        {
            // The sphere around the hypotenuse midpoint passes through the right-angled corner as
            // well, so in plan it covers the triangle. Result 0 ends the whole subtree, and result
            // 2 saves its descendants the test.
            const int visibility = SphereVisibility(centre, _hypotenuse[(size_t)depth] * 0.5f);
            if (visibility == 0)
                return;
            if (visibility == 2)
                knownVisible = true;
        }
        if (!node->leftChild && _nodesUsed < (int)_pool.size() - kPoolMargin)
        {
            const float dx = centre.x - _eye.x, dy = centre.y - _eye.y, dz = centre.z - _eye.z;
            const float g = std::sqrt(dx * dx + dy * dy + dz * dz);
            const float v = (float)DecodeVariance(_variances[(size_t)p]);
            // Splits when the error divided by the frame variance exceeds the distance less the
            // hypotenuse. With an error of 20, a variance of 0.1 and a hypotenuse of 50, 200
            // splits at distance 230 (180) but not at 260 (210). Raising the frame variance
            // therefore means fewer triangles.
            if (v / _frameVariance > g - _hypotenuse[(size_t)depth])
                Split(node);
        }
        // Children may also come from Assign or from a neighbour's forced split, so the descent
        // asks for them and not for the test above. Below the deepest level there is no table
        // entry to read.
        if (!node->leftChild || p >= _deepestSplit)
            return;
        Tessellate(2 * p, node->leftChild, c, a, m, knownVisible, depth + 1);
        // The left child was handled by recursion; the right child (b, c, m) continues in this
        // loop. The new corners are held in copies because b is still needed for a.
        const int nb = c, nc = m;
        a = b;
        b = nb;
        c = nc;
        node = node->rightChild;
        p = 2 * p + 1;
        ++depth;
    }
}

void BnTerrain::TessellateFromEye(const FPoint3& eye)
{
    if (_pool.size() < 2 || _variances.empty())
        return;
    _eye = eye;
    if (_triangleCount != -1)
    {
        const size_t wanted = (size_t)3 * (size_t)_triangleTarget;
        if (wanted > _pool.size())
        {
            try
            {
                _pool.assign(wanted, TriTreeNode{});
            }
            catch (const std::bad_alloc&)
            {
                GlobalLog.Logf("\tThe triangle pool could not grow to %zu nodes.\n", wanted);
            }
        }
        // _nodesUsed still holds the previous frame's count here, so this step must come before
        // ResetPool sets it back to 2.
        AdaptFrameVariance(_nodesUsed);
    }
    ResetPool();
    // Both Assign calls come first so that the block level gets its nodes before finer splits near
    // the eye can use up the pool.
    Assign(2, _root0, _corner[0], _corner[2], _corner[1]);
    Assign(3, _root1, _corner[2], _corner[0], _corner[3]);
    Tessellate(2, _root0, _corner[0], _corner[2], _corner[1], false, 2);
    Tessellate(3, _root1, _corner[2], _corner[0], _corner[3], false, 2);
}

void BnTerrain::CullFromCamera(koCamera* camera)
{
    if (camera)
        TessellateFromEye(camera->GetTranslation());
}

bool BnTerrain::BlockVisible(const BlockRecord& block) const
{
    if (block.used == 0)
        return false;
    // The midpoint of either triangle's hypotenuse is the block's centre, so the first record is
    // enough.
    const FPoint3 centre = PostToWorld((block.a[0] + block.b[0]) >> 1);
    return SphereVisibility(centre, _hypotenuse[(size_t)_blockHypotenuseLevel] * 0.5f) != 0;
}

template <class Sink> void BnTerrain::Triangles(Sink& sink, TriTreeNode* node, int a, int b, int c, bool detail)
{
    while (node->leftChild)
    {
        const int m = (a + b) >> 1;
        // The right child is visited by recursion and the left one by the loop, so the stack grows
        // only with right turns.
        Triangles(sink, node->rightChild, b, c, m, detail);
        node = node->leftChild;
        const int na = c, nb = a;
        a = na;
        b = nb;
        c = m;
    }
    if (detail)
    {
        // The distance is taken at corner a alone, and the whole triangle gets one alpha: at 25 of
        // 100 it is 0.75. Triangles beyond the limit are dropped, and this pass leaves the
        // triangle count alone.
        const FPoint3 w = PostToWorld(a);
        const float dx = w.x - _eye.x, dy = w.y - _eye.y, dz = w.z - _eye.z;
        const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (d > _detailDistance)
            return;
        sink.Colour(1.0f - d / _detailDistance);
    }
    else
        ++_triangleCount;
    sink.Triangle(a, b, c);
}

template <class Sink>
void BnTerrain::Fan(Sink& sink, TriTreeNode* node, int a, int b, int c, bool rightFirst, bool enteredRight)
{
    while (node->leftChild)
    {
        const int m = (a + b) >> 1;
        // The visiting order is swapped at each level so that successive triangles tend to share
        // an edge and can join one fan.
        if (rightFirst)
        {
            Fan(sink, node->rightChild, b, c, m, false, true);
            node = node->leftChild;
            const int na = c, nb = a;
            a = na;
            b = nb;
            c = m;
            rightFirst = false;
            enteredRight = false;
        }
        else
        {
            Fan(sink, node->leftChild, c, a, m, true, false);
            node = node->rightChild;
            const int na = b, nb = c;
            a = na;
            b = nb;
            c = m;
            rightFirst = true;
            enteredRight = true;
        }
    }
    ++_triangleCount;
    // A triangle joins the open fan if it contains the centre followed, in its own winding order,
    // by the last vertex; these are the three rotations of that case. With centre 4 and last
    // vertex 0, the triangle a = 0, b = 1, c = 4 sends only vertex 1.
    if (c == _fanCentre && a == _fanLast)
    {
        sink.Vertex(b);
        _fanLast = b;
    }
    else if (a == _fanCentre && b == _fanLast)
    {
        sink.Vertex(c);
        _fanLast = c;
    }
    else if (b == _fanCentre && c == _fanLast)
    {
        sink.Vertex(a);
        _fanLast = a;
    }
    else
    {
        // A centre of -1 means no fan is open, so there is nothing to end.
        if (_fanCentre >= 0)
            sink.EndFan();
        sink.BeginFan();
        // Both branches send the corners in the same cyclic order, so the winding does not depend
        // on which corner becomes the centre.
        if (enteredRight)
        {
            sink.Vertex(c);
            sink.Vertex(a);
            sink.Vertex(b);
            _fanCentre = c;
            _fanLast = b;
        }
        else
        {
            sink.Vertex(a);
            sink.Vertex(b);
            sink.Vertex(c);
            _fanCentre = a;
            _fanLast = c;
        }
    }
}

template <class Sink> void BnTerrain::DrawBlock(Sink& sink, const BlockRecord& block, bool fans, bool detail)
{
    // The detail pass goes out as single triangles, because only Triangles sends the alpha that
    // depends on distance.
    if (fans && !detail)
    {
        _fanCentre = _fanLast = -1;
        for (int k = 0; k < block.used; ++k)
            Fan(sink, block.node[k], block.a[k], block.b[k], block.c[k], true, false);
        // Fan leaves its last fan open for a possible next triangle, so it is closed here, before
        // the caller changes OpenGL state for another block.
        if (_fanCentre >= 0)
            sink.EndFan();
        _fanCentre = _fanLast = -1;
        return;
    }
    sink.BeginTriangles();
    for (int k = 0; k < block.used; ++k)
        Triangles(sink, block.node[k], block.a[k], block.b[k], block.c[k], detail);
    sink.EndTriangles();
}

void BnTerrain::CollectTriangles(std::vector<int>& triangles, bool asFans)
{
    triangles.clear();
    if (!_root0)
        return;
    CollectSink sink(triangles);
    // The sinks' walks raise _triangleCount, so it is saved and put back; collecting must not
    // disturb the count of the drawn frame.
    const int count = _triangleCount;
    for (int i = 0; i < _blocksPerSide; ++i)
        for (int j = 0; j < _blocksPerSide; ++j)
        {
            const BlockRecord& block = BlockAt(i, j);
            if (BlockVisible(block))
                DrawBlock(sink, block, asFans, false);
        }
    _triangleCount = count;
}

void BnTerrain::RenderDynamic()
{
    ResetTriangleCount();
    if (!_root0 || _hypotenuse.empty())
        return;
    GLSink sink(*this);
    glPushMatrix();
    // Turns the quarter metres sent by GLSink into metres. Columns and rows go out as plain
    // numbers, so their place in the world must come from the matrix already current.
    glScalef(1.0f, 0.25f, 1.0f);
    for (int i = 0; i < _blocksPerSide; ++i)
        for (int j = 0; j < _blocksPerSide; ++j)
        {
            const BlockRecord& block = BlockAt(i, j);
            if (!BlockVisible(block))
                continue;
            koMaterial* material = nullptr;
            // With one patch the same material serves all blocks and its texture spans the
            // terrain; otherwise the block's own patch chooses both.
            if (_patchesPerSide <= 1)
            {
                material = MaterialAt(0);
                if (material)
                {
                    ApplyMaterialState(material);
                    EnableTexGen(1.0f);
                }
            }
            else
            {
                material = MaterialAt(PatchMaterialIndex(i, j));
                if (material)
                {
                    ApplyMaterialState(material);
                    EnableBlockTexGen(i, j);
                }
            }
            if (material)
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            DrawBlock(sink, block, _tristrips, false);
            if (_detailEnabled && _detailMaterial && _detailDistance > 0.0f)
            {
                ApplyMaterialState(_detailMaterial);
                EnableTexGen(_detailTiling);
                _detailPass = true;
                // The detail triangles lie exactly on those just drawn, so the offset keeps the
                // two passes from competing in the depth test.
                EnablePolygonOffset(true);
                DrawBlock(sink, block, false, true);
                EnablePolygonOffset(false);
                _detailPass = false;
                // The last detail alpha would otherwise stay the current colour and carry over to
                // the next block.
                glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
            }
        }
    DisableTexGen();
    glPopMatrix();
}
