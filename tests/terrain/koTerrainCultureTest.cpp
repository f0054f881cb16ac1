// SPDX-License-Identifier: MIT
// The roads, traffic control, plants and fences of creation step 5, on a flat fixture terrain
// with a signalled crossing, a stop-sign crossing, a species file with a billboard, plants and a
// fence: what is built and where it goes, that it leaves with the terrain, and that missing,
// unreadable or refused files are logged while the step goes on.
#include "terrain/koTerrain.h"

#include "FlatDataFolder.h"

#include "culture/koRoadMap3d.h"
#include "culture/koTrafficProps.h"
#include "geodata/koFence.h"
#include "geodata/koPlantInstanceArray.h"
#include "geodata/koRoadMap.h"
#include "geodata/koStructure.h"
#include "scene/ModelCache.h"
#include "scene/ModelTestUtil.h"
#include "scene/koEngine.h"
#include "scene/koGeom.h"
#include "scene/koGroup.h"
#include "scene/koScene.h"
#include "scene/koTransform.h"
#include "support/LogCapture.h"
#include "terrain/koLodGrid.h"
#include "terrain/koStructureLayer.h"

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/NodeVisitor>
#include <osg/observer_ptr>
#include <osg/MatrixTransform>
#include <osgDB/WriteFile>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// Counts the drawables below a node and the transforms that grid cells hold ("LOD group").
class Counter : public osg::NodeVisitor
{
public:
    Counter() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geode& geode) override
    {
        drawables += static_cast<int>(geode.getNumDrawables());
        traverse(geode);
    }
    void apply(osg::MatrixTransform& transform) override
    {
        // A simple grid's cell holds its content in a group, a paged grid's cell itself.
        const std::string parent = transform.getNumParents() > 0 ? transform.getParent(0)->getName() : "";
        if (parent == "LOD group" || parent.rfind("LOD cell", 0) == 0)
        {
            ++transforms;
            held.push_back(&transform);
        }
        traverse(transform);
    }
    int drawables = 0;
    int transforms = 0; // in grid cells
    std::vector<osg::observer_ptr<osg::Node>> held;
};

Counter Count(koNode* node)
{
    Counter c;
    if (node && node->GetOsgNode())
        node->GetOsgNode()->accept(c);
    return c;
}

// Four roads from (cx, cy) to 100 m away, each connection with the control type.
TNode* AddCrossing(koRoadMap& map, int id, const DPoint2& c, int control, int& nextId)
{
    TNode* centre = map.CreateNode();
    centre->id = id;
    centre->position = c;
    map.AddNode(centre);
    const DPoint2 offsets[4] = {DPoint2(100, 0), DPoint2(0, 100), DPoint2(-100, 0), DPoint2(0, -100)};
    for (int k = 0; k < 4; ++k)
    {
        TNode* end = map.CreateNode();
        end->id = nextId++;
        end->position = c + offsets[k];
        map.AddNode(end);
        TLink* link = map.CreateLink();
        link->id = nextId++;
        link->PushBack(c);
        link->PushBack(end->position);
        link->lanes = 2;
        link->width = 6.6f;
        link->startNode = centre;
        link->endNode = end;
        const int at = centre->AttachLink(link, true);
        centre->GetConnection(at).trafficControl = control;
        centre->GetConnection(at).signalState = (k % 2) ? 3 : 1;
        end->AttachLink(link, false);
        map.AddLink(link);
    }
    return centre;
}

