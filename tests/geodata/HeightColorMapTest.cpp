// Colour maps, colour tables, colouring a bitmap from a grid and the three prelighting
// operations, on small in-memory grids and bitmaps.
#include "geodata/HeightColorMap.h"
#include "geodata/koDIB.h"
#include "geodata/koElevationGrid.h"
#include "CastShadowsReference.h"
#include "XmlTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{
using xmltest::TempPath;

std::string WriteText(const std::string& name, const char* text)
{
    const std::string path = TempPath(name);
    FILE* fp = std::fopen(path.c_str(), "wb");
    EXPECT_NE(fp, nullptr);
    std::fputs(text, fp);
    std::fclose(fp);
    return path;
}

// columns x rows posts, 10 m apart, heights from f(column, row).
template <typename F> void MakeGrid(koElevationGrid& grid, int columns, int rows, F f)
{
    grid.InitGrid(1, DRect2(0, 10.0 * (rows - 1), 10.0 * (columns - 1), 0), 0, 0, columns, rows);
    ASSERT_TRUE(grid.AllocateStorage());
    for (int i = 0; i < columns; ++i)
        for (int j = 0; j < rows; ++j)
            grid.StoreValue(i, j, f(i, j));
    grid.RescanHeightRange();
    grid.PrepareWorld(1.0f);
}

void Fill(koDIB& dib, const RGBi& c)
{
    for (int y = 0; y < dib.GetHeight(); ++y)
        for (int x = 0; x < dib.GetWidth(); ++x)
            dib.SetPixel24(x, y, c);
}

RGBi Pixel(const koDIB& dib, int x, int y)
{
    RGBi c;
    dib.GetPixel24(x, y, c);
    return c;
}
} // namespace

TEST(HeightColorMap, InsertEntryOrder)
{
    HeightColorMap map;
    map.InsertEntry(5, RGBi(1, 0, 0));
    map.InsertEntry(2, RGBi(2, 0, 0));
    map.InsertEntry(5, RGBi(3, 0, 0));
    map.InsertEntry(2e9f, RGBi(4, 0, 0)); // outside -1e9 .. 1e9: not inserted
    ASSERT_EQ(map.EntryCount(), 3);
    EXPECT_EQ(map.Elevation(0), 2);
    EXPECT_EQ(map.Elevation(1), 5);
    EXPECT_EQ(map.Color(1), RGBi(3, 0, 0)); // the second 5 goes before the first
    EXPECT_EQ(map.Color(2), RGBi(1, 0, 0));
}

TEST(HeightColorMap, BuildColorTable)
{
    std::vector<RGBi> table;
    HeightColorMap one;
    one.InsertEntry(0, RGBi(9, 9, 9));
    one.BuildColorTable(table, 4, 0, 100);
    EXPECT_TRUE(table.empty());

    HeightColorMap grey; // relative and blended by default
    grey.InsertEntry(0, RGBi(0, 0, 0));
    grey.InsertEntry(1, RGBi(255, 255, 255));
    grey.BuildColorTable(table, 4, 0, 100);
    const short expected[] = {0, 63, 127, 191, 191};
    ASSERT_EQ(table.size(), 5u);
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(table[k], RGBi(expected[k], expected[k], expected[k])) << k;

    // Absolute, blended, with two equal elevations (span 0) and heights beyond both ends:
    // no division by zero and every channel inside 0..255.
    HeightColorMap absolute;
    absolute.SetRelative(false);
    absolute.InsertEntry(10, RGBi(0, 0, 0));
    absolute.InsertEntry(20, RGBi(200, 100, 0));
    absolute.InsertEntry(20, RGBi(250, 250, 250));
    absolute.InsertEntry(30, RGBi(255, 255, 255));
    table.clear();
    absolute.BuildColorTable(table, 10, 0, 50);
    ASSERT_EQ(table.size(), 11u);
    EXPECT_EQ(table[0], RGBi(0, 0, 0));        // below the first entry: its colour
    EXPECT_EQ(table[3], RGBi(125, 125, 125));  // 15: halfway from black to the next colour
    EXPECT_EQ(table[5], RGBi(227, 177, 127));  // 25: the pair after the equal elevations
    EXPECT_EQ(table[9], RGBi(255, 255, 255));  // 45, past the last entry
    for (const RGBi& c : table)
        for (short v : {c.r, c.g, c.b})
            EXPECT_TRUE(v >= 0 && v <= 255);

    // Step mode takes the lower colour of each interval.
    absolute.SetBlend(false);
    table.clear();
    absolute.BuildColorTable(table, 10, 0, 50);
    EXPECT_EQ(table[3], RGBi(0, 0, 0));
    EXPECT_EQ(table[5], RGBi(200, 100, 0));
}

