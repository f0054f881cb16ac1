// The tile grid: tile lookup, replacement maps and their swaps, the update cycle's pass protocol
// and strides, stitched borders between tiles of different sizes, and bad input that fails a
// reload instead of the host.
#include "lodkit/minitile.h"

#include "GLTestContext.h"
#include "TileTestSupport.h"
#include "lodkit/pnmbase.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <tuple>

namespace
{
// Fixture with a current GL context for each test. The grids are locals of the test bodies, so
// they are destroyed before the context member.
class Minitile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps the test body from running, so no grid works without a
        // context.
        ASSERT_TRUE(_gl.MakeCurrent());
        // The log is one shared object, so entries from an earlier test would otherwise be counted
        // here.
        RenderLog::Current().Clear();
    }

    // Null name lists leave the tiles empty; tests load them through reload_buffers. One size
    // serves both tile sides, and the grid is centred on x = 0, z = 0 with vertical scale 1.
    std::unique_ptr<minitile> Grid(int cols, int rows, float size = 100.0f)
    {
        return std::make_unique<minitile>(nullptr, nullptr, cols, rows, size, size, 1.0f, 0.0f,
                                          0.0f, 0.0f);
    }

    // An incremental draw (update above 0) is refused until callbacks are set, and the first such
    // draw afterwards runs a whole cycle.
    static void Callbacks(minitile& grid)
    {
        grid.set_render_callbacks(&RenderLog::BeginFan, &RenderLog::FanVertex, nullptr,
                                  &RenderLog::TilePass, nullptr, &RenderLog::Pass);
    }

    // One draw from south of the grid looking north over it, far enough to see every tile.
    static bool DrawAll(minitile& grid, int update, float ex = 0.0f, float ez = -400.0f)
    {
        return grid.draw(4.0f, ex, 200.0f, ez, 0.0f, -0.5f, 1.0f, 0.0f, 1.0f, 0.0f, 60.0f, 1.0f,
                         1.0f, 100000.0f, update);
    }

    // Loads the same flat map of n x n posts, height 10, into each tile. An ASSERT here returns
    // from this helper alone, so the calling test carries on after a failure.
    static void LoadAll(minitile& grid, int n = 5)
    {
        const OwnedBuffer h(FlatHeights(n));
        const database none;
        for (int c = 0; c < grid.cols; c++)
            for (int r = 0; r < grid.rows; r++)
                ASSERT_EQ(1, grid.reload_buffers(c, r, h, none, none, 0));
    }

    GLTestContext _gl;
};

TEST_F(Minitile, LookupEdgesForOddAndEvenColumns)
{
    // col is compared only where inside is true; the outside rows hold 0 there as filler.
    struct Case
    {
        int cols;
        float x;
        bool inside;
        int col;
    };
    // Tiles of 100 around x = 0: an even grid's west edge lies at -cols x 50, so odd and even
    // grids are both centred.
    const Case cases[] = {
        {2, -100.0f, true, 0},  {2, -0.001f, true, 0}, {2, 0.0f, true, 1},
        {2, 100.0f, true, 1},   {2, 101.0f, false, 0}, {2, -101.0f, false, 0},
        {3, -150.0f, true, 0},  {3, -50.0f, true, 1},  {3, 49.0f, true, 1},
        {3, 150.0f, true, 2},   {3, 151.0f, false, 0}, {1, 50.0f, true, 0},
    };
    // With 3 columns the west edge is -150, so x = -50 gives (-50 + 150) / 100 = 1: an inner
    // border belongs to the tile east of it. The outer edge x = 150 would give 3 but still counts
    // as the last column, 2.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.cols << " cols, x " << c.x);
        auto grid = Grid(c.cols, 1);
        int col = -1, row = -1;
        EXPECT_EQ(c.inside, grid->locate(c.x, 0.0f, &col, &row));
        if (c.inside)
        {
            EXPECT_EQ(c.col, col);
        }
    }
    auto grid = Grid(2, 2);
    // The west edge of two columns is -100, so the first centre is -100 + 50 = -50. Rows are
    // numbered towards larger z in the same way.
    EXPECT_FLOAT_EQ(-50.0f, grid->tile_center_x(0));
    EXPECT_FLOAT_EQ(50.0f, grid->tile_center_z(1));
    int col, row;
    // NaN makes every ordered comparison false, so a test such as "x < west or x > east" would not
    // reject it; the lookup has to.
    EXPECT_FALSE(grid->locate(std::numeric_limits<float>::quiet_NaN(), 0.0f, &col, &row));
    EXPECT_FALSE(grid->locate(0.0f, std::numeric_limits<float>::infinity(), &col, &row));
    LoadAll(*grid);
    // The query at the outermost edge still finds a height; one unit beyond, it returns
    // mini_no_value.
    EXPECT_FLOAT_EQ(10.0f, grid->height_at(100.0f, 0.0f));
    EXPECT_EQ(mini_no_value, grid->height_at(101.0f, 0.0f));
    EXPECT_EQ(mini_no_value, grid->height_at(std::numeric_limits<float>::quiet_NaN(), 0.0f));
}

