// SPDX-License-Identifier: MIT
// Fences in 3-D: post placement and jitter, side vectors, thick walls at 90 and 45 degrees, the
// constant top, a missing material, flat panels, profiles from a shapefile, the highlight, and
// paths and parameters that must not break the geometry.
#include "culture/koFence3d.h"

#include "BuildingTestSupport.h"
#include "CultureTestSupport.h"
#include "support/LogCapture.h"

#include "geodata/koMatrix.h"
#include "scene/koGeom.h"
#include "scene/koMesh.h"

#include <gtest/gtest.h>
#include <shapefil.h>

#include <cmath>

namespace
{
using namespace culturetest;

// Fixture for one fence on a 10 m path over ground at height 10, with posts every 2.5 m. A test
// changes the path, the parameters or the terrain's field, calls BuildNode, and then finds meshes
// by primitive type and vertex arrays. Changes to the parameters show only after the next build.
// Heights are y, and the path's second coordinate becomes negative z, so 500 turns into -500.
class FenceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WriteTestMaterials(_data); // the same descriptors for every fixture of the process
        // The terrain holds a pointer to the field, which lets a test swap in sloping ground
        // before it builds.
        _terrain.field = &_field;
        // Posts after the first segment are moved at random; a fixed seed makes every run place
        // them alike.
        koRandomSeed(3);
        _fence.m_path = Line({DPoint2(100, 500), DPoint2(110, 500)});
        FenceParams& p = _fence.GetParams();
        p.Reset();
        p.m_postType = "Siding";
        p.m_postSpacing = 2.5f;
        p.m_postHeight = 1.2f;
        p.m_postSize[0] = p.m_postSize[1] = 0.13f;
    }
    void TearDown() override { ReleaseSharedMaterials(); }

    // The first mesh of that primitive type with exactly these vertex arrays.
    koMesh* Mesh(int primitive, int vertexType)
    {
        // Without geometry the loop doesn't run and the result is null, which tests also use to
        // show that a mesh was not made.
        koGeom* geom = _fence.GetGeometryNode();
        for (int i = 0; geom && i < geom->MeshCount(); i++)
            if (geom->MeshAt(i)->GetPrimType() == primitive && geom->MeshAt(i)->GetVtxType() == vertexType)
                return geom->MeshAt(i);
        return nullptr;
    }
    // A flat "Brick" panel up to the top, built; its mesh.
    koMesh* FlatPanel(float top)
    {
        FenceParams& p = _fence.GetParams();
        p.m_connectType = FCT_SURFACE;
        p.m_connectMaterial = "Brick";
        p.m_connectTop = top;
        _fence.BuildNode(&_terrain);
        // Flat panels carry texture coordinates but no normals; that is what tells them apart from
        // thick walls, which carry both.
        return Mesh(koMeshBase::TriangleStrip, koMeshBase::TexCoords);
    }
    // Also finds the mesh of a profile fence, which has the same primitive type and vertex arrays.
    koMesh* Wall() { return Mesh(koMeshBase::TriangleStrip, koMeshBase::Normals | koMeshBase::TexCoords); }
    // Sets parameters only; the caller must still call BuildNode. The post type is "none", so a
    // test that wants posts as well has to set it after this call.
    void Wall(float width, short slope, float top = 2.0f)
    {
        FenceParams& p = _fence.GetParams();
        p.m_postType = "none";
        p.m_connectType = FCT_SURFACE;
        p.m_connectMaterial = "Brick";
        p.m_connectWidth = width;
        p.m_connectSlope = slope;
        p.m_connectTop = top;
        p.m_connectBottom = 0.0f;
    }
    // The ASSERT macros here leave only this helper, not the calling test, which goes on with the
    // failure recorded.
    void ExpectFinite()
    {
        koGeom* geom = _fence.GetGeometryNode();
        ASSERT_NE(geom, nullptr);
        for (int i = 0; i < geom->MeshCount(); i++)
            for (int v = 0; v < geom->MeshAt(i)->VertexCount(); v++)
            {
                const FPoint3 p = geom->MeshAt(i)->GetVertex(v);
                ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << i << " " << v;
            }
    }

    // The fence is declared last and so destroyed first, before the terrain and field it was built
    // on.
    DataTree _data;
    TestField _field{10.0f};
    TestTerrain _terrain;
    koFence3d _fence;
};

