// The sample's tiled terrain made by kotiles from a small sample grid: the resampled PGM/PPM tiles
// are set up by the kit's directory loaders at the size and centre their "tileset.sav" states, a
// rerun with every stub present writes nothing, missing posts are filled once per shared post,
// and the ".db" tilesets and their descriptions read back through TilesetDescription.
#include "tools/SamplePgm.h"
#include "tools/SampleTerrain.h"
#include "tools/SampleTiles.h"

#include "geodata/koElevationGrid.h"
#include "lodkit/database.h"
#include "lodkit/minidir.h"
#include "lodkit/miniload.h"
#include "lodkit/miniutm.h"
#include "lodkit/pnmbase.h"
#include "terrain/TParams.h"
#include "terrain/TilesetDescription.h"

#include "lodkit/GLTestContext.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Two tiles across, one level above 0, tiles of at most 33 posts.
SampleTilesOptions SmallOptions()
{
    SampleTilesOptions options;
    options.tiles = 2;
    // One level above 0 means two files for each tile: 33 and then 17 posts for heights, 32 and
    // then 16 texels for texture.
    options.levels = 1;
    options.shadeSize = 64;
    // 33 is 2^5 + 1. Halving the 32 cells between the posts gives 16 cells, or 17 posts, so the
    // edge posts stay in place from level to level.
    options.maxSize = 33;
    return options;
}

// Each test gets a fresh object with its own folder and the grid written there as a PGM. Resample
// builds the height and texture tiles and fills _set, so it has to run before
// ExpectExtentOfTheSet, which compares the kit's figures with _set.
class SampleTiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(_dir.Path().empty());
        ASSERT_TRUE(MakeSampleGrid(_grid, 65));
        _pgm = _dir.File("Grid.pgm");
        ASSERT_TRUE(WriteSamplePgm(_grid, _pgm.c_str()));
    }

    // The grid shaded and both resampled into <dir>/work/heights and <dir>/work/texture.
    void Resample()
    {
        const std::string work = _dir.File("work");
        std::filesystem::create_directories(work);
        const std::string shaded = work + "/Grid.ppm";
        // The texture tiles are cut from this shaded picture, so it must be written before the
        // second ResampleSampleGrid call.
        ASSERT_TRUE(ShadeSampleTexture(_pgm, shaded, 64));
        int heightSize = 0, textureSize = 0;
        ASSERT_TRUE(ResampleSampleGrid(_pgm, work, "heights", SmallOptions(), heightSize));
        ASSERT_TRUE(ResampleSampleGrid(shaded, work, "texture", SmallOptions(), textureSize));
        // Neighbouring height tiles share their edge posts, while texture tiles meet without
        // sharing texels. The same 32 cells therefore need 33 posts but only 32 texels.
        EXPECT_EQ(heightSize, 33);
        EXPECT_EQ(textureSize, 32);
        ASSERT_TRUE(ReadResampledSet(work + "/heights/tileset.sav", _set));
        // Rewrites the height tiles in place, going by the tile counts that were just read into
        // _set.
        ASSERT_TRUE(FillMissingPosts(work + "/heights", _set, 0, false));
    }

    // The kit's extent record against the set: tile sizes and centre in metres. The kit keeps
    // the tiles' corners as float arc-seconds, so each value may be off by a few of their steps.
    void ExpectExtentOfTheSet(const float* extent) const
    {
        // Metres in one arc-second at the latitude of the set's centre: m[0] eastward, which
        // shrinks towards the poles, and m[1] northward.
        float m[2] = {0, 0};
        ASSERT_TRUE(miniutm::arcsec_cell_size(static_cast<float>(_set.centreY), m));
        // A float's step is at most its value times 2^-23, and four such steps are allowed. For a
        // centre at 162000 arc-seconds north that is 4 x 0.0193, or 0.077 arc-seconds, which at
        // about 30.9 m each comes to 2.4 m.
        const double east = 4 * std::ldexp(std::fabs(_set.centreX), -23) * m[0];
        const double north = 4 * std::ldexp(std::fabs(_set.centreY), -23) * m[1];
        // The first two numbers of the record are the size of one tile, hence the division by the
        // tile counts. The next two are the centre of the whole set.
        EXPECT_NEAR(extent[0], _set.sizeX / _set.tilesX * m[0], east);
        EXPECT_NEAR(extent[1], _set.sizeY / _set.tilesY * m[1], north);
        EXPECT_NEAR(extent[2], _set.centreX * m[0], east);
        EXPECT_NEAR(extent[3], _set.centreY * m[1], north);
    }

    kotest::TempDir _dir{"kosampletiles"};
    koElevationGrid _grid;
    std::string _pgm;
    ResampledSet _set;
};

