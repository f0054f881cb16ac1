// SPDX-License-Identifier: MIT
// The sample terrain's plants and roads as scripts/setup writes them: the VF file and the
// shapefile hold the same plants, every road ends at its nodes, and the network has what the
// sample promises (a highway, paved and dirt roads, signal lights, stop signs, an unused node).
#include "tools/SampleCulture.h"
#include "tools/SampleTerrain.h"

#include "geodata/koElevationGrid.h"
#include "geodata/koPlantInstanceArray.h"
#include "geodata/koRoadMap.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace
{
const std::string kData = std::string(KO_SOURCE_DIR) + "/data";

// scripts/setup writes the files after the build; a tree built without it gets them here.
void EnsureSampleCulture()
{
    if (fs::exists(kData + "/RoadData/Sample.rmf") && fs::exists(kData + "/PlantData/Sample.vf") &&
        fs::exists(kData + "/PlantData/SamplePlants.dbf"))
        return;
    koElevationGrid grid;
    ASSERT_TRUE(MakeSampleGrid(grid));
    ASSERT_TRUE(WriteSampleCulture(grid, kData.c_str()));
}
} // namespace

TEST(SampleCulture, VfFileAndShapefileHoldTheSamePlants)
{
    EnsureSampleCulture();
    PlantSpeciesList species;
    AddSampleSpecies(species);
    koPlantInstanceArray fromVf, fromShp;
    fromVf.SetSpeciesList(&species);
    ASSERT_TRUE(fromVf.ReadVFFile((kData + "/PlantData/Sample.vf").c_str()));
    ASSERT_TRUE(fromShp.ReadPlantsFromSHP((kData + "/PlantData/SamplePlants.shp").c_str()));
    ASSERT_GT(fromVf.GetEntityCount(), 1000);
    ASSERT_EQ(fromVf.GetEntityCount(), fromShp.GetEntityCount());
    EXPECT_TRUE(fs::exists(kData + "/PlantData/SamplePlants.prj"));
    for (int i = 0; i < fromVf.GetEntityCount(); ++i)
    {
        float h0, h1;
        short s0, s1;
        fromVf.PlantAt(i, h0, s0);
        fromShp.PlantAt(i, h1, s1);
        ASSERT_NEAR(fromVf.GetPoint(i).x, fromShp.GetPoint(i).x, 0.001) << i; // float offsets
        ASSERT_NEAR(fromVf.GetPoint(i).y, fromShp.GetPoint(i).y, 0.001) << i;
        ASSERT_NEAR(h0, h1, 0.005) << i; // centimetres
        ASSERT_EQ(s0, s1) << i;
        ASSERT_GE(s0, 0);
        ASSERT_LT(s0, species.NumSpecies());
    }
}

TEST(SampleCulture, RoadsEndAtTheirNodes)
{
    EnsureSampleCulture();
    koRoadMap roads;
    ASSERT_TRUE(roads.ReadRoadFile((kData + "/RoadData/Sample.rmf").c_str(), true, true, true));
    EXPECT_GE(roads.NodeCount(), 12);
    int highways = 0, paved = 0, dirt = 0;
    for (const TLink* l = roads.GetFirstLink(); l; l = l->next)
    {
        ASSERT_GE(l->GetSize(), 2);
        EXPECT_EQ((*l)[0], l->startNode->position);
        EXPECT_EQ((*l)[l->GetSize() - 1], l->endNode->position);
        highways += l->highwayNumber > 0;
        paved += l->highwayNumber <= 0 && l->surfaceType == 5;
        dirt += l->surfaceType >= 1 && l->surfaceType <= 4;
    }
    EXPECT_GT(highways, 0);
    EXPECT_GT(paved, 0);
    EXPECT_GT(dirt, 0);
    int signals = 0, stops = 0;
    for (const TNode* n = roads.GetFirstNode(); n; n = n->next)
    {
        signals += n->HasSignalLights();
        for (int k = 0; k < n->ConnectionCount(); ++k)
            if (n->ControlTypeAt(k) == 2)
            {
                ++stops;
                break;
            }
    }
    EXPECT_EQ(signals, 1);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(roads.RemoveUnusedNodes(), 1);
}
