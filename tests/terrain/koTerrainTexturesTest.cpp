// SPDX-License-Identifier: MIT
// Terrain textures: the four modes and their materials, failures that leave one plain material,
// the second call with and without a retained source, the texture unit kept once, the derived
// texture's size and colour map, prelighting, and the detail texture with its guards.
#include "terrain/koTerrainTextures.h"

#include "terrain/TParams.h"
#include "terrain/TextureUnitManager.h"

#include "scene/GLSceneFixture.h"
#include "scene/ImageFixtures.h"
#include "support/LogCapture.h"
#include "scene/SceneTestUtil.h"

#include "scene/koGroup.h"
#include "scene/koImage.h"
#include "scene/koMaterial.h"
#include "scene/koMaterialArray.h"
#include "scene/koNativeNode.h"
#include "scene/koTransform.h"

#include "geodata/DataPaths.h"
#include "geodata/HeightColorMap.h"
#include "geodata/koElevationGrid.h"

#include <gtest/gtest.h>

#include <osg/Texture2D>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
// A terrain as the texture code sees it.
class TestTerrain : public koTerrainTextures
{
public:
    // Four units are on offer. The tests count on the numbering starting at 0: the first texture
    // gets unit 0, and -1 means none was taken.
    TestTerrain() { units.InitializeWithCount(4); }

    TParams params;
    koElevationGrid grid;
    // Set to false, this makes GetTextureGrid return null although grid still exists, which stands
    // for a terrain without elevation.
    bool hasGrid = true;
    TextureUnitManager units;
    // Texts passed to ReportTextureError, in order of arrival. They pile up over repeated calls on
    // one terrain.
    std::vector<std::string> errors;
    bool hasSurface = true;
    // 0 stands for no limit: a grid of 65 posts then still gets a texture 64 pixels wide.
    int maxTextureSize = 0;
    // Plain pointer as handed over, with no reference taken here. Use it only while the terrain
    // still holds its detail materials.
    koMaterial* detailMaterial = nullptr;
    float detailTiling = 0, detailDistance = 0;
    // Counts the hand-overs, so a test can tell that ApplyDetailMaterial was not reached from a
    // call that passed zeros.
    int detailCalls = 0;

protected:
    const TParams& GetTextureParams() const override { return params; }
    const koHeightFieldGrid3d* GetTextureGrid() const override { return hasGrid ? &grid : nullptr; }
    TextureUnitManager& GetTextureUnitManager() override { return units; }
    void ReportTextureError(const char* text) override { errors.push_back(text); }
    bool HasDetailSurface() const override { return hasSurface; }
    void ApplyDetailMaterial(koMaterial* material, float tiling, float distance) override
    {
        detailMaterial = material;
        detailTiling = tiling;
        detailDistance = distance;
        ++detailCalls;
    }
    int GetMaxTextureSize() const override { return maxTextureSize; }
};

// columns x rows posts 10 m apart, heights rising to the north (grid row 0 is the south edge, bitmap
// row 0 the north edge).
void MakeRampGrid(koElevationGrid& grid, int columns, int rows)
{
    // The rectangle is given as left, top, right, bottom. Posts sit on the edges, so 9 columns
    // span 8 gaps of 10 m: the grid is 80 m wide, not 90.
    grid.InitGrid(1, DRect2(0, 10.0 * (rows - 1), 10.0 * (columns - 1), 0), 0, 0, columns, rows);
    // ASSERT macros can leave only a function returning void, so the grid comes back through the
    // reference. A failure here ends this helper, not the test that called it.
    ASSERT_TRUE(grid.AllocateStorage());
    // Height depends on the row alone: 9 rows run from 0 to 80. The climb of 10 per 10 m makes a
    // slope of 45 degrees, steep enough for prelighting to show clearly.
    for (int c = 0; c < columns; ++c)
        for (int r = 0; r < rows; ++r)
            grid.StoreValue(c, r, float(10 * r));
    // The range has to be taken after the last StoreValue. A relative colour map spreads its
    // entries between the lowest and highest height, so a scan before the loop would miss the
    // ramp.
    grid.RescanHeightRange();
    grid.PrepareWorld(1.0f);
}