// A data folder over a flat 600 m x 600 m grid 10 m high (UTM 33), the only data path while
// the test runs: a road map with a signalled crossing (node 7) and a stop-sign crossing (node
// 8), the content items of the props, a species file with one billboard species, 20 plants on
// the terrain and one off it, and a structure file with one fence.
class CultureFolder : public FlatDataFolder
{
public:
    CultureFolder()
        : FlatDataFolder("koculturestep", 600, 7,
                         {"RoadData", "PlantData", "PlantModels", "BuildingData", "BuildingModels", "Culture"})
    {
        ClearModelCache();
        koRoadMap roads;
        roads.GetProjection().SetSimple(true, 33, 6326);
        int nextId = 100;
        AddCrossing(roads, 7, DPoint2(200, 200), 1, nextId);
        AddCrossing(roads, 8, DPoint2(400, 400), 2, nextId);
        roads.SetExtents(DRect2(0, 600, 600, 0));
        EXPECT_TRUE(roads.WriteRoadFile(File("RoadData/cross.rmf").c_str()));

        EXPECT_TRUE(osgDB::writeNodeFile(*MakeModelGeode(), File("BuildingModels/prop.osgt")));
        Write("Culture/content.xml", "<?xml version=\"1.0\"?>\n<kop-content>\n"
                                     "<item name=\"American Stopsign\"><model filename=\"BuildingModels/prop.osgt\"/></item>\n"
                                     "<item name=\"Stoplight (right)\"><model filename=\"BuildingModels/prop.osgt\"/></item>\n"
                                     "</kop-content>\n");

        EXPECT_TRUE(osgDB::writeImageFile(*MakeRgbaImage(255), File("PlantModels/oak.png")));
        Write("PlantData/species.xml", "<?xml version=\"1.0\"?>\n<plant-species><species name=\"Oak\">"
                                       "<appearance type=\"billboard\" file=\"oak.png\" width=\"4\" height=\"8\"/>"
                                       "</species></plant-species>\n");
        PlantSpeciesList species;
        species.AppendSpecies("Oak");
        koPlantInstanceArray plants;
        plants.SetSpeciesList(&species);
        plants.GetProjection().SetSimple(true, 33, 6326);
        for (int i = 0; i < 20; ++i)
            plants.AppendPlant(DPoint2(50.0 + 25.0 * i, 100.0 + 10.0 * i), 6.0f, 0);
        plants.AppendPlant(DPoint2(900, 900), 6.0f, 0); // off the terrain
        EXPECT_TRUE(plants.WriteVFFile(File("PlantData/trees.vf").c_str(), 2.0f));

        koStructureArray structures;
        structures.GetProjection().SetSimple(true, 33, 6326);
        koFence* fence = structures.CreateFence();
        fence->ApplyPreset(FP_WOOD);
        fence->m_path.PushBack(DPoint2(300, 100));
        fence->m_path.PushBack(DPoint2(340, 100));
        fence->m_path.PushBack(DPoint2(340, 140));
        structures.PushBack(fence);
        EXPECT_TRUE(structures.WriteStructureFile(File("BuildingData/fence.xml").c_str(), false));
    }
    ~CultureFolder()
    {
        RoadHeight = _savedRoadHeight;
        ClearModelCache();
    }
    // The culture of the fixture, with the given tags replacing or adding to it.
    std::string Params(const std::string& extra = "") const
    {
        Write("terrain.xml", "<?xml version=\"1.0\"?>\n<Terrain_Parameters>\n<Name>Culture</Name>\n"
                             "<Elevation_Filename>flat.bt</Elevation_Filename><LOD_Method>4</LOD_Method>\n"
                             "<Roads>true</Roads><Road_Culture>true</Road_Culture><Road_Height>0.5</Road_Height>\n"
                             "<Trees>true</Trees>\n"
                             "<Content_File>Culture/content.xml</Content_File>\n"
                             "<Layer><Type>Structure</Type><Filename>fence.xml</Filename></Layer>\n" +
                                 extra + "</Terrain_Parameters>\n");
        return File("terrain.xml");
    }

private:
    float _savedRoadHeight = RoadHeight;
};

// The fixture's terrain file with the tags set (later tags of the same name win).
std::string Tag(const char* name, const std::string& value)
{
    return std::string("<") + name + ">" + value + "</" + name + ">\n";
}

bool Build(koTerrain& t, const std::string& params, const std::string& roadFile = "cross.rmf",
           const std::string& treeFile = "trees.vf")
{
    if (!t.LoadParamFile(params.c_str()))
        return false;
    t.GetParams().SetValueString("Road_File", roadFile.c_str());
    t.GetParams().SetValueString("Tree_File", treeFile.c_str());
    t.CreateRootGroup();
    return t.CreationStep1() && t.CreationStep2() && t.CreationStep3() && t.CreationStep4() && t.CreationStep5();
}

