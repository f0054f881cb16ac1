// Our readers and writers against GDAL/OGR on the same files: DXF drawings written by OGR's DXF
// driver and by hand give the same polylines through both readers, the shapefiles we write
// read back through OGR's Shapefile driver with the same geometry and attributes, shapefiles as
// users have them (islands, z tracks in parts, null shapes, Latin-1 tables) read the same through
// our reader and OGR's, and GPS tracks and 64-bit integer fields come through OGR whole.
#include "geodata/DxfReader.h"
#include "geodata/GdalSetup.h"
#include "geodata/koFeatureGeom.h"
#include "geodata/koFeatureLoader.h"

#include "ShapeFixtures.h"
#include "XmlTestSupport.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <memory>
#include <typeinfo>
#include <random>
#include <string>
#include <vector>

namespace
{
using Polyline = std::vector<DPoint3>;

// Features from GetNextFeature and CreateFeature belong to the caller. The deleter hands them back
// to GDAL's own destroy call, also when a failed ASSERT leaves a test early.
struct FeatureDeleter
{
    void operator()(OGRFeature* f) const { OGRFeature::DestroyFeature(f); }
};
using FeaturePtr = std::unique_ptr<OGRFeature, FeatureDeleter>;

// Registers the drivers first, because Open can match a file only against registered drivers. The
// result is null when no driver takes the file. Layers belong to the dataset, so a caller keeps it
// alive for as long as it uses one.
GDALDatasetUniquePtr OpenVector(const std::string& path)
{
    GdalSetup::EnsureVectorDrivers();
    return GDALDatasetUniquePtr(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
}

// Every line string of a layer (polygons give their exterior ring, multi-line strings their
// members), with z; layer 0 without a name.
std::vector<Polyline> OgrPolylinesOfLayer(const std::string& path, const char* layerName)
{
    std::vector<Polyline> out;
    GDALDatasetUniquePtr ds = OpenVector(path);
    // A file that does not open gives an empty list, the same as a layer without lines; the
    // callers notice it by comparing counts.
    if (!ds || ds->GetLayerCount() < 1)
        return out;
    OGRLayer* layer = layerName ? ds->GetLayerByName(layerName) : ds->GetLayer(0);
    if (!layer)
        return out;
    // Copies the vertices out, so the result outlives the feature and the dataset. getZ gives 0
    // for a line without z.
    auto take = [&](const OGRLineString* line) {
        Polyline p;
        for (int k = 0; k < line->getNumPoints(); ++k)
            p.emplace_back(line->getX(k), line->getY(k), line->getZ(k));
        out.push_back(p);
    };
    // reset fetches the next feature before it destroys the previous one, and a null feature ends
    // the loop.
    for (FeaturePtr f(layer->GetNextFeature()); f; f.reset(layer->GetNextFeature()))
    {
        // A feature without geometry adds nothing, so indexes in the result are not feature
        // numbers.
        const OGRGeometry* g = f->GetGeometryRef();
        if (!g)
            continue;
        // Flattening drops the z and m flags from the type, so 2-D and 3-D lines take the same
        // branch.
        const OGRwkbGeometryType flat = wkbFlatten(g->getGeometryType());
        if (flat == wkbLineString)
            take(g->toLineString());
        else if (flat == wkbPolygon)
            take(g->toPolygon()->getExteriorRing());
        else if (flat == wkbMultiLineString)
            for (const OGRLineString* member : *g->toMultiLineString())
                take(member);
    }
    return out;
}

std::vector<Polyline> OgrPolylines(const std::string& path)
{
    return OgrPolylinesOfLayer(path, nullptr);
}

// The same polyline, allowing the reverse order (a LINE) and a closing vertex on either side.
bool SamePolyline(Polyline a, Polyline b, bool compareZ)
{
    // Works on the by-value copies, so the callers' lists stay whole. A square stored as five
    // vertices with the first repeated becomes four and matches a reader that gives four. The size
    // test keeps a two-point line whose ends coincide from shrinking to one point.
    auto dropClosing = [](Polyline& p) {
        if (p.size() > 2 && p.front().x == p.back().x && p.front().y == p.back().y)
            p.pop_back();
    };
    dropClosing(a);
    dropClosing(b);
    // The comparison below indexes both lists by the size of the first, so the sizes have to agree
    // before it runs.
    if (a.size() != b.size())
        return false;
    auto equal = [&](const Polyline& x, const Polyline& y) {
        for (size_t k = 0; k < x.size(); ++k)
            if (std::fabs(x[k].x - y[k].x) > 1e-9 || std::fabs(x[k].y - y[k].y) > 1e-9 ||
                (compareZ && std::fabs(x[k].z - y[k].z) > 1e-9))
                return false;
        return true;
    };
    if (equal(a, b))
        return true;
    // Reversal covers an open line walked from its other end. For closed rings both sides still
    // need a matching start: A B C D reversed is D C B A, which does not match A D C B.
    std::reverse(b.begin(), b.end());
    return equal(a, b);
}

std::vector<Polyline> OurPolylines(const std::string& path)
{
    std::vector<DxfEntityRecord> entities;
    std::vector<DxfLayerRecord> layers;
    DxfReader reader(path.c_str(), entities, layers);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
    // stand in a function that returns one.
    EXPECT_TRUE(reader.Read()) << reader.GetErrorText().c_str();
    std::vector<Polyline> out;
    // Records of other types are left out, so they do not shift the pairing by index with OGR's
    // list.
    for (const DxfEntityRecord& e : entities)
        if (e.type == 1 || e.type == 2)
            out.push_back(e.points);
    return out;
}

void ExpectSamePolylines(const std::vector<Polyline>& ours, const std::vector<Polyline>& ogr, bool compareZ)
{
    // Polylines are paired by index, so both readers have to keep the same order. The fatal
    // assertion leaves this helper, not the calling test.
    ASSERT_EQ(ours.size(), ogr.size());
    for (size_t i = 0; i < ours.size(); ++i)
        EXPECT_TRUE(SamePolyline(ours[i], ogr[i], compareZ)) << "polyline " << i;
}
} // namespace

TEST(FeatureOgrCrossCheckTest, DxfWrittenByOgr)
{
    // A set of random 2-D polylines, written through OGR's DXF driver.
    std::mt19937 random(7);
    // The fixed seed of the engine makes a failing drawing come back on the next run.
    std::uniform_real_distribution<double> coordinate(-1e5, 1e5);
    koFeatureSetLineString set;
    for (int i = 0; i < 30; ++i)
    {
        DLine2 line;
        // Vertex counts run from 2 to 8 and start over: i = 0 gives 2, i = 6 gives 8, i = 7 gives
        // 2 again.
        const int n = 2 + i % 7;
        for (int k = 0; k < n; ++k)
            line.PushBack(DPoint2(coordinate(random), coordinate(random)));
        set.AddPolyline(line);
    }

    GdalSetup::EnsureVectorDrivers();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("DXF");
    ASSERT_NE(driver, nullptr);
    const std::string path = xmltest::TempPath("from_ogr.dxf");
    {
        // The inner scope closes the dataset at its end. That has to happen before the file is
        // read, since closing is what completes it on disk.
        GDALDatasetUniquePtr ds(driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
        ASSERT_NE(ds, nullptr);
        OGRLayer* layer = ds->CreateLayer("entities", nullptr, wkbLineString, nullptr);
        ASSERT_NE(layer, nullptr);
        for (int i = 0; i < set.GetEntityCount(); ++i)
        {
            FeaturePtr f(OGRFeature::CreateFeature(layer->GetLayerDefn()));
            OGRLineString line;
            for (const DPoint2& p : set.GetPolyline(i))
                line.addPoint(p.x, p.y);
            // SetGeometry stores a copy, so the line on the stack may go out of scope afterwards.
            f->SetGeometry(&line);
            // The layer writes from the feature without taking it over; the smart pointer still
            // frees it.
            ASSERT_EQ(layer->CreateFeature(f.get()), OGRERR_NONE);
        }
    }

    // The lines were written without z, so heights are left out of the comparison.
    ExpectSamePolylines(OurPolylines(path), OgrPolylines(path), false);

    koFeatureLoader loader;
    std::unique_ptr<koFeatureSetLineString> back(loader.LoadFromDXF(path.c_str()));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->GetEntityCount(), set.GetEntityCount());
    for (int i = 0; i < set.GetEntityCount(); ++i)
    {
        ASSERT_EQ(back->GetPolyline(i).GetSize(), set.GetPolyline(i).GetSize()) << i;
        for (int k = 0; k < set.GetPolyline(i).GetSize(); ++k)
        {
            // Looser than the 1e-9 used between the two readers. Those parse the same text, while
            // here the doubles from before writing are compared with what came back from decimal
            // text, at magnitudes up to 1e5.
            EXPECT_NEAR(back->GetPolyline(i)[k].x, set.GetPolyline(i)[k].x, 1e-6);
            EXPECT_NEAR(back->GetPolyline(i)[k].y, set.GetPolyline(i)[k].y, 1e-6);
        }
    }
}

TEST(FeatureOgrCrossCheckTest, HandWrittenDxf)
{
    // DXF text is pairs of lines, a group code and then its value, so an edit has to add or remove
    // both. The entities are a LINE from (1.5, 2.5) to (4.25, -5), an open LWPOLYLINE of three
    // vertices, a closed one of four (flag 70 is 1) and a 3-D POLYLINE (flag 70 is 8) with its own
    // VERTEX records.
    const std::string text =
        "0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLAYER\n0\nLAYER\n2\nRoads\n70\n0\n62\n1\n6\nCONTINUOUS\n0\nENDTAB\n"
        "0\nENDSEC\n0\nSECTION\n2\nENTITIES\n"
        "0\nLINE\n8\nRoads\n10\n1.5\n20\n2.5\n30\n0\n11\n4.25\n21\n-5\n31\n0\n"
        "0\nLWPOLYLINE\n8\nRoads\n90\n3\n10\n0\n20\n0\n10\n10\n20\n0\n10\n10\n20\n10\n"
        "0\nLWPOLYLINE\n8\nRoads\n90\n4\n70\n1\n10\n0\n20\n0\n10\n5\n20\n0\n10\n5\n20\n5\n10\n0\n20\n5\n"
        "0\nPOLYLINE\n8\nRoads\n66\n1\n70\n8\n0\nVERTEX\n8\nRoads\n10\n1\n20\n1\n30\n7\n70\n32\n0\nVERTEX\n8\n"
        "Roads\n10\n2\n20\n3\n30\n9\n70\n32\n0\nSEQEND\n8\nRoads\n"
        "0\nENDSEC\n0\nEOF\n";
    const std::string path = xmltest::TempPath("by_hand.dxf");
    xmltest::WriteFile(path, text);
    // Heights count here: the 3-D POLYLINE has z 7 and 9. The closed square passes whether or not
    // a reader repeats its first vertex, and both readers have to list the four entities in file
    // order.
    ExpectSamePolylines(OurPolylines(path), OgrPolylines(path), true);
}

namespace
{
// The attribute values of every feature of layer 0, as text, row by row.
std::vector<std::vector<std::string>> OgrRows(OGRLayer* layer)
{
    std::vector<std::vector<std::string>> rows;
    // Reading goes on from wherever the layer's cursor stands, so without the rewind rows could be
    // missing. Afterwards the cursor is left at the end.
    layer->ResetReading();
    for (FeaturePtr f(layer->GetNextFeature()); f; f.reset(layer->GetNextFeature()))
    {
        std::vector<std::string> row;
        // The returned text is valid just until the next call on the feature, so it is copied into
        // a string at once.
        for (int j = 0; j < f->GetFieldCount(); ++j)
            row.push_back(f->GetFieldAsString(j));
        rows.push_back(row);
    }
    return rows;
}
} // namespace

TEST(FeatureOgrCrossCheckTest, ShapefilesWeWriteReadThroughOgr)
{
    koFeatureSetPolygon polygons;
    polygons.AddPolygon(shapetest::SquareWithHole(100));
    koFeatureSetPoint3D points;
    points.AddPoint(DPoint3(1.5, 2.5, 3.5));
    points.AddPoint(DPoint3(-1, -2, -3));
    koFeatureSetLineString lines;
    DLine2 line;
    line.PushBack(DPoint2(0, 0));
    line.PushBack(DPoint2(3, 4));
    lines.AddPolyline(line);
    // The same line twice gives a second record, so the row with a nonzero count and a false flag
    // is tested for lines as well.
    lines.AddPolyline(line);

    // The list type is spelled out because the three addresses have different pointer types, and a
    // plain braced list could not settle on the base class.
    for (koFeatureSet* set : std::initializer_list<koFeatureSet*>{&polygons, &points, &lines})
    {
        SCOPED_TRACE(set->ShapeType());
        // Width 10 holds the longest value written below, "feature 0" or "feature 1" with nine
        // characters.
        set->AppendField("name", FieldString, 10);
        set->AppendField("height", FieldDouble);
        set->AppendField("count", FieldInt);
        set->AppendField("on", FieldBool);
        // Values follow from the record number, so a swapped row shows. Record 0 holds 12.5, 0 and
        // true; record 1 holds 13.5, -40 and false.
        for (int r = 0; r < set->NumRecords(); ++r)
        {
            set->GetField(0)->strings[static_cast<size_t>(r)] = ("feature " + std::to_string(r)).c_str();
            set->GetField(1)->doubles[r] = 12.5 + r;
            set->GetField(2)->ints[r] = -40 * r;
            set->GetField(3)->bools[r] = r % 2 == 0;
        }
        // Has to come before the save, because the spatial reference is looked for in the written
        // file further down.
        set->GetProjection().SetWellKnownGeogCS("WGS84");
        // The shape type in the name keeps the three outputs apart and lets the polygon file be
        // found again after the loop.
        const std::string path = xmltest::TempPath("for_ogr_" + std::to_string(set->ShapeType()) + ".shp");
        ASSERT_TRUE(set->SaveToSHP(path.c_str()));

        GDALDatasetUniquePtr ds = OpenVector(path);
        ASSERT_NE(ds, nullptr);
        OGRLayer* layer = ds->GetLayer(0);
        EXPECT_EQ(layer->GetFeatureCount(), set->GetEntityCount());
        ASSERT_NE(layer->GetSpatialRef(), nullptr);
        EXPECT_TRUE(layer->GetSpatialRef()->IsGeographic());
        const auto rows = OgrRows(layer);
        ASSERT_EQ(static_cast<int>(rows.size()), set->NumRecords());
        for (int r = 0; r < set->NumRecords(); ++r)
        {
            // Guards the fixed column indexes below.
            ASSERT_EQ(rows[r].size(), 4u);
            EXPECT_EQ(rows[r][0], "feature " + std::to_string(r));
            // Numbers are parsed back before comparing, since the count of digits OGR prints for a
            // column is not what is tested.
            EXPECT_DOUBLE_EQ(std::stod(rows[r][1]), 12.5 + r);
            EXPECT_EQ(std::stoi(rows[r][2]), -40 * r);
            // The logical column comes through OGR as the letter T or F.
            EXPECT_EQ(rows[r][3], r % 2 == 0 ? "T" : "F");
        }

        // Geometry through OGR's reader and ours.
        koFeatureLoader loader;
        // This overload reads a layer that is already open, so the dataset has to stay open until
        // the set is built.
        std::unique_ptr<koFeatureSet> viaOgr(loader.LoadWithOGR(layer));
        ASSERT_NE(viaOgr, nullptr);
        ASSERT_EQ(viaOgr->GetEntityCount(), set->GetEntityCount());
        DRect2 a, b;
        ASSERT_TRUE(set->GetBoundingRect(a));
        ASSERT_TRUE(viaOgr->GetBoundingRect(b));
        // Exact equality holds because a shapefile stores coordinates as binary doubles, with no
        // rounding through text.
        EXPECT_EQ(a.left, b.left);
        EXPECT_EQ(a.right, b.right);
        EXPECT_EQ(a.top, b.top);
        EXPECT_EQ(a.bottom, b.bottom);
        EXPECT_EQ(viaOgr->CountVertices(), set->CountVertices());
    }
    koFeatureLoader loader;
    // Confirms that the set in memory still has its outer ring and hole after the save, before the
    // copy read back is measured against the same count.
    ASSERT_EQ(polygons.GetPolygon(0).size(), 2u);
    std::unique_ptr<koFeatureSet> back(
        loader.LoadWithOGR(xmltest::TempPath("for_ogr_" + std::to_string(SHPT_POLYGON) + ".shp").c_str()));
    // The loader picks the kind of set at run time; the cast gives null if it chose another kind
    // than polygons.
    auto* polygonsBack = dynamic_cast<koFeatureSetPolygon*>(back.get());
    ASSERT_NE(polygonsBack, nullptr);
    ASSERT_EQ(polygonsBack->GetPolygon(0).size(), 2u);
    // The file format closes each ring by repeating its first vertex, so 5 and 4 vertices are
    // stored. The loaded rings drop the repeat, which leaves 4 for the square and 3 for the hole.
    EXPECT_EQ(polygonsBack->GetPolygon(0)[0].GetSize(), 4);
    EXPECT_EQ(polygonsBack->GetPolygon(0)[1].GetSize(), 3);
}

namespace
{
using Rings = std::vector<std::vector<DPoint3>>;

// Entity i of any kind as rings of 3-D points (a point is one ring of one point, a polyline one
// ring; 2-D coordinates have z 0).
Rings EntityRings(const koFeatureSet& set, int i)
{
    auto ring2 = [](const DLine2& line) {
        std::vector<DPoint3> out;
        for (int k = 0; k < line.GetSize(); ++k)
            out.emplace_back(line[k].x, line[k].y, 0.0);
        return out;
    };
    if (auto* p = dynamic_cast<const koFeatureSetPoint2D*>(&set))
        return {{DPoint3(p->GetPoint(i).x, p->GetPoint(i).y, 0.0)}};
    if (auto* p = dynamic_cast<const koFeatureSetPoint3D*>(&set))
        return {{p->GetPoint(i)}};
    if (auto* l = dynamic_cast<const koFeatureSetLineString*>(&set))
        return {ring2(l->GetPolyline(i))};
    if (auto* l = dynamic_cast<const koFeatureSetLineString3D*>(&set))
    {
        std::vector<DPoint3> out;
        for (int k = 0; k < l->GetPolyline(i).GetSize(); ++k)
            out.push_back(l->GetPolyline(i)[k]);
        return {out};
    }
    // A set that is none of the kinds above and no polygon set ends here with an empty list.
    Rings rings;
    if (auto* g = dynamic_cast<const koFeatureSetPolygon*>(&set))
        for (const DLine2& ring : g->GetPolygon(i))
            rings.push_back(ring2(ring));
    return rings;
}

// Both sets hold the same entities, columns and values.
void ExpectSameSets(const koFeatureSet& ours, const koFeatureSet& ogr)
{
    // Compares the dynamic types. The rings alone could not tell a 2-D point from a 3-D one at
    // height 0, since both come out with z 0.
    EXPECT_EQ(typeid(ours), typeid(ogr));
    // The loops below index the second set by the counts of the first, so these checks are fatal.
    ASSERT_EQ(ours.GetEntityCount(), ogr.GetEntityCount());
    ASSERT_EQ(ours.NumRecords(), ogr.NumRecords());
    for (int i = 0; i < ours.GetEntityCount(); ++i)
    {
        const Rings a = EntityRings(ours, i), b = EntityRings(ogr, i);
        ASSERT_EQ(a.size(), b.size()) << "entity " << i;
        for (size_t r = 0; r < a.size(); ++r)
        {
            ASSERT_EQ(a[r].size(), b[r].size()) << "entity " << i << " ring " << r;
            for (size_t k = 0; k < a[r].size(); ++k)
                EXPECT_EQ(a[r][k], b[r][k]) << "entity " << i << " ring " << r << " vertex " << k;
        }
    }
    ASSERT_EQ(ours.NumFields(), ogr.NumFields());
    for (int c = 0; c < ours.NumFields(); ++c)
    {
        EXPECT_STREQ(ours.GetField(c)->name.c_str(), ogr.GetField(c)->name.c_str());
        for (int r = 0; r < ours.NumRecords(); ++r)
        {
            // Comparing the formatted text lets one loop handle every column type.
            koString a, b;
            ours.FormatValue(r, c, a);
            ogr.FormatValue(r, c, b);
            EXPECT_STREQ(a.c_str(), b.c_str()) << "record " << r << " column " << c;
        }
    }
}

// A table of an id and a Latin-1 name per shape, declared by its language driver id.
void WriteLatin1Table(const std::string& dbfPath, int records)
{
    // The language driver id goes into the table's header, where a reader finds the encoding of
    // the text.
    DBFHandle dbf = DBFCreateEx(dbfPath.c_str(), "LDID/87");
    DBFAddField(dbf, "ID", FTInteger, 6, 0);
    DBFAddField(dbf, "NAME", FTString, 20, 0);
    for (int r = 0; r < records; ++r)
    {
        DBFWriteIntegerAttribute(dbf, r, 0, 100 + r);
        // The names hold single Latin-1 bytes, e3 and e9. A hex escape runs on for as long as hex
        // digits follow; here the letter o and the space end it.
        DBFWriteStringAttribute(dbf, r, 1, (std::string("S\xe3o Jos\xe9 ") + std::to_string(r)).c_str());
    }
    // Closing writes the pending record and the final header, so it has to come before the table
    // is read.
    DBFClose(dbf);
}
} // namespace

TEST(FeatureOgrCrossCheckTest, UsersShapefilesReadAsOgrReadsThem)
{
    using shapetest::Parts;
    using shapetest::Shape;
    // A Shape without vertices stands for a null record in the table below.
    const Shape null;
    struct Case
    {
        const char* name;
        int shapeType;
        std::vector<Shape> shapes;
    };
    // Shapefiles store outer rings clockwise and holes counter-clockwise. In the first case the
    // lake from (2, 2) to (4, 4) lies in the first island but follows the second, so it has to be
    // assigned by position, not by order.
    const Case cases[] = {
        // Counties with islands and a lake after the island, and a shape without geometry.
        {"polygons", SHPT_POLYGON,
         {Parts({{{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}},
                 {{20, 0}, {20, 5}, {25, 5}, {25, 0}, {20, 0}},
                 {{2, 2}, {4, 2}, {4, 4}, {2, 4}, {2, 2}}}),
          null,
          Parts({{{30, 0}, {30, 5}, {35, 5}, {35, 0}, {30, 0}}, {{40, 0}, {40, 5}, {45, 5}, {45, 0}, {40, 0}}})}},
        // Islands whose writer stored every ring counter-clockwise.
        {"ccw_islands", SHPT_POLYGON,
         {Parts({{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, {{20, 0}, {25, 0}, {25, 5}, {20, 5}, {20, 0}}})}},
        // A ring its writer left open (its last vertex is not the first again).
        {"open_ring", SHPT_POLYGON, {Parts({{{0, 0}, {0, 10}, {10, 10}, {10, 0}}})}},
        // Tracks with z in two parts.
        {"arcz", SHPT_ARCZ,
         {Parts({{{0, 0}, {1, 0}}, {{2, 0}, {3, 0}, {4, 0}}}), null, Parts({{{5, 5}, {6, 6}}})}},
        {"pointz", SHPT_POINTZ, {shapetest::Point(1, 2, 3), null, shapetest::Point(4, 5, 6)}},
        {"points", SHPT_POINT, {null, shapetest::Point(1, 2), shapetest::Point(4, 5)}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = xmltest::TempPath(std::string("users_") + c.name + ".shp");
        shapetest::WriteShapes(path, c.shapeType, c.shapes);
        // Shapes and table rows pair by index, so the table has a row for each shape, null ones
        // included.
        WriteLatin1Table(xmltest::TempPath(std::string("users_") + c.name + ".dbf"), static_cast<int>(c.shapes.size()));

        koFeatureLoader loader;
        // Two independent paths over the same file: our own shapefile reader and the loader that
        // goes through OGR.
        std::unique_ptr<koFeatureSet> ours(loader.LoadFromSHP(path.c_str()));
        std::unique_ptr<koFeatureSet> ogr(loader.LoadWithOGR(path.c_str()));
        ASSERT_NE(ours, nullptr);
        ASSERT_NE(ogr, nullptr);
        ExpectSameSets(*ours, *ogr); // vertex by vertex, so the extents agree too
        koString name;
        ours->FormatValue(0, 1, name);
        // The text arrives as UTF-8, so e3 has become c3 a3 and e9 has become c3 a9. Null shapes
        // are dropped together with their rows: in the "points" case shape 0 is null, so the first
        // record left carries the name ending in 1.
        EXPECT_EQ(name.c_str(), std::string("S\xc3\xa3o Jos\xc3\xa9 ") + (c.shapes[0].x.empty() ? "1" : "0"));
    }
}

TEST(FeatureOgrCrossCheckTest, GpsTracksAndSixtyFourBitIntegers)
{
    // A GPS exchange file whose first layer (waypoints) is empty: the track is read.
    const std::string gpx = xmltest::TempPath("walk.gpx");
    xmltest::WriteFile(gpx, "<?xml version=\"1.0\"?>\n"
                            "<gpx version=\"1.1\" creator=\"test\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
                            "<trk><name>Walk</name>\n"
                            "<trkseg><trkpt lat=\"52.1\" lon=\"-0.1\"><ele>10</ele></trkpt>"
                            "<trkpt lat=\"52.2\" lon=\"-0.2\"><ele>12</ele></trkpt></trkseg>\n"
                            "<trkseg><trkpt lat=\"52.3\" lon=\"-0.3\"><ele>14</ele></trkpt>"
                            "<trkpt lat=\"52.4\" lon=\"-0.4\"><ele>16</ele></trkpt>"
                            "<trkpt lat=\"52.5\" lon=\"-0.5\"><ele>18</ele></trkpt></trkseg>\n"
                            "</trk></gpx>\n");
    // The track is one feature with two segments, a multi-line string, which the helper splits
    // into lines of two and three points.
    const std::vector<Polyline> tracks = OgrPolylinesOfLayer(gpx, "tracks");
    ASSERT_EQ(tracks.size(), 2u);
    koFeatureLoader loader;
    // No layer is named here, so the loader itself has to get past the empty waypoints.
    std::unique_ptr<koFeatureSet> set(loader.LoadWithOGR(gpx.c_str()));
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->GetEntityCount(), 2);
    for (int i = 0; i < 2; ++i)
    {
        const Rings rings = EntityRings(*set, i);
        ASSERT_EQ(rings.size(), 1u);
        ASSERT_EQ(rings[0].size(), tracks[static_cast<size_t>(i)].size());
        for (size_t k = 0; k < rings[0].size(); ++k)
        {
            // Longitude is x and latitude is y, so the first point is (-0.1, 52.1).
            EXPECT_EQ(rings[0][k].x, tracks[static_cast<size_t>(i)][k].x);
            EXPECT_EQ(rings[0][k].y, tracks[static_cast<size_t>(i)][k].y);
        }
    }
    const int nameColumn = set->FieldIndex("name");
    ASSERT_GE(nameColumn, 0);
    koString name;
    // Record 1 is the second segment. Both entities come from the one track, so its name is
    // repeated for each.
    set->FormatValue(1, nameColumn, name);
    EXPECT_STREQ(name.c_str(), "Walk");

    // 64-bit integer fields of a GeoPackage: an int column when every value fits, else doubles.
    GdalSetup::EnsureVectorDrivers();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
    ASSERT_NE(driver, nullptr);
    const std::string gpkg = xmltest::TempPath("ids.gpkg");
    // 5000000000 is above 2147483647, the largest 32-bit int, so a single value decides the type
    // of the whole column.
    const long long big[] = {7, 5000000000LL, -3};
    {
        // The scope closes the GeoPackage before the loader opens it.
        GDALDatasetUniquePtr ds(driver->Create(gpkg.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
        ASSERT_NE(ds, nullptr);
        OGRLayer* layer = ds->CreateLayer("ids", nullptr, wkbPoint, nullptr);
        ASSERT_NE(layer, nullptr);
        // Both columns are declared 64-bit, so a difference in the loaded types can come just from
        // the values.
        OGRFieldDefn id("id", OFTInteger64), wide("wide", OFTInteger64);
        ASSERT_EQ(layer->CreateField(&id), OGRERR_NONE);
        ASSERT_EQ(layer->CreateField(&wide), OGRERR_NONE);
        for (int i = 0; i < 3; ++i)
        {
            FeaturePtr f(OGRFeature::CreateFeature(layer->GetLayerDefn()));
            // The cast selects the 64-bit overload of SetField.
            f->SetField("id", static_cast<GIntBig>(i + 1));
            f->SetField("wide", static_cast<GIntBig>(big[i]));
            OGRPoint p(i, i);
            f->SetGeometry(&p);
            ASSERT_EQ(layer->CreateFeature(f.get()), OGRERR_NONE);
        }
    }
    std::unique_ptr<koFeatureSet> ids(loader.LoadWithOGR(gpkg.c_str()));
    ASSERT_NE(ids, nullptr);
    ASSERT_EQ(ids->GetEntityCount(), 3);
    const int idColumn = ids->FieldIndex("id"), wideColumn = ids->FieldIndex("wide");
    ASSERT_GE(idColumn, 0);
    ASSERT_GE(wideColumn, 0);
    EXPECT_EQ(ids->GetField(idColumn)->type, FieldInt);
    EXPECT_EQ(ids->GetField(wideColumn)->type, FieldDouble);
    for (int r = 0; r < 3; ++r)
    {
        EXPECT_EQ(ids->GetField(idColumn)->ints[r], r + 1);
        // Exact comparison works because a double holds every integer up to 2^53.
        EXPECT_EQ(ids->GetField(wideColumn)->doubles[r], static_cast<double>(big[r]));
    }
}