TEST_F(Minitile, SwapStatesInsideAndOutsideThePreloadWindow)
{
    // Tile centres lie at x = -100, 0 and 100. With a single row, the index into tiles equals the
    // column.
    auto grid = Grid(3, 1);
    const database none;
    // An empty tile takes a reload at once.
    ASSERT_EQ(1, grid->reload_buffers(0, 0, OwnedBuffer(FlatHeights(5, 10)), none, none, 0));
    EXPECT_TRUE(grid->is_loaded(0, 0));
    EXPECT_FLOAT_EQ(10.0f, grid->height_at(-100.0f, 0.0f));
    // A loaded tile inside the preload window keeps its map until the next cycle start, while
    // the level judgement already sees the new one.
    ASSERT_EQ(1, grid->reload_buffers(0, 0, OwnedBuffer(FlatHeights(9, 20)), none, none, 0));
    EXPECT_TRUE(grid->tiles[0].pending);
    EXPECT_FLOAT_EQ(10.0f, grid->height_at(-100.0f, 0.0f));
    // The waiting map's size is already visible in pending_size while height queries still answer
    // from the old 5-post map.
    EXPECT_EQ(9, grid->tiles[0].pending_size);
    Callbacks(*grid);
    // Update 0 runs a whole cycle, so this one draw includes the cycle start at which the waiting
    // map is swapped in.
    ASSERT_TRUE(DrawAll(*grid, 0));
    EXPECT_FALSE(grid->tiles[0].pending);
    EXPECT_FLOAT_EQ(20.0f, grid->height_at(-100.0f, 0.0f));
    // The last reload wins over a waiting one.
    ASSERT_EQ(1, grid->reload_buffers(0, 0, OwnedBuffer(FlatHeights(5, 30)), none, none, 0));
    ASSERT_EQ(1, grid->reload_buffers(0, 0, OwnedBuffer(FlatHeights(5, 40)), none, none, 0));
    ASSERT_TRUE(DrawAll(*grid, 0));
    EXPECT_FLOAT_EQ(40.0f, grid->height_at(-100.0f, 0.0f));
    // Unloading inside the window waits for the cycle start too.
    ASSERT_EQ(1, grid->reload_buffers(0, 0, none, none, none, 0));
    EXPECT_TRUE(grid->is_loaded(0, 0));
    ASSERT_TRUE(DrawAll(*grid, 0));
    EXPECT_FALSE(grid->is_loaded(0, 0));

    // Outside the preload window both a reload and an unload take effect at once.
    ASSERT_EQ(1, grid->reload_buffers(2, 0, OwnedBuffer(FlatHeights(5, 10)), none, none, 0));
    // Narrowing the window to column 0 puts column 2 outside it. The checks below run without a
    // draw, which shows that the changes do not wait for a cycle.
    grid->preload_left = grid->preload_right = 0;
    ASSERT_EQ(1, grid->reload_buffers(2, 0, OwnedBuffer(FlatHeights(5, 50)), none, none, 0));
    EXPECT_FALSE(grid->tiles[2].pending);
    EXPECT_FLOAT_EQ(50.0f, grid->height_at(100.0f, 0.0f));
    ASSERT_EQ(1, grid->reload_buffers(2, 0, none, none, none, 0));
    EXPECT_FALSE(grid->is_loaded(2, 0));
}

