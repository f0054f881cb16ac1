// SPDX-License-Identifier: MIT
// Step 5's water and head-up overlay: the ocean and horizon tiles by "Ocean_Plane" and
// "Horizon", the plain ocean without its texture, the ocean level, the "HUD_Overlay" sprite, and
// the image overlay's planes and extents.
#include "terrain/koTerrain.h"

#include "geodata/BTFixture.h"
#include "geodata/DataPaths.h"
#include "scene/GLSceneFixture.h"
#include "scene/ImageFixtures.h"
#include "scene/ProjectedTexture.h"
#include "scene/ScreenSprite.h"
#include "scene/koGeom.h"
#include "scene/koCamera.h"
#include "scene/koGroup.h"
#include "scene/koImage.h"
#include "scene/koMaterial.h"
#include "scene/koMesh.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "terrain/koDynTerrainGeom.h"
#include "terrain/koMovGeom.h"

#include <gtest/gtest.h>

#include <osg/TexGen>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace
{
// A data folder with a 400 m x 400 m grid whose posts rise from 10 m to 50 m, an optional ocean
// texture and a 12 x 6 HUD image, the data paths pointing at it while the test runs.
class WaterFolder
{
public:
    explicit WaterFolder(bool oceanTexture)
    {
        for (const char* sub : {"Elevation", "GeoTypical"})
            fs::create_directories(fs::path(_tmp.Path()) / sub);
        BTSpec spec;
        spec.columns = spec.rows = 5;
        spec.left = spec.bottom = 0;
        spec.right = spec.top = 400;
        spec.heights = [](int c, int r) { return 10.0f + 5.0f * static_cast<float>(c + r); };
        EXPECT_TRUE(WriteFileBytes(_tmp.File("Elevation/rise.bt"), MakeBT(spec)));
        RasterSpec image;
        image.sample = [](int, int, int b) { return b == 2 ? 200 : 40; };
        if (oceanTexture)
        {
            EXPECT_TRUE(WriteRaster(_tmp.File("GeoTypical/ocean1_256.jpg"), "JPEG", image));
        }
        image.width = 12;
        image.height = 6;
        EXPECT_TRUE(WriteRaster(_tmp.File("hud.png"), "PNG", image));
        _saved = DataPathList();
        ReplaceDataPaths({koString((_tmp.Path() + "/").c_str())});
    }
    ~WaterFolder()
    {
        ReplaceDataPaths(_saved);
        ClearImageCache();
    }
    std::string File(const std::string& name) const { return _tmp.File(name); }

    // The terrain built through step 5 with the extra parameter tags.
    bool Build(koTerrain& t, const std::string& tags) const
    {
        std::ofstream(File("water.xml")) << "<?xml version=\"1.0\"?>\n<Terrain_Parameters><Name>Water</Name>"
                                            "<Elevation_Filename>rise.bt</Elevation_Filename><LOD_Method>4</LOD_Method>"
                                         << tags << "</Terrain_Parameters>\n";
        if (!t.LoadParamFile(File("water.xml").c_str()))
            return false;
        t.CreateRootGroup();
        return t.CreationStep1() && t.CreationStep2() && t.CreationStep3() && t.CreationStep4() &&
               t.CreationStep5();
    }

private:
    kotest::TempDir _tmp{"kowater"};
    DataPathVector _saved;
};

std::string Tag(const char* name, const std::string& value)
{
    return std::string("<") + name + ">" + value + "</" + name + ">";
}

int Tiles(koMovGeom* plane)
{
    return plane ? plane->GetGeom()->MeshCount() : 0;
}

// The material of every tile of the plane, which must exist; the first one's.
koMaterial* TileMaterial(koMovGeom* plane)
{
    koGeom* geom = plane->GetGeom();
    koMaterial* first = geom->MaterialAt(geom->MeshAt(0)->GetMatIndex());
    for (int i = 0; i < geom->MeshCount(); ++i)
        EXPECT_EQ(geom->MaterialAt(geom->MeshAt(i)->GetMatIndex()), first) << "tile " << i;
    EXPECT_NE(first, nullptr);
    return first;
}
} // namespace

