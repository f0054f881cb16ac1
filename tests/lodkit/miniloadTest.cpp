// The tile pager: level probing and choice with hysteresis, loading through a request callback or
// from files, deliveries, expiry, replaced names, and bad tiles that cost only themselves.
#include "lodkit/miniload.h"
#include "lodkit/miniio.h"

#include "GLTestContext.h"
#include "TileTestSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
// A tile set held in memory: the names that exist, and what was asked for.
struct FakeLoader
{
    std::set<std::string> files;
    std::vector<std::string> loads;   // height files of real requests, in order
    // Side of the square texture handed out, the same for every level.
    int textureSize = 64;
    // Makes requests that name a texture but no heights come back without data, although the file
    // is listed.
    bool failTextureSize = false;

    // One shared loader, because the static callbacks have no object of their own; SetUp replaces
    // it with a fresh one.
    static FakeLoader& Current()
    {
        static FakeLoader loader;
        return loader;
    }
    // Rough ground, so that a close view needs the finer levels.
    static database Bumps(int n)
    {
        // The remainder runs over 0 .. 4, so heights go from 10 to 170 in steps of 40. For i = 1,
        // j = 0 it is 7 % 5 = 2, giving 90.
        return HeightBuffer(n, [](int i, int j) { return 10.0f + float((i * 7 + j * 13) % 5) * 40.0f; });
    }
    // Heights of level L: 2^(6 - L) + 1 posts, at least 3.
    static int SizeOf(int level) { return std::max((1 << std::max(6 - level, 0)) + 1, 3); }

    // Serves two kinds of call. Without a height buffer it answers whether all named files exist;
    // with one it fills the buffers, and returns 1 even if nothing was found.
    static int Request(int, int, const char* hf, int hl, const char* tf, int, const char* ff,
                       void*, database* h, database* t, database* f)
    {
        FakeLoader& l = Current();
        if (!h)
            return (!hf || l.files.count(hf)) && (!tf || l.files.count(tf)) && (!ff || l.files.count(ff));
        if (hf)
        {
            // Logged before the lookup, so requests for absent files appear as well.
            l.loads.push_back(hf);
            if (l.files.count(hf))
                *h = Bumps(SizeOf(hl));
        }
        if (tf && l.files.count(tf) && !(l.failTextureSize && !hf))
            *t = RgbBuffer(l.textureSize, l.textureSize);
        (void)f;
        return 1;
    }
};

class Miniload : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(_gl.MakeCurrent());
        FakeLoader::Current() = FakeLoader();
        RenderLog::Current().Clear();
    }

    // A pager of cols x rows tiles of 1000 named h<col>_<row>, textures t<col>_<row> when asked.
    std::unique_ptr<miniload> Pager(int cols, int rows, bool textures = false)
    {
        // Refills the members for a new grid, row by row, in the order in which the pager indexes
        // its tiles.
        names.clear();
        textureNames.clear();
        for (int r = 0; r < rows; r++)
            for (int c = 0; c < cols; c++)
            {
                names.push_back("h" + std::to_string(c) + "_" + std::to_string(r));
                textureNames.push_back("t" + std::to_string(c) + "_" + std::to_string(r));
            }
        // Pointers are collected in a second pass: while the vectors still grow, a reallocation
        // could move the strings and leave earlier c_str() results dangling.
        std::vector<const char*> h, t;
        for (size_t k = 0; k < names.size(); k++)
        {
            h.push_back(names[k].c_str());
            t.push_back(textures ? textureNames[k].c_str() : nullptr);
        }
        return std::make_unique<miniload>(h.data(), t.data(), cols, rows, 1000.0f, 1000.0f, 1.0f,
                                          0.0f, 0.0f, 0.0f);
    }

    // Lists count levels of a name. Level 0 is the bare name and the others have the number
    // appended, so "h0_0" with 4 gives h0_0, h0_01, h0_02 and h0_03.
    static void Levels(const std::string& base, int count)
    {
        FakeLoader::Current().files.insert(base);
        for (int k = 1; k < count; k++)
            FakeLoader::Current().files.insert(base + std::to_string(k));
    }

    // Installs the loader without preload and deliver callbacks, so tiles come through Request,
    // and sends the drawing to RenderLog. The age of 0 turns expiry off.
    static void Register(miniload& pager, int viewLevels = 1, float textureRange = 0.0f)
    {
        ASSERT_TRUE(pager.set_request_callbacks(&FakeLoader::Request, nullptr, nullptr, nullptr,
                                                viewLevels, 0.0f, textureRange, 0, 0, 120, 0));
        pager.grid->set_render_callbacks(&RenderLog::BeginFan, &RenderLog::FanVertex, nullptr,
                                         &RenderLog::TilePass, nullptr, &RenderLog::Pass);
    }

    // Draws one frame from 3000 in front of the grid centre, looking slightly down towards it. The
    // default height is far enough up for the coarsest level to do.
    static bool Frame(miniload& pager, float height = 50000.0f, int update = 0)
    {
        return pager.draw_frame(2.0f, 0.0f, height, -3000.0f, 0.0f, -0.3f, 1.0f, 0.0f, 1.0f, 0.0f,
                                60.0f, 1.0f, 1.0f, 1e6f, update);
    }

    std::vector<std::string> names, textureNames;
    GLTestContext _gl;
};

