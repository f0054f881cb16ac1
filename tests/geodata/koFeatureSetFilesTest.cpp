// Shapefiles with their DBF tables and ".prj": records paired with the shapes they belong to,
// logical cells, sidecars in upper case, and whole sets saved and read back.
#include "geodata/koFeatureGeom.h"

#include "ShapeFixtures.h"
#include "XmlTestSupport.h"
#include "support/CommaLocale.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

using shapetest::Parts;
using shapetest::Point;
using shapetest::Shape;

namespace
{
// Goes through FormatValue, so columns of different types can be compared as text.
std::string Cell(const koFeatureSet& set, int record, int column)
{
    koString text;
    set.FormatValue(record, column, text);
    return text.c_str();
}

// Writes no table: a test that wants one puts a .dbf of the same stem beside it. Record i then
// belongs to the point (i, -i).
std::string PointShapefile(const std::string& stem, int shapes)
{
    std::vector<Shape> list;
    for (int i = 0; i < shapes; ++i)
        list.push_back(Point(i, -i));
    const std::string path = xmltest::TempPath(stem + ".shp");
    shapetest::WriteShapes(path, SHPT_POINT, list);
    return path;
}
} // namespace

TEST(koFeatureSetFilesTest, RecordsReadAreTheSmallerCount)
{
    // Ten shapes meet a table with two rows too many and one with two too few. The set holds 10
    // records both times: surplus rows are dropped, and record 9, which the short table lacks,
    // holds 0 and an empty text.
    for (int records : {12, 8})
    {
        SCOPED_TRACE(records);
        const std::string stem = "ten_" + std::to_string(records);
        const std::string shp = PointShapefile(stem, 10);
        shapetest::WriteIdTable(xmltest::TempPath(stem + ".dbf"), records);
        koFeatureSetPoint2D set;
        ASSERT_TRUE(set.LoadFromSHP(shp.c_str()));
        ASSERT_EQ(set.NumFields(), 2);
        EXPECT_EQ(set.NumRecords(), 10);
        EXPECT_EQ(set.GetField(0)->ValueCount(), 10);
        EXPECT_EQ(Cell(set, 7, 0), "107");
        EXPECT_EQ(Cell(set, 7, 1), "r7");
        EXPECT_EQ(Cell(set, 9, 0), records == 12 ? "109" : "0");
        EXPECT_EQ(Cell(set, 9, 1), records == 12 ? "r9" : "");
        EXPECT_STREQ(set.GetFilename().c_str(), shp.c_str());
    }
}

TEST(koFeatureSetFilesTest, EntitiesTakeTheRecordOfTheirShape)
{
    const std::string lines = xmltest::TempPath("multipart.shp");
    shapetest::WriteShapes(lines, SHPT_ARC,
                           {Parts({{{0, 0}, {1, 0}}, {{2, 0}, {3, 0}}, {{4, 0}, {5, 0}}}), Parts({{{9, 9}, {8, 8}}})});
    shapetest::WriteIdTable(xmltest::TempPath("multipart.dbf"), 2);
    koFeatureSetLineString lineSet;
    ASSERT_TRUE(lineSet.LoadFromSHP(lines.c_str()));
    ASSERT_EQ(lineSet.GetEntityCount(), 4);
    // The first shape has three parts and so gives three entities, which all take its row 0;
    // paired by entity number, entity 1 would wrongly get r1.
    const char* expected[] = {"r0", "r0", "r0", "r1"};
    for (int e = 0; e < 4; ++e)
        EXPECT_EQ(Cell(lineSet, e, 1), expected[e]) << e;

    const std::string polygons = xmltest::TempPath("degenerate.shp");
    shapetest::WriteShapes(polygons, SHPT_POLYGON,
                           {Parts({{{0, 0}, {1, 1}}}), Parts({{{0, 0}, {0, 4}, {4, 4}, {0, 0}}})});
    shapetest::WriteIdTable(xmltest::TempPath("degenerate.dbf"), 2);
    koFeatureSetPolygon polygonSet;
    ASSERT_TRUE(polygonSet.LoadFromSHP(polygons.c_str()));
    // The two-vertex polygon gives no entity, so entity 0 comes from shape 1 and must show 101,
    // not 100.
    ASSERT_EQ(polygonSet.GetEntityCount(), 1);
    EXPECT_EQ(Cell(polygonSet, 0, 0), "101");
}

