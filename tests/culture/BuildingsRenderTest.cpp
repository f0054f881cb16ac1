// SPDX-License-Identifier: MIT
// Structures drawn off-screen: a generated structure file (a flat-roofed house, a windowed block,
// a six-edge hip roof, a placed OBJ model and a content item) read into the 3-D structure array
// and built on flat ground. Drawn from above, each shows at its own pixels and the ground between
// them stays the background; drawn from the side, the walls show where they stand and the sky
// above and between them stays the background.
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
#include <vector>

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

    // Writes the village's structure file, reads it into the array, builds every structure and
    // puts them under the scene's root.
    void BuildVillage(koStructureArray3d& array);
    // Takes the structures out of the root and releases their nodes.
    void DropVillage(koStructureArray3d& array);
    // The camera at the place, turned by the heading about the vertical (0 looks north) and then
    // pitched down; two frames drawn.
    void LookFrom(const FPoint3& place, double heading, double pitchDown);
    // The pixel at which a point (earth metres, height) is drawn.
    std::array<int, 3> Shows(const DPoint2& earth, float height) const
    {
        const auto px = ToPixel(FPoint3(float(earth.x), height, float(-earth.y)));
        return Pixel(px[0], px[1]);
    }

    DataTree _data;
    TestField _field{10.0f};
    TestTerrain _terrain;
    koContentManager3d _content;
    LocalCoordConverter _savedBuilding, _savedWorld;
    koGroup* _root = nullptr;
};

// The village: where each structure stands (earth metres; the ground is at height 10).
const DPoint2 House(470, 520), Block(530, 520), Hip(470, 480), Shed(530, 480), Sign(500, 500);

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

void BuildingsRender::BuildVillage(koStructureArray3d& array)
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

    const std::string file = _data.Path("village.kost");
    {
        koStructureArray3d out;
        out.GetProjection().SetSimple(true, 32, 6326);
        BuildingConverter.Configure(1, DRect2(0, 1, 1, 0));
        auto* a = static_cast<koBuilding3d*>(out.CreateBuilding());
        AddLevel(*a, Ring(House.x, House.y, 4, 8, M_PI / 4), 2, 3.0f);
        SetSlopes(AddLevel(*a, Ring(House.x, House.y, 4, 8, M_PI / 4), 1, 1.0f), 0);
        out.PushBack(a);
        auto* b = static_cast<koBuilding3d*>(out.CreateBuilding());
        koLevel* walls = AddLevel(*b, Ring(Block.x, Block.y, 4, 9, M_PI / 4), 3, 3.0f);
        for (int e = 0; e < 4; e++)
            walls->GetEdge(e)->SetElementsFromCounts(e == 0, 3, "Siding");
        SetSlopes(AddLevel(*b, Ring(Block.x, Block.y, 4, 9, M_PI / 4), 1, 1.0f), 0);
        out.PushBack(b);
        auto* c = static_cast<koBuilding3d*>(out.CreateBuilding());
        AddLevel(*c, Ring(Hip.x, Hip.y, 6, 8, 0), 1, 3.0f);
        koLevel* roof = AddLevel(*c, Ring(Hip.x, Hip.y, 6, 8, 0), 1, 3.0f);
        SetSlopes(roof, 35);
        for (int e = 0; e < 6; e++)
            roof->GetEdge(e)->m_color = RGBi(60, 60, 220);
        out.PushBack(c);
        koStructInstance* s = out.CreateInstance();
        s->m_location = Shed;
        s->SetValueString("filename", "shed.obj");
        out.PushBack(s);
        koStructInstance* t = out.CreateInstance();
        t->m_location = Sign;
        t->SetElevationOffset(0.5f);
        t->SetValueString("itemname", "sign");
        out.PushBack(t);
        ASSERT_TRUE(out.WriteStructureFile(file.c_str(), false));
    }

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
}

void BuildingsRender::DropVillage(koStructureArray3d& array)
{
    for (int i = 0; i < array.GetSize(); i++)
        if (koStructure3d* s = array.Get3dInterface(i))
            _root->RemoveChild(s->GetContainer());
    for (int i = 0; i < array.GetSize(); i++)
        array.ReleaseStructureNode(i);
}

void BuildingsRender::LookFrom(const FPoint3& place, double heading, double pitchDown)
{
    koCamera* camera = _scene->GetCamera();
    camera->ResetMatrix();
    camera->SetNearPlane(1.0f);
    camera->SetFarPlane(1000.0f);
    camera->RotatePost(FPoint3(0, 1, 0), -heading);
    camera->RotatePost(FPoint3(1, 0, 0), -pitchDown);
    camera->SetTranslation(place);
    DrawFrame();
    DrawFrame();
}

