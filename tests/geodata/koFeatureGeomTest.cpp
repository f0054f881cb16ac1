// The five geometry kinds: shapefile geometry read and written, extents, moves, transformations
// and appends.
#include "geodata/koFeatureGeom.h"

#include "ShapeFixtures.h"
#include "XmlTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <memory>
#include <vector>

using shapetest::Parts;
using shapetest::Point;
using shapetest::Shape;

namespace
{
std::vector<int> g_progress;
// False lets the load go on: the progress test below still gets all 40 points. A plain function
// has no state of its own, so the percents go to a list the test must clear first.
bool RecordProgress(int percent)
{
    g_progress.push_back(percent);
    return false;
}

// Reads the geometry of a test-written shapefile into a set.
void ReadGeometry(koFeatureSet& set, const std::string& path, ProgressCallback progress = nullptr)
{
    // The handle is opened and closed here; the set only borrows it for the call. Only geometry is
    // read, so the tests that use this need no table beside the shapefile.
    SHPHandle shp = SHPOpen(path.c_str(), "rb");
    ASSERT_NE(shp, nullptr);
    set.LoadGeomFromSHP(shp, progress);
    SHPClose(shp);
}

// Fails every call whose running number is in the list.
class FailingTransform : public OGRCoordinateTransformation
{
public:
    explicit FailingTransform(std::vector<int> failing) : _failing(std::move(failing)) {}
    OGRSpatialReference* GetSourceCS() override { return nullptr; }
    OGRSpatialReference* GetTargetCS() override { return nullptr; }
    // A copy starts counting at 0 again, as only the list is handed on.
    OGRCoordinateTransformation* Clone() const override { return new FailingTransform(_failing); }
    OGRCoordinateTransformation* GetInverse() const override { return nullptr; }
    // The running number counts coordinates, not calls of this method, and goes on from one call
    // to the next. A coordinate on the list is moved like the others and only flagged, and one
    // such makes the whole call return FALSE. z is left as it is.
    int Transform(int n, double* x, double* y, double*, double*, int* ok) override
    {
        bool all = true;
        for (int i = 0; i < n; ++i)
        {
            const bool fail = std::find(_failing.begin(), _failing.end(), _calls++) != _failing.end();
            x[i] += 1000.0;
            y[i] += 2000.0;
            if (ok)
                ok[i] = fail ? FALSE : TRUE;
            all = all && !fail;
        }
        return all ? TRUE : FALSE;
    }

private:
    std::vector<int> _failing;
    int _calls = 0;
};
} // namespace