TEST(koFeatureSetFilesTest, LogicalAndDecimalFields)
{
    const std::string shp = PointShapefile("logical", 9);
    DBFHandle dbf = DBFCreate(xmltest::TempPath("logical.dbf").c_str());
    DBFAddField(dbf, "FLAG", FTLogical, 1, 0);
    DBFAddField(dbf, "HEIGHT", FTDouble, 10, 3);
    DBFAddField(dbf, "WHEN", FTDate, 8, 0);
    char logicals[] = {'T', 't', 'Y', 'y', 'F', 'N', '?', ' ', 'f'};
    for (int r = 0; r < 9; ++r)
    {
        char logical[2] = {logicals[r], '\0'}; // the library measures the value with strlen
        // The character goes in as it is, so the table can hold small letters, a question mark and
        // a blank.
        DBFWriteAttributeDirectly(dbf, r, 0, logical);
        DBFWriteDoubleAttribute(dbf, r, 1, 1.25 * r);
        DBFWriteStringAttribute(dbf, r, 2, "20240131");
    }
    DBFClose(dbf);

    kotest::LogCapture log;
    koFeatureSetPoint2D set;
    ASSERT_TRUE(set.LoadFromSHP(shp.c_str()));
    // The date field keeps its place as an integer column, so column numbers stay equal to the
    // field numbers of the table. The log shows that its type was not taken.
    ASSERT_EQ(set.NumFields(), 3);
    EXPECT_EQ(set.GetField(0)->type, FieldBool);
    EXPECT_EQ(set.GetField(1)->type, FieldDouble);
    EXPECT_EQ(set.GetField(1)->width, 10);
    // The width of 10 is taken from the table, the 3 decimals are not.
    EXPECT_EQ(set.GetField(1)->decimals, 12);
    EXPECT_EQ(set.GetField(2)->type, FieldInt);
    EXPECT_EQ(set.GetField(2)->width, 1);
    EXPECT_NE(log.Text().find("Attempting to add field 'WHEN' of type 'invalid'"), std::string::npos);
    // T and Y in either case are true. F, f, N and the marks for an unset value, question mark and
    // blank, are false.
    const bool truth[] = {true, true, true, true, false, false, false, false, false};
    for (int r = 0; r < 9; ++r)
    {
        EXPECT_EQ(set.GetField(0)->bools[r], truth[r]) << r;
        EXPECT_DOUBLE_EQ(set.GetField(1)->doubles[r], 1.25 * r);
    }
}