TEST_F(Miniload, ProbedLevelsLoadCoarsestFirst)
{
    auto pager = Pager(1, 1);
    Levels("h0_0", 4);   // levels 0 .. 3
    Register(*pager);
    ASSERT_TRUE(Frame(*pager));
    const auto& loads = FakeLoader::Current().loads;
    ASSERT_FALSE(loads.empty());
    EXPECT_EQ("h0_03", loads.front());
    // The field holds the highest level found, not their number: four files give 3.
    EXPECT_EQ(3, pager->tiles[0].height_levels);
    EXPECT_TRUE(pager->grid->is_loaded(0, 0));

    // Close to the ground the tile steps to finer levels.
    FakeLoader::Current().loads.clear();
    // A thousandfold resolution and a low eye over rough ground ask for more detail than the first
    // frame did.
    ASSERT_TRUE(pager->draw_frame(2000.0f, 0.0f, 12.0f, 0.0f, 0.0f, -0.3f, 1.0f, 0.0f, 1.0f, 0.0f,
                                  60.0f, 1.0f, 1.0f, 1e6f, 0));
    ASSERT_TRUE(Frame(*pager, 12.0f));
    const int level = pager->tiles[0].height_loaded;
    EXPECT_LT(level, 3);
    ASSERT_FALSE(FakeLoader::Current().loads.empty());
    // Level 0 has no number in its name, hence the two forms.
    EXPECT_EQ(level ? "h0_0" + std::to_string(level) : "h0_0", FakeLoader::Current().loads.back());
}

// With 0 view levels the coarser files are ignored although they exist. The log is copied and
// sorted, because the order of loading is not part of the test.
TEST_F(Miniload, WithoutViewLevelsEveryTileLoadsAtLevelZero)
{
    auto pager = Pager(2, 1);
    Levels("h0_0", 4);
    Levels("h1_0", 3);
    Register(*pager, 0);
    ASSERT_TRUE(Frame(*pager));
    EXPECT_EQ((std::vector<std::string>{"h0_0", "h1_0"}), [] {
        auto l = FakeLoader::Current().loads;
        std::sort(l.begin(), l.end());
        return l;
    }());
}

TEST_F(Miniload, ProbeEndsAtTheLevelCap)
{
    auto pager = Pager(1, 1, true);
    Levels("h0_0", 12);
    Levels("t0_0", 60);   // a loader that says yes to every texture level it is asked about
    Register(*pager);
    ASSERT_TRUE(Frame(*pager));
    // The files go up to level 11, so 10 is the pager's own limit and not the end of the files.
    EXPECT_EQ(10, pager->tiles[0].height_levels);
    EXPECT_EQ(miniload::max_probed_texture_levels, pager->tiles[0].texture_levels);
}

