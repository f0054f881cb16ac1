// SPDX-License-Identifier: MIT
// Plants in 3-D: the nearest appearance, the billboard mesh, building on the height field (edges,
// bad species, no list), rebuilds keeping their transforms, a missing texture tried once, models,
// the species file and refused file names.
#include "culture/koPlantInstanceArray3d.h"

#include "CultureTestSupport.h"
#include "support/LogCapture.h"

#include "geodata/koMatrix.h"
#include "scene/ModelCache.h"
#include "scene/koGeom.h"
#include "scene/koMesh.h"
#include "scene/koTransform.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace culturetest;

// Drives the plant array, its species list and their appearances against a height field at height
// 10. Tests in the fixture add species, append plants that refer to them by index, build the nodes
// and read the transforms back by plant number. The transforms end up under one group, which is
// why tear-down files them there before it drops that group. Further tests check appearances
// without the fixture, and the last reads the sample's own species file through replaced data
// paths.
class PlantTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The model cache outlives a single test, so it is emptied on both sides; otherwise a
        // model loaded by an earlier test could answer for a file this one expects to load.
        ClearModelCache();
        // A fixed seed makes the random draws repeat from run to run.
        koRandomSeed(7);
        _data.WriteImage("PlantModels/pine.png");
        // The array gets addresses of fixture members. The field and the list are declared before
        // the array, so they are destroyed after it.
        _plants.SetHeightField(&_field);
        _plants.SetSpeciesList(&_species);
    }
    void TearDown() override
    {
        // The test group plays the vegetation grid: it owns the transforms, and releases them
        // with itself.
        FileTransforms();
        // Must follow FileTransforms: a transform that is not yet a child of the group would not
        // go with it.
        _grid->DropNative();
        ClearModelCache();
    }
    PlantSpecies3d* AddSpecies(const char* name)
    {
        auto species = std::make_unique<PlantSpecies3d>(name);
        // The raw pointer is taken before ownership moves to the list, so the caller can still add
        // appearances. A species' index is its place in the order of these calls.
        PlantSpecies3d* p = species.get();
        _species.AppendSpecies(std::move(species));
        return p;
    }
    // Can be called repeatedly: plants without a transform are skipped, and the HasChild test
    // keeps a transform from being filed twice when a test has already called this before
    // tear-down.
    void FileTransforms()
    {
        for (unsigned int i = 0; i < static_cast<unsigned int>(_plants.NumRecords()); i++)
            if (koTransform* t = _plants.GetInstanceTransform(i))
                if (!_grid->HasChild(t))
                    _grid->AddChild(t);
    }

    DataTree _data;
    TestField _field{10.0f};
    PlantSpeciesList _species;
    koPlantInstanceArray3d _plants;
    // Given up through DropNative in TearDown, not with delete.
    koGroup* _grid = new koGroup;
};

TEST(PlantAppearanceTest, NearestAppearance)
{
    struct Case
    {
        std::vector<float> heights;
        float size;
        float expected; // the chosen appearance's height; 0 for none
    } cases[] = {
        {{5, 12}, 10, 12}, {{5, 12}, 7, 5}, {{8}, 100, 8}, {{}, 3, 0},
        {{0, 12}, 1, 12},  // a height of 0 cannot be scaled: skipped
        {{0}, 1, 0},       {{-2, 4, 9}, 6, 4},
    };
    for (const Case& c : cases)
    {
        // The species is made afresh for each case, so heights from one row cannot affect the
        // next. For {5, 12}, size 10 is 5 away from the first and 2 from the second, so 12 wins;
        // size 7 is 2 and 5 away, so 5 wins.
        PlantSpecies3d species("test");
        for (float h : c.heights)
            species.AddAppearance(PlantAppearance::kBillboard, "x.png", 1, h);
        PlantAppearance* a = species.NearestAppearance(c.size);
        // Zero can mean "none" here because an appearance of height 0 is never a valid choice.
        if (c.expected == 0)
            EXPECT_EQ(a, nullptr) << c.size;
        else
        {
            ASSERT_NE(a, nullptr) << c.size;
            EXPECT_EQ(a->m_height, c.expected) << c.size;
        }
    }
}

