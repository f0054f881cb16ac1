// SPDX-License-Identifier: MIT
// Structures drawn off-screen: a generated structure file (a flat-roofed house, a windowed block,
// a six-edge hip roof, a placed OBJ model and a content item) read into the 3-D structure array,
// built on flat ground and drawn from above: each shows at its own pixels, the ground between
// them stays the background.
#include "culture/koStructureArray3d.h"

#include "BuildingTestSupport.h"
#include "scene/GLSceneFixture.h"

#include "culture/koContentManager3d.h"
#include "culture/koStructure3d.h"
#include "scene/ModelCache.h"
#include "scene/koCamera.h"
#include "scene/koGroup.h"
#include "scene/koTransform.h"

#include <osgUtil/SceneView>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace culturetest;

class BuildingsRender : public GLSceneFixture
{
protected:
    void SetUp() override
    {
        GLSceneFixture::SetUp();
        if (HasFatalFailure())
            return;
        ClearModelCache();
        WriteTestMaterials(_data);
        _savedBuilding = BuildingConverter;
        _savedWorld = WorldConverter;
        WorldConverter = _field.GetConverter();
        _terrain.field = &_field;
        _terrain.own = &_content;
    }
    void TearDown() override
    {
        if (_root)
        {
            _scene->SetRootGroup(nullptr);
            _root->DropNative();
        }
        ReleaseSharedMaterials();
        BuildingConverter = _savedBuilding;
        WorldConverter = _savedWorld;
        ClearModelCache();
        GLSceneFixture::TearDown();
    }

    DataTree _data;
    TestField _field{10.0f};
    TestTerrain _terrain;
    koContentManager3d _content;
    LocalCoordConverter _savedBuilding, _savedWorld;
    koGroup* _root = nullptr;
};

DLine2 Ring(double cx, double cy, int n, double radius, double turn)
{
    DLine2 line;
    for (int i = 0; i < n; i++)
    {
        const double a = turn + 2 * M_PI * i / n;
        line.PushBack(DPoint2(cx + radius * std::cos(a), cy + radius * std::sin(a)));
    }
    return line;
}

