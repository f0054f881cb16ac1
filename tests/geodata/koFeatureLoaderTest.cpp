// The feature loaders: dispatch by extension, shapefiles, IGC tracks, OGR sources (GeoJSON
// written by the test) and DXF drawings; names that are not local files never reach OGR.
#include "geodata/koFeatureLoader.h"

#include "geodata/koFeatureGeom.h"

#include "ShapeFixtures.h"
#include "XmlTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
std::string Write(const std::string& name, const std::string& text)
{
    const std::string path = xmltest::TempPath(name);
    xmltest::WriteFile(path, text);
    return path;
}

// Two full position records, one cut short and two lines of other kinds, so a track of 2 points is
// expected.
const char* kIgc = "AXXXABC FLIGHT\n"
                   "HFDTE010203\n"
                   "B1101355206343N00006198WA0058700558\n"
                   "B110135520634\n" // too short: skipped
                   "B1102355206400S00106000EA0060000600\n";

// Three features for four entities: a polygon with a hole, a collection of three polygons that
// share one set of properties, and a feature without geometry, which gives none.
const char* kGeoJson = R"({"type": "FeatureCollection", "features": [
 {"type": "Feature", "properties": {"when": "2024-01-31", "count": 7, "name": "one"},
  "geometry": {"type": "Polygon", "coordinates": [[[0,0],[4,0],[4,4],[0,4],[0,0]],[[1,1],[2,1],[2,2],[1,1]]]}},
 {"type": "Feature", "properties": {"when": "2024-02-01", "count": 9, "name": "three"},
  "geometry": {"type": "MultiPolygon", "coordinates": [
    [[[10,0],[11,0],[11,1],[10,0]]], [[[20,0],[21,0],[21,1],[20,0]]], [[[30,0],[31,0],[31,1],[30,0]]]]}},
 {"type": "Feature", "properties": {"when": "2024-02-02", "count": 1, "name": "none"}, "geometry": null}
]})";

const char* kGpx = R"(<?xml version="1.0"?>
<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1">
<wpt lat="52.1" lon="-0.1"><name>A</name></wpt>
</gpx>
)";

std::vector<int> g_percents;
bool RecordPercent(int percent)
{
    g_percents.push_back(percent);
    return false;
}

// A DXF file is made of pairs of lines, a code and its value, so the body must be whole pairs and
// end in a line break; otherwise the ENDSEC that follows is read out of step.
std::string DxfEntities(const std::string& body)
{
    return "0\nSECTION\n2\nENTITIES\n" + body + "0\nENDSEC\n0\nEOF\n";
}
} // namespace

