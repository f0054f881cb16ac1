// SPDX-License-Identifier: MIT
// The bintree of MakeTinFromGrid: a pool of triangle nodes with their three neighbours, the split
// with forced splits across the longest edge, and the error of a leaf over the posts it covers.
#include "tools/TinFromGrid.h"

#include "tools/ElevationInput.h"
#include "tools/GridReadProblem.h"


#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace
{
struct Post
{
    // Column i runs from the left extent to the right, row j from the bottom up, as the vertex
    // positions in MakeTinFromGrid show.
    int i, j;
};

// One bintree triangle: apex (the right angle), left and right (the ends of the longest edge),
// in grid posts. Neighbours across the left edge (apex-left), the right edge (right-apex) and
// the base (left-right); -1 at the border.
struct Node
{
    Post apex, left, right;
    // Indices into the pool, not pointers, because the pool reallocates as it grows. On a leaf
    // they name the leaves across its edges; a split node's own links are no longer kept up to
    // date.
    int leftNeighbour = -1, rightNeighbour = -1, baseNeighbour = -1;
    // Both are set together by Split, so leftChild < 0 alone marks a leaf.
    int leftChild = -1, rightChild = -1;
    // Any negative value means unmeasured. Corners and posts don't change once a node exists, so
    // Error measures each node at most once, however many passes Refine makes.
    float error = -1.0f; // not yet measured
};

// Nodes are only ever appended, so an index stays valid for the life of the tree, while a
// reference or pointer into the pool lasts only until the next Split.
class Bintree
{
public:
    Bintree(const koElevationGrid& grid, int size) : _grid(grid), _size(size) {}

    // Must run once, before Refine. The two roots share the diagonal from (0, n) to (n, 0) as
    // their base, with left and right swapped between them; Split relies on that opposite order
    // when it joins the halves of a diamond.
    void Start()
    {
        const int n = _size - 1;
        _nodes.push_back(Node{{0, 0}, {0, n}, {n, 0}});
        _nodes.push_back(Node{{n, n}, {n, 0}, {0, n}});
        _nodes[0].baseNeighbour = 1;
        _nodes[1].baseNeighbour = 0;
    }

    // Splits every leaf that strays further than the limit, until none does.
    void Refine(float limit)
    {
        // The count is taken before each pass, so children made during a pass are measured in the
        // next one. A node split by force earlier in the same pass is skipped by the leaf test.
        // The loop ends because Splittable stops at the post spacing; a triangle that small covers
        // no post but its own corners, so its error is 0.
        for (bool again = true; again;)
        {
            again = false;
            const size_t count = _nodes.size();
            for (size_t k = 0; k < count; ++k)
                if (_nodes[k].leftChild < 0 && Splittable((int)k) && Error((int)k) > limit)
                {
                    Split((int)k);
                    again = true;
                }
        }
    }

    template <class Fn> void ForEachLeaf(Fn fn) const
    {
        for (const Node& node : _nodes)
            if (node.leftChild < 0)
                fn(node);
    }

private:
    float Height(int i, int j) const { return _grid.ValueAt(i, j); }

    bool Splittable(int k) const
    {
        // The midpoint of the base must itself be a post. A base from (0, 2) to (2, 0) has sums 2
        // and 2 and splits at (1, 1); one from (1, 1) to (0, 0) has sums 1 and 1 and stays whole.
        const Node& t = _nodes[(size_t)k];
        return (t.left.i + t.right.i) % 2 == 0 && (t.left.j + t.right.j) % 2 == 0;
    }

    // The largest vertical distance of a post in or on the triangle from the triangle's plane.
    float Error(int k)
    {
        Node& t = _nodes[(size_t)k];
        if (t.error >= 0.0f)
            return t.error;
        const Post p[3] = {t.apex, t.left, t.right};
        const double h[3] = {Height(p[0].i, p[0].j), Height(p[1].i, p[1].j), Height(p[2].i, p[2].j)};
        // Twice the signed area, the sum of the three edge weights below. Its sign tells the
        // winding, and so which sign the weights of an inside post have.
        const long long area = (long long)(p[1].i - p[0].i) * (p[2].j - p[0].j) -
                               (long long)(p[1].j - p[0].j) * (p[2].i - p[0].i);
        const int loI = std::min({p[0].i, p[1].i, p[2].i}), hiI = std::max({p[0].i, p[1].i, p[2].i});
        const int loJ = std::min({p[0].j, p[1].j, p[2].j}), hiJ = std::max({p[0].j, p[1].j, p[2].j});
        auto edge = [](const Post& a, const Post& b, int i, int j) {
            return (long long)(b.i - a.i) * (j - a.j) - (long long)(b.j - a.j) * (i - a.i);
        };
        double worst = 0.0;
        for (int i = loI; i <= hiI; ++i)
            for (int j = loJ; j <= hiJ; ++j)
            {
                // Barycentric weights from exact integer edge functions.
                const long long w0 = edge(p[1], p[2], i, j), w1 = edge(p[2], p[0], i, j), w2 = edge(p[0], p[1], i, j);
                // Zero weights count as inside, so a post on a shared edge is measured by the
                // triangles on both sides. Corners (0, 0), (0, 2), (2, 0) give area -4, and post
                // (1, 1) gets weights 0, -2, -2: the plane there is the mean of the last two
                // corners. With heights 10 and 20 at those corners and 18 at the post, the error
                // is 3.
                const bool inside = area > 0 ? (w0 >= 0 && w1 >= 0 && w2 >= 0) : (w0 <= 0 && w1 <= 0 && w2 <= 0);
                if (!inside)
                    continue;
                const double plane = (h[0] * (double)w0 + h[1] * (double)w1 + h[2] * (double)w2) / (double)area;
                worst = std::max(worst, std::fabs(plane - Height(i, j)));
            }
        t.error = (float)worst;
        return t.error;
    }

    // Points the neighbour that was across from 'from' at 'to' instead.
    void Repoint(int neighbour, int from, int to)
    {
        // A border edge has nobody across it to update.
        if (neighbour < 0)
            return;
        // Two leaves share at most one edge, so the first link that matches is the only one to
        // change.
        Node& n = _nodes[(size_t)neighbour];
        if (n.baseNeighbour == from)
            n.baseNeighbour = to;
        else if (n.leftNeighbour == from)
            n.leftNeighbour = to;
        else if (n.rightNeighbour == from)
            n.rightNeighbour = to;
    }

    // Splits k at the midpoint of its base, together with the triangle across that base, so no
    // leaf is left with a vertex in the middle of an edge. Splittable is not asked again for
    // forced splits: a coarser neighbour has a longer base, whose midpoint is a post whenever that
    // of k is.
    void Split(int k)
    {
        if (_nodes[(size_t)k].leftChild >= 0)
            return;
        // A coarser neighbour across the base is split first, so that the base is shared.
        const int base = _nodes[(size_t)k].baseNeighbour;
        // If the neighbour's base is not k, k lies along one of its shorter edges. Splitting it
        // makes one of its children the new base neighbour of k, through Repoint, and that child's
        // base is exactly that of k. The recursion climbs to ever coarser triangles until a pair
        // shares a base or the border is reached.
        if (base >= 0 && _nodes[(size_t)base].baseNeighbour != k)
            Split(base);
        // Copied only now, since the forced split may have changed the links of k, and by value,
        // since the appends below can move the pool.
        const Node t = _nodes[(size_t)k];
        const Post centre{(t.left.i + t.right.i) / 2, (t.left.j + t.right.j) / 2};
        const int leftChild = (int)_nodes.size(), rightChild = leftChild + 1;
        Node l{centre, t.apex, t.left};
        Node r{centre, t.right, t.apex};
        // Each child's base is one of the parent's shorter edges, so it inherits the neighbour
        // there. The children meet along the line from the centre to the old apex. Their remaining
        // edges, the halves of the old base, stay at -1 until the other half of the diamond is
        // split; at the border they stay so for good.
        l.baseNeighbour = t.leftNeighbour;
        l.leftNeighbour = rightChild;
        r.rightNeighbour = leftChild;
        r.baseNeighbour = t.rightNeighbour;
        _nodes.push_back(l);
        _nodes.push_back(r);
        _nodes[(size_t)k].leftChild = leftChild;
        _nodes[(size_t)k].rightChild = rightChild;
        Repoint(t.leftNeighbour, k, leftChild);
        Repoint(t.rightNeighbour, k, rightChild);
        const int b = _nodes[(size_t)k].baseNeighbour;
        if (b < 0)
            return;
        // The first half to split finds b whole and splits it in turn. That inner call finds k
        // already split, comes through this branch and links all four children, which ends the
        // recursion. As b holds the shared base in reverse, its left child meets the right child
        // of k, and the other way round.
        if (_nodes[(size_t)b].leftChild >= 0)
        {
            const int bl = _nodes[(size_t)b].leftChild, br = _nodes[(size_t)b].rightChild;
            _nodes[(size_t)bl].rightNeighbour = rightChild;
            _nodes[(size_t)br].leftNeighbour = leftChild;
            _nodes[(size_t)leftChild].rightNeighbour = br;
            _nodes[(size_t)rightChild].leftNeighbour = bl;
        }
        else
        {
            // The two halves of the diamond split together.
            Split(b);
        }
    }

    // Held by reference: the grid must outlive the tree and keep its posts unchanged, as measured
    // errors are stored.
    const koElevationGrid& _grid;
    int _size;
    std::vector<Node> _nodes;
};
} // namespace