TEST_F(FenceTest, PostsAlongTheSegments)
{
    // The spacing is stretched to fill the segment: 5.1 m at 2.5 m gives two intervals of 2.55 m
    // and so three posts. A segment shorter than the spacing, such as 2.4 m, still gets a post at
    // both ends.
    struct Case
    {
        double length;
        int posts;
    } cases[] = {{10.0, 5}, {2.4, 2}, {2.5, 2}, {5.1, 3}};
    for (const Case& c : cases)
    {
        _fence.m_path = Line({DPoint2(100, 500), DPoint2(100 + c.length, 500)});
        ASSERT_TRUE(_fence.BuildNode(&_terrain));
        const FLine3& posts = _fence.GetPosts();
        ASSERT_EQ(posts.GetSize(), c.posts) << c.length;
        for (int i = 0; i + 1 < c.posts; i++) // the first segment: exactly on the line
            EXPECT_FLOAT_EQ(posts[i].x, float(100 + i * c.length / (c.posts - 1))) << c.length;
        EXPECT_EQ(posts[c.posts - 1], FPoint3(float(100 + c.length), 10, -500));
        EXPECT_EQ(_fence.GetGeometryNode()->MeshCount(), c.posts); // one box per post
        EXPECT_EQ(std::string(_fence.GetGeometryNode()->GetNodeName()), "Fence");
        ExpectMaterialsValid(_fence.GetGeometryNode());
    }
}

TEST_F(FenceTest, LaterSegmentsJitterWithinTwoPercent)
{
    _fence.m_path = Line({DPoint2(100, 500), DPoint2(110, 500), DPoint2(110, 510)});
    _fence.BuildNode(&_terrain);
    const FLine3& posts = _fence.GetPosts();
    // Four intervals on each 10 m segment give four posts each, plus the one that closes the path:
    // 9. Posts 4 to 7 belong to the second segment.
    ASSERT_EQ(posts.GetSize(), 9);
    bool moved = false;
    for (int j = 0; j < 4; j++)
    {
        const FPoint3& q = posts[4 + j];
        // Two percent of the 2.5 m spacing is 0.05 m; the extra 1e-4 allows for float rounding.
        EXPECT_LE(std::fabs(q.x - 110.0f), 0.05f + 1e-4f);
        EXPECT_LE(std::fabs(q.z - (-500.0f - 2.5f * j)), 0.05f + 1e-4f);
        // Posts left exactly on the line would pass both limits above, so at least one must have
        // moved.
        moved |= q.x != 110.0f;
    }
    EXPECT_TRUE(moved);
}

TEST_F(FenceTest, SpacingAndPostSizeFromBadData)
{
    // Spacings that can't be used as a divisor or would give far too many posts: 1e-9 over 10 m
    // would ask for 10 billion. The count must stay under the cap, yet both ends are still placed.
    for (float spacing : {0.0f, -3.0f, 1e-9f, std::nanf("")})
    {
        _fence.GetParams().m_postSpacing = spacing;
        _fence.GetParams().m_postSize[0] = 0.0f; // not drawn, logged
        kotest::LogCapture log;
        _fence.BuildNode(&_terrain);
        EXPECT_LE(_fence.GetPosts().GetSize(), kMaxFencePosts + 2) << spacing;
        EXPECT_GE(_fence.GetPosts().GetSize(), 2) << spacing;
        // Positions are still worked out for posts of zero width; only their boxes are left out.
        EXPECT_EQ(_fence.GetGeometryNode()->MeshCount(), 0);
        EXPECT_NE(log.Text().find("not drawn"), std::string::npos);
    }
}

// The triangles of a mesh as corner positions, normals and texture coordinates, fans and strips
// split as OpenGL draws them.
std::vector<std::vector<float>> Triangles(const koMesh& mesh)
{
    std::vector<std::vector<float>> out;
    auto add = [&](unsigned a, unsigned b, unsigned c) {
        std::vector<float> t;
        // Three corners of eight floats each, so a triangle is one list of 24 numbers that can be
        // compared as a whole.
        for (unsigned i : {a, b, c})
        {
            const FPoint3 p = mesh.GetVertex(int(i)), n = mesh.GetNormal(int(i));
            const FPoint2 uv = mesh.GetTexCoord(int(i));
            t.insert(t.end(), {p.x, p.y, p.z, n.x, n.y, n.z, uv.x, uv.y});
        }
        out.push_back(t);
    };
    // A fan of n indices gives n - 2 triangles that share its first one: indices 0 to 3 become (0,
    // 1, 2) and (0, 2, 3). Here "first" moves on by the length of each fan. A mesh of another
    // primitive type gives an empty list.
    if (mesh.GetPrimType() == koMeshBase::Triangles)
        for (int i = 0; i + 2 < mesh.GetDrawCount(); i += 3)
            add(mesh.GetIndex(i), mesh.GetIndex(i + 1), mesh.GetIndex(i + 2));
    else if (mesh.GetPrimType() == koMeshBase::TriangleFan)
        for (int r = 0, first = 0; r < mesh.LengthCount(); first += mesh.GetLength(r), r++)
            for (int k = 1; k + 1 < mesh.GetLength(r); k++)
                add(mesh.GetIndex(first), mesh.GetIndex(first + k), mesh.GetIndex(first + k + 1));
    return out;
}