TEST_F(Miniload, TextureHysteresis)
{
    auto pager = Pager(1, 1, true);
    Levels("h0_0", 1);
    Levels("t0_0", 6);
    ASSERT_TRUE(pager->set_request_callbacks(&FakeLoader::Request, nullptr, nullptr, nullptr, 1,
                                             0.0f, 100.0f, 0, 0, 0, 0));
    // Offset and inset are set to zero so that the plain distance from eye to tile decides the
    // level.
    ASSERT_TRUE(pager->set_texture_distance_offset(0.0f));
    ASSERT_TRUE(pager->set_tile_inset(0.0f));
    pager->resolution = 1.0f;   // as after a frame
    // The first call finds out which levels exist; the cases need that done before they set a
    // level by hand.
    pager->choose_texture_level(0, 0, 0);   // probe
    struct Case
    {
        float level;   // computed level (log2(distance / range + 1))
        int chosen;
    };
    // From level 2 the choice changes only 0.125 outside the band 2 .. 3: up beyond 3.125 and down
    // below 1.875. The first four cases lie 0.001 to either side of these edges.
    const Case cases[] = {{3.124f, 2}, {3.126f, 3}, {1.876f, 2}, {1.874f, 1}, {2.5f, 2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.level);
        // Hysteresis works from the current level, so every case has to start at 2 again and not
        // where the last one ended.
        pager->tiles[0].texture_loaded = 2;
        pager->tiles[0].texture_wanted = 2;
        // The eye straight above the tile centre, at the distance of the level.
        pager->paging_eye_x = pager->paging_eye_z = 0.0f;
        // The level formula solved for the distance: for 2.5 it is 100 * (5.657 - 1) = 465.7.
        pager->paging_eye_y = 100.0f * (std::exp2(c.level) - 1.0f);
        pager->choose_texture_level(0, 0, 0);
        EXPECT_EQ(c.chosen, pager->tiles[0].texture_wanted);
    }
    KitReports reports;
    // Both ends, 0 and 1, are outside the accepted range, and each gives a fatal report and a
    // false result.
    EXPECT_FALSE(pager->set_texture_hysteresis(1.0f));
    EXPECT_FALSE(pager->set_texture_hysteresis(0.0f));
    reports.Stop();
    EXPECT_EQ(2, reports.Fatals());
    // Zero is not taken literally; min_resolution reads 9 afterwards.
    pager->set_min_resolution(0.0f);
    EXPECT_FLOAT_EQ(9.0f, pager->min_resolution);
}

TEST_F(Miniload, TextureDistanceUsesTheNearestBoundOfTheHeightRange)
{
    auto pager = Pager(1, 1, true);
    Levels("h0_0", 1);
    Levels("t0_0", 8);
    ASSERT_TRUE(pager->set_request_callbacks(&FakeLoader::Request, nullptr, nullptr, nullptr, 1,
                                             0.0f, 100.0f, 0, 0, 0, 0));
    ASSERT_TRUE(pager->set_texture_distance_offset(0.0f));
    // Reports heights of 0 .. 1000 for any tile, so the distance can be tested without loading
    // one.
    pager->range_callback = [](int, int, const char*, int, void*, float* lo, float* hi) {
        *lo = 0.0f;
        *hi = 1000.0f;
        return 1;
    };
    pager->resolution = 1.0f;
    pager->paging_eye_y = 1200.0f;   // 200 above the highest point, 1200 above the lowest
    pager->choose_texture_level(0, 0, 0);
    // The probing call may have chosen a level already; back at 0 the next choice starts from a
    // known state.
    pager->tiles[0].texture_loaded = 0;
    pager->tiles[0].texture_wanted = 0;
    pager->choose_texture_level(0, 0, 0);
    // log2(200 / 100 + 1) = 1.58: level 1 (the farther bound would give log2(13) = 3.7).
    EXPECT_EQ(1, pager->tiles[0].texture_wanted);
}

TEST_F(Miniload, AFailedTextureSizeProbeDropsTheTexture)
{
    auto pager = Pager(1, 1, true);
    Levels("h0_0", 1);
    Levels("t0_0", 3);
    FakeLoader::Current().failTextureSize = true;
    Register(*pager);
    KitReports reports;
    ASSERT_TRUE(Frame(*pager));
    reports.Stop();
    EXPECT_EQ(0, reports.Fatals());
    // The pager gives up the texture by clearing its name, while the heights of the same tile load
    // as usual.
    EXPECT_TRUE(pager->tiles[0].texture_name.empty());
    EXPECT_TRUE(pager->grid->is_loaded(0, 0));
}