TEST_F(SampleTiles, ResampledTilesAreSetUpByTheKitAtTheSizeAndCentreOfTheirDescription)
{
    // Declared first so that it is destroyed last: the context outlives the tiles and the pager
    // made below.
    GLTestContext gl;
    ASSERT_TRUE(gl.MakeCurrent());
    Resample();
    // An ASSERT that fails inside Resample returns from Resample alone. These two stop the test
    // before the kit is given other counts than two by two.
    ASSERT_EQ(_set.tilesX, 2);
    ASSERT_EQ(_set.tilesY, 2);
    const std::string heights = _dir.File("work/heights");
    const std::string texture = _dir.File("work/texture");

    // The prefix belongs to the kit as a whole, not to this test, and the folders below are full
    // paths already.
    set_tile_path_prefix(nullptr);
    float extent[5] = {}, scales[2] = {};
    std::unique_ptr<minitile> grid(load_tile_grid(_set.tilesX, _set.tilesY, heights.c_str(), texture.c_str(),
                                                  nullptr, 0, 0, 1, 1, nullptr, 0, 0, 0, 0, 0, 0, extent, scales));
    ASSERT_TRUE(grid);
    SCOPED_TRACE("load_tile_grid");
    ExpectExtentOfTheSet(extent);

    miniload pager;
    // The callback goes in before setup_from_directories, so that the pager has its loader when it
    // turns to the folders.
    ASSERT_TRUE(pager.set_request_callbacks(&load_pnm_tile_files, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0));
    float pagerExtent[5] = {}, pagerScales[2] = {};
    ASSERT_TRUE(pager.setup_from_directories(_set.tilesX, _set.tilesY, heights.c_str(), texture.c_str(), nullptr, 0,
                                             0, 1, 1, 0, 0, 0, 0, pagerExtent, pagerScales));
    ASSERT_NE(pager.grid, nullptr);
    // Both traces last to the end of the test, so a failure from here on prints the two names; the
    // setup_from_directories one tells it apart from the first check.
    SCOPED_TRACE("setup_from_directories");
    ExpectExtentOfTheSet(pagerExtent);
    EXPECT_NEAR(pager.grid->tile_size_x, pagerExtent[0], 1e-3);
}

TEST_F(SampleTiles, ARerunWithEveryStubWritesNothingAndReportsSizeZero)
{
    Resample();
    const std::string work = _dir.File("work");
    // Gone before the rerun: a rerun that resampled anything would write them again.
    std::filesystem::remove(work + "/heights/tileset.sav");
    // Neither of the removed files is a stub, so the rerun still finds every tile marked as done.
    std::filesystem::remove(work + "/heights/tile.1-1.pgm");
    // Starts at -1 so that the 0 expected below can only have been written by the call.
    int maxSize = -1;
    ASSERT_TRUE(ResampleSampleGrid(_pgm, work, "heights", SmallOptions(), maxSize));
    EXPECT_EQ(maxSize, 0);
    EXPECT_FALSE(std::filesystem::exists(work + "/heights/tileset.sav"));
    EXPECT_FALSE(std::filesystem::exists(work + "/heights/tile.1-1.pgm"));
}