TEST(koFeatureSetFilesTest, UpperCaseSidecarsAndNoTable)
{
    // Where file names are case-sensitive, looking for .dbf and .prj alone would miss these
    // sidecars.
    const std::string shp = xmltest::TempPath("ROADS.SHP");
    shapetest::WriteShapes(shp, SHPT_POINT, {Point(10, 50), Point(11, 51)});
    shapetest::WriteIdTable(xmltest::TempPath("ROADS.DBF"), 2);
    koProjection wgs84;
    wgs84.SetWellKnownGeogCS("WGS84");
    char* wkt = nullptr;
    // The option list must end with a null pointer. The text that comes back is allocated by GDAL,
    // so it is released with CPLFree, after it has been written to the file.
    const char* options[] = {"FORMAT=WKT1_ESRI", nullptr};
    wgs84.exportToWkt(&wkt, options);
    xmltest::WriteFile(xmltest::TempPath("ROADS.PRJ"), wkt);
    CPLFree(wkt);

    koFeatureSetPoint2D set;
    ASSERT_TRUE(set.LoadFromSHP(shp.c_str()));
    EXPECT_EQ(set.NumFields(), 2);
    EXPECT_EQ(Cell(set, 1, 0), "101");
    EXPECT_TRUE(set.GetProjection().IsGeographic());

    const std::string bare = PointShapefile("no_table", 3);
    koFeatureSetPoint2D plain;
    ASSERT_TRUE(plain.LoadFromSHP(bare.c_str()));
    EXPECT_EQ(plain.NumFields(), 0);
    // Without a table there are no columns, but still one record for each entity; the null root
    // below means that no projection was read.
    EXPECT_EQ(plain.NumRecords(), 3);
    EXPECT_EQ(plain.GetProjection().GetRoot(), nullptr);

    kotest::LogCapture log;
    koFeatureSetPoint2D missing;
    EXPECT_FALSE(missing.LoadFromSHP(xmltest::TempPath("absent.shp").c_str()));
    EXPECT_NE(log.Text().find(" LoadFromSHP '"), std::string::npos);
    EXPECT_NE(log.Text().find("Couldn't open.\n"), std::string::npos);
}

namespace
{
// A polygon set with a hole and a column of every type, some values wider than their columns.
void FillSampleSet(koFeatureSetPolygon& set)
{
    // The polygons come first, so that each appended column has a value for both records; the
    // assignments below index straight into the columns.
    DRingPolygon2 polygon = shapetest::SquareWithHole(100);
    set.AddPolygon(polygon);
    polygon.pop_back();
    set.AddPolygon(polygon);
    set.AppendField("b", FieldBool);
    set.AppendField("s", FieldShort);
    set.AppendField("i", FieldInt);
    set.AppendField("f", FieldFloat);
    set.AppendField("d", FieldDouble);
    // The width is 4, while the first name stored below has 23 characters.
    set.AppendField("name", FieldString, 4);
    set.GetField(0)->bools[1] = true;
    set.GetField(1)->shorts[0] = -32768;
    set.GetField(2)->ints[1] = -99999999; // nine characters: shapelib reads wider numbers as doubles
    set.GetField(3)->floats[0] = 1.5f;
    set.GetField(4)->doubles[0] = 12345.678;
    set.GetField(4)->doubles[1] = -0.25;
    set.GetField(5)->strings[0] = "a longer name than four";
    set.GetField(5)->strings[1] = "ok";
    set.GetProjection().SetWellKnownGeogCS("WGS84");
}
} // namespace

TEST(koFeatureSetFilesTest, TextsAreRecodedFromTheTablesCodePage)
{
    struct Case
    {
        const char* codePage;
        const char* name;   // the field's name as stored
        std::string stored; // a value's bytes as stored
        const char* utf8Name;
        const char* utf8;
    };
    // Code pages are given by LDID number, by bare number and by name. Texts are recoded to UTF-8:
    // three bytes of Cyrillic become six, and byte 0x80 becomes the euro sign. The literal "R\xfa"
    // "a" is split because a is a hex digit and would otherwise be read as part of the escape.
    const Case cases[] = {
        {"LDID/87", "R\xfa" "a", "S\xe3o Jos\xe9", "R\xc3\xba" "a", "S\xc3\xa3o Jos\xc3\xa9"},
        {"LDID/3", "NAME", "\x80 5", "NAME", "\xe2\x82\xac 5"},
        {"1251", "NAME", "\xcf\xf0\xe8", "NAME", "\xd0\x9f\xd1\x80\xd0\xb8"},
        {"88591", "NAME", "caf\xe9", "NAME", "caf\xc3\xa9"},
        {"UTF-8", "NAME", "caf\xc3\xa9", "NAME", "caf\xc3\xa9"},
        {"LDID/0", "NAME", "plain", "NAME", "plain"},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.codePage);
        // The files are numbered, since a code page such as LDID/87 has a slash and cannot be part
        // of a file name.
        const std::string stem = "codepage_" + std::to_string(n++);
        const std::string shp = PointShapefile(stem, 2);
        shapetest::WriteTextTable(xmltest::TempPath(stem + ".dbf"), c.codePage, c.name, {"x", c.stored});
        koFeatureSetPoint2D set;
        ASSERT_TRUE(set.LoadFromSHP(shp.c_str()));
        ASSERT_EQ(set.NumFields(), 1);
        EXPECT_STREQ(set.GetField(0)->name.c_str(), c.utf8Name);
        EXPECT_EQ(Cell(set, 1, 0), c.utf8);

        // Written again and read back, the text stays the same.
        const std::string again = xmltest::TempPath(stem + "_again.shp");
        ASSERT_TRUE(set.SaveToSHP(again.c_str()));
        koFeatureSetPoint2D back;
        ASSERT_TRUE(back.LoadFromSHP(again.c_str()));
        ASSERT_EQ(back.NumFields(), 1);
        EXPECT_EQ(Cell(back, 1, 0), c.utf8);
    }
}