TEST_F(Minitile, TexturesAreReplacedInPlaceAndKeptWithoutTheFlag)
{
    auto grid = Grid(1, 1);
    const database none;
    // The last argument is the texture flag: 1 applies the texture argument, even an empty one,
    // and 0 leaves the tile's texture alone.
    ASSERT_EQ(1, grid->reload_buffers(0, 0, OwnedBuffer(FlatHeights(5)), OwnedBuffer(RgbBuffer(4, 4)), none, 1));
    const int first = grid->tiles[0].texture;
    EXPECT_NE(0, first);
    EXPECT_EQ(4, grid->tiles[0].texture_width);
    // Without the texture flag the new map keeps the texture.
    ASSERT_EQ(1, grid->reload_buffers(0, 0, OwnedBuffer(FlatHeights(5)), none, none, 0));
    Callbacks(*grid);
    // The tile was already loaded and inside the window, so the new map waits; the draw swaps it
    // in before the texture is compared.
    ASSERT_TRUE(DrawAll(*grid, 0));
    EXPECT_EQ(first, grid->tiles[0].texture);
    // With the flag and no texture it goes.
    ASSERT_EQ(1, grid->reload_buffers(0, 0, OwnedBuffer(FlatHeights(5)), none, none, 1));
    // Checked without a draw in between: removing the texture does not wait for the cycle start as
    // the height map does.
    EXPECT_EQ(0, grid->tiles[0].texture);
    EXPECT_EQ(0, grid->tiles[0].texture_width);
}

TEST_F(Minitile, BadBuffersFailTheReloadAndKeepTheTile)
{
    auto grid = Grid(2, 1);
    const database none;
    // The tile starts at height 10 while the good map used below has 99, so a reload that got
    // through would be told apart.
    ASSERT_EQ(1, grid->reload_buffers(0, 0, OwnedBuffer(FlatHeights(5, 10)), none, none, 0));
    database oblong;
    oblong.alloc_data(5, 4, 1, 1, 1);
    database rgbHeights = RgbBuffer(5, 5);
    database shortBlock = FlatHeights(5);
    shortBlock.bytes = 10;   // fewer bytes than 5 x 5 cells need
    database tinyTexture = RgbBuffer(1, 1);
    database badFog;
    badFog.alloc_data(4, 4, 1, 1, 1);
    struct Case
    {
        const char* name;
        int col;
        const database* height;
        const database* texture;
        const database* fog;
    };
    // A valid height map for the cases whose fault lies elsewhere: a bad texture, fog or column
    // must also stop the good heights from being taken.
    const OwnedBuffer five(FlatHeights(5, 99));
    const Case cases[] = {
        {"not square", 0, &oblong, &none, &none},
        {"colour heights", 0, &rgbHeights, &none, &none},
        {"short block", 0, &shortBlock, &none, &none},
        {"tiny texture", 0, &five.db, &tinyTexture, &none},
        {"16-bit fog", 0, &five.db, &none, &badFog},
        {"column outside", 2, &five.db, &none, &none},
        {"column negative", -1, &five.db, &none, &none},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new collector for each case, so the single expected warning belongs to that case. Stop
        // comes before the counts are read.
        KitReports reports;
        EXPECT_EQ(0, grid->reload_buffers(c.col, 0, *c.height, *c.texture, *c.fog, 1));
        reports.Stop();
        EXPECT_EQ(1, reports.Warnings());
        EXPECT_EQ(0, reports.Fatals());
        // Tile 0 is checked for the outside columns too: an index out of range must not end up
        // changing a neighbour.
        EXPECT_FALSE(grid->tiles[0].pending);
        EXPECT_FLOAT_EQ(10.0f, grid->height_at(-50.0f, 0.0f));
    }
    // The true count, 25 cells of 2 bytes, is put back before the block is released. The loop
    // above uses EXPECT, so a failed check does not skip these releases.
    shortBlock.bytes = 50;
    shortBlock.release_data();
    oblong.release_data();
    rgbHeights.release_data();
    tinyTexture.release_data();
    badFog.release_data();
}