TEST(HeightColorMap, ReadFile)
{
    HeightColorMap map;
    const std::string good = WriteText("good.cmt", "colormap1\nblend: 0\nrelative: 0\nsize 2\n"
                                                   "\telev 10.5 color 1 2 3\n\telev 20 color 4 5 6\n");
    ASSERT_TRUE(map.ReadFile(good.c_str()));
    EXPECT_FALSE(map.IsBlend());
    EXPECT_FALSE(map.IsRelative());
    ASSERT_EQ(map.EntryCount(), 2);
    EXPECT_FLOAT_EQ(map.Elevation(0), 10.5f);
    EXPECT_EQ(map.Color(1), RGBi(4, 5, 6));

    // Colours outside 0..255 in a file never wrap in a table.
    HeightColorMap loud;
    ASSERT_TRUE(loud.ReadFile(WriteText("loud.cmt", "colormap1\nsize 2\n\telev 0 color 300 -20 255\n"
                                                      "\telev 1 color 300 -20 255\n")
                                  .c_str()));
    std::vector<RGBi> table;
    loud.BuildColorTable(table, 3, 0, 1);
    EXPECT_EQ(table[1], RGBi(255, 0, 254)); // each half truncated: 170 + 84

    struct Case
    {
        const char* name;
        const char* text;
    } bad[] = {
        {"misspelt first line", "colourmap1\nsize 1\n\telev 0 color 0 0 0\n"},
        {"short entries", "colormap1\nsize 3\n\telev 0 color 0 0 0\n"},
        {"negative size", "colormap1\nsize -4\n"},
        {"huge size", "colormap1\nsize 2000000000\n"},
        {"empty", ""},
        // Elevations that would make the table's blends not a number.
        {"elevation overflows", "colormap1\nrelative: 0\nsize 2\n\telev -97.51e38 color 1 2 3\n\telev 20 color 4 5 6\n"},
        {"elevation not a number", "colormap1\nsize 2\n\telev 0 color 1 2 3\n\telev nan color 4 5 6\n"},
        {"elevation above 1e9", "colormap1\nsize 2\n\telev 0 color 1 2 3\n\telev 2e9 color 4 5 6\n"},
    };
    for (const Case& c : bad)
    {
        SCOPED_TRACE(c.name);
        HeightColorMap m;
        EXPECT_FALSE(m.ReadFile(WriteText("bad.cmt", c.text).c_str()));
        // What was read before the bad entry still makes a table of finite colours.
        m.SetRelative(false);
        std::vector<RGBi> table;
        m.BuildColorTable(table, 4, -100.0f, 100.0f);
        for (const RGBi& colour : table)
            EXPECT_TRUE(colour.r >= 0 && colour.r <= 255 && colour.b >= 0 && colour.b <= 255);
    }
    EXPECT_FALSE(map.ReadFile(TempPath("missing.cmt").c_str()));
}

TEST(koHeightFieldGrid3d, ColorDibFromElevation)
{
    koElevationGrid flat;
    MakeGrid(flat, 3, 3, [](int, int) { return 50.0f; });
    HeightColorMap map;
    map.InsertEntry(0, RGBi(0, 0, 0));
    map.InsertEntry(1, RGBi(200, 200, 200));
    koDIB dib;
    ASSERT_TRUE(dib.Allocate(5, 5, 24));
    // All heights 50: coloured over 49 .. 51, so the middle of the ramp.
    EXPECT_FALSE(flat.ColorDibFromElevation(&dib, &map, 4000));
    EXPECT_NEAR(Pixel(dib, 2, 2).r, 100, 1);
    EXPECT_FALSE(flat.ColorDibFromElevation(nullptr, &map));
    EXPECT_FALSE(flat.ColorDibFromElevation(&dib, nullptr));

    // A ramp north to south: bitmap row 0 is the north edge. One corner without data is red.
    koElevationGrid ramp;
    MakeGrid(ramp, 3, 3, [](int c, int r) { return c < 2 && r < 2 ? -32768.0f : (float)(r * 50); });
    std::vector<RGBi> table;
    map.BuildColorTable(table, 100, 0, 100);
    koDIB out;
    ASSERT_TRUE(out.Allocate(3, 3, 24));
    EXPECT_TRUE(ramp.ColorDibFromTable(&out, table, 0, 100));
    EXPECT_EQ(Pixel(out, 0, 2), RGBi(255, 0, 0));  // the four posts around the south-west lack data
    EXPECT_EQ(Pixel(out, 1, 2), RGBi(0, 0, 0));    // south: height 0
    EXPECT_EQ(Pixel(out, 1, 0), table[table.size() - 2]); // north: height 100 takes entry N - 2
    // A bitmap one pixel wide does not divide by zero.
    koDIB thin;
    ASSERT_TRUE(thin.Allocate(1, 3, 24));
    EXPECT_TRUE(ramp.ColorDibFromTable(&thin, table, 0, 100));
    EXPECT_FALSE(ramp.ColorDibFromTable(&thin, std::vector<RGBi>(), 0, 100));
}