// Data paths pointing at a temp folder with GeoSpecific/ and GeoTypical/, restored afterwards.
class TexturesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // DataPaths is shared by the whole test program, so it is saved before being replaced. The
        // temp folder becomes the only entry, and names such as absent.png cannot be met by a file
        // in some other data folder.
        _saved = DataPaths;
        std::filesystem::create_directories(_folder / "GeoSpecific");
        std::filesystem::create_directories(_folder / "GeoTypical");
        ReplaceDataPaths({koString((_folder / "").c_str())});
    }
    // GoogleTest runs this even when an ASSERT ended the test body early, so the temp folder does
    // not stay in the paths for later tests.
    void TearDown() override { ReplaceDataPaths(_saved); }

    // Full path for writing a file. The terrain parameters normally get only the bare name, which
    // the texture code looks up through the data paths.
    std::string Path(const std::string& name) const { return _folder / name; }
    // Writes a square image of one flat colour. Since no pixel differs from its neighbours, a
    // changed value must come from lighting or from another file, not from the spot that was
    // sampled.
    void WriteImage(const std::string& name, int size, int bands, int value)
    {
        RasterSpec spec;
        spec.width = spec.height = size;
        spec.bands = bands;
        // Bands count from 0, so band 3 is alpha and is fully opaque. A material made from a
        // four-band file is therefore transparent because the band exists, not because of what it
        // holds.
        spec.sample = [value](int, int, int b) { return b == 3 ? 255 : value; };
        ASSERT_TRUE(WriteRaster(Path(name), "PNG", spec));
    }
    // The file exists under an image name but cannot be decoded. The lookup succeeds and the
    // reading fails, unlike with a missing file.
    void WriteGarbage(const std::string& name)
    {
        std::ofstream out(Path(name), std::ios::binary);
        out << "not an image at all";
    }

    TempFolder _folder;
    DataPathVector _saved;
};

// True for the fallback material: no image, white, unlit, with culling on. The null test comes
// first so that a missing material gives false instead of a crash.
bool IsPlain(const koMaterial* m)
{
    return m && !m->GetImage() && m->GetDiffuse() == RGBAf(1, 1, 1, 1) && m->GetAmbient() == RGBf(0.2f, 0.2f, 0.2f) &&
           m->GetCulling() && !m->GetLighting();
}
} // namespace

