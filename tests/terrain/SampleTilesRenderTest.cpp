// SPDX-License-Identifier: MIT
// The tiled sample drawn through the scene with what OpenSceneGraph draws around it: geometry in
// vertex buffers in render bins before and after the surface keeps its own state (unlit colours
// stay as they are), and the sample's feature layers, carried over to the tileset's coordinates,
// keep their colours on the tiled surface.
#include "SampleSceneFixture.h"

#include "geodata/koFeatureLoader.h"
#include "geodata/koFeatureSet.h"
#include "geodata/koProjection.h"
#include "scene/koCamera.h"
#include "support/TempDir.h"
#include "terrain/TParams.h"
#include "terrain/koTerrain.h"
#include "terrain/koTerrainScene.h"
#include "terrain/koTiledGeom.h"

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/Geometry>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace
{
bool Near(const std::array<int, 3>& p, int r, int g, int b, int tolerance)
{
    return std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[2] - b) <= tolerance;
}

// A drawable that notes whether lighting is on in OpenGL when it is drawn, under its own state
// set (lighting off).
class LightingProbe : public osg::Drawable
{
public:
    LightingProbe()
    {
        setUseDisplayList(false);
        getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    }
    void drawImplementation(osg::RenderInfo&) const override { lighting = glIsEnabled(GL_LIGHTING); }
    osg::BoundingBox computeBoundingBox() const override
    {
        return osg::BoundingBox(-1e6f, -1e6f, -1e6f, 1e6f, 1e6f, 1e6f);
    }
    mutable GLboolean lighting = GL_TRUE;
};

// A horizontal square of the colour around the centre at height y, in vertex buffers, unlit, in
// the render bin.
osg::Geode* UnlitSquare(const osg::Vec3& centre, float half, const osg::Vec4& colour, int bin, LightingProbe* probe)
{
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    g->setUseDisplayList(false);
    g->setUseVertexBufferObjects(true);
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    v->push_back(centre + osg::Vec3(-half, 0, half));
    v->push_back(centre + osg::Vec3(half, 0, half));
    v->push_back(centre + osg::Vec3(half, 0, -half));
    v->push_back(centre + osg::Vec3(-half, 0, -half));
    g->setVertexArray(v.get());
    osg::ref_ptr<osg::Vec4Array> c = new osg::Vec4Array;
    c->push_back(colour);
    g->setColorArray(c.get(), osg::Array::BIND_OVERALL);
    g->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
    auto* geode = new osg::Geode;
    geode->addDrawable(g.get());
    if (probe)
        geode->addDrawable(probe);
    osg::StateSet* s = geode->getOrCreateStateSet();
    s->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    s->setMode(GL_CULL_FACE, osg::StateAttribute::OFF);
    s->setRenderBinDetails(bin, "RenderBin");
    return geode;
}
} // namespace

class SampleTilesRender : public SampleTerrainScene
{
protected:
    static std::string TilesParamFile() { return DataFolder() + "Terrains/SampleTiles.xml"; }

    void TearDown() override
    {
        if (_terrains)
        {
            _scene->SetRootGroup(nullptr);
            _terrains->CleanupScene();
            _terrains.reset();
        }
        SampleTerrainScene::TearDown();
    }

    // The tiled sample without threading (its tiles load as they are drawn), the edit applied to
    // its parameters first, built and made current in a terrain scene (its sky and sun light it)
    // at noon; null when it could not be.
    koTerrain* BuildTiles(const std::function<void(TParams&)>& edit)
    {
        if (!std::filesystem::exists(DataFolder() + "Elevation/SampleTiles.ini"))
        {
            ADD_FAILURE() << "the tiled sample is made by scripts/setup";
            return nullptr;
        }
        _terrains = std::make_unique<koTerrainScene>();
        _scene->SetRootGroup(_terrains->BeginTerrainScene());
        auto* t = new koTerrain;
        _terrains->AddTerrain(t);
        if (!t->LoadParamFile(TilesParamFile().c_str()))
        {
            ADD_FAILURE() << "the tiled sample's parameters do not read";
            return nullptr;
        }
        t->GetParams().SetValueBool("Tile_Threading", false);
        t->GetParams().SetValueBool("Time_On", false);
        if (edit)
            edit(t->GetParams());
        if (!_terrains->CreateTerrain(t) || !t->GetTiledSurface())
        {
            ADD_FAILURE() << t->GetErrorText().c_str();
            return nullptr;
        }
        _terrains->ActivateTerrain(t);
        return t;
    }

    // The camera straight above the ground point, looking down; false without ground there.
    bool LookDownAt(koTerrain& t, const DPoint2& earth, float height, FPoint3& ground)
    {
        if (!t.GetHeightField()->EarthToGroundPoint(earth, ground))
            return false;
        koCamera* camera = _scene->GetCamera();
        camera->ResetMatrix();
        camera->SetTranslation(FPoint3(ground.x, ground.y + height, ground.z + 0.01f));
        camera->AimAt(ground, true);
        return true;
    }

    // Frames until the kit's tiles and resolution have settled.
    void Settle()
    {
        for (int i = 0; i < 6; ++i)
            DrawFrame();
    }

    std::unique_ptr<koTerrainScene> _terrains;
};