TEST_F(FenceTest, MergedPostsHoldThePerPostTriangles)
{
    // Two segments, so that the jittered posts are compared too; the same seed for both builds.
    _fence.m_path = Line({DPoint2(100, 500), DPoint2(110, 500), DPoint2(113, 507)});
    // Ground height is 10 + 0.1 x, so it is 20 at x = 100 and 21 at x = 110.
    TestField slope(10.0f, 0.1f);
    _terrain.field = &slope;
    std::vector<std::vector<float>> perPost, merged;
    _fence.SetMergedPosts(false);
    koRandomSeed(9);
    _fence.BuildNode(&_terrain);
    // This pointer is used again after the second build, so the test also relies on a rebuild
    // refilling the same node.
    koGeom* geom = _fence.GetGeometryNode();
    const int posts = _fence.GetPosts().GetSize();
    ASSERT_EQ(geom->MeshCount(), posts);
    const int material = geom->MeshAt(0)->GetMatIndex();
    for (int i = 0; i < geom->MeshCount(); i++)
    {
        EXPECT_EQ(geom->MeshAt(i)->GetMatIndex(), material);
        const auto t = Triangles(*geom->MeshAt(i));
        perPost.insert(perPost.end(), t.begin(), t.end());
    }
    _fence.SetMergedPosts(true);
    // Seeded again with the same number; otherwise the second build would draw other offsets and
    // no exact comparison would be possible.
    koRandomSeed(9);
    _fence.BuildNode(&_terrain);
    ASSERT_EQ(geom->MeshCount(), 1);
    EXPECT_EQ(geom->MeshAt(0)->GetMatIndex(), material);
    merged = Triangles(*geom->MeshAt(0));
    // Ten triangles per post, as five four-sided faces give.
    EXPECT_EQ(perPost.size(), size_t(10 * posts));
    EXPECT_EQ(merged, perPost); // bit for bit, in the same order
}

TEST(FenceSideVectorTest, SegmentsAndCorners)
{
    // The rise of 3 doesn't count: the vector is level, of length 1, and points to the right of
    // the direction of travel.
    EXPECT_EQ(SegmentSideVector(FPoint3(0, 0, 0), FPoint3(5, 3, 0)), FPoint3(0, 0, 1));
    // A mitre has length 1 / cos(half the turn): 90 degrees gives 1.414 and 60 gives 1.155. Nearly
    // straight corners and near reversals keep length 1 instead; at 166 degrees the formula would
    // give about 8.2, a long spike.
    struct Case
    {
        float turnDegrees;
        float length;
    } cases[] = {{0, 1}, {10, 1}, {14, 1}, {90, std::sqrt(2.0f)}, {-90, std::sqrt(2.0f)}, {60, 1.0f / std::cos(0.5236f)},
                 {166, 1}, {175, 1}, {180, 1}};
    for (const Case& c : cases)
    {
        const float a = c.turnDegrees * 0.017453292f;
        // The path arrives along +x and leaves turned by the angle, so a positive turn bends
        // towards +z, to the right.
        const FPoint3 prev(-10, 0, 0), cur(0, 0, 0), next(10 * std::cos(a), 0, 10 * std::sin(a));
        float factor;
        const FPoint3 v = CornerMiterVector(prev, cur, next, factor);
        EXPECT_NEAR(v.Length(), c.length, 1e-3) << c.turnDegrees;
        EXPECT_NEAR(factor, c.length, 1e-3) << c.turnDegrees;
        EXPECT_EQ(v.y, 0.0f);
    }
    // A single point has no direction, so the result is the zero vector.
    FLine3 one;
    one.PushBack(FPoint3(1, 2, 3));
    EXPECT_EQ(PointSideVector(one, 0), FPoint3(0, 0, 0));
}