TEST(PlantAppearanceTest, EqualHeightsEitherChosen)
{
    PlantSpecies3d species("twins");
    PlantAppearance* a = species.AddAppearance(PlantAppearance::kBillboard, "a.png", 1, 6);
    PlantAppearance* b = species.AddAppearance(PlantAppearance::kBillboard, "b.png", 1, 6);
    // Both heights are 1 away from size 5, so the choice is a random draw. The seed fixes the
    // sequence, and 50 draws leave ample room for both to turn up.
    koRandomSeed(1);
    bool sawA = false, sawB = false;
    for (int i = 0; i < 50; i++)
    {
        PlantAppearance* p = species.NearestAppearance(5);
        sawA |= p == a;
        sawB |= p == b;
    }
    EXPECT_TRUE(sawA && sawB);
}

TEST(PlantAppearanceTest, BillboardMeshIsTwoCrossedQuads)
{
    PlantAppearance a(PlantAppearance::kBillboard, "x.png", 2, 4);
    koMesh* mesh = a.CreateBillboardMesh(1.0f, false);
    ASSERT_EQ(mesh->VertexCount(), 8);
    // Width 2 and height 4 at scale 1 give x or z from -1 to 1 and y from 0 to 4. The first quad
    // lies in the plane z = 0 and the second in x = 0, both standing on the origin.
    const FPoint3 expected[8] = {{-1, 0, 0}, {1, 0, 0}, {-1, 4, 0}, {1, 4, 0},
                                 {0, 0, -1}, {0, 0, 1}, {0, 4, -1}, {0, 4, 1}};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(mesh->GetVertex(i), expected[i]) << i;
    // Vertex 3 is the top right corner (1, 4, 0) of the first quad, so both coordinates are at
    // their maximum.
    EXPECT_EQ(mesh->GetTexCoord(3), FPoint2(1, 1));
    ASSERT_EQ(mesh->LengthCount(), 2);
    // The vertices are stored in rows, bottom then top. A fan has to walk round the rim, hence 0,
    // 1, 3, 2; taking them as 0, 1, 2, 3 would fold the quad over itself.
    const unsigned int fans[8] = {0, 1, 3, 2, 4, 5, 7, 6};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(mesh->GetIndex(i), fans[i]);
    // This mesh was made directly and handed to no geometry, so the test releases it.
    mesh->Release();
}

TEST_F(PlantTest, SizeTenPicksTheTwelveMetreAppearanceScaled)
{
    PlantSpecies3d* pine = AddSpecies("Scots pine");
    pine->AddAppearance(PlantAppearance::kBillboard, "pine.png", 4, 5);
    pine->AddAppearance(PlantAppearance::kBillboard, "pine.png", 4, 12);
    _plants.AppendPlant(DPoint2(500, 400), 10.0f, 0);
    EXPECT_EQ(_plants.BuildAllPlantNodes(), 1);
    koTransform* t = _plants.GetInstanceTransform(0);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->ChildCount(), 1);
    // Map y becomes scene -z and the ground height becomes scene y: (500, 400) on ground at 10
    // lands at (500, 10, -400).
    EXPECT_EQ(t->GetTranslation(), FPoint3(500, 10, -400));
    FMat4x4 m;
    t->GetMatrix(m);
    // The vertical axis is scaled by 10 / 12 whatever the turn.
    FPoint3 up;
    m.TransformDirection(FPoint3(0, 1, 0), up);
    EXPECT_NEAR(up.y, 10.0f / 12.0f, 1e-5);
    // A length equal to the y part, 0.8333, shows that the axis is shortened but not tilted.
    EXPECT_NEAR(up.Length(), 10.0f / 12.0f, 1e-5);
}