TEST(TerrainOcean, TilesByOceanAndHorizonWithAndWithoutTheTexture)
{
    struct Case
    {
        bool ocean, horizon, texture;
        int oceanTiles, horizonTiles; // -1: no plane
    };
    const Case cases[] = {
        {true, false, true, 1, -1},   {true, true, true, 121, 120}, {false, true, true, -1, 120},
        {false, false, true, -1, -1}, {true, false, false, 1, -1},  {true, true, false, 121, 120},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "ocean " << c.ocean << ", horizon " << c.horizon << ", texture "
                                        << c.texture);
        WaterFolder folder(c.texture);
        kotest::LogCapture log;
        koTerrain t;
        ASSERT_TRUE(folder.Build(t, Tag("Ocean_Plane", c.ocean ? "true" : "false") +
                                 Tag("Horizon", c.horizon ? "true" : "false")));
        koMovGeom* ocean = t.GetOceanPlane();
        koMovGeom* horizon = t.GetHorizonPlane();
        ASSERT_EQ(ocean != nullptr, c.oceanTiles >= 0);
        ASSERT_EQ(horizon != nullptr, c.horizonTiles >= 0);
        // The surface stays the root group's first child.
        EXPECT_NE(t.GetRootGroup()->ChildAt(0), ocean);
        if (ocean)
        {
            EXPECT_STREQ(ocean->GetNodeName(), "Ocean plane");
            EXPECT_TRUE(t.GetRootGroup()->HasChild(ocean));
            EXPECT_EQ(Tiles(ocean), c.oceanTiles);
            koMaterial* water = TileMaterial(ocean);
            ASSERT_NE(water, nullptr);
            EXPECT_FLOAT_EQ(water->GetDiffuse().a, 0.5f);
            EXPECT_EQ(water->GetOsgTexture() != nullptr, c.texture);
            EXPECT_EQ(log.Text().find("the ocean is plain") == std::string::npos, c.texture);
            EXPECT_FLOAT_EQ(ocean->GetTranslation().y, -20.0f); // the default level
        }
        if (horizon)
        {
            EXPECT_STREQ(horizon->GetNodeName(), "Horizon plane");
            EXPECT_EQ(Tiles(horizon), c.horizonTiles);
            koMaterial* ground = TileMaterial(horizon);
            ASSERT_NE(ground, nullptr);
            EXPECT_EQ(ground->GetDiffuse(), RGBAf(1.0f, 0.8f, 0.6f, 1.0f));
            // At the terrain's lowest height, without the ocean's texture coordinates.
            EXPECT_FLOAT_EQ(horizon->GetGeom()->MeshAt(0)->GetVertex(0).y, 10.0f);
            EXPECT_FALSE(horizon->GetGeom()->MeshAt(0)->HasVertexTexCoords());
        }
    }
}

