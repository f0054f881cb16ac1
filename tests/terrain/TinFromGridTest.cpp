// SPDX-License-Identifier: MIT
// The TIN of a grid: vertices are posts with their heights, the triangles tile the grid's extent
// edge to edge, and every post lies within the error bound of the TIN.
#include "tools/TinFromGrid.h"

#include "terrain/TerrainTestSupport.h"
#include "tools/SampleTerrain.h"

#include "support/TempDir.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Checks a TIN against its grid in four steps: vertices, facing and area, edge counts, height
// error. A failed ASSERT in here leaves this function but not the calling test, which goes on with
// its next statement.
void CheckTin(const koElevationGrid& grid, const koTin& tin, float maxError)
{
    int columns = 0, rows = 0;
    grid.GetGridSize(columns, rows);
    const DRect2& e = grid.GetEarthExtents();
    const DPoint2 step = grid.GetEarthStep();
    // Every vertex is a post with the post's height.
    for (int v = 0; v < tin.NumVerts(); ++v)
    {
        const DPoint2& p = tin.GetVertex(v);
        // The post's indices from its earth position, counted from the south-west corner: with
        // left 1000 and a step of 10, x = 1030 gives i = 3. A fraction would mean a vertex between
        // posts.
        const double i = (p.x - e.left) / step.x, j = (p.y - e.bottom) / step.y;
        ASSERT_NEAR(i, std::round(i), 1e-9);
        ASSERT_NEAR(j, std::round(j), 1e-9);
        ASSERT_EQ(tin.GetVertexHeight(v), grid.ValueAt((int)std::round(i), (int)std::round(j)));
    }
    // The triangles face up, add up to the extent, and each edge inside the grid has exactly two.
    double area = 0.0;
    std::map<std::pair<int, int>, int> edges;
    for (int t = 0; t < tin.NumTris(); ++t)
    {
        const int* v = tin.GetTriangle(t);
        const DPoint2 a = tin.GetVertex(v[0]), b = tin.GetVertex(v[1]), c = tin.GetVertex(v[2]);
        // Twice the signed area, positive for corners that run counter-clockwise with x east and y
        // north: (0,0), (10,0), (0,10) gives 10 * 10 - 0 = 100, an area of 50. Zero, a triangle
        // without area, fails as well.
        const double twice = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        ASSERT_GT(twice, 0.0);
        area += twice / 2.0;
        // minmax orders the two vertex numbers, so the edge 5-9 of one triangle and 9-5 of its
        // neighbour count under the same key.
        for (int k = 0; k < 3; ++k)
            ++edges[std::minmax(v[k], v[(k + 1) % 3])];
    }
    // The tolerance is relative to the extent, as rounding in the sum grows with it. The area
    // alone could hide a gap that an overlap makes up for; the edge counts below cover that.
    EXPECT_NEAR(area, e.Width() * e.Height(), e.Width() * e.Height() * 1e-12);
    for (const auto& [edge, count] : edges)
    {
        const DPoint2 a = tin.GetVertex(edge.first), b = tin.GetVertex(edge.second);
        // An edge is on the border when both ends lie on the same side of the extent. One that
        // joins two different sides, such as a diagonal from corner to corner, is an inner edge
        // and needs two triangles. An inner edge with a count of 1 is a crack, for instance where
        // a vertex of one triangle lies in the middle of its neighbour's edge.
        const bool border = (a.x == b.x && (a.x == e.left || a.x == e.right)) ||
                            (a.y == b.y && (a.y == e.bottom || a.y == e.top));
        ASSERT_EQ(count, border ? 1 : 2) << a.x << "," << a.y << " - " << b.x << "," << b.y;
    }
    // No post is further from the TIN than the bound.
    float worst = 0.0f;
    for (int i = 0; i < columns; ++i)
        for (int j = 0; j < rows; ++j)
        {
            float h = 0.0f;
            // The lookup must succeed for posts on the border too, so the TIN has to reach the
            // full extent.
            ASSERT_TRUE(tin.HeightAtEarthPoint(DPoint2(e.left + i * step.x, e.bottom + j * step.y), h));
            worst = std::max(worst, std::fabs(h - grid.ValueAt(i, j)));
        }
    // There is no slack on the bound: with maxError 0 the TIN must give the exact height at each
    // post.
    EXPECT_LE(worst, maxError);
}
} // namespace

