#pragma once
// SPDX-License-Identifier: MIT
// A uniform grid over the 2-D bounds of a list of triangles, for point queries that must give
// the same answer as testing every triangle in list order: each cell lists, in ascending order,
// every triangle whose bounds (widened a little, so that no rounding in a containment test can
// accept a point outside them) touch the cell. A query tries only the triangles of the cell
// under the point, in that order, so the first that accepts the point is the first of the whole
// list that would. The cell count follows the triangle count, and a grid whose lists would grow
// far beyond the triangle count (triangles much larger than a cell) is coarsened until they do
// not; bounds that are not finite leave the index unbuilt, and callers then walk the whole list.
// Rays walk the cells under their path in order, so that a search for the nearest hit can stop
// once the rest of the path lies beyond the best hit so far.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

class koTriangleIndex
{
public:
    // The bounds of triangle i: lowest and highest x and y.
    using BoundsFn = std::function<void(int i, double& minX, double& minY, double& maxX, double& maxY)>;

    // Builds the grid over count triangles. False (and no index) for no triangles or bounds that
    // are not finite.
    bool Build(int count, const BoundsFn& bounds);
    void Clear();
    bool IsBuilt() const { return _columns > 0; }

    // A triangle's bounds, widened.
    struct Box
    {
        double minX = 1.0, minY = 1.0, maxX = 0.0, maxY = 0.0; // empty
        bool Empty() const { return minX > maxX || minY > maxY; }
    };
    // One triangle of a cell with its widened bounds, relative to the grid's corner and rounded
    // outward to floats, so that a cell's candidates are tested without reading the triangles.
    struct Entry
    {
        int triangle;
        float minX, minY, maxX, maxY;
        // rx, ry: the point relative to the grid's corner (RelativeX, RelativeY).
        bool MayHold(double rx, double ry) const { return rx >= minX && rx <= maxX && ry >= minY && ry <= maxY; }
    };

    // The triangles that may hold the point, ascending; an empty range outside every triangle's
    // bounds or for a point that is not finite.
    void Candidates(double x, double y, const Entry*& first, const Entry*& last) const
    {
        first = last = nullptr;
        // Written so that NaN falls outside too.
        if (!IsBuilt() || !(x >= _left && x <= _right && y >= _bottom && y <= _top))
            return;
        const size_t cell = (size_t)Row(y) * _columns + Column(x);
        first = _entries.data() + _offsets[cell];
        last = _entries.data() + _offsets[cell + 1];
    }
    double RelativeX(double x) const { return x - _left; }
    double RelativeY(double y) const { return y - _bottom; }

    int Columns() const { return _columns; }
    int Rows() const { return _rows; }
    size_t EntryCount() const { return _entries.size(); }

    // Walks the cells under the 2-D ray origin + t * direction (t >= 0) in order along it, row
    // by row, with one more row and column on every side so that rounding loses no cell. Before
    // each row, stop(t) is asked with the ray parameter (a little less) where that row begins and
    // ends the walk when it answers true; then cells(first, last) gets each cell's triangles.
    template <class Stop, class Cells>
    void WalkRay(double ox, double oy, double dx, double dy, Stop stop, Cells cells) const
    {
        if (!IsBuilt() || !std::isfinite(ox) || !std::isfinite(oy) || !std::isfinite(dx) || !std::isfinite(dy))
            return;
        double t0 = 0.0, t1 = HUGE_VAL;
        if (!ClipAxis(ox, dx, _left, _right, t0, t1) || !ClipAxis(oy, dy, _bottom, _top, t0, t1))
            return;
        if (t1 == HUGE_VAL)
        {
            // A ray straight up or down: the cells around its point.
            t1 = t0;
        }
        const double margin = (t1 - t0) * 1e-9 + 1e-12 * (std::fabs(t0) + 1.0);
        const int rowA = Row(oy + t0 * dy), rowB = Row(oy + t1 * dy);
        const int step = rowB >= rowA ? 1 : -1;
        const int first = std::max(0, std::min(_rows - 1, rowA - step)), last = std::max(0, std::min(_rows - 1, rowB + step));
        for (int r = first;; r += step)
        {
            double r0 = t0, r1 = t1;
            if (dy != 0.0)
            {
                const double y0 = _bottom + r / _scaleY, y1 = _bottom + (r + 1) / _scaleY;
                double a = (y0 - oy) / dy, b = (y1 - oy) / dy;
                if (a > b)
                    std::swap(a, b);
                r0 = std::max(t0, std::min(t1, a));
                r1 = std::max(t0, std::min(t1, b));
            }
            if (stop(r0 - margin))
                return;
            int c0 = Column(ox + r0 * dx), c1 = Column(ox + r1 * dx);
            const int cstep = c1 >= c0 ? 1 : -1;
            c0 = std::max(0, std::min(_columns - 1, c0 - cstep));
            c1 = std::max(0, std::min(_columns - 1, c1 + cstep));
            for (int c = c0;; c += cstep)
            {
                const size_t cell = (size_t)r * _columns + c;
                cells(_entries.data() + _offsets[cell], _entries.data() + _offsets[cell + 1]);
                if (c == c1)
                    break;
            }
            if (r == last)
                break;
        }
    }

private:
    // Narrows [t0, t1] to where origin + t * direction lies in [lo, hi]; false when nothing is left.
    static bool ClipAxis(double origin, double direction, double lo, double hi, double& t0, double& t1)
    {
        if (direction == 0.0)
            return origin >= lo && origin <= hi;
        double a = (lo - origin) / direction, b = (hi - origin) / direction;
        if (a > b)
            std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
        return t0 <= t1;
    }
    // The cell column (row) of a coordinate, clamped to the grid; monotonic in the coordinate.
    // NaN and values before the grid go to the first cell.
    int Column(double x) const
    {
        const double f = (x - _left) * _scaleX;
        if (!(f >= 0.0))
            return 0;
        return f >= _columns ? _columns - 1 : (int)f;
    }
    int Row(double y) const
    {
        const double f = (y - _bottom) * _scaleY;
        if (!(f >= 0.0))
            return 0;
        return f >= _rows ? _rows - 1 : (int)f;
    }

    double _left = 0.0, _bottom = 0.0, _right = 0.0, _top = 0.0;
    double _scaleX = 0.0, _scaleY = 0.0; // cells per unit
    int _columns = 0, _rows = 0;
    std::vector<size_t> _offsets; // cell c holds _entries[_offsets[c] .. _offsets[c + 1])
    std::vector<Entry> _entries;
};