bool InTree(koEngine* engine)
{
    koEngineArray all(SceneInstance()->GetEngineRoot(), false);
    for (int i = 0; i < all.GetSize(); ++i)
        if (all[i] == engine)
            return true;
    return false;
}
} // namespace

TEST(TerrainCulture, RoadsSignalsPlantsAndFencesGoIntoTheirGroups)
{
    CultureFolder folder;
    kotest::LogCapture log;
    auto* t = new koTerrain;
    ASSERT_TRUE(Build(*t, folder.Params())) << t->GetErrorText().c_str();

    // Roads: draped on the ground, in the root group, half a metre up.
    EXPECT_FLOAT_EQ(RoadHeight, 0.5f);
    ASSERT_NE(t->GetRoadMap(), nullptr);
    EXPECT_EQ(t->GetRoadMap()->LinkCount(), 8);
    koGroup* roads = t->GetRoadGroup();
    ASSERT_NE(roads, nullptr);
    EXPECT_TRUE(t->GetRootGroup()->HasChild(roads));
    EXPECT_GE(Count(roads).drawables, 10); // eight links and two crossings
    float height = 0.0f;
    EXPECT_TRUE(t->CultureHeightAtWorldPoint(FPoint3(250, 0, -200), height, false, 2));
    EXPECT_NEAR(height, 10.5f, 0.01f);

    // One signal engine, for the signalled node, under the terrain engine.
    ASSERT_EQ(t->GetTrafficEngines().size(), 1u);
    koEngine* signals = t->GetTrafficEngines()[0];
    EXPECT_STREQ(signals->GetName().c_str(), "Traffic Control: Node 7");
    EXPECT_NE(dynamic_cast<koIntersectionEngine*>(signals), nullptr);
    bool child = false;
    for (unsigned i = 0; i < t->GetTerrainEngine()->NumChildren(); ++i)
        child = child || t->GetTerrainEngine()->ChildAt(i) == signals;
    EXPECT_TRUE(child);

    // Props: four lights and four stop signs, and the fence, in the structure grid.
    const Counter structures = Count(t->GetStructureGrid());
    EXPECT_EQ(structures.transforms, 8);
    EXPECT_GE(structures.drawables, 9);
    ASSERT_NE(t->GetStructureLayer(), nullptr);
    ASSERT_EQ(t->GetStructureLayer()->GetSize(), 1);
    EXPECT_TRUE(t->GetStructureLayer()->HasPagedNode(0));
    EXPECT_NE(log.Text().find("\tSuccessfully created and added 1 of 1 structures.\n"), std::string::npos);

    // Plants: every one on the terrain, one billboard each, in the vegetation grid.
    EXPECT_NE(log.Text().find("\tCreated: 20 of 21 plants\n"), std::string::npos);
    EXPECT_NE(log.Text().find("\t1 were off the terrain.\n"), std::string::npos);
    const Counter plants = Count(t->GetVegetationGrid());
    EXPECT_EQ(plants.transforms, 20);
    EXPECT_EQ(plants.drawables, 20);
    EXPECT_EQ(t->GetPlants().GetSpeciesList(), &t->GetPlantSpecies());

    // Everything leaves with the terrain.
    koEngine* terrainEngine = t->GetTerrainEngine();
    const bool ownEngine = SceneInstance()->GetEngineRoot() != terrainEngine;
    EXPECT_TRUE(InTree(signals));
    delete t;
    if (ownEngine)
        EXPECT_FALSE(InTree(terrainEngine));
    else
        EXPECT_EQ(terrainEngine->NumChildren(), 0u);
}

TEST(TerrainCulture, PropsGoIntoEitherGridAndLeaveWithTheTerrain)
{
    CultureFolder folder;
    const struct
    {
        const char* tags;
        int props;
    } cases[] = {{"<Road_Culture>false</Road_Culture>", 0}, {"", 8}, {"<PagingStructures>true</PagingStructures>", 8}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.tags);
        auto* t = new koTerrain;
        ASSERT_TRUE(Build(*t, folder.Params(c.tags)));
        EXPECT_NE(t->GetRoadGroup(), nullptr);
        EXPECT_EQ(t->GetTrafficEngines().size(), c.props ? 1u : 0u);
        const Counter props = Count(t->GetStructureGrid());
        EXPECT_EQ(props.transforms, c.props);
        delete t;
        // Released with the terrain, whichever grid held them.
        for (const osg::observer_ptr<osg::Node>& prop : props.held)
            EXPECT_FALSE(prop.valid());
    }
}

