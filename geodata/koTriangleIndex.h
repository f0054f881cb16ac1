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

    // The triangles that may hold the point, ascending; an empty range outside every triangle's
    // bounds or for a point that is not finite.
    void Candidates(double x, double y, const int*& first, const int*& last) const;

    int Columns() const { return _columns; }
    int Rows() const { return _rows; }
    size_t EntryCount() const { return _entries.size(); }

private:
    // The cell column (row) of a coordinate, clamped to the grid; monotonic in the coordinate.
    int Column(double x) const;
    int Row(double y) const;

    double _left = 0.0, _bottom = 0.0, _right = 0.0, _top = 0.0;
    double _scaleX = 0.0, _scaleY = 0.0; // cells per unit
    int _columns = 0, _rows = 0;
    std::vector<size_t> _offsets; // cell c holds _entries[_offsets[c] .. _offsets[c + 1])
    std::vector<int> _entries;
};
