// SPDX-License-Identifier: MIT
// The TIN reader, writer, extents and earth-point queries.
#include "geodata/koTin.h"

#include "TinFixture.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace
{
// Holds a temporary folder for as long as the object lives, so a test declares it ahead of the
// files it writes and loads.
class TempFolder
{
public:
    // The stream is closed when the function returns, so the file is complete by the time the
    // caller loads the path. Binary mode keeps the bytes as they were built.
    std::string Write(const char* name, const std::vector<unsigned char>& bytes) const
    {
        const fs::path path = _dir.File(name);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
        return path.string();
    }
    std::string Path(const char* name) const { return _dir.File(name); }

private:
    kotest::TempDir _dir{"kotin"};
};
} // namespace

TEST(koTin, SharedEdgeTakesTheEarlierTriangleAndOutsideIsFalse)
{
    TempFolder dir;
    koTin tin;
    ASSERT_TRUE(tin.LoadFile(dir.Write("two.tin", MakeTin(TwoTriangleTin())).c_str()));
    ASSERT_EQ(tin.NumTris(), 2);
    // The two triangles give heights 0 and 100 at the inner points. On the diagonal and at the
    // shared corner both contain the point, and the 0 shows that the one earlier in the list
    // answers. The height is not looked at for points outside.
    struct Case
    {
        const char* name;
        DPoint2 p;
        bool found;
        float height;
    } cases[] = {
        {"on the shared diagonal", {5, 5}, true, 0.0f},
        {"shared corner", {10, 10}, true, 0.0f},
        {"inside the first", {8, 2}, true, 0.0f},
        {"inside the second", {2, 8}, true, 100.0f},
        {"outside", {11, 5}, false, 0.0f},
        {"on the line of an edge, beyond it", {-1, 0}, false, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        float h = -1.0f, linear = -1.0f;
        EXPECT_EQ(tin.HeightAtEarthPoint(c.p, h), c.found);
        EXPECT_EQ(tin.HeightAtEarthPointLinear(c.p, linear), c.found);
        if (c.found)
        {
            EXPECT_FLOAT_EQ(h, c.height);
            // Exact equality is meant: the indexed query and the plain walk have to pick the same
            // triangle and compute the same float, not merely a close one.
            EXPECT_EQ(h, linear);
        }
    }
}

TEST(koTin, ExtentsAndHeightRangeFromTheVertices)
{
    koTin tin;
    // Without vertices there is nothing to measure, so the call reports false.
    EXPECT_FALSE(tin.UpdateExtents());
    tin.AddVertex(DPoint2(10, 20), 5.0f);
    tin.AddVertex(DPoint2(30, 5), 9.0f);
    ASSERT_TRUE(tin.UpdateExtents());
    // The two vertices sit on opposite corners, so each side comes from a different one: left 10
    // and top 20 from the first, right 30 and bottom 5 from the second.
    const DRect2& e = tin.GetEarthExtents();
    EXPECT_EQ(e.left, 10);
    EXPECT_EQ(e.right, 30);
    EXPECT_EQ(e.bottom, 5);
    EXPECT_EQ(e.top, 20);
    float lo = 0, hi = 0;
    tin.GetHeightRange(lo, hi);
    EXPECT_EQ(lo, 5.0f);
    EXPECT_EQ(hi, 9.0f);
}

// Every fault of a file fails the load with a log line naming it; the TIN is left empty.
TEST(koTin, DamagedFilesFailWithTheirFault)
{
    TempFolder dir;
    // Each case describes one departure from a loadable file: change edits the specification
    // before the bytes are built, cut shortens the result, and logged is a part of the message
    // that must appear when loads is false.
    struct Case
    {
        const char* name;
        std::function<void(TinSpec&)> change;
        size_t cut; // bytes taken off the end
        const char* logged;
        bool loads;
    };
    // The limits are tested from both sides where they have two: 2000 bytes of projection load and
    // 2001 do not. Vertex indices count from 0, so with six vertices 5 is the last valid one and 6
    // is the first to be refused.
    const Case cases[] = {
        {"a projection of 2000 bytes", [](TinSpec& s) { s.wkt = WktOfLength(2000); }, 0, "", true},
        {"a projection of 2001 bytes", [](TinSpec& s) { s.wkt = WktOfLength(2001); }, 0, "at most 2000", false},
        {"negative projection length", [](TinSpec& s) { s.textLength = -1; }, 0, "at most 2000", false},
        {"no projection", [](TinSpec& s) { s.wkt.clear(); }, 0, "not WKT", false},
        {"projection not WKT", [](TinSpec& s) { s.wkt = "PROJCS[nonsense"; }, 0, "not WKT", false},
        {"negative vertex count", [](TinSpec& s) { s.vertexCount = -6; }, 0, "unusable counts", false},
        {"negative triangle count", [](TinSpec& s) { s.triangleCount = -1; }, 0, "unusable counts", false},
        {"more vertices than the file holds", [](TinSpec& s) { s.vertexCount = 100000000; }, 0, "shorter", false},
        {"more triangles than the file holds", [](TinSpec& s) { s.triangleCount = 3; }, 0, "shorter", false},
        {"data offset inside the header", [](TinSpec& s) { s.dataOffset = 30; }, 0, "inside the header", false},
        {"data offset beyond the end", [](TinSpec& s) { s.dataOffset = 1 << 30; }, 0, "shorter", false},
        {"file ends early", [](TinSpec&) {}, 5, "shorter", false},
        {"header cut short", [](TinSpec& s) { s = TinSpec(); }, 10, "header cut short", false},
        {"index equal to the vertex count", [](TinSpec& s) { s.indices[4] = 6; }, 0, "names vertex 6", false},
        {"negative index", [](TinSpec& s) { s.indices[0] = -1; }, 0, "names vertex -1", false},
        {"vertex not finite", [](TinSpec& s) { s.vertices[2].x = NAN; }, 0, "not finite", false},
        {"vertex beyond any earth coordinate", [](TinSpec& s) { s.vertices[1].y = 1.7e156; }, 0, "beyond any earth", false},
        {"no vertices", [](TinSpec& s) { s.vertices.clear(); s.indices.clear(); }, 0, "no vertices", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh, valid specification per case keeps each fault alone, so the logged message can
        // be tied to it.
        TinSpec spec = TwoTriangleTin();
        c.change(spec);
        std::vector<unsigned char> bytes = MakeTin(spec);
        // The cut is limited to the file's size because the subtraction is unsigned and would
        // otherwise wrap to a huge length.
        bytes.resize(bytes.size() - std::min(c.cut, bytes.size()));
        const std::string path = dir.Write("case.tin", bytes);
        kotest::LogCapture log;
        koTin tin;
        EXPECT_EQ(tin.LoadFile(path.c_str()), c.loads);
        if (c.loads)
            continue;
        EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
        // A failed load may not leave half a network behind, even when the fault, such as a bad
        // index, lies late in the file.
        EXPECT_EQ(tin.NumVerts(), 0);
        EXPECT_EQ(tin.NumTris(), 0);
    }
    koTin missing;
    EXPECT_FALSE(missing.LoadFile(dir.Path("absent.tin").c_str()));
    EXPECT_FALSE(missing.LoadFile(dir.Path("").c_str())); // the folder itself
}

TEST(koTin, WrittenFilesReadBack)
{
    TempFolder dir;
    koTin out;
    // The projection is needed for the round trip, since the reader refuses a file without one.
    ASSERT_TRUE(out.GetProjection().ImportText("wkt", UtmWkt().c_str()));
    out.AddVertex(DPoint2(500000.5, 4000000.25), 12.5f);
    out.AddVertex(DPoint2(500100, 4000000), -3.0f);
    out.AddVertex(DPoint2(500000, 4000100.75), 40.0f);
    out.AddVertex(DPoint2(500100, 4000100), 1e-3f);
    out.AddTriangle(0, 1, 2);
    out.AddTriangle(1, 3, 2);
    ASSERT_TRUE(out.WriteFile(dir.Path("out.tin").c_str()));
    // The ".part" name must not remain after a successful write; just the finished file is left in
    // the folder.
    EXPECT_FALSE(fs::exists(dir.Path("out.tin.part")));

    koTin in;
    ASSERT_TRUE(in.LoadFile(dir.Path("out.tin").c_str()));
    ASSERT_EQ(in.NumVerts(), 4);
    ASSERT_EQ(in.NumTris(), 2);
    for (int i = 0; i < 4; ++i)
    {
        // Positions and heights are compared exactly. Even 0.001, which a float cannot hold
        // precisely, must come back as the same float.
        EXPECT_EQ(in.GetVertex(i), out.GetVertex(i));
        EXPECT_EQ(in.GetVertexHeight(i), out.GetVertexHeight(i));
    }
    // The indices lie in one run, three per triangle, so going on from triangle 0 to index 5
    // covers triangle 1 as well.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(in.GetTriangle(0)[i], out.GetTriangle(0)[i]);
    EXPECT_TRUE(in.GetProjection().IsSame(&out.GetProjection()));
    EXPECT_EQ(in.GetProjection().UTMZone(), 33);

    // A projection whose WKT1 text is longer than a TIN file holds is refused.
    koTin longName;
    ASSERT_TRUE(longName.GetProjection().ImportText("wkt", WktOfLength(2100).c_str()));
    longName.AddVertex(DPoint2(0, 0), 0.0f);
    kotest::LogCapture log;
    EXPECT_FALSE(longName.WriteFile(dir.Path("long.tin").c_str()));
    EXPECT_NE(log.Text().find("more than 2000"), std::string::npos);
    // The refusal must not leave a file under the target name. The in-memory import accepted the
    // long text, so this limit belongs to the file format alone.
    EXPECT_FALSE(fs::exists(dir.Path("long.tin")));
    EXPECT_FALSE(koTin().WriteFile(dir.Path("empty.tin").c_str()));
}

// The grid gives the walk's answer everywhere: on random points, on every vertex and on points
// along every edge of a jittered triangulation whose triangles overlap their neighbours' cells.
TEST(koTin, IndexAnswersAsTheWalk)
{
    // The fixed seed gives the same network and points in each run with the same library, so a
    // failure can be repeated.
    std::mt19937 random(7);
    // Neighbouring vertices are 1 apart and each moves by at most 0.3, so they close in by at most
    // 0.6 and never change order.
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    koTin tin;
    const int n = 40;
    // This makes 41 by 41 vertices, numbered row by row. The remainder is 0 at both 0 and 40, so
    // the border vertices stay on the lines of the square and the outline remains straight.
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            tin.AddVertex(DPoint2(1000 + i + (i % n ? jitter(random) : 0), 2000 + j + (j % n ? jitter(random) : 0)),
                          (float)(i * j % 17));
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            // These are the cell's corners: a and b on the lower row, c and d above them. For the
            // first cell they are 0, 1, 41 and 42, which gives the triangles (0, 1, 42) and (0,
            // 42, 41).
            const int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
            tin.AddTriangle(a, b, d);
            tin.AddTriangle(a, d, c);
        }
    // A few long thin triangles across the whole network, last in the list.
    tin.AddTriangle(0, n, (n + 1) * (n + 1) - 1);
    ASSERT_TRUE(tin.UpdateExtents());
    std::vector<DPoint2> points;
    // The range reaches 5 units past the network on each side, so the random points include misses
    // as well as hits. The second coordinate is the same range shifted by 1000.
    std::uniform_real_distribution<double> x(995, 1045);
    for (int k = 0; k < 5000; ++k)
        points.emplace_back(x(random), x(random) + 1000);
    for (int i = 0; i < tin.NumVerts(); ++i)
        points.push_back(tin.GetVertex(i));
    for (int t = 0; t < tin.NumTris(); ++t)
        for (int e = 0; e < 3; ++e)
        {
            const DPoint2& a = tin.GetVertex(tin.GetTriangle(t)[e]);
            const DPoint2& b = tin.GetVertex(tin.GetTriangle(t)[(e + 1) % 3]);
            // Points on an edge are the hard ones: rounding decides which triangle claims them,
            // and the grid has to decide as the walk does.
            points.push_back(a + (b - a) * 0.5);
            points.push_back(a + (b - a) * 0.25);
        }
    int found = 0;
    for (const DPoint2& p : points)
    {
        float h1 = -7.0f, h2 = -7.0f;
        const bool a = tin.HeightAtEarthPoint(p, h1), b = tin.HeightAtEarthPointLinear(p, h2);
        ASSERT_EQ(a, b) << p.x << " " << p.y;
        // On a miss both heights have to keep the same starting value of -7, so this also shows
        // that neither query writes its output when it finds nothing.
        ASSERT_EQ(h1, h2) << p.x << " " << p.y;
        found += a;
    }
    // Guards against an empty success: if both queries missed everywhere, the comparisons above
    // would still agree.
    EXPECT_GT(found, (int)points.size() / 2);
    float h = 0;
    EXPECT_FALSE(tin.HeightAtEarthPoint(DPoint2(NAN, 2010), h));
    EXPECT_FALSE(tin.HeightAtEarthPointLinear(DPoint2(1010, INFINITY), h));
}