TEST_F(SampleTiles, MissingPostsTakeTheNearestValueOnceForEverySharedPost)
{
    // Two 3 x 3 tiles side by side sharing their middle column; "-" is the missing value.
    const std::string folder = _dir.File("fill");
    std::filesystem::create_directories(folder);
    const int missing = -32768;
    const int west[9] = {missing, missing, 7, missing, missing, missing, missing, missing, missing};
    // The top post of the shared column is 7 in the west tile but missing here, so the fill has to
    // carry a value across the tile border. In the mosaic the known posts are 7 at (2,0), 5 at
    // (3,0), 9 at (4,0) and 3 at (4,2).
    const int east[9] = {missing, 5, 9, missing, missing, missing, missing, missing, 3};
    for (int t = 0; t < 2; ++t)
    {
        unsigned char px[18];
        for (int p = 0; p < 9; ++p)
        {
            // The mask keeps the low 16 bits of a negative number: -32768 becomes 0x8000 and is
            // written as 0x80, 0x00, high byte first as PGM requires.
            const unsigned v = static_cast<unsigned>(t == 0 ? west[p] : east[p]) & 0xFFFFu;
            px[2 * p] = static_cast<unsigned char>(v >> 8);
            px[2 * p + 1] = static_cast<unsigned char>(v & 0xFF);
        }
        pnm_comment block;
        // The corners run south-west, north-west, north-east, south-east. The second tile starts
        // at 60 arc-seconds, where the first one ends, which makes the column between them shared.
        put_geo_comment(&block, "tile", 0, 0, 0, PNM_UNIT_ARCSEC, 60.0f * t, 0, 60.0f * t, 60, 60.0f * t + 60, 60,
                        60.0f * t + 60, 0, 30, 30, PNM_UNIT_METERS, 1.0f, missing);
        // The kit's PGM tiles are numbered from 1, column before row, unlike the ".db" tiles of
        // the later tests, which start at 0-0.
        write_pnm_file((folder + "/tile." + std::to_string(t + 1) + "-1.pgm").c_str(), px, 3, 3, 2, &block);
    }
    ResampledSet set;
    set.tilesX = 2;
    set.tilesY = 1;
    ASSERT_TRUE(FillMissingPosts(folder, set, 0, false));

    // The mosaic of 5 x 3 posts: every post keeps its value or takes one of the values nearest
    // to it in grid steps, and both tiles agree on the shared column.
    int known[3][5];
    // The shared column 2 is taken from the west tile, the one that holds the 7. Column 3 is then
    // the east tile's column 1.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            known[y][x] = x < 3 ? west[x + 3 * y] : east[x - 2 + 3 * y];
    int filled[2][9] = {};
    for (int t = 0; t < 2; ++t)
    {
        int w = 0, h = 0, c = 0;
        // The reader's buffer is released with free, not delete, hence the custom deleter.
        std::unique_ptr<unsigned char, decltype(&std::free)> px(
            read_pnm_file((folder + "/tile." + std::to_string(t + 1) + "-1.pgm").c_str(), &w, &h, &c), &std::free);
        ASSERT_TRUE(px);
        // Nine posts of two bytes; c comes back as the bytes in one post.
        ASSERT_EQ(w * h * c, 18);
        // The cast to short restores the sign. A post still missing would read as -32768, match no
        // known value below and fail.
        for (int p = 0; p < 9; ++p)
            filled[t][p] = static_cast<short>((px.get()[2 * p] << 8) | px.get()[2 * p + 1]);
    }
    for (int y = 0; y < 3; ++y)
    {
        EXPECT_EQ(filled[0][2 + 3 * y], filled[1][3 * y]) << "shared post of row " << y;
        for (int x = 0; x < 5; ++x)
        {
            const int value = x < 3 ? filled[0][x + 3 * y] : filled[1][x - 2 + 3 * y];
            // Larger than any distance in the mosaic, which is at most 4 + 2 = 6, so the first
            // known post replaces it.
            int nearest = 1000;
            bool isNearest = false;
            for (int ky = 0; ky < 3; ++ky)
                for (int kx = 0; kx < 5; ++kx)
                {
                    if (known[ky][kx] == missing)
                        continue;
                    // Distance in grid steps, columns plus rows. Post (2,2) is 2 from the 7 at
                    // (2,0) and also 2 from the 3 at (4,2), so either value is accepted there, but
                    // not the 5, which is 3 away.
                    const int d = std::abs(kx - x) + std::abs(ky - y);
                    // A nearer post cancels matches found farther off. The reset stands before the
                    // comparison so that the post which set the new distance is compared as well.
                    if (d < nearest)
                        nearest = d, isNearest = false;
                    if (d == nearest && known[ky][kx] == value)
                        isNearest = true;
                }
            EXPECT_TRUE(isNearest) << "post " << x << "," << y << " = " << value;
        }
    }
}

