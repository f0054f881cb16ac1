// The tile-set resampler: the missing-data rules of the bilinear sample, grid precedence and
// additive grids, the tile layout, byte tiles, and reruns that find every stub.
#include "lodkit/pnmresample.h"

#include "lodkit/pnmbase.h"

#include "GdalPgm.h"
#include "KitTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// A 16-bit grid of n x m posts from f(i, j) (j = 0 the north row), in geographic arc-seconds.
std::string WriteGrid(const fs::path& path, int n, int m, float west, float south, float east, float north,
                      float scaling, int missing, int (*f)(int, int), int components = 2)
{
    std::vector<unsigned char> px(size_t(n) * m * components);
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < n; ++i)
        {
            const int v = f(i, j);
            const size_t at = size_t(i) + size_t(j) * n;
            if (components == 1)
                px[at] = static_cast<unsigned char>(v);
            else
            {
                px[2 * at] = static_cast<unsigned char>((v >> 8) & 0xFF);
                px[2 * at + 1] = static_cast<unsigned char>(v & 0xFF);
            }
        }
    pnm_comment block;
    put_geo_comment(&block, "test", 0, 0, 0, PNM_UNIT_ARCSEC, west, south, west, north, east, north, east, south,
                    (east - west) / (n - 1), (north - south) / (m - 1), PNM_UNIT_METERS, scaling, missing);
    write_pnm_file(path.c_str(), px.data(), n, m, components, &block);
    return path.string();
}

class Resample : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::random_device rd;
        m_dir = fs::temp_directory_path() / ("koresample" + std::to_string(rd()));
        fs::create_directories(m_dir / "out");
        set_resample_path_prefix("");
        set_tileset_file_name((m_dir / "tileset.sav").c_str());
        set_startup_file_name((m_dir / "startup.sav").c_str());
        set_startup_list(0);
    }
    void TearDown() override
    {
        set_tileset_file_name("tileset.sav");
        set_startup_file_name("startup.sav");
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    fs::path m_dir;
};

float Read16(const std::string& path, int i, int j, int* size = nullptr)
{
    int w = 0, h = 0, c = 0;
    unsigned char* px = read_pnm_file(path.c_str(), &w, &h, &c);
    EXPECT_NE(px, nullptr) << path;
    if (!px)
        return -99999;
    if (size)
        *size = w;
    const size_t at = size_t(i) + size_t(j) * w;
    const float v = c == 1 ? px[at] : static_cast<short>((px[2 * at] << 8) | px[2 * at + 1]);
    std::free(px);
    return v;
}
} // namespace