TEST(koFeatureGeomTest, ShapefileReadersCountEntities)
{
    // Each of the three files holds one shape that yields no entity: a null point, a null arc, a
    // polygon of 2 vertices. That is why one log text, "Skipped 1 of ", fits all five cases.
    const std::string points = xmltest::TempPath("count_points.shp");
    Shape empty;
    shapetest::WriteShapes(points, SHPT_POINT, {Point(1, 2), empty, Point(3, 4)});
    const std::string arcs = xmltest::TempPath("count_arcs.shp");
    shapetest::WriteShapes(arcs, SHPT_ARCZ,
                           {Parts({{{0, 0}, {1, 0}}, {{2, 0}, {3, 0}, {4, 0}}, {{5, 5}, {6, 6}}}), empty});
    const std::string polygons = xmltest::TempPath("count_polygons.shp");
    shapetest::WriteShapes(polygons, SHPT_POLYGON,
                           {Parts({{{0, 0}, {1, 1}}}), Parts({{{0, 0}, {0, 4}, {4, 4}, {4, 0}, {0, 0}}})});

    struct Case
    {
        const char* name;
        std::unique_ptr<koFeatureSet> set;
        std::string file;
        int entities;
        // Expected from CountVertices: 2 + 3 + 2 = 7 for the lines, 0 for the point and polygon
        // sets.
        int vertices;
    };
    // The sets stay in the array after the loop, as the checks below it cast them back by
    // position. A new case goes at the end, or those indices shift.
    Case cases[] = {
        {"null point shape skipped", std::make_unique<koFeatureSetPoint2D>(), points, 2, 0},
        {"3-D points", std::make_unique<koFeatureSetPoint3D>(), points, 2, 0},
        {"2-D reader splits the 3 parts; null shape skipped", std::make_unique<koFeatureSetLineString>(), arcs, 3,
         7},
        {"3-D reader splits the 3 parts too", std::make_unique<koFeatureSetLineString3D>(), arcs, 3, 7},
        {"2-vertex polygon skipped", std::make_unique<koFeatureSetPolygon>(), polygons, 1, 0},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        kotest::LogCapture log;
        ReadGeometry(*c.set, c.file);
        EXPECT_EQ(c.set->GetEntityCount(), c.entities);
        EXPECT_EQ(c.set->CountVertices(), c.vertices);
        EXPECT_NE(log.Text().find("Skipped 1 of "), std::string::npos) << log.Text();
    }
    auto& p2 = static_cast<koFeatureSetPoint2D&>(*cases[0].set);
    EXPECT_EQ(p2.GetPoint(1), DPoint2(3, 4));
    // Shape 1 was the null one, so entity 1 comes from shape 2. This link is what pairs an entity
    // with its table record when a whole shapefile is loaded.
    EXPECT_EQ(p2.ShapeIndexOf(1), 2);
    DRect2 extent;
    ASSERT_TRUE(p2.GetBoundingRect(extent));
    EXPECT_EQ(extent.left, 1.0); // no point at the origin stretches it
    EXPECT_EQ(extent.bottom, 2.0);
    auto& l2 = static_cast<koFeatureSetLineString&>(*cases[2].set);
    EXPECT_EQ(l2.GetPolyline(1).GetSize(), 3);
    EXPECT_EQ(l2.ShapeIndexOf(2), 0);
    auto& l3 = static_cast<koFeatureSetLineString3D&>(*cases[3].set);
    ASSERT_EQ(l3.GetPolyline(0).GetSize(), 2);
    // The written z values run on over the parts from 1: the third vertex of the file has 3, the
    // seventh has 7.
    EXPECT_EQ(l3.GetPolyline(1)[0], DPoint3(2, 0, 3)); // no segment from (1, 0) to (2, 0)
    EXPECT_EQ(l3.GetPolyline(2)[1], DPoint3(6, 6, 7));
    EXPECT_EQ(l3.ShapeIndexOf(2), 0);
    auto& poly = static_cast<koFeatureSetPolygon&>(*cases[4].set);
    ASSERT_EQ(poly.GetPolygon(0).size(), 1u);
    // Five vertices are stored; the closing one, equal to the first, is dropped on reading.
    EXPECT_EQ(poly.GetPolygon(0)[0].GetSize(), 4);
    EXPECT_EQ(poly.ShapeIndexOf(0), 1);
}

TEST(koFeatureGeomTest, ReadProgressEvery16Shapes)
{
    const std::string path = xmltest::TempPath("progress40.shp");
    std::vector<Shape> shapes;
    for (int i = 0; i < 40; ++i)
        shapes.push_back(Point(i, i));
    shapetest::WriteShapes(path, SHPT_POINT, shapes);
    koFeatureSetPoint2D set;
    g_progress.clear();
    ReadGeometry(set, path, &RecordProgress);
    // Reports come at shapes 0, 16 and 32: 16 * 100 / 40 = 40 and 32 * 100 / 40 = 80. No closing
    // 100 is sent.
    EXPECT_EQ(g_progress, (std::vector<int>{0, 40, 80}));
    EXPECT_EQ(set.GetEntityCount(), 40);
}