TEST_F(SampleTiles, DbTilesetsAndDescriptionsReadBack)
{
    const std::string data = _dir.File("data");
    ASSERT_TRUE(MakeSampleTiles(_pgm, data, "Set", SmallOptions()));
    EXPECT_FALSE(std::filesystem::exists(data + "/Elevation/Set.work"));

    TilesetDescription elevation, texture;
    ASSERT_TRUE(elevation.Read((data + "/Elevation/Set.ini").c_str()));
    ASSERT_TRUE(texture.Read((data + "/GeoSpecific/Set.ini").c_str()));
    EXPECT_EQ(elevation.Columns, 2);
    EXPECT_EQ(elevation.Rows, 2);
    EXPECT_EQ(elevation.LOD0_Size, 33);
    EXPECT_EQ(texture.LOD0_Size, 32);
    EXPECT_STREQ(elevation.CRS.GetAuthorityCode(nullptr), "4326");
    EXPECT_STREQ(texture.CRS.GetAuthorityCode(nullptr), "4326");
    // A texture set has no heights, and its minimum holds the same number that marks a missing
    // post in the height tiles.
    EXPECT_EQ(texture.Elevation_Min, -32768.0f);
    for (const TilesetDescription* d : {&elevation, &texture})
        for (int c = 0; c < 2; ++c)
            for (int r = 0; r < 2; ++r)
            {
                EXPECT_EQ(d->RowLODs.First(c, r), 5);   // 2^5 + 1 posts, 2^5 texels
                // Both ends of the range count: from 5 down to 4 is two levels.
                EXPECT_EQ(d->RowLODs.Second(c, r), 4);  // levels 0 and 1
            }

    // The set covers the grid: its corners, in degrees, within a cell of the grid's own corners.
    OGRSpatialReference utm, geo;
    utm.importFromEPSG(32632);
    geo.importFromEPSG(4326);
    utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    geo.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> toGeo(OGRCreateCoordinateTransformation(&utm, &geo));
    std::unique_ptr<OGRCoordinateTransformation> toUtm(OGRCreateCoordinateTransformation(&geo, &utm));
    ASSERT_TRUE(toGeo && toUtm);
    const DRect2& e = _grid.GetEarthExtents();
    double lon[2] = {e.left, e.right}, lat[2] = {e.bottom, e.top};
    ASSERT_TRUE(toGeo->Transform(2, lon, lat));
    // A UTM rectangle is slightly turned and bent when seen in degrees, so a box in degrees cannot
    // meet its corners exactly. The allowed 0.002 degrees is about 220 m northward.
    EXPECT_NEAR(elevation.Extent_Left, lon[0], 0.002);
    EXPECT_NEAR(elevation.Extent_Right, lon[1], 0.002);
    EXPECT_NEAR(elevation.Extent_Bottom, lat[0], 0.002);
    EXPECT_NEAR(elevation.Extent_Top, lat[1], 0.002);
    // Compared exactly, because heights and texture have to cover the same ground for the picture
    // to sit in its place.
    EXPECT_EQ(texture.Extent_Left, elevation.Extent_Left);
    EXPECT_EQ(texture.Extent_Top, elevation.Extent_Top);

    float lowest = 0, highest = 0;
    _grid.GetHeightRange(lowest, highest);
    // The tiles' posts fall between the grid's, so their range lies a little inside the grid's.
    EXPECT_GE(elevation.Elevation_Min, lowest - 0.5f);
    EXPECT_LE(elevation.Elevation_Max, highest + 0.5f);
    EXPECT_GT(elevation.Elevation_Max - elevation.Elevation_Min, 0.95f * (highest - lowest));

    // Tile 0-0 is the north-west tile: its posts are the grid's heights there, in float metres,
    // with no post left missing.
    database tile;
    ASSERT_EQ(tile.read_db_file((data + "/Elevation/Set/tile.0-0.db").c_str()), 1);
    ASSERT_EQ(tile.type, 2);
    ASSERT_EQ(tile.xsize, 33);
    ASSERT_EQ(tile.ysize, 33);
    const double tileWidth = (elevation.Extent_Right - elevation.Extent_Left) / 2;
    const double tileHeight = (elevation.Extent_Top - elevation.Extent_Bottom) / 2;
    for (int j = 0; j < 33; ++j)
        for (int i = 0; i < 33; ++i)
        {
            // Elevation_Min was held close to the grid's lowest height above, so a post left at
            // -32768 would fail here too.
            const float v = tile.get_value(i, j, 0);
            ASSERT_TRUE(v >= elevation.Elevation_Min && v <= elevation.Elevation_Max) << i << "," << j;
        }
    // Index 32 is the edge shared with the next tile. Index 0 is the outer edge of the set, which
    // can lie just off the grid because the two outlines differ.
    for (int j : {4, 16, 32})
        for (int i : {4, 16, 32})
        {
            // Row 0 is the northern edge, so y goes down from the top. The 33 posts span 32 cells:
            // post 16 lies half a tile in.
            double x = elevation.Extent_Left + i * tileWidth / 32, y = elevation.Extent_Top - j * tileHeight / 32;
            ASSERT_TRUE(toUtm->Transform(1, &x, &y));
            float height = 0;
            ASSERT_TRUE(_grid.HeightAtEarthPoint(DPoint2(x, y), height, true));
            EXPECT_NEAR(tile.get_value(i, j, 0), height, 0.5) << i << "," << j;
        }
    tile.release_data();

    database level1, colour;
    ASSERT_EQ(level1.read_db_file((data + "/Elevation/Set/tile.1-1.db1").c_str()), 1);
    EXPECT_EQ(level1.xsize, 17);
    ASSERT_EQ(colour.read_db_file((data + "/GeoSpecific/Set/tile.1-0.db1").c_str()), 1);
    EXPECT_EQ(colour.type, 3);
    EXPECT_EQ(colour.xsize, 16);
    level1.release_data();
    colour.release_data();
}

