#pragma once
// SPDX-License-Identifier: MIT
// A grid of columns x rows bytes, all 0 at creation, used to mark pixels already in shadow.
#include <cstddef>
#include <vector>

class ShadowMask
{
public:
    ShadowMask(int columns, int rows)
        : _columns(columns > 0 ? columns : 0), _rows(rows > 0 ? rows : 0), _bytes((size_t)_columns * _rows, 0)
    {
    }
    unsigned char Get(int column, int row) const { return _bytes[(size_t)column * _rows + row]; }
    void Set(int column, int row, unsigned char value) { _bytes[(size_t)column * _rows + row] = value; }
    int GetColumns() const { return _columns; }
    int GetRows() const { return _rows; }

private:
    int _columns;
    int _rows;
    std::vector<unsigned char> _bytes; // one run of rows bytes per column
};
