// SPDX-License-Identifier: MIT
// The sample terrain's layers drawn through the scene: the fields' overlay colour inside a field
// and not in its hole, the image layer's colours where the image lies, and the places' labels.
#include "terrain/koTerrain.h"

#include "SampleSceneFixture.h"
#include "terrain/koAbstractLayer.h"
#include "terrain/koImageLayer.h"
#include "tools/SampleLayers.h"

#include "scene/koCamera.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace
{
bool Near(const std::array<int, 3>& p, int r, int g, int b, int tolerance)
{
    return std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[2] - b) <= tolerance;
}
} // namespace

class SampleLayersRender : public SampleTerrainScene
{
protected:
    // The sample with the fourth dynamic method, each of its parameter layers first changed by
    // the edit (when given), built and made the scene's root. The copse field lies on the lake's
    // level ground: the colours are those without the water.
    void BuildSample(koTerrain& t, const std::function<void(koTagArray&)>& edit)
    {
        if (!std::filesystem::exists(DataFolder() + "Locations/SampleFlight.xml"))
        {
            ASSERT_TRUE(WriteSampleLayers(DataFolder()));
        }
        ASSERT_TRUE(t.LoadParamFile(SampleParamFile().c_str()));
        t.GetParams().SetValueInt("LOD_Method", 4);
        t.GetParams().SetValueBool("Ocean_Plane", false);
        if (edit)
            for (koTagArray& layer : t.GetParams()._layers)
                edit(layer);
        t.CreateRootGroup();
        ASSERT_TRUE(t.CreationStep1() && t.CreationStep2() && t.CreationStep3() && t.CreationStep4() &&
                    t.CreationStep5())
            << t.GetErrorText().c_str();
        t.InstallCoordConverter();
        t.SetEnginesEnabled(true);
        _scene->SetRootGroup(t.GetRootGroup());
    }

    // The colour straight below the camera 1500 m above the ground at the earth point (the
    // sample grid's corner is (500000, 5000000)).
    std::array<int, 3> ColourBelow(koTerrain& t, double east, double north)
    {
        FPoint3 ground;
        EXPECT_TRUE(t.GetHeightField()->EarthToGroundPoint(DPoint2(500000.0 + east, 5000000.0 + north), ground));
        koCamera* camera = _scene->GetCamera();
        camera->ResetMatrix();
        camera->SetTranslation(FPoint3(ground.x, ground.y + 1500.0f, ground.z + 0.01f));
        camera->AimAt(ground, true);
        DrawFrame();
        DrawFrame();
        return Pixel(Width / 2, Height / 2);
    }

    // Pixels of the last frame that are near white.
    int WhitePixels() const
    {
        int n = 0;
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                n += Near(Pixel(x, y), 255, 255, 255, 12) ? 1 : 0;
        return n;
    }
};

