// SPDX-License-Identifier: MIT
// The paged tile surface over small tile sets written into a temporary folder: level-table
// availability and texture sizes, the vertex-target search, heights at the posts of ".db" tiles,
// a corrupt tile, the ground drawn around an eye on a tile corner, and tiles loaded by the worker
// thread (run under ThreadSanitizer by scripts/test).
#include "terrain/koTiledGeom.h"

#include "geodata/DataPaths.h"
#include "geodata/TinFixture.h"
#include "lodkit/database.h"
#include "lodkit/datacloud.h"
#include "lodkit/miniload.h"
#include "scene/ProjectedTexture.h"
#include "scene/koGroup.h"
#include "scene/koImage.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "terrain/koTerrain.h"
#include "tools/SamplePgm.h"
#include "tools/SampleTerrain.h"
#include "tools/SampleTiles.h"

#include "TerrainTestSupport.h"

#include <gtest/gtest.h>
#include <osg/GL>
#include <osg/TexGen>
#include <ogr_spatialref.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using kotest::TempDir;

namespace
{
// The tile set's south-west corner (UTM zone 33 north, metres) and its tiles' size.
constexpr double kLeft = 500000.0, kBottom = 4000000.0;
constexpr double kTileMetres = 400.0;

using TiledPtr = NodePtr<koTiledGeom>;

// A description of columns x rows tiles of kTileMetres from (kLeft, kBottom); RowLODs lines as
// given; heights when both are given.
void WriteDescription(const std::string& path, int columns, int rows, int lod0, const std::vector<std::string>& lods,
                      bool withHeights = true)
{
    std::ofstream out(path);
    out << "[TilesetDescription]\nColumns=" << columns << "\nRows=" << rows << "\nLOD0_Size=" << lod0 << "\n";
    out.precision(12);
    out << "Extent_Left=" << kLeft << "\nExtent_Right=" << kLeft + columns * kTileMetres << "\nExtent_Bottom=" << kBottom
        << "\nExtent_Top=" << kBottom + rows * kTileMetres << "\n";
    if (withHeights)
        out << "Elevation_Min=0\nElevation_Max=1000\n";
    out << "CRS=" << UtmWkt() << "\n";
    for (const std::string& line : lods)
        out << line << "\n";
}

// Heights of the whole set at global post (x from the west, y from the north), metres.
float SetHeight(int x, int y)
{
    return 100.0f + 7.25f * x + 3.5f * y + 0.75f * (float)((x * 7 + y * 3) % 5);
}

// Tile (c, r) of n posts a side, float metres, its row 0 the northern one; level k has
// (n - 1) / 2^k + 1 posts.
void WriteHeightTile(const std::string& path, int c, int r, int n, int level = 0)
{
    const int step = 1 << level;
    const int m = (n - 1) / step + 1;
    database db;
    db.alloc_data(m, m, 1, 1, 2);
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < m; ++i)
            db.set_value(i, j, 0, SetHeight(c * (n - 1) + i * step, r * (n - 1) + j * step));
    db.write_db_file(path.c_str());
    db.release_data();
}

void WriteTextureTile(const std::string& path, int size)
{
    database db;
    db.alloc_data(size, size, 1, 1, 3);
    for (int j = 0; j < size; ++j)
        for (int i = 0; i < size; ++i)
        {
            const float rgb[3] = {0.2f, 0.6f, 0.3f};
            db.set_rgb(i, j, 0, rgb);
        }
    db.write_db_file(path.c_str());
    db.release_data();
}

// A 2 x 2 set of n-post tiles and 8 x 8 textures (with levels 1 when asked) in a data folder:
// Elevation/heights.ini with Elevation/heights/, GeoSpecific/colours.ini with GeoSpecific/colours/.
struct TileSet
{
    TempDir dir{"kotiled"};
    std::string elevation, texture;
    int n = 9;

    explicit TileSet(bool levels = true)
    {
        elevation = dir.Path() + "/Elevation/heights.ini";
        texture = dir.Path() + "/GeoSpecific/colours.ini";
        std::filesystem::create_directories(dir.Path() + "/Elevation/heights");
        std::filesystem::create_directories(dir.Path() + "/GeoSpecific/colours");
        const std::vector<std::string> none;
        WriteDescription(elevation, 2, 2, n, none);
        WriteDescription(texture, 2, 2, 8, none);
        for (int c = 0; c < 2; ++c)
            for (int r = 0; r < 2; ++r)
            {
                const std::string name = "/tile." + std::to_string(c) + "-" + std::to_string(r) + ".db";
                WriteHeightTile(dir.Path() + "/Elevation/heights" + name, c, r, n);
                WriteTextureTile(dir.Path() + "/GeoSpecific/colours" + name, 8);
                if (levels)
                {
                    WriteHeightTile(dir.Path() + "/Elevation/heights" + name + "1", c, r, n, 1);
                    WriteTextureTile(dir.Path() + "/GeoSpecific/colours" + name + "1", 4);
                }
            }
    }
    std::string HeightTile(int c, int r) const
    {
        return dir.Path() + "/Elevation/heights/tile." + std::to_string(c) + "-" + std::to_string(r) + ".db";
    }
};