TEST_F(TexturesTest, ModesAndTheirMaterials)
{
    WriteImage("GeoSpecific/rgb.png", 8, 3, 100);
    WriteImage("GeoSpecific/rgba.png", 8, 4, 100);
    // Neighbouring tiles share their edge pixels, so four tiles of 5 need 20 - 3 = 17 pixels a
    // side.
    WriteImage("GeoSpecific/tiles.png", 4 * 5 - 3, 3, 100); // tile size 5

    struct Case
    {
        const char* name;
        // 0 is no texture, 1 a single image, 2 a set of 4 x 4 tiles and 3 a texture derived from
        // the heights. A number outside these acts like 0 and reports no error.
        int mode;
        const char* file;
        // Text rather than a bool because the parameter is set as a string. For tiles it also
        // selects the way of reading: "false" reads tile by tile, "true" reads the whole image and
        // keeps it.
        const char* retain;
        int materials;
        bool transparent;
        // False means one plain material and no reserved texture unit.
        bool textured;
    };
    const Case cases[] = {
        {"no texture", 0, "", "true", 1, false, false},
        {"single RGB", 1, "rgb.png", "true", 1, false, true},
        {"single RGBA is transparent", 1, "rgba.png", "false", 1, true, true},
        {"tiled, read as tiles", 2, "tiles.png", "false", 16, false, true},
        {"tiled, read whole and kept", 2, "tiles.png", "true", 16, false, true},
        {"derived", 3, "", "true", 1, false, true},
        {"mode out of range", 7, "", "true", 1, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestTerrain t;
        MakeRampGrid(t.grid, 9, 9);
        t.params.SetValueInt("Texture", c.mode);
        // Both file parameters get the same name, so one loop body serves the single and the tiled
        // mode.
        t.params.SetValueString("Texture_Filename", c.file);
        t.params.SetValueString("Texture_4by4", c.file);
        t.params.SetValueInt("Tile_Size", 5);
        t.params.SetValueString("Texture_Retain", c.retain);
        // The y axis points up, so this light falls straight down.
        t.CreateTextures(FPoint3(0, -1, 0));
        // The flag is also set when the mode asks for no texture: it says the work was done, not
        // that an image exists.
        EXPECT_TRUE(t.GetTexturesMade());
        EXPECT_TRUE(t.errors.empty());
        koMaterialArray* materials = t.GetTextureMaterials();
        ASSERT_NE(materials, nullptr);
        // Fatal on purpose: the GetAt calls below rely on this size.
        ASSERT_EQ(materials->GetSize(), c.materials);
        EXPECT_EQ(materials->GetAt(0)->GetTransparent(), c.transparent);
        if (!c.textured)
        {
            EXPECT_TRUE(IsPlain(materials->GetAt(0)));
            EXPECT_EQ(t.GetTextureUnit(), -1);
            continue;
        }
        EXPECT_EQ(t.GetTextureUnit(), 0);
        for (int i = 0; i < materials->GetSize(); ++i)
        {
            const koMaterial* m = materials->GetAt(i);
            EXPECT_TRUE(m->GetCulling()); // the culling flag is false
            EXPECT_FALSE(m->GetLighting());
            if (c.mode == 2) // column after column
            {
                // The array is filled one column at a time: index 6 is column 6 / 4 = 1, row 6 % 4
                // = 2. Swapping the two would put the tiles in mirrored places on the terrain.
                EXPECT_EQ(m->GetImage(), t.GetTiledTexture().GetImageTile(i / 4, i % 4)) << i;
            }
            else
            {
                EXPECT_EQ(m->GetImage(), t.GetWorkingImage());
            }
        }
        if (c.mode == 1)
        {
            // Without retain, source and working image are one object, so prelighting overwrites
            // the pixels that were read. With retain they are two, and the source stays as it was
            // read.
            EXPECT_EQ(t.GetSourceImage() == t.GetWorkingImage(), std::string(c.retain) == "false");
        }
    }
}

TEST_F(TexturesTest, FailuresLeaveOnePlainMaterial)
{
    WriteGarbage("GeoSpecific/broken.png");
    WriteGarbage("GeoSpecific/broken17.png");
    // Tiles of 5 pixels need 17 x 17: these are tiles of 4 and a file too narrow.
    WriteImage("GeoSpecific/tiles13.png", 13, 3, 100);
    {
        // WriteImage makes only squares. This file has the 17 rows needed but just 16 columns, so
        // a check of the height alone would let it through.
        RasterSpec spec;
        spec.width = 16;
        spec.height = 17;
        spec.bands = 3;
        spec.sample = [](int, int, int) { return 100; };
        ASSERT_TRUE(WriteRaster(Path("GeoSpecific/narrow.png"), "PNG", spec));
    }
    struct Case
    {
        const char* name;
        int mode;
        const char* file;
        const char* retain;
        // True when a file was found but could not be used, which reaches ReportTextureError. A
        // file that is merely missing is noted in the log only.
        bool errorText;
    };
    const Case cases[] = {
        {"missing single", 1, "absent.png", "true", false},
        {"missing tiled", 2, "absent.png", "false", false},
        {"unreadable single", 1, "broken.png", "false", true},
        {"unreadable single, retained", 1, "broken.png", "true", true},
        {"unreadable tiled", 2, "broken17.png", "false", true},
        {"unreadable tiled, retained", 2, "broken17.png", "true", true},
        // Read as tiles or whole and kept, a file of the wrong size fails alike.
        {"tiled too small", 2, "tiles13.png", "false", true},
        {"tiled too small, retained", 2, "tiles13.png", "true", true},
        {"tiled too narrow", 2, "narrow.png", "false", true},
        {"tiled too narrow, retained", 2, "narrow.png", "true", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        kotest::LogCapture log;
        TestTerrain t;
        MakeRampGrid(t.grid, 9, 9);
        t.params.SetValueInt("Texture", c.mode);
        t.params.SetValueString("Texture_Filename", c.file);
        t.params.SetValueString("Texture_4by4", c.file);
        t.params.SetValueInt("Tile_Size", 5);
        t.params.SetValueString("Texture_Retain", c.retain);
        // Repeating the failure checks that the fallback does not pile up: after three calls there
        // is still one material and no unit taken.
        for (int call = 0; call < 3; ++call)
            t.CreateTextures(FPoint3(0, -1, 0));
        ASSERT_EQ(t.GetTextureMaterials()->GetSize(), 1);
        EXPECT_TRUE(IsPlain(t.GetTextureMaterials()->GetAt(0)));
        EXPECT_EQ(t.GetTextureUnit(), -1);
        if (c.errorText)
        {
            ASSERT_FALSE(t.errors.empty());
            EXPECT_EQ(t.errors[0], "Failed to load texture.");
            EXPECT_NE(log.Text().find("  Failed to load texture.\n"), std::string::npos);
        }
        else
        {
            EXPECT_TRUE(t.errors.empty());
            // The wording separates the two failures: "find" for a name the lookup did not
            // resolve, "load" for a file that was there but unusable.
            EXPECT_NE(log.Text().find("  Failed to find texture.\n"), std::string::npos);
        }
    }
}

TEST_F(TexturesTest, DerivedTextureSizeFollowsGridAndGraphicsLimit)
{
    struct Case
    {
        int columns;
        int limit;
        int size;
    };
    // 65 posts give 64 pixels. A limit of 32 cuts that to 32, a limit of 0 is ignored, and a limit
    // of 128 does not enlarge the texture.
    const Case cases[] = {{65, 32, 32}, {65, 0, 64}, {65, 128, 64}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.limit);
        TestTerrain t;
        MakeRampGrid(t.grid, c.columns, c.columns);
        t.maxTextureSize = c.limit;
        t.params.SetValueInt("Texture", 3);
        t.CreateTextures(FPoint3(0, -1, 0));
        EXPECT_EQ(t.GetWorkingImage()->GetWidth(), c.size);
        EXPECT_EQ(t.GetWorkingImage()->GetHeight(), c.size);
        // GetPixel24, used by the other tests on derived textures, depends on this depth.
        EXPECT_EQ(t.GetWorkingImage()->GetDepth(), 24);
    }
    // Without a grid there is nothing to derive from.
    TestTerrain none;
    none.hasGrid = false;
    none.params.SetValueInt("Texture", 3);
    none.CreateTextures(FPoint3(0, -1, 0));
    ASSERT_EQ(none.GetTextureMaterials()->GetSize(), 1);
    EXPECT_TRUE(IsPlain(none.GetTextureMaterials()->GetAt(0)));
}

TEST_F(TexturesTest, MissingColourMapGivesTheBuiltInMap)
{
    TestTerrain t;
    MakeRampGrid(t.grid, 17, 17);
    t.params.SetValueInt("Texture", 3);
    // Prelighting is off so that the pixels carry the map's colours unchanged.
    t.params.SetValueString("Pre-Light", "false");
    t.params.SetValueString("Color_Map", "absent.cmt");
    t.CreateTextures(FPoint3(0, -1, 0));
    const HeightColorMap* map = t.GetColorMap();
    ASSERT_NE(map, nullptr);
    // Five entries are the mark of the built-in map. The other colour map tests use a file with
    // two entries, so the count alone tells which map is in use.
    ASSERT_EQ(map->EntryCount(), 5);
    EXPECT_TRUE(map->IsRelative());
    // Lowest (south edge, bottom row) green, highest (north edge, top row) near white.
    RGBi low, high;
    koImage* image = t.GetWorkingImage();
    // The column does not matter, as the ramp changes only from south to north. The last bitmap
    // row is the south edge, where the height is 0.
    image->GetPixel24(8, image->GetHeight() - 1, low);
    image->GetPixel24(8, 0, high);
    EXPECT_NEAR(low.g, 144, 8);
    EXPECT_LT(low.r, 48);
    EXPECT_GT(high.r, 200);
    EXPECT_GT(high.b, 200);
}

TEST_F(TexturesTest, ColourMapIsFoundUnderGeoTypical)
{
    {
        // The inner block closes the stream, which writes the file out before CreateTextures reads
        // it.
        std::ofstream out(Path("GeoTypical/two.cmt"));
        // The map is relative, so elev 0 means the lowest height of the grid and elev 1 the
        // highest, not metres.
        out << "colormap1\nblend: 0\nrelative: 1\nsize 2\n\telev 0 color 255 0 0\n\telev 1 color 0 0 255\n";
    }
    TestTerrain t;
    MakeRampGrid(t.grid, 9, 9);
    t.params.SetValueInt("Texture", 3);
    t.params.SetValueString("Pre-Light", "false");
    t.params.SetValueString("Color_Map", "two.cmt");
    t.CreateTextures(FPoint3(0, -1, 0));
    ASSERT_EQ(t.GetColorMap()->EntryCount(), 2);
    RGBi low;
    t.GetWorkingImage()->GetPixel24(4, t.GetWorkingImage()->GetHeight() - 1, low);
    // The file switches blending off, so the lowest pixel is the first entry exactly and needs no
    // tolerance.
    EXPECT_EQ(low.r, 255);
    EXPECT_EQ(low.b, 0);
}

TEST_F(TexturesTest, ColourMapNamedOutsideTheDataFoldersIsRefused)
{
    {
        std::ofstream out(Path("GeoTypical/two.cmt"));
        out << "colormap1\nblend: 0\nrelative: 1\nsize 2\n\telev 0 color 255 0 0\n\telev 1 color 0 0 255\n";
    }
    // One name is a full path, the other climbs out of the folder with "..". Both lead to a file
    // that exists, so falling back to the built-in map shows that the name was refused, not that
    // the file was missing.
    for (const std::string& name : {Path("GeoTypical/two.cmt"), std::string("../GeoTypical/two.cmt")})
    {
        SCOPED_TRACE(name);
        kotest::LogCapture log;
        TestTerrain t;
        MakeRampGrid(t.grid, 9, 9);
        t.params.SetValueInt("Texture", 3);
        t.params.SetValueString("Pre-Light", "false");
        t.params.SetValueString("Color_Map", name.c_str());
        t.CreateTextures(FPoint3(0, -1, 0));
        EXPECT_EQ(t.GetColorMap()->EntryCount(), 5); // the built-in map
        EXPECT_NE(log.Text().find("Refusing data file name '" + name + "'"), std::string::npos);
    }
}

TEST_F(TexturesTest, SecondCallWithoutRetainReadsTheFileAgain)
{
    WriteImage("GeoSpecific/a.png", 8, 3, 100);
    TestTerrain t;
    MakeRampGrid(t.grid, 9, 9);
    t.params.SetValueInt("Texture", 1);
    t.params.SetValueString("Texture_Filename", "a.png");
    t.params.SetValueString("Texture_Retain", "false");
    t.params.SetValueString("Pre-Light", "false");
    t.CreateTextures(FPoint3(0, -1, 0));
    // Kept to compare identity after the second call, which must refill the same image and leave
    // the same material in the array.
    koImage* working = t.GetWorkingImage();
    koMaterial* material = t.GetTextureMaterials()->GetAt(0);

    // The new flat value shows which reading the pixels come from: 100 would be left over from the
    // first call, 200 is the second.
    WriteImage("GeoSpecific/a.png", 8, 3, 200);
    t.CreateTextures(FPoint3(0, -1, 0));
    EXPECT_EQ(t.GetWorkingImage(), working); // the same images
    ASSERT_EQ(t.GetTextureMaterials()->GetSize(), 1); // and no new material
    EXPECT_EQ(t.GetTextureMaterials()->GetAt(0), material);
    RGBi p;
    working->GetPixel24(3, 3, p);
    EXPECT_EQ(p.r, 200);
    // The texture shows the pixels read now.
    EXPECT_EQ(material->GetOsgTexture()->getImage(), working->GetOsgImage());
    EXPECT_EQ(t.GetTextureUnit(), 0);
    // Reserving a unit here shows how many were used: the answer is 1 if only unit 0 was taken,
    // and would be 2 if the second call had reserved another.
    EXPECT_EQ(t.units.ReserveUnit(), 1); // one unit for all the calls
}

TEST_F(TexturesTest, SecondCallWithRetainPrelightsFromTheUnlitSource)
{
    WriteImage("GeoSpecific/a.png", 9, 3, 200);
    TestTerrain t;
    MakeRampGrid(t.grid, 9, 9);
    t.params.SetValueInt("Texture", 1);
    t.params.SetValueString("Texture_Filename", "a.png");
    t.params.SetValueString("Texture_Retain", "true");
    t.params.SetValueString("Pre-Light", "true");
    // The slope faces south and up, about (0, 0.707, 0.707) with z to the south. Its product with
    // the direction towards the light, (0, 0.5, -0.866), is about -0.26, so the ground is turned
    // away from the light and the lit pixel must differ from the source.
    const FPoint3 light(0.0f, -0.5f, 0.866f); // from the north, low: the ramp rises to the north
    t.CreateTextures(light);
    RGBi source, lit;
    t.GetSourceImage()->GetPixel24(4, 4, source);
    t.GetWorkingImage()->GetPixel24(4, 4, lit);
    EXPECT_EQ(source.r, 200);     // the source stays unlit
    EXPECT_NE(lit.r, source.r);   // the working image is lit

    // With the file gone, an equal pixel after the second call can only come from the retained
    // source.
    std::filesystem::remove(Path("GeoSpecific/a.png")); // nothing is read again
    t.CreateTextures(light);
    RGBi again;
    t.GetWorkingImage()->GetPixel24(4, 4, again);
    EXPECT_EQ(again.r, lit.r); // lit once from the unlit copy, not twice
    EXPECT_EQ(t.GetTextureMaterials()->GetSize(), 1);
    EXPECT_TRUE(t.errors.empty());
}

// A texture that could not be had on the first call, but can on a later one, replaces the plain
// material instead of being marked modified on it.
TEST_F(TexturesTest, LaterSuccessReplacesThePlainMaterial)
{
    struct Case
    {
        const char* name;
        int mode;
        const char* retain;
        // Chooses between the two ways the first call can fail, unreadable or missing. Both must
        // leave the terrain able to recover.
        bool garbageFirst; // else missing first
        int materials;
    };
    const Case cases[] = {
        {"single, unreadable, not retained", 1, "false", true, 1},
        {"single, missing, retained", 1, "true", false, 1},
        {"tiled, missing, not retained", 2, "false", false, 16},
        {"tiled, unreadable, retained", 2, "true", true, 16},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The cases share one temp folder, so the image written by the previous case has to go
        // first. Removing a file that does not exist is no error: std::filesystem::remove just
        // returns false.
        std::filesystem::remove(Path("GeoSpecific/a.png"));
        if (c.garbageFirst)
            WriteGarbage("GeoSpecific/a.png");
        TestTerrain t;
        MakeRampGrid(t.grid, 9, 9);
        t.params.SetValueInt("Texture", c.mode);
        t.params.SetValueString("Texture_Filename", "a.png");
        t.params.SetValueString("Texture_4by4", "a.png");
        t.params.SetValueInt("Tile_Size", 3);
        t.params.SetValueString("Texture_Retain", c.retain);
        t.CreateTextures(FPoint3(0, -1, 0));
        ASSERT_EQ(t.GetTextureMaterials()->GetSize(), 1);
        // Checks the starting point. Without a plain material here, the replacement below would
        // prove nothing.
        ASSERT_TRUE(IsPlain(t.GetTextureMaterials()->GetAt(0)));

        std::filesystem::remove(Path("GeoSpecific/a.png"));
        WriteImage("GeoSpecific/a.png", 9, 3, 100); // 4 x 3 - 3
        // The same terrain object is used again. In the tiled cases its array must grow from the
        // one plain material to 16.
        t.CreateTextures(FPoint3(0, -1, 0));
        ASSERT_EQ(t.GetTextureMaterials()->GetSize(), c.materials);
        const koMaterial* m = t.GetTextureMaterials()->GetAt(0);
        EXPECT_FALSE(IsPlain(m));
        if (c.mode == 1)
        {
            EXPECT_EQ(m->GetImage(), t.GetWorkingImage());
        }
        else
        {
            EXPECT_EQ(m->GetImage(), t.GetTiledTexture().GetImageTile(0, 0));
        }
        ASSERT_NE(m->GetImage(), nullptr);
        RGBi p;
        m->GetImage()->GetPixel24(1, 1, p);
        // Lighting may shift the value, so anything from 40 to 160 passes.
        EXPECT_NEAR(p.r, 100, 60); // prelit, but from the file's pixels
        EXPECT_GT(p.r, 0);
    }
}

TEST_F(TexturesTest, DetailTexture)
{
    WriteImage("GeoTypical/detail.png", 8, 3, 90);
    struct Case
    {
        const char* name;
        const char* file;
        bool surface;
        const char* scale;
        bool applied;
        // Text expected in the log, or null when the case does not check it.
        const char* logged;
    };
    const Case cases[] = {
        {"found under GeoTypical", "detail.png", true, "4", true, nullptr},
        {"missing file", "absent.png", true, "4", false, nullptr},
        {"no dynamic surface", "detail.png", false, "4", false, "Detail texture skipped"},
        {"scale 0", "detail.png", true, "0", false, "Detail texture skipped"},
        {"negative scale", "detail.png", true, "-2", false, "Detail texture skipped"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        kotest::LogCapture log;
        TestTerrain t;
        MakeRampGrid(t.grid, 9, 9); // 80 m wide
        t.hasSurface = c.surface;
        t.params.SetValueString("DTexture_Name", c.file);
        t.params.SetValueString("DTexture_Scale", c.scale);
        t.params.SetValueString("DTexture_Distance", "750");
        t.CreateDetailTexture();
        // The surface must not be touched at all in the refused cases, not even with a null
        // material.
        EXPECT_EQ(t.detailCalls, c.applied ? 1 : 0);
        if (c.logged)
        {
            EXPECT_NE(log.Text().find(c.logged), std::string::npos);
        }
        if (!c.applied)
        {
            // Unlike CreateTextures, a detail texture that cannot be made leaves no plain material
            // behind: the array itself stays null.
            EXPECT_EQ(t.GetDetailMaterials(), nullptr);
            continue;
        }
        ASSERT_NE(t.GetDetailMaterials(), nullptr);
        ASSERT_EQ(t.GetDetailMaterials()->GetSize(), 1);
        koMaterial* m = t.GetDetailMaterials()->GetAt(0);
        EXPECT_EQ(t.detailMaterial, m);
        // The scale is the width in metres of one repeat, so 80 m at scale 4 gives 20 repeats.
        // This division is why a scale of 0 or below is turned down.
        EXPECT_FLOAT_EQ(t.detailTiling, 80.0f / 4.0f);
        EXPECT_FLOAT_EQ(t.detailDistance, 750.0f);
        EXPECT_TRUE(m->GetTransparent());
        // Half opacity lets the terrain texture show through the detail laid over it.
        EXPECT_FLOAT_EQ(m->GetDiffuse().a, 0.5f);
        EXPECT_NE(m->GetImage(), nullptr);
    }
}

// The derived, prelit texture drawn through its material on a real OpenGL context: the pixels on
// the screen are the texture's (within the 16-bit storage the texture asks for).
using TexturesGL = GLSceneFixture;

TEST_F(TexturesGL, DerivedPrelitTextureDraws)
{
    TestTerrain t;
    MakeRampGrid(t.grid, 33, 33);
    // The limit of the real context is used, as the texture is actually uploaded here.
    t.maxTextureSize = GraphicsMaxTextureSize();
    t.params.SetValueInt("Texture", 3);
    t.params.SetValueString("Pre-Light", "true");
    t.params.SetValueString("Texture_Retain", "true");
    // This light runs parallel to the 45 degree slope, falling as fast as it moves south, so it
    // adds no direct light and the lit pixel comes out different from the source.
    t.CreateTextures(FPoint3(0.0f, -0.7f, 0.7f));
    ASSERT_EQ(t.GetTextureMaterials()->GetSize(), 1);
    koImage* image = t.GetWorkingImage();
    ASSERT_EQ(image->GetWidth(), 32);
    RGBi lit, unlit;
    // Pixel (16, 16) is at the middle of the 32 x 32 image, matching the screen centre read back
    // below.
    image->GetPixel24(16, 16, lit);
    t.GetSourceImage()->GetPixel24(16, 16, unlit);
    EXPECT_FALSE(lit == unlit);

    // A quad filling the view 10 units in front of the camera, texture coordinates 0..1.
    osg::ref_ptr<osg::Geode> geode = MakeQuadGeode(-10, -10, 10, 10, osg::Vec4(1, 1, 1, 1));
    osg::Geometry* geometry = geode->getDrawable(0)->asGeometry();
    osg::ref_ptr<osg::Vec2Array> uv = new osg::Vec2Array;
    // One coordinate for each corner, going round the quad. The order has to match the order of
    // the corners in the geometry, or the image would be twisted.
    uv->push_back(osg::Vec2(0, 0));
    uv->push_back(osg::Vec2(1, 0));
    uv->push_back(osg::Vec2(1, 1));
    uv->push_back(osg::Vec2(0, 1));
    geometry->setTexCoordArray(0, uv.get());
    // The geometry uses the material's own state set, so the drawing goes through the texture and
    // settings that CreateTextures made.
    geometry->setStateSet(t.GetTextureMaterials()->GetAt(0)->GetOsgStateSet());

    koGroup* root = new koGroup;
    koTransform* place = new koTransform;
    // Moves the quad down the negative z axis, the way an OpenGL camera looks by default.
    place->TranslatePost(FPoint3(0, 0, -10));
    place->AddChild(new koNativeNode(geode.get()));
    root->AddChild(place);
    _scene->SetRootGroup(root);
    DrawFrame();
    const std::array<int, 3> centre = Pixel(Width / 2, Height / 2);
    // Sixteen bits a pixel leave about five for a channel, which makes steps of about 8. The
    // tolerance of 10 covers one such step.
    EXPECT_NEAR(centre[0], lit.r, 10);
    EXPECT_NEAR(centre[1], lit.g, 10);
    EXPECT_NEAR(centre[2], lit.b, 10);
    // The clean-up goes from the outside in: the scene lets go of the root, the geometry of the
    // material's state set, and this test of the geode. DropNative on the root comes last, when
    // nothing here uses the tree any more.
    _scene->SetRootGroup(nullptr);
    geometry->setStateSet(nullptr);
    geode = nullptr; // the wrapper is the geode's only owner again
    root->DropNative();
}