TEST(koFeatureLoaderTest, DispatchByExtension)
{
    const std::string shp = xmltest::TempPath("Dispatch.SHP");
    shapetest::WriteShapes(shp, SHPT_POINT, {shapetest::Point(1, 2)});
    struct Case
    {
        std::string file;
        // The line each loader logs tells which one ran; a result that is not null would not, as
        // OGR can read some of these formats as well.
        const char* logLine;
    };
    const Case cases[] = {
        {shp, " FeatureLoader LoadFromSHP\n"},
        {Write("track.igc", kIgc), " FeatureLoader LoadFromIGC\n"},
        {Write("plan.dxf", DxfEntities("0\nLINE\n8\n0\n10\n0\n20\n0\n30\n0\n11\n1\n21\n1\n31\n0\n")),
         "koFeatureLoader::LoadFromDXF():\n"},
        {Write("points.gpx", kGpx), " LoadFromOGR\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        xmltest::LogCapture log;
        koFeatureLoader loader;
        std::unique_ptr<koFeatureSet> set(loader.LoadByExtension(c.file.c_str()));
        EXPECT_NE(set, nullptr);
        EXPECT_NE(log.Text().find(c.logLine), std::string::npos) << log.Text();
    }
}

TEST(koFeatureLoaderTest, ShapefileErrors)
{
    koFeatureLoader loader;
    // One loader serves both failures, so the second error text has to replace the first.
    EXPECT_EQ(loader.LoadFromSHP(xmltest::TempPath("missing.shp").c_str()), nullptr);
    EXPECT_STREQ(loader.GetErrorText().c_str(), "Could not open file.");

    const std::string multipoint = xmltest::TempPath("multi.shp");
    shapetest::WriteShapes(multipoint, SHPT_MULTIPOINT, {shapetest::Parts({{{0, 0}, {1, 1}}})});
    EXPECT_EQ(loader.LoadFromSHP(multipoint.c_str()), nullptr);
    EXPECT_STREQ(loader.GetErrorText().c_str(), "Unsupported SHP geometry type: MULTIPOINT");

    const std::string arcs = xmltest::TempPath("arcsz.shp");
    shapetest::WriteShapes(arcs, SHPT_ARCZ, {shapetest::Parts({{{0, 0}, {1, 1}}})});
    std::unique_ptr<koFeatureSet> set(loader.LoadFromSHP(arcs.c_str()));
    ASSERT_NE(dynamic_cast<koFeatureSetLineString3D*>(set.get()), nullptr);
    EXPECT_EQ(set->NumRecords(), 1);
}

TEST(koFeatureLoaderTest, IgcTrack)
{
    koFeatureLoader loader;
    std::unique_ptr<koFeatureSetLineString3D> set(loader.LoadFromIGC(Write("flight.igc", kIgc).c_str()));
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->GetEntityCount(), 1);
    EXPECT_EQ(set->NumRecords(), 1);
    EXPECT_TRUE(set->GetProjection().IsGeographic());
    const DLine3& track = set->GetPolyline(0);
    ASSERT_EQ(track.GetSize(), 2);
    // 5206343N is 52 degrees and 6.343 minutes; 00006198W is 0 degrees and 6.198 minutes, negative
    // because it is west. South is negative likewise. Of the two heights, 00587 and 00558, the
    // first is taken.
    EXPECT_NEAR(track[0].x, -(6.198 / 60), 1e-12);
    EXPECT_NEAR(track[0].y, 52 + 6.343 / 60, 1e-12);
    EXPECT_EQ(track[0].z, 587);
    EXPECT_NEAR(track[1].x, 1 + 6.0 / 60, 1e-12);
    EXPECT_NEAR(track[1].y, -(52 + 6.4 / 60), 1e-12);

    // A file without position records is no failure: it gives one empty polyline, while a file
    // that is not there gives null.
    std::unique_ptr<koFeatureSetLineString3D> none(loader.LoadFromIGC(Write("noB.igc", "AXXX\nHFDTE010203\n").c_str()));
    ASSERT_NE(none, nullptr);
    ASSERT_EQ(none->GetEntityCount(), 1);
    EXPECT_EQ(none->GetPolyline(0).GetSize(), 0);
    EXPECT_EQ(loader.LoadFromIGC(xmltest::TempPath("absent.igc").c_str()), nullptr);

    // A line longer than the 80-byte buffer arrives in pieces; only its first piece is a record.
    const std::string longLine = std::string("B1101355206343N00006198WA0058700558") + std::string(44, '0') +
                                 "B1101355206343N00006198WA0058700558\n";
    // The first record has 35 characters and 44 zeros follow: 79, which with the closing zero byte
    // fills the buffer. The second piece thus starts right at a B and looks like a full record,
    // and must still not add a point.
    std::unique_ptr<koFeatureSetLineString3D> pieces(loader.LoadFromIGC(Write("long.igc", longLine).c_str()));
    EXPECT_EQ(pieces->GetPolyline(0).GetSize(), 1);
}

TEST(koFeatureLoaderTest, GeoJsonMultiPolygonAndFieldTypes)
{
    koFeatureLoader loader;
    const std::string path = Write("areas.geojson", kGeoJson);
    // The total starts at 3. Reports come at 0 of 3 and at 1 of 3, which is 33; the collection
    // then adds its 2 extra members to make 5, and the last feature stands at 4 of 5, which is 80.
    g_percents.clear();
    std::unique_ptr<koFeatureSet> set(loader.LoadWithOGR(path.c_str(), &RecordPercent));
    // Three features give four entities: the total grows with the members, so the reports stay
    // in range and rise.
    EXPECT_EQ(g_percents, (std::vector<int>{0, 33, 80}));
    auto* polygons = dynamic_cast<koFeatureSetPolygon*>(set.get());
    ASSERT_NE(polygons, nullptr);
    ASSERT_EQ(polygons->GetEntityCount(), 4);
    EXPECT_EQ(polygons->NumRecords(), 4);
    ASSERT_EQ(polygons->GetPolygon(0).size(), 2u);
    EXPECT_EQ(polygons->GetPolygon(0)[0].GetSize(), 4); // closing point dropped
    EXPECT_EQ(polygons->GetPolygon(0)[1].GetSize(), 3);
    EXPECT_EQ(polygons->GetPolygon(3)[0][0], DPoint2(30, 0));
    // The date field gets no column; the integer and string fields do.
    ASSERT_EQ(polygons->NumFields(), 2);
    EXPECT_STREQ(polygons->GetField(0)->name.c_str(), "count");
    EXPECT_EQ(polygons->GetField(0)->type, FieldInt);
    // The collection's count of 9 is repeated for each of its three polygons; the feature without
    // geometry, with its count of 1, leaves no record.
    const int counts[] = {7, 9, 9, 9};
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(polygons->GetField(0)->ints[r], counts[r]) << r;
    EXPECT_STREQ(polygons->GetField(1)->strings[2].c_str(), "three");
    EXPECT_STREQ(polygons->GetFilename().c_str(), path.c_str());
    EXPECT_TRUE(polygons->GetProjection().IsGeographic());
}