TEST(koFeatureGeomTest, PolygonWriteClosesRingsAndSkipsEmptyOnes)
{
    koFeatureSetPolygon set;
    // An outer ring of 4 vertices and a hole of 3, neither of them closed. Closing adds one to
    // each, so the file holds 5 + 4 = 9 vertices and the hole starts at 5.
    const DRingPolygon2 withHole = shapetest::SquareWithHole(10);
    set.AddPolygon(withHole);
    DRingPolygon2 emptyRing;
    emptyRing.push_back(DLine2());
    set.AddPolygon(emptyRing);
    set.AddPolygon(DRingPolygon2()); // no ring at all
    DRingPolygon2 emptyHole = withHole;
    // The empty ring sits between the outer ring and the real hole: written as a part it would
    // give the starts 0, 5, 5 instead of 0, 5.
    emptyHole.insert(emptyHole.begin() + 1, DLine2());
    set.AddPolygon(emptyHole);

    const std::string path = xmltest::TempPath("polywrite.shp");
    SHPHandle shp = SHPCreate(path.c_str(), SHPT_POLYGON);
    set.WriteGeomToSHP(shp, nullptr);
    SHPClose(shp);

    const auto shapes = shapetest::ReadShapes(path);
    // Polygons without vertices are still written, as empty shapes, so shape numbers stay equal to
    // entity numbers and a table's records keep their places.
    ASSERT_EQ(shapes.size(), 4u);
    EXPECT_EQ(shapes[0].x.size(), 9u);
    EXPECT_EQ(shapes[0].parts, (std::vector<int>{0, 5}));
    EXPECT_EQ(shapes[0].x[4], 0.0);
    EXPECT_EQ(shapes[0].y[1], 10.0); // the outer ring runs clockwise in the file
    EXPECT_EQ(shapes[0].x[6], 4.0);  // the hole counter-clockwise, as it was given
    EXPECT_EQ(shapes[0].x[8], 2.0);
    EXPECT_TRUE(shapes[1].x.empty());
    EXPECT_TRUE(shapes[2].x.empty());
    EXPECT_EQ(shapes[3].parts, (std::vector<int>{0, 5}));

    koFeatureSetPolygon back;
    ReadGeometry(back, path);
    ASSERT_EQ(back.GetEntityCount(), 2);
    EXPECT_EQ(back.GetPolygon(0)[1].GetSize(), 3);
    EXPECT_FALSE(set.EntityLiesInsideRect(2, DRect2(-100, 100, 100, -100))); // no ring
}

TEST(koFeatureGeomTest, TransformCountsFailedCoordinates)
{
    koFeatureSetLineString set;
    set.AddPolyline(DLine2(4));
    set.AddPolyline(DLine2(6));
    // Numbers run over the whole set. With the lines taken in order, 1 is in the first line of 4
    // points, while 5 and 9 are points 1 and 5 of the second.
    FailingTransform transform({1, 5, 9});
    kotest::LogCapture log;
    EXPECT_FALSE(set.TransformGeometry(&transform, nullptr));
    EXPECT_NE(log.Text().find("Warning: 3 of 10 coordinates did not transform correctly.\n"), std::string::npos);
    EXPECT_EQ(set.GetPolyline(1)[5], DPoint2(1000, 2000)); // the others are transformed all the same

    FailingTransform none({});
    koFeatureSetPoint3D points;
    points.AddPoint(DPoint3(1, 1, 7));
    EXPECT_TRUE(points.TransformGeometry(&none, nullptr));
    EXPECT_EQ(points.GetPoint(0), DPoint3(1001, 2001, 7));
    koFeatureSetPolygon empty;
    EXPECT_TRUE(empty.TransformGeometry(&none, nullptr));
}

