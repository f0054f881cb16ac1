// SPDX-License-Identifier: MIT
// The uniform triangle grid: sizing, the two-pass fill into one entry array, and lookups.
#include "geodata/koTriangleIndex.h"

#include <algorithm>
#include <cmath>

namespace
{
using Box = koTriangleIndex::Box;

// Room around every box: far more than the rounding of a float or double containment test near
// the box's border, so a point such a test accepts always lies inside the widened box.
Box Widen(const Box& b)
{
    const double magnitude = std::max(std::max(std::fabs(b.minX), std::fabs(b.maxX)),
                                      std::max(std::fabs(b.minY), std::fabs(b.maxY)));
    const double size = std::max(b.maxX - b.minX, b.maxY - b.minY);
    const double pad = magnitude * 1e-6 + size * 1e-5 + 1e-12;
    return Box{b.minX - pad, b.minY - pad, b.maxX + pad, b.maxY + pad};
}

// Lists may hold at most this many entries per triangle (plus a constant) before the grid is
// coarsened.
const size_t kEntriesPerTriangle = 16;
const int kMaxCellsPerAxis = 1 << 14;
} // namespace

void koTriangleIndex::Clear()
{
    _columns = _rows = 0;
    _offsets.clear();
    _entries.clear();
    _order.clear();
    _offsets.shrink_to_fit();
    _entries.shrink_to_fit();
    _order.shrink_to_fit();
}

bool koTriangleIndex::Build(int count, const BoundsFn& bounds)
{
    Clear();
    if (count <= 0)
        return false;
    std::vector<Box> boxes((size_t)count);
    Box all{1e300, 1e300, -1e300, -1e300};
    for (int i = 0; i < count; ++i)
    {
        Box b;
        bounds(i, b.minX, b.minY, b.maxX, b.maxY);
        if (!std::isfinite(b.minX) || !std::isfinite(b.minY) || !std::isfinite(b.maxX) || !std::isfinite(b.maxY))
            return false;
        boxes[(size_t)i] = b;
        // A box with nothing in it (a triangle without vertices) holds no point and gets no cell.
        if (b.Empty())
            continue;
        b = Widen(b);
        boxes[(size_t)i] = b;
        all.minX = std::min(all.minX, b.minX);
        all.minY = std::min(all.minY, b.minY);
        all.maxX = std::max(all.maxX, b.maxX);
        all.maxY = std::max(all.maxY, b.maxY);
    }
    const double width = all.maxX - all.minX, height = all.maxY - all.minY;
    if (!std::isfinite(width) || !std::isfinite(height) || !(width > 0.0) || !(height > 0.0))
        return false;
    _left = all.minX;
    _bottom = all.minY;
    _right = all.maxX;
    _top = all.maxY;

    // About one cell per triangle, square cells where the extent allows.
    const double cell = std::sqrt(width * height / count);
    int columns = (int)std::min<double>(kMaxCellsPerAxis, std::max(1.0, std::ceil(width / cell)));
    int rows = (int)std::min<double>(kMaxCellsPerAxis, std::max(1.0, std::ceil(height / cell)));
    while (columns * (double)rows > 2.0 * count + 16)
    {
        columns = std::max(1, columns / 2);
        rows = std::max(1, rows / 2);
    }
    for (;;)
    {
        _columns = columns;
        _rows = rows;
        _scaleX = columns / width;
        _scaleY = rows / height;
        size_t total = 0;
        for (const Box& b : boxes)
            if (!b.Empty())
                total += (size_t)(Column(b.maxX) - Column(b.minX) + 1) * (size_t)(Row(b.maxY) - Row(b.minY) + 1);
        if (total <= kEntriesPerTriangle * (size_t)count + 4096 || (columns == 1 && rows == 1))
            break;
        columns = std::max(1, columns / 2);
        rows = std::max(1, rows / 2);
    }

    const size_t cells = (size_t)_columns * (size_t)_rows;
    // The cell order: by the cell under the middle of each box, then by triangle (a counting
    // sort); boxes with nothing in them last.
    std::vector<size_t> start(cells + 2, 0);
    auto home = [&](const Box& b) {
        return b.Empty() ? cells : (size_t)Row(0.5 * (b.minY + b.maxY)) * _columns + Column(0.5 * (b.minX + b.maxX));
    };
    for (const Box& b : boxes)
        ++start[home(b) + 1];
    for (size_t c = 0; c <= cells; ++c)
        start[c + 1] += start[c];
    _order.resize((size_t)count);
    std::vector<int> slots((size_t)count);
    for (int i = 0; i < count; ++i)
    {
        const size_t s = start[home(boxes[(size_t)i])]++;
        _order[s] = i;
        slots[(size_t)i] = (int)s;
    }
    _offsets.assign(cells + 1, 0);
    for (const Box& b : boxes)
        for (int c = Column(b.minX); !b.Empty() && c <= Column(b.maxX); ++c)
            for (int r = Row(b.minY); r <= Row(b.maxY); ++r)
                ++_offsets[(size_t)r * _columns + c + 1];
    for (size_t c = 0; c < cells; ++c)
        _offsets[c + 1] += _offsets[c];
    _entries.resize(_offsets[cells]);
    std::vector<size_t> fill(_offsets.begin(), _offsets.end() - 1);
    // In triangle order, so every cell's list comes out ascending. A box's part of each cell is
    // found with the queries' own arithmetic, so that a point inside the box is never outside it.
    for (int i = 0; i < count; ++i)
    {
        const Box& b = boxes[(size_t)i];
        if (b.Empty())
            continue;
        const double x0 = (b.minX - _left) * _scaleX, x1 = (b.maxX - _left) * _scaleX;
        const double y0 = (b.minY - _bottom) * _scaleY, y1 = (b.maxY - _bottom) * _scaleY;
        for (int c = Clamp(x0, _columns); c <= Clamp(x1, _columns); ++c)
            for (int r = Clamp(y0, _rows); r <= Clamp(y1, _rows); ++r)
                _entries[fill[(size_t)r * _columns + c]++] =
                    Entry{slots[(size_t)i], (unsigned char)Fraction(x0, c), (unsigned char)Fraction(y0, r),
                          (unsigned char)Fraction(x1, c), (unsigned char)Fraction(y1, r)};
    }
    return true;
}