TEST_F(BuildingsRender, GeneratedFileShowsEveryStructure)
{
    // A box model in OBJ (file axes Z up) and a content item over the OpenSceneGraph quad model.
    _data.Write("BuildingModels/shed.obj", "v -4 -4 0\nv 4 -4 0\nv 4 4 0\nv -4 4 0\n"
                                           "v -4 -4 5\nv 4 -4 5\nv 4 4 5\nv -4 4 5\n"
                                           "f 5 6 7 8\nf 1 4 3 2\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n");
    _data.WriteModel("Models/sign.osgt");
    koItem* item = _content.CreateItem();
    item->SetName("Sign");
    koModel* model = new koModel;
    model->_filename = "Models/sign.osgt";
    model->_scale = 4.0f;
    item->AddModel(model);
    _content.AddItem(item);

    const DPoint2 house(470, 520), block(530, 520), hip(470, 480), shed(530, 480), sign(500, 500);
    const std::string file = _data.Path("village.kost");
    {
        koStructureArray3d out;
        out.GetProjection().SetSimple(true, 32, 6326);
        BuildingConverter.Configure(1, DRect2(0, 1, 1, 0));
        auto* a = static_cast<koBuilding3d*>(out.CreateBuilding());
        AddLevel(*a, Ring(house.x, house.y, 4, 8, M_PI / 4), 2, 3.0f);
        SetSlopes(AddLevel(*a, Ring(house.x, house.y, 4, 8, M_PI / 4), 1, 1.0f), 0);
        out.PushBack(a);
        auto* b = static_cast<koBuilding3d*>(out.CreateBuilding());
        koLevel* walls = AddLevel(*b, Ring(block.x, block.y, 4, 9, M_PI / 4), 3, 3.0f);
        for (int e = 0; e < 4; e++)
            walls->GetEdge(e)->SetElementsFromCounts(e == 0, 3, "Siding");
        SetSlopes(AddLevel(*b, Ring(block.x, block.y, 4, 9, M_PI / 4), 1, 1.0f), 0);
        out.PushBack(b);
        auto* c = static_cast<koBuilding3d*>(out.CreateBuilding());
        AddLevel(*c, Ring(hip.x, hip.y, 6, 8, 0), 1, 3.0f);
        koLevel* roof = AddLevel(*c, Ring(hip.x, hip.y, 6, 8, 0), 1, 3.0f);
        SetSlopes(roof, 35);
        for (int e = 0; e < 6; e++)
            roof->GetEdge(e)->m_color = RGBi(60, 60, 220);
        out.PushBack(c);
        koStructInstance* s = out.CreateInstance();
        s->m_location = shed;
        s->SetValueString("filename", "shed.obj");
        out.PushBack(s);
        koStructInstance* t = out.CreateInstance();
        t->m_location = sign;
        t->SetElevationOffset(0.5f);
        t->SetValueString("itemname", "sign");
        out.PushBack(t);
        ASSERT_TRUE(out.WriteStructureFile(file.c_str(), false));
    }

    koStructureArray3d array;
    array.SetTerrain(&_terrain);
    ASSERT_TRUE(array.ReadStructureFile(file.c_str()));
    ASSERT_EQ(array.GetSize(), 5);
    _root = new koGroup;
    for (int i = 0; i < array.GetSize(); i++)
    {
        koStructure3d* s = array.Get3dInterface(i);
        ASSERT_NE(s, nullptr) << i;
        ASSERT_TRUE(array.BuildStructureNode(s)) << i;
        _root->AddChild(s->GetContainer());
        if (koGeom* geom = s->GetGeometryNode())
            ExpectMaterialsValid(geom);
    }
    _scene->SetRootGroup(_root);
    koCamera* camera = _scene->GetCamera();
    camera->ResetMatrix();
    camera->SetNearPlane(1.0f);
    camera->SetFarPlane(1000.0f);
    camera->RotatePost(FPoint3(1, 0, 0), -M_PI / 2); // looking straight down, north up
    camera->SetTranslation(FPoint3(500, 140, -500));
    DrawFrame();
    DrawFrame();

    const std::array<int, 3> background = Pixel(0, 0);
    auto shows = [&](const DPoint2& earth, float height) {
        const auto px = ToPixel(FPoint3(float(earth.x), height, float(-earth.y)));
        return Pixel(px[0], px[1]);
    };
    struct Expect
    {
        const char* name;
        DPoint2 where;
        float height;
    } expects[] = {
        {"flat roof of the house", house, 16.0f},
        {"flat roof of the windowed block", block, 19.0f},
        {"hip roof", DPoint2(hip.x + 3, hip.y), 15.0f},
        {"OBJ model", shed, 15.0f},
    };
    for (const Expect& e : expects)
    {
        SCOPED_TRACE(e.name);
        EXPECT_NE(shows(e.where, e.height), background);
    }
    // The content item's quad is unlit magenta.
    const std::array<int, 3> magenta = {255, 0, 255};
    EXPECT_EQ(shows(sign, 10.5f), magenta);
    // The house's flat roof is drawn in its red edges' colour.
    const auto houseColour = shows(house, 16.0f);
    EXPECT_GT(houseColour[0], houseColour[2]);
    // Between the structures: nothing but the background.
    EXPECT_EQ(shows(DPoint2(500, 520), 10.0f), background);
    EXPECT_EQ(shows(DPoint2(500, 470), 10.0f), background);

    for (int i = 0; i < array.GetSize(); i++)
        if (koStructure3d* s = array.Get3dInterface(i))
            _root->RemoveChild(s->GetContainer());
    for (int i = 0; i < array.GetSize(); i++)
        array.ReleaseStructureNode(i);
}
} // namespace