// A raster of w x h posts through GDAL (GTiff, or PNG without a geotransform), heights f(i, j)
// with j = 0 the northern row; posts where f gives -9999 carry the band's no-data value.
std::string WriteRaster(const std::string& path, const char* driverName, int w, int h, int epsg, const double gt[6],
                        float (*f)(int, int))
{
    // The driver lookups below find nothing until the drivers are registered. Repeated calls do no
    // harm, so each raster can ask again.
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driverName);
    // The raster is built in memory and then copied to its format, since GDAL's PNG driver can
    // only write a copy of a finished dataset.
    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
    if (!driver || !mem)
        return {};
    // PNG stores whole numbers only, so its band is 16-bit; RasterIO converts the float heights on
    // the way in.
    const bool png = std::string(driverName) == "PNG";
    GDALDataset* ds = mem->Create("", w, h, 1, png ? GDT_UInt16 : GDT_Float32, nullptr);
    if (!ds)
        return {};
    // Without a geotransform the raster gets no coordinate system either, which is the input that
    // one of the tests below needs to be refused.
    if (gt)
    {
        OGRSpatialReference srs;
        srs.importFromEPSG(epsg);
        ds->SetSpatialRef(&srs);
        ds->SetGeoTransform(const_cast<double*>(gt));
    }
    std::vector<float> values(size_t(w) * size_t(h));
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            values[size_t(i) + size_t(j) * size_t(w)] = f(i, j);
    GDALRasterBand* band = ds->GetRasterBand(1);
    // Set before the copy is made so that the GeoTIFF carries it. Without it the hole would be
    // read as a real height of -9999.
    band->SetNoDataValue(-9999);
    const bool ok = band->RasterIO(GF_Write, 0, 0, w, h, values.data(), w, h, GDT_Float32, 0, 0) == CE_None;
    GDALDataset* out = ok ? driver->CreateCopy(path.c_str(), ds, FALSE, nullptr, nullptr, nullptr) : nullptr;
    GDALClose(ds);
    // An empty path tells the caller that the raster could not be made; the tests assert on it
    // before going on.
    if (!out)
        return {};
    // Closing the copy flushes it, so the file is complete before its path is returned.
    GDALClose(out);
    // GDAL keeps what a format cannot hold in this side file. Removing it leaves the raster to be
    // judged alone, and a side file that does not exist is no error.
    std::filesystem::remove(path + ".aux.xml");
    return path;
}

float Slope(int i, int j)
{
    // Rises with both indices, so the lowest value is 100 at (0,0) and the highest is at the last
    // post: Slope(39,24) = 100 + 78 + 72 = 250.
    return 100.0f + 2.0f * i + 3.0f * j;
}

float SlopeWithAHole(int i, int j)
{
    // The hole replaces a height of 118 well inside the slope, so the lowest and highest values
    // stay those of Slope.
    return i == 3 && j == 4 ? -9999.0f : Slope(i, j);
}

