// The sample grid as the kit's PGM height tile: the kit's loader finds the same heights and
// places its corners where OGR puts the grid's corners.
#include "tools/SamplePgm.h"
#include "tools/SampleTerrain.h"

#include "geodata/koElevationGrid.h"
#include "lodkit/database.h"

#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <filesystem>
#include <memory>
#include <random>

// Writes a 65 by 65 sample grid to a temporary PGM, loads it through the kit's database and
// compares the two. Header fields come first, then nine heights, then the four corners, projected
// from the grid's UTM zone to degrees. The file is removed right after loading, so the checks rest
// on what the loader holds in memory.
TEST(SamplePgm, LoadsInTheKitWithTheGridsHeightsAndCorners)
{
    koElevationGrid grid;
    ASSERT_TRUE(MakeSampleGrid(grid, 65));
    std::random_device rd;
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("kosamplepgm" + std::to_string(rd()) + ".pgm");
    ASSERT_TRUE(WriteSamplePgm(grid, path.c_str()));
    database db;
    const int loaded = db.load_pnm(path.c_str());
    std::filesystem::remove(path);
    ASSERT_EQ(loaded, 1);
    EXPECT_EQ(db.xsize, 65);
    EXPECT_EQ(db.type, 1);
    // Heights stored in steps of 0.1 are rounded by up to 0.05, hence the 0.051 allowed below.
    EXPECT_FLOAT_EQ(db.scaling, 0.1f);
    // Row 0 of the tile is the grid's north edge.
    for (int j : {0, 17, 64})
        for (int i : {0, 31, 64})
            EXPECT_NEAR(db.get_value(i, 64 - j, 0), grid.HeightAtGridPoint(i, j, true), 0.051);

    OGRSpatialReference utm, geo;
    utm.importFromEPSG(32632);
    geo.importFromEPSG(4326);
    utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    geo.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> t(OGRCreateCoordinateTransformation(&utm, &geo));
    ASSERT_TRUE(t);
    const DRect2& e = grid.GetEarthExtents();
    const double x[4] = {e.left, e.left, e.right, e.right};
    const double y[4] = {e.bottom, e.top, e.top, e.bottom};
    const float kit[8] = {db.swx, db.swy, db.nwx, db.nwy, db.nex, db.ney, db.sex, db.sey};
    for (int k = 0; k < 4; ++k)
    {
        double lon = x[k], lat = y[k];
        ASSERT_TRUE(t->Transform(1, &lon, &lat));
        // The kit's corners are float arc-seconds. Near 45 degrees, about 162000, a float's step
        // is 1/64, so 0.02 allows little more than one step.
        EXPECT_NEAR(kit[2 * k], lon * 3600.0, 0.02) << k;
        EXPECT_NEAR(kit[2 * k + 1], lat * 3600.0, 0.02) << k;
    }
    db.release_data();
}