TEST(TinFromGrid, ErrorBoundedCrackFreeTins)
{
    koElevationGrid grid;
    ASSERT_TRUE(MakeSampleGrid(grid, 129, 5));
    // Larger than the triangle count of the first TIN, so the first comparison holds. The bounds
    // below rise from pass to pass, and a looser bound must not need more triangles.
    int previous = 1 << 30;
    for (float maxError : {0.0f, 1.0f, 2.0f, 8.0f, 5000.0f})
    {
        SCOPED_TRACE(maxError);
        koTin tin;
        std::string error;
        ASSERT_TRUE(MakeTinFromGrid(grid, maxError, tin, error)) << error;
        CheckTin(grid, tin, maxError);
        EXPECT_LE(tin.NumTris(), previous);
        previous = tin.NumTris();
        EXPECT_TRUE(tin.GetProjection().IsSame(&grid.GetProjection()));
    }
    EXPECT_EQ(previous, 2); // a bound above the relief leaves the two first triangles
}

TEST(TinFromGrid, TheSampleTin)
{
    koElevationGrid grid;
    ASSERT_TRUE(MakeSampleGrid(grid));
    koTin tin;
    std::string error;
    ASSERT_TRUE(MakeTinFromGrid(grid, 8.0f, tin, error)) << error;
    CheckTin(grid, tin, 8.0f);
}

TEST(TinFromGrid, RefusedGrids)
{
    struct Case
    {
        const char* name;
        int columns, rows;
        float maxError;
        bool hole;
        const char* text;
    } cases[] = {
        {"not square", 9, 5, 1.0f, false, "square"},
        {"not 2^n + 1", 10, 10, 1.0f, false, "square"},
        {"a post without data", 9, 9, 1.0f, true, "no data"},
        {"a negative bound", 9, 9, -1.0f, false, "error bound"},
    };
    // Apart from the fault it is named after, a case is a usable grid: 9 is 2^3 + 1, so the last
    // two get past the size check and reach the checks of data and bound, while 10 x 10 is square
    // but has no such n.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto grid = MakeGrid(c.columns, c.rows, [](int i, int j) { return (float)(i * j); });
        if (c.hole)
            grid->StoreValue(3, 4, kNoData);
        koTin tin;
        std::string error;
        EXPECT_FALSE(MakeTinFromGrid(*grid, c.maxError, tin, error));
        // The text is just a part of the message; both size cases expect the same word.
        EXPECT_NE(error.find(c.text), std::string::npos) << error;
    }
}