TEST_F(Minitile, UnreadableTileFilesStayEmptyWithAWarning)
{
    kotest::TempDir dir;
    const std::string good = dir.File("good.pgm");
    const std::string odd = dir.File("odd.pgm");
    const unsigned char pixels[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    write_pnm_file(good.c_str(), pixels, 3, 3, 1);
    // Uses the first 6 of the 9 pixels. The file itself is readable; its shape is what rules it
    // out as a height map.
    write_pnm_file(odd.c_str(), pixels, 3, 2, 1);   // not square
    const std::string missing = dir.File("missing.pgm");
    const char* names[3] = {good.c_str(), odd.c_str(), missing.c_str()};
    // Must exist before the grid, because the constructor loads the files and reports the
    // failures.
    KitReports reports;
    minitile grid(names, nullptr, 3, 1, 100.0f, 100.0f, 1.0f, 0.0f, 0.0f, 0.0f);
    const std::string text = reports.Stop();
    EXPECT_TRUE(grid.is_loaded(0, 0));
    EXPECT_FALSE(grid.is_loaded(1, 0));
    EXPECT_FALSE(grid.is_loaded(2, 0));
    // One warning each for the oblong and the missing file; the good tile beside them loads all
    // the same.
    EXPECT_EQ(2, reports.Warnings());
    EXPECT_NE(std::string::npos, text.find("unable to load " + odd));
}

TEST_F(Minitile, PassSequencesWithAndWithoutSea)
{
    struct Case
    {
        const char* name;
        bool sea;
        std::vector<int> passes;
        size_t tileDraws;   // tile-pass calls: once per tile in pass 2, and in pass 3 with sea
    };
    const Case cases[] = {
        {"no sea", false, {0, 1, 2, 3, 4, 0}, 4},
        {"sea", true, {0, 1, 2, 3, 4, 0}, 8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto grid = Grid(2, 2);
        LoadAll(*grid);
        Callbacks(*grid);
        // Sea level 5 lies below the flat terrain at 10, yet pass 3 still reports each of the 4
        // tiles, giving 4 + 4 = 8 calls.
        grid->set_sea_level(c.sea ? 5.0f : mini_no_value);
        RenderLog::Current().Clear();
        ASSERT_TRUE(DrawAll(*grid, 0));
        EXPECT_EQ(c.passes, RenderLog::Current().PassNumbers());
        EXPECT_EQ(c.tileDraws, RenderLog::Current().tilePasses.size());
        // Collapses the calls to distinct tiles, so 8 calls with sea must still cover exactly 4
        // tiles rather than repeat some and miss others.
        std::set<std::pair<int, int>> drawn;
        for (const auto& t : RenderLog::Current().tilePasses)
            drawn.insert({t[0], t[1]});
        EXPECT_EQ(4u, drawn.size());
        EXPECT_FLOAT_EQ(1.0f, RenderLog::Current().passes[1][1]);   // relative scale x scale
        EXPECT_GT(RenderLog::Current().fans, 0);
    }
}

TEST_F(Minitile, IncrementalCycleSpreadsItsStepsOverUpdateFrames)
{
    // 10 visible tiles, no sea: 20 steps, 4 per draw with update 5.
    auto grid = Grid(10, 1);
    LoadAll(*grid);
    Callbacks(*grid);
    // The first draw after the callbacks were set runs a whole cycle.
    ASSERT_TRUE(DrawAll(*grid, 5));
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 0}), RenderLog::Current().PassNumbers());
    std::vector<size_t> drawsPerFrame;
    std::vector<int> ended;
    for (int frame = 0; frame < 5; frame++)
    {
        RenderLog::Current().Clear();
        ASSERT_TRUE(DrawAll(*grid, 5));
        drawsPerFrame.push_back(RenderLog::Current().tilePasses.size());
        const auto passes = RenderLog::Current().PassNumbers();
        // A closing pass 0 as the last entry marks the draw in which the cycle ended.
        ended.push_back(!passes.empty() && passes.back() == 0);
    }
    // Pass 1 (refining) takes the first 10 steps: 4, 4, then 2 of pass 1 and 2 of pass 2...
    EXPECT_EQ((std::vector<size_t>{0, 0, 2, 4, 4}), drawsPerFrame);
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0, 1}), ended);
    // The next cycle starts with pass 1, without a second pass 0.
    RenderLog::Current().Clear();
    ASSERT_TRUE(DrawAll(*grid, 5));
    EXPECT_EQ((std::vector<int>{1}), RenderLog::Current().PassNumbers());
    // An edit makes the next draw a whole cycle.
    grid->edit_height(0.0f, 0.0f, 12.0f);
    EXPECT_TRUE(grid->any_edited);
    RenderLog::Current().Clear();
    ASSERT_TRUE(DrawAll(*grid, 5));
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 0}), RenderLog::Current().PassNumbers());
    EXPECT_FALSE(grid->any_edited);
}