TEST(TerrainCulture, MissingUnreadableAndRefusedFilesAreLoggedAndTheStepGoesOn)
{
    CultureFolder folder;
    folder.Write("RoadData/broken.rmf", "RMFFile2.0 and nothing more");
    folder.Write("PlantData/broken.vf", "not a plant file");
    folder.Write("outside.rmf", "");
    struct Case
    {
        const char* what;
        std::string roads, trees;
        bool removeSpecies;
        bool hasRoads, hasPlants;
        const char* logged;
    } cases[] = {
        {"no road file", "none.rmf", "trees.vf", false, false, true, "Road file 'none.rmf' not found"},
        {"unreadable road file", "broken.rmf", "trees.vf", false, false, true, "\tread failed.\n"},
        {"road file outside the data", "../outside.rmf", "trees.vf", false, false, true,
         "Refusing data file name '../outside.rmf'"},
        {"absolute road file", folder.File("outside.rmf"), "trees.vf", false, false, true, "Refusing data file name '/"},
        {"no plant file", "cross.rmf", "none.vf", false, true, false, "\tNot found.\n"},
        {"unreadable plant file", "cross.rmf", "broken.vf", false, true, false, "\tCouldn't load VF file.\n"},
        {"plant file outside the data", "cross.rmf", "../../trees.vf", false, true, false,
         "Refusing data file name '../../trees.vf'"},
        {"no species file", "cross.rmf", "trees.vf", true, true, false, "No plant species file"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.removeSpecies)
            fs::rename(folder.File("PlantData/species.xml"), folder.File("species.xml"));
        kotest::LogCapture log;
        {
            koTerrain t;
            ASSERT_TRUE(Build(t, folder.Params(), c.roads, c.trees));
            EXPECT_EQ(t.GetRoadGroup() != nullptr, c.hasRoads);
            EXPECT_EQ(t.GetRoadMap() != nullptr, c.hasRoads);
            EXPECT_EQ(t.GetTrafficEngines().size(), c.hasRoads ? 1u : 0u);
            EXPECT_EQ(Count(t.GetVegetationGrid()).transforms, c.hasPlants ? 20 : 0);
            // The rest of the step still ran: the fence and the step's last messages.
            EXPECT_TRUE(t.GetStructureLayer() && t.GetStructureLayer()->HasPagedNode(0));
            EXPECT_NE(log.Text().find("Setup location saver coordinate conversion.\n"), std::string::npos);
        }
        EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
        if (c.removeSpecies)
            fs::rename(folder.File("species.xml"), folder.File("PlantData/species.xml"));
    }
}

TEST(TerrainCulture, TreesOffStillBuildsNothingAndSaysSo)
{
    CultureFolder folder;
    kotest::LogCapture log;
    koTerrain t;
    ASSERT_TRUE(Build(t, folder.Params(Tag("Trees", "false"))));
    EXPECT_NE(log.Text().find("\tCreated: 0 of 0 plants\n"), std::string::npos);
    ASSERT_NE(t.GetVegetationGrid(), nullptr);
    EXPECT_EQ(t.GetVegetationGrid()->ChildCount(), 0);
}

TEST(TerrainCulture, ARoadHeightThatIsNotANumberLaysTheRoadsOneMetreUp)
{
    CultureFolder folder;
    kotest::LogCapture log;
    koTerrain t;
    ASSERT_TRUE(Build(t, folder.Params(Tag("Road_Height", "nan"))));
    EXPECT_FLOAT_EQ(RoadHeight, 1.0f);
    float height = 0.0f;
    EXPECT_TRUE(t.CultureHeightAtWorldPoint(FPoint3(250, 0, -200), height, false, 2));
    EXPECT_NEAR(height, 11.0f, 0.01f);
    EXPECT_NE(log.Text().find("Road_Height is not a number"), std::string::npos);
}