TEST(koFeatureGeomTest, ExtentsOffsetsAndTests)
{
    koFeatureSetLineString lines;
    lines.AddPolyline(DLine2());
    // Preset so that a failed call can be seen to leave the rectangle alone.
    DRect2 rect(1, 2, 3, 4);
    EXPECT_FALSE(lines.GetBoundingRect(rect)); // only empty polylines: no extent
    EXPECT_EQ(rect.left, 1.0);

    DLine2 line;
    line.PushBack(DPoint2(1, 5));
    line.PushBack(DPoint2(-2, 3));
    lines.AddPolyline(line);
    // The empty polyline is still in the set and must add nothing. Taken as a point at the origin
    // it would pull the bottom from 3 down to 0.
    ASSERT_TRUE(lines.GetBoundingRect(rect));
    EXPECT_EQ(rect.left, -2.0);
    EXPECT_EQ(rect.right, 1.0);
    EXPECT_EQ(rect.top, 5.0);
    EXPECT_EQ(rect.bottom, 3.0);

    koFeatureSetPoint2D points;
    points.AddPoint(DPoint2(1, 1));
    points.AddPoint(DPoint2(0, 0.5));
    points.OffsetGeometry(DPoint2(5, 5), true); // nothing selected: nothing moves
    EXPECT_EQ(points.GetPoint(0), DPoint2(1, 1));
    points.Select(1, true);
    points.OffsetGeometry(DPoint2(5, 5), true);
    EXPECT_EQ(points.GetPoint(0), DPoint2(1, 1));
    EXPECT_EQ(points.GetPoint(1), DPoint2(5, 5.5));
    EXPECT_EQ(points.CountVertices(), 0);
    EXPECT_FALSE(points.EntityLiesInsideRect(0, DRect2(1, 2, 2, 0))); // on the border
    EXPECT_TRUE(points.EntityLiesInsideRect(0, DRect2(0, 2, 2, 0)));

    // The set is its own source here. The append has to stop at the 2 points that were there at
    // the start, although the count grows as it goes; points 2 and 3 are copies of 0 and 1.
    ASSERT_TRUE(points.AppendFromSet(points));
    EXPECT_EQ(points.GetEntityCount(), 4);
    EXPECT_EQ(points.NumRecords(), 4);
    EXPECT_EQ(points.GetPoint(3), DPoint2(5, 5.5));
    points.CopyGeometry(0, 3);
    EXPECT_EQ(points.GetPoint(3), DPoint2(1, 1));
}

TEST(koFeatureGeomTest, WrittenShapesOfEachKindReadBack)
{
    koFeatureSetPoint3D points;
    points.AddPoint(DPoint3(1, 2, 3));
    koFeatureSetLineString3D lines;
    DLine3 line;
    line.PushBack(DPoint3(0, 0, 1));
    line.PushBack(DPoint3(5, 5, 2));
    lines.AddPolyline(line);
    // An empty polyline is written as a shape as well, so the shape count still equals the entity
    // count of 2.
    lines.AddPolyline(DLine3());

    for (koFeatureSet* set : std::initializer_list<koFeatureSet*>{&points, &lines})
    {
        const std::string path = xmltest::TempPath("kind" + std::to_string(set->ShapeType()) + ".shp");
        SHPHandle shp = SHPCreate(path.c_str(), set->ShapeType());
        set->WriteGeomToSHP(shp, nullptr);
        SHPClose(shp);
        int type = 0;
        const auto shapes = shapetest::ReadShapes(path, &type);
        EXPECT_EQ(type, set->ShapeType());
        EXPECT_EQ(static_cast<int>(shapes.size()), set->GetEntityCount());
        EXPECT_EQ(shapes[0].z.back(), set == &points ? 3.0 : 2.0);
    }
}

TEST(koFeatureGeomTest, ShapeWithoutPartsIsOnePolyline)
{
    // An arc whose part count was set to 0 in the file: shapelib returns it without parts.
    const std::string path = xmltest::TempPath("no_parts.shp");
    shapetest::WriteShapes(path, SHPT_ARC, {Parts({{{0, 0}, {1, 1}, {2, 0}}})});
    std::string bytes = xmltest::ReadBytes(path);
    const size_t numParts = 100 + 8 + 4 + 32; // file header, record header, type, box
    ASSERT_GT(bytes.size(), numParts + 4);
    // Zero reads the same in either byte order, and the file keeps its length, so the record and
    // index sizes still agree. The part's start entry stays behind in the record, so the checks
    // below look at the number of points and not at their positions.
    bytes.replace(numParts, 4, std::string(4, '\0'));
    xmltest::WriteFile(path, bytes);

    koFeatureSetLineString lines;
    ReadGeometry(lines, path);
    ASSERT_EQ(lines.GetEntityCount(), 1);
    EXPECT_EQ(lines.GetPolyline(0).GetSize(), 3);
    koFeatureSetPolygon polygons;
    ReadGeometry(polygons, path);
    EXPECT_EQ(polygons.GetEntityCount(), 1);
}

