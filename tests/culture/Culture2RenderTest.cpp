// SPDX-License-Identifier: MIT
// Fences, roads, traffic props and plants drawn off screen on flat ground, seen obliquely from
// the south: a thick wall, a flat panel, an extruded profile and a wire fence side by side, a
// billboard plant, and a signalled crossing with its props; each shows at its own pixels.
#include "culture/koFence3d.h"
#include "culture/koPlantInstanceArray3d.h"
#include "culture/koRoadMap3d.h"
#include "culture/koTrafficProps.h"

#include "BuildingTestSupport.h"
#include "scene/GLSceneFixture.h"

#include "culture/koContentManager3d.h"
#include "culture/koCultureLodGrid.h"
#include "scene/ModelCache.h"
#include "scene/koCamera.h"
#include "scene/koGroup.h"
#include "scene/koTransform.h"

#include <osgUtil/SceneView>

#include <gtest/gtest.h>
#include <shapefil.h>

#include <cmath>

namespace
{
using namespace culturetest;

// Takes the place of the paged grid: a transform given to it goes straight into one group, so the
// props are part of the drawn scene at once. The group is only borrowed and has to stay alive
// while props are being placed.
class GroupGrid : public koCultureLodGrid
{
public:
    explicit GroupGrid(koGroup* group) : _group(group) {}
    bool AddTransformToCell(koTransform* t) override
    {
        _group->AddChild(t);
        return true;
    }

private:
    koGroup* _group;
};

// Each test makes _root itself and hangs its geometry under it; TearDown takes the group down
// again. _data is declared first and therefore destroyed last, so the temp folder is still the
// data path while the terrain and the content manager go.
class Culture2Render : public GLSceneFixture
{
protected:
    void SetUp() override
    {
        GLSceneFixture::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be asked
        // for here before going on without a GL scene.
        if (HasFatalFailure())
            return;
        // Emptied here and again in TearDown, so that no model is carried from one test's temp
        // folder into the next test.
        ClearModelCache();
        WriteTestMaterials(_data);
        _terrain.field = &_field;
        _terrain.own = &_content;
    }
    void TearDown() override
    {
        // _root is still null when SetUp stopped early. The scene lets go of the group before it
        // is dropped, and the base class comes last because _scene is still needed here.
        if (_root)
        {
            _scene->SetRootGroup(nullptr);
            _root->DropNative();
        }
        ReleaseSharedMaterials();
        ClearModelCache();
        GLSceneFixture::TearDown();
    }
    // Builds a fence along Earth y = 500, which is world z = -500, from x0 to x1. The order of the
    // two ends sets which way a flat panel faces. The caller has to take the node off _root and
    // delete the fence; _fences keeps the pointers for that.
    koFence3d* Fence(double x0, double x1, int type, float width)
    {
        auto* f = new koFence3d;
        f->m_path = Line({DPoint2(x0, 500), DPoint2(x1, 500)});
        FenceParams p = f->GetParams();
        p.Reset();
        // The wire fence alone gets posts. The other types consist of their connecting part, which
        // is why the bank can be expected to have exactly one mesh.
        p.m_postType = type == FCT_WIRE ? "Siding" : "none";
        p.m_postHeight = 6.0f;
        p.m_postSpacing = 3.0f;
        p.m_postSize[0] = p.m_postSize[1] = 0.3f;
        p.m_connectType = type;
        p.m_connectMaterial = "Brick";
        p.m_connectTop = 6.0f;
        p.m_connectWidth = width;
        p.m_connectProfile = type == FCT_PROFILE ? "berm.shp" : "";
        f->AssignParams(p);
        EXPECT_TRUE(f->BuildNode(&_terrain));
        _root->AddChild(f->GetGeometryNode());
        _fences.push_back(f);
        return f;
    }