TEST_F(Miniload, ExpiryExaminesAShareOfTheTilesPerFrame)
{
    struct Case
    {
        int cols, rows, sweep, age;
        int col, row;   // cursor after one step
    };
    // A step covers tiles / sweep, at least one: 1000 / 120 gives 8, 100 / 120 still gives 1, and
    // a sweep of 0 also moves by 1 here. With age 0 nothing expires and the cursor stays put.
    const Case cases[] = {{40, 25, 120, 10, 8, 0}, {10, 10, 120, 10, 1, 0}, {10, 10, 120, 0, 0, 0},
                          {3, 1, 0, 10, 1, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.cols * c.rows << " tiles, age " << c.age);
        auto pager = Pager(c.cols, c.rows);
        ASSERT_TRUE(pager->set_request_callbacks(&FakeLoader::Request, nullptr, nullptr, nullptr,
                                                 0, 0.0f, 0.0f, 0, 0, c.sweep, c.age));
        pager->expire_step();
        EXPECT_EQ(c.col, pager->expiry_col);
        EXPECT_EQ(c.row, pager->expiry_row);
    }
    // A loaded tile outside the preload window goes once it is older than the age.
    auto pager = Pager(3, 1);
    Levels("h2_0", 1);
    ASSERT_TRUE(pager->set_request_callbacks(&FakeLoader::Request, nullptr, nullptr, nullptr, 0,
                                             0.0f, 0.0f, 0, 0, 0, 5));
    pager->load_tile_now(2, 0, 1);
    ASSERT_TRUE(pager->grid->is_loaded(2, 0));
    // Narrows the window so that column 2 falls outside it; tiles inside are not meant to expire.
    pager->grid->preload_right = 1;
    // Three tiles at one per step: 18 steps visit each tile six times, and the frame number runs
    // to 17, well past the age of 5.
    for (int frame = 0; frame < 6 * 3; frame++)
    {
        pager->frame = frame;
        pager->expire_step();
    }
    EXPECT_FALSE(pager->grid->is_loaded(2, 0));
}

TEST_F(Miniload, AMissingBaseFileWithoutRequestCallbackDoesNotHang)
{
    kotest::TempDir dir;
    const std::string missing = dir.File("nothing");
    const char* h[1] = {missing.c_str()};
    const char* t[1] = {nullptr};
    // No request callback is set, so the pager has to try the file itself and must end its search
    // when even level 0 is missing.
    miniload pager(h, t, 1, 1, 1000.0f, 1000.0f, 1.0f, 0.0f, 0.0f, 0.0f);
    pager.grid->set_render_callbacks(&RenderLog::BeginFan, &RenderLog::FanVertex, nullptr,
                                     nullptr, nullptr, &RenderLog::Pass);
    ASSERT_TRUE(Frame(pager));
    // Clearing the name marks the tile as having no data, and the frame still succeeds.
    EXPECT_TRUE(pager.tiles[0].height_name.empty());
    EXPECT_FALSE(pager.grid->is_loaded(0, 0));
    EXPECT_EQ(mini_no_value, pager.height_at(0.0f, 0.0f));
}

// Request callback over .db files named by the height names.
int DbRequest(int, int, const char* hf, int, const char* tf, int, const char* ff, void*,
              database* h, database* t, database* f)
{
    // A null height buffer marks the question whether the files exist; no file is read then.
    if (!h)
        return (!hf || miniio::file_exists(hf)) && (!tf || miniio::file_exists(tf)) &&
               (!ff || miniio::file_exists(ff));
    // The result of the read is not passed on, so the pager has to recognise a bad tile by what
    // the buffer holds.
    if (hf)
        h->read_db_file(hf);
    if (tf)
        t->read_db_file(tf);
    if (ff)
        f->read_db_file(ff);
    return 1;
}

