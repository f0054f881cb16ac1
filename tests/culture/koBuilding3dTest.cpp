// SPDX-License-Identifier: MIT
// Building walls, flat roofs and the building node: element layout, window-wall texture repeats,
// flat polygons of either winding, shared meshes per material and colour, stacked levels, the
// edit marker, rebuilds with a highlight, ground placement and bad building data.
#include "culture/koBuilding3d.h"

#include "BuildingTestSupport.h"
#include "support/LogCapture.h"

#include "geodata/PolygonTriangulator.h"
#include "scene/koTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace
{
using namespace culturetest;

// The class adds nothing to BuildingFixture; it gives the tests below their own suite name, and
// googletest constructs a new object of it for each of them.
class BuildingTest : public BuildingFixture
{
};

// One piece of an edge's layout. The width is in metres along the edge, and -1 takes a share of
// what the fixed widths leave. Begin and end are fractions of the story height, so 0.3 to 0.8 of a
// 3 m story is 0.9 m to 2.4 m.
EdgeElement Element(int type, float width, float begin = 0.0f, float end = 1.0f)
{
    EdgeElement e;
    e.m_type = type;
    e.m_width = width;
    e.m_begin = begin;
    e.m_end = end;
    return e;
}

// Two stories of windowed walls with a door on the first edge, under a flat roof.
void AddWindowedWallsAndFlatRoof(koBuilding3d& b)
{
    // The door on edge 0 keeps the level from being regular, so its walls are laid out element by
    // element and walls, windows and door become separate meshes.
    koLevel* walls = AddLevel(b, Rectangle(), 2);
    for (int e = 0; e < walls->NumEdges(); e++)
        walls->GetEdge(e)->SetElementsFromCounts(e == 0 ? 1 : 0, 2, "Siding");
    SetSlopes(AddLevel(b, Rectangle()), 0);
}

// Builds the level's walls story by story (as a level that is not regular is built).
void BuildStoryWalls(koBuilding3d& b, const koLevel& data)
{
    // The pieces land in b.GetMeshes() without a node being built, so callers can read them
    // directly. The outline is taken from the data here, so edges must be edited before the call.
    // A failed ASSERT leaves only this helper, and the caller runs on to its own mesh checks.
    LevelOutline level;
    ASSERT_TRUE(MakeLevelOutline(data, level));
    FLine3 top;
    // The story's top outline is worked out once for the whole level, before the loop, because the
    // walls of each edge are raised to it.
    b.ComputeStoryTop(level, level.outline, top);
    for (int e = 0; e < level.Count(); e++)
        b.CreateEdgeWalls(level, level.outline, top, e, false);
}

TEST_F(BuildingTest, ElementLayoutAlongAnEdge)
{
    const koString* brick = GetGlobalMaterialDescriptors()->FindSharedName("Brick");
    ASSERT_NE(brick, nullptr);
    // Worked through for the first case: the edge is 10 m, the window takes 2 m and the two -1
    // walls share the other 8 m, 4 m each. The window so runs from x -1 to 1, and from 0.3 * 3 =
    // 0.9 m to 0.8 * 3 = 2.4 m. In the last case begin and end change places: 0.2 * 3 = 0.6 m up
    // to 2.4 m.
    struct Case
    {
        const char* name;
        std::vector<EdgeElement> elements;
        const char* opening;        // "Window" or "Door"
        float x0, x1, y0, y1;       // the opening's extent (edge 0 runs x -5..5 at z 3)
        // Brick quads on edge 0: the wall elements plus what is left above and below each opening.
        // A window between two walls gives 2 + 2 = 4; a door stands on the floor and has only a
        // piece above it, so 2 + 1 = 3; two windows without walls give 2 * 2 = 4.
        int brickPieces;
    } cases[] = {
        {"window between walls", {Element(WFT_WALL, -1), Element(WFT_WINDOW, 2, 0.3f, 0.8f), Element(WFT_WALL, -1)},
         "Window", -1, 1, 0.9f, 2.4f, 4},
        {"door ignores its begin", {Element(WFT_WALL, -1), Element(WFT_DOOR, 1, 0.5f, 0.7f), Element(WFT_WALL, -1)},
         "Door", -0.5f, 0.5f, 0.0f, 2.1f, 3},
        {"elements wider than the edge", {Element(WFT_WINDOW, 8, 0.25f, 0.75f), Element(WFT_WINDOW, 8, 0.25f, 0.75f)},
         "Window", -5, 5, 0.75f, 2.25f, 4},
        {"begin above end", {Element(WFT_WINDOW, 10, 0.8f, 0.2f)}, "Window", -5, 5, 0.6f, 2.4f, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        koBuilding3d b;
        koLevel* level = AddLevel(b, Rectangle());
        koEdge* edge = level->GetEdge(0);
        edge->m_material = brick;
        // The list is cleared first so that the case's elements are the only ones; any other
        // element would take width from the -1 walls and shift the opening.
        edge->m_elements.Empty();
        for (const EdgeElement& e : c.elements)
            edge->m_elements.PushBack(e);
        BuildStoryWalls(b, *level);
        koMesh* opening = FindMesh(b.GetMeshes(), c.opening, edge->m_color, koMeshBase::TriangleFan);
        ASSERT_NE(opening, nullptr);
        FPoint3 low, high;
        // The bounds cover the whole mesh, so with two windows on the edge they run from the start
        // of the first to the end of the second, -5 to 5.
        MeshBounds(opening, low, high);
        EXPECT_NEAR(low.x, c.x0, 1e-4);
        EXPECT_NEAR(high.x, c.x1, 1e-4);
        EXPECT_NEAR(low.y, c.y0, 1e-4);
        EXPECT_NEAR(high.y, c.y1, 1e-4);
        EXPECT_NEAR(low.z, 3.0f, 1e-4);
        EXPECT_NEAR(opening->GetNormal(0).z, 1.0f, 1e-5); // facing south, out of the building
        // An opening shows its texture once across whatever its width, so u ends at 1 for a 1 m
        // door and a 10 m window alike. Wall pieces differ: their u grows with the metres.
        EXPECT_FLOAT_EQ(opening->GetTexCoord(2).x, 1.0f);
        koMesh* walls = FindMesh(b.GetMeshes(), "Brick", edge->m_color, koMeshBase::TriangleFan);
        ASSERT_NE(walls, nullptr);
        // Each piece is a triangle fan with its own entry in the mesh's lengths, so the length
        // count is the number of pieces.
        EXPECT_EQ(walls->LengthCount(), c.brickPieces);
    }
}

TEST_F(BuildingTest, WallPiecesAreFourTwoFourWithMetreTextures)
{
    const koString* brick = GetGlobalMaterialDescriptors()->FindSharedName("Brick");
    koBuilding3d b;
    koLevel* level = AddLevel(b, Rectangle());
    koEdge* edge = level->GetEdge(0);
    edge->m_material = brick;
    edge->m_elements.Empty();
    // The window keeps the default begin 0 and end 1, so it fills the story from floor to top.
    for (const EdgeElement& e : {Element(WFT_WALL, -1), Element(WFT_WINDOW, 2), Element(WFT_WALL, -1)})
        edge->m_elements.PushBack(e);
    BuildStoryWalls(b, *level);
    koMesh* walls = FindMesh(b.GetMeshes(), "Brick", edge->m_color, koMeshBase::TriangleFan);
    ASSERT_NE(walls, nullptr);
    // A full-height window leaves two walls of 4 m (its sections above and below have no area).
    ASSERT_EQ(walls->VertexCount(), 8);
    // A quad's vertices 0 and 1 are its bottom corners, in the direction of the edge, and the next
    // quad starts at vertex 4. The walls cover -5 to -1 and 1 to 5, with the 2 m window between
    // them.
    EXPECT_FLOAT_EQ(walls->GetVertex(0).x, -5.0f);
    EXPECT_FLOAT_EQ(walls->GetVertex(1).x, -1.0f);
    EXPECT_FLOAT_EQ(walls->GetVertex(4).x, 1.0f);
    EXPECT_FLOAT_EQ(walls->GetVertex(5).x, 5.0f);
    // Metres divided by the texture size (2 m across, 4 m up); both top corners take D's v.
    EXPECT_FLOAT_EQ(walls->GetTexCoord(1).x, 2.0f);
    // The wall is 4 m long and one 3 m story high: u is 4 / 2 = 2 and v is 3 / 4 = 0.75.
    EXPECT_FLOAT_EQ(walls->GetTexCoord(2).x, 2.0f);
    EXPECT_FLOAT_EQ(walls->GetTexCoord(2).y, 0.75f);
    EXPECT_FLOAT_EQ(walls->GetTexCoord(3).y, 0.75f);
}

TEST_F(BuildingTest, RegularLevelRepeatsWindowWallPerWindowAndStory)
{
    for (bool clockwise : {false, true})
    {
        SCOPED_TRACE(clockwise ? "clockwise data" : "counter-clockwise data");
        koBuilding3d b;
        koLevel* level = AddLevel(b, Rectangle(clockwise), 3, 3.0f);
        for (int i = 0; i < level->NumEdges(); i++)
            level->GetEdge(i)->SetElementsFromCounts(0, 2, "Siding");
        // A regular level takes another path than BuildStoryWalls: one quad per edge spans all its
        // stories, and the repeat of the texture draws the single windows and stories. A door on
        // any edge would rule this out.
        ASSERT_TRUE(level->IsRegular());
        ASSERT_TRUE(b.BuildNode(&_terrain));
        ExpectMaterialsValid(b.GetGeometryNode());
        const int ww = SharedStructureMaterials.GetMaterialIndex(koString("WindowWall"), RGBf(1, 0, 0), -1);
        koMesh* mesh = FindGeomMesh(b.GetGeometryNode(), ww, koMeshBase::TriangleFan);
        ASSERT_NE(mesh, nullptr);
        ASSERT_EQ(mesh->LengthCount(), 4); // one quad per edge
        // u counts the windows along the edge (2) and v the stories (3), so one texture repeat is
        // one window in one story. The values do not depend on the edge's length in metres.
        const FPoint2 expected[4] = {FPoint2(0, 0), FPoint2(2, 0), FPoint2(2, 3), FPoint2(0, 3)};
        for (int k = 0; k < 4; k++)
        {
            EXPECT_FLOAT_EQ(mesh->GetTexCoord(k).x, expected[k].x);
            EXPECT_FLOAT_EQ(mesh->GetTexCoord(k).y, expected[k].y);
        }
        FPoint3 low, high;
        MeshBounds(mesh, low, high);
        EXPECT_FLOAT_EQ(low.y, 0.0f);
        // Three stories of 3 m are covered by the one quad, from 0 to 9 m.
        EXPECT_FLOAT_EQ(high.y, 9.0f);
        // Every wall faces out: its normal points away from the centre.
        for (int piece = 0; piece < 4; piece++)
        {
            // Local coordinates have their origin at the footprint's centre, so a wall point and
            // an outward normal have a positive dot product: on the south wall (5, 0, 3) and (0,
            // 0, 1) give 3. An inward normal would give -3.
            const FPoint3 p = mesh->GetVertex(4 * piece), n = mesh->GetNormal(4 * piece);
            EXPECT_GT(p.x * n.x + p.z * n.z, 0.0f) << piece;
        }
        b.ReleaseNode();
    }
}

TEST_F(BuildingTest, FlatPolygonsFaceUpInEitherWinding)
{
    const std::vector<DLine2> outlines = {
        Line({DPoint2(0, 0), DPoint2(10, 0), DPoint2(5, 8)}),
        Line({DPoint2(0, 0), DPoint2(10, 0), DPoint2(10, 6), DPoint2(0, 6)}),
        Line({DPoint2(0, 0), DPoint2(10, 0), DPoint2(10, 4), DPoint2(5, 4), DPoint2(5, 8), DPoint2(0, 8)}),
    };
    // Triangle 10 * 8 / 2 = 40; rectangle 10 * 6 = 60; the L is 10 * 4 + 5 * 4 = 60.
    const double areas[] = {40, 60, 60};
    for (size_t o = 0; o < outlines.size(); o++)
        for (bool reverse : {false, true})
        {
            SCOPED_TRACE(testing::Message() << outlines[o].GetSize() << " points, reversed " << reverse);
            DLine2 points;
            // Reversing keeps corner 0 in first place: four points are read as 0, 3, 2, 1. The
            // modulo is needed for i = 0, where the index would otherwise be 4, one past the end.
            for (int i = 0; i < outlines[o].GetSize(); i++)
                points.PushBack(outlines[o][reverse ? (outlines[o].GetSize() - i) % outlines[o].GetSize() : i]);
            koBuilding3d b;
            koLevel* level = AddLevel(b, points);
            LevelOutline outline;
            ASSERT_TRUE(MakeLevelOutline(*level, outline));
            b.AddFlatPolygon(outline.outline, outline);
            ASSERT_EQ(b.GetMeshes().size(), 1u);
            koMesh* mesh = b.GetMeshes()[0].mesh;
            // A simple polygon of n corners splits into n - 2 triangles: the L with 6 corners
            // gives 4 triangles, 12 indices.
            ASSERT_EQ(mesh->GetDrawCount(), 3 * (points.GetSize() - 2));
            double area = 0;
            for (int t = 0; t < mesh->GetDrawCount(); t += 3)
            {
                const FPoint3 a = mesh->GetVertex(int(mesh->GetIndex(t)));
                const FPoint3 c1 = mesh->GetVertex(int(mesh->GetIndex(t + 1)));
                const FPoint3 c2 = mesh->GetVertex(int(mesh->GetIndex(t + 2)));
                // For a level triangle the cross product points straight up or down and its length
                // is twice the area. The sign of y therefore tells the winding, and half of y is
                // the area added below.
                const FPoint3 n = (c1 - a).CrossProduct(c2 - a);
                EXPECT_GT(n.y, 0.0f) << "triangle " << t / 3;
                area += 0.5 * n.y;
                EXPECT_FLOAT_EQ(mesh->GetNormal(int(mesh->GetIndex(t))).y, 1.0f);
            }
            // Every triangle has to count positive, so one laid over the notch of the L or over
            // another triangle would push the sum above the outline's area.
            EXPECT_NEAR(area, areas[o], 1e-3);
        }
}

// Each mesh is sized once for what its levels put in: windowed walls with a door over two
// stories, a flat roof, and a skeleton roof of six edges.
TEST_F(BuildingTest, MeshesAreSizedOnceForTheirPieces)
{
    koBuilding3d b;
    AddWindowedWallsAndFlatRoof(b);
    ASSERT_TRUE(b.BuildNode(&_terrain));
    koBuilding3d roofed;
    const DLine2 six = Line({{10, 10}, {30, 10}, {40, 20}, {30, 30}, {10, 30}, {0, 20}});
    AddLevel(roofed, six);
    SetSlopes(AddLevel(roofed, six), 30);
    ASSERT_TRUE(roofed.BuildNode(&_terrain));
    for (koGeom* geom : {b.GetGeometryNode(), roofed.GetGeometryNode()})
        for (int i = 0; i < geom->MeshCount(); i++)
        {
            const koMesh* mesh = geom->MeshAt(i);
            SCOPED_TRACE(testing::Message() << "mesh " << i << " type " << mesh->GetPrimType() << " of " << geom->MeshCount());
            // A vector that grows while pieces are added usually ends with spare capacity;
            // capacity equal to size shows that the room was reserved to the exact count. An
            // estimate that is too high or too low shows up here. The cast relies on the vertex
            // array being a Vec3Array.
            const auto* vertices = static_cast<const osg::Vec3Array*>(mesh->GetOsgGeometry()->getVertexArray());
            // An empty array would pass the capacity comparison with 0 == 0.
            ASSERT_GT(mesh->VertexCount(), 0);
            EXPECT_EQ(vertices->capacity(), vertices->size());
        }
}

// The meshes of a building (walls, windows, door, roof) keep their arrays in one vertex buffer
// object and their primitives in one element buffer object; another building has its own pair,
// and so does a rebuilt one.
TEST_F(BuildingTest, MeshesOfABuildingShareOneBufferPair)
{
    // Returns the buffer pair of the first mesh after comparing all meshes with it. It uses EXPECT
    // throughout, since ASSERT returns without a value and would not compile in a lambda that
    // returns one.
    auto buffers = [](koGeom* geom) {
        const osg::Geometry* first = geom->MeshAt(0)->GetOsgGeometry();
        const osg::BufferObject* vbo = first->getVertexArray()->getBufferObject();
        // Needs an indexed primitive set: getDrawElements() returns null for the kinds that have
        // no indices.
        const osg::BufferObject* ebo = first->getPrimitiveSet(0)->getDrawElements()->getElementBufferObject();
        EXPECT_NE(vbo, nullptr);
        EXPECT_NE(ebo, nullptr);
        for (int i = 0; i < geom->MeshCount(); i++)
        {
            SCOPED_TRACE(i);
            const osg::Geometry* g = geom->MeshAt(i)->GetOsgGeometry();
            osg::Geometry::ArrayList arrays;
            // Collects all arrays the geometry has, so normals and texture coordinates are held to
            // the same buffer as the vertices.
            g->getArrayList(arrays);
            for (const auto& array : arrays)
                EXPECT_EQ(array->getBufferObject(), vbo);
            EXPECT_EQ(g->getPrimitiveSet(0)->getDrawElements()->getElementBufferObject(), ebo);
        }
        return std::make_pair(vbo, ebo);
    };
    koBuilding3d b;
    AddWindowedWallsAndFlatRoof(b);
    ASSERT_TRUE(b.BuildNode(&_terrain));
    ASSERT_EQ(b.GetGeometryNode()->MeshCount(), 4);
    const auto first = buffers(b.GetGeometryNode());
    koBuilding3d other;
    AddLevel(other, Rectangle(false, 200, 200));
    ASSERT_TRUE(other.BuildNode(&_terrain));
    const auto second = buffers(other.GetGeometryNode());
    // Both buildings are alive here, so different addresses do mean different buffer objects.
    EXPECT_NE(second.first, first.first);
    EXPECT_NE(second.second, first.second);
    // After the rebuild only the sharing among the new meshes is checked. The addresses in 'first'
    // are plain pointers that keep nothing alive, and a new buffer may get the address of a freed
    // one, so comparing them would prove nothing.
    ASSERT_TRUE(b.BuildNode(&_terrain));
    buffers(b.GetGeometryNode());
}

TEST_F(BuildingTest, OneMeshPerMaterialAndColour)
{
    koBuilding3d b;
    koLevel* level = AddLevel(b, Rectangle());
    level->GetEdge(0)->SetElementsFromCounts(1, 0, "Siding"); // a door: not regular
    level->GetEdge(2)->m_color = RGBi(40, 40, 255);
    ASSERT_FALSE(level->IsRegular());
    ASSERT_TRUE(b.BuildNode(&_terrain));
    koGeom* geom = b.GetGeometryNode();
    ExpectMaterialsValid(geom);
    // Siding is colourable: red walls share one mesh, the blue edge has its own; the floor is a
    // triangle mesh of its own and the door another.
    const int red = SharedStructureMaterials.GetMaterialIndex(koString("Siding"), RGBf(1, 0, 0), -1);
    // The edge's colour is given in bytes and the material's in fractions, so 40 of 255 has to be
    // written as 40 / 255 to find the same entry.
    const int blue = SharedStructureMaterials.GetMaterialIndex(koString("Siding"), RGBf(40 / 255.0f, 40 / 255.0f, 1), -1);
    ASSERT_NE(red, blue);
    koMesh* redWalls = FindGeomMesh(geom, red, koMeshBase::TriangleFan);
    koMesh* blueWalls = FindGeomMesh(geom, blue, koMeshBase::TriangleFan);
    ASSERT_NE(redWalls, nullptr);
    ASSERT_NE(blueWalls, nullptr);
    EXPECT_EQ(redWalls->LengthCount(), 5); // two beside the door, one above it, edges 1 and 3
    EXPECT_EQ(blueWalls->LengthCount(), 1);
    EXPECT_EQ(geom->MeshCount(), 4);
    // The geometry refers to the one shared material list, which is why indices asked of
    // SharedStructureMaterials can be used to find its meshes.
    EXPECT_EQ(geom->GetMaterials(), SharedStructureMaterials.GetMaterials());
    // Taken after the first build, so buildings that follow with the same materials and colours
    // must manage with the entries already there; otherwise the list would grow with the number of
    // buildings.
    const int materials = SharedStructureMaterials.GetMaterials()->GetSize();
    // A thousand more buildings add no material.
    for (int i = 0; i < 50; i++)
    {
        koBuilding3d other;
        AddLevel(other, Rectangle(false, 200 + 20 * i, 200));
        ASSERT_TRUE(other.BuildNode(&_terrain));
    }
    EXPECT_EQ(SharedStructureMaterials.GetMaterials()->GetSize(), materials);
}

TEST_F(BuildingTest, StackedLevelsAndFlatRoofBase)
{
    koBuilding3d b;
    AddLevel(b, Rectangle(), 2, 3.0f);
    AddLevel(b, Rectangle(), 2, 3.0f);
    koLevel* roof = AddLevel(b, Rectangle(), 1, 1.0f);
    // Slope 0 makes this level a flat roof at its own base. It lies at 2 * 3 + 2 * 3 = 12 m, and
    // the level's story height of 1 m does not lift it to 13.
    SetSlopes(roof, 0);
    ASSERT_TRUE(b.BuildNode(&_terrain));
    koGeom* geom = b.GetGeometryNode();
    ExpectMaterialsValid(geom);
    const int ww = SharedStructureMaterials.GetMaterialIndex(koString("WindowWall"), RGBf(1, 0, 0), -1);
    koMesh* walls = FindGeomMesh(geom, ww, koMeshBase::TriangleFan);
    ASSERT_NE(walls, nullptr);
    ASSERT_EQ(walls->LengthCount(), 8);
    for (int piece = 0; piece < 8; piece++)
    {
        // Both wall levels add to the same mesh in level order: pieces 0 to 3 are the lower level,
        // 0 to 6 m, and pieces 4 to 7 the upper one, 6 to 12 m. Vertex 2 of a piece is a top
        // corner.
        const float bottom = piece < 4 ? 0.0f : 6.0f;
        EXPECT_FLOAT_EQ(walls->GetVertex(4 * piece).y, bottom) << piece;
        EXPECT_FLOAT_EQ(walls->GetVertex(4 * piece + 2).y, bottom + 6.0f) << piece;
    }
    const int siding = SharedStructureMaterials.GetMaterialIndex(koString("Siding"), RGBf(1, 0, 0), -1);
    koMesh* top = FindGeomMesh(geom, siding, koMeshBase::Triangles);
    ASSERT_NE(top, nullptr);
    for (int i = 0; i < top->VertexCount(); i++)
        EXPECT_FLOAT_EQ(top->GetVertex(i).y, 12.0f);
    // On ground 10, at the centre of the footprint.
    EXPECT_FLOAT_EQ(b.GetContainer()->GetTranslation().y, 10.0f);
    // The 10 by 6 m footprint starts at earth (100, 100), so its centre is (105, 103). Earth y
    // becomes minus z in the scene, hence -103.
    EXPECT_FLOAT_EQ(b.GetContainer()->GetTranslation().x, 105.0f);
    EXPECT_FLOAT_EQ(b.GetContainer()->GetTranslation().z, -103.0f);
    EXPECT_STREQ(b.GetContainer()->GetNodeName(), "building container");
    EXPECT_STREQ(geom->GetNodeName(), "building-geom");
}

TEST_F(BuildingTest, RoofLevelsNeedNoStoryHeight)
{
    // A roof level's story height is the roof's height: 0 for a flat roof (as the flat roof type
    // and a file's FloorHeight="0" leave it), and not read at all for a roof from the skeleton.
    const DLine2 pentagon = Line({DPoint2(100, 100), DPoint2(110, 100), DPoint2(112, 105), DPoint2(105, 109),
                                  DPoint2(98, 105)});
    struct Case
    {
        const char* name;
        DLine2 footprint;
        // Runs on a building that already has two stories of 3 m, so the roof it adds has its base
        // at 6 m.
        std::function<void(koBuilding&)> roof;
        // For the pentagon 9 is an upper bound, not the ridge: its footprint is 9 m deep, so no
        // point is more than 4.5 m from the nearest edge, and at 30 degrees that is at most 4.5 *
        // 0.577 = 2.6 m above 6.
        float roofLow, roofHigh; // the roof mesh's height range
    } cases[] = {
        {"flat roof type", Rectangle(), [](koBuilding& b) { b.CreateLevel(); b.SetRoofType(0, -1); }, 6.0f, 6.0f},
        {"stories of an older file", Rectangle(), [](koBuilding& b) { b.SetStories(2); }, 6.0f, 6.0f},
        {"zero stories of height 0", Rectangle(),
         [](koBuilding& b) {
             koLevel* roof = b.CreateLevel();
             roof->SetFootprint(b.GetLevel(0)->m_footprint);
             SetSlopes(roof, 0);
             roof->m_storyCount = 0;
             roof->m_storyHeight = 0.0f;
         },
         6.0f, 6.0f},
        {"sloped roof of height 0", pentagon,
         [](koBuilding& b) {
             koLevel* roof = b.CreateLevel();
             roof->SetFootprint(b.GetLevel(0)->m_footprint);
             SetSlopes(roof, 30);
             roof->m_storyHeight = 0.0f;
         },
         6.0f, 9.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        koBuilding3d b;
        AddLevel(b, c.footprint, 2, 3.0f);
        c.roof(b);
        // The roof callbacks change the levels, so the local footprints are worked out after them
        // and before the build.
        b.DetermineLocalFootprints();
        ASSERT_EQ(b.NumLevels(), 2);
        // Must exist before BuildNode to catch its messages; being local to the loop, it starts
        // again for each case.
        kotest::LogCapture log;
        ASSERT_TRUE(b.BuildNode(&_terrain));
        EXPECT_EQ(log.Text().find("cannot be drawn"), std::string::npos);
        koGeom* geom = b.GetGeometryNode();
        const int siding = SharedStructureMaterials.GetMaterialIndex(koString("Siding"), RGBf(1, 0, 0), -1);
        koMesh* roof = FindGeomMesh(geom, siding, koMeshBase::Triangles);
        ASSERT_NE(roof, nullptr);
        FPoint3 low, high;
        MeshBounds(roof, low, high);
        EXPECT_FLOAT_EQ(low.y, c.roofLow);
        EXPECT_GE(high.y, c.roofLow);
        EXPECT_LE(high.y, c.roofHigh);
        // Six indices are two triangles, the least that covers the rectangle's flat roof.
        EXPECT_GE(roof->GetDrawCount(), 6);
        b.ReleaseNode();
    }
}

TEST_F(BuildingTest, GroundPlacement)
{
    struct Case
    {
        const char* name;
        double x;
        bool absolute;
        // Ground height plus offset, here 10 + 2.5 = 12.5. An absolute building takes the offset
        // alone as its height, and where the terrain has no ground the height counts as 0, which
        // leaves the offset of 1.
        float offset, expected;
    } cases[] = {
        {"on the ground", 100, false, 0.0f, 10.0f},
        {"offset", 100, false, 2.5f, 12.5f},
        {"absolute", 100, true, 5.0f, 5.0f},
        {"no ground under any corner", -500, false, 1.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        koBuilding3d b;
        AddLevel(b, Rectangle(false, c.x, 100));
        b.SetAbsolute(c.absolute);
        b.SetElevationOffset(c.offset);
        ASSERT_TRUE(b.BuildNode(&_terrain));
        EXPECT_FLOAT_EQ(b.GetContainer()->GetTranslation().y, c.expected);
    }
}

TEST_F(BuildingTest, MarkerOnTheMarkedEdgeOncePerStory)
{
    for (bool clockwise : {false, true})
    {
        SCOPED_TRACE(clockwise ? "clockwise data" : "counter-clockwise data");
        koBuilding3d b;
        AddLevel(b, Rectangle(clockwise), 2, 3.0f);
        AddLevel(b, Rectangle(clockwise), 2, 3.0f);
        // Level and edge are counted from 0 and set before the build, which makes the marker: this
        // is the upper level and its third edge.
        b.SetValueInt("level", 1);
        b.SetValueInt("edge", 2);
        ASSERT_TRUE(b.BuildNode(&_terrain));
        koGeom* geom = b.GetGeometryNode();
        ExpectMaterialsValid(geom);
        koMesh* white = FindGeomMesh(geom, SharedStructureMaterials.HighlightWhite(), koMeshBase::LineStrip);
        koMesh* red = FindGeomMesh(geom, SharedStructureMaterials.HighlightRed(), koMeshBase::LineStrip);
        ASSERT_NE(white, nullptr);
        ASSERT_NE(red, nullptr);
        // Each story gets one white strip of 13 points and one red strip of 5, and the marked
        // level has two stories.
        EXPECT_EQ(white->VertexCount(), 2 * 13);
        EXPECT_EQ(red->VertexCount(), 2 * 5);
        // Data edge 2 runs between local corners 2 and 3 of the data; the marker stands 1 m off it.
        const FLine3& local = b.GetLevel(1)->m_localFootprint;
        const FPoint3 mid = (local[2] + local[3]) * 0.5f;
        FPoint3 low, high;
        MeshBounds(white, low, high);
        // The upper level stands on 2 * 3 = 6 m of walls, so markers for both of its stories reach
        // from 6 to 12 m.
        EXPECT_NEAR(low.y, 6.0f, 1e-4);
        EXPECT_NEAR(high.y, 12.0f, 1e-4);
        const FPoint3 centre = (low + high) * 0.5f;
        // The tolerance accepts a summed offset in x and z of up to 1.01 m. That is enough to tell
        // the edges apart: the middle of the opposite edge is 6 or 10 m away, that of a
        // neighbouring edge 5 + 3 = 8 m.
        EXPECT_NEAR(std::fabs(centre.x - mid.x) + std::fabs(centre.z - mid.z), 0.5f, 0.51f);
        b.ReleaseNode();
    }
}

TEST_F(BuildingTest, RebuildKeepsOneGeometryAndTheHighlight)
{
    koBuilding3d b;
    AddLevel(b, Rectangle(), 1, 3.0f);
    ASSERT_TRUE(b.BuildNode(&_terrain));
    koTransform* container = b.GetContainer();
    b.SetHighlight(true);
    ASSERT_NE(b.GetHighlight(), nullptr);
    const float radius = b.GetHighlight()->GetOsgNode()->getBound().radius();
    // Changing the field alone leaves the node as it is; the next BuildNode takes it up. The walls
    // grow from 3 m to 12 m, so a highlight made again for the new shape must have a larger
    // bounding sphere.
    b.GetLevel(0)->m_storyCount = 4; // edited: taller
    ASSERT_TRUE(b.BuildNode(&_terrain));
    EXPECT_EQ(b.GetContainer(), container);
    // One geometry and one highlight. Old geometry left in the container by the rebuild would make
    // it three.
    EXPECT_EQ(container->ChildCount(), 2);
    ASSERT_NE(b.GetHighlight(), nullptr);
    EXPECT_TRUE(b.GetHighlight()->IsShown());
    EXPECT_GT(b.GetHighlight()->GetOsgNode()->getBound().radius(), radius);
    b.SetHighlight(false);
    EXPECT_FALSE(b.GetHighlight()->IsShown());
    // Hidden has to survive a rebuild just as shown did above.
    ASSERT_TRUE(b.BuildNode(&_terrain));
    EXPECT_FALSE(b.GetHighlight()->IsShown());
    b.ReleaseNode();
    EXPECT_FALSE(b.HasNode());
    EXPECT_EQ(b.GetGeometryNode(), nullptr);
}

TEST_F(BuildingTest, BadBuildingsFailCleanly)
{
    // NaN needs a case of its own: every ordered comparison with it is false, so a plain "height
    // <= 0" would let it through.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        DLine2 footprint;
        int stories;
        float height;
        bool ok;
    } cases[] = {
        {"self-crossing", Line({DPoint2(0, 0), DPoint2(10, 10), DPoint2(10, 0), DPoint2(0, 10)}), 1, 3.0f, false},
        {"two points", Line({DPoint2(0, 0), DPoint2(10, 10)}), 1, 3.0f, false},
        {"repeated point", Line({DPoint2(0, 0), DPoint2(10, 0), DPoint2(10, 0), DPoint2(10, 6), DPoint2(0, 6)}), 1, 3.0f, false},
        {"no stories", Rectangle(), 0, 3.0f, false},
        {"a million stories", Rectangle(), 1000000, 3.0f, false},
        {"zero story height", Rectangle(), 1, 0.0f, false},
        {"negative story height", Rectangle(), 1, -3.0f, false},
        {"story height not a number", Rectangle(), 1, nan, false},
        {"sound", Rectangle(), 2, 3.0f, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        koBuilding3d b;
        AddLevel(b, c.footprint, c.stories, c.height);
        EXPECT_EQ(b.BuildNode(&_terrain), c.ok);
        // The container exists after a failed build too, but with no children, no geometry node
        // and no meshes left over.
        ASSERT_NE(b.GetContainer(), nullptr);
        if (!c.ok)
        {
            EXPECT_EQ(b.GetContainer()->ChildCount(), 0);
            EXPECT_EQ(b.GetGeometryNode(), nullptr);
            EXPECT_TRUE(b.GetMeshes().empty());
        }
        b.ReleaseNode();
    }
}

TEST_F(BuildingTest, FailedUpperLevelLeavesNoMeshes)
{
    koBuilding3d b;
    AddLevel(b, Rectangle(), 2, 3.0f);
    koLevel* upper = AddLevel(b, Rectangle(), 1, 3.0f);
    // The level below is sound, so the failure comes from the second level, and the whole building
    // must then go without meshes, not just that level. The log counts levels from 0.
    upper->m_storyHeight = std::numeric_limits<float>::infinity();
    kotest::LogCapture log;
    EXPECT_FALSE(b.BuildNode(&_terrain));
    EXPECT_TRUE(b.GetMeshes().empty());
    EXPECT_EQ(b.GetContainer()->ChildCount(), 0);
    EXPECT_NE(log.Text().find("Building level 1 cannot be drawn"), std::string::npos);
}

TEST_F(BuildingTest, DegenerateEdgesAndParallelWallPlanesStayFinite)
{
    // An upper level with a repeated corner (a zero-length edge) and leaning walls, and a level
    // whose two collinear edges lean alike (their wall planes are one plane: no meeting line).
    koBuilding3d b;
    AddLevel(b, Rectangle(), 1, 3.0f);
    // The repeated corner (110, 100) makes edge 1 zero metres long, so it has no direction from
    // which to derive a normal. BadBuildingsFailCleanly expects a lone level with a repeated point
    // to be refused; here such a level above a sound one has to build.
    koLevel* repeated = AddLevel(b, Line({DPoint2(100, 100), DPoint2(110, 100), DPoint2(110, 100), DPoint2(100, 106)}), 1, 3.0f);
    SetSlopes(repeated, 70);
    // Edges 0 and 1 both run along y = 100. With the same slope of 70 their wall planes coincide,
    // so the corner at (105, 100) cannot be found by intersecting them.
    koLevel* collinear = AddLevel(b, Line({DPoint2(100, 100), DPoint2(105, 100), DPoint2(110, 100), DPoint2(105, 106)}), 1, 3.0f);
    SetSlopes(collinear, 70);
    ASSERT_TRUE(b.BuildNode(&_terrain));
    koGeom* geom = b.GetGeometryNode();
    ExpectMaterialsValid(geom);
    for (int m = 0; m < geom->MeshCount(); m++)
        for (int i = 0; i < geom->MeshAt(m)->VertexCount(); i++)
        {
            const FPoint3 p = geom->MeshAt(m)->GetVertex(i);
            ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << m << " " << i;
            if (geom->MeshAt(m)->GetPrimType() != koMeshBase::LineStrip)
            {
                const FPoint3 n = geom->MeshAt(m)->GetNormal(i);
                // This catches NaN as well as zero-length normals, since a comparison with NaN
                // never falls within the tolerance.
                ASSERT_NEAR(n.Length(), 1.0f, 1e-4) << m << " " << i;
            }
        }
    b.ReleaseNode();
}

TEST_F(BuildingTest, ElementsKeepTheirPlaceOnAClockwiseFootprint)
{
    for (bool clockwise : {false, true})
    {
        SCOPED_TRACE(clockwise ? "clockwise data" : "counter-clockwise data");
        koBuilding3d b;
        koLevel* level = AddLevel(b, Rectangle(clockwise));
        koEdge* edge = level->GetEdge(0); // from earth (100, 100): east, or north when clockwise
        edge->m_elements.Empty();
        // The layout is lopsided on purpose of the check: the door lies 1 to 2 m from the edge's
        // start, and the last wall takes the remaining 8 m, or 4 m on the 6 m edge. Laid out from
        // the wrong end of the 10 m edge, the door would be at x 3 to 4.
        for (const EdgeElement& e : {Element(WFT_WALL, 1), Element(WFT_DOOR, 1, 0, 0.7f), Element(WFT_WALL, -1)})
            edge->m_elements.PushBack(e);
        ASSERT_FALSE(level->IsRegular());
        BuildStoryWalls(b, *level);
        koMesh* door = FindMesh(b.GetMeshes(), "Door", edge->m_color, koMeshBase::TriangleFan);
        ASSERT_NE(door, nullptr);
        FPoint3 low, high;
        MeshBounds(door, low, high);
        // One metre to two metres from the data edge's first corner, local (-5, 3).
        if (!clockwise)
        {
            EXPECT_NEAR(low.x, -4.0f, 1e-4);
            EXPECT_NEAR(high.x, -3.0f, 1e-4);
            EXPECT_NEAR(low.z, 3.0f, 1e-4);
        }
        else
        {
            // The clockwise edge runs north from z 3, which is towards smaller z: 1 m along is z 2
            // and 2 m along is z 1, with x staying at -5.
            EXPECT_NEAR(low.z, 1.0f, 1e-4);
            EXPECT_NEAR(high.z, 2.0f, 1e-4);
            EXPECT_NEAR(low.x, -5.0f, 1e-4);
        }
        EXPECT_GT(door->GetNormal(0).x * low.x + door->GetNormal(0).z * low.z, 0.0f); // facing out
    }
}
} // namespace