// The kit's 16-bit PGM of w x h posts with a geographic block, heights Slope.
std::string WriteKitPgm(const std::string& path, int w, int h)
{
    std::vector<unsigned char> px(size_t(w) * size_t(h) * 2);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
        {
            const int v = static_cast<int>(Slope(i, j));
            // The heights go past 255, so both bytes matter: 324 is stored as 1 and 68.
            px[2 * size_t(i + j * w)] = static_cast<unsigned char>(v >> 8);
            px[2 * size_t(i + j * w) + 1] = static_cast<unsigned char>(v & 0xFF);
        }
    pnm_comment block;
    // In arc-seconds: 9 degrees east and 46 north, with posts 3 apart. 65 posts span 64 cells, so
    // the tile is 192 wide and, with 33 rows, 96 high.
    const float west = 9 * 3600, south = 46 * 3600, cell = 3;
    put_geo_comment(&block, "test", 0, 0, 0, PNM_UNIT_ARCSEC, west, south, west, south + cell * (h - 1),
                    west + cell * (w - 1), south + cell * (h - 1), west + cell * (w - 1), south, cell, cell,
                    PNM_UNIT_METERS, 1, -32768);
    write_pnm_file(path.c_str(), px.data(), w, h, 2, &block);
    return path;
}

TEST(SampleTilesInput, AnyElevationGdalReadsMakesATileSet)
{
    kotest::TempDir dir("kotilesinput");
    // GDAL's order: west edge, cell width, 0, north edge, 0, cell height. The height is negative
    // because rows run southward.
    const double utm[6] = {500000, 30, 0, 5000000, 0, -30};
    // 1/1200 of a degree is 3 arc-seconds.
    const double geo[6] = {9.0, 1.0 / 1200, 0, 46.0, 0, -1.0 / 1200};
    const struct
    {
        const char* what;
        std::string path;
        // The two tiles asked for go along the side that is longer on the ground: 40 x 25 posts of
        // 30 m cover 1200 by 750 m and give 2 columns and 1 row.
        int columns, rows;
        float highest; // of the input
    } cases[] = {
        // 40 x 25 posts of 30 m.
        {"GeoTIFF in UTM, not square", WriteRaster(dir.File("utm.tif"), "GTiff", 40, 25, 32632, utm, Slope), 2, 1,
         Slope(39, 24)},
        // 30 x 30 posts of 3 arc-seconds: longer from south to north than from west to east.
        {"geographic GeoTIFF with a post without data",
         WriteRaster(dir.File("geo.tif"), "GTiff", 30, 30, 4326, geo, SlopeWithAHole), 1, 2, Slope(29, 29)},
        {"the kit's PGM, not square", WriteKitPgm(dir.File("kit.pgm"), 65, 33), 2, 1, Slope(64, 32)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.path.empty());
        // The position in the array names the folder, so no case finds another's stubs and skips
        // its work. c must stay a reference, as a copy would not lie within cases.
        const std::string data = dir.File(std::string("data-") + std::to_string(&c - cases));
        ASSERT_TRUE(MakeSampleTiles(c.path, data, "Set", SmallOptions()));
        TilesetDescription elevation, texture;
        ASSERT_TRUE(elevation.Read((data + "/Elevation/Set.ini").c_str()));
        ASSERT_TRUE(texture.Read((data + "/GeoSpecific/Set.ini").c_str()));
        EXPECT_EQ(elevation.Columns, c.columns);
        EXPECT_EQ(elevation.Rows, c.rows);
        EXPECT_EQ(elevation.LOD0_Size, 33);
        // The slope's range, give or take the resampling onto posts between the grid's.
        EXPECT_NEAR(elevation.Elevation_Min, 100.0f, 3.0f);
        EXPECT_GT(elevation.Elevation_Max, 100.0f);
        // Resampling between posts can cut the peak, so a loss of under 10 passes while an
        // overshoot may be 0.5 at most. For the first case the highest must lie above 240 and not
        // above 250.5.
        EXPECT_GT(elevation.Elevation_Max, c.highest - 10.0f);
        EXPECT_LE(elevation.Elevation_Max, c.highest + 0.5f);
        database tile;
        ASSERT_EQ(tile.read_db_file((data + "/Elevation/Set/tile.0-0.db").c_str()), 1);
        EXPECT_EQ(tile.xsize, 33);
        for (int j = 0; j < 33; ++j)
            for (int i = 0; i < 33; ++i)
            {
                const float v = tile.get_value(i, j, 0);
                // The minimum was held within 3 of 100, so a -9999 that got through from the hole
                // would be caught here.
                ASSERT_TRUE(v >= elevation.Elevation_Min && v <= elevation.Elevation_Max) << i << "," << j;
            }
        tile.release_data();
    }
}

