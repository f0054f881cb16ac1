// SPDX-License-Identifier: MIT
// The BT writer: what it writes reads back to the same grid.
#include "geodata/koElevationGrid.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace
{
fs::path TempDir()
{
    return kotest::NewTempDir("kobtwrite");
}

// The ASSERT_TRUE in here needs a void function and leaves only this one, so a failed allocation
// is reported but the calling test runs on.
void Fill(koElevationGrid& grid, bool floats, float verticalScale)
{
    grid.SetFloatMode(floats);
    grid.SetVerticalScale(verticalScale);
    // The rectangle is given as left, top, right, bottom. Its 40 by 30 units hold 5 columns and 4
    // rows, so with samples on the edges the step is 10 both ways.
    grid.InitGrid(1, DRect2(300000.0, 4000030.0, 300040.0, 4000000.0), 0.0f, 0.0f, 5, 4);
    ASSERT_TRUE(grid.AllocateStorage());
    // Whole numbers times the scale, or times 1.25 for floats, are exact in binary, so the values
    // read back can be compared with EXPECT_EQ. Column 3, row 1 gets number 13: stored as 13, as
    // 16.25 in float mode and as 6.5 at scale 0.5.
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j)
            grid.StoreValue(i, j, (i * 4 + j) * (floats ? 1.25f : 1.0f) * verticalScale);
    // The hole comes after the loop, which would overwrite it, and before the rescan, so that the
    // height range is taken from the final values.
    grid.StoreValue(2, 2, kNoData);
    grid.RescanHeightRange();
}
} // namespace

TEST(koElevationGridWrite, WrittenGridsReadBack)
{
    const fs::path dir = TempDir();
    struct Case
    {
        const char* name;
        bool floats;
        float verticalScale;
        bool gzip;
        bool utm;
    };
    for (const Case& c : {Case{"short.bt", false, 1.0f, false, true}, Case{"float.bt.gz", true, 1.0f, true, true},
                          Case{"scaled.bt", false, 0.5f, false, true}, Case{"lambert.bt.gz", false, 1.0f, true, false}})
    {
        koElevationGrid out;
        if (c.utm)
            ASSERT_TRUE(out.GetProjection().SetSimple(true, -33, 6326));
        else
            ASSERT_EQ(out.GetProjection().importFromEPSG(2154), OGRERR_NONE);
        Fill(out, c.floats, c.verticalScale);
        const std::string path = (dir / c.name).string();
        ASSERT_TRUE(out.WriteBTFile(path.c_str(), c.gzip)) << c.name;
        // The next check cuts the name at its first dot, so lambert.bt.gz must have lambert.prj
        // beside it, not lambert.bt.prj.
        EXPECT_FALSE(fs::exists(path + ".part"));
        // The projection goes into the header when it can, else beside the grid.
        EXPECT_EQ(fs::exists(dir / (std::string(c.name).substr(0, std::string(c.name).find('.')) + ".prj")), !c.utm)
            << c.name;

        koElevationGrid in;
        int error = -1;
        ASSERT_TRUE(in.ReadBTFile(path.c_str(), nullptr, &error)) << c.name << " error " << error;
        int columns = 0, rows = 0;
        in.GetGridSize(columns, rows);
        EXPECT_EQ(columns, 5);
        EXPECT_EQ(rows, 4);
        EXPECT_EQ(in.IsFloatMode(), c.floats);
        EXPECT_EQ(in.GetVerticalScale(), c.verticalScale);
        EXPECT_EQ(in.GetEarthExtents().left, 300000.0);
        EXPECT_EQ(in.GetEarthExtents().top, 4000030.0);
        EXPECT_TRUE(in.GetProjection().IsSame(&out.GetProjection())) << c.name;
        if (c.utm)
        {
            EXPECT_EQ(in.GetProjection().UTMZone(), -33);
        }
        // The values are compared with the written grid, so the hole at (2, 2) must come back as a
        // hole.
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_EQ(in.ValueAt(i, j), out.ValueAt(i, j)) << c.name << " " << i << "," << j;
    }
}

TEST(koElevationGridWrite, NothingToWriteOrNowhereToWrite)
{
    const fs::path dir = TempDir();
    koElevationGrid empty;
    EXPECT_FALSE(empty.WriteBTFile((dir / "empty.bt").string().c_str(), false));
    EXPECT_FALSE(fs::exists(dir / "empty.bt"));

    koElevationGrid grid;
    grid.GetProjection().SetSimple(true, 32, 6326);
    // The grid is filled and has a projection, so the two failures below come from the path alone.
    Fill(grid, false, 1.0f);
    EXPECT_FALSE(grid.WriteBTFile((dir / "missing" / "g.bt").string().c_str(), true));
    EXPECT_FALSE(grid.WriteBTFile("", false));
}
