// SPDX-License-Identifier: MIT
#pragma once
// The description of a tileset: a small text file beside a folder of ".db" tiles that says how
// many columns and rows of tiles there are, how large a tile is at level 0, where the set lies
// (extents and spatial reference), its height range and, per tile, which levels exist:
//   [TilesetDescription]
//   Columns=4
//   Rows=4
//   LOD0_Size=256
//   Extent_Left=... (also Extent_Right, Extent_Bottom, Extent_Top)
//   Elevation_Min=... and Elevation_Max=...
//   CRS=<WKT on one line>
//   RowLODs 0: 8/3 8/3 8/3 8/3      (one line per row, from row 0; a/b per column)
// A tile whose first value a is above 0 exists; its levels run from 0 to a - b.
#include "geodata/koProjection.h"

#include <vector>

// Per-tile level pairs, column-major: tile (column i, row j) is entry i x rows + j.
class TileLodTable
{
public:
    // Both counts and both arrays, every entry 0.
    void Allocate(int columns, int rows);
    bool IsEmpty() const { return first.empty(); }
    int First(int column, int row) const { return first[Index(column, row)]; }
    int Second(int column, int row) const { return second[Index(column, row)]; }
    void Set(int column, int row, int a, int b)
    {
        first[Index(column, row)] = a;
        second[Index(column, row)] = b;
    }

    int columns = 0;
    int rows = 0;
    std::vector<int> first;
    std::vector<int> second;

private:
    size_t Index(int column, int row) const { return size_t(column) * size_t(rows) + size_t(row); }
};

class TilesetDescription
{
public:
    // Parses the description at the UTF-8 path. False when it does not open, or for a RowLODs
    // line that comes before row 0's, names a row outside 0 .. Rows - 1, or comes before positive
    // Columns and Rows (or more tiles than a tileset can have); false too when the RowLODs lines
    // leave a row out, and for a set of more than 16384 tiles without RowLODs lines (its tiles
    // would be found by opening every tile's file). Keys that are missing keep their initial
    // values. Numbers are read in the C locale.
    bool Read(const char* path);

    int Columns = 0;
    int Rows = 0;
    int LOD0_Size = 0;
    double Extent_Left = 0.0, Extent_Top = 0.0, Extent_Right = 0.0, Extent_Bottom = 0.0;
    float Elevation_Min = -32768.0f;
    float Elevation_Max = -32768.0f;
    koProjection CRS;
    TileLodTable RowLODs;
};