TEST(TerrainOcean, TilesSpanElevenTerrainsAndTheLevelMovesTheOcean)
{
    WaterFolder folder(true);
    koTerrain t;
    ASSERT_TRUE(folder.Build(t, Tag("Ocean_Plane", "true") + Tag("Horizon", "true") + Tag("Ocean_Plane_Level", "3.5")));
    const FRect2& w = t.GetHeightField()->GetWorldExtents();
    const float width = w.right - w.left, depth = w.bottom - w.top;
    ASSERT_GT(width, 0.0f);
    ASSERT_GT(depth, 0.0f);
    for (koMovGeom* plane : {t.GetOceanPlane(), t.GetHorizonPlane()})
    {
        FBox3 box;
        plane->GetGeom()->ComputeBoundBox(box);
        EXPECT_NEAR(box.min.x, w.left - 5 * width, 1e-2f);
        EXPECT_NEAR(box.max.x, w.right + 5 * width, 1e-2f);
        EXPECT_NEAR(box.min.z, w.top - 5 * depth, 1e-2f);
        EXPECT_NEAR(box.max.z, w.bottom + 5 * depth, 1e-2f);
    }
    // The terrain's own tile of ocean is the terrain's rectangle, its texture repeated 5 times.
    koMesh* own = nullptr;
    koGeom* water = t.GetOceanPlane()->GetGeom();
    for (int i = 0; i < water->MeshCount() && !own; ++i)
    {
        FBox3 box;
        water->MeshAt(i)->GetBounds(box);
        if (std::fabs(box.min.x - w.left) < 1e-2f && std::fabs(box.min.z - w.top) < 1e-2f)
            own = water->MeshAt(i);
    }
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->VertexCount(), 4);
    EXPECT_EQ(own->GetPrimType(), koMeshBase::TriangleStrip);
    float maxS = 0.0f;
    for (int i = 0; i < 4; ++i)
        maxS = std::max(maxS, own->GetTexCoord(i).x);
    EXPECT_FLOAT_EQ(maxS, 5.0f);

    EXPECT_FLOAT_EQ(t.GetOceanPlane()->GetTranslation().y, 3.5f);
    t.SetOceanPlaneLevel(-7.25f);
    EXPECT_FLOAT_EQ(t.GetOceanPlane()->GetTranslation().y, -7.25f);
    EXPECT_FLOAT_EQ(t.GetParams().GetValueFloat("Ocean_Plane_Level"), -7.25f);
    // The horizon stays where it is.
    EXPECT_FLOAT_EQ(t.GetHorizonPlane()->GetTranslation().y, 0.0f);
}

TEST(TerrainHUD, OverlaySpriteByItsParameter)
{
    struct Case
    {
        const char* value;
        bool made;
        float left, bottom; // of the 12 x 6 sprite
        const char* says;   // in the log when no overlay is made ("" for nothing)
    };
    const Case cases[] = {
        {"hud.png,10,20", true, 10, 20, ""},
        {"hud.png,,,0,5", true, 0, 5, ""}, // runs of commas count as one
        {"missing.png,1,1", false, 0, 0, "HUD overlay 'missing.png' not found or not read."},
        {"../hud.png,1,1", false, 0, 0, "HUD overlay '../hud.png' not found or not read."},
        {"hud.png,10", false, 0, 0, "HUD overlay 'hud.png,10' is not \"file,x,y\": no overlay."},
        {"", false, 0, 0, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        WaterFolder folder(false);
        koTerrain t;
        kotest::LogCapture log;
        ASSERT_TRUE(folder.Build(t, Tag("HUD_Overlay", c.value)));
        ASSERT_EQ(t.GetOverlayGroup() != nullptr, c.made);
        if (!c.made)
        {
            EXPECT_EQ(t.GetHudSprite(), nullptr);
            if (*c.says)
                EXPECT_NE(log.Text().find(c.says), std::string::npos) << log.Text();
            else
                EXPECT_EQ(log.Text().find("HUD overlay"), std::string::npos) << log.Text();
            continue;
        }
        EXPECT_STREQ(t.GetOverlayGroup()->GetNodeName(), "Overlay");
        // Drawn over the view: under the terrain's root group, through its node "HUD".
        ASSERT_NE(t.GetHudNode(), nullptr);
        EXPECT_STREQ(t.GetHudNode()->GetNodeName(), "HUD");
        EXPECT_TRUE(t.GetRootGroup()->HasChild(t.GetHudNode()));
        ASSERT_EQ(t.GetOverlayGroup()->GetOsgNode()->getNumParents(), 1u);
        EXPECT_EQ(t.GetOverlayGroup()->GetOsgNode()->getParent(0)->getParent(0), t.GetHudNode()->GetOsgNode());
        ScreenSprite* sprite = t.GetHudSprite();
        ASSERT_NE(sprite, nullptr);
        EXPECT_TRUE(t.GetOverlayGroup()->HasChild(sprite->GetGeom()));
        const float corners[4][2] = {{c.left, c.bottom},
                                     {c.left + 12, c.bottom},
                                     {c.left + 12, c.bottom + 6},
                                     {c.left, c.bottom + 6}};
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_FLOAT_EQ(sprite->GetMesh()->GetVertex(i).x, corners[i][0]) << i;
            EXPECT_FLOAT_EQ(sprite->GetMesh()->GetVertex(i).y, corners[i][1]) << i;
        }
    }
}