TEST_F(PlantTest, PlantsThatAreNotBuilt)
{
    PlantSpecies3d* pine = AddSpecies("Scots pine");
    pine->AddAppearance(PlantAppearance::kBillboard, "pine.png", 4, 12);
    AddSpecies("bare"); // no appearances
    _plants.AppendPlant(DPoint2(0, 500), 10, 0);    // on the left edge: off the terrain
    _plants.AppendPlant(DPoint2(1000, 500), 10, 0); // on the right edge
    _plants.AppendPlant(DPoint2(500, -5), 10, 0);   // below the bottom
    _plants.AppendPlant(DPoint2(500, 500), 10, 5);  // species out of range
    _plants.AppendPlant(DPoint2(500, 500), 10, -1); // negative species
    _plants.AppendPlant(DPoint2(500, 500), 10, 1);  // species without appearances
    _plants.AppendPlant(DPoint2(500, 500), 10, 0);  // built
    EXPECT_EQ(_plants.BuildAllPlantNodes(), 1);
    // Counts plants 0 to 2. Plants 3 to 5 stand on the terrain and fail because of their species,
    // so they are not included.
    EXPECT_EQ(_plants.OffTerrainCount(), 3);
    EXPECT_EQ(_plants.GetInstanceTransform(0), nullptr);
    EXPECT_EQ(_plants.GetInstanceTransform(3), nullptr); // a record, but no transform
    // Records keep the append order even when earlier plants fail, so the one built plant is still
    // number 6.
    EXPECT_NE(_plants.GetInstanceTransform(6), nullptr);
    EXPECT_EQ(_plants.GetInstanceTransform(99), nullptr);
    EXPECT_FALSE(_plants.BuildPlantNode(99));

    koPlantInstanceArray3d unlisted; // no species list: nothing is built
    unlisted.SetHeightField(&_field);
    unlisted.AppendPlant(DPoint2(500, 500), 10, 0);
    EXPECT_EQ(unlisted.BuildAllPlantNodes(), 0);
}

TEST_F(PlantTest, RebuildKeepsTransformsAndCount)
{
    PlantSpecies3d* pine = AddSpecies("Scots pine");
    pine->AddAppearance(PlantAppearance::kBillboard, "pine.png", 4, 12);
    for (int i = 0; i < 5; i++)
        _plants.AppendPlant(DPoint2(100 + 100 * i, 500), 8.0f + i, 0);
    std::vector<int> percents;
    // The callback captures nothing, so it reaches the local vector through a static pointer.
    static std::vector<int>* seen;
    seen = &percents;
    EXPECT_EQ(_plants.BuildAllPlantNodes([](int p) {
        seen->push_back(p);
        return false;
    }),
              5);
    // Progress is reported before each plant as i * 100 / 5, so it starts at 0 and ends at 80. The
    // callback returns false and the build runs to its end.
    EXPECT_EQ(percents, (std::vector<int>{0, 20, 40, 60, 80}));
    FileTransforms();
    std::vector<koTransform*> first;
    for (unsigned int i = 0; i < 5; i++)
        first.push_back(_plants.GetInstanceTransform(i));
    EXPECT_EQ(_plants.BuildAllPlantNodes(), 5);
    FileTransforms();
    // Filing again after the second build adds nothing, because the transforms are the ones
    // already in the group.
    EXPECT_EQ(_grid->ChildCount(), 5);
    for (unsigned int i = 0; i < 5; i++)
    {
        EXPECT_EQ(_plants.GetInstanceTransform(i), first[i]);
        // One child means the rebuild replaced the old geometry instead of adding to it.
        EXPECT_EQ(first[i]->ChildCount(), 1) << i;
    }
    // Fewer plants: the records beyond them leave the grid.
    _plants.SetEntityCount(2);
    EXPECT_EQ(_plants.BuildAllPlantNodes(), 2);
    EXPECT_EQ(_plants.NumRecords(), 2);
    // FileTransforms is not called after this build, so the drop from 5 to 2 is the build's own
    // work. The pointers kept for plants 2 to 4 are not read again.
    EXPECT_EQ(_grid->ChildCount(), 2);
}

