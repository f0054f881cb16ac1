// SPDX-License-Identifier: MIT
// Road networks in 3-D: the texture table, widths and draped points, side vectors, intersection
// outlines and patches, cells and their bounds, materials with and without textures, progress,
// and links and nodes that must not break the geometry.
#include "culture/koRoadMap3d.h"

#include "CultureTestSupport.h"
#include "support/LogCapture.h"

#include "scene/koGeom.h"
#include "scene/koLOD.h"
#include "scene/koMaterialArray.h"
#include "scene/koMesh.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace culturetest;

// Builds small road networks from nodes and links and checks the geometry that comes out. Build
// runs the map's steps in order: textures are assigned, links fitted to the ground, node outlines
// computed, and meshes generated into a grid of cells. Some tests run a single step and look at
// the links or nodes directly; others collect the meshes from the cells and check their counts,
// materials and vertices. The last test loads the sample's road textures with no network at all.
class RoadTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Tests that never generate geometry may have no roads group, hence the null check.
        if (koGroup* roads = _map.GetRoads())
            roads->DropNative();
    }
    NodeGeom* Node(double x, double y)
    {
        // The map's own factory makes the node, so the cast relies on koRoadMap3d creating
        // NodeGeom objects. Link relies on LinkGeom in the same way.
        auto* n = static_cast<NodeGeom*>(_map.CreateNode());
        n->position = DPoint2(x, y);
        _map.AddNode(n);
        return n;
    }
    LinkGeom* Link(NodeGeom* a, NodeGeom* b, std::initializer_list<DPoint2> inner = {}, unsigned short lanes = 2)
    {
        auto* l = static_cast<LinkGeom*>(_map.CreateLink());
        // The line begins and ends exactly on its nodes, with the inner points between, so link
        // ends and node outlines can meet.
        l->PushBack(a->position);
        for (const DPoint2& p : inner)
            l->PushBack(p);
        l->PushBack(b->position);
        l->lanes = lanes;
        l->startNode = a;
        l->endNode = b;
        // The flag tells the node which end of the link it holds: true for the start, false for
        // the end. Repeated links between the same nodes each count as a connection.
        a->AttachLink(l, true);
        b->AttachLink(l, false);
        _map.AddLink(l);
        return l;
    }
    koGroup* Build(bool textured = false, ProgressCallback progress = nullptr)
    {
        _map.AssignLinkTextures();
        // Sets the widths and the draped points, so it comes before the outlines and the meshes.
        _map.FitToHeightField(&_field);
        _map.ComputeNodeOutlines();
        _map.SetVisibleDistance(2000.0f);
        return _map.GenerateGeometry(textured, progress);
    }
    std::vector<koMesh*> Meshes() const
    {
        std::vector<koMesh*> meshes;
        for (int c = 0; c < kRoadCells; c++)
            for (int r = 0; r < kRoadCells; r++)
                if (koLOD* cell = _map.GetCell(c, r))
                {
                    auto* geom = dynamic_cast<koGeom*>(cell->ChildAt(0));
                    // The helper returns a value, so ASSERT cannot be used here; the loop below
                    // tests geom again to get past a null.
                    EXPECT_NE(geom, nullptr);
                    for (int i = 0; geom && i < geom->MeshCount(); i++)
                        meshes.push_back(geom->MeshAt(i));
                }
        return meshes;
    }
    void ExpectSound()
    {
        for (koMesh* mesh : Meshes())
        {
            // A material index must lie between 0 and the array size less one.
            EXPECT_GE(mesh->GetMatIndex(), 0);
            EXPECT_LT(mesh->GetMatIndex(), _map.GetMaterials()->GetSize());
            for (int v = 0; v < mesh->VertexCount(); v++)
            {
                const FPoint3 p = mesh->GetVertex(v);
                // One NaN or infinite input could spread through the side vectors into the mesh.
                // ASSERT leaves this helper at the first bad vertex, but the calling test goes on.
                ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << v;
            }
        }
    }

    TestField _field{10.0f};
    koRoadMap3d _map;
};

TEST_F(RoadTest, AssignLinkTextures)
{
    struct Case
    {
        // Surface 5 also depends on lanes and flags. With two lanes, flags 192 give index 4, while
        // 0 or 0x80 alone give 3, so both bits of 192 are needed. Lane counts 0 and 7 and surfaces
        // 0, 1 and 8 fall back to index 0.
        int surface;
        unsigned short lanes, flags;
        int index;
    } cases[] = {{5, 2, 192, 4}, {5, 2, 0, 3},  {5, 2, 0x80, 3}, {5, 7, 192, 0}, {5, 1, 192, 2}, {5, 3, 192, 6},
                 {5, 3, 0, 5},   {5, 4, 0, 7},  {5, 6, 192, 8},  {5, 0, 192, 0}, {2, 2, 192, 11}, {3, 2, 192, 10},
                 {4, 1, 0, 10},  {6, 2, 0, 9},  {7, 2, 0, 12},   {0, 2, 0, 0},   {1, 2, 0, 0},    {8, 2, 0, 0}};
    NodeGeom* a = Node(100, 100);
    NodeGeom* b = Node(200, 100);
    for (const Case& c : cases)
    {
        LinkGeom* l = Link(a, b, {}, c.lanes);
        l->surfaceType = c.surface;
        l->flags = c.flags;
        // Runs over the whole map each time, as earlier cases' links stay in it; the newest link
        // is the one checked.
        _map.AssignLinkTextures();
        EXPECT_EQ(l->m_textureIndex, c.index) << c.surface << " " << c.lanes << " " << c.flags;
    }
}

