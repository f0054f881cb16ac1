// SPDX-License-Identifier: MIT
// Tileset descriptions: the keys, the per-tile level table, the CRS line, and the files refused.
#include "terrain/TilesetDescription.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace
{
// The path is the same set.ini on each call, so a second call in one test replaces the text of the
// first. Binary mode keeps the CRLF and LF line ends as the test spells them, and the temporary
// stream is closed at the end of its statement, before the path is handed to Read.
std::string Write(const kotest::TempDir& dir, const std::string& text)
{
    const std::string path = dir.File("set.ini");
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// exportToWkt allocates the text it returns, so it is copied into a std::string before CPLFree
// releases it.
std::string WgsWkt()
{
    koProjection p;
    p.SetGeographic(6326);
    char* wkt = nullptr;
    p.exportToWkt(&wkt);
    std::string text = wkt;
    CPLFree(wkt);
    return text;
}
} // namespace

TEST(TilesetDescription, ReadsKeysLevelPairsAndTheCrs)
{
    kotest::TempDir dir;
    // CRLF line ends, rows in order, a short row, a missing tile.
    std::string text = "[TilesetDescription]\r\nColumns=2\r\nRows=13\r\nLOD0_Size=256\r\n"
                       "Extent_Left=-1.5\r\nExtent_Right=2.5\r\nExtent_Bottom=40\r\nExtent_Top=44.25\r\n"
                       "Elevation_Min=-12.5\r\nElevation_Max=3000\r\nCRS=" +
                       WgsWkt() + "\r\nRowLODs 0: 8/3 8/3\r\n";
    // Rows 1 to 11, between row 0 above and row 12 below, so that the 13 rows stand in ascending
    // order.
    for (int r = 1; r < 12; ++r)
        text += "RowLODs " + std::to_string(r) + ": 0/0 7/1\r\n";
    // One pair for two columns: column 1 has to take 9/2 from column 0.
    text += "RowLODs 12: 9/2\r\n";
    TilesetDescription d;
    ASSERT_TRUE(d.Read(Write(dir, text).c_str()));
    EXPECT_EQ(d.Columns, 2);
    EXPECT_EQ(d.Rows, 13);
    EXPECT_EQ(d.LOD0_Size, 256);
    EXPECT_DOUBLE_EQ(d.Extent_Left, -1.5);
    EXPECT_DOUBLE_EQ(d.Extent_Top, 44.25);
    EXPECT_FLOAT_EQ(d.Elevation_Min, -12.5f);
    EXPECT_TRUE(d.CRS.IsGeographic());
    ASSERT_FALSE(d.RowLODs.IsEmpty());
    // The accessors take the column first, then the row: First is the number before the slash,
    // Second the one after it.
    EXPECT_EQ(d.RowLODs.First(0, 0), 8);
    EXPECT_EQ(d.RowLODs.Second(1, 0), 3);
    EXPECT_EQ(d.RowLODs.First(0, 5), 0); // 0/0: no tile
    EXPECT_EQ(d.RowLODs.First(1, 5), 7);
    EXPECT_EQ(d.RowLODs.First(0, 12), 9);
    EXPECT_EQ(d.RowLODs.Second(0, 12), 2);
    EXPECT_EQ(d.RowLODs.First(1, 12), 9); // a short line repeats its last pair
    // Column-major storage.
    EXPECT_EQ(d.RowLODs.first[size_t(0) * 13 + 12], 9);
}

TEST(TilesetDescription, MissingKeysKeepTheirDefaults)
{
    kotest::TempDir dir;
    TilesetDescription d;
    // A set of 3 x 1 tiles may come without RowLODs lines and is still read, unlike the 1024 x
    // 1024 set in the refused files.
    ASSERT_TRUE(d.Read(Write(dir, "Columns=3\nRows=1\n").c_str()));
    EXPECT_FLOAT_EQ(d.Elevation_Min, -32768.0f);
    EXPECT_FLOAT_EQ(d.Elevation_Max, -32768.0f);
    EXPECT_TRUE(d.RowLODs.IsEmpty());
    // A line longer than 4096 bytes is read whole (the CRS of a long WKT).
    std::string longLine = "Columns=1\nRows=1\nCRS=" + WgsWkt() + std::string(5000, ' ') + "\nLOD0_Size=64\n";
    TilesetDescription e;
    ASSERT_TRUE(e.Read(Write(dir, longLine).c_str()));
    // LOD0_Size stands on the line after the long one, so 64 shows that reading went on at the
    // right place and did not take the rest of the padding for a new line.
    EXPECT_EQ(e.LOD0_Size, 64);
}

TEST(TilesetDescription, FilesThatAreRefused)
{
    kotest::TempDir dir;
    // Most texts hold valid keys and break one rule of order, range or completeness; the order of
    // the lines matters, since Columns and Rows must be known before the first RowLODs line.
    const struct
    {
        const char* name;
        std::string text;
    } cases[] = {
        {"row 5 before row 0", "Columns=2\nRows=8\nRowLODs 5: 8/3 8/3\nRowLODs 0: 8/3 8/3\n"},
        {"row outside the rows", "Columns=2\nRows=2\nRowLODs 0: 8/3 8/3\nRowLODs 2: 8/3 8/3\n"},
        {"negative row", "Columns=2\nRows=2\nRowLODs -1: 8/3 8/3\n"},
        {"no columns yet", "Rows=2\nRowLODs 0: 8/3 8/3\nColumns=2\n"},
        {"zero rows", "Columns=2\nRows=0\nRowLODs 0: 8/3\n"},
        {"more tiles than a set has", "Columns=100000\nRows=100000\nRowLODs 0: 8/3\n"},
        {"a row without its levels", "Columns=2\nRows=3\nRowLODs 0: 8/3 8/3\nRowLODs 2: 8/3 8/3\n"},
        {"rows added after the levels", "Columns=2\nRows=1\nRowLODs 0: 8/3 8/3\nRows=2\n"},
        // Opening it probed a million tile files: refused before any tile is looked at.
        {"a large set without levels", "Columns=1024\nRows=1024\nLOD0_Size=256\n"},
    };
    for (const auto& c : cases)
    {
        // A new description for each text, so that no columns, rows or levels of the case before
        // can make a file pass or fail.
        TilesetDescription d;
        EXPECT_FALSE(d.Read(Write(dir, c.text).c_str())) << c.name;
    }
    TilesetDescription d;
    EXPECT_FALSE(d.Read(dir.File("missing.ini").c_str()));
}