TEST(pnmresample, MissingDataRulesOfTheBilinearSample)
{
    // A 2 x 2 grid (big-endian 16-bit): a = 100 (NW), b = 200 (NE), c = 300 (SW), d = 400 (SE).
    auto grid = [](int a, int b, int c, int d) {
        std::vector<unsigned char> g(8);
        const int v[4] = {a, b, c, d};
        for (int k = 0; k < 4; ++k)
        {
            g[2 * k] = static_cast<unsigned char>((v[k] >> 8) & 0xFF);
            g[2 * k + 1] = static_cast<unsigned char>(v[k] & 0xFF);
        }
        return g;
    };
    const int M = -9999;
    float colour[3] = {0, 0, 0};
    // Position in the cell: (fx, fy) with fy growing southward; the grid's centre at (0.5, 0.5).
    auto at = [&](const std::vector<unsigned char>& g, float fx, float fy) {
        return sample_grid(g.data(), 2, 2, 2, 0.5f, 0.5f, 1, 1, 1, M, fx, 1.0f - fy, colour);
    };
    const struct
    {
        const char* name;
        std::vector<unsigned char> g;
        float fx, fy, expected;
    } cases[] = {
        {"none missing", grid(100, 200, 300, 400), 0.5f, 0.5f, 250},
        {"a missing, in a's quarter", grid(M, 200, 300, 400), 0.25f, 0.25f, float(M)},
        {"a missing, elsewhere: a = (b + c + 1) / 2", grid(M, 200, 300, 400), 0.75f, 0.75f,
         0.25f * 0.25f * 250 + 0.75f * 0.25f * 200 + 0.25f * 0.75f * 300 + 0.75f * 0.75f * 400},
        {"top row missing, upper half", grid(M, M, 300, 400), 0.3f, 0.4f, float(M)},
        {"top row missing, lower half takes the bottom row", grid(M, M, 300, 400), 0.5f, 0.75f, 350},
        {"west column missing, east half", grid(M, 200, M, 400), 0.75f, 0.5f, 300},
        {"diagonal missing, in a quarter", grid(M, 200, 300, M), 0.8f, 0.8f, float(M)},
        {"diagonal missing, outside both: a = d = 250", grid(M, 200, 300, M), 0.25f, 0.75f, 275},
        {"three missing, inside the present quarter", grid(M, M, M, 400), 0.8f, 0.8f, 400},
        {"three missing, on its boundary", grid(M, M, M, 400), 0.5f, 0.8f, float(M)},
        {"four missing", grid(M, M, M, M), 0.5f, 0.5f, float(M)},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(at(c.g, c.fx, c.fy), c.expected, 1e-3) << c.name;
    EXPECT_FLOAT_EQ(sample_grid(grid(100, 200, 300, 400).data(), 2, 2, 2, 0.5f, 0.5f, 1, 1, 1, M, 3.0f, 0.5f, colour),
                    float(M)); // outside
    EXPECT_TRUE(RaisesFatal("pnmresample", [] {
        unsigned char g[8] = {};
        grid_value(g, 2, 2, 2, 1, 0, 2, 0);
    }));
    EXPECT_NEAR(interpolate_longitude(647000, -647000, 0.5f), 648000, 1e-3); // across the date line
    EXPECT_FLOAT_EQ(line_distance(2, 5, 0, 0, 0, 1), 2);                    // east of a northward line
}

TEST_F(Resample, FineGridsWinAndAdditiveGridsAdd)
{
    // Coarse 5 x 5 base of 100 over [0, 400] x [0, 400] arc-seconds, a fine 9 x 9 grid of 200 over
    // the west half, and an additive grid of 10 over the south half.
    const std::string coarse = WriteGrid(m_dir / "coarse.pgm", 5, 5, 0, 0, 400, 400, 1, -9999,
                                         [](int, int) { return 100; });
    const std::string fine = WriteGrid(m_dir / "fine.pgm", 9, 9, 0, 0, 200, 400, 1, -9999,
                                       [](int, int) { return 200; });
    const std::string add = WriteGrid(m_dir / "add.pgm", 5, 5, 0, 0, 400, 200, -1, -9999,
                                      [](int, int) { return 10; });
    const char* names[] = {coarse.c_str(), fine.c_str(), add.c_str()};
    int tx = 0, ty = 0, maxSize = -1;
    resample_layout layout{};
    ASSERT_TRUE(resample_grids(3, names, 1, 0, 65, (m_dir / "out").c_str(), nullptr, nullptr, nullptr, nullptr,
                               nullptr, 0, &tx, &ty, &layout, &maxSize, 0, 0, 0));
    EXPECT_EQ(tx, 1);
    EXPECT_EQ(ty, 1);
    EXPECT_GE(maxSize, 9);
    const std::string tile = (m_dir / "out" / "tile.1-1.pgm").string();
    int n = 0;
    const float range = layout.largest_height; // 200 + 10
    EXPECT_FLOAT_EQ(range, 210);
    // North-west quarter: the fine grid alone; north-east: the coarse base; south-east: base + 10.
    const float nw = Read16(tile, 1, 1, &n) * range / 32767;
    EXPECT_NEAR(nw, 200, 0.1);
    EXPECT_NEAR(Read16(tile, n - 2, 1) * range / 32767, 100, 0.1);
    EXPECT_NEAR(Read16(tile, n - 2, n - 2) * range / 32767, 110, 0.1);
    EXPECT_NEAR(Read16(tile, 1, n - 2) * range / 32767, 210, 0.1);

    // A rerun finds every stub: nothing is resampled, size 0, no new files.
    fs::remove(tile);
    fs::remove(m_dir / "tileset.sav");
    ASSERT_TRUE(resample_grids(3, names, 1, 0, 65, (m_dir / "out").c_str(), nullptr, nullptr, nullptr, nullptr,
                               nullptr, 0, &tx, &ty, &layout, &maxSize, 0, 0, 0));
    EXPECT_EQ(maxSize, 0);
    EXPECT_FALSE(fs::exists(tile));
    EXPECT_FALSE(fs::exists(m_dir / "tileset.sav"));
}

TEST_F(Resample, UnsignedSixteenBitGridsKeepTheirHeights)
{
    // A 5 x 5 grid as GDAL writes it (maxval 65535): 40000 in the west half, 1000 in the east.
    std::vector<uint16_t> samples(25);
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i)
            samples[size_t(i + 5 * j)] = i < 2 ? 40000 : 1000;
    pnm_comment block;
    put_geo_comment(&block, "gdal", 0, 0, 0, PNM_UNIT_ARCSEC, 0, 0, 0, 400, 400, 400, 400, 0, 100, 100,
                    PNM_UNIT_METERS, 1, 0);
    const std::string grid = kotest::WriteGdalPgm16((m_dir / "gdal.pgm").string(), 5, 5, samples, block);
    ASSERT_FALSE(grid.empty());
    const char* names[] = {grid.c_str()};
    int tx = 0, ty = 0, maxSize = -1;
    resample_layout layout{};
    ASSERT_TRUE(resample_grids(1, names, 1, 0, 9, (m_dir / "out").c_str(), nullptr, nullptr, nullptr, nullptr,
                               nullptr, 0, &tx, &ty, &layout, &maxSize, 0, 0, 0));
    EXPECT_FLOAT_EQ(layout.largest_height, 40000);
    const std::string tile = (m_dir / "out" / "tile.1-1.pgm").string();
    int n = 0;
    EXPECT_NEAR(Read16(tile, 0, 2, &n) * 40000.0f / 32767, 40000, 1);
    EXPECT_NEAR(Read16(tile, n - 1, 2) * 40000.0f / 32767, 1000, 1);

    // The stub keeps the largest height: a rerun reports the same range.
    ASSERT_TRUE(resample_grids(1, names, 1, 0, 9, (m_dir / "out").c_str(), nullptr, nullptr, nullptr, nullptr,
                               nullptr, 0, &tx, &ty, &layout, &maxSize, 0, 0, 0));
    EXPECT_EQ(maxSize, 0);
    EXPECT_FLOAT_EQ(layout.largest_height, 40000);
    // A grid whose missing value (65535) the signed tiles cannot hold: their posts without data
    // take -32768, and their block says so.
    samples.assign(25, 2000);
    for (int j = 0; j < 5; ++j)
        samples[size_t(4 + 5 * j)] = 65535; // the east column has no data
    pnm_comment holes;
    put_geo_comment(&holes, "gdal", 0, 0, 0, PNM_UNIT_ARCSEC, 0, 0, 0, 400, 400, 400, 400, 0, 100, 100,
                    PNM_UNIT_METERS, 1, 65535);
    const std::string holed = kotest::WriteGdalPgm16((m_dir / "holes.pgm").string(), 5, 5, samples, holes);
    ASSERT_FALSE(holed.empty());
    fs::create_directories(m_dir / "holes");
    const char* holedNames[] = {holed.c_str()};
    ASSERT_TRUE(resample_grids(1, holedNames, 1, 0, 9, (m_dir / "holes").c_str(), nullptr, nullptr, nullptr,
                               nullptr, nullptr, 0, &tx, &ty, &layout, &maxSize, 0, 0, 0));
    const std::string holedTile = (m_dir / "holes" / "tile.1-1.pgm").string();
    pnm_comment tileBlock;
    int w = 0, h = 0, c = 0;
    std::free(read_pnm_file(holedTile.c_str(), &w, &h, &c, &tileBlock));
    float corners[8], cell[2], vertical = 0;
    int tileMissing = 0;
    ASSERT_TRUE(get_geo_comment(&tileBlock, corners, cell, &vertical, &tileMissing));
    EXPECT_EQ(tileMissing, -32768);
    EXPECT_EQ(Read16(holedTile, w - 1, 2), -32768);
    EXPECT_NEAR(Read16(holedTile, 0, 2) * 2000.0f / 32767, 2000, 1);

    // An unsigned sample through the sampling operations.
    const unsigned char two[8] = {0x9C, 0x40, 0x9C, 0x40, 0x9C, 0x40, 0x9C, 0x40}; // 40000
    EXPECT_FLOAT_EQ(grid_value(two, 2, 2, 2, 1, 0, 1, 1, 65535), 40000);
    EXPECT_FLOAT_EQ(grid_value(two, 2, 2, 2, 1, 0, 1, 1), -25536); // the kit's signed form
}