bool MakeTinFromGrid(const koElevationGrid& grid, float maxError, koTin& tin, std::string& error)
{
    int columns = 0, rows = 0;
    grid.GetGridSize(columns, rows);
    // A power of two shares no bit with the number below it: 5 posts give 4 & 3 = 0 and pass, 6
    // give 5 & 4 = 4 and fail. The lower bound shuts out 2, which would pass the bit test.
    if (columns != rows || columns < 3 || ((columns - 1) & (columns - 2)) != 0)
    {
        error = "the grid must be square with 2^n + 1 posts on a side, not " + std::to_string(columns) + " x " +
                std::to_string(rows);
        return false;
    }
    if (!grid.HasData())
    {
        error = "the grid has no posts";
        return false;
    }
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // too.
    if (!(maxError >= 0.0f) || !std::isfinite(maxError))
    {
        error = "the error bound must be a number of metres, 0 or more";
        return false;
    }
    // Error would take the no-data marker for a height, so one such post refuses the whole grid
    // before the tree is built.
    for (int i = 0; i < columns; ++i)
        for (int j = 0; j < rows; ++j)
            if (grid.ValueAt(i, j) == kNoData)
            {
                error = "post " + std::to_string(i) + ", " + std::to_string(j) + " has no data";
                return false;
            }

    Bintree tree(grid, columns);
    tree.Start();
    // A little below the bound, so that the TIN's own interpolation stays within it.
    tree.Refine(std::max(0.0f, maxError - 1e-3f));

    tin.Clear();
    tin.GetProjection() = grid.GetProjection();
    const DRect2& e = grid.GetEarthExtents();
    const int n = columns - 1;
    // The vertex number of each post, -1 until a triangle first uses it. Leaves that share a
    // corner thus share one vertex, and posts no leaf uses add none.
    std::vector<int> vertexOf((size_t)columns * rows, -1);
    auto vertex = [&](const Post& p) {
        int& v = vertexOf[(size_t)p.i * rows + p.j];
        if (v < 0)
        {
            v = tin.NumVerts();
            // The product is formed in double before the division, so nothing is truncated: with
            // left 100, right 500 and n = 4, column 1 lies at 200.
            tin.AddVertex(DPoint2(e.left + (e.right - e.left) * p.i / n, e.bottom + (e.top - e.bottom) * p.j / n),
                          grid.ValueAt(p.i, p.j));
        }
        return v;
    };
    // Triangles (and so vertices) in Morton order of their centroids: neighbours on the ground
    // stay close in the file and in memory.
    std::vector<std::pair<uint64_t, const Node*>> leaves;
    tree.ForEachLeaf([&](const Node& t) {
        // The corner sums are three times the centroid, which orders the leaves the same way
        // without fractions.
        const uint32_t x = (uint32_t)(t.apex.i + t.left.i + t.right.i), y = (uint32_t)(t.apex.j + t.left.j + t.right.j);
        uint64_t code = 0;
        // Bits of x go to the even places and bits of y to the odd ones: x = 3, y = 1 gives 5 + 2
        // = 7.
        for (int b = 0; b < 32; ++b)
            code |= (uint64_t)((x >> b) & 1) << (2 * b) | (uint64_t)((y >> b) & 1) << (2 * b + 1);
        // The address stays good because the tree is not split again after this.
        leaves.emplace_back(code, &t);
    });
    std::stable_sort(leaves.begin(), leaves.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& leaf : leaves)
    {
        const Node& t = *leaf.second;
        const long long area = (long long)(t.left.i - t.apex.i) * (t.right.j - t.apex.j) -
                               (long long)(t.left.j - t.apex.j) * (t.right.i - t.apex.i);
        // Counter-clockwise seen from above, so the triangles face up.
        if (area > 0)
            tin.AddTriangle(vertex(t.apex), vertex(t.left), vertex(t.right));
        else
            tin.AddTriangle(vertex(t.apex), vertex(t.right), vertex(t.left));
    }
    tin.UpdateExtents();
    return true;
}