TEST(koFeatureLoaderTest, OgrOpensOnlyLocalFiles)
{
    koFeatureLoader loader;
    // A database connection text, a network path of OGR's virtual file system, an empty name and a
    // directory: none is a regular local file, and all end in the same log line.
    for (const char* name : {"PG:dbname=features host=127.0.0.1 connect_timeout=1",
                             "/vsicurl/http://127.0.0.1:9/areas.geojson", "", "/"})
    {
        SCOPED_TRACE(name);
        xmltest::LogCapture log;
        EXPECT_EQ(loader.LoadWithOGR(name), nullptr);
        EXPECT_NE(log.Text().find("LoadWithOGR: data source is NULL.\n"), std::string::npos);
    }
    // A local file whose name looks like a connection text is opened as the file.
    const std::string path = Write("PG:dbname=x.geojson", kGeoJson);
    std::unique_ptr<koFeatureSet> set(loader.LoadWithOGR(path.c_str()));
    EXPECT_NE(set, nullptr);

    // A virtual source naming another source is not opened.
    const std::string vrt = Write("other.vrt", "<OGRVRTDataSource><OGRVRTLayer name=\"a\"><SrcDataSource>" + path +
                                                   "</SrcDataSource></OGRVRTLayer></OGRVRTDataSource>");
    // The file is local and its source was opened just above, so the refusal is due to its kind
    // and not to a source that cannot be read.
    EXPECT_EQ(loader.LoadWithOGR(vrt.c_str()), nullptr);
    xmltest::LogCapture log;
    EXPECT_EQ(loader.LoadWithOGR(static_cast<OGRLayer*>(nullptr)), nullptr);
    EXPECT_NE(log.Text().find("OGRLayer is NULL in LoadWithOGR(OGRLayer)\n"), std::string::npos);
}

TEST(koFeatureLoaderTest, DxfOpenPolylines)
{
    koFeatureLoader loader;
    const std::string line = "0\nLINE\n8\n0\n10\n0\n20\n0\n30\n0\n11\n5\n21\n6\n31\n0\n";
    const std::string point = "0\nPOINT\n8\n0\n10\n1\n20\n1\n";
    const std::string closed = "0\nLWPOLYLINE\n8\n0\n70\n1\n10\n0\n20\n0\n10\n1\n20\n0\n10\n1\n20\n1\n";
    xmltest::LogCapture log;
    // The first entity, a line, sets the kind for the drawing. The point and the closed polyline
    // do not match it and are left out, so 2 of the 4 entities remain.
    std::unique_ptr<koFeatureSetLineString> set(
        loader.LoadFromDXF(Write("lines.dxf", DxfEntities(line + point + closed + line)).c_str()));
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->GetEntityCount(), 2);
    // A line comes out end first: codes 11 and 21 hold (5, 6), codes 10 and 20 the start (0, 0).
    EXPECT_EQ(set->GetPolyline(0)[0], DPoint2(5, 6));
    EXPECT_EQ(set->GetPolyline(0)[1], DPoint2(0, 0));
    EXPECT_EQ(set->NumFields(), 0);
    EXPECT_TRUE(set->GetFilename().IsEmpty());
    EXPECT_NE(log.Text().find("  Found 2 entities of type Polyline.\n"), std::string::npos);

    EXPECT_EQ(loader.LoadFromDXF(Write("point_first.dxf", DxfEntities(point + line)).c_str()), nullptr);
    EXPECT_EQ(loader.LoadFromDXF(Write("bad.dxf", "0\nSECTION\nx\n").c_str()), nullptr);
    EXPECT_NE(log.Text().find("DXF Parse Error: Non-numeric code encountered.\nLine = 3\n"), std::string::npos);
}