// The earth position of global post (x, y) of a set of n-post tiles.
DPoint2 PostPosition(int x, int y, int n)
{
    const double spacing = kTileMetres / (n - 1);
    return DPoint2(kLeft + x * spacing, kBottom + 2 * kTileMetres - y * spacing);
}

// A data folder for terrains of surface type 2: the data paths point at it and the world
// converter is put back afterwards.
class DataFolder
{
public:
    explicit DataFolder(const std::string& dir) : _dir(dir), _saved(DataPathList()), _converter(WorldConverter)
    {
        ReplaceDataPaths({koString((dir + "/").c_str())});
    }
    ~DataFolder()
    {
        WorldConverter = _converter;
        ReplaceDataPaths(_saved);
    }
    // A terrain parameter file of the two descriptions with threading.
    std::string Params(const char* elevation, const char* texture, const char* exaggeration) const
    {
        const std::string path = _dir + "/tiles.xml";
        std::ofstream out(path);
        out << "<?xml version=\"1.0\"?>\n<Terrain_Parameters>\n<Name>Tiles</Name>\n<Surface_Type>2</Surface_Type>\n"
            << "<Elevation_Filename>" << elevation << "</Elevation_Filename>\n<Texture_Filename>" << texture
            << "</Texture_Filename>\n<Tile_Threading>true</Tile_Threading>\n<Vertical_Exag>" << exaggeration
            << "</Vertical_Exag>\n<Vert_Count>5000</Vert_Count>\n</Terrain_Parameters>\n";
        return path;
    }

private:
    std::string _dir;
    DataPathVector _saved;
    LocalCoordConverter _converter;
};

// The sample's tilesets "Set" (2 x 2 tiles on WGS 84, levels 0 .. levels) made by the sample's
// tool from a sample grid of size posts, in dir (Elevation/ and GeoSpecific/).
bool MakeSmallSampleTiles(const TempDir& dir, int size, int levels, koElevationGrid& grid)
{
    const std::string pgm = dir.File("Grid.pgm");
    if (!MakeSampleGrid(grid, size) || !WriteSamplePgm(grid, pgm.c_str()))
        return false;
    SampleTilesOptions options;
    options.tiles = 2;
    options.levels = levels;
    options.shadeSize = size - 1;
    options.maxSize = (size - 1) / 2 + 1;
    return MakeSampleTiles(pgm, dir.Path(), "Set", options);
}

// Looks down on the set from above its centre.
void ViewFromAbove(koTiledGeom& s, float height)
{
    const float cx = (float)kTileMetres, cz = -(float)kTileMetres;
    koDynView view;
    view.Set(FPoint3(cx, height, cz + 10.0f), FPoint3(0.0f, -0.995f, -0.0998f), FPoint3(0.0f, 0.0998f, -0.995f),
             60.0f, 1.0f, 1.0f, 100000.0f);
    s.SetView(view);
}
} // namespace

