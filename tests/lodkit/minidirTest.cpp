// Tile sets from directories: tile names (one- and zero-based, PGM/PPM and ".db"), placement by
// the first readable tile, longitude wrapping, the missing-value markers in the extent record,
// generated textures, and bad files that fail the set-up instead of the host.
#include "lodkit/minidir.h"
#include "lodkit/miniio.h"
#include "lodkit/miniload.h"
#include "lodkit/miniutm.h"
#include "lodkit/pnmbase.h"

#include "GLTestContext.h"
#include "TileTestSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The largest finite float, which a ".db" tile of this test puts into extent[4]. It is compared
// unscaled, whereas the PGM markers are multiplied by exaggeration / downscale.
const float kFloatMarker = 3.4028235e38f;

// Fixture that gives each test a current GL context and its own temporary folder with "h" for
// heights and "t" for textures. Grids and pagers are locals of the test bodies, so they are
// destroyed while the context still exists.
class Minidir : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(_gl.MakeCurrent());
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no tile is written
        // without a folder.
        ASSERT_FALSE(_dir.Path().empty());
        std::filesystem::create_directory(Dir("h"));
        std::filesystem::create_directory(Dir("t"));
        // The prefix is set by a free function and not on a grid, so one left over from another
        // test would still apply to the full paths used here.
        set_tile_path_prefix(nullptr);
    }

    std::string Dir(const std::string& name) const { return _dir.File(name); }

    // A square height tile of n posts, 1 or 2 bytes per post, over the arc-second box
    // west..east x south..north.
    void WriteTile(const std::string& file, float west, float south, float east, float north,
                   int components = 1, int n = 5, bool geo = true)
    {
        std::vector<unsigned char> px(size_t(n) * n * components, 0);
        // With two bytes per post the even bytes are the high ones and stay 0, so heights lie in
        // 10 .. 16 for both sizes. Post 1 of a two-byte tile is made of bytes 2 and 3, that is 0
        // and 10 + 3 % 7 = 13, giving 13.
        for (size_t i = 0; i < px.size(); i++)
            px[i] = static_cast<unsigned char>(components == 2 && i % 2 == 0 ? 0 : 10 + i % 7);
        pnm_comment comment;
        // Corners go in as south-west, north-west, north-east, south-east. The cell size counts
        // gaps and not posts: 60" across 5 posts is 60 / 4 = 15". This needs n of at least 2.
        if (geo)
            put_geo_comment(&comment, "tile", 0, 0, 0, PNM_UNIT_ARCSEC, west, south, west, north,
                            east, north, east, south, (east - west) / float(n - 1),
                            (north - south) / float(n - 1), PNM_UNIT_METERS, 1.0f, -9999);
        write_pnm_file(file.c_str(), px.data(), n, n, components, geo ? &comment : nullptr);
    }

    // A 4 x 4 RGB texture.
    static void WriteTexture(const std::string& file)
    {
        const std::vector<unsigned char> px(4 * 4 * 3, 128);
        write_pnm_file(file.c_str(), px.data(), 4, 4, 3);
    }

    // Metres per arc second at a latitude that is itself in arc seconds: [0] east-west, [1]
    // north-south. Tests pass the latitude of the grid centre, so their expected extents rest on
    // the same conversion as the loader.
    static std::vector<float> CellSize(float lat)
    {
        float s[2] = {0, 0};
        EXPECT_TRUE(miniutm::arcsec_cell_size(lat, s));
        return {s[0], s[1]};
    }

    // Loads a grid from "h" and "t" without fog, shading callback or path to either, and owns the
    // result; a failed load comes back as an empty pointer. The latitude offset precedes the
    // longitude offset here, while setup_from_directories takes them the other way round.
    std::unique_ptr<minitile> Grid(int cols, int rows, float lat_offset, float lon_offset,
                                   float* extent, float* scales = nullptr, float exaggeration = 1.0f,
                                   float downscale = 1.0f)
    {
        return std::unique_ptr<minitile>(load_tile_grid(
            cols, rows, Dir("h").c_str(), Dir("t").c_str(), nullptr, lat_offset, lon_offset,
            exaggeration, downscale, nullptr, 0, 0, 0, 0, 0, 0, extent, scales));
    }

    GLTestContext _gl;
    kotest::TempDir _dir{"minidir"};
};

