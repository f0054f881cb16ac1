// SPDX-License-Identifier: MIT
// Meshes: the primitive operations per type, strip builders, normals, ownership, and drawing of
// every primitive type (also past 65,535 vertices) read back from a real context.
#include "scene/koMesh.h"

#include "DrawProbe.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/observer_ptr>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
// The index list as the mesh stores it. DrawnRuns shows what the geometry draws from it, which
// differs for types with runs: a fan of 4 stores 4 indices and draws 6.
std::vector<unsigned int> Indices(const koMesh& m)
{
    std::vector<unsigned int> out;
    for (int i = 0; i < m.IndexCount(); i++)
        out.push_back(m.GetIndex(i));
    return out;
}

// Comes out empty for points, lines, triangles and quads, which track a draw count instead of
// runs.
std::vector<int> Lengths(const koMesh& m)
{
    std::vector<int> out;
    for (int i = 0; i < m.LengthCount(); i++)
        out.push_back(m.GetLength(i));
    return out;
}

// Primitive sets of the geometry with their index lists.
std::vector<std::vector<unsigned int>> DrawnRuns(const koMesh& m)
{
    std::vector<std::vector<unsigned int>> out;
    osg::Geometry* g = m.GetOsgGeometry();
    for (unsigned int p = 0; p < g->getNumPrimitiveSets(); p++)
    {
        // Reading through getNumIndices and index() works for any kind of primitive set, so the
        // helper does not depend on how the mesh stores its elements.
        const osg::PrimitiveSet* set = g->getPrimitiveSet(p);
        std::vector<unsigned int> run;
        for (unsigned int i = 0; i < set->getNumIndices(); i++)
            run.push_back(set->index(i));
        out.push_back(run);
    }
    return out;
}

void ExpectNear(const FPoint3& a, const FPoint3& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
}
} // namespace

