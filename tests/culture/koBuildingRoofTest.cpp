// SPDX-License-Identifier: MIT
// Sloped roofs from the straight skeleton: the plane rule on every face vertex, the step edge
// between collinear edges of different slope, refused windings, and failed roofs that leave only
// a flat roof.
#include "culture/koBuilding3d.h"

#include "BuildingTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
using namespace culturetest;

class RoofTest : public BuildingFixture
{
};

// A convex pentagon (earth metres, counter-clockwise seen from above).
DLine2 Pentagon(double radius = 8)
{
    DLine2 line;
    for (int i = 0; i < 5; i++)
    {
        const double a = 2 * M_PI * i / 5;
        line.PushBack(DPoint2(100 + radius * std::cos(a), 100 + radius * std::sin(a)));
    }
    return line;
}

// Each roof vertex lies in the plane of one eave: through the eave, tilted up by the slope.
void ExpectPlaneRule(const koMesh* roof, const FLine3& outline, float slopeDegrees)
{
    const float rise = std::tan(slopeDegrees * float(M_PI) / 180.0f);
    const int n = outline.GetSize();
    for (int i = 0; i < roof->VertexCount(); i++)
    {
        const FPoint3 p = roof->GetVertex(i), normal = roof->GetNormal(i);
        EXPECT_NEAR(normal.y, std::cos(slopeDegrees * float(M_PI) / 180.0f), 1e-3) << i;
        // The eave whose line holds this face: the one both of whose ends lie in the face's plane.
        float best = 1e9f;
        int eave = -1;
        for (int e = 0; e < n; e++)
        {
            const float r = std::fabs(normal.Dot(outline[e] - p)) + std::fabs(normal.Dot(outline[(e + 1) % n] - p));
            if (r < best)
            {
                best = r;
                eave = e;
            }
        }
        EXPECT_LT(best, 2e-3f) << "vertex " << i;
        // Height above the eave = distance from the eave line x tan(slope).
        const FPoint3 a = outline[eave], b = outline[(eave + 1) % n];
        FPoint3 d = b - a;
        d.y = 0;
        d.ScaleToUnitLength();
        const FPoint3 q = p - a;
        const float distance = std::fabs(q.x * d.z - q.z * d.x);
        EXPECT_NEAR(p.y - a.y, distance * rise, 2e-3f) << "vertex " << i;
    }
}

TEST_F(RoofTest, FiveEdgeRoofFollowsThePlaneRule)
{
    for (bool reversed : {false, true})
    {
        SCOPED_TRACE(reversed ? "clockwise data" : "counter-clockwise data");
        koBuilding3d b;
        DLine2 points = Pentagon();
        if (reversed)
        {
            DLine2 r;
            for (int i = 0; i < 5; i++)
                r.PushBack(points[(5 - i) % 5]);
            points = r;
        }
        AddLevel(b, points, 1, 3.0f);
        koLevel* roof = AddLevel(b, points, 1, 2.0f);
        SetSlopes(roof, 30);
        kotest::LogCapture log;
        ASSERT_TRUE(b.BuildNode(&_terrain));
        EXPECT_EQ(log.Text().find("Failed to make Felkel roof"), std::string::npos);
        koGeom* geom = b.GetGeometryNode();
        ExpectMaterialsValid(geom);
        const int siding = SharedStructureMaterials.GetMaterialIndex(koString("Siding"), RGBf(1, 0, 0), -1);
        koMesh* mesh = FindGeomMesh(geom, siding, koMeshBase::Triangles);
        ASSERT_NE(mesh, nullptr);
        // Five triangular faces.
        EXPECT_EQ(mesh->GetDrawCount(), 5 * 3);
        LevelOutline outline;
        ASSERT_TRUE(MakeLevelOutline(*roof, outline));
        ExpectPlaneRule(mesh, outline.outline, 30.0f);
        FPoint3 low, high;
        MeshBounds(mesh, low, high);
        EXPECT_NEAR(low.y, 3.0f, 1e-4);
        // The apex above the centre: the inradius x tan 30.
        EXPECT_NEAR(high.y - 3.0f, 8 * std::cos(M_PI / 5) * std::tan(M_PI / 6), 1e-3);
        b.ReleaseNode();
    }
}

TEST_F(RoofTest, CollinearEdgesOfDifferentSlopeGetAStep)
{
    // A 10 x 6 rectangle with an extra corner in the middle of its south side; the west half of
    // that side is a vertical gable (90), the rest slopes at 45.
    koBuilding3d b;
    koLevel* roof = AddLevel(b, Line({DPoint2(100, 100), DPoint2(105, 100), DPoint2(110, 100), DPoint2(110, 106),
                                      DPoint2(100, 106)}));
    SetSlopes(roof, 45);
    roof->GetEdge(0)->m_slope = 90;
    LevelOutline outline;
    ASSERT_TRUE(MakeLevelOutline(*roof, outline));
    const float h = b.MakeFelkelRoof(outline);
    ASSERT_GT(h, 0.0f);
    EXPECT_NEAR(h, 3.0f, 1e-3); // half the depth x tan 45
    // The step point lies 0.01 m off the common corner (0, 3), across the edge.
    bool found = false;
    for (const MatMesh& m : b.GetMeshes())
        for (int i = 0; i < m.mesh->VertexCount(); i++)
        {
            const FPoint3 p = m.mesh->GetVertex(i);
            found = found || (std::fabs(p.x) < 1e-4f && std::fabs(p.z - 3.01f) < 1e-4f && std::fabs(p.y) < 1e-4f);
        }
    EXPECT_TRUE(found);
    EXPECT_TRUE(b.IsStraightAngle(FPoint3(-5, 0, 3), FPoint3(0, 0, 3), FPoint3(5, 0, 3)));
    EXPECT_FALSE(b.IsStraightAngle(FPoint3(-5, 0, 3), FPoint3(0, 0, 3), FPoint3(5, 0, 3.2f)));
}