namespace
{
bool EndsWith(const std::string& text, const char* end)
{
    const size_t n = std::char_traits<char>::length(end);
    // The length test comes first, as the unsigned subtraction would wrap round for a text shorter
    // than the ending.
    return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// The same condition as in MakeTinFromGrid, so a BT grid that is kept as it is also passes the
// size check there.
bool IsTinGridSize(int columns, int rows)
{
    return columns == rows && columns >= 3 && ((columns - 1) & (columns - 2)) == 0;
}

// A BT grid as an elevation input: row 0 the northern one, corners from the earth extents.
bool FromElevationGrid(const koElevationGrid& grid, ElevationInput& input, std::string& error)
{
    int columns = 0, rows = 0;
    grid.GetGridSize(columns, rows);
    if (!WktOf(grid.GetProjection(), input.wkt))
    {
        error = "the grid's projection has no WKT";
        return false;
    }
    input.width = columns;
    input.height = rows;
    // Posts start as NaN and no-data posts are left so; ToElevationGrid turns NaN back into the
    // marker.
    input.heights.assign(size_t(columns) * size_t(rows), NAN);
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i)
        {
            // The grid counts rows from the south, the input from the north: with 5 rows, input
            // row 0 reads grid row 4.
            const float v = grid.ValueAt(i, rows - 1 - j);
            if (v != kNoData)
                input.heights[size_t(i) + size_t(j) * size_t(columns)] = v;
        }
    const DRect2& e = grid.GetEarthExtents();
    // x, y pairs in the order south-west, north-west, north-east, south-east. ToElevationGrid
    // picks its left, top, right and bottom from places 0, 3, 4 and 1 of this order.
    const double corners[8] = {e.left, e.bottom, e.left, e.top, e.right, e.top, e.right, e.bottom};
    std::copy(corners, corners + 8, input.corners);
    return true;
}

// The square input as a grid of float posts.
bool ToElevationGrid(const ElevationInput& input, koElevationGrid& grid, std::string& error)
{
    koProjection projection;
    if (projection.importFromWkt(input.wkt.c_str()) != OGRERR_NONE)
    {
        error = "the spatial reference is not understood";
        return false;
    }
    grid.GetProjection() = projection;
    grid.SetFloatMode(true);
    grid.SetVerticalScale(1.0f);
    const DRect2 extents(input.corners[0], input.corners[3], input.corners[4], input.corners[1]);
    grid.InitGrid(projection.UnitsCode(), extents, 0.0f, 0.0f, input.width, input.height);
    if (!grid.AllocateStorage())
    {
        error = "no memory for a grid of " + std::to_string(input.width) + " x " + std::to_string(input.height) +
                " posts";
        return false;
    }
    for (int j = 0; j < input.height; ++j)
        for (int i = 0; i < input.width; ++i)
        {
            const float v = input.At(i, j);
            grid.StoreValue(i, input.height - 1 - j, std::isnan(v) ? kNoData : v);
        }
    grid.RescanHeightRange();
    grid.UpdateCorners();
    return true;
}
} // namespace