// Names asked of a request callback, served from the files themselves.
struct NameLog
{
    // The list lives as long as the process, so a test has to clear it before it looks at the
    // first name.
    static std::vector<std::string>& Names()
    {
        static std::vector<std::string> names;
        return names;
    }
    // Logs the height name, then reads ".db" heights itself and hands everything else to
    // load_pnm_tile_files. Calls that lack one of the three buffers take that second way too, even
    // for a ".db" name.
    static int Request(int col, int row, const char* hf, int hl, const char* tf, int tl,
                       const char* ff, void* data, database* h, database* t, database* f)
    {
        if (hf)
            Names().push_back(hf);
        const std::string name = hf ? hf : "";
        // The size test comes first because size() - 3 would wrap around for a shorter name, and
        // compare would throw for a position past the end.
        if (h && t && f && name.size() > 3 && name.compare(name.size() - 3, 3, ".db") == 0)
        {
            // Just the heights are read; the texture and fog buffers stay as the caller passed
            // them.
            h->read_db_file(hf);
            return 1;
        }
        return load_pnm_tile_files(col, row, hf, hl, tf, tl, ff, data, h, t, f);
    }
};

// Two tiles of 60" side by side, exaggeration 2 and downscale 4. Horizontal sizes are divided by
// the downscale alone; the exaggeration must not show in them.
TEST_F(Minidir, GridReadsOneBasedNamesAndGivesExtentAndScales)
{
    WriteTile(Dir("h/tile.1-1.pgm"), 0, 0, 60, 60);
    WriteTile(Dir("h/tile.2-1.pgm"), 60, 0, 120, 60);
    WriteTexture(Dir("t/tile.1-1.ppm"));
    WriteTexture(Dir("t/tile.2-1.ppm"));
    WriteTile(Dir("h/tile.0-0.pgm"), 500, 500, 560, 560);   // never read: names are one-based
    float extent[5], scales[2];
    KitReports reports;
    auto grid = Grid(2, 1, 0, 0, extent, scales, 2.0f, 4.0f);
    reports.Stop();
    ASSERT_TRUE(grid);
    EXPECT_EQ(1, grid->is_loaded(0, 0));
    EXPECT_EQ(1, grid->is_loaded(1, 0));
    // The box runs from 0" to 60" north, so its middle latitude, 30", sets the metres per arc
    // second for the whole grid.
    const std::vector<float> m = CellSize(30.0f);
    // extent[0] and [1] are the size of one tile, not of the grid: 60" although the two columns
    // span 120". [2] and [3] are the centre of the whole grid.
    EXPECT_NEAR(extent[0], 60 * m[0] / 4, 1e-3);
    EXPECT_NEAR(extent[1], 60 * m[1] / 4, 1e-3);
    EXPECT_NEAR(extent[2], 60 * m[0] / 4, 1e-3);   // centre longitude 60"
    EXPECT_NEAR(extent[3], 30 * m[1] / 4, 1e-3);   // centre latitude 30"
    EXPECT_NEAR(scales[0], m[0] / 4, 1e-6);
    EXPECT_NEAR(scales[1], m[1] / 4, 1e-6);
    EXPECT_NEAR(grid->center_x, extent[2], 1e-3);
    // North is negative z, hence the sign change between extent[3] and center_z.
    EXPECT_NEAR(grid->center_z, -extent[3], 1e-3);
}

TEST_F(Minidir, GridReadsFogTilesWithTheirOwnSuffix)
{
    std::filesystem::create_directory(Dir("f"));
    WriteTile(Dir("h/tile.1-1.pgm"), 0, 0, 60, 60);
    WriteTexture(Dir("t/tile.1-1.ppm"));
    WriteTile(Dir("f/tile.1-1.8.pgm"), 0, 0, 60, 60);
    // A decoy with two bytes per post under the plain name; fog names carry ".8" before the
    // extension.
    WriteTile(Dir("f/tile.1-1.pgm"), 0, 0, 60, 60, 2);   // not a fog name of the grid
    std::unique_ptr<minitile> grid(load_tile_grid(1, 1, Dir("h").c_str(), Dir("t").c_str(),
                                                  Dir("f").c_str(), 0, 0, 2, 4, nullptr, 0, 0, 10,
                                                  0.5f, 0, 0));
    ASSERT_TRUE(grid);
    EXPECT_EQ(1, grid->is_loaded(0, 0));
    EXPECT_NE(nullptr, grid->tiles[0].fog);
    // The fog scale follows the heights: 10 * exaggeration 2 / downscale 4 = 5. The attenuation
    // passes through unscaled.
    EXPECT_FLOAT_EQ(10.0f * 2 / 4, grid->fog_scale);
    EXPECT_FLOAT_EQ(0.5f, grid->fog_attenuation);
}