TEST_F(SampleLayersRender, OverlaysImageAndLabelsShowWhereTheyLie)
{
    koTerrain t;
    BuildSample(t, nullptr);
    if (HasFatalFailure())
        return;
    koAbstractLayer* fields = nullptr;
    koAbstractLayer* places = nullptr;
    koImageLayer* image = nullptr;
    for (int i = 0; i < t.GetLayers().GetSize(); ++i)
    {
        koLayer* layer = t.GetLayers()[i];
        const std::string name = layer->GetLayerName().c_str();
        if (name.find("SampleFields.shp") != std::string::npos)
            fields = dynamic_cast<koAbstractLayer*>(layer);
        if (name.find("SamplePlaces.shp") != std::string::npos)
            places = dynamic_cast<koAbstractLayer*>(layer);
        if (!image)
            image = dynamic_cast<koImageLayer*>(layer);
    }
    ASSERT_NE(fields, nullptr);
    ASSERT_NE(places, nullptr);
    ASSERT_NE(image, nullptr);

    // Inside the copse field, and in its hole.
    const std::array<int, 3> field = ColourBelow(t, 5900, 6100);
    EXPECT_TRUE(Near(field, 170, 120, 70, 6)) << field[0] << " " << field[1] << " " << field[2];
    const std::array<int, 3> hole = ColourBelow(t, 6600, 6700);
    EXPECT_FALSE(Near(hole, 170, 120, 70, 20)) << hole[0] << " " << hole[1] << " " << hole[2];
    fields->SetLayerVisible(false);
    const std::array<int, 3> hidden = ColourBelow(t, 5900, 6100);
    EXPECT_FALSE(Near(hidden, 170, 120, 70, 20));
    fields->SetLayerVisible(true);

    // The image: red with a band of green, a little blue, inside its frame.
    const std::array<int, 3> inImage = ColourBelow(t, 3500, 3520);
    EXPECT_NEAR(inImage[0], 230, 6);
    EXPECT_NEAR(inImage[2], 30, 6);
    EXPECT_TRUE(std::abs(inImage[1] - 200) <= 6 || std::abs(inImage[1] - 60) <= 6) << inImage[1];
    image->SetLayerVisible(false);
    const std::array<int, 3> noImage = ColourBelow(t, 3500, 3520);
    EXPECT_GT(std::abs(noImage[0] - inImage[0]) + std::abs(noImage[2] - inImage[2]), 30);
    image->SetLayerVisible(true);

    // The label of "Mill", seen from 400 m south at its height: white text, gone when hidden.
    FPoint3 mill;
    ASSERT_TRUE(t.GetHeightField()->EarthToGroundPoint(DPoint2(507300.0, 5004600.0), mill, 0, true));
    const float up = 200.0f * t.GetVerticalExag() + mill.y * (t.GetVerticalExag() - 1.0f);
    koCamera* camera = _scene->GetCamera();
    camera->ResetMatrix();
    camera->SetTranslation(FPoint3(mill.x, mill.y + up + 40.0f, mill.z + 400.0f));
    camera->AimAt(FPoint3(mill.x, mill.y + up + 40.0f, mill.z), true);
    DrawFrame();
    DrawFrame();
    const int shown = WhitePixels();
    places->SetLayerVisible(false);
    DrawFrame();
    EXPECT_GT(shown - WhitePixels(), 3);
    _scene->SetRootGroup(nullptr);
}

// The fields painted with "MODULATE" tint the ground inside them and leave it as it is
// everywhere else: in the copse's hole, between the fields and far beyond the layer's extent.
TEST_F(SampleLayersRender, AModulatingOverlayChangesOnlyItsPolygons)
{
    koTerrain t;
    BuildSample(t, [](koTagArray& layer) {
        const char* name = layer.GetValueString("Filename", true);
        if (name && std::string(name) == "SampleFields.shp")
        {
            layer.SetValueString("TextureMode", "MODULATE");
            layer.SetValueBool("LineGeometry", false);
        }
    });
    if (HasFatalFailure())
        return;
    koAbstractLayer* fields = nullptr;
    for (int i = 0; i < t.GetLayers().GetSize(); ++i)
        if (std::string(t.GetLayers()[i]->GetLayerName().c_str()).find("SampleFields.shp") != std::string::npos)
            fields = dynamic_cast<koAbstractLayer*>(t.GetLayers()[i]);
    ASSERT_NE(fields, nullptr);
    ASSERT_NE(fields->GetOverlay(), nullptr);

    struct Case
    {
        const char* where;
        double east, north;
        bool inside;
    };
    for (const Case& c : {Case{"in the copse field", 5900, 6100, true}, Case{"in the copse", 6600, 6700, false},
                          Case{"between the fields", 7750, 6300, false}, Case{"beyond the layer", 8500, 3000, false},
                          Case{"south-west of it", 1500, 1500, false}})
    {
        SCOPED_TRACE(c.where);
        fields->SetLayerVisible(false);
        const std::array<int, 3> ground = ColourBelow(t, c.east, c.north);
        fields->SetLayerVisible(true);
        const std::array<int, 3> shown = ColourBelow(t, c.east, c.north);
        if (c.inside)
        {
            // The ground's colour times the fields' (170, 120, 70).
            EXPECT_TRUE(Near(shown, ground[0] * 170 / 255, ground[1] * 120 / 255, ground[2] * 70 / 255, 4))
                << shown[0] << " " << shown[1] << " " << shown[2] << " over " << ground[0] << " " << ground[1] << " "
                << ground[2];
            EXPECT_FALSE(Near(shown, ground[0], ground[1], ground[2], 6));
        }
        else
        {
            EXPECT_TRUE(Near(shown, ground[0], ground[1], ground[2], 2))
                << shown[0] << " " << shown[1] << " " << shown[2] << " over " << ground[0] << " " << ground[1] << " "
                << ground[2];
        }
    }
    _scene->SetRootGroup(nullptr);
}