TEST_F(PlantTest, MissingTextureIsTriedOnce)
{
    PlantSpecies3d* oak = AddSpecies("oak");
    PlantAppearance* a = oak->AddAppearance(PlantAppearance::kBillboard, "missing.png", 4, 12);
    for (int i = 0; i < 3; i++)
        _plants.AppendPlant(DPoint2(100 + 100 * i, 500), 12, 0);
    // The capture has to exist before the build, since the failure is logged while building.
    kotest::LogCapture log;
    EXPECT_EQ(_plants.BuildAllPlantNodes(), 3); // drawn untextured
    const std::string text = log.Text();
    size_t failures = 0;
    // Counts occurrences, moving one character past each hit. The three plants share one
    // appearance, so a retry for each plant would give 3.
    for (size_t at = text.find(" Failed."); at != std::string::npos; at = text.find(" Failed.", at + 1))
        failures++;
    EXPECT_EQ(failures, 1u) << text;
    // A failed texture leaves the flag false yet still yields a mesh, so callers cannot take a
    // mesh as proof of loading.
    EXPECT_FALSE(a->m_loaded);
    ASSERT_NE(a->m_mesh, nullptr);
    auto* geom = dynamic_cast<koGeom*>(_plants.GetInstanceTransform(2)->ChildAt(0));
    ASSERT_NE(geom, nullptr);
    // The last plant uses the appearance's own mesh, not a copy.
    EXPECT_EQ(geom->MeshAt(0), a->m_mesh);
}

TEST_F(PlantTest, ModelAppearanceSurvivesRebuilds)
{
    _data.WriteModel("PlantModels/bush.osgt");
    PlantSpecies3d* bush = AddSpecies("bush");
    PlantAppearance* a = bush->AddAppearance(PlantAppearance::kModel, "bush.osgt", 0, 2);
    _plants.AppendPlant(DPoint2(300, 300), 2, 0);
    _plants.AppendPlant(DPoint2(400, 300), 2, 0);
    EXPECT_EQ(_plants.BuildAllPlantNodes(), 2);
    ASSERT_NE(a->m_model, nullptr);
    // Both plants hang the same model node under their own transforms.
    EXPECT_EQ(_plants.GetInstanceTransform(1)->ChildAt(0), a->m_model);
    EXPECT_EQ(_plants.BuildAllPlantNodes(), 2);
    EXPECT_EQ(_plants.GetInstanceTransform(0)->ChildAt(0), a->m_model);
    FSphere sphere;
    // Reading the bounds after the second build shows that clearing the transforms did not destroy
    // the shared model.
    a->m_model->ComputeBoundSphere(sphere);
    EXPECT_GT(sphere.radius, 0.0f);
}

