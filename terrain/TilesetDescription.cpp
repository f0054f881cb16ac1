// SPDX-License-Identifier: MIT
#include "terrain/TilesetDescription.h"

#include "geodata/DebugLog.h"
#include "geodata/FileHelpers.h"
#include "geodata/LocaleGuard.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// More tiles than any tileset holds: a count from a damaged file must not allocate gigabytes.
constexpr long long kMaxTiles = 1 << 22;
// A set without RowLODs lines has its tiles found by opening every tile's file when the tiled
// surface is set up: beyond this many tiles that takes seconds and hundreds of megabytes, so a
// larger set must list its levels.
constexpr long long kMaxTilesWithoutLevels = 1 << 14;

// One whole line without its line end ("\n", "\r\n" or "\r" before it); false at the end.
bool ReadLine(FILE* fp, std::string& line)
{
    line.clear();
    int c;
    while ((c = std::fgetc(fp)) != EOF && c != '\n')
        line.push_back(static_cast<char>(c));
    if (c == EOF && line.empty())
        return false;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    return true;
}

bool StartsWith(const std::string& line, const char* key)
{
    return line.compare(0, std::strlen(key), key) == 0;
}

// The RowLODs line: "RowLODs r: a/b a/b ...". rowsSeen marks the rows that had their line.
bool ReadRowLods(const std::string& line, TilesetDescription& d, std::vector<char>& rowsSeen)
{
    const char* p = line.c_str() + std::strlen("RowLODs");
    int row = 0;
    int used = 0;
    if (std::sscanf(p, "%d:%n", &row, &used) != 1 || used == 0)
        return false;
    if (d.Columns <= 0 || d.Rows <= 0 || static_cast<long long>(d.Columns) * d.Rows > kMaxTiles)
    {
        GlobalLog.Logf(" Tileset description: RowLODs before positive Columns and Rows (%d x %d).\n", d.Columns, d.Rows);
        return false;
    }
    if (row < 0 || row >= d.Rows)
    {
        GlobalLog.Logf(" Tileset description: RowLODs of row %d outside 0..%d.\n", row, d.Rows - 1);
        return false;
    }
    if (row == 0)
    {
        d.RowLODs.Allocate(d.Columns, d.Rows);
        rowsSeen.assign(size_t(d.Rows), 0);
    }
    else if (d.RowLODs.IsEmpty() || d.RowLODs.columns != d.Columns || d.RowLODs.rows != d.Rows)
    {
        GlobalLog.Logf(" Tileset description: RowLODs of row %d before row 0.\n", row);
        return false;
    }
    rowsSeen[size_t(row)] = 1;
    p += used;
    int a = 0, b = 0;
    for (int c = 0; c < d.Columns; ++c)
    {
        while (*p == ' ' || *p == '\t')
            ++p;
        int na = 0, nb = 0;
        if (*p && std::sscanf(p, "%d/%d", &na, &nb) == 2)
        {
            a = na;
            b = nb;
        }
        // A short line leaves the last columns with the last pair read.
        d.RowLODs.Set(c, row, a, b);
        while (*p && *p != ' ' && *p != '\t')
            ++p;
    }
    return true;
}

// Every row has its levels, or (for a small set) none has: a row without its RowLODs line would
// leave its tiles absent without a word, and a large set without levels costs a file probe per
// tile when the tiled surface is set up.
bool LevelsCoverTheRows(const TilesetDescription& d, const std::vector<char>& rowsSeen)
{
    if (d.RowLODs.IsEmpty())
    {
        const long long tiles = d.Columns > 0 && d.Rows > 0 ? static_cast<long long>(d.Columns) * d.Rows : 0;
        if (tiles <= kMaxTilesWithoutLevels)
            return true;
        GlobalLog.Logf(" Tileset description: %d x %d tiles without RowLODs lines; a set of more than %lld tiles "
                       "must give the levels of every row.\n",
                       d.Columns, d.Rows, kMaxTilesWithoutLevels);
        return false;
    }
    if (d.RowLODs.columns != d.Columns || d.RowLODs.rows != d.Rows)
    {
        GlobalLog.Logf(" Tileset description: Columns or Rows changed after the RowLODs lines (%d x %d, levels for "
                       "%d x %d).\n",
                       d.Columns, d.Rows, d.RowLODs.columns, d.RowLODs.rows);
        return false;
    }
    for (size_t r = 0; r < rowsSeen.size(); ++r)
        if (!rowsSeen[r])
        {
            GlobalLog.Logf(" Tileset description: row %d of %d has no RowLODs line.\n", int(r), d.Rows);
            return false;
        }
    return true;
}
} // namespace

void TileLodTable::Allocate(int columnCount, int rowCount)
{
    columns = columnCount;
    rows = rowCount;
    const size_t n = columnCount > 0 && rowCount > 0 ? size_t(columnCount) * size_t(rowCount) : 0;
    first.assign(n, 0);
    second.assign(n, 0);
}

bool TilesetDescription::Read(const char* path)
{
    FILE* fp = path ? OpenUtf8File(path, "rb") : nullptr;
    if (!fp)
        return false;
    LocaleGuard guard;
    std::string line;
    bool ok = true;
    bool first = true;
    std::vector<char> rowsSeen;
    while (ok && ReadLine(fp, line))
    {
        if (first)
        {
            first = false;
            if (StartsWith(line, "[TilesetDescription]"))
                continue;
        }
        // Every key is tried: a key is recognised by its prefix.
        if (StartsWith(line, "Columns"))
            std::sscanf(line.c_str(), "Columns=%d", &Columns);
        if (StartsWith(line, "Rows"))
            std::sscanf(line.c_str(), "Rows=%d", &Rows);
        if (StartsWith(line, "LOD0_Size"))
            std::sscanf(line.c_str(), "LOD0_Size=%d", &LOD0_Size);
        if (StartsWith(line, "Extent_Left"))
            std::sscanf(line.c_str(), "Extent_Left=%lf", &Extent_Left);
        if (StartsWith(line, "Extent_Right"))
            std::sscanf(line.c_str(), "Extent_Right=%lf", &Extent_Right);
        if (StartsWith(line, "Extent_Bottom"))
            std::sscanf(line.c_str(), "Extent_Bottom=%lf", &Extent_Bottom);
        if (StartsWith(line, "Extent_Top"))
            std::sscanf(line.c_str(), "Extent_Top=%lf", &Extent_Top);
        if (StartsWith(line, "Elevation_Min"))
            std::sscanf(line.c_str(), "Elevation_Min=%f", &Elevation_Min);
        if (StartsWith(line, "Elevation_Max"))
            std::sscanf(line.c_str(), "Elevation_Max=%f", &Elevation_Max);
        if (StartsWith(line, "CRS"))
        {
            const size_t equals = line.find('=');
            if (equals != std::string::npos && CRS.importFromWkt(line.c_str() + equals + 1) != OGRERR_NONE)
                GlobalLog.Print(" Tileset description: the CRS is not understood.\n");
        }
        if (StartsWith(line, "RowLODs"))
            ok = ReadRowLods(line, *this, rowsSeen);
    }
    std::fclose(fp);
    return ok && LevelsCoverTheRows(*this, rowsSeen);
}
