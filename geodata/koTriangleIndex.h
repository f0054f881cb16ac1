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
// The index also gives the triangles in cell order (each at the cell under the middle of its
// bounds, row by row): a caller that keeps what the containment test reads in that order finds a
// cell's candidates side by side in memory, and entries name triangles by that slot.
// Rays walk the cells under their path in order, so that a search for the nearest hit can stop
// once the rest of the path lies beyond the best hit so far.
#include "platform/koLargePages.h"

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
    // Where a point lies within its cell, in 256ths of the cell on each axis.
    struct Spot
    {
        int x = 0, y = 0;
    };
    // One triangle of a cell with the part of the cell its widened bounds cover, in 256ths of the
    // cell rounded outward, so that a cell's candidates are tested without reading the triangles
    // (eight bytes an entry: a cell's list mostly fits one cache line). slot: the triangle's
    // place in the cell order (Order()[slot] is the triangle).
    struct Entry
    {
        int slot;
        unsigned char minX, minY, maxX, maxY;
        bool MayHold(const Spot& s) const { return s.x >= minX && s.x <= maxX && s.y >= minY && s.y <= maxY; }
    };

    // The triangles that may hold the point, ascending, and where the point lies in their cell;
    // an empty range outside every triangle's bounds or for a point that is not finite.
    void Candidates(double x, double y, const Entry*& first, const Entry*& last, Spot& spot) const
    {
        first = last = nullptr;
        // Written so that NaN falls outside too.
        if (!IsBuilt() || !(x >= _left && x <= _right && y >= _bottom && y <= _top))
            return;
        const double fx = (x - _left) * _scaleX, fy = (y - _bottom) * _scaleY;
        const int column = Clamp(fx, _columns), row = Clamp(fy, _rows);
        spot.x = Fraction(fx, column);
        spot.y = Fraction(fy, row);
        const size_t cell = (size_t)row * _columns + column;
        first = _entries.data() + _offsets[cell];
        last = _entries.data() + _offsets[cell + 1];
    }

    // The triangles in cell order: slot -> triangle, every triangle once (those with empty bounds
    // last).
    const std::vector<int>& Order() const { return _order; }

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
    // The cell of a position f in cells along an axis of n cells, clamped to the grid; monotonic
    // in f. NaN and positions before the grid go to the first cell.
    static int Clamp(double f, int n)
    {
        if (!(f >= 0.0))
            return 0;
        return f >= n ? n - 1 : (int)f;
    }
    // The 256th of cell c in which position f lies, 0 before the cell and 255 beyond it;
    // monotonic in f (f - c and the scaling by 256 are exact for f within the cell).
    static int Fraction(double f, int c)
    {
        const double q = (f - c) * 256.0;
        if (!(q >= 0.0))
            return 0;
        return q >= 255.0 ? 255 : (int)q;
    }
    // The cell column (row) of a coordinate, clamped to the grid; monotonic in the coordinate.
    int Column(double x) const { return Clamp((x - _left) * _scaleX, _columns); }
    int Row(double y) const { return Clamp((y - _bottom) * _scaleY, _rows); }

    double _left = 0.0, _bottom = 0.0, _right = 0.0, _top = 0.0;
    double _scaleX = 0.0, _scaleY = 0.0; // cells per unit
    int _columns = 0, _rows = 0;
    std::vector<size_t, koLargePageAllocator<size_t>> _offsets; // cell c holds _entries[_offsets[c] .. _offsets[c + 1])
    std::vector<Entry, koLargePageAllocator<Entry>> _entries;
    std::vector<int> _order;
};
