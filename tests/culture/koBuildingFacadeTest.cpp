// SPDX-License-Identifier: MIT
// Facades: a found image replaces the edge's elements with one textured piece whose material is
// made once per file; a missing or refused image is logged and the plain walls are drawn.
#include "culture/koBuilding3d.h"

#include "BuildingTestSupport.h"
#include "support/LogCapture.h"

#include "scene/koMaterialArray.h"

#include <gtest/gtest.h>

namespace
{
using namespace culturetest;

class FacadeTest : public BuildingFixture
{
};

TEST_F(FacadeTest, FoundFacadesShareOneMaterialPerFile)
{
    _data.WriteImage("BuildingModels/shop.png");
    int materials = -1;
    int facadeMaterial = -1;
    for (int round = 0; round < 3; round++)
    {
        SCOPED_TRACE(round);
        koBuilding3d b;
        koLevel* level = AddLevel(b, Rectangle(), 2, 3.0f);
        level->GetEdge(0)->m_facade = "shop.png";
        ASSERT_TRUE(level->IsRegular());
        b.SetValueInt("level", 0);
        b.SetValueInt("edge", 0);
        ASSERT_TRUE(b.BuildNode(&_terrain));
        koGeom* geom = b.GetGeometryNode();
        ExpectMaterialsValid(geom);
        // The facade's own mesh: one piece over both stories, the image repeated once per story.
        koMesh* facade = nullptr;
        for (int i = 0; i < geom->MeshCount(); i++)
            if (geom->MeshAt(i)->VertexCount() == 4 && geom->MeshAt(i)->GetTexCoord(2).y == 2.0f)
                facade = geom->MeshAt(i);
        ASSERT_NE(facade, nullptr);
        EXPECT_FLOAT_EQ(facade->GetVertex(2).y, 6.0f);
        EXPECT_NE(geom->GetMaterials()->GetAt(facade->GetMatIndex())->GetImage(), nullptr);
        // A found facade suppresses the marker of its edge on a regular level.
        EXPECT_EQ(FindGeomMesh(geom, SharedStructureMaterials.HighlightWhite(), koMeshBase::LineStrip), nullptr);
        if (round == 0)
        {
            materials = SharedStructureMaterials.GetMaterials()->GetSize();
            facadeMaterial = facade->GetMatIndex();
        }
        EXPECT_EQ(SharedStructureMaterials.GetMaterials()->GetSize(), materials);
        EXPECT_EQ(facade->GetMatIndex(), facadeMaterial);
        b.ReleaseNode();
    }
}

TEST_F(FacadeTest, MissingOrRefusedFacadesDrawThePlainWalls)
{
    _data.Write("outside.png", "not read");
    for (const char* name : {"missing.png", "../outside.png", "/etc/hostname", "http://example.com/a.png"})
    {
        SCOPED_TRACE(name);
        koBuilding3d b;
        koLevel* level = AddLevel(b, Rectangle(), 1, 3.0f);
        level->GetEdge(1)->m_facade = name;
        level->GetEdge(1)->SetElementsFromCounts(1, 1, "Siding"); // not regular: walls by element
        kotest::LogCapture log;
        ASSERT_TRUE(b.BuildNode(&_terrain));
        EXPECT_NE(log.Text().find(std::string(" Couldn't find facade texture '") + name + "'\n"), std::string::npos);
        koGeom* geom = b.GetGeometryNode();
        ExpectMaterialsValid(geom);
        const int door = SharedStructureMaterials.GetMaterialIndex(koString("Door"), RGBf(1, 0, 0), -1);
        EXPECT_NE(FindGeomMesh(geom, door, koMeshBase::TriangleFan), nullptr);
        b.ReleaseNode();
    }
}
} // namespace