TEST(koTiledGeom, LevelTableAvailabilityAndTextureSizes)
{
    TempDir dir("kotiled");
    const std::string elevation = dir.Path() + "/e.ini", texture = dir.Path() + "/t.ini";
    // Tile (3, 5) of the texture set holds the pair under test; every other tile 9/2.
    auto rows = [](const char* pair35) {
        std::vector<std::string> lines;
        for (int r = 0; r < 6; ++r)
            lines.push_back("RowLODs " + std::to_string(r) + ": 9/2 9/2 9/2 " + (r == 5 ? pair35 : "9/2"));
        return lines;
    };
    struct Case
    {
        const char* pair;
        const char* suffix;
        bool available;
    } cases[] = {
        {"9/5", "/tile.3-5.db2", true},  {"9/8", "/tile.3-5.db2", false}, {"9/8", "/tile.3-5.db1", true},
        {"9/8", "/tile.3-5.db", true},   {"0/0", "/tile.3-5.db", false},  {"9/5", "/tile.4-5.db", false},
        {"9/5", "/tile.3-5.db-1", false}, {"9/5", "/tile.3-5.dbx", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.pair) + c.suffix);
        WriteDescription(elevation, 4, 6, 9, {});
        WriteDescription(texture, 4, 6, 512, rows(c.pair));
        TiledPtr s(new koTiledGeom);
        ASSERT_TRUE(s->LoadTileList(elevation.c_str(), texture.c_str(), false, false));
        EXPECT_EQ(s->TileFileAvailable((dir.Path() + "/t" + c.suffix).c_str(), true), c.available);
        // The names of another folder are not the table's.
        EXPECT_FALSE(s->TileFileAvailable((dir.Path() + "/x" + c.suffix).c_str(), true));
        // Without a table the file itself decides: none of them exists.
        EXPECT_FALSE(s->TileFileAvailable((dir.Path() + "/e" + c.suffix).c_str(), false));
    }

    // Texture sizes: 2^(9 - 2) from the table, 512 halved twice without one.
    WriteDescription(texture, 4, 6, 512, rows("9/5"));
    TiledPtr table(new koTiledGeom);
    ASSERT_TRUE(table->LoadTileList(elevation.c_str(), texture.c_str(), false, false));
    WriteDescription(texture, 4, 6, 512, {});
    TiledPtr plain(new koTiledGeom);
    ASSERT_TRUE(plain->LoadTileList(elevation.c_str(), texture.c_str(), false, false));
    for (koTiledGeom* s : {table.get(), plain.get()})
    {
        int w = 0, h = 0;
        koTiledGeom::TileTextureSize(3, 5, "unused", 2, s, &w, &h);
        EXPECT_EQ(w, 128);
        EXPECT_EQ(h, 128);
    }
    // Without heights in the description the range is -8192 .. 8192.
    WriteDescription(elevation, 4, 6, 9, {}, false);
    TiledPtr range(new koTiledGeom);
    ASSERT_TRUE(range->LoadTileList(elevation.c_str(), texture.c_str(), false, false));
    float lo = 0.0f, hi = 0.0f;
    range->GetHeightRange(lo, hi);
    EXPECT_EQ(lo, -8192.0f);
    EXPECT_EQ(hi, 8192.0f);
    EXPECT_EQ(koTiledGeom::TileElevationRange(0, 0, "unused", 0, range.get(), &lo, &hi), 1);
    EXPECT_EQ(lo, -8192.0f);
    EXPECT_EQ(hi, 8192.0f);
}

TEST(koTiledGeom, DescriptionsThatFailAndTheOnlyLoad)
{
    TempDir dir("kotiled");
    const std::string elevation = dir.Path() + "/e.ini", texture = dir.Path() + "/t.ini";
    WriteDescription(texture, 1, 1, 8, {});
    TiledPtr missing(new koTiledGeom);
    EXPECT_FALSE(missing->LoadTileList((dir.Path() + "/none.ini").c_str(), texture.c_str(), false, false));
    for (int columns : {0, -3, 5000})
    {
        WriteDescription(elevation, columns, 5000, 9, {});
        TiledPtr refused(new koTiledGeom);
        EXPECT_FALSE(refused->LoadTileList(elevation.c_str(), texture.c_str(), false, false)) << columns;
        EXPECT_EQ(refused->GetPager(), nullptr);
    }
    WriteDescription(elevation, 1, 1, 9, {});
    TiledPtr once(new koTiledGeom);
    EXPECT_TRUE(once->LoadTileList(elevation.c_str(), texture.c_str(), false, false));
    EXPECT_FALSE(once->LoadTileList(elevation.c_str(), texture.c_str(), false, false));
}

TEST(koTiledGeom, VertexTargetSearch)
{
    // From a fresh search (exponent 1): the step is the factor the count is off by, at most 8
    // either way; within 4% nothing changes; the resolution stays within 8000 .. 8e6.
    struct Case
    {
        const char* what;
        float resolution;
        int vertices;
        float next;
    } cases[] = {
        {"within 4% above", 12000.0f, 31100, 12000.0f},
        {"within 4% below", 12000.0f, 28900, 12000.0f},
        {"within 10% still steers", 40000.0f, 32900, 40000.0f * 30000.0f / 32900.0f},
        {"twice too many", 40000.0f, 60000, 20000.0f},
        {"half too few", 40000.0f, 15000, 80000.0f},
        {"far too few: at most 8 times", 40000.0f, 100, 320000.0f},
        {"nothing drawn", 40000.0f, 0, 320000.0f},
        {"not below 8000", 8001.0f, 90000, 8000.0f},
        {"not above 8e6", 8e6f, 10, 8e6f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TiledPtr s(new koTiledGeom);
        EXPECT_EQ(s->GetVertexTarget(), 30000);
        s->SetResolution(c.resolution);
        s->AdaptResolution(c.vertices);
        EXPECT_NEAR(s->GetResolution(), c.next, c.next * 1e-5f);
    }
    // Never above 8e6, however few the vertices.
    TiledPtr s(new koTiledGeom);
    for (int k = 0; k < 2000; ++k)
        s->AdaptResolution(0);
    EXPECT_EQ(s->GetResolution(), koTiledGeom::kMaxResolution);
}

TEST(koTiledGeom, VertexTargetHeldAfterAJump)
{
    // Vertices that grow with the resolution to the power 1.5; the view then jumps to one that
    // draws 6 times as many, and later to one that draws a tenth of them.
    TiledPtr s(new koTiledGeom);
    double scale = 30000.0 / std::pow(200000.0, 1.5);
    auto frame = [&] {
        const int vertices = (int)(scale * std::pow((double)s->GetResolution(), 1.5));
        s->AdaptResolution(vertices);
        return std::abs(vertices - 30000) <= 3000;
    };
    for (int k = 0; k < 20; ++k)
        frame();
    ASSERT_TRUE(frame());
    for (double jump : {6.0, 0.1})
    {
        SCOPED_TRACE(jump);
        scale *= jump;
        frame(); // the frame of the jump
        int late = 0;
        while (!frame() && late < 10)
            ++late;
        EXPECT_LE(late, 2) << "frames after the jump's first until within 10%";
        for (int k = 0; k < 10; ++k)
            EXPECT_TRUE(frame()) << "then it stays within";
    }
}

TEST(koTiledGeom, ExaggerationStaysPositive)
{
    TiledPtr s(new koTiledGeom);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        float in, out;
    } cases[] = {{2.0f, 2.0f}, {25.0f, 10.0f}, {-3.0f, 1e-3f}, {0.0f, 1e-3f}, {nan, 1e-3f}};
    for (const auto& c : cases)
    {
        s->SetVerticalExag(c.in);
        EXPECT_FLOAT_EQ(s->GetVerticalExag(), c.out);
        EXPECT_FLOAT_EQ(s->GetRelativeScale(), c.out / 10.0f);
    }
}