TEST_F(PlantTest, SpeciesFile)
{
    const std::string good = _data.Write("PlantData/species.xml", R"(<?xml version="1.0"?>
<plant-species>
  <species name="Scots pine">
    <appearance type="billboard" file="pine.png" width="5" height="14"/>
    <appearance type="model" file="pine.osgt" height="9.5"/>
  </species>
  <species name="Norway spruce"/>
</plant-species>)");
    EXPECT_EQ(std::string(LocatePlantSpeciesFile().c_str()), good);
    ASSERT_TRUE(ReadPlantSpeciesFile(good.c_str(), _species));
    ASSERT_EQ(_species.NumSpecies(), 2);
    // A species with no appearances still takes an index; skipping it would shift the species
    // after it.
    EXPECT_EQ(_species.SpeciesIndex("Norway spruce"), 1);
    auto* pine = dynamic_cast<PlantSpecies3d*>(_species.GetSpecies(0));
    ASSERT_NE(pine, nullptr);
    ASSERT_EQ(pine->NumAppearances(), 2);
    EXPECT_EQ(pine->GetAppearance(0)->m_width, 5.0f);
    EXPECT_EQ(pine->GetAppearance(1)->m_kind, PlantAppearance::kModel);
    EXPECT_EQ(pine->GetAppearance(1)->m_height, 9.5f);

    // Each text breaks one rule: a zero height, an unknown type, a billboard with no width, a
    // decimal comma, an appearance outside a species, a species without a name, and an unclosed
    // document.
    const char* bad[] = {
        R"(<plant-species><species name="a"><appearance type="billboard" file="a.png" width="1" height="0"/></species></plant-species>)",
        R"(<plant-species><species name="a"><appearance type="tree" file="a.png" width="1" height="2"/></species></plant-species>)",
        R"(<plant-species><species name="a"><appearance type="billboard" file="a.png" height="2"/></species></plant-species>)",
        R"(<plant-species><species name="a"><appearance type="model" file="a.osgt" height="2,5"/></species></plant-species>)",
        R"(<plant-species><appearance type="model" file="a.osgt" height="2"/></plant-species>)",
        R"(<plant-species><species/></plant-species>)",
        R"(<plant-species><species name="a">)",
    };
    for (const char* text : bad)
    {
        const std::string path = _data.Write("PlantData/bad.xml", text);
        kotest::LogCapture log;
        EXPECT_FALSE(ReadPlantSpeciesFile(path.c_str(), _species)) << text;
        EXPECT_NE(log.Text().find("plant species"), std::string::npos);
        // The list already holds the two good species. A rejected file must leave it so, even
        // where species "a" was read before the error was met.
        EXPECT_EQ(_species.NumSpecies(), 2) << text;
    }
    EXPECT_FALSE(ReadPlantSpeciesFile(_data.Path("none.xml").c_str(), _species));
}

TEST_F(PlantTest, FileNamesStayOnTheDataPaths)
{
    // The image really exists outside the plant folder, so the refusals of outside.png below
    // cannot be put down to a missing file.
    _data.WriteImage("outside.png");
    EXPECT_FALSE(LocatePlantFile("pine.png").IsEmpty());
    for (const char* name : {"../outside.png", "/etc/passwd", "http://host/x.png", "", "sub/../../outside.png"})
        EXPECT_TRUE(LocatePlantFile(name).IsEmpty()) << name;
}
} // namespace

namespace
{
// The sample's species file (written by the sample set-up) names the sample's four species in
// their index order, and every billboard it names loads.
TEST(SamplePlantSpecies, ReadsAndLoads)
{
    const std::string data = std::string(KO_SOURCE_DIR) + "/data/";
    // A copy, because the call below replaces the global paths and the last line needs the old
    // ones.
    const DataPathVector saved = DataPaths;
    ReplaceDataPaths(DataPathVector{koString(data.c_str())});
    const koString path = LocatePlantSpeciesFile();
    ASSERT_FALSE(path.IsEmpty()) << "run scripts/setup to write the sample data";
    PlantSpeciesList list;
    ASSERT_TRUE(ReadPlantSpeciesFile(path.c_str(), list));
    const char* names[] = {"Scots pine", "Norway spruce", "European beech", "Silver birch"};
    ASSERT_EQ(list.NumSpecies(), 4);
    for (int i = 0; i < 4; i++)
    {
        // Plants store a species index and not a name, so a changed order would turn one species
        // into another.
        EXPECT_EQ(list.SpeciesIndex(names[i]), i);
        auto* species = dynamic_cast<PlantSpecies3d*>(list.GetSpecies(i));
        ASSERT_NE(species, nullptr);
        for (int a = 0; a < species->NumAppearances(); a++)
        {
            species->GetAppearance(a)->Load();
            // The flag is checked because a missing texture does not stop an appearance from
            // getting a mesh.
            EXPECT_TRUE(species->GetAppearance(a)->m_loaded) << names[i];
        }
    }
    ReplaceDataPaths(saved);
}
} // namespace