TEST_F(FenceTest, ThickWallAtNinetyAndFortyFiveDegrees)
{
    // The foot lies at half the width plus height / tan(slope): for 45 degrees, 0.5 + 2 / 1 = 2.5.
    // A slope of 0 is taken as 1 degree, which avoids a division by zero, and 200 is taken as 90.
    struct Case
    {
        short slope;
        float footHalfWidth;
    } cases[] = {{90, 0.5f}, {45, 2.5f}, {0, 0.5f + 2.0f / std::tan(0.017453292f)}, {200, 0.5f}};
    for (const Case& c : cases)
    {
        Wall(1.0f, c.slope);
        _fence.BuildNode(&_terrain);
        koMesh* wall = Wall();
        ASSERT_NE(wall, nullptr) << c.slope;
        // Without posts only the two path ends are used. Vertices 0 to 3 are the right side, 4 to
        // 7 the top, 8 to 11 the left side, then four for each end cap. The right side starts with
        // a top vertex, the left side with a foot.
        ASSERT_EQ(wall->VertexCount(), 3 * 4 + 8);
        // Right side of post 0: the top 0.5 m to the side, the foot at the half-width.
        EXPECT_NEAR(wall->GetVertex(0).z, -499.5f, 1e-4) << c.slope;
        EXPECT_NEAR(wall->GetVertex(0).y, 12.0f, 1e-4);
        EXPECT_NEAR(wall->GetVertex(1).z, -500.0f + c.footHalfWidth, 1e-2) << c.slope;
        EXPECT_NEAR(wall->GetVertex(1).y, 10.0f, 1e-4);
        // Left side mirrors it.
        EXPECT_NEAR(wall->GetVertex(8).z, -500.0f - c.footHalfWidth, 1e-2) << c.slope;
        // End caps: unit normals along the fence.
        EXPECT_NEAR(wall->GetNormal(12).x, -1.0f, 1e-5);
        EXPECT_NEAR(wall->GetNormal(16).x, 1.0f, 1e-5);
        EXPECT_EQ(wall->GetVertex(12), wall->GetVertex(9)); // start cap begins at the left top
        ExpectFinite();
    }
}

TEST_F(FenceTest, ConstantTopOnASlope)
{
    TestField slope(10.0f, 0.1f);
    _terrain.field = &slope;
    Wall(1.0f, 90);
    _fence.GetParams().m_constantTop = true;
    _fence.BuildNode(&_terrain);
    // The highest ground under the fence, 10 + 0.1 x 110 = 21, to which the wall's 2 m are added
    // for a top at 23.
    EXPECT_FLOAT_EQ(_fence.GetTopLevel(), 21.0f);
    koMesh* wall = Wall();
    ASSERT_NE(wall, nullptr);
    for (int v : {0, 2, 4, 6, 9, 11}) // the tops of all three strips
        EXPECT_NEAR(wall->GetVertex(v).y, 23.0f, 1e-4) << v;
    EXPECT_NEAR(wall->GetVertex(1).y, 20.0f, 1e-4); // the foot follows the ground
    _fence.SetHighlight(true);
    koMesh* h = _fence.GetHighlightMesh();
    ASSERT_NE(h, nullptr);
    // Verticals: from each ground point up to the same level.
    EXPECT_NEAR(h->GetVertex(5).y, h->GetVertex(7).y, 1e-4);
}

TEST_F(FenceTest, WiresAndFlatPanelsFollowTheGroundUnderAConstantTop)
{
    TestField slope(10.0f, 0.1f);
    _terrain.field = &slope;
    FenceParams& p = _fence.GetParams();
    p.m_constantTop = true;
    p.m_connectType = FCT_WIRE;
    _fence.BuildNode(&_terrain);
    koMesh* wires = Mesh(koMeshBase::LineStrip, 0);
    ASSERT_NE(wires, nullptr);
    const FLine3& posts = _fence.GetPosts();
    // Three wires stored one after the other, each with one vertex per post, so wire j at post i
    // is at j x posts + i.
    ASSERT_EQ(wires->VertexCount(), 3 * posts.GetSize());
    // Fractions of the 1.2 m post height: the lowest wire hangs 0.42 x 1.2 = 0.504 m above the
    // ground at each post.
    const float f[3] = {0.42f, 0.66f, 0.91f};
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < posts.GetSize(); i++)
            EXPECT_NEAR(wires->GetVertex(j * posts.GetSize() + i).y, posts[i].y + f[j] * 1.2f, 1e-4) << j << " " << i;

    koMesh* panel = FlatPanel(2.0f);
    ASSERT_NE(panel, nullptr);
    for (int i = 0; i < posts.GetSize(); i++)
        EXPECT_NEAR(panel->GetVertex(2 * i + 1).y, posts[i].y + 2.0f, 1e-4) << i;
    // On level ground a constant top and one that follows the ground would look the same, and the
    // checks above would prove nothing.
    EXPECT_GT(posts[posts.GetSize() - 1].y, posts[0].y + 0.5f); // the ground does rise
}