TEST_F(Minidir, MarkerHeightInTheExtentRecord)
{
    struct Case
    {
        int components;
        float marker;
    };
    // The marker depends on the bytes per post and is scaled like a height: 255 * 2 / 4 = 127.5
    // and 32767 * 2 / 4 = 16383.5. Each round overwrites the same file.
    for (const Case c : {Case{1, 255.0f}, Case{2, 32767.0f}})
    {
        WriteTile(Dir("h/tile.1-1.pgm"), 0, 0, 60, 60, c.components);
        float extent[5];
        auto grid = Grid(1, 1, 0, 0, extent, nullptr, 2.0f, 4.0f);
        ASSERT_TRUE(grid) << c.components;
        EXPECT_FLOAT_EQ(extent[4], c.marker * 2.0f / 4.0f) << c.components;
    }
}

// The grid's place is worked out backwards from whichever tile is found first. With the west edge
// at 120" in column 2, column 0 starts at 120 - 2 * 60 = 0".
TEST_F(Minidir, FirstReadableTileMovesTheOffsets)
{
    // Column 2 of three is the first tile on disk: its corners stand for column 0 moved two
    // widths west. Row 1 of two: row 0 is the northern row, one tile height north of it.
    WriteTile(Dir("h/tile.3-1.pgm"), 120, 0, 180, 60);
    WriteTexture(Dir("t/tile.3-1.ppm"));
    float extent[5];
    KitReports reports;
    auto grid = Grid(3, 1, 0, 0, extent);
    ASSERT_TRUE(grid);
    // The absent columns stay empty and do not fail the call.
    EXPECT_EQ(0, grid->is_loaded(0, 0));
    EXPECT_EQ(1, grid->is_loaded(2, 0));
    std::vector<float> m = CellSize(30.0f);
    EXPECT_NEAR(extent[2], 90 * m[0], 1e-2);   // 0 .. 180" across
    EXPECT_NEAR(extent[3], 30 * m[1], 1e-2);

    std::filesystem::remove(Dir("h/tile.3-1.pgm"));
    WriteTile(Dir("h/tile.1-2.pgm"), 0, 0, 60, 60);
    WriteTexture(Dir("t/tile.1-2.ppm"));
    // The new grid is built before the assignment destroys the old one, so both exist for a
    // moment.
    grid = Grid(1, 2, 0, 0, extent);
    ASSERT_TRUE(grid);
    EXPECT_EQ(1, grid->is_loaded(0, 1));
    // Row 1 covers 0" to 60", row 0 therefore 60" to 120", and the middle latitude is 60".
    m = CellSize(60.0f);
    EXPECT_NEAR(extent[3], 60 * m[1], 1e-2);   // rows from 120" down to 0"
    EXPECT_GT(grid->tile_center_z(1), grid->tile_center_z(0));   // the found tile lies south
}

// The limits are 648000" for 180 degrees of longitude, which wraps, and 324000" for 90 degrees of
// latitude, which does not.
TEST_F(Minidir, LongitudeOffsetWrapsAndLatitudeBeyondNinetyFails)
{
    WriteTile(Dir("h/tile.1-1.pgm"), 647940, 0, 648000, 60);
    float extent[5];
    auto grid = Grid(1, 1, 0, 120, extent);
    ASSERT_TRUE(grid);
    const std::vector<float> m = CellSize(30.0f);
    // The tile keeps its width of 60" although the shift carries it over the date line.
    EXPECT_NEAR(extent[0], 60 * m[0], 1e-2);
    // The centre 647970 + 120 = 648090 lies past 648000; less a full turn of 1296000 it is
    // -647910. Dividing by m[0] turns metres back into arc seconds.
    EXPECT_NEAR(extent[2] / m[0], -647910.0f, 0.1f);

    // A huge offset ends in a longitude within the world.
    grid = Grid(1, 1, 0, 1e30f, extent);
    ASSERT_TRUE(grid);
    // A float of 1e30 swallows the tile's own longitude, so no exact result can be expected, just
    // one in range.
    EXPECT_LE(std::fabs(extent[2] / m[0]), 648000.0f);

    // Shifted by 120" the northern edge reaches 324060", 60" beyond the pole.
    WriteTile(Dir("h/tile.1-1.pgm"), 0, 323880, 60, 323940);
    KitReports reports;
    EXPECT_FALSE(Grid(1, 1, 120, 0, extent));
    miniload pager;
    // The pager takes the longitude offset first, so 0, 120 here is the same shift as 120, 0 in
    // the call above.
    EXPECT_FALSE(pager.setup_from_directories(1, 1, Dir("h").c_str(), Dir("t").c_str(), nullptr,
                                              0, 120, 1, 1, 0, 0, 0, 0));
    EXPECT_EQ(nullptr, pager.grid);
    reports.Stop();
    // One warning for each of the two failed calls. A tile that does not fit counts as bad data
    // and not as a wrong argument, hence no fatal report.
    EXPECT_EQ(2, reports.Warnings());
    EXPECT_EQ(0, reports.Fatals());
    // Without the shift the same tile is fine.
    EXPECT_TRUE(Grid(1, 1, 0, 0, extent));
}