// Each row fills a fresh mesh through one operation and states all its visible effects: stored
// indices, run lengths, draw count and log text. A refused operation must leave the first three
// untouched.
TEST(koMesh, PrimitiveOperationsPerType)
{
    struct Case
    {
        const char* name;
        // Kept as a plain number because the expected log texts quote that number.
        int type;
        // A function pointer takes lambdas that capture nothing, so data shared between rows has
        // to be static.
        void (*fill)(koMesh&);
        std::vector<unsigned int> indices;
        std::vector<int> lengths;
        // Stays 0 for types with runs, and also where indices were appended without being made
        // drawable, as with AddLine on a triangle mesh.
        int drawCount;
        const char* logged; // expected log text, "" for none
    };
    static const int fanIndices[] = {0, 1, 2, 3};
    // The less obvious rows: AddShortFan leaves out the -1 entries, so its run is 4 long, not 6.
    // SetVertex(3) on an empty point mesh also writes index slot 3; slots 0 to 2 are filled with 0
    // and the draw count becomes 4.
    const Case cases[] = {
        {"quads: AddFan refused", 6, [](koMesh& m) { m.AddFan(fanIndices, 4); }, {}, {}, 0,
         "Error, calling AddFan when primtype is 6\n"},
        {"quads: AddQuad", 6, [](koMesh& m) { m.AddQuad(0, 1, 2, 3); }, {0, 1, 2, 3}, {}, 4, ""},
        {"fan: AddQuad refused", 5, [](koMesh& m) { m.AddQuad(0, 1, 2, 3); }, {}, {}, 0,
         "Error, calling AddQuad when primtype is 5\n"},
        {"fan: AddTri is one run of 3", 5, [](koMesh& m) { m.AddTri(0, 1, 2); }, {0, 1, 2}, {3}, 0, ""},
        {"triangles: AddTri sets the draw count", 3, [](koMesh& m) { m.AddTri(2, 1, 0); }, {2, 1, 0}, {}, 3, ""},
        {"triangles: AddStrip refused", 3,
         [](koMesh& m) {
             const unsigned short s[] = {0, 1, 2};
             m.AddStrip(3, s);
         },
         {}, {}, 0, "Error, calling AddStrip when primtype is 3\n"},
        {"strip: AddShortFan with absent entries", 4, [](koMesh& m) { m.AddShortFan(0, 1, 2, 3, -1, -1); },
         {0, 1, 2, 3}, {4}, 0, ""},
        {"triangles: AddShortFan does nothing", 3, [](koMesh& m) { m.AddShortFan(0, 1, 2); }, {}, {}, 0, ""},
        {"lines: AddLine", 1, [](koMesh& m) { m.AddLine(4, 5); }, {4, 5}, {}, 2, ""},
        {"line strip: AddLine is one run of 2", 2, [](koMesh& m) { m.AddLine(4, 5); }, {4, 5}, {2}, 0, ""},
        {"triangles: AddLine appends only", 3, [](koMesh& m) { m.AddLine(4, 5); }, {4, 5}, {}, 0, ""},
        {"polygon: AddFan and empty fan", 8,
         [](koMesh& m) {
             m.AddFan(fanIndices, 4);
             // The empty fan must leave no trace: the expected lengths are {4}, not {4, 0}.
             m.AddFan(fanIndices, 0);
         },
         {0, 1, 2, 3}, {4}, 0, ""},
        {"points: SetVertex(3) on an empty mesh", 0, [](koMesh& m) { m.SetVertex(3, FPoint3(1, 2, 3)); },
         {0, 0, 0, 3}, {}, 4, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Created before the mesh and once per row, so the text compared below comes from this row
        // alone.
        kotest::LogCapture log;
        koMesh* m = new koMesh(c.type, 0, 0);
        c.fill(*m);
        EXPECT_EQ(Indices(*m), c.indices);
        EXPECT_EQ(Lengths(*m), c.lengths);
        EXPECT_EQ(m->GetDrawCount(), c.drawCount);
        // Rows that expect "" also fail if an accepted operation logs something.
        EXPECT_EQ(log.Text(), c.logged);
        // Every mesh draws through one primitive set; on the draw-count types it holds the first
        // draw-count indices (the length-list types are checked below).
        const auto runs = DrawnRuns(*m);
        // Has to be an ASSERT, since runs[0] is read next.
        ASSERT_EQ(runs.size(), 1u);
        if (m->IsDrawCountType())
        {
            // For AddLine on a triangle mesh two indices are stored but the draw count is 0, so
            // the expected list is empty.
            EXPECT_EQ(runs[0], std::vector<unsigned int>(c.indices.begin(), c.indices.begin() + c.drawCount));
        }
        m->Release();
    }
}

// The runs of a length-list mesh as its one primitive set draws them: triangles (or lines) in the
// order and winding OpenGL gives the run's own primitive.
TEST(koMesh, RunsAreDrawnAsOneSetOfTrianglesOrLines)
{
    // The same five indices twice, because AddStrip takes unsigned short and AddFan takes int.
    // Both are static so that the lambdas can use them without a capture.
    static const unsigned short five[] = {0, 1, 2, 3, 4};
    static const int fan[] = {0, 1, 2, 3, 4};
    struct Case
    {
        const char* name;
        int type;
        void (*fill)(koMesh&);
        GLenum mode;
        std::vector<unsigned int> drawn;
    };
    // A run of n vertices becomes n - 2 triangles. In a strip each second one has its first two
    // indices swapped: 1, 2, 3 is drawn as 2, 1, 3, so that it faces the same way as its
    // neighbours. Fans and polygons repeat the run's first vertex instead. A line strip of n
    // vertices becomes n - 1 separate lines.
    const Case cases[] = {
        {"strip: odd triangles turned", koMeshBase::TriangleStrip, [](koMesh& m) { m.AddStrip(5, five); },
         GL_TRIANGLES, {0, 1, 2, 2, 1, 3, 2, 3, 4}},
        {"fan from its first vertex", koMeshBase::TriangleFan, [](koMesh& m) { m.AddFan(fan, 5); }, GL_TRIANGLES,
         {0, 1, 2, 0, 2, 3, 0, 3, 4}},
        {"polygon as a fan", koMeshBase::Polygon, [](koMesh& m) { m.AddShortFan(4, 5, 6, 7); }, GL_TRIANGLES,
         {4, 5, 6, 4, 6, 7}},
        {"quad strip: odd last vertex dropped", koMeshBase::QuadStrip, [](koMesh& m) { m.AddStrip(5, five); },
         GL_TRIANGLES, {0, 1, 2, 2, 1, 3}},
        {"line strip as lines", koMeshBase::LineStrip, [](koMesh& m) { m.AddStrip(3, five); }, GL_LINES,
         {0, 1, 1, 2}},
        {"runs too short to draw add nothing", koMeshBase::TriangleFan,
         [](koMesh& m) {
             // Two vertices and one vertex give no triangle. The primitive set must still exist,
             // only empty, as the test asserts exactly one set.
             m.AddFan(fan, 2);
             m.AddFan(fan, 1);
         },
         GL_TRIANGLES, {}},
        {"two fans, one after the other", koMeshBase::TriangleFan,
         [](koMesh& m) {
             // The second fan has to turn about its own first vertex, 4, and no triangle may join
             // the two runs.
             m.AddShortFan(0, 1, 2, 3);
             m.AddShortFan(4, 5, 6, 7);
         },
         GL_TRIANGLES, {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        koMesh* m = new koMesh(c.type, 0, 0);
        c.fill(*m);
        osg::Geometry* g = m->GetOsgGeometry();
        ASSERT_EQ(g->getNumPrimitiveSets(), 1u);
        EXPECT_EQ(g->getPrimitiveSet(0)->getMode(), c.mode);
        // Order counts here as well as content, since the order of a triangle's indices decides
        // which side is its front.
        EXPECT_EQ(DrawnRuns(*m)[0], c.drawn);
        m->Release();
    }
}

// A fan of four in one step is the same as its vertices and fan added one by one, on meshes with
// and without every array, and on a mesh whose arrays are not level.
TEST(koMesh, FanOfFourAsVerticesAndShortFan)
{
    // Both meshes get the same input, one through AddFanOfFour and the other through single steps,
    // and are then compared array by array. The stepwise mesh serves as the reference, so no
    // expected values are written out.
    const FPoint3 p[4] = {FPoint3(0, 0, 0), FPoint3(1, 0, 0), FPoint3(1, 1, 0), FPoint3(0, 1, 0)};
    const FPoint2 uv[4] = {FPoint2(0, 0), FPoint2(1, 0), FPoint2(1, 1), FPoint2(0, 1)};
    const FPoint3 n(0, 0, 1);
    struct Case
    {
        const char* name;
        int type;
        int flags;
        bool uneven; // a normal set past the vertices first
    };
    const Case cases[] = {
        {"every array", koMeshBase::TriangleFan, 7, false},
        {"vertices only", koMeshBase::TriangleFan, 0, false},
        {"normals past the vertices", koMeshBase::TriangleFan, 5, true},
        {"a polygon mesh", koMeshBase::Polygon, 5, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        koMesh* one = new koMesh(c.type, c.flags, 0);
        koMesh* steps = new koMesh(c.type, c.flags, 0);
        // Starting from one existing vertex makes a fan that wrongly counts from 0 show up. In the
        // uneven case the normal array is then 4 long against 1 vertex, so new normals must be
        // written at the vertex's index and not at the array's end.
        for (koMesh* m : {one, steps})
        {
            m->AddVertexWithNormalUV(FPoint3(5, 5, 5), n, uv[2]);
            if (c.uneven)
                m->SetNormal(3, n);
        }
        // The second round appends to a mesh that already has a fan: the first call returns 1 and
        // the second 5.
        for (int piece = 0; piece < 2; piece++)
        {
            // The return value is the index of the fan's first vertex. It must be compared before
            // the other mesh gets its four vertices, while that mesh's count still equals that
            // index.
            EXPECT_EQ(one->AddFanOfFour(p, n, uv), steps->VertexCount());
            int i[4];
            for (int k = 0; k < 4; k++)
                i[k] = steps->AddVertexWithNormalUV(p[k], n, uv[k]);
            steps->AddShortFan(i[0], i[1], i[2], i[3]);
        }
        // The loop reads both meshes by the first one's count, so unequal counts have to stop the
        // test here.
        ASSERT_EQ(one->VertexCount(), steps->VertexCount());
        for (int v = 0; v < one->VertexCount(); v++)
        {
            ExpectNear(one->GetVertex(v), steps->GetVertex(v));
            // GetNormal throws on a mesh without normals, whereas GetTexCoord and GetColor return
            // a default there and need no such check.
            if (c.flags & koMeshBase::Normals)
                ExpectNear(one->GetNormal(v), steps->GetNormal(v));
            EXPECT_EQ(one->GetTexCoord(v).x, steps->GetTexCoord(v).x);
            EXPECT_EQ(one->GetTexCoord(v).y, steps->GetTexCoord(v).y);
            EXPECT_EQ(one->GetColor(v).a, steps->GetColor(v).a);
        }
        EXPECT_EQ(Indices(*one), Indices(*steps));
        EXPECT_EQ(Lengths(*one), Lengths(*steps));
        EXPECT_EQ(DrawnRuns(*one), DrawnRuns(*steps));
        one->Release();
        steps->Release();
    }
}

// A mesh reserved for what it will hold is sized once, exactly; a negative count reserves nothing.
TEST(koMesh, ReservedMeshFillsWithoutRegrowing)
{
    struct Case
    {
        const char* name;
        int type;
        int runs; // indices per run: 4 (fans, quads as two triangles), 2 (lines), 3 (triangles)
        int perRun;
    };
    const Case cases[] = {
        {"fans of four", koMeshBase::TriangleFan, 50, 4},
        {"line strips of two", koMeshBase::LineStrip, 50, 2},
        {"triangles", koMeshBase::Triangles, 50, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        koMesh* m = new koMesh(c.type, koMeshBase::Normals | koMeshBase::Colors | koMeshBase::TexCoords, 0);
        // Comes first on purpose: if a negative count had any effect, the exact sizes checked
        // below would be off.
        m->Reserve(-5, -5, -5);
        // The arguments are vertices, indices and runs: 200, 200 and 50 for the fans. Triangles
        // have no runs, so they pass 0.
        m->Reserve(c.runs * c.perRun, c.runs * c.perRun, c.type == koMeshBase::Triangles ? 0 : c.runs);
        osg::Geometry* g = m->GetOsgGeometry();
        const auto* vertices = static_cast<const osg::Vec3Array*>(g->getVertexArray());
        const auto* normals = static_cast<const osg::Vec3Array*>(g->getNormalArray());
        const auto* elements = static_cast<const osg::DrawElementsUInt*>(g->getPrimitiveSet(0));
        // Capacities are recorded while the mesh is still empty, so a later difference means that
        // an array grew during filling.
        const size_t vertexRoom = vertices->capacity(), normalRoom = normals->capacity();
        for (int r = 0; r < c.runs; r++)
        {
            int i[4];
            for (int k = 0; k < c.perRun; k++)
                i[k] = m->AddVertexWithNormalUV(FPoint3(float(r), float(k), 0), FPoint3(0, 0, 1), FPoint2(0, 0));
            if (c.perRun == 4)
                m->AddShortFan(i[0], i[1], i[2], i[3]);
            else if (c.perRun == 2)
                m->AddLine(i[0], i[1]);
            else
                m->AddTri(i[0], i[1], i[2]);
        }
        EXPECT_EQ(m->VertexCount(), c.runs * c.perRun);
        // Sized once, exactly: nothing regrew and nothing is spare.
        EXPECT_EQ(vertexRoom, size_t(m->VertexCount()));
        EXPECT_EQ(vertices->capacity(), vertexRoom);
        EXPECT_EQ(normals->capacity(), normalRoom);
        // A fan of 4 is drawn as two triangles, 6 indices. For 50 fans the set holds 300 elements
        // although 200 indices were reserved: 3 x (200 - 2 x 50). The number of runs is therefore
        // needed to size it.
        const size_t drawnPerRun = c.perRun == 4 ? 6 : size_t(c.perRun);
        EXPECT_EQ(elements->size(), size_t(c.runs) * drawnPerRun);
        // Equal capacity and size show that the element list was also reserved for the drawn
        // indices and not for the stored ones.
        EXPECT_EQ(elements->capacity(), elements->size());
        m->Release();
    }
}

// The geometry draws from buffer objects: every array in one, the primitive set in its own.
TEST(koMesh, ArraysShareOneBufferObject)
{
    koMesh* m = new koMesh(koMeshBase::TriangleFan, 7, 4);
    const osg::Geometry* g = m->GetOsgGeometry();
    EXPECT_TRUE(g->getUseVertexBufferObjects());
    EXPECT_FALSE(g->getUseDisplayList());
    // Comparing the other arrays with this pointer means little if it is null, hence the ASSERT
    // that follows.
    const osg::BufferObject* buffer = g->getVertexArray()->getBufferObject();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(g->getNormalArray()->getBufferObject(), buffer);
    EXPECT_EQ(g->getColorArray()->getBufferObject(), buffer);
    EXPECT_EQ(g->getTexCoordArray(0)->getBufferObject(), buffer);
    // getDrawElements() returns null for a set that is not indexed, so this also checks that the
    // mesh draws through an index list.
    const osg::DrawElements* elements = g->getPrimitiveSet(0)->getDrawElements();
    ASSERT_NE(elements, nullptr);
    EXPECT_NE(elements->getElementBufferObject(), nullptr);
    m->Release();
}

// A mesh made to share another's buffer objects puts every array and its primitive set there;
// either may be released first.
TEST(koMesh, MeshMadeToShareBuffersUsesTheOthersPair)
{
    // Both orders are needed because the buffers were set up with the first mesh, and they must
    // outlive it when it goes first.
    for (bool firstGoesFirst : {true, false})
    {
        SCOPED_TRACE(firstGoesFirst);
        koMesh* a = new koMesh(koMeshBase::TriangleFan, koMeshBase::Normals | koMeshBase::TexCoords, 4);
        // The last argument names the mesh whose buffers are used. The two differ in primitive
        // type and in their arrays, so sharing does not require the same layout.
        koMesh* b = new koMesh(koMeshBase::Triangles, koMeshBase::Colors | koMeshBase::Normals, 4, a);
        // The control: a mesh made without that argument must get buffers of its own.
        koMesh* alone = new koMesh(koMeshBase::Triangles, 0, 4);
        const osg::Geometry* ga = a->GetOsgGeometry();
        const osg::Geometry* gb = b->GetOsgGeometry();
        // Plain pointers that hold no reference. After one mesh is released they stay valid
        // through the arrays and the primitive set of the other.
        const osg::BufferObject* vbo = ga->getVertexArray()->getBufferObject();
        const osg::BufferObject* ebo = ga->getPrimitiveSet(0)->getDrawElements()->getElementBufferObject();
        EXPECT_EQ(gb->getVertexArray()->getBufferObject(), vbo);
        EXPECT_EQ(gb->getNormalArray()->getBufferObject(), vbo);
        EXPECT_EQ(gb->getColorArray()->getBufferObject(), vbo);
        EXPECT_EQ(gb->getPrimitiveSet(0)->getDrawElements()->getElementBufferObject(), ebo);
        EXPECT_NE(alone->GetOsgGeometry()->getVertexArray()->getBufferObject(), vbo);
        EXPECT_NE(alone->GetOsgGeometry()->getPrimitiveSet(0)->getDrawElements()->getElementBufferObject(), ebo);
        koMesh* stays = firstGoesFirst ? b : a;
        (firstGoesFirst ? a : b)->Release();
        // Growing the vertex array after the other mesh is gone must leave it attached to the same
        // buffer.
        stays->AddVertex(FPoint3(1, 2, 3));
        EXPECT_EQ(stays->GetOsgGeometry()->getVertexArray()->getBufferObject(), vbo);
        stays->Release();
        alone->Release();
    }
}

// Vertices of a 3 x 3 grid are numbered row by row from 0 to 8, and each strip zigzags between two
// neighbouring rows. The flag selects which row comes first: 0, 3, 1, 4... or 3, 0, 4, 1..., which
// reverses the direction the triangles face. Three rows give two strips of 6 indices.
TEST(koMesh, GridStripsBothOrders)
{
    koMesh* m = new koMesh(koMeshBase::TriangleStrip, 0, 9);
    m->AddGridStrips(3, 3, false);
    m->AddGridStrips(3, 3, true);
    EXPECT_EQ(Indices(*m), (std::vector<unsigned int>{0, 3, 1, 4, 2, 5, 3, 6, 4, 7, 5, 8,
                                                      3, 0, 4, 1, 5, 2, 6, 3, 7, 4, 8, 5}));
    EXPECT_EQ(Lengths(*m), (std::vector<int>{6, 6, 6, 6}));

    // Three consecutive indices from 7 on: 7, 8, 9. The run makes one triangle, placed behind the
    // 16 that the four grid strips already draw.
    m->AddConsecutiveStrip(3, 7);
    const std::vector<unsigned int> drawn = DrawnRuns(*m)[0];
    // Taking end() - 3 from a shorter list would be undefined behaviour.
    ASSERT_GE(drawn.size(), 3u);
    EXPECT_EQ(std::vector<unsigned int>(drawn.end() - 3, drawn.end()), (std::vector<unsigned int>{7, 8, 9}));
    m->Release();
}

// Three meshes, each for one rule: faces of a strip must agree on a direction, faces without
// common indices must not affect each other, and a face with a bad index must not disturb the good
// ones.
TEST(koMesh, ComputeNormals)
{
    // A flat strip in the y = 0 plane: every vertex gets the same unit normal despite the
    // alternating winding of a strip.
    koMesh* strip = new koMesh(koMeshBase::TriangleStrip, koMeshBase::Normals, 0);
    // Column c adds vertex 2c at z = 0 and 2c + 1 at z = 1, the zigzag order that a strip over
    // consecutive indices needs.
    for (int c = 0; c < 4; c++)
    {
        strip->AddVertex(FPoint3(float(c), 0, 0));
        strip->AddVertex(FPoint3(float(c), 0, 1));
    }
    strip->AddConsecutiveStrip(8, 0);
    // Taken as stored, triangle 0, 1, 2 faces +y but 1, 2, 3 faces -y. If the second were not
    // turned, the two would cancel at the vertices they share.
    strip->ComputeNormals();
    for (int i = 0; i < 8; i++)
        ExpectNear(strip->GetNormal(i), FPoint3(0, 1, 0));
    strip->Release();

    // Two quads: the first uses indices 0-3, the second 4-7; vertices of one do not take the
    // other's normal.
    koMesh* quads = new koMesh(koMeshBase::Quads, koMeshBase::Normals, 0);
    const FPoint3 square[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (const FPoint3& p : square)
        quads->AddVertex(p);
    // Mapping (x, y, 0) to (x, 0, y) stands the square in the y = 0 plane, and the same corner
    // order now gives the normal -y. Its first two corners coincide with those of the first quad,
    // so vertices at equal positions must still keep separate normals.
    for (const FPoint3& p : square)
        quads->AddVertex(FPoint3(p.x, 0, p.y));
    quads->AddQuad(0, 1, 2, 3);
    quads->AddQuad(4, 5, 6, 7);
    quads->ComputeNormals();
    for (int i = 0; i < 4; i++)
        ExpectNear(quads->GetNormal(i), FPoint3(0, 0, 1));
    for (int i = 4; i < 8; i++)
        ExpectNear(quads->GetNormal(i), FPoint3(0, -1, 0));
    quads->Release();

    // A face with an index outside the vertex array is skipped, not read.
    koMesh* bad = new koMesh(koMeshBase::Triangles, koMeshBase::Normals, 0);
    bad->AddVertex(FPoint3(0, 0, 0));
    bad->AddVertex(FPoint3(1, 0, 0));
    bad->AddVertex(FPoint3(0, 1, 0));
    bad->AddTri(0, 1, 2);
    // The mesh has 3 vertices, so 70000 is far outside. Vertex 0 belongs to this face too and must
    // still end up with the normal of the valid one.
    bad->AddTri(0, 1, 70000);
    bad->ComputeNormals();
    ExpectNear(bad->GetNormal(0), FPoint3(0, 0, 1));
    bad->Release();
}

// Appending a vertex with normal and texture coordinate gives what the three setters give, also
// when an array already reaches past the vertex array, and keeps every array at least as long.
TEST(koMesh, AddVertexWithNormalUVAsTheSetters)
{
    for (bool normalAhead : {false, true})
    {
        SCOPED_TRACE(normalAhead);
        koMesh* m = new koMesh(koMeshBase::TriangleFan, 7, 0);
        // Setting normal 3 on an empty mesh makes the normal array 4 long while the vertex array
        // stays empty.
        if (normalAhead)
            m->SetNormal(3, FPoint3(1, 0, 0));
        for (int k = 0; k < 2; k++)
        {
            const FPoint3 p(float(k), 2, 3);
            const FPoint3 n(0, 1, 0);
            const FPoint2 uv(0.5f, float(k));
            // The first vertex goes through koMesh and the second through its base class, so both
            // ways of calling are held to the same result.
            const int i = k == 0 ? m->AddVertexWithNormalUV(p, n, uv)
                                 : static_cast<koMeshBase*>(m)->AddVertexWithNormalUV(p, n, uv);
            EXPECT_EQ(i, k);
            EXPECT_EQ(m->GetVertex(i), p);
            EXPECT_EQ(m->GetNormal(i), n);
            EXPECT_EQ(m->GetTexCoord(i), uv);
            // No colour is passed in, so the new entry is all zero. That differs from a mesh
            // without a colour array, which reports (0, 0, 0, 1).
            EXPECT_EQ(m->GetColor(i), RGBAf(0, 0, 0, 0));
        }
        EXPECT_EQ(m->VertexCount(), 2);
        const osg::Geometry* g = m->GetOsgGeometry();
        // With the array ahead, the two new normals land in slots 0 and 1 and the length stays 4.
        // Appending at the end would have made it 6.
        EXPECT_EQ(g->getNormalArray()->getNumElements(), normalAhead ? 4u : 2u);
        EXPECT_EQ(g->getColorArray()->getNumElements(), 2u);
        EXPECT_EQ(g->getTexCoordArray(0)->getNumElements(), 2u);
        if (normalAhead)
        {
            // Slot 3 was set before any vertex existed and must survive the two additions.
            EXPECT_EQ(m->GetNormal(3), FPoint3(1, 0, 0));
        }
        m->Release();
    }
}

// Covers reading and writing with and without the optional arrays, then growth by SetVertex, and
// last the bounds, including those of an empty mesh.
TEST(koMesh, VertexDataAccess)
{
    koMesh* plain = new koMesh(koMeshBase::Triangles, 0, 0);
    plain->AddVertex(FPoint3(1, 2, 3));
    const RGBAf none = plain->GetColor(0);
    // Without a colour array the answer is opaque black, not an error.
    EXPECT_EQ(none, RGBAf(0, 0, 0, 1));
    // Writing to an array the mesh lacks is ignored, and reading the texture coordinate back gives
    // zero.
    plain->SetTexCoord(0, FPoint2(0.5f, 0.5f));
    EXPECT_EQ(plain->GetTexCoord(0), FPoint2(0, 0));
    plain->SetNormal(0, FPoint3(0, 1, 0));
    // Normals behave differently from colours and texture coordinates: the write is ignored as
    // well, but reading throws.
    EXPECT_THROW(plain->GetNormal(0), std::out_of_range);
    // Index 1 is one past the single vertex, the nearest index that must be refused.
    EXPECT_THROW(plain->GetVertex(1), std::out_of_range);
    // EXPECT_THROW checks the type alone; the explicit try is there to compare the message text as
    // well.
    try
    {
        plain->GetVertex(5);
        ADD_FAILURE() << "no error past the vertex array";
    }
    catch (const std::out_of_range& e)
    {
        EXPECT_STREQ(e.what(), "invalid vector<T> subscript");
    }
    EXPECT_EQ(plain->GetVertex(0), FPoint3(1, 2, 3));
    plain->Release();

    koMesh* full = new koMesh(koMeshBase::Triangles, 7, 0);
    const int i = full->AddVertexWithNormalUV(FPoint3(1, 0, 0), FPoint3(0, 0, 1), FPoint2(0.25f, 0.75f));
    full->SetColor(i, RGBAf(0.1f, 0.2f, 0.3f, 0.4f));
    EXPECT_EQ(full->GetNormal(i), FPoint3(0, 0, 1));
    EXPECT_EQ(full->GetTexCoord(i), FPoint2(0.25f, 0.75f));
    EXPECT_EQ(full->GetColor(i), RGBAf(0.1f, 0.2f, 0.3f, 0.4f));
    // The other arrays grow with the vertex array, so a draw never reads past them.
    full->SetVertex(9, FPoint3(0, 5, 0));
    // The mesh had one vertex, so writing index 9 also creates vertices 1 to 8.
    EXPECT_EQ(full->VertexCount(), 10);
    EXPECT_EQ(full->GetOsgGeometry()->getNormalArray()->getNumElements(), 10u);
    EXPECT_EQ(full->GetOsgGeometry()->getColorArray()->getNumElements(), 10u);
    EXPECT_EQ(full->GetOsgGeometry()->getTexCoordArray(0)->getNumElements(), 10u);

    full->AddTri(0, 1, 9);
    FBox3 box;
    // The qualified name runs the base class version even if koMesh overrides it. Vertices 0 at
    // (1, 0, 0) and 9 at (0, 5, 0) span the whole expected box, and the filler vertex 1 has to lie
    // within it.
    full->koMeshBase::GetBounds(box);
    EXPECT_EQ(box.min, FPoint3(0, 0, 0));
    EXPECT_EQ(box.max, FPoint3(1, 5, 0));
    full->GetBounds(box);
    EXPECT_EQ(box.max, FPoint3(1, 5, 0));

    FBox3 untouched(FPoint3(7, 7, 7), FPoint3(8, 8, 8));
    koMesh* empty = new koMesh(koMeshBase::Triangles, 0, 0);
    // With nothing to measure, the caller's box is left as it was, so a caller must not expect it
    // to be reset.
    empty->koMeshBase::GetBounds(untouched);
    EXPECT_EQ(untouched.min, FPoint3(7, 7, 7));
    EXPECT_EQ(koMesh::FromDrawable(full->GetOsgGeometry()), full);
    empty->Release();
    full->Release();
}

// Two ways of ownership are tested: a mesh with one holder, and one with an extra reference whose
// geometry is also held by a node.
TEST(koMesh, ReleaseFreesMeshAndGeometryOnce)
{
    // Held only by its creator: Release frees mesh and geometry together.
    {
        koMesh* m = new koMesh(koMeshBase::Triangles, koMeshBase::Normals, 4);
        // Observers do not keep their object alive and turn invalid when it is deleted, so they
        // can be asked after the release.
        osg::observer_ptr<koMesh> mesh(m);
        osg::observer_ptr<osg::Geometry> geometry(m->GetOsgGeometry());
        m->Release();
        EXPECT_FALSE(mesh.valid());
        EXPECT_FALSE(geometry.valid());
    }
    // A second holder (as a geometry node does) keeps both alive until its own Release.
    {
        koMesh* m = new koMesh(koMeshBase::Triangles, 0, 4);
        osg::observer_ptr<koMesh> mesh(m);
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        // The geode takes a reference to the OSG geometry, not to the koMesh, so by itself it
        // cannot keep the mesh alive.
        geode->addDrawable(m->GetOsgGeometry());
        // Stands for the second holder. Release gives up one reference, so the first call leaves
        // the mesh valid and the second frees it.
        m->ref();
        m->Release();
        EXPECT_TRUE(mesh.valid());
        m->Release();
        EXPECT_FALSE(mesh.valid());
        // The geode still draws the geometry, which no longer leads to a mesh.
        ASSERT_EQ(geode->getNumDrawables(), 1u);
        // The link from the geometry back to its mesh must be cleared when the mesh dies, or the
        // lookup would return a dangling pointer.
        EXPECT_EQ(koMesh::FromDrawable(geode->getDrawable(0)), nullptr);
    }
}

namespace
{
// A unit square from (x0, y0) to (x0 + s, y0 + s) drawn with the given primitive type, in one
// vertex colour.
koMesh* SquareOfType(int type, float x0, float y0, float s, const RGBAf& color)
{
    koMesh* m = new koMesh(type, koMeshBase::Colors, 4);
    const FPoint3 corners[4] = {{x0, y0, 0}, {x0 + s, y0, 0}, {x0 + s, y0 + s, 0}, {x0, y0 + s, 0}};
    // Vertex 0 is unused, so every index is shifted by one.
    m->AddVertex(FPoint3(5, 5, 5));
    // AddVertex returns the new index, which runs from 1 to 4 here, counter-clockwise from the
    // lower left corner.
    for (const FPoint3& p : corners)
        m->SetColor(m->AddVertex(p), color);
    const int loop[4] = {1, 2, 3, 4};
    // A type without a case, such as a line strip, would get the vertices but no primitive.
    switch (type)
    {
    // The square is split along the diagonal from corner 1 to corner 3, the same split that a fan
    // starting at corner 1 gives.
    case koMeshBase::Triangles: m->AddTri(1, 2, 3); m->AddTri(1, 3, 4); break;
    case koMeshBase::Quads: m->AddQuad(1, 2, 3, 4); break;
    case koMeshBase::TriangleFan:
    case koMeshBase::Polygon: m->AddFan(loop, 4); break;
    case koMeshBase::TriangleStrip:
    case koMeshBase::QuadStrip:
    {
        // Strips need the last two corners swapped. In the order 1, 2, 3, 4 the two triangles
        // would overlap and leave part of the square empty.
        const unsigned short zigzag[4] = {1, 2, 4, 3};
        m->AddStrip(4, zigzag);
        break;
    }
    }
    return m;
}

// With lighting off, pixels show the vertex colours exactly and can be compared as integers. With
// culling off, a square is drawn whichever way it faces.
osg::ref_ptr<osg::Geode> UnlitGeode()
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    geode->getOrCreateStateSet()->setMode(GL_CULL_FACE, osg::StateAttribute::OFF);
    return geode;
}
} // namespace

TEST(koMeshDraw, EveryFilledTypeDrawsItsSquare)
{
    DrawProbe probe;
    // Without an open context there is nothing to read back, so the test stops here.
    ASSERT_TRUE(probe.Open());
    const int types[] = {koMeshBase::Triangles, koMeshBase::Quads, koMeshBase::TriangleFan, koMeshBase::Polygon,
                         koMeshBase::TriangleStrip, koMeshBase::QuadStrip};
    for (int type : types)
    {
        SCOPED_TRACE(type);
        osg::ref_ptr<osg::Geode> geode = UnlitGeode();
        koMesh* m = SquareOfType(type, -0.5f, -0.5f, 1.0f, RGBAf(0, 1, 0, 1));
        geode->addDrawable(m->GetOsgGeometry());
        probe.Draw(geode.get());
        EXPECT_EQ(probe.PixelAt(0.0f, 0.0f), (std::array<int, 4>{0, 255, 0, 255}));
        // These two points lie on opposite sides of the diagonal 1-3, so for the types split along
        // it a missing triangle is noticed. The centre alone could not tell.
        EXPECT_EQ(probe.PixelAt(-0.4f, 0.4f)[1], 255);
        EXPECT_EQ(probe.PixelAt(0.4f, -0.4f)[1], 255);
        // Outside the square the pixel must still be the background, opaque black.
        EXPECT_EQ(probe.PixelAt(0.8f, 0.8f), (std::array<int, 4>{0, 0, 0, 255}));
        m->Release();
    }
}

TEST(koMeshDraw, GridOfMoreThan65535VerticesDrawsItsUpperRows)
{
    // 300 x 300 vertices over the square; rows from 250 up (indices above 75,000) are green, the
    // others red. With 16-bit indices the upper strips would wrap onto the lower rows.
    const int n = 300;
    koMesh* m = new koMesh(koMeshBase::TriangleStrip, koMeshBase::Colors | koMeshBase::Normals, n * n);
    for (int r = 0; r < n; r++)
        for (int c = 0; c < n; c++)
        {
            const int i = m->AddVertex(FPoint3(-1.0f + 2.0f * c / (n - 1), -1.0f + 2.0f * r / (n - 1), 0));
            // Row 250 starts at index 75,000 and lies at y = -1 + 500 / 299, about 0.67. The pixel
            // read at y = 0.9 is therefore well within the green part and the one at -0.9 within
            // the red.
            m->SetColor(i, r >= 250 ? RGBAf(0, 1, 0, 1) : RGBAf(1, 0, 0, 1));
        }
    m->AddGridStrips(n, n, false);
    m->ComputeNormals();
    EXPECT_EQ(m->LengthCount(), n - 1);
    // The last index is 89,999. Cut to 16 bits it would read 24,463.
    EXPECT_EQ(m->GetIndex(m->IndexCount() - 1), static_cast<unsigned int>(n * n - 1));
    // Each strip starts with a vertex, the one above it and the one to its right, which is
    // clockwise seen from +z, so the normals point to -z.
    ExpectNear(m->GetNormal(n * n - 1), FPoint3(0, 0, -1));

    DrawProbe probe;
    ASSERT_TRUE(probe.Open());
    osg::ref_ptr<osg::Geode> geode = UnlitGeode();
    geode->addDrawable(m->GetOsgGeometry());
    probe.Draw(geode.get());
    EXPECT_EQ(probe.PixelAt(0.0f, 0.9f), (std::array<int, 4>{0, 255, 0, 255}));
    EXPECT_EQ(probe.PixelAt(0.0f, -0.9f), (std::array<int, 4>{255, 0, 0, 255}));
    m->Release();
}

// One mesh is drawn twice, before and after the missing vertex is added. The first draw must skip
// the triangle, and the second must pick it up without its indices being added again.
TEST(koMeshDraw, IndexPastTheVerticesDrawsNothingUntilTheVertexExists)
{
    DrawProbe probe;
    ASSERT_TRUE(probe.Open());
    koMesh* m = new koMesh(koMeshBase::Triangles, koMeshBase::Colors, 0);
    m->SetColor(m->AddVertex(FPoint3(-1, -1, 0)), RGBAf(1, 1, 1, 1));
    m->SetColor(m->AddVertex(FPoint3(1, -1, 0)), RGBAf(1, 1, 1, 1));
    // Index 9 is stored although the mesh has 2 vertices at this point.
    m->AddTri(0, 1, 9);
    osg::ref_ptr<osg::Geode> geode = UnlitGeode();
    geode->addDrawable(m->GetOsgGeometry());
    probe.Draw(geode.get());
    EXPECT_EQ(probe.PixelAt(0.0f, -0.5f)[0], 0);

    // This grows the vertex array to 10 entries and brings the index into range. The finished
    // triangle (-1, -1), (1, -1), (0, 1) covers the point read below.
    m->SetVertex(9, FPoint3(0, 1, 0));
    m->SetColor(9, RGBAf(1, 1, 1, 1));
    probe.Draw(geode.get());
    EXPECT_EQ(probe.PixelAt(0.0f, -0.5f)[0], 255);
    m->Release();
}

// Changes before the first draw are uploaded with it; changes in place after it (same sizes) are
// uploaded before the next one.
TEST(koMeshDraw, ChangesInPlaceAfterTheFirstDrawAreDrawn)
{
    DrawProbe probe;
    ASSERT_TRUE(probe.Open());
    osg::ref_ptr<osg::Geode> geode = UnlitGeode();
    koMesh* m = SquareOfType(koMeshBase::TriangleFan, -0.5f, -0.5f, 1.0f, RGBAf(0, 1, 0, 1));
    geode->addDrawable(m->GetOsgGeometry());
    // This draw uploads the arrays. It has to come before the changes, or they would simply be
    // part of the first upload.
    probe.Draw(geode.get());
    EXPECT_EQ(probe.PixelAt(0.0f, 0.0f), (std::array<int, 4>{0, 255, 0, 255}));

    // Starts at 1 because vertex 0 of the square is the unused one.
    for (int i = 1; i <= 4; i++)
    {
        m->SetColor(i, RGBAf(1, 0, 0, 1));
        // Halving moves the corners from ±0.5 to ±0.25, so (0.4, 0.4), inside the square before,
        // must now show the background. The red centre proves the new colours arrived, and this
        // point proves the new positions did.
        m->SetVertex(i, m->GetVertex(i) * 0.5f);
    }
    probe.Draw(geode.get());
    EXPECT_EQ(probe.PixelAt(0.0f, 0.0f), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(probe.PixelAt(0.4f, 0.4f), (std::array<int, 4>{0, 0, 0, 255}));
    m->Release();
}

// Drawing one mesh uploads the arrays of every mesh in its buffer: a mesh sharing that buffer,
// changed in place afterwards, shows the change when it is drawn.
TEST(koMeshDraw, ChangesToAMeshSharingBuffersAfterTheOthersDrawAreDrawn)
{
    DrawProbe probe;
    ASSERT_TRUE(probe.Open());
    osg::ref_ptr<osg::Geode> geode = UnlitGeode();
    koMesh* left = SquareOfType(koMeshBase::TriangleFan, -0.9f, -0.4f, 0.8f, RGBAf(0, 1, 0, 1));
    // Made to share the left mesh's buffers. It has no unused first vertex, so its corners are 0
    // to 3.
    koMesh* right = new koMesh(koMeshBase::TriangleFan, koMeshBase::Colors, 4, left);
    // Elements of a braced list are evaluated from left to right, so the corners are added in the
    // order written.
    const int corners[4] = {right->AddVertex(FPoint3(0.1f, -0.4f, 0)), right->AddVertex(FPoint3(0.9f, -0.4f, 0)),
                            right->AddVertex(FPoint3(0.9f, 0.4f, 0)), right->AddVertex(FPoint3(0.1f, 0.4f, 0))};
    for (int i : corners)
        right->SetColor(i, RGBAf(1, 0, 0, 1));
    right->AddFan(corners, 4);
    // The right mesh is left out of the scene for now, yet its red colours may already be uploaded
    // along with the left one's arrays.
    geode->addDrawable(left->GetOsgGeometry());
    probe.Draw(geode.get());
    EXPECT_EQ(probe.PixelAt(-0.5f, 0.0f), (std::array<int, 4>{0, 255, 0, 255}));

    // The arrays keep their size and only their contents change. If the mesh relied on the earlier
    // upload, the right square would come out red instead of blue.
    for (int i : corners)
        right->SetColor(i, RGBAf(0, 0, 1, 1));
    geode->addDrawable(right->GetOsgGeometry());
    probe.Draw(geode.get());
    // The left square must stay green: refreshing one mesh's part of the shared buffer may not
    // damage the other's.
    EXPECT_EQ(probe.PixelAt(-0.5f, 0.0f), (std::array<int, 4>{0, 255, 0, 255}));
    EXPECT_EQ(probe.PixelAt(0.5f, 0.0f), (std::array<int, 4>{0, 0, 255, 255}));
    left->Release();
    right->Release();
}