TEST(koHeightFieldGrid3d, ShadeFromLightAndSlope)
{
    koElevationGrid flat;
    MakeGrid(flat, 4, 4, [](int, int) { return 5.0f; });
    koDIB dib;
    ASSERT_TRUE(dib.Allocate(4, 4, 24));
    Fill(dib, RGBi(100, 200, 250));
    flat.ShadeFromLight(&dib, FPoint3(0, -1, 0), 1.0f, 0.25f, 0.8f, true);
    EXPECT_EQ(Pixel(dib, 1, 1), RGBi(110, 220, 255)); // 1 + ambient, limited to 1.1

    // A slope facing away from the light gets the ambient light, not black.
    koElevationGrid slope;
    MakeGrid(slope, 4, 4, [](int c, int) { return (float)(c * 10); }); // rises to the east
    Fill(dib, RGBi(100, 100, 100));
    slope.ShadeFromLight(&dib, FPoint3(-1, 0, 0), 1.0f, 0.25f, 0.8f, true); // light from the east
    EXPECT_EQ(Pixel(dib, 1, 1), RGBi(25, 25, 25));

    // The quick relief: factor 0 changes nothing; a rise to the east brightens by the slope.
    Fill(dib, RGBi(100, 100, 100));
    slope.ShadeFromSlope(&dib, 0.0f, true);
    EXPECT_EQ(Pixel(dib, 2, 2), RGBi(100, 100, 100));
    slope.ShadeFromSlope(&dib, 5.0f, true);
    EXPECT_EQ(Pixel(dib, 2, 2), RGBi(105, 105, 105));
    // A bitmap larger than the grid still samples across it.
    koDIB big;
    ASSERT_TRUE(big.Allocate(8, 8, 24));
    Fill(big, RGBi(100, 100, 100));
    slope.ShadeFromSlope(&big, 5.0f, true);
    EXPECT_EQ(Pixel(big, 2, 3), RGBi(105, 105, 105));

    koElevationGrid holes;
    MakeGrid(holes, 4, 4, [](int c, int r) { return c == 1 && r == 3 ? -32768.0f : 0.0f; });
    Fill(dib, RGBi(100, 100, 100));
    holes.ShadeFromSlope(&dib, 1.0f, true);
    EXPECT_EQ(Pixel(dib, 1, 0), RGBi(255, 0, 0)); // row 0 is the north edge
}

TEST(koHeightFieldGrid3d, CastShadows)
{
    koElevationGrid flat;
    MakeGrid(flat, 5, 5, [](int, int) { return 0.0f; });
    koDIB dib;
    ASSERT_TRUE(dib.Allocate(4, 4, 24));

    Fill(dib, RGBi(200, 200, 200));
    flat.CastShadows(&dib, FPoint3(0, 1, 0), 1.0f, 0.25f); // light from below
    EXPECT_EQ(Pixel(dib, 3, 3), RGBi(50, 50, 50));

    // The sun at the zenith casts no shadows (and no endless walk): only the light pass,
    // 0.7 x 1.4142271 + 0.25 limited to 1.2.
    Fill(dib, RGBi(100, 100, 100));
    flat.CastShadows(&dib, FPoint3(0, -1, 0), 1.0f, 0.25f);
    EXPECT_EQ(Pixel(dib, 1, 2), RGBi(120, 120, 120));

    // A wall on the west side shades the ground east of it under a low western sun.
    koElevationGrid wall;
    MakeGrid(wall, 5, 5, [](int c, int) { return c == 0 ? 100.0f : 0.0f; });
    Fill(dib, RGBi(200, 200, 200));
    wall.CastShadows(&dib, FPoint3(1, -0.5f, 0), 1.0f, 0.25f);
    EXPECT_LT(Pixel(dib, 2, 1).r, 200);
    EXPECT_LT(Pixel(dib, 3, 1).r, 200);
}