TEST_F(Miniload, ACorruptDbTileStaysAbsentWithAWarning)
{
    kotest::TempDir dir;
    std::vector<std::string> files;
    // In grid order: 0 and 3 are good and lie on the diagonal, 1 is column 1 of row 0, and 2 is
    // column 0 of row 1.
    for (int k = 0; k < 4; k++)
        files.push_back(dir.File("tile" + std::to_string(k) + ".db"));
    database good = FlatHeights(9, 20.0f);
    good.write_db_file(files[0].c_str());
    good.write_db_file(files[3].c_str());
    good.release_data();
    {
        // A header that declares more than the file holds.
        FILE* f = std::fopen(files[1].c_str(), "wb");
        ASSERT_NE(nullptr, f);
        std::fputs("MAGIC=13269\nxsize=9000\nysize=9000\n", f);
        std::fclose(f);
    }
    database oblong;
    // Readable, but 9 by 5 posts: a height tile has to be square.
    oblong.alloc_data(9, 5, 1, 1, 1);
    oblong.write_db_file(files[2].c_str());
    oblong.release_data();
    const char* h[4] = {files[0].c_str(), files[1].c_str(), files[2].c_str(), files[3].c_str()};
    const char* t[4] = {nullptr, nullptr, nullptr, nullptr};
    miniload pager(h, t, 2, 2, 1000.0f, 1000.0f, 1.0f, 0.0f, 0.0f, 0.0f);
    ASSERT_TRUE(pager.set_request_callbacks(&DbRequest, nullptr, nullptr, nullptr, 1, 0.0f, 0.0f,
                                            0, 0, 0, 0));
    pager.grid->set_render_callbacks(&RenderLog::BeginFan, &RenderLog::FanVertex, nullptr,
                                     nullptr, nullptr, &RenderLog::Pass);
    KitReports reports;
    ASSERT_TRUE(Frame(pager));
    ASSERT_TRUE(Frame(pager));
    const std::string text = reports.Stop();
    EXPECT_EQ(0, reports.Fatals());
    // A lower bound, as each bad tile must be reported at least once; the exact number over two
    // frames is left open.
    EXPECT_GE(reports.Warnings(), 2);
    EXPECT_NE(std::string::npos, text.find("unable to load " + files[1]));
    EXPECT_TRUE(pager.grid->is_loaded(0, 0));
    EXPECT_FALSE(pager.grid->is_loaded(1, 0));
    EXPECT_FALSE(pager.grid->is_loaded(0, 1));
    EXPECT_TRUE(pager.grid->is_loaded(1, 1));
    // Two tiles of 1000 each way around the origin put the centre of tile 0, 0 at -500, -500.
    EXPECT_FLOAT_EQ(20.0f, pager.height_at(-500.0f, -500.0f));
}

// A loader that delivers a list of tiles, one per call.
struct FakeDeliverer
{
    struct Item
    {
        int col, row, level;
        bool texture;
    };
    std::vector<Item> items;
    static FakeDeliverer& Current()
    {
        static FakeDeliverer d;
        return d;
    }
    // Hands out the next item. With an empty list it returns without touching its outputs, which
    // is how the pager learns that there is nothing more.
    static void Deliver(int* col, int* row, database* h, int* hl, database* t, int* tl,
                        database*, void*)
    {
        // A reference, so that the erase below shortens the shared list; on a copy the same item
        // would be delivered for ever.
        auto& items = Current().items;
        if (items.empty())
            return;
        const Item it = items.front();
        items.erase(items.begin());
        *col = it.col;
        *row = it.row;
        *hl = it.level;
        *h = FlatHeights(FakeLoader::SizeOf(it.level), 30.0f + it.level);
        if (it.texture)
        {
            *t = RgbBuffer(8, 8);
            *tl = 0;
        }
    }
    // Does nothing: tiles arrive only through the items a test has listed.
    static void Preload(int, int, const char*, int, const char*, int, const char*, void*) {}
};

TEST_F(Miniload, DeliveriesAreTakenOrDropped)
{
    auto pager = Pager(2, 1);
    Levels("h0_0", 3);
    ASSERT_TRUE(pager->set_request_callbacks(&FakeLoader::Request, nullptr, &FakeDeliverer::Preload,
                                             &FakeDeliverer::Deliver, 1, 0.0f, 0.0f, 0, 0, 0, 0));
    pager->tiles[1].height_name.clear();   // tile 1 has no data
    // Levels are set by hand in place of a probe. A loaded level equal to the highest one, 2, goes
    // with a tile that is still empty, which is why the first item is accepted.
    pager->tiles[0].height_levels = 2;
    pager->tiles[0].height_loaded = 2;
    FakeDeliverer::Current().items = {
        {0, 0, 2, false},   // taken: the tile is empty
        {0, 0, 2, false},   // dropped: the same level again
        {1, 0, 0, false},   // dropped: no name
        {7, 3, 0, false},   // dropped: outside the grid
        {0, 0, 1, false},   // taken: a finer level
    };
    KitReports reports;
    pager->take_deliveries();
    reports.Stop();
    EXPECT_EQ(0, reports.Fatals());
    // Dropped items are consumed as well; one bad delivery must not hold up those behind it.
    EXPECT_TRUE(FakeDeliverer::Current().items.empty());
    EXPECT_EQ(1, pager->tiles[0].height_loaded);
    EXPECT_FALSE(pager->grid->is_loaded(1, 0));
    // The finer map waits for the next cycle start (the tile is in the preload window).
    EXPECT_EQ(FakeLoader::SizeOf(1), pager->grid->tiles[0].pending_size);
}