// Unlit squares in vertex buffers, one drawn before the surface and one after it, keep their
// colours and find lighting off, frame after frame.
TEST_F(SampleTilesRender, DrawablesBeforeAndAfterTheSurfaceKeepTheirOwnState)
{
    koTerrain* terrain = BuildTiles(nullptr);
    ASSERT_NE(terrain, nullptr);
    koTerrain& t = *terrain;
    const DRect2& e = t.GetHeightField()->GetEarthExtents();
    FPoint3 ground;
    ASSERT_TRUE(LookDownAt(t, DPoint2((e.left + e.right) / 2, (e.top + e.bottom) / 2), 1500.0f, ground));

    // Between the camera and the ground, left and right of the view's middle.
    osg::ref_ptr<LightingProbe> beforeProbe = new LightingProbe, afterProbe = new LightingProbe;
    const osg::Vec3 middle(ground.x, ground.y + 500.0f, ground.z);
    osg::ref_ptr<osg::Geode> before =
        UnlitSquare(middle + osg::Vec3(-150, 0, 0), 60, osg::Vec4(40 / 255.0f, 90 / 255.0f, 230 / 255.0f, 1), -1,
                    beforeProbe.get());
    osg::ref_ptr<osg::Geode> after = UnlitSquare(middle + osg::Vec3(150, 0, 0), 60,
                                                 osg::Vec4(250 / 255.0f, 210 / 255.0f, 40 / 255.0f, 1), 10, afterProbe.get());
    osg::Group* root = t.GetRootGroup()->GetOsgNode()->asGroup();
    ASSERT_NE(root, nullptr);
    root->addChild(before.get());
    root->addChild(after.get());
    Settle();
    ASSERT_GT(t.GetTiledSurface()->GetVerticesDrawn(), 0);
    for (int frame = 0; frame < 2; ++frame)
    {
        SCOPED_TRACE(frame);
        DrawFrame();
        const std::array<int, 2> left = ToPixel(FPoint3(middle.x() - 150, middle.y(), middle.z()));
        const std::array<int, 2> right = ToPixel(FPoint3(middle.x() + 150, middle.y(), middle.z()));
        const std::array<int, 3> l = Pixel(left[0], left[1]), r = Pixel(right[0], right[1]);
        EXPECT_TRUE(Near(l, 40, 90, 230, 1)) << l[0] << " " << l[1] << " " << l[2];
        EXPECT_TRUE(Near(r, 250, 210, 40, 1)) << r[0] << " " << r[1] << " " << r[2];
        EXPECT_FALSE(beforeProbe->lighting);
        EXPECT_FALSE(afterProbe->lighting);
    }
    root->removeChild(before.get());
    root->removeChild(after.get());
}

// The sample's feature layers on the tiled sample: the trails keep their unlit yellow and the
// fields their overlay colour.
TEST_F(SampleTilesRender, TheSamplesLayersKeepTheirColours)
{
    kotest::TempDir dir("kotileslayers");
    std::filesystem::create_directory(dir.File("PointData"));
    ReplaceDataPaths({koString(DataFolder().c_str()), koString((dir.Path() + "/").c_str())});
    TParams sample;
    ASSERT_TRUE(sample.Read(SampleParamFile().c_str()));
    // The sample's layers are on UTM, the tileset on geographic WGS 84.
    koProjection utm, tiles;
    tiles.SetWellKnownGeogCS("WGS84");
    bool carried = true;
    koTerrain* terrain = BuildTiles([&](TParams& params) {
        for (const koTagArray& layer : sample._layers)
        {
            const char* type = layer.GetValueString("Type", true);
            if (!type || std::string(type) != "Abstract")
                continue;
            const std::string name = layer.GetValueString("Filename", true);
            koFeatureLoader loader;
            std::unique_ptr<koFeatureSet> set(loader.LoadByExtension((DataFolder() + "PointData/" + name).c_str()));
            if (!set)
            {
                carried = false;
                continue;
            }
            utm = set->GetProjection();
            std::unique_ptr<OGRCoordinateTransformation> toTiles = CreateTransform(&utm, &tiles);
            carried = carried && toTiles && set->TransformGeometry(toTiles.get(), nullptr);
            set->SetProjection(tiles);
            // Beside the sample's own, under a name of their own.
            const std::string path = dir.File("PointData/Tiled" + name);
            carried = carried && set->SaveToSHP(path.c_str());
            koTagArray copy = layer;
            copy.SetValueString("Filename", ("Tiled" + name).c_str());
            params._layers.push_back(copy);
        }
    });
    ASSERT_NE(terrain, nullptr);
    koTerrain& t = *terrain;
    ASSERT_TRUE(carried);
    std::unique_ptr<OGRCoordinateTransformation> toTiles = CreateTransform(&utm, &tiles);
    ASSERT_TRUE(toTiles);
    // A sample point (metres east and north of the sample grid's corner) in the tileset.
    auto at = [&](double east, double north) {
        double x = 500000.0 + east, y = 5000000.0 + north;
        EXPECT_TRUE(toTiles->Transform(1, &x, &y));
        return DPoint2(x, y);
    };

    // Above the ridge path's second bend, 1500 m up: the trail crosses the middle of the frame.
    FPoint3 ground;
    ASSERT_TRUE(LookDownAt(t, at(4300, 5700), 1500.0f, ground));
    Settle();
    ASSERT_GT(t.GetTiledSurface()->GetVerticesDrawn(), 0);
    int yellow = 0;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            yellow += Near(Pixel(x, y), 250, 210, 40, 2) ? 1 : 0;
    EXPECT_GE(yellow, 4);

    // Inside the copse field.
    ASSERT_TRUE(LookDownAt(t, at(5900, 6100), 1500.0f, ground));
    Settle();
    const std::array<int, 3> field = Pixel(Width / 2, Height / 2);
    EXPECT_TRUE(Near(field, 170, 120, 70, 6)) << field[0] << " " << field[1] << " " << field[2];
}