// The grid's cast shadows give, pixel for pixel, the picture of the first form of the sweep
// (kept as the reference) over a table of grids, bitmap sizes and suns.
TEST(koHeightFieldGrid3d, CastShadowsMatchTheReferenceSweep)
{
    struct GridCase
    {
        const char* name;
        int columns, rows;
        std::function<float(int, int)> height;
    };
    std::mt19937 random(7);
    std::vector<float> noise(64 * 64);
    for (float& v : noise)
        v = (float)(random() % 4000) * 0.1f;
    const std::vector<GridCase> grids = {
        {"rough", 33, 33, [&](int c, int r) { return noise[c * 64 + r]; }},
        {"ridges", 41, 29, [](int c, int r) { return 80.0f * std::sin(c * 0.4f) * std::cos(r * 0.3f) + 0.5f * c; }},
        {"steps", 25, 37, [](int c, int r) { return (float)((c / 4 + r / 5) % 3) * 30.0f; }},
        {"holes", 33, 33,
         [&](int c, int r) { return (c * 7 + r * 3) % 11 == 0 ? kNoData : 50.0f + noise[r * 64 + c] * 0.3f; }},
    };
    struct Sun
    {
        float x, y, z;
    };
    std::vector<Sun> suns = {{1, -0.05f, 0}, {-1, -0.2f, 0}, {0, -0.1f, 1}, {0, -0.3f, -1}, {1, -0.1f, 1},
                             {-1, -0.05f, -1}};
    for (int k = 0; k < 10; ++k)
    {
        const float azimuth = (float)(random() % 3600) * 0.1f * 3.14159265f / 180.0f;
        const float elevation = (float)(1 + random() % 60) * 3.14159265f / 180.0f;
        suns.push_back({std::cos(elevation) * std::sin(azimuth), -std::sin(elevation),
                        -std::cos(elevation) * std::cos(azimuth)});
    }
    const int sizes[][2] = {{32, 32}, {47, 29}, {20, 61}};
    for (const GridCase& g : grids)
    {
        koElevationGrid grid;
        grid.SetFloatMode(true);
        MakeGrid(grid, g.columns, g.rows, g.height);
        for (const auto& size : sizes)
            for (int depth : {24, 8})
                for (const Sun& sun : suns)
                {
                    SCOPED_TRACE(std::string(g.name) + " " + std::to_string(size[0]) + "x" + std::to_string(size[1]) +
                                 " depth " + std::to_string(depth) + " sun " + std::to_string(sun.x) + " " +
                                 std::to_string(sun.y) + " " + std::to_string(sun.z));
                    koDIB expected, got;
                    ASSERT_TRUE(expected.Allocate(size[0], size[1], depth, depth == 8));
                    ASSERT_TRUE(got.Allocate(size[0], size[1], depth, depth == 8));
                    for (int y = 0; y < size[1]; ++y)
                        for (int x = 0; x < size[0]; ++x)
                        {
                            const int v = 60 + (x * 5 + y * 3) % 150;
                            if (depth == 8)
                            {
                                expected.SetPixel8(x, y, (unsigned char)v);
                                got.SetPixel8(x, y, (unsigned char)v);
                            }
                            else
                            {
                                expected.SetPixel24(x, y, RGBi(v, 255 - v, v / 2));
                                got.SetPixel24(x, y, RGBi(v, 255 - v, v / 2));
                            }
                        }
                    const FPoint3 light(sun.x, sun.y, sun.z);
                    ReferenceCastShadows(grid, &expected, light, 0.8f, 0.25f);
                    grid.CastShadows(&got, light, 0.8f, 0.25f);
                    int differ = 0;
                    for (int y = 0; y < size[1]; ++y)
                        for (int x = 0; x < size[0]; ++x)
                            differ += depth == 8 ? expected.GetPixel8(x, y) != got.GetPixel8(x, y)
                                                 : !(Pixel(expected, x, y) == Pixel(got, x, y));
                    EXPECT_EQ(differ, 0);
                }
    }
}