namespace
{
// A county of the kind real boundary files hold: a mainland (clockwise, as shapefiles store an
// outer ring), an island off it (clockwise too), and a lake in the mainland stored after the
// island (counter-clockwise); then a plain county. Each ring closed.
std::vector<Shape> CountyShapes()
{
    return {Parts({{{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}},
                   {{20, 0}, {20, 5}, {25, 5}, {25, 0}, {20, 0}},
                   {{2, 2}, {4, 2}, {4, 4}, {2, 4}, {2, 2}}}),
            Parts({{{30, 0}, {30, 5}, {35, 5}, {35, 0}, {30, 0}}})};
}

// Shoelace sum over the vertices first to last - 1. p runs one behind q and starts at the last
// vertex, so the ring is closed even if its first point is not repeated. With y upwards, clockwise
// is negative: the mainland's terms are 0, -100, -100 and 0, which makes its area -100.
double SignedArea(const Shape& s, size_t first, size_t last)
{
    double sum = 0.0;
    for (size_t p = last - 1, q = first; q < last; p = q++)
        sum += s.x[p] * s.y[q] - s.x[q] * s.y[p];
    return 0.5 * sum;
}
} // namespace

TEST(koFeatureGeomTest, IslandsArePolygonsOfTheirOwnAndKeepTheirRoleWhenWritten)
{
    const std::string path = xmltest::TempPath("counties.shp");
    shapetest::WriteShapes(path, SHPT_POLYGON, CountyShapes());
    shapetest::WriteIdTable(xmltest::TempPath("counties.dbf"), 2);
    koFeatureSetPolygon set;
    ASSERT_TRUE(set.LoadFromSHP(path.c_str()));

    // Two shapes become three polygons, those of shape 0 first. The lake is stored after the
    // island, so it must be given to the ring that contains it, not to the ring before it.
    ASSERT_EQ(set.GetEntityCount(), 3);
    ASSERT_EQ(set.GetPolygon(0).size(), 2u); // the mainland with its lake
    EXPECT_EQ(set.GetPolygon(0)[1][0], DPoint2(2, 2));
    ASSERT_EQ(set.GetPolygon(1).size(), 1u); // the island
    EXPECT_EQ(set.GetPolygon(1)[0][0], DPoint2(20, 0));
    EXPECT_TRUE(set.GetPolygon(1).Encloses(DPoint2(22, 2)));
    EXPECT_FALSE(set.GetPolygon(0).Encloses(DPoint2(3, 3)));
    // Both parts carry the county's record.
    EXPECT_EQ(set.NumRecords(), 3);
    // Field 0 holds 100 + the record number, so the island repeats 100 and the second county
    // follows with 101.
    EXPECT_EQ(set.GetField(0)->ints[0], 100);
    EXPECT_EQ(set.GetField(0)->ints[1], 100);
    EXPECT_EQ(set.GetField(0)->ints[2], 101);
    DRect2 extent;
    ASSERT_TRUE(set.GetBoundingRect(extent));
    EXPECT_EQ(extent.left, 0.0);
    EXPECT_EQ(extent.right, 35.0);
    EXPECT_EQ(extent.top, 10.0);

    // Written, every polygon is a shape of its outer ring (clockwise) and its holes
    // (counter-clockwise): the island stays land.
    const std::string again = xmltest::TempPath("counties_again.shp");
    ASSERT_TRUE(set.SaveToSHP(again.c_str()));
    const auto shapes = shapetest::ReadShapes(again);
    ASSERT_EQ(shapes.size(), 3u);
    for (size_t i = 0; i < shapes.size(); ++i)
        for (size_t p = 0; p < shapes[i].parts.size(); ++p)
        {
            const size_t first = static_cast<size_t>(shapes[i].parts[p]);
            const size_t last = p + 1 < shapes[i].parts.size() ? static_cast<size_t>(shapes[i].parts[p + 1])
                                                                : shapes[i].x.size();
            // Part 0 must be the outer ring and have a negative area; each later part is a hole
            // with a positive one.
            EXPECT_EQ(SignedArea(shapes[i], first, last) < 0.0, p == 0) << "shape " << i << " part " << p;
        }
    EXPECT_EQ(shapes[1].parts.size(), 1u);
}