TEST(koTiledGeom, HeightsAtThePostsAndOffTheTiles)
{
    GLContext gl;
    ASSERT_TRUE(gl.Make()) << "no OpenGL context";
    TileSet set(false);
    TiledPtr s(new koTiledGeom);
    s->SetVerticalExag(2.0f);
    ASSERT_TRUE(s->LoadTileList(set.elevation.c_str(), set.texture.c_str(), false, false));
    EXPECT_FLOAT_EQ(s->GetTileSizeX(), (float)kTileMetres);
    EXPECT_FLOAT_EQ(s->GetTileSizeZ(), (float)kTileMetres);
    const int posts = 2 * (set.n - 1) + 1;
    for (int y = 0; y < posts; ++y)
        for (int x = 0; x < posts; ++x)
        {
            SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
            float h = 0.0f;
            ASSERT_TRUE(s->HeightAtEarthPoint(PostPosition(x, y, set.n), h, true));
            EXPECT_NEAR(h, SetHeight(x, y), 0.01f);
            ASSERT_TRUE(s->HeightAtEarthPoint(PostPosition(x, y, set.n), h, false));
            EXPECT_NEAR(h, 2.0f * SetHeight(x, y), 0.02f);
        }
    float h = 0.0f;
    const double inf = std::numeric_limits<double>::infinity();
    for (const DPoint2& off : {DPoint2(kLeft - 10.0, kBottom + 100.0), DPoint2(kLeft + 100.0, kBottom - 10.0),
                               DPoint2(kLeft + 2 * kTileMetres + 10.0, kBottom + 100.0), DPoint2(inf, kBottom)})
        EXPECT_FALSE(s->HeightAtEarthPoint(off, h));

    // Rays: one down from above meets the ground, a horizontal one above it leaves the extents.
    FPoint3 hit;
    ASSERT_TRUE(s->IntersectRay(FPoint3(100.0f, 1200.0f, -100.0f), FPoint3(0.3f, -1.0f, -0.2f), hit));
    float ground = 0.0f;
    ASSERT_TRUE(s->HeightAtWorldPoint(hit, ground));
    EXPECT_NEAR(hit.y, ground, 0.5f);
    EXPECT_FALSE(s->IntersectRay(FPoint3(100.0f, 5000.0f, -100.0f), FPoint3(1.0f, 0.0f, 0.0f), hit));
    EXPECT_TRUE(s->IntersectRay(FPoint3(100.0f, 5000.0f, -100.0f), FPoint3(0.0f, -1.0f, 0.0f), hit));
    EXPECT_FALSE(s->IntersectRay(FPoint3(100.0f, 5000.0f, -100.0f), FPoint3(0.0f, 1.0f, 0.0f), hit));
    const FPoint2 spacing = s->SpacingAtEarthPoint(PostPosition(3, 3, set.n));
    EXPECT_NEAR(spacing.x, kTileMetres / (set.n - 1), 1e-3);
    EXPECT_NEAR(spacing.y, kTileMetres / (set.n - 1), 1e-3);
}