class TerrainHUDDrawn : public GLSceneFixture
{
};

TEST_F(TerrainHUDDrawn, TheSpriteShowsOverTheViewAtItsPixels)
{
    WaterFolder folder(false);
    koTerrain t;
    ASSERT_TRUE(folder.Build(t, Tag("HUD_Overlay", "hud.png,10,20")));
    // Looking away from the terrain: the view is the clear colour but for the sprite.
    koCamera* camera = _scene->GetCamera();
    camera->ResetMatrix();
    camera->SetTranslation(FPoint3(200.0f, 5000.0f, 20000.0f));
    camera->AimAt(FPoint3(200.0f, 5000.0f, 30000.0f), true);
    _scene->SetRootGroup(t.GetRootGroup());
    DrawFrame();
    // The 12 x 6 sprite's lower left corner at (10, 20) from the lower left: rows from the top
    // 48 - 26 = 22 to 27.
    const std::array<int, 3> inside = Pixel(16, 24), outside = Pixel(40, 24);
    EXPECT_NEAR(inside[0], 40, 8);
    EXPECT_NEAR(inside[1], 40, 8);
    EXPECT_NEAR(inside[2], 200, 8);
    EXPECT_NE(outside, inside);
    EXPECT_EQ(Pixel(16, 18), outside); // above the sprite
    EXPECT_EQ(Pixel(5, 24), outside);  // left of it
    _scene->SetRootGroup(nullptr);
}

TEST(TerrainOverlay, PlanesOnTheGridSurfaceAndExtentsNeedingWidthAndHeight)
{
    WaterFolder folder(false);
    koTerrain t;
    ASSERT_TRUE(folder.Build(t, ""));
    koImage* image = new koImage;
    ASSERT_TRUE(image->Create(4, 4, 24));
    struct Case
    {
        DRect2 extents; // left, top, right, bottom (earth)
        bool made;
        float scale, offset; // in s and t alike, for the grid's 4 x 4 cells over 400 m
    };
    const Case cases[] = {
        {DRect2(100, 300, 300, 100), true, 0.5f, 0.5f},
        {DRect2(0, 400, 400, 0), true, 0.25f, 0.0f},
        {DRect2(100, 300, 100, 100), false, 0, 0}, // neither width
        {DRect2(100, 300, 300, 300), false, 0, 0}, // nor height
        {DRect2(100, 300, 100, 300), false, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.extents.left << " " << c.extents.top << " " << c.extents.right << " "
                                        << c.extents.bottom);
        std::unique_ptr<ProjectedTexture> overlay(t.AddImageOverlay(image, c.extents, GL_DECAL));
        ASSERT_EQ(overlay != nullptr, c.made);
        if (!overlay)
            continue;
        EXPECT_EQ(overlay->node, t.GetDynamicSurface());
        osg::StateSet* state = overlay->node->GetOsgNode()->getStateSet();
        auto* gen = dynamic_cast<osg::TexGen*>(state->getTextureAttribute(overlay->unit, osg::StateAttribute::TEXGEN));
        ASSERT_NE(gen, nullptr);
        // The surface draws in grid units: column and row.
        EXPECT_EQ(gen->getPlane(osg::TexGen::S).asVec4(), osg::Vec4d(c.scale, 0, 0, -c.offset));
        EXPECT_EQ(gen->getPlane(osg::TexGen::T).asVec4(), osg::Vec4d(0, 0, c.scale, -c.offset));
    }
    image->Release();
}