TEST(koFeatureGeomTest, RingsOfAShapeAllCounterClockwiseAreSortedByWhatHoldsWhat)
{
    // Some writers store every ring counter-clockwise: nesting then tells the roles. A mainland
    // with a lake, an island in the lake, and an island off the mainland.
    const std::string path = xmltest::TempPath("ccw.shp");
    shapetest::WriteShapes(path, SHPT_POLYGON,
                           {Parts({{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}},
                                   {{2, 2}, {8, 2}, {8, 8}, {2, 8}, {2, 2}},
                                   {{4, 4}, {6, 4}, {6, 6}, {4, 6}, {4, 4}},
                                   {{20, 0}, {25, 0}, {25, 5}, {20, 5}, {20, 0}}})});
    shapetest::WriteIdTable(xmltest::TempPath("ccw.dbf"), 1);
    koFeatureSetPolygon set;
    ASSERT_TRUE(set.LoadFromSHP(path.c_str()));
    // Rings are told apart by how many others hold them: the mainland and the far island by none,
    // the lake by one, the inner island by two. Even counts are land, odd ones water. The inner
    // island is thus a polygon of its own, not a second hole of the mainland.
    ASSERT_EQ(set.GetEntityCount(), 3);
    EXPECT_EQ(set.NumRecords(), 3);
    ASSERT_EQ(set.GetPolygon(0).size(), 2u); // the mainland and its lake
    EXPECT_EQ(set.GetPolygon(0)[1][0], DPoint2(2, 2));
    ASSERT_EQ(set.GetPolygon(1).size(), 1u); // the island in the lake
    EXPECT_EQ(set.GetPolygon(1)[0][0], DPoint2(4, 4));
    ASSERT_EQ(set.GetPolygon(2).size(), 1u); // the island off the coast
    EXPECT_EQ(set.GetPolygon(2)[0][0], DPoint2(20, 0));
    // Each land point has to fall in exactly one polygon. (5, 5) lies within the mainland's outer
    // ring too, but also within its hole, so only the inner island holds it.
    for (const DPoint2& land : {DPoint2(1, 1), DPoint2(5, 5), DPoint2(22, 2)})
    {
        int holding = 0;
        for (int i = 0; i < set.GetEntityCount(); ++i)
            holding += set.GetPolygon(i).Encloses(land);
        EXPECT_EQ(holding, 1) << land.x << " " << land.y;
    }
    for (int i = 0; i < set.GetEntityCount(); ++i)
        EXPECT_FALSE(set.GetPolygon(i).Encloses(DPoint2(3, 3))) << "the lake is water";

    // Written, each outer ring is clockwise and the lake counter-clockwise.
    const std::string again = xmltest::TempPath("ccw_again.shp");
    ASSERT_TRUE(set.SaveToSHP(again.c_str()));
    const auto shapes = shapetest::ReadShapes(again);
    ASSERT_EQ(shapes.size(), 3u);
    ASSERT_EQ(shapes[0].parts.size(), 2u);
    EXPECT_LT(SignedArea(shapes[0], 0, static_cast<size_t>(shapes[0].parts[1])), 0.0);
    EXPECT_GT(SignedArea(shapes[0], static_cast<size_t>(shapes[0].parts[1]), shapes[0].x.size()), 0.0);
    EXPECT_LT(SignedArea(shapes[1], 0, shapes[1].x.size()), 0.0);
}
