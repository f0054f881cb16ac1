// Our readers and writers against GDAL/OGR on the same files: DXF drawings written by OGR's DXF
// driver and by hand give the same polylines through both readers, and the shapefiles we write
// read back through OGR's Shapefile driver with the same geometry and attributes.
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
#include <random>
#include <string>
#include <vector>

namespace
{
using Polyline = std::vector<DPoint3>;

struct FeatureDeleter
{
    void operator()(OGRFeature* f) const { OGRFeature::DestroyFeature(f); }
};
using FeaturePtr = std::unique_ptr<OGRFeature, FeatureDeleter>;

GDALDatasetUniquePtr OpenVector(const std::string& path)
{
    GdalSetup::EnsureVectorDrivers();
    return GDALDatasetUniquePtr(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
}

// Every line string of layer 0 (polygons give their exterior ring), with z.
std::vector<Polyline> OgrPolylines(const std::string& path)
{
    std::vector<Polyline> out;
    GDALDatasetUniquePtr ds = OpenVector(path);
    if (!ds || ds->GetLayerCount() < 1)
        return out;
    OGRLayer* layer = ds->GetLayer(0);
    for (FeaturePtr f(layer->GetNextFeature()); f; f.reset(layer->GetNextFeature()))
    {
        const OGRGeometry* g = f->GetGeometryRef();
        if (!g)
            continue;
        const OGRLineString* line = nullptr;
        const OGRwkbGeometryType flat = wkbFlatten(g->getGeometryType());
        if (flat == wkbLineString)
            line = g->toLineString();
        else if (flat == wkbPolygon)
            line = g->toPolygon()->getExteriorRing();
        if (!line)
            continue;
        Polyline p;
        for (int k = 0; k < line->getNumPoints(); ++k)
            p.emplace_back(line->getX(k), line->getY(k), line->getZ(k));
        out.push_back(p);
    }
    return out;
}

// The same polyline, allowing the reverse order (a LINE) and a closing vertex on either side.
bool SamePolyline(Polyline a, Polyline b, bool compareZ)
{
    auto dropClosing = [](Polyline& p) {
        if (p.size() > 2 && p.front().x == p.back().x && p.front().y == p.back().y)
            p.pop_back();
    };
    dropClosing(a);
    dropClosing(b);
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
    std::reverse(b.begin(), b.end());
    return equal(a, b);
}

std::vector<Polyline> OurPolylines(const std::string& path)
{
    std::vector<DxfEntityRecord> entities;
    std::vector<DxfLayerRecord> layers;
    DxfReader reader(path.c_str(), entities, layers);
    EXPECT_TRUE(reader.Read()) << reader.GetErrorText().c_str();
    std::vector<Polyline> out;
    for (const DxfEntityRecord& e : entities)
        if (e.type == 1 || e.type == 2)
            out.push_back(e.points);
    return out;
}

void ExpectSamePolylines(const std::vector<Polyline>& ours, const std::vector<Polyline>& ogr, bool compareZ)
{
    ASSERT_EQ(ours.size(), ogr.size());
    for (size_t i = 0; i < ours.size(); ++i)
        EXPECT_TRUE(SamePolyline(ours[i], ogr[i], compareZ)) << "polyline " << i;
}
} // namespace

TEST(FeatureOgrCrossCheckTest, DxfWrittenByOgr)
{
    // A set of random 2-D polylines, written through OGR's DXF driver.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coordinate(-1e5, 1e5);
    koFeatureSetLineString set;
    for (int i = 0; i < 30; ++i)
    {
        DLine2 line;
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
            f->SetGeometry(&line);
            ASSERT_EQ(layer->CreateFeature(f.get()), OGRERR_NONE);
        }
    }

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
            EXPECT_NEAR(back->GetPolyline(i)[k].x, set.GetPolyline(i)[k].x, 1e-6);
            EXPECT_NEAR(back->GetPolyline(i)[k].y, set.GetPolyline(i)[k].y, 1e-6);
        }
    }
}

TEST(FeatureOgrCrossCheckTest, HandWrittenDxf)
{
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
    ExpectSamePolylines(OurPolylines(path), OgrPolylines(path), true);
}

namespace
{
// The attribute values of every feature of layer 0, as text, row by row.
std::vector<std::vector<std::string>> OgrRows(OGRLayer* layer)
{
    std::vector<std::vector<std::string>> rows;
    layer->ResetReading();
    for (FeaturePtr f(layer->GetNextFeature()); f; f.reset(layer->GetNextFeature()))
    {
        std::vector<std::string> row;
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
    lines.AddPolyline(line);

    for (koFeatureSet* set : std::initializer_list<koFeatureSet*>{&polygons, &points, &lines})
    {
        SCOPED_TRACE(set->ShapeType());
        set->AppendField("name", FieldString, 10);
        set->AppendField("height", FieldDouble);
        set->AppendField("count", FieldInt);
        set->AppendField("on", FieldBool);
        for (int r = 0; r < set->NumRecords(); ++r)
        {
            set->GetField(0)->strings[static_cast<size_t>(r)] = ("feature " + std::to_string(r)).c_str();
            set->GetField(1)->doubles[r] = 12.5 + r;
            set->GetField(2)->ints[r] = -40 * r;
            set->GetField(3)->bools[r] = r % 2 == 0;
        }
        set->GetProjection().SetWellKnownGeogCS("WGS84");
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
            ASSERT_EQ(rows[r].size(), 4u);
            EXPECT_EQ(rows[r][0], "feature " + std::to_string(r));
            EXPECT_DOUBLE_EQ(std::stod(rows[r][1]), 12.5 + r);
            EXPECT_EQ(std::stoi(rows[r][2]), -40 * r);
            EXPECT_EQ(rows[r][3], r % 2 == 0 ? "T" : "F");
        }

        // Geometry through OGR's reader and ours.
        koFeatureLoader loader;
        std::unique_ptr<koFeatureSet> viaOgr(loader.LoadWithOGR(layer));
        ASSERT_NE(viaOgr, nullptr);
        ASSERT_EQ(viaOgr->GetEntityCount(), set->GetEntityCount());
        DRect2 a, b;
        ASSERT_TRUE(set->GetBoundingRect(a));
        ASSERT_TRUE(viaOgr->GetBoundingRect(b));
        EXPECT_EQ(a.left, b.left);
        EXPECT_EQ(a.right, b.right);
        EXPECT_EQ(a.top, b.top);
        EXPECT_EQ(a.bottom, b.bottom);
        EXPECT_EQ(viaOgr->CountVertices(), set->CountVertices());
    }
    koFeatureLoader loader;
    ASSERT_EQ(polygons.GetPolygon(0).size(), 2u);
    std::unique_ptr<koFeatureSet> back(
        loader.LoadWithOGR(xmltest::TempPath("for_ogr_" + std::to_string(SHPT_POLYGON) + ".shp").c_str()));
    auto* polygonsBack = dynamic_cast<koFeatureSetPolygon*>(back.get());
    ASSERT_NE(polygonsBack, nullptr);
    ASSERT_EQ(polygonsBack->GetPolygon(0).size(), 2u);
    EXPECT_EQ(polygonsBack->GetPolygon(0)[0].GetSize(), 4);
    EXPECT_EQ(polygonsBack->GetPolygon(0)[1].GetSize(), 3);
}