    DataTree _data;
    TestField _field{10.0f};
    TestTerrain _terrain;
    koContentManager3d _content;
    koGroup* _root = nullptr;
    std::vector<koFence3d*> _fences;
};

TEST_F(Culture2Render, FencesRoadsPropsAndPlants)
{
    _root = new koGroup;
    // The profile: a 6 m wide, 4 m high bank.
    _data.Write("BuildingData/readme.txt", "profiles");
    {
        // The shapefile is closed before any fence is built, because SHPClose writes the final
        // header; a profile read earlier could find an incomplete file.
        SHPHandle shp = SHPCreate(_data.Path("BuildingData/berm.shp").c_str(), SHPT_ARC);
        ASSERT_NE(shp, nullptr);
        double x[] = {3, 0, -3}, y[] = {0, 4, 0}; // the south side first: it faces the camera
        SHPObject* o = SHPCreateSimpleObject(SHPT_ARC, 3, x, y, nullptr);
        SHPWriteObject(shp, -1, o);
        SHPDestroyObject(o);
        SHPClose(shp);
    }
    // The four fences stand in one row with 5 m gaps (430-450, 455-475, 480-500, 505-520), so a
    // pixel probed in the middle of one cannot be covered by its neighbour.
    Fence(430, 450, FCT_SURFACE, 2.0f);
    Fence(475, 455, FCT_SURFACE, 0.0f); // drawn westwards: its face looks south
    koFence3d* bank = Fence(480, 500, FCT_PROFILE, 0.0f);
    ASSERT_EQ(bank->GetProfile().GetSize(), 3);
    ASSERT_EQ(bank->GetGeometryNode()->MeshCount(), 1);
    koFence3d* wire = Fence(505, 520, FCT_WIRE, 0.0f);
    EXPECT_GT(wire->GetGeometryNode()->MeshCount(), 5);

    // A billboard plant, 15 m high.
    _data.WriteImage("PlantModels/tree.png");
    PlantSpeciesList species;
    auto tree = std::make_unique<PlantSpecies3d>("tree");
    tree->AddAppearance(PlantAppearance::kBillboard, "tree.png", 10, 15);
    species.AppendSpecies(std::move(tree));
    koPlantInstanceArray3d plants;
    // The species list and the height field are passed by address. Both outlive the plants:
    // species is declared before them, and _field belongs to the fixture.
    plants.SetSpeciesList(&species);
    plants.SetHeightField(&_field);
    plants.AppendPlant(DPoint2(545, 500), 15.0f, 0);
    ASSERT_EQ(plants.BuildAllPlantNodes(), 1);
    _root->AddChild(plants.GetInstanceTransform(0));

    // A signalled crossing at (500, 465) of four 10 m wide roads, and its props (the magenta quad
    // model, 8 m across).
    _data.WriteModel("Models/sign.osgt");
    // Both prop names lead to the same model file; its 2 m quad times the scale of 4 gives the 8
    // m.
    for (const char* name : {kStopSignItem, kStopLightItem})
    {
        koItem* item = _content.CreateItem();
        item->SetName(name);
        koModel* m = new koModel;
        m->_filename = "Models/sign.osgt";
        m->_scale = 4.0f;
        item->AddModel(m);
        _content.AddItem(item);
    }
    koRoadMap3d map;
    auto* centre = static_cast<NodeGeom*>(map.CreateNode());
    centre->position = DPoint2(500, 465);
    map.AddNode(centre);
    // Each arm is a straight link from the centre to its far end, 30 m long to the east and west
    // and 25 m to the north and south.
    for (const DPoint2& e : {DPoint2(530, 465), DPoint2(500, 490), DPoint2(470, 465), DPoint2(500, 440)})
    {
        auto* end = static_cast<NodeGeom*>(map.CreateNode());
        end->position = e;
        map.AddNode(end);
        auto* l = static_cast<LinkGeom*>(map.CreateLink());
        l->PushBack(centre->position);
        l->PushBack(e);
        l->startNode = centre;
        l->endNode = end;
        // AttachLink returns the index of the new connection, so the control is set on the arm
        // just added. The flag is true at the node where the link starts and false at the far end,
        // matching the order of the two points pushed above.
        centre->GetConnection(centre->AttachLink(l, true)).trafficControl = 1;
        end->AttachLink(l, false);
        map.AddLink(l);
    }
    map.AssignLinkTextures();
    map.FitToHeightField(&_field);
    map.ComputeNodeOutlines();
    _root->AddChild(map.GenerateGeometry(false));
    koGroup* props = new koGroup;
    _root->AddChild(props);
    GroupGrid grid(props);
    // One prop is expected for each of the four controlled arms; the far ends have no control set
    // and add none.
    EXPECT_EQ(PlaceTrafficProps(map, &grid, &_terrain), 4);
    // Both callbacks return constants, so the engine is given the same values on every run.
    koIntersectionEngine engine(centre, [] { return 0.0; }, [] { return 0; });
    engine.Tick();

    _scene->SetRootGroup(_root);
    koCamera* camera = _scene->GetCamera();
    camera->ResetMatrix();
    camera->SetNearPlane(1.0f);
    camera->SetFarPlane(1000.0f);
    // World z is minus Earth y, so the camera stands at y = 380, 110 m south of the point it aims
    // at and 60 m above the ground at height 10: it looks down at about 29 degrees.
    camera->SetTranslation(FPoint3(490, 70, -380));
    camera->AimAt(FPoint3(490, 10, -490), true);
    DrawFrame();
    DrawFrame();

    // The height field only answers height queries and draws nothing, so a pixel that no object
    // covers keeps the clear colour, and the picture's corner can serve as the reference.
    const std::array<int, 3> background = Pixel(0, 0);
    auto shows = [&](double x, double y, float height) {
        const auto px = ToPixel(FPoint3(float(x), height, float(-y)));
        return Pixel(px[0], px[1]);
    };
    // Heights are absolute, over ground at 10. 13 is half way up a 6 m fence. The bank falls from
    // 4 m at its middle to 0 at 3 m south, so 1.5 m south its surface is at 12 and the probe at
    // 11.5 lies just inside it. 18 is 8 m up the 15 m plant.
    struct Expect
    {
        const char* name;
        double x, y;
        float height;
    } expects[] = {
        {"thick wall", 440, 500, 13.0f},  {"flat panel", 465, 500, 13.0f}, {"profile", 490, 498.5, 11.5f},
        {"billboard", 545, 500, 18.0f},   {"road", 515, 465, 11.0f},       {"intersection", 500, 465, 11.0f},
    };
    for (const Expect& e : expects)
    {
        SCOPED_TRACE(e.name);
        EXPECT_NE(shows(e.x, e.y, e.height), background);
    }
    // The props: magenta somewhere in the picture.
    bool magenta = false;
    // The whole picture is searched because the placement code, not the test, decides where the
    // props stand.
    for (int y = 0; y < Height; y++)
        for (int x = 0; x < Width; x++)
            magenta |= Pixel(x, y) == std::array<int, 3>{255, 0, 255};
    EXPECT_TRUE(magenta);
    // Beside the fences, above the ground: the background.
    EXPECT_EQ(shows(560, 520, 35.0f), background);

    // _root lives on until TearDown, so each node is taken off it before its fence is deleted.
    for (koFence3d* f : _fences)
    {
        _root->RemoveChild(f->GetGeometryNode());
        delete f;
    }
    // plants is local to this test: its transform has to leave _root before the array goes out of
    // scope.
    _root->RemoveChild(plants.GetInstanceTransform(0));
    plants.GetInstanceTransform(0)->DropNative();
}
// Posts drawn one mesh each and merged into one mesh give the same picture.
TEST_F(Culture2Render, MergedPostsDrawTheSamePicture)
{
    _root = new koGroup;
    _scene->SetRootGroup(_root);
    koCamera* camera = _scene->GetCamera();
    camera->ResetMatrix();
    camera->SetNearPlane(1.0f);
    camera->SetFarPlane(1000.0f);
    camera->SetTranslation(FPoint3(475, 25, -470));
    camera->AimAt(FPoint3(475, 13, -500), true);
    // Indexed by the merged flag: 0 holds the separate posts, 1 the merged ones.
    std::vector<std::array<int, 3>> pictures[2];
    for (bool merged : {false, true})
    {
        // Seeded anew for each build, so random choices made while building repeat; otherwise the
        // two pictures could differ for a reason other than merging.
        koRandomSeed(5);
        koFence3d* f = new koFence3d;
        // The bend in the path makes the comparison cover posts along two directions, 20 m and
        // then about 18 m.
        f->m_path = Line({DPoint2(455, 500), DPoint2(475, 500), DPoint2(490, 510)});
        FenceParams p = f->GetParams();
        p.Reset();
        p.m_postType = "Brick";
        p.m_postHeight = 4.0f;
        p.m_postSpacing = 2.0f;
        p.m_postSize[0] = p.m_postSize[1] = 0.8f;
        f->AssignParams(p);
        f->SetMergedPosts(merged);
        ASSERT_TRUE(f->BuildNode(&_terrain));
        _root->AddChild(f->GetGeometryNode());
        DrawFrame();
        DrawFrame();
        for (int y = 0; y < Height; y++)
            for (int x = 0; x < Width; x++)
                pictures[merged].push_back(Pixel(x, y));
        // The first fence has to be gone before the second is drawn, or the second picture would
        // show both.
        _root->RemoveChild(f->GetGeometryNode());
        delete f;
    }
    int posts = 0;
    // Counts the pixels that differ from the corner one. Without this check two empty pictures
    // would pass as equal.
    for (const auto& px : pictures[0])
        posts += px != pictures[0][0];
    EXPECT_GT(posts, 150); // the posts fill part of the picture
    EXPECT_EQ(pictures[1], pictures[0]);
}
} // namespace