TEST_F(Miniload, ReplacedNamesAreProbedAgainAndRedrawAtOnce)
{
    auto pager = Pager(1, 1);
    Levels("h0_0", 1);
    Levels("other", 3);
    Register(*pager);
    ASSERT_TRUE(Frame(*pager));
    // An update of 5 spreads a drawing cycle over several frames, so the names are replaced while
    // one may be under way.
    ASSERT_TRUE(Frame(*pager, 50000.0f, 5));
    ASSERT_TRUE(pager->replace_tile_files(0, 0, "other", nullptr, nullptr));
    // -1 stands for not probed yet; the levels found for the old name say nothing about the new
    // one.
    EXPECT_EQ(-1, pager->tiles[0].height_levels);
    EXPECT_TRUE(pager->grid->tiles[0].pending);   // emptied at the next cycle start
    RenderLog::Current().Clear();
    FakeLoader::Current().loads.clear();
    ASSERT_TRUE(Frame(*pager, 50000.0f, 5));
    // update 5 acted as 1: the whole cycle in this frame.
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 0}), RenderLog::Current().PassNumbers());
    EXPECT_EQ(2, pager->tiles[0].height_levels);
    ASSERT_FALSE(FakeLoader::Current().loads.empty());
    // "other" has levels 0 .. 2, and loading starts again from the coarsest.
    EXPECT_EQ("other2", FakeLoader::Current().loads.front());
}

TEST_F(Miniload, LoadTilesNearAndQueries)
{
    auto pager = Pager(3, 3);
    for (int c = 0; c < 3; c++)
        for (int r = 0; r < 3; r++)
            Levels("h" + std::to_string(c) + "_" + std::to_string(r), 1);
    ASSERT_TRUE(pager->set_request_callbacks(&FakeLoader::Request, nullptr, nullptr, nullptr, 1,
                                             0.0f, 0.0f, 0, 0, 0, 0));
    // The eye is above the middle tile, which covers -500 .. 500, and a range of 10 does not reach
    // its neighbours.
    ASSERT_TRUE(pager->load_tiles_near(1.0f, 0, 1000, 0, 0.0f, 0.0f, 10.0f, 0.0f, 0.0f, 0.0f));
    int loaded = 0;
    for (int c = 0; c < 3; c++)
        for (int r = 0; r < 3; r++)
            loaded += pager->grid->is_loaded(c, r);
    EXPECT_EQ(1, loaded);
    ASSERT_TRUE(pager->load_all_tiles());
    // Three tiles of 1000 cover -1500 .. 1500, so 1400 is in a corner tile and 1600 is off the
    // grid.
    EXPECT_NE(mini_no_value, pager->height_at(1400.0f, -1400.0f));
    EXPECT_EQ(mini_no_value, pager->height_at(1600.0f, 0.0f));
    EXPECT_GT(pager->height_memory(), 0.0f);
    KitReports reports;
    EXPECT_FALSE(pager->load_tiles_near(1.0f, 0, 0, 0, 0, 0, -1.0f, 0.0f, 0, 0));
    EXPECT_FALSE(pager->set_preload_region(0, 0, -1.0f));
    // A default-constructed pager has no grid, and drawing with it is reported and refused. With
    // the two negative ranges above that makes three fatal reports.
    miniload empty;
    EXPECT_FALSE(empty.draw_frame(1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 60, 1, 1, 100, 0));
    reports.Stop();
    EXPECT_EQ(3, reports.Fatals());
}
} // namespace