TEST_F(RoadTest, WidthsAndDrapedPoints)
{
    NodeGeom* a = Node(100, 100);
    NodeGeom* b = Node(200, 100);
    LinkGeom* zero = Link(a, b, {}, 0);
    LinkGeom* two = Link(a, b, {DPoint2(150, 100), DPoint2(150, 100)}, 2); // a repeated point
    LinkGeom* negative = Link(a, b, {}, 2);
    negative->laneWidth = -3.0f;
    _map.FitToHeightField(&_field);
    // No lanes and a negative lane width both lead to the fallback width of 10, so a road never
    // gets a zero or negative width here.
    EXPECT_EQ(zero->width, 10.0f);
    // Two lanes at 3.3 each.
    EXPECT_FLOAT_EQ(two->width, 6.6f);
    EXPECT_EQ(negative->width, 10.0f);
    // Four points went in, 100, 150, 150 and 200 along x. The repeat is dropped, since a segment
    // of no length has no direction.
    ASSERT_EQ(two->m_draped.GetSize(), 3);
    EXPECT_EQ(two->m_draped[1], FPoint3(150, 10, -100));
    EXPECT_EQ(a->m_world, FPoint3(100, 10, -100));
}

TEST_F(RoadTest, SideVectorsStraightAndBent)
{
    NodeGeom* a = Node(100, 500);
    NodeGeom* b = Node(200, 500);
    NodeGeom* c = Node(300, 500);
    NodeGeom* d = Node(400, 600);
    LinkGeom* straight = Link(a, b, {DPoint2(150, 500)});
    // Runs 100 east, then 100 north, which makes a right-angle bend at its middle point.
    LinkGeom* bent = Link(c, d, {DPoint2(400, 500)});
    Build();
    LinkFrame f;
    straight->ComputeFrame(f);
    ASSERT_EQ(f.side.GetSize(), 3);
    EXPECT_NEAR(f.side[1].Length(), 1.0f, 1e-5);
    EXPECT_NEAR(f.side[0].Length(), 1.0f, 1e-5); // the ends fall on the node's corners
    EXPECT_NEAR(f.side[1].z, -1.0f, 1e-5);       // left of travel east is north (-z)
    EXPECT_NEAR(f.centre[0].y, 10.0f + RoadHeight, 1e-5);
    bent->ComputeFrame(f);
    // At the bend the side vector is lengthened to 1 / sin(45°), about 1.414, so that the road
    // keeps its width through the corner.
    EXPECT_NEAR(f.side[1].Length(), 1.0f / std::sin(float(M_PI) / 4), 1e-4);
    // Distance along the link adds up over its segments: 100 + 100.
    EXPECT_NEAR(f.along[2], 200.0f, 1e-3);
    ExpectSound();
}

TEST_F(RoadTest, TJunctionPatch)
{
    NodeGeom* centre = Node(500, 500);
    Link(centre, Node(400, 500));
    Link(centre, Node(600, 500));
    Link(centre, Node(500, 600));
    Build(false);
    // Three links with two corners each.
    EXPECT_EQ(centre->m_outlinePoints, 6);
    koMesh* patch = centre->CreateMesh();
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(patch->VertexCount(), 7);
    // Centre, six rim points, then the first rim point again to close the fan: 1 + 6 + 1 = 8. That
    // is why index 7 is vertex 1.
    ASSERT_EQ(patch->IndexCount(), 8);
    EXPECT_EQ(patch->GetIndex(7), 1u);
    EXPECT_EQ(patch->GetVertex(0), FPoint3(500, 10 + RoadHeight, -500));
    patch->Release();
    // The patch is filed with the links' colour in the untextured mode.
    EXPECT_EQ(_map.Pavement(), _map.GetTexture(0).material);
    // Three links and one patch.
    EXPECT_EQ(Meshes().size(), 4u);
    ExpectSound();
    for (koMesh* mesh : Meshes())
    {
        if (mesh->GetPrimType() != koMeshBase::TriangleStrip) // the patch
            continue;
        // Patches were skipped above, so this looks at the road strips, which carry zero texture
        // coordinates when untextured.
        for (int v = 0; v < mesh->VertexCount(); v++)
            EXPECT_EQ(mesh->GetTexCoord(v), FPoint2(0, 0));
    }
}