TEST_F(Minidir, BadFilesFailTheCallWithAWarning)
{
    // Filled with 7 so that a failed call which wrote to the record would be noticed.
    float extent[5] = {7, 7, 7, 7, 7};
    {
        // No tile at all.
        KitReports reports;
        EXPECT_FALSE(Grid(2, 2, 0, 0, extent));
        reports.Stop();
        // A single warning for the call, not one for each of the four names tried.
        EXPECT_EQ(1, reports.Warnings());
        EXPECT_EQ(0, reports.Fatals());
        EXPECT_EQ(7, extent[0]);
    }
    {
        // A first tile without a usable geo-reference block.
        WriteTile(Dir("h/tile.1-1.pgm"), 0, 0, 60, 60, 1, 5, false);
        KitReports reports;
        EXPECT_FALSE(Grid(1, 1, 0, 0, extent));
        miniload pager;
        EXPECT_FALSE(pager.setup_from_directories(1, 1, Dir("h").c_str(), Dir("t").c_str(),
                                                  nullptr, 0, 0, 1, 1, 0, 0, 0, 0));
        reports.Stop();
        EXPECT_EQ(2, reports.Warnings());
        EXPECT_EQ(0, reports.Fatals());
    }
}

// Wrong arguments, unlike bad files, give fatal reports; the calls still return failure and do not
// let the exception out to the test.
TEST_F(Minidir, ArgumentErrorsAreFatalReports)
{
    struct Case
    {
        int cols, rows;
        float exaggeration, downscale, offset;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // A readable tile is in place, so the failures below can only come from the arguments.
    WriteTile(Dir("h/tile.1-1.pgm"), 0, 0, 60, 60);
    // In turn: no columns, no rows, exaggeration 0, negative downscale, and an infinite longitude
    // offset of either sign.
    for (const Case c : {Case{0, 1, 1, 1, 0}, Case{1, 0, 1, 1, 0}, Case{1, 1, 0, 1, 0},
                         Case{1, 1, 1, -2, 0}, Case{1, 1, 1, 1, inf}, Case{1, 1, 1, 1, -inf}})
    {
        KitReports reports;
        EXPECT_FALSE(Grid(c.cols, c.rows, 0, c.offset, nullptr, nullptr, c.exaggeration,
                          c.downscale));
        miniload pager;
        EXPECT_FALSE(pager.setup_from_directories(c.cols, c.rows, Dir("h").c_str(),
                                                  Dir("t").c_str(), nullptr, c.offset, 0,
                                                  c.exaggeration, c.downscale, 0, 0, 0, 0));
        reports.Stop();
        EXPECT_EQ(2, reports.Fatals());
    }
    // ".db" tiles need both directories and a request callback.
    KitReports reports;
    miniload pager;
    // Both directories are given, which leaves the absent callback as the reason for the failure.
    pager.set_pnm_tiles(0);
    EXPECT_FALSE(pager.setup_from_directories(1, 1, Dir("h").c_str(), Dir("t").c_str(), nullptr,
                                              0, 0, 1, 1, 0, 0, 0, 0));
    reports.Stop();
    EXPECT_EQ(1, reports.Fatals());
}

// Shading callback that copies its fourth argument to all three channels and ignores the others.
void Grey(float, float, float, float relative, float colour[3])
{
    colour[0] = colour[1] = colour[2] = relative;
}

TEST_F(Minidir, AbsentTexturesAreGeneratedAndWrongOnesFail)
{
    WriteTile(Dir("h/tile.1-1.pgm"), 0, 0, 60, 60);
    WriteTile(Dir("h/tile.2-1.pgm"), 60, 0, 120, 60);
    // Run twice on purpose: the textures written by the first run are on disk when the second
    // starts.
    auto Shaded = [&] {
        return std::unique_ptr<minitile>(load_tile_grid(2, 1, Dir("h").c_str(), Dir("t").c_str(),
                                                        nullptr, 0, 0, 1, 1, &Grey, 0, 20, 0, 0,
                                                        0, 0));
    };
    {
        auto grid = Shaded();
        ASSERT_TRUE(grid);
        for (const char* name : {"t/tile.1-1.ppm", "t/tile.2-1.ppm"})
        {
            int w = 0, h = 0, c = 0;
            unsigned char* px = read_pnm_file(Dir(name).c_str(), &w, &h, &c);
            std::free(px);
            ASSERT_TRUE(px) << name;
            EXPECT_EQ(4, w);   // 5 posts: the power of two not below 4
            EXPECT_EQ(4, h);
            EXPECT_EQ(3, c);
        }
        EXPECT_NE(0, grid->tiles[0].texture);
    }
    // An existing texture of the wrong kind is neither overwritten nor accepted.
    WriteTile(Dir("t/tile.2-1.ppm"), 0, 0, 60, 60);
    // Taken after the one-component tile has replaced the generated texture, so an unchanged size
    // at the end shows that no new texture was written over it.
    const auto before = std::filesystem::file_size(Dir("t/tile.2-1.ppm"));
    KitReports reports;
    EXPECT_FALSE(Shaded());
    reports.Stop();
    EXPECT_EQ(1, reports.Warnings());
    EXPECT_EQ(0, reports.Fatals());
    EXPECT_EQ(before, std::filesystem::file_size(Dir("t/tile.2-1.ppm")));
}

TEST_F(Minidir, PagerReadsZeroBasedPgmNamesUnderItsPrefix)
{
    WriteTile(Dir("h/tile.0-0.pgm"), 0, 0, 60, 60, 2);
    WriteTile(Dir("h/tile.1-1.pgm"), 60, 0, 120, 60, 2);   // one-based name of another tile
    miniload pager;
    pager.set_zero_based_names(1);
    // The slash belongs to the prefix, because the directories passed below are the bare "h" and
    // "t".
    pager.set_path_prefix((_dir.Path() + "/").c_str());
    ASSERT_TRUE(pager.set_request_callbacks(&NameLog::Request, nullptr, nullptr, nullptr, 0, 0, 0,
                                            0, 0, 0, 0));
    NameLog::Names().clear();
    float extent[5], scales[2];
    ASSERT_TRUE(pager.setup_from_directories(2, 2, "h", "t", nullptr, 0, 0, 1, 2, 0, 0, 0, 0,
                                             extent, scales));
    ASSERT_FALSE(NameLog::Names().empty());
    EXPECT_EQ(Dir("h/tile.0-0.pgm"), NameLog::Names()[0]);
    ASSERT_NE(nullptr, pager.grid);
    // Tiles are stored row by row, so index 1 is column 1 of row 0. The name is set although no
    // such texture file exists.
    EXPECT_EQ(Dir("t/tile.1-0.ppm"), pager.tiles[1].texture_name);
    // Row 0 covers 0" to 60" and row 1 therefore -60" to 0", which puts the middle on the equator.
    const std::vector<float> m = CellSize(0.0f);   // two rows of 60" from 60" down
    EXPECT_FLOAT_EQ(extent[4], 32767.0f / 2);
    EXPECT_NEAR(scales[0], m[0] / 2, 1e-6);
    EXPECT_NEAR(pager.grid->tile_size_x, 30 * m[0], 1e-2);
    // Heights of 10 .. 16 halved are 5 .. 8. The wide tolerance still catches swapped bytes, which
    // would give 10 * 256 / 2 = 1280 or more.
    EXPECT_NEAR(pager.height_at(pager.grid->tile_center_x(0), pager.grid->tile_center_z(0)),
                10.0f / 2, 10.0f);

    // Set up again on a folder with nothing readable: the old grid goes, the call fails.
    KitReports reports;
    // "t" holds no tile at this point, since this test writes heights into "h" alone.
    EXPECT_FALSE(pager.setup_from_directories(1, 1, "t", "t", nullptr, 0, 0, 1, 1, 0, 0, 0, 0));
    reports.Stop();
    EXPECT_EQ(nullptr, pager.grid);
    EXPECT_TRUE(pager.tiles.empty());
    EXPECT_EQ(0, reports.Fatals());
}

TEST_F(Minidir, PagerDbTilesInMetres)
{
    database db;
    db.alloc_data(5, 5, 1, 1, 2);
    // A square of 100 m with its south-west corner at 1000 m east, 2000 m north.
    db.swx = 1000, db.swy = 2000, db.nwx = 1000, db.nwy = 2100;
    db.nex = 1100, db.ney = 2100, db.sex = 1100, db.sey = 2000;
    db.write_db_file(Dir("h/tile.0-0.db").c_str());
    db.release_data();
    miniload pager;
    pager.set_zero_based_names(1);
    pager.set_pnm_tiles(0);
    ASSERT_TRUE(pager.set_request_callbacks(&NameLog::Request, nullptr, nullptr, nullptr, 0, 0, 0,
                                            0, 0, 0, 0));
    NameLog::Names().clear();
    float extent[5], scales[2];
    ASSERT_TRUE(pager.setup_from_directories(1, 1, Dir("h").c_str(), Dir("t").c_str(),
                                             Dir("h").c_str(), 0, 0, 1, 2, 0, 0, 0, 0, extent,
                                             scales));
    EXPECT_EQ(Dir("h/tile.0-0.db"), NameLog::Names().at(0));
    EXPECT_EQ(Dir("t/tile.0-0.db"), pager.tiles[0].texture_name);
    // The fog name is built without the ".8" that PGM fog tiles have, so with "h" as the fog
    // directory it equals the height name.
    EXPECT_EQ(Dir("h/tile.0-0.db"), pager.tiles[0].fog_name);
    // Downscale 2 halves the size 100 and the centre 1050, 2050; the marker is left as it is.
    const float expected[5] = {50, 50, 525, 1025, kFloatMarker};
    for (int k = 0; k < 5; k++)
        EXPECT_FLOAT_EQ(expected[k], extent[k]) << k;
    // Coordinates are in metres already, so the scale is 1 / downscale with no arc-second factor.
    EXPECT_FLOAT_EQ(0.5f, scales[0]);
    EXPECT_FLOAT_EQ(0.5f, scales[1]);

    // A sheared tile (north edge 10 m east of the south edge): the centre is the mean of the
    // four corners, 1055 m east; the grid's rows run south from the north-west corner.
    db.alloc_data(5, 5, 1, 1, 2);
    db.swx = 1000, db.swy = 2000, db.nwx = 1010, db.nwy = 2100;
    db.nex = 1110, db.ney = 2100, db.sex = 1100, db.sey = 2000;
    db.write_db_file(Dir("h/tile.0-0.db").c_str());
    db.release_data();
    ASSERT_TRUE(pager.setup_from_directories(1, 1, Dir("h").c_str(), Dir("t").c_str(), nullptr,
                                             0, 0, 1, 1, 0, 0, 0, 0, extent, scales));
    EXPECT_FLOAT_EQ(1055.0f, extent[2]);
    EXPECT_FLOAT_EQ(2050.0f, extent[3]);
}

// Without buffers the callback only answers whether the named files can be had; with buffers it
// reads them. Names that are null are left out of both.
TEST_F(Minidir, PnmTileFilesCallback)
{
    WriteTile(Dir("h/tile.1-1.pgm"), 0, 0, 60, 60);
    const std::string h = Dir("h/tile.1-1.pgm"), missing = Dir("h/none.pgm");
    EXPECT_EQ(1, load_pnm_tile_files(0, 0, h.c_str(), 0, nullptr, 0, nullptr, nullptr, nullptr,
                                     nullptr, nullptr));
    // One missing file makes the answer 0 even though the height file is there.
    EXPECT_EQ(0, load_pnm_tile_files(0, 0, h.c_str(), 0, missing.c_str(), 0, nullptr, nullptr,
                                     nullptr, nullptr, nullptr));
    database a, b, c;
    // Column, row and level do not affect which file is read; the names alone decide. The null
    // texture name leaves b empty, and the corners of the geo block arrive in a.
    EXPECT_EQ(1, load_pnm_tile_files(3, 4, h.c_str(), 2, nullptr, 0, nullptr, nullptr, &a, &b, &c));
    EXPECT_EQ(5, a.xsize);
    EXPECT_FLOAT_EQ(60.0f, a.nwy);
    EXPECT_TRUE(b.lacks_data());
    a.release_data();
}
} // namespace