TEST_F(FenceTest, MissingMaterialWarnsAndKeepsPosts)
{
    FenceParams& p = _fence.GetParams();
    p.m_connectType = FCT_SURFACE;
    p.m_connectMaterial = "Marble";
    kotest::LogCapture log;
    _fence.BuildNode(&_terrain);
    EXPECT_NE(log.Text().find("Warning: could not find material:Marble\n"), std::string::npos) << log.Text();
    EXPECT_EQ(_fence.GetGeometryNode()->MeshCount(), 5); // the posts
    // A width above zero selects the thick wall, which words its warning with a space after the
    // colon; the flat panel above has none.
    p.m_connectWidth = 0.5f;
    log.Clear();
    _fence.BuildNode(&_terrain);
    EXPECT_NE(log.Text().find("Warning: could not find material: Marble\n"), std::string::npos);
    EXPECT_EQ(_fence.GetGeometryNode()->MeshCount(), 5);
}

TEST_F(FenceTest, FlatPanelAndWires)
{
    FenceParams& p = _fence.GetParams();
    koMesh* panel = FlatPanel(2.0f);
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(panel->VertexCount(), 10);
    // Vertex 9 is the top at the fifth post: 10 m along gives 10 / 2 = 5 and 2 m up gives 2 / 4 =
    // 0.5.
    EXPECT_FLOAT_EQ(panel->GetTexCoord(9).x, 10.0f / 2.0f); // the last post: the whole length
    EXPECT_FLOAT_EQ(panel->GetTexCoord(9).y, 2.0f / 4.0f);

    p.m_connectType = FCT_WIRE;
    p.m_postExtension = "double";
    _fence.BuildNode(&_terrain);
    koMesh* arms = Mesh(koMeshBase::TriangleFan, koMeshBase::Normals);
    ASSERT_NE(arms, nullptr);
    int lineMeshes = 0;
    for (int i = 0; i < _fence.GetGeometryNode()->MeshCount(); i++)
        if (_fence.GetGeometryNode()->MeshAt(i)->GetPrimType() == koMeshBase::LineStrip)
        {
            // Three wires of five vertices, one for each post, in every line mesh.
            EXPECT_EQ(_fence.GetGeometryNode()->MeshAt(i)->VertexCount(), 15);
            lineMeshes++;
        }
    EXPECT_EQ(lineMeshes, 3); // the wires between the posts and one per arm side
    ExpectFinite();
    // Names without materials ("Steel" here, an unknown post type) draw in "Plain".
    p.m_postType = "Bamboo";
    _fence.BuildNode(&_terrain);
    ExpectMaterialsValid(_fence.GetGeometryNode());
}