TEST(SampleTilesInput, InputsThatCannotBeTiledSayWhy)
{
    kotest::TempDir dir("kotilesinput");
    // With a null geotransform the EPSG code is not used. GDAL can read the picture, but nothing
    // says where it lies.
    const std::string png = WriteRaster(dir.File("plain.png"), "PNG", 8, 8, 0, nullptr, Slope);
    ASSERT_FALSE(png.empty());
    const std::string text = dir.File("notes.txt");
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // GDAL tries to open it.
    std::ofstream(text) << "not a raster\n";
    const struct
    {
        std::string path;
        // Part of the message expected on stderr. The text file and the file that does not exist
        // share one, since GDAL opens neither.
        const char* reason;
    } cases[] = {
        {png, "has no geotransform"},
        {text, "is not a raster that GDAL reads"},
        {dir.File("none.tif"), "is not a raster that GDAL reads"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        ::testing::internal::CaptureStderr();
        // An EXPECT, not an ASSERT: returning here would leave stderr captured, and GoogleTest
        // allows only one capture at a time.
        EXPECT_FALSE(MakeSampleTiles(c.path, dir.File("data"), "Set", SmallOptions()));
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    }
}

// The set scripts/setup makes for data/Terrains/SampleTiles.xml: 4 x 4 tiles with levels 0 to 2,
// every file the descriptions' level table names present.
TEST(SampleTilesShipped, TheSampleTerrainNamesWholeTilesets)
{
    const std::string data = std::string(KO_SOURCE_DIR) + "/data/";
    TParams params;
    ASSERT_TRUE(params.Read((data + "Terrains/SampleTiles.xml").c_str()));
    EXPECT_EQ(params.GetValueInt("Surface_Type"), 2);
    EXPECT_TRUE(params.GetValueBool("Tile_Threading"));
    // Heights at index 0 and texture at index 1, the order that the checks on sets below rely on.
    const std::string descriptions[2] = {data + "Elevation/" + params.GetValueString("Elevation_Filename"),
                                    data + "GeoSpecific/" + params.GetValueString("Texture_Filename")};
    TilesetDescription sets[2];
    for (int k = 0; k < 2; ++k)
    {
        SCOPED_TRACE(descriptions[k]);
        ASSERT_TRUE(std::filesystem::exists(descriptions[k])) << "made by scripts/setup (scripts/setup.d/tiles.sh)";
        ASSERT_TRUE(sets[k].Read(descriptions[k].c_str()));
        EXPECT_EQ(sets[k].Columns, 4);
        EXPECT_EQ(sets[k].Rows, 4);
        EXPECT_STREQ(sets[k].CRS.GetAuthorityCode(nullptr), "4326");
        // The level table is indexed for every tile below, so an empty one has to stop the test
        // here.
        ASSERT_FALSE(sets[k].RowLODs.IsEmpty());
        // Drops the extension: the tiles lie in a folder beside the description, with the same
        // name.
        const std::string tiles = descriptions[k].substr(0, descriptions[k].rfind('.'));
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
            {
                // The table holds powers of two. For the texture 8 and 6 stand for 256 and 64
                // texels, with 128 between them: three files and a difference of 2.
                const int levels = sets[k].RowLODs.First(c, r) - sets[k].RowLODs.Second(c, r);
                EXPECT_EQ(levels, 2);
                for (int level = 0; level <= levels; ++level)
                {
                    // Level 0 has no digit, so a tile's files end in ".db", ".db1" and ".db2".
                    const std::string name = tiles + "/tile." + std::to_string(c) + "-" + std::to_string(r) +
                                             ".db" + (level > 0 ? std::to_string(level) : "");
                    EXPECT_TRUE(std::filesystem::exists(name)) << name;
                }
            }
    }
    // 256 cells in both sets; the heights have one post more for the edge shared with the next
    // tile.
    EXPECT_EQ(sets[0].LOD0_Size, 257);
    EXPECT_EQ(sets[1].LOD0_Size, 256);
    EXPECT_EQ(sets[1].RowLODs.First(0, 0), 8);
    EXPECT_EQ(sets[0].Extent_Left, sets[1].Extent_Left);
    EXPECT_EQ(sets[0].Extent_Bottom, sets[1].Extent_Bottom);
    EXPECT_LT(sets[0].Elevation_Min, sets[0].Elevation_Max);
}
} // namespace