TEST_F(Resample, LayoutLevelsByteTilesAndTheDescription)
{
    // Twice as wide as high on the ground near the equator: 4 tiles across give 4 x 2.
    const std::string wide = WriteGrid(m_dir / "wide.pgm", 33, 17, 0, 0, 800, 400, 1, 0,
                                       [](int i, int j) { return std::max(1, i * 8 + j - 20); }, 1);
    const char* names[] = {wide.c_str()};
    int tx = 0, ty = 0, maxSize = 0;
    resample_layout layout{};
    set_startup_list(1);
    ASSERT_TRUE(resample_grids(1, names, 4, 0, 33, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, &tx, &ty,
                               &layout, &maxSize, 0, 0, 2));
    EXPECT_EQ(tx, 4);
    EXPECT_EQ(ty, 2);
    for (int col = 1; col <= 4; ++col)
        for (int row = 1; row <= 2; ++row)
        {
            const std::string name = "tile." + std::to_string(col) + "-" + std::to_string(row) + ".pgm";
            int w = 0, h = 0, c = 0;
            unsigned char* px = read_pnm_file(name.c_str(), &w, &h, &c);
            ASSERT_NE(px, nullptr) << name;
            EXPECT_EQ(c, 1); // byte tiles stay bytes (0..255 by their type)
            std::free(px);
            EXPECT_TRUE(fs::exists(name + "1"));
            fs::remove(name);
            fs::remove(name + "1");
            fs::remove(name + "2");
            fs::remove(name + "3");
        }
    fs::remove("stub.wide.pgm"); // none: it sits beside its grid
    EXPECT_TRUE(fs::exists(m_dir / "stub.wide.pgm"));
    FILE* f = std::fopen((m_dir / "tileset.sav").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char text[512] = {};
    const size_t got = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    ASSERT_GT(got, 0u);
    EXPECT_NE(std::string(text).find("tilesx=4\ntilesy=2\ncenterx=400 arc-seconds"), std::string::npos) << text;
    EXPECT_TRUE(fs::exists(m_dir / "startup.sav"));

    // A grid that cannot be read fails the run with the load warning, not the process.
    const std::string missingName = (m_dir / "none.pgm").string();
    const char* bad[] = {missingName.c_str()};
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(resample_grids(1, bad, 1, 0, 33, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, &tx, &ty,
                                &layout, &maxSize, 0, 0, 0));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("unable to load"), std::string::npos);
}