TEST_F(FenceTest, ProfileFromAShapefile)
{
    // Writing any file here first creates the folder, which SHPCreate doesn't do by itself.
    _data.Write("BuildingData/readme.txt", "profiles");
    const std::string path = _data.Path("BuildingData/berm.shp");
    {
        SHPHandle shp = SHPCreate(path.c_str(), SHPT_ARC);
        ASSERT_NE(shp, nullptr);
        // A ridge 4 m wide and 1 m high, given as offset to the side and height.
        double x[] = {-2, 0, 2}, y[] = {0, 1, 0};
        SHPObject* o = SHPCreateSimpleObject(SHPT_ARC, 3, x, y, nullptr);
        SHPWriteObject(shp, -1, o);
        SHPDestroyObject(o);
        // The file must be closed before AssignParams reads it, as its header is completed on
        // closing.
        SHPClose(shp);
    }
    FenceParams p = _fence.GetParams();
    p.m_postType = "none";
    p.m_connectType = FCT_PROFILE;
    p.m_connectMaterial = "Brick";
    p.m_connectProfile = "berm.shp";
    // Unlike a change through GetParams, this call also loads the named profile.
    _fence.AssignParams(p);
    ASSERT_EQ(_fence.GetProfile().GetSize(), 3);
    EXPECT_EQ(_fence.GetProfile()[1], FPoint2(0, 1));
    _fence.BuildNode(&_terrain);
    koMesh* mesh = Wall();
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->VertexCount(), 2 * 2 * 2 + 2 * 3); // two edges of two posts, two caps of one triangle
    EXPECT_NEAR(mesh->GetVertex(0).z, -500.0f, 1e-4);  // edge 0 ends at the crest
    EXPECT_NEAR(mesh->GetVertex(0).y, 11.0f, 1e-4);
    ExpectFinite();
    _fence.SetHighlight(true);
    ASSERT_NE(_fence.GetHighlightMesh(), nullptr);

    // A profile of one point draws nothing.
    FLine2 point;
    // One point has no edge to sweep along the path, so no wall mesh may remain from the build
    // before.
    point.PushBack(FPoint2(0, 1));
    _fence.SetProfile(point);
    _fence.BuildNode(&_terrain);
    EXPECT_EQ(Wall(), nullptr);

    // Names that leave the data paths are refused; the profile is cleared.
    for (const char* name : {"../BuildingData/berm.shp", "/etc/passwd", "missing.shp"})
    {
        p.m_connectProfile = name;
        kotest::LogCapture log;
        _fence.AssignParams(p);
        // The profile held one point before the first name, so a size of 0 shows that a failed
        // load clears it and doesn't keep the old one.
        EXPECT_EQ(_fence.GetProfile().GetSize(), 0) << name;
        _fence.BuildNode(&_terrain);
        EXPECT_EQ(Wall(), nullptr);
    }
}

TEST_F(FenceTest, HighlightLifecycle)
{
    _fence.SetHighlight(true); // before a build: nothing
    EXPECT_FALSE(_fence.HasNode());
    EXPECT_EQ(_fence.GetHighlightMesh(), nullptr);
    _fence.BuildNode(&_terrain);
    _fence.SetHighlight(true);
    koMesh* h = _fence.GetHighlightMesh();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->VertexCount(), 4 + 4); // the loop and two verticals
    EXPECT_EQ(h->GetMatIndex(), SharedStructureMaterials.HighlightYellow());
    // The highlight is remembered as a state of the fence, so its mesh is made again along with
    // the new geometry.
    _fence.BuildNode(&_terrain); // a rebuild keeps it
    EXPECT_NE(_fence.GetHighlightMesh(), nullptr);
    EXPECT_EQ(_fence.GetGeometryNode()->MeshCount(), 6); // five posts and the highlight
    _fence.SetHighlight(false);
    EXPECT_EQ(_fence.GetHighlightMesh(), nullptr);
    _fence.ReleaseNode();
    EXPECT_FALSE(_fence.HasNode());
    // After the release there is no geometry to attach to, so the request makes nothing, just as
    // before the first build.
    _fence.SetHighlight(true);
    EXPECT_EQ(_fence.GetHighlightMesh(), nullptr);
}

TEST_F(FenceTest, DegeneratePaths)
{
    // No points, one point, a segment of zero length, a path that turns straight back, and a
    // coordinate that is not a number: cases where a direction or length can't be normalised.
    const DLine2 paths[] = {
        Line({}),
        Line({DPoint2(100, 500)}),
        Line({DPoint2(100, 500), DPoint2(100, 500)}),
        Line({DPoint2(100, 500), DPoint2(100, 500), DPoint2(110, 500), DPoint2(100, 500)}), // U-turn
        Line({DPoint2(100, 500), DPoint2(std::nan(""), 500), DPoint2(110, 500)}),
    };
    for (const DLine2& path : paths)
    {
        _fence.m_path = path;
        Wall(1.0f, 60);
        // Set after Wall, which would overwrite it with "none"; posts, arms and a sloped wall are
        // then all built on each path.
        _fence.GetParams().m_postType = "Siding";
        _fence.GetParams().m_postExtension = "double";
        // Even the empty path must report success and leave a geometry node, since ExpectFinite
        // fails without one.
        ASSERT_TRUE(_fence.BuildNode(&_terrain));
        _fence.SetHighlight(true);
        ExpectFinite();
        for (int i = 0; i < _fence.GetGroundPath().GetSize(); i++)
            EXPECT_TRUE(std::isfinite(_fence.GetGroundPath()[i].x));
    }
}
} // namespace