TEST_F(Minitile, StridesAreCoprimeWithTheWindow)
{
    struct Case
    {
        int cols, rows, stride;
    };
    // Tiles are visited by stepping a stride modulo their number, which reaches each once only if
    // the two share no factor. 13 tiles rule out 13, so 15 is used; 15 x 13 = 195 shares factors
    // with 13 and 15, so 17 follows.
    const Case cases[] = {{1, 1, 13}, {13, 1, 15}, {15, 13, 17}, {4, 4, 13}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.cols << " x " << c.rows);
        auto grid = Grid(c.cols, c.rows);
        // The strides are read after a draw. A whole cycle needs neither loaded tiles nor
        // callbacks.
        ASSERT_TRUE(DrawAll(*grid, 0));
        EXPECT_EQ(c.stride, grid->view_stride);
        EXPECT_EQ(c.stride, grid->preload_stride);
    }
    // The edge cases are a zero second argument, one number dividing the other, and a smaller
    // first argument: 195 mod 17 = 8, 17 mod 8 = 1, so the result is 1.
    EXPECT_EQ(5, gcd(5, 0));
    EXPECT_EQ(13, gcd(195, 13));
    EXPECT_EQ(1, gcd(17, 195));
}

TEST_F(Minitile, FaultyCallsAreRefused)
{
    auto grid = Grid(2, 2);
    LoadAll(*grid);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    {
        KitReports reports;
        EXPECT_FALSE(grid->draw(4.0f, nan, 500.0f, 0.0f, 0.0f, -0.5f, 1.0f, 0.0f, 1.0f, 0.0f,
                                60.0f, 1.0f, 1.0f, 1000.0f, 0));
        // Near and far are both 0, which leaves no depth range. The zero field of view is not the
        // fault: it means no culling.
        EXPECT_FALSE(grid->draw(4.0f, 0.0f, 500.0f, 0.0f, 0.0f, -0.5f, 1.0f, 0.0f, 1.0f, 0.0f,
                                0.0f, 1.0f, 0.0f, 0.0f, 0));
        reports.Stop();
        EXPECT_EQ(2, reports.Warnings());
    }
    {
        // These five calls are reported as fatal, unlike the two bad cameras above, which give
        // warnings; each still returns false to the caller.
        KitReports reports;
        EXPECT_FALSE(DrawAll(*grid, -1));
        EXPECT_FALSE(DrawAll(*grid, 5));   // no render callbacks for an incremental cycle
        EXPECT_FALSE(grid->set_outside_view_reduction(0.5f, 3.0f));
        EXPECT_FALSE(grid->set_relative_scale(1.5f));
        EXPECT_FALSE(grid->set_relative_scale(nan));
        reports.Stop();
        EXPECT_EQ(5, reports.Fatals());
    }
    // A refused call leaves the earlier value in place.
    EXPECT_FLOAT_EQ(1.0f, grid->outside_reduction);
    // An eye position that is not a number asks for no change of level.
    EXPECT_EQ(0, grid->needed_level_change(0, 0, 4.0f, nan, 0.0f, 0.0f));
    KitReports reports;
    // Zero columns give a grid that is not valid, and drawing it returns false.
    minitile bad(nullptr, nullptr, 0, 3, 100.0f, 100.0f, 1.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_FALSE(bad.valid());
    EXPECT_FALSE(bad.draw(4.0f, 0, 0, 0, 0, 0, 1, 0, 1, 0, 60, 1, 1, 100, 0));
}

TEST_F(Minitile, ModuleValuesFallBack)
{
    // These values belong to the module, not to a grid, so they outlive the test and are put back
    // at the end. The checks use EXPECT so that a failure still reaches the restoring calls.
    const minitile_lod_values saved = grid_lod_values();
    set_grid_min_resolution(0.5f);
    set_grid_max_d2(0.0f);
    set_grid_cull_depth(-1);
    set_grid_slope_discount(std::numeric_limits<float>::quiet_NaN());
    // Each unusable value (0.5, 0, -1, NaN) selects the default instead of being stored or
    // clamped.
    EXPECT_FLOAT_EQ(9.0f, grid_lod_values().min_resolution);
    EXPECT_FLOAT_EQ(100.0f, grid_lod_values().max_d2);
    EXPECT_EQ(8, grid_lod_values().cull_depth);
    EXPECT_FLOAT_EQ(0.25f, grid_lod_values().slope_discount);
    set_grid_min_resolution(saved.min_resolution);
    set_grid_max_d2(saved.max_d2);
    set_grid_cull_depth(saved.cull_depth);
    set_grid_slope_discount(saved.slope_discount);
}

TEST_F(Minitile, NeededLevelChangeJudgesInFloatingPoint)
{
    auto grid = Grid(1, 1, 1000.0f);
    LoadAll(*grid, 65);
    // From far away a 65-post map can lose several levels; from close by it cannot.
    EXPECT_GT(grid->needed_level_change(0, 0, 1.0f, 0.0f, 100000.0f, 0.0f), 0);
    EXPECT_LE(grid->needed_level_change(0, 0, 1000.0f, 0.0f, 20.0f, 0.0f), 0);
}

// Fans of one draw, in world coordinates, per tile.
struct WorldFans
{
    // The callbacks are plain functions without a data argument, so they share their state through
    // this one object.
    static WorldFans& Current()
    {
        static WorldFans fans;
        return fans;
    }
    // Must be set before drawing, since FanVertex reads the tile layout through it without a
    // check.
    minitile* grid = nullptr;
    // The tile being drawn. TilePass stores it before the tile's fans arrive, and FanVertex uses
    // it to place their vertices.
    int col = 0, row = 0, size = 0;
    // Positions are kept as whole hundredths so that they compare exactly between tiles; the set
    // drops vertices repeated by neighbouring fans.
    std::map<std::pair<int, int>, std::set<std::tuple<long, long, long>>> vertices;

    static int TilePass(int col, int row, int size)
    {
        Current().col = col;
        Current().row = row;
        Current().size = size;
        return 0;
    }
    static void BeginFan() {}
    // Turns map units into world positions. In a 33-post tile of 320 the spacing is 320 / 32 = 10,
    // so x = 32 lies 16 x 10 = 160 east of the centre. With 17 posts the spacing is 20, and x = 16
    // gives the same 160.
    static void FanVertex(float x, float y, float z)
    {
        WorldFans& f = Current();
        const minitile& g = *f.grid;
        const float spacing = g.tile_size_x / (f.size - 1);
        const double wx = g.tile_center_x(f.col) + (x - (f.size - 1) / 2.0) * spacing;
        // The sign is reversed against x: map row 0 lies at the largest world z.
        const double wz = g.tile_center_z(f.row) + ((f.size - 1) / 2.0 - z) * spacing;
        // The height stays in height units, which match across tiles because they share one
        // vertical scale.
        f.vertices[{f.col, f.row}].insert(
            {std::lround(wx * 100), std::lround(double(y) * 100), std::lround(wz * 100)});
    }
};

TEST_F(Minitile, AdjoiningTilesOfDifferentSizesShareBorderVertices)
{
    // A 3 x 3 set of 33- and 17-post tiles over one smooth surface.
    const float tileSize = 320.0f;
    minitile grid(nullptr, nullptr, 3, 3, tileSize, tileSize, 1.0f, 0.0f, 0.0f, 0.0f);
    auto surface = [](double x, double z) {
        return 300.0 + 120.0 * std::sin(x / 90.0) * std::cos(z / 130.0) + 0.3 * x;
    };
    const database none;
    for (int c = 0; c < 3; c++)
        for (int r = 0; r < 3; r++)
        {
            // A checkerboard, so tiles with a common side differ in size. Spacings are 10 and 20,
            // so every second post of the finer border falls on a post of the coarser one.
            const int n = (c + r) % 2 ? 17 : 33;
            const double west = grid.tile_center_x(c) - tileSize / 2;
            const double south = grid.tile_center_z(r) - tileSize / 2;
            const double step = tileSize / (n - 1);
            database h = HeightBuffer(n, [&](int i, int j) {
                // Rounding to whole units gives both tiles the same stored height at a shared
                // post, so any difference later comes from the stitching.
                return float(std::lround(surface(west + i * step, south + j * step)));
            });
            ASSERT_EQ(1, grid.reload_buffers(c, r, h, none, none, 0));
            // Released before the draws below, which therefore must work from the grid's own data.
            h.release_data();
        }
    grid.set_render_callbacks(&WorldFans::BeginFan, &WorldFans::FanVertex, nullptr,
                              &WorldFans::TilePass, nullptr, nullptr);
    WorldFans::Current().grid = &grid;
    // The eyes stand over opposite corner tiles, so the detail falls off across the borders in
    // different directions.
    const float eyes[2][3] = {{-400.0f, 700.0f, -300.0f}, {250.0f, 450.0f, 380.0f}};
    for (const auto& eye : eyes)
    {
        SCOPED_TRACE(testing::Message() << "eye " << eye[0] << ", " << eye[2]);
        // Vertices accumulate over draws, and those of the previous eye would mix into the
        // comparison.
        WorldFans::Current().vertices.clear();
        // Field of view 0: no culling, every tile is emitted.
        ASSERT_TRUE(grid.draw(6.0f, eye[0], eye[1], eye[2], 0.3f, -0.5f, 1.0f, 0.0f, 1.0f, 0.0f,
                              0.0f, 1.0f, 1.0f, 100000.0f, 0));
        const auto& v = WorldFans::Current().vertices;
        // A tile gets an entry with its first vertex, so 9 entries mean that all tiles were drawn.
        // The ASSERT also protects the at() calls below, which throw for a missing tile.
        ASSERT_EQ(9u, v.size());
        int compared = 0;
        for (int c = 0; c < 3; c++)
            for (int r = 0; r < 3; r++)
                for (int side = 0; side < 2; side++)
                {
                    // Side 0 looks at the neighbour in the next column, side 1 at the one in the
                    // next row, so each border is compared once.
                    const int c2 = c + (side == 0), r2 = r + (side == 1);
                    if (c2 > 2 || r2 > 2)
                        continue;
                    // The shared edge: x (or z) of the border, in hundredths.
                    const long edge = side == 0
                                          ? std::lround((grid.tile_center_x(c) + tileSize / 2) * 100)
                                          : std::lround((grid.tile_center_z(r) + tileSize / 2) * 100);
                    auto onEdge = [&](const std::set<std::tuple<long, long, long>>& all) {
                        std::set<std::tuple<long, long, long>> out;
                        for (const auto& p : all)
                            if ((side == 0 ? std::get<0>(p) : std::get<2>(p)) == edge)
                                out.insert(p);
                        return out;
                    };
                    const auto a = onEdge(v.at({c, r}));
                    const auto b = onEdge(v.at({c2, r2}));
                    // Two empty sets would be equal, so the comparison alone could pass without
                    // any border vertex.
                    EXPECT_FALSE(a.empty());
                    // The sets include heights. A vertex present on one side only, or at another
                    // height, would open a crack between the tiles.
                    EXPECT_EQ(a, b) << "edge between " << c << "," << r << " and " << c2 << "," << r2;
                    compared++;
                }
        // 3 x 2 borders between columns plus 3 x 2 between rows.
        EXPECT_EQ(12, compared);
    }
}
} // namespace