bool ReadGridForTin(const std::string& path, koElevationGrid& grid, std::string& error)
{
    ElevationInput input;
    // The endings are matched with case, so a name in ".BT" takes the GDAL branch.
    if (EndsWith(path, ".bt") || EndsWith(path, ".bt.gz"))
    {
        int code = -1;
        if (!grid.ReadBTFile(path.c_str(), nullptr, &code))
        {
            error = "cannot read the BT grid " + path + ": " + GridReadProblem(code);
            return false;
        }
        int columns = 0, rows = 0;
        grid.GetGridSize(columns, rows);
        if (IsTinGridSize(columns, rows))
            return true;
        if (!FromElevationGrid(grid, input, error))
            return false;
        // The input now holds its own copy of the posts, so the old ones can go before the same
        // grid object is filled again at the new size.
        grid.ReleaseStorage();
    }
    else if (!ReadElevationWithGdal(path, input, error))
        return false;
    // Rasters read through GDAL come here whatever their size, BT grids only when their shape does
    // not fit. The longer side sets the size, so 1000 x 700 posts become 1025 x 1025.
    const int size = SquareGridSize(std::max(input.width, input.height), kLargestTinGrid);
    if (!ToElevationGrid(ResampleToSquare(input, size), grid, error))
    {
        error = path + ": " + error;
        return false;
    }
    return true;
}