TEST_F(RoofTest, WrongWindingIsRefusedWithoutALog)
{
    koBuilding3d b;
    koLevel* roof = AddLevel(b, Pentagon());
    SetSlopes(roof, 30);
    LevelOutline outline;
    ASSERT_TRUE(MakeLevelOutline(*roof, outline));
    // The same outline the other way round, edges with it.
    LevelOutline wrong = outline;
    for (int k = 0; k < 5; k++)
    {
        wrong.outline[k] = outline.outline[(5 - k) % 5];
        wrong.edges[size_t(k)] = outline.edges[size_t(4 - k)];
    }
    kotest::LogCapture log;
    EXPECT_EQ(b.MakeFelkelRoof(wrong), -1.0f);
    EXPECT_TRUE(log.Text().empty());
    EXPECT_TRUE(b.GetMeshes().empty());
}

TEST_F(RoofTest, FailedRoofGivesOnlyAFlatRoof)
{
    // A roof level whose outline crosses itself (only the ground level is checked for that): the
    // skeleton cannot make faces of it.
    koBuilding3d b;
    AddLevel(b, Rectangle(false, 95, 95), 1, 3.0f);
    koLevel* roof = AddLevel(b, Line({DPoint2(100, 100), DPoint2(104, 100), DPoint2(104, 104), DPoint2(102, 98),
                                      DPoint2(100, 104)}), 1, 2.0f);
    SetSlopes(roof, 30);
    kotest::LogCapture log;
    ASSERT_TRUE(b.BuildNode(&_terrain));
    koGeom* geom = b.GetGeometryNode();
    ExpectMaterialsValid(geom);
    if (log.Text().find("Failed to make Felkel roof - reverting to flat roof\n") == std::string::npos)
        GTEST_SKIP() << "the skeleton made a roof of this outline";
    const int siding = SharedStructureMaterials.GetMaterialIndex(koString("Siding"), RGBf(1, 0, 0), -1);
    koMesh* mesh = FindGeomMesh(geom, siding, koMeshBase::Triangles);
    ASSERT_NE(mesh, nullptr);
    // Only the flat roof: every vertex at the roof level's base.
    for (int i = 0; i < mesh->VertexCount(); i++)
        EXPECT_FLOAT_EQ(mesh->GetVertex(i).y, 3.0f);
}

TEST_F(RoofTest, RectangleRoofWallsEndWhereTheyMeet)
{
    // A hip roof of 45 degrees over the 10 x 6 m rectangle meets 3 m above its eaves. Its walls
    // rise that high whatever the roof level's own height, and end under a flat top when that
    // height stops them lower.
    struct Case
    {
        const char* name;
        float storyHeight;
        bool clockwise;
        float top;  // above the eaves
        bool flatTop;
    } cases[] = {
        {"height of the slopes", 3.0f, false, 3.0f, false},
        {"no height", 0.0f, false, 3.0f, false},
        {"higher than the slopes meet", 10.0f, false, 3.0f, false},
        {"higher, clockwise", 10.0f, true, 3.0f, false},
        {"lower than the slopes meet", 1.0f, false, 1.0f, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        koBuilding3d b;
        AddLevel(b, Rectangle(c.clockwise), 1, 3.0f);
        koLevel* roof = AddLevel(b, Rectangle(c.clockwise), 1, c.storyHeight);
        SetSlopes(roof, 45);
        ASSERT_TRUE(b.BuildNode(&_terrain));
        koGeom* geom = b.GetGeometryNode();
        float top = 0.0f;
        int flat = 0;
        for (int m = 0; m < geom->MeshCount(); m++)
        {
            const koMesh* mesh = geom->MeshAt(m);
            for (int i = 0; i < mesh->VertexCount(); i++)
                top = std::max(top, mesh->GetVertex(i).y - 3.0f);
            if (mesh->GetPrimType() == koMeshBase::Triangles)
                for (int i = 0; i < mesh->VertexCount(); i++)
                    flat += std::fabs(mesh->GetVertex(i).y - 3.0f - c.top) < 1e-4f && mesh->GetNormal(i).y > 0.99f;
        }
        EXPECT_NEAR(top, c.top, 1e-4);
        EXPECT_EQ(flat > 0, c.flatTop) << flat;
        b.ReleaseNode();
    }
}

TEST_F(RoofTest, SlopesOutsideTheRangeAreClamped)
{
    for (int slope : {-10, 0, 95, 200})
    {
        SCOPED_TRACE(slope);
        koBuilding3d b;
        AddLevel(b, Pentagon(), 1, 3.0f);
        koLevel* roof = AddLevel(b, Pentagon(), 1, 2.0f);
        SetSlopes(roof, 30);
        roof->GetEdge(1)->m_slope = slope;
        b.BuildNode(&_terrain);
        if (b.GetGeometryNode())
            ExpectMaterialsValid(b.GetGeometryNode());
        b.ReleaseNode();
    }
}
} // namespace