TEST(koFeatureSetFilesTest, SavedSetReadsBackWhole)
{
    kotest::CommaLocale comma; // the table's numbers must not follow the locale
    // The locale stays in force until the test ends, so both the writing and the reading run under
    // it. A number written as 12345,678 would not come back as 12345.678.
    ASSERT_TRUE(comma.Ok());
    koFeatureSetPolygon set;
    FillSampleSet(set);
    const std::string path = xmltest::TempPath("saved.shp");
    ASSERT_TRUE(set.SaveToSHP(path.c_str()));

    koFeatureSetPolygon back;
    ASSERT_TRUE(back.LoadFromSHP(path.c_str()));
    ASSERT_EQ(back.GetEntityCount(), 2);
    ASSERT_EQ(back.GetPolygon(0).size(), 2u);
    EXPECT_EQ(back.GetPolygon(0)[0].GetSize(), 4);
    EXPECT_EQ(back.GetPolygon(0)[1][2], DPoint2(30, 40));
    ASSERT_EQ(back.NumFields(), 6);
    // The table does not tell short from int or float from double, so these columns come back as
    // the wider type of each pair.
    const int expectTypes[] = {FieldBool, FieldInt, FieldInt, FieldDouble, FieldDouble, FieldString};
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(back.GetField(c)->type, expectTypes[c]) << c;
    EXPECT_EQ(Cell(back, 1, 0), "true");
    EXPECT_EQ(Cell(back, 0, 1), "-32768");
    EXPECT_EQ(Cell(back, 1, 2), "-99999999");
    EXPECT_DOUBLE_EQ(back.GetField(3)->doubles[0], 1.5);
    EXPECT_DOUBLE_EQ(back.GetField(4)->doubles[0], 12345.678);
    EXPECT_DOUBLE_EQ(back.GetField(4)->doubles[1], -0.25);
    // All 23 characters come back, so the declared width of 4 must not cut the text on saving.
    EXPECT_EQ(Cell(back, 0, 5), "a longer name than four");
    EXPECT_TRUE(back.GetProjection().IsGeographic());

    // Saving a set without columns or projection removes the old table and ".prj".
    koFeatureSetPolygon bare;
    // This set is saved over the files of the first one. A table left behind would give it six
    // columns when it is read again.
    bare.AddPolygon(set.GetPolygon(1));
    ASSERT_TRUE(bare.SaveToSHP(path.c_str()));
    koFeatureSetPolygon bareBack;
    ASSERT_TRUE(bareBack.LoadFromSHP(path.c_str()));
    EXPECT_EQ(bareBack.NumFields(), 0);
    EXPECT_EQ(bareBack.GetProjection().GetRoot(), nullptr);
    EXPECT_EQ(bareBack.GetEntityCount(), 1);
}