TEST(TinFromGrid, GridsOfAnyShapeAndFormatAreResampledForTheTin)
{
    kotest::TempDir dir("kotingrid");
    // Heights 100 + 2 i + 3 j (i east, j north): a plane, which bilinear resampling keeps.
    auto plane = [](double east, double north) { return 100.0 + 2.0 * (east - 1000.0) / 10.0 + 3.0 * (north - 2000.0) / 10.0; };
    // A BT file of 10 x 6 posts of 10 m from (1000, 2000).
    auto bt = MakeGrid(10, 6, [&](int i, int j) { return (float)plane(1000.0 + 10 * i, 2000.0 + 10 * j); });
    // The BT file has to be written before the table of cases below reads it back through
    // ReadGridForTin.
    ASSERT_TRUE(bt->WriteBTFile(dir.File("grid.bt").c_str(), false));
    // The same posts as a GeoTIFF (UTM 33 north), 20 x 12 posts of 5 m.
    GDALAllRegister();
    GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    ASSERT_NE(gtiff, nullptr);
    GDALDataset* ds = gtiff->Create(dir.File("grid.tif").c_str(), 20, 12, 1, GDT_Float32, nullptr);
    ASSERT_NE(ds, nullptr);
    OGRSpatialReference utm;
    utm.importFromEPSG(32633);
    ds->SetSpatialRef(&utm);
    // A geotransform starts at the outer corner of the north-west pixel, while the heights belong
    // to pixel centres, hence the half cell of 2.5 m: the corner (997.5, 2057.5) puts the first
    // centre at (1000, 2055). The row step is negative because raster rows run south.
    double gt[6] = {1000.0 - 2.5, 5.0, 0.0, 2000.0 + 55.0 + 2.5, 0.0, -5.0};
    ds->SetGeoTransform(gt);
    // Stored row by row from the north: j = 0 is northing 2055 and j = 11 is 2000, the reverse of
    // the grid's own rows, which start in the south.
    std::vector<float> values(20 * 12);
    for (int j = 0; j < 12; ++j)
        for (int i = 0; i < 20; ++i)
            values[size_t(i + 20 * j)] = (float)plane(1000.0 + 5 * i, 2055.0 - 5 * j);
    ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 20, 12, values.data(), 20, 12, GDT_Float32, 0, 0),
              CE_None);
    // Closing writes what GDAL still holds in memory and frees the dataset, so it must come before
    // the file is opened again below.
    GDALClose(ds);

    // The expected size is the smallest 2^n + 1 that holds the longer side: 10 posts give 17, as 9
    // is too few, and 20 give 33. The extent stays that of the posts: 1000 + 9 * 10 = 1090 and
    // 1000 + 19 * 5 = 1095 on the right, 2050 and 2055 at the top.
    const struct
    {
        std::string path;
        int size;
        double right, top;
    } cases[] = {{dir.File("grid.bt"), 17, 1090.0, 2050.0}, {dir.File("grid.tif"), 33, 1095.0, 2055.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        koElevationGrid grid;
        std::string error;
        ASSERT_TRUE(ReadGridForTin(c.path, grid, error)) << error;
        int columns = 0, rows = 0;
        grid.GetGridSize(columns, rows);
        EXPECT_EQ(columns, c.size);
        EXPECT_EQ(rows, c.size);
        const DRect2& e = grid.GetEarthExtents();
        EXPECT_NEAR(e.left, 1000.0, 1e-6);
        EXPECT_NEAR(e.bottom, 2000.0, 1e-6);
        EXPECT_NEAR(e.right, c.right, 1e-6);
        EXPECT_NEAR(e.top, c.top, 1e-6);
        // The grid is square in posts but not in metres: the BT grid has steps of 90 / 16 = 5.625
        // m east and 50 / 16 = 3.125 m north, so each axis needs its own step.
        const DPoint2 step = grid.GetEarthStep();
        for (int j = 0; j < rows; j += 5)
            for (int i = 0; i < columns; i += 3)
                EXPECT_NEAR(grid.ValueAt(i, j), plane(e.left + i * step.x, e.bottom + j * step.y), 1e-3) << i << "," << j;
        koTin tin;
        ASSERT_TRUE(MakeTinFromGrid(grid, 0.5f, tin, error)) << error;
        CheckTin(grid, tin, 0.5f);
        EXPECT_EQ(grid.GetProjection().UTMZone(), 33);
    }

    // The two messages differ because a .bt path goes to the BT reader and the .tif path to GDAL.
    koElevationGrid none;
    std::string error;
    EXPECT_FALSE(ReadGridForTin(dir.File("missing.tif"), none, error));
    EXPECT_NE(error.find("is not a raster that GDAL reads"), std::string::npos) << error;
    EXPECT_FALSE(ReadGridForTin(dir.File("missing.bt"), none, error));
    EXPECT_NE(error.find("cannot read the BT grid"), std::string::npos) << error;
}