TEST_F(RoadTest, ProgressRisesToOneHundred)
{
    NodeGeom* a = Node(100, 100);
    NodeGeom* b = Node(300, 100);
    NodeGeom* c = Node(300, 300);
    Link(a, b);
    Link(b, c);
    static std::vector<int> seen;
    // The vector is static so that the captureless callback can reach it, and it keeps its
    // contents if the test is repeated in one process.
    seen.clear();
    Build(false, [](int p) {
        seen.push_back(p);
        return false;
    });
    // Two links and three nodes make five steps of 20. Progress is reported after each step, so it
    // ends at 100 and does not start at 0.
    EXPECT_EQ(seen, (std::vector<int>{20, 40, 60, 80, 100}));
}

TEST_F(RoadTest, TexturedAtlasAndMissingTextures)
{
    DataTree data;
    data.WriteImage("GeoTypical/roadset_2k.jpg.png"); // not the file's name: every texture is missing
    NodeGeom* a = Node(100, 100);
    NodeGeom* b = Node(300, 100);
    LinkGeom* l = Link(a, b, {}, 3);
    l->flags = 192 | kLinkSidewalk | kLinkParking;
    l->highwayNumber = 7;
    kotest::LogCapture log;
    Build(true);
    EXPECT_NE(log.Text().find("drawn in a plain colour"), std::string::npos);
    const RoadTexture& six = _map.GetTexture(6);
    EXPECT_EQ(six.uStart, 0.375f);
    // Texture 6 takes a vertical band of the atlas 0.46875 - 0.375 = 0.09375 of its width.
    EXPECT_EQ(six.uEnd, 0.46875f);
    EXPECT_EQ(_map.GetTexture(10).vStart, 1.0f);
    EXPECT_TRUE(l->flags & kLinkMargin); // highways get margins
    // Both nodes have one connection, so neither adds a patch.
    ASSERT_EQ(Meshes().size(), 1u);
    // Road, two margins, two parking lanes, two sidewalks with their curbs: 9 strips of 2 x 2.
    EXPECT_EQ(Meshes()[0]->VertexCount(), 9 * 4);
    EXPECT_EQ(l->m_laneLines.size(), 3u);
    ExpectSound();
}

TEST_F(RoadTest, CellsStayInTheGrid)
{
    // Every link on one north-south line: no extent along x.
    NodeGeom* a = Node(500, 100);
    NodeGeom* b = Node(500, 300);
    NodeGeom* c = Node(500, 900);
    Link(a, b);
    Link(b, c);
    Build();
    int column, row;
    // An ordinary point, one far outside, and NaN, which compares false with everything and can
    // slip through a plain clamp. With no extent along x, dividing by the extent would fail too.
    for (const FPoint3& p : {FPoint3(500, 0, -100), FPoint3(-1e9f, 0, 1e9f), FPoint3(NAN, NAN, NAN)})
    {
        _map.CellOf(p, column, row);
        EXPECT_TRUE(column >= 0 && column < kRoadCells && row >= 0 && row < kRoadCells);
    }
    // Two links and no patch: the middle node joins just two of them.
    EXPECT_EQ(Meshes().size(), 2u);
    EXPECT_GT(_map.GetRoads()->ChildCount(), 0);
    EXPECT_EQ(std::string(_map.GetRoads()->GetNodeName()), "Roads");
}

TEST_F(RoadTest, BadLinksAndNodes)
{
    NodeGeom* a = Node(100, 100);
    NodeGeom* b = Node(300, 100);
    Node(700, 700); // no connections
    // The road runs to 400 and back to 300. At the turn the angle between the segments is 0, so
    // the 1 / sin rule for side vectors has no finite value.
    Link(a, b, {DPoint2(400, 100)});                      // a U-turn
    Link(a, b, {DPoint2(NAN, 100), DPoint2(200, 100)});   // an unusable point
    Link(a, b, {}, 65535);                                // absurd lanes
    auto* single = static_cast<LinkGeom*>(_map.CreateLink()); // one point, no nodes
    single->PushBack(DPoint2(150, 150));
    _map.AddLink(single);
    Build(false);
    // Bad input may lose points or whole links, but what is drawn must stay finite.
    ExpectSound();
    EXPECT_EQ(Meshes().size(), 5u); // three links and the patches of a and b (three connections each)
}
} // namespace

namespace
{
// The sample's road textures (written by the sample set-up) all load.
TEST(SampleRoadTextures, AllLoad)
{
    const DataPathVector saved = DataPaths;
    ReplaceDataPaths(DataPathVector{koString((std::string(KO_SOURCE_DIR) + "/data/").c_str())});
    koRoadMap3d map;
    kotest::LogCapture log;
    // Materials can be created without any links, so the textures are tested on their own.
    map.CreateMaterials(true);
    EXPECT_EQ(log.Text().find("plain colour"), std::string::npos) << "run scripts/setup to write the sample data";
    // Two entries from different image files must not end up sharing one material.
    EXPECT_NE(map.GetTexture(3).material, map.GetTexture(10).material);
    ReplaceDataPaths(saved);
}
} // namespace