TEST(koTiledGeom, TwoSurfacesEachDrawTheirOwnTiles)
{
    GLContext gl;
    ASSERT_TRUE(gl.Make()) << "no OpenGL context";
    TileSet set(false);
    TiledPtr first(new koTiledGeom), second(new koTiledGeom);
    ASSERT_TRUE(first->LoadTileList(set.elevation.c_str(), set.texture.c_str(), false, false));
    ASSERT_TRUE(second->LoadTileList(set.elevation.c_str(), set.texture.c_str(), false, false));
    for (koTiledGeom* s : {first.get(), second.get(), first.get()})
    {
        ViewFromAbove(*s, 3000.0f);
        // The cache shows a cycle once it is complete.
        for (int frame = 0; frame < 3; ++frame)
            s->RenderDynamic();
        EXPECT_GT(s->GetVerticesDrawn(), 0);
        EXPECT_FALSE(s->IsFirstRender());
    }
}

// The share of the 64 x 64 frame's lower quarter, left and right half apiece, that the surface
// covers when drawn from eye (world metres) with the heading's direction (degrees clockwise
// from north) and 10 degrees down, after enough frames for the cache to hold whole cycles.
static std::pair<double, double> GroundCover(koTiledGeom& s, const FPoint3& eye, float heading)
{
    constexpr int kSize = 64;
    constexpr float kFovy = 60.0f, kNear = 1.0f, kFar = 100000.0f;
    const float h = heading * (float)M_PI / 180.0f, p = 10.0f * (float)M_PI / 180.0f;
    const FPoint3 d(std::sin(h) * std::cos(p), -std::sin(p), -std::cos(h) * std::cos(p));
    const FPoint3 u(std::sin(h) * std::sin(p), std::cos(p), -std::cos(h) * std::sin(p));
    // The side vector d x u points right.
    const FPoint3 r(d.y * u.z - d.z * u.y, d.z * u.x - d.x * u.z, d.x * u.y - d.y * u.x);
    koDynView view;
    view.Set(eye, d, u, kFovy, 1.0f, kNear, kFar);
    std::vector<float> depth(kSize * kSize);
    for (int frame = 0; frame < 12; ++frame)
    {
        glViewport(0, 0, kSize, kSize);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        const double t = kNear * std::tan(kFovy * 0.5 * M_PI / 180.0);
        glFrustum(-t, t, -t, t, kNear, kFar);
        glMatrixMode(GL_MODELVIEW);
        const GLfloat m[16] = {r.x, u.x, -d.x, 0.0f, r.y, u.y, -d.y, 0.0f, r.z, u.z, -d.z, 0.0f,
                               -(r.x * eye.x + r.y * eye.y + r.z * eye.z), -(u.x * eye.x + u.y * eye.y + u.z * eye.z),
                               d.x * eye.x + d.y * eye.y + d.z * eye.z, 1.0f};
        glLoadMatrixf(m);
        s.SetView(view);
        s.RenderDynamic();
    }
    glFinish();
    glReadPixels(0, 0, kSize, kSize, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    int left = 0, right = 0;
    for (int y = 0; y < kSize / 4; ++y)
        for (int x = 0; x < kSize; ++x)
            if (depth[(size_t)y * kSize + x] < 1.0f)
                ++(x < kSize / 2 ? left : right);
    const double half = kSize / 4 * kSize / 2;
    return {left / half, right / half};
}

TEST(koTiledGeom, GroundOnBothSidesOfAnEyeOnATileCorner)
{
    GLContext gl;
    ASSERT_TRUE(gl.Make()) << "no OpenGL context";
    TileSet set(false);
    TiledPtr s(new koTiledGeom);
    ASSERT_TRUE(s->LoadTileList(set.elevation.c_str(), set.texture.c_str(), false, false));
    // The set covers world x 0 .. 800 and z 0 .. -800: its middle is the corner of all four tiles.
    const float corner = (float)kTileMetres;
    for (float heading : {0.0f, 45.0f, 90.0f, 180.0f, 270.0f})
    {
        SCOPED_TRACE(heading);
        const std::pair<double, double> cover = GroundCover(*s, FPoint3(corner, 270.0f, -corner), heading);
        EXPECT_GT(cover.first, 0.95);
        EXPECT_GT(cover.second, 0.95);
    }
    // From the set's south-west corner looking north the ground lies on the right only: the left
    // half of the view is west of the set.
    const std::pair<double, double> cover = GroundCover(*s, FPoint3(0.0f, 200.0f, 0.0f), 0.0f);
    EXPECT_LT(cover.first, 0.05);
    EXPECT_GT(cover.second, 0.95);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST(koTiledGeom, CorruptTilesCostOnlyThemselvesWithAWarning)
{
    GLContext gl;
    ASSERT_TRUE(gl.Make()) << "no OpenGL context";
    TileSet set(false);
    {
        std::ofstream bad(set.HeightTile(1, 0), std::ios::binary | std::ios::trunc);
        bad << "MAGIC=13091\nxsize=999999\nysize=3\n";
    }
    // Tile (0, 1), the south-west one, loses only its texture: a height tile in its place.
    std::filesystem::copy_file(set.HeightTile(0, 1), set.dir.Path() + "/GeoSpecific/colours/tile.0-1.db",
                               std::filesystem::copy_options::overwrite_existing);
    kotest::LogCapture log;
    for (bool threading : {false, true})
    {
        SCOPED_TRACE(threading);
        TiledPtr s(new koTiledGeom);
        ASSERT_TRUE(s->LoadTileList(set.elevation.c_str(), set.texture.c_str(), threading, false));
        ViewFromAbove(*s, 3000.0f);
        for (int frame = 0; frame < 3; ++frame)
            s->RenderDynamic();
        float h = 0.0f;
        // Tile (1, 0): the north-east one.
        EXPECT_FALSE(s->HeightAtEarthPoint(PostPosition(12, 4, set.n), h));
        EXPECT_TRUE(s->HeightAtEarthPoint(PostPosition(4, 4, set.n), h));
        EXPECT_NEAR(h, SetHeight(4, 4), 0.01f);
        EXPECT_TRUE(s->HeightAtEarthPoint(PostPosition(12, 12, set.n), h));
        EXPECT_NEAR(h, SetHeight(12, 12), 0.01f);
        EXPECT_TRUE(s->HeightAtEarthPoint(PostPosition(4, 12, set.n), h));
        EXPECT_NEAR(h, SetHeight(4, 12), 0.01f);
        EXPECT_GT(s->GetVerticesDrawn(), 0);
    }
    EXPECT_NE(log.Text().find("heights/tile.1-0.db' is unreadable or not a height tile"), std::string::npos)
        << log.Text();
    EXPECT_NE(log.Text().find("colours/tile.0-1.db' is unreadable or not a texture tile"), std::string::npos)
        << log.Text();
}

TEST(koTiledGeomThread, TilesLoadOnTheWorkerAndProgressOnTheDrawingThread)
{
    GLContext gl;
    ASSERT_TRUE(gl.Make()) << "no OpenGL context";
    TileSet set;
    static std::vector<int> reports;
    reports.clear();
    TiledPtr s(new koTiledGeom);
    s->SetProgressCallback([](int percent) {
        reports.push_back(percent);
        return true;
    });
    ASSERT_TRUE(s->LoadTileList(set.elevation.c_str(), set.texture.c_str(), true, true));
    ASSERT_NE(s->GetDataCache(), nullptr);
    // The centre tiles were loaded at once, on this thread.
    EXPECT_FALSE(reports.empty());
    EXPECT_EQ(s->GetWorkerLoads(), 0);
    EXPECT_TRUE(s->IsFirstRender());
    // From far above the coarse levels do; close to the ground the finer ones come from the worker.
    ViewFromAbove(*s, 20000.0f);
    s->RenderDynamic();
    EXPECT_FALSE(s->IsFirstRender());
    const size_t reported = reports.size();
    for (int frame = 0; frame < 20000 && s->GetWorkerLoads() == 0; ++frame)
    {
        ViewFromAbove(*s, frame % 2 ? 50.0f : 20000.0f);
        s->RenderDynamic();
    }
    EXPECT_GT(s->GetWorkerLoads(), 0);
    EXPECT_GE(s->GetThreadStarts(), 1);
    EXPECT_GT(s->GetTileLoads(), s->GetWorkerLoads());
    // Progress stops with the first frame.
    EXPECT_EQ(reports.size(), reported);
    for (int p : reports)
    {
        EXPECT_GE(p, 0);
        EXPECT_LE(p, 99);
    }
    float h = 0.0f;
    EXPECT_TRUE(s->HeightAtEarthPoint(PostPosition(8, 8, set.n), h));
}

TEST(koTiledGeomThread, TheWorkerSlotRunsAgainAfterAJoin)
{
    TiledPtr s(new koTiledGeom);
    static std::atomic<int> runs{0};
    runs = 0;
    auto worker = [](worker_arg* job) {
        runs += job->slot;
        return 0;
    };
    worker_arg job{koTiledGeom::kWorkerSlot, nullptr};
    for (int k = 1; k <= 3; ++k)
    {
        koTiledGeom::StartTileThread(worker, &job, s.get());
        koTiledGeom::JoinTileThread(&job, s.get());
        // A second join of the same thread does nothing.
        koTiledGeom::JoinTileThread(&job, s.get());
        EXPECT_EQ(runs.load(), k * koTiledGeom::kWorkerSlot);
    }
    EXPECT_EQ(s->GetThreadStarts(), 3);
    // Slots outside the table are refused; a start without a join is joined as the surface goes.
    worker_arg outside{koTiledGeom::kWorkerSlot + 1, nullptr};
    koTiledGeom::StartTileThread(worker, &outside, s.get());
    EXPECT_EQ(s->GetThreadStarts(), 3);
    koTiledGeom::StartTileThread(worker, &job, s.get());
}

TEST(koTiledGeom, TerrainOfSurfaceTypeTwo)
{
    GLContext gl;
    ASSERT_TRUE(gl.Make()) << "no OpenGL context";
    TileSet set(false);
    DataFolder folder(set.dir.Path());
    auto params = [&](const char* elevation) { return folder.Params(elevation, "colours.ini", "-2"); };
    {
        koTerrain terrain;
        ASSERT_TRUE(terrain.LoadParamFile(params("heights.ini").c_str()));
        terrain.CreateRootGroup();
        ASSERT_TRUE(terrain.CreationStep1());
        koTiledGeom* tiled = terrain.GetTiledSurface();
        ASSERT_NE(tiled, nullptr);
        EXPECT_STREQ(tiled->GetNodeName(), "Tiled Geometry Container");
        EXPECT_EQ(terrain.GetHeightField(), static_cast<koHeightField3d*>(tiled));
        EXPECT_EQ(terrain.GetProjection().UTMZone(), 33);
        EXPECT_EQ(WorldConverter.GetOrigin().x, kLeft);
        EXPECT_EQ(tiled->GetVertexTarget(), 5000);
        // A negative exaggeration is kept positive.
        EXPECT_GT(tiled->GetVerticalExag(), 0.0f);
        EXPECT_NE(tiled->GetDataCache(), nullptr);
        ASSERT_TRUE(terrain.CreationStep2());
        ASSERT_TRUE(terrain.CreationStep3());
        ASSERT_TRUE(terrain.CreationStep4());
        osg::Group* root = terrain.GetRootGroup()->GetOsgNode()->asGroup();
        ASSERT_EQ(root->getNumChildren(), 1u);
        EXPECT_EQ(root->getChild(0), tiled->GetOsgNode());
        float h = 0.0f;
        ASSERT_TRUE(terrain.GetHeightField()->HeightAtEarthPoint(PostPosition(5, 11, set.n), h, true));
        EXPECT_NEAR(h, SetHeight(5, 11), 0.01f);
    }
    {
        // An elevation description that is not one.
        std::ofstream(set.dir.Path() + "/Elevation/broken.ini") << "[TilesetDescription]\nColumns=2\nRows=2\nRowLODs 1: 8/3 8/3\n";
        koTerrain terrain;
        ASSERT_TRUE(terrain.LoadParamFile(params("broken.ini").c_str()));
        terrain.CreateRootGroup();
        EXPECT_FALSE(terrain.CreationStep1());
        EXPECT_EQ(terrain.GetTiledSurface(), nullptr);
        EXPECT_STREQ(terrain.GetErrorText().c_str(), "Tile list load failed.");
    }
    // Descriptions whose tiles are all missing or none of them a height tile: nothing to draw.
    std::filesystem::create_directories(set.dir.Path() + "/Elevation/damaged");
    for (int c = 0; c < 2; ++c)
        for (int r = 0; r < 2; ++r)
            std::ofstream(set.dir.Path() + "/Elevation/damaged/tile." + std::to_string(c) + "-" + std::to_string(r) +
                          ".db")
                << "not a tile";
    for (const char* name : {"missing.ini", "damaged.ini"})
    {
        SCOPED_TRACE(name);
        WriteDescription(set.dir.Path() + "/Elevation/" + name, 2, 2, set.n, {});
        koTerrain terrain;
        ASSERT_TRUE(terrain.LoadParamFile(params(name).c_str()));
        terrain.CreateRootGroup();
        EXPECT_FALSE(terrain.CreationStep1());
        EXPECT_EQ(terrain.GetTiledSurface(), nullptr);
        EXPECT_EQ(terrain.GetErrorText(), koString("Tile list load failed: no height tile of '") + name + "' can be read");
    }
}

TEST(koTiledGeom, SampleTilesAnswerTheirPostsAndTheGridBeneath)
{
    GLContext gl;
    ASSERT_TRUE(gl.Make()) << "no OpenGL context";
    TempDir dir("kotiledsample");
    koElevationGrid grid;
    ASSERT_TRUE(MakeSmallSampleTiles(dir, 65, 1, grid));
    const std::string elevation = dir.File("Elevation/Set.ini");
    TiledPtr s(new koTiledGeom);
    ASSERT_TRUE(s->LoadTileList(elevation.c_str(), dir.File("GeoSpecific/Set.ini").c_str(), false, false));
    const TilesetDescription& d = s->GetElevationDescription();
    ASSERT_EQ(d.Columns, 2);

    // The grid's position of each post through OGR (the grid is on UTM zone 32 north).
    OGRSpatialReference utm, geo;
    utm.importFromEPSG(32632);
    geo.importFromEPSG(4326);
    utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    geo.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> toUtm(OGRCreateCoordinateTransformation(&geo, &utm));
    ASSERT_TRUE(toUtm);
    const double tileX = (d.Extent_Right - d.Extent_Left) / d.Columns, tileY = (d.Extent_Top - d.Extent_Bottom) / d.Rows;
    std::vector<double> differences;
    for (int c = 0; c < d.Columns; ++c)
        for (int r = 0; r < d.Rows; ++r)
        {
            database tile;
            const std::string name =
                dir.File("Elevation/Set/tile." + std::to_string(c) + "-" + std::to_string(r) + ".db");
            ASSERT_EQ(tile.read_db_file(name.c_str()), 1);
            const int n = tile.xsize;
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i)
                {
                    const DPoint2 p(d.Extent_Left + c * tileX + i * tileX / (n - 1),
                                    d.Extent_Top - r * tileY - j * tileY / (n - 1));
                    float h = 0.0f;
                    ASSERT_TRUE(s->HeightAtEarthPoint(p, h, true)) << c << "-" << r << " " << i << "," << j;
                    EXPECT_NEAR(h, tile.get_value(i, j, 0), 0.01f) << c << "-" << r << " " << i << "," << j;
                    double x = p.x, y = p.y;
                    float below = 0.0f;
                    if (toUtm->Transform(1, &x, &y) && grid.HeightAtEarthPoint(DPoint2(x, y), below, true))
                        differences.push_back(std::fabs(h - below));
                }
            tile.release_data();
        }
    ASSERT_GT(differences.size(), 1000u);
    std::sort(differences.begin(), differences.end());
    EXPECT_LE(differences[differences.size() / 2], 0.2);
    EXPECT_LE(differences.back(), 2.0);
    float h = 0.0f;
    EXPECT_FALSE(s->HeightAtEarthPoint(DPoint2(d.Extent_Left - tileX / 10, d.Extent_Top - tileY / 2), h));
    EXPECT_FALSE(s->HeightAtEarthPoint(DPoint2(d.Extent_Left + tileX / 2, d.Extent_Bottom - tileY / 10), h));
}

TEST(koTiledGeom, ImageOverlaysOfAGeographicTilesetSpanTheirExtents)
{
    GLContext gl;
    ASSERT_TRUE(gl.Make()) << "no OpenGL context";
    TempDir dir("kotiledoverlay");
    koElevationGrid grid;
    ASSERT_TRUE(MakeSmallSampleTiles(dir, 33, 0, grid));
    DataFolder folder(dir.Path());
    koTerrain terrain;
    ASSERT_TRUE(terrain.LoadParamFile(folder.Params("Set.ini", "Set.ini", "1").c_str()));
    terrain.CreateRootGroup();
    ASSERT_TRUE(terrain.CreationStep1());
    ASSERT_TRUE(terrain.CreationStep3());
    koTiledGeom* tiled = terrain.GetTiledSurface();
    ASSERT_NE(tiled, nullptr);
    // The middle half of the tileset, in degrees.
    const DRect2& e = tiled->GetEarthExtents();
    const double w = e.right - e.left, h = e.top - e.bottom;
    const DRect2 middle(e.left + w / 4, e.top - h / 4, e.right - w / 4, e.bottom + h / 4);
    // The image's constructor takes the test's reference.
    std::unique_ptr<koImage, void (*)(koImage*)> image(new koImage, [](koImage* i) { i->Release(); });
    ASSERT_TRUE(image->Create(4, 4, 24));
    std::unique_ptr<ProjectedTexture> overlay(terrain.AddImageOverlay(image.get(), middle, GL_DECAL));
    ASSERT_NE(overlay, nullptr);
    const osg::TexGen* texGen = dynamic_cast<const osg::TexGen*>(
        tiled->GetOsgNode()->getStateSet()->getTextureAttribute(overlay->unit, osg::StateAttribute::TEXGEN));
    ASSERT_NE(texGen, nullptr);
    // The image's corners in world units get texture coordinates 0 and 1.
    for (const auto& corner : {std::make_pair(middle.left, middle.bottom), std::make_pair(middle.right, middle.top)})
    {
        float x = 0.0f, z = 0.0f;
        tiled->GetConverter().EarthXYToGround(corner.first, corner.second, x, z);
        const osg::Vec4d p(x, 0.0, z, 1.0);
        const double expected = corner.first == middle.left ? 0.0 : 1.0;
        EXPECT_NEAR(texGen->getPlane(osg::TexGen::S).asVec4() * p, expected, 1e-4);
        EXPECT_NEAR(texGen->getPlane(osg::TexGen::T).asVec4() * p, expected, 1e-4);
    }
}