TEST_F(BuildingsRender, GeneratedFileShowsEveryStructure)
{
    koStructureArray3d array;
    BuildVillage(array);
    if (HasFatalFailure())
        return;
    LookFrom(FPoint3(500, 140, -500), 0, M_PI / 2); // looking straight down, north up

    const std::array<int, 3> background = Pixel(0, 0);
    struct Expect
    {
        const char* name;
        DPoint2 where;
        float height;
    } expects[] = {
        {"flat roof of the house", House, 16.0f},
        {"flat roof of the windowed block", Block, 19.0f},
        {"hip roof", DPoint2(Hip.x + 3, Hip.y), 15.0f},
        {"OBJ model", Shed, 15.0f},
    };
    for (const Expect& e : expects)
    {
        SCOPED_TRACE(e.name);
        EXPECT_NE(Shows(e.where, e.height), background);
    }
    // The content item's quad is unlit magenta.
    const std::array<int, 3> magenta = {255, 0, 255};
    EXPECT_EQ(Shows(Sign, 10.5f), magenta);
    // The house's flat roof is drawn in its red edges' colour.
    const auto houseColour = Shows(House, 16.0f);
    EXPECT_GT(houseColour[0], houseColour[2]);
    // Between the structures: nothing but the background.
    EXPECT_EQ(Shows(DPoint2(500, 520), 10.0f), background);
    EXPECT_EQ(Shows(DPoint2(500, 470), 10.0f), background);
    DropVillage(array);
}

// From the side, at eye height: the walls stand where the footprints put them, as high as their
// stories, in the walls' colours; the sky above the roofs and beside the walls stays the
// background. The walls are lit from above only, so they are dark, but red over blue as the
// default edge colour on the textures is.
TEST_F(BuildingsRender, GeneratedFileShowsTheWallsFromTheSide)
{
    koStructureArray3d array;
    BuildVillage(array);
    if (HasFatalFailure())
        return;
    struct Point
    {
        const char* name;
        double east, north; // from the structure's centre
        float height;
        bool wall;
    };
    struct View
    {
        const char* name;
        DPoint2 centre;
        double heading;      // 0 looks north
        double cameraNorth; // the camera's place north of the centre
        std::vector<Point> points;
    };
    const View views[] = {
        // Two stories of 3 m; the north wall is 5.66 m north of the centre.
        {"house from the north",
         House,
         M_PI,
         40,
         {{"first story", 0, 5.66, 11.5f, true},
          {"second story, towards the east corner", 4, 5.66, 14.5f, true},
          {"second story, towards the west corner", -4, 5.66, 15.5f, true},
          {"above the roof", 0, 5.66, 17.5f, false},
          {"beside the west corner", -9, 5.66, 11.0f, false}}},
        // Three stories of 3 m with windows (from 0.4 to 0.9 of a story) and a door on the north
        // wall, 6.36 m north of the centre; below the windows the wall is whole but for the door.
        {"windowed block from the north",
         Block,
         M_PI,
         40,
         {{"first story", 0, 6.36, 10.7f, true},
          {"second story", 2, 6.36, 13.6f, true},
          {"third story", -2, 6.36, 16.6f, true},
          {"above the roof", 0, 6.36, 20.5f, false},
          {"beside the east corner", 10, 6.36, 12.0f, false}}},
        // One story of 3 m under the roof; the south wall is 6.93 m south of the centre.
        {"hip-roofed building from the south",
         Hip,
         0,
         -40,
         {{"the wall", 0, -6.93, 11.5f, true}, {"beside the wall", -11, -6.93, 11.5f, false}}},
    };
    for (const View& v : views)
    {
        SCOPED_TRACE(v.name);
        LookFrom(FPoint3(float(v.centre.x), 13.0f, float(-(v.centre.y + v.cameraNorth))), v.heading, 0);
        const std::array<int, 3> background = Pixel(0, 0);
        for (const Point& p : v.points)
        {
            SCOPED_TRACE(p.name);
            const auto seen = Shows(DPoint2(v.centre.x + p.east, v.centre.y + p.north), p.height);
            if (p.wall)
            {
                EXPECT_NE(seen, background);
                EXPECT_GT(seen[0], seen[2]);
            }
            else
                EXPECT_EQ(seen, background);
        }
    }
    DropVillage(array);
}
} // namespace
