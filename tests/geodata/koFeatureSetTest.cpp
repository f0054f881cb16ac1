// Attribute columns of feature sets: type conversions, column defaults, lookups, text forms, and
// records kept at one per entity.
#include "geodata/koFeatureGeom.h"

#include "XmlTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace
{
// A point set of n points and one column of the given type.
struct OneColumn
{
    // The points go in first, at (0,0), (1,1) and so on, and the column is appended to a set that
    // already holds records.
    explicit OneColumn(int type, int n = 1)
    {
        for (int i = 0; i < n; ++i)
            set.AddPoint(DPoint2(i, i));
        // Because the points already exist, appending has to give each of them a default cell; the
        // tests write to record 0 without adding anything more. The width 10 matters only for a
        // string column, since the other types get fixed widths.
        column = set.AppendField("v", type, 10);
    }
    Field& field() { return *set.GetField(column); }
    koFeatureSetPoint2D set;
    int column = -1;
};
} // namespace

TEST(FieldTest, ConversionsBetweenColumnTypes)
{
    // Each row stores one value through a setter and reads it back both as short and as float, so
    // a loss on store can be told from a loss on read.
    struct Case
    {
        const char* name;
        int type;
        bool fromInt; // SetFromInt, else SetFromDouble
        double value;
        short expectShort;
        float expectFloat;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A cut to short keeps the low 16 bits: 70000 - 65536 = 4464. Values outside the int range are
    // clamped first, so 1e20 becomes INT_MAX, whose low 16 bits are all ones and read as -1, while
    // -1e20 becomes INT_MIN, whose low 16 bits are zero. A double column can hold 3e9, so there
    // the clamp happens only when it is read as short.
    const Case cases[] = {
        {"int 70000 keeps its low 16 bits as short", FieldInt, true, 70000, 4464, 70000.0f},
        {"short column cuts 70000 on store", FieldShort, true, 70000, 4464, 4464.0f},
        {"float -3.9 truncates toward zero", FieldFloat, false, -3.9, -3, -3.9f},
        {"double -3.9 truncates toward zero", FieldDouble, false, -3.9, -3, -3.9f},
        {"int from double truncates", FieldInt, false, 2.99, 2, 2.0f},
        {"int from a double beyond the range is clamped", FieldInt, false, 1e20, -1, static_cast<float>(INT_MAX)},
        {"int from NaN is 0", FieldInt, false, nan, 0, 0.0f},
        {"short from -1e20 clamps, then cuts", FieldShort, false, -1e20, 0, 0.0f},
        {"double read as short clamps before the cut", FieldDouble, false, 3e9, -1, 3e9f},
        {"float column rounds a double", FieldFloat, false, 0.1, 0, 0.1f},
        {"bool column ignores SetFromInt", FieldBool, true, 1, 0, 0.0f},
        {"bool column ignores SetFromDouble", FieldBool, false, 1.0, 0, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OneColumn t(c.type);
        // Only rows whose value fits an int set fromInt; casting 1e20 or NaN to int here would be
        // undefined behaviour in the test itself.
        if (c.fromInt)
            t.field().SetFromInt(0, static_cast<int>(c.value));
        else
            t.field().SetFromDouble(0, c.value);
        // No row expects 77, so a getter that leaves its output alone fails the row. The bool rows
        // therefore show that 0 is really written.
        short s = 77;
        float f = 77.0f;
        t.field().GetAsShort(0, s);
        t.field().GetAsFloat(0, f);
        EXPECT_EQ(s, c.expectShort);
        EXPECT_FLOAT_EQ(f, c.expectFloat);
    }

    // The numeric setters do not change a bool cell, so the value is put into the array directly.
    // Reading true as a float gives 1.
    OneColumn b(FieldBool);
    b.field().bools[0] = true;
    float f = 0.0f;
    b.field().GetAsFloat(0, f);
    EXPECT_EQ(f, 1.0f);

    // A string column has no numeric reading. The field's getters leave the caller's variable as
    // it was, so callers must initialise it, whereas the set's ShortAt and FloatAt return 0.
    OneColumn s(FieldString);
    short untouched = 12;
    float untouchedF = 12.0f;
    s.field().GetAsShort(0, untouched);
    s.field().GetAsFloat(0, untouchedF);
    EXPECT_EQ(untouched, 12);
    EXPECT_EQ(untouchedF, 12.0f);
    EXPECT_EQ(s.set.ShortAt(0, 0), 0);
    EXPECT_EQ(s.set.FloatAt(0, 0), 0.0f);
}

TEST(FieldTest, PutAndGetThroughTheSet)
{
    OneColumn t(FieldShort);
    // 70000.7 loses its fraction and becomes 70000, of which the short cell keeps 4464.
    t.set.PutFloatAt(0, 0, 70000.7);
    EXPECT_EQ(t.set.ShortAt(0, 0), 4464);
    t.set.PutShortAt(0, 0, -5);
    EXPECT_EQ(t.set.FloatAt(0, 0), -5.0f);
}

TEST(koFeatureSetTest, AppendFieldDefaults)
{
    struct Case
    {
        const char* name;
        int type;
        int widthArg;
        int expectType, expectWidth, expectDecimals;
    };
    // Every row asks for width 40, but only the string column takes it. An unknown type becomes an
    // int column of width 1, not the 10 of a requested int.
    const Case cases[] = {
        {"bool", FieldBool, 40, FieldBool, 1, 0},     {"short", FieldShort, 40, FieldShort, 6, 0},
        {"int", FieldInt, 40, FieldInt, 10, 0},       {"float", FieldFloat, 40, FieldFloat, 8, 6},
        {"double", FieldDouble, 40, FieldDouble, 12, 12}, {"string", FieldString, 40, FieldString, 40, 0},
        {"type 9", 9, 40, FieldInt, 1, 0},            {"type -1", -1, 40, FieldInt, 1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        kotest::LogCapture log;
        koFeatureSetPoint2D set;
        for (int i = 0; i < 5; ++i)
            set.AddPoint(DPoint2(i, 0));
        const int column = set.AppendField("Col", c.type, c.widthArg);
        ASSERT_EQ(column, 0);
        const Field& f = *set.GetField(column);
        EXPECT_EQ(f.type, c.expectType);
        EXPECT_EQ(f.width, c.expectWidth);
        EXPECT_EQ(f.decimals, c.expectDecimals);
        EXPECT_EQ(f.ValueCount(), 5);
        const bool invalid = c.type < 0 || c.type > 5;
        // Comparing the search result with the flag checks both directions: the message must
        // appear for types 9 and -1 and be absent for the six valid types.
        EXPECT_EQ(log.Text().find("Attempting to add field 'Col' of type 'invalid', adding an integer field "
                                  "instead.\n") != std::string::npos,
                  invalid);
        for (int r = 0; r < 5; ++r)
        {
            // Starting from "x" shows that the text is replaced even when a string cell formats as
            // empty.
            koString text("x");
            set.FormatValue(r, column, text);
            EXPECT_STREQ(text.c_str(), c.type == FieldBool     ? "false"
                                       : c.type == FieldFloat  ? "0.000000"
                                       : c.type == FieldDouble ? "0.000000"
                                       : c.type == FieldString ? ""
                                                               : "0");
        }
    }
}

TEST(koFeatureSetTest, FieldIndexIgnoresCaseAndFindsTheFirst)
{
    koFeatureSetPoint2D set;
    set.AppendField("Size", FieldFloat);
    set.AppendField("Species", FieldString, 20);
    // Names that differ only in case may coexist. The lookup returns the lowest index, so column 2
    // cannot be reached by its name.
    set.AppendField("species", FieldInt);
    EXPECT_EQ(set.FieldIndex("SPECIES"), 1);
    EXPECT_EQ(set.FieldIndex("size"), 0);
    EXPECT_EQ(set.FieldIndex("Height"), -1);
    EXPECT_EQ(set.FieldIndex(nullptr), -1);
}

TEST(koFeatureSetTest, FormatValueTextsAndBadColumn)
{
    koFeatureSetPoint2D set;
    set.AddPoint(DPoint2(0, 0));
    set.AppendField("f", FieldFloat);
    set.AppendField("d", FieldDouble);
    set.AppendField("b", FieldBool);
    set.AppendField("s", FieldString, 8);
    set.AppendField("i", FieldShort);
    set.GetField(0)->floats[0] = 1.5f;
    set.GetField(1)->doubles[0] = 2.25;
    set.GetField(2)->bools[0] = true;
    set.GetField(3)->strings[0] = "oak";
    set.GetField(4)->shorts[0] = -7;
    // Float and double texts both have six decimals, although a double column declares 12.
    const char* expected[] = {"1.500000", "2.250000", "true", "oak", "-7"};
    for (int c = 0; c < 5; ++c)
    {
        koString text;
        set.FormatValue(0, c, text);
        EXPECT_STREQ(text.c_str(), expected[c]) << c;
    }

    set.SetFilename("trees.shp");
    // 5 is one past the last index. A bad column must be logged and must leave the caller's text
    // as it was.
    for (int bad : {5, -1})
    {
        kotest::LogCapture log;
        koString text("kept");
        set.FormatValue(0, bad, text);
        EXPECT_STREQ(text.c_str(), "kept");
        EXPECT_NE(log.Text().find("FeatureSet 'trees.shp' has 5 fields, no field " + std::to_string(bad) + "\n"),
                  std::string::npos);
    }
}

TEST(koFeatureSetTest, RecordsFollowTheEntities)
{
    koFeatureSetPoint2D set;
    set.AppendRecord(); // no columns: only a flag
    EXPECT_EQ(set.NumRecords(), 1);
    EXPECT_EQ(set.NumFields(), 0);

    koFeatureSetLineString lines;
    lines.AppendField("name", FieldString, 10);
    lines.AddPolyline(DLine2(2));
    lines.GetField(0)->strings[0] = "a";
    // Only entity 0 is selected, so the checks below can tell that its flag survives the growth
    // and is not copied to entity 1.
    lines.Select(0, true);

    // Appending from a set (itself too) and growing the count append default records.
    ASSERT_TRUE(lines.AppendFromSet(lines));
    // Appending a set to itself adds just the entities it held at the start, so 1 becomes 2.
    EXPECT_EQ(lines.GetEntityCount(), 2);
    lines.SetEntityCount(5);
    EXPECT_EQ(lines.NumRecords(), 5);
    EXPECT_EQ(lines.GetField(0)->ValueCount(), 5);
    EXPECT_STREQ(lines.GetField(0)->strings[0].c_str(), "a");
    EXPECT_STREQ(lines.GetField(0)->strings[4].c_str(), "");
    EXPECT_TRUE(lines.IsSelected(0));
    EXPECT_FALSE(lines.IsSelected(1));
    for (int r = 0; r < 5; ++r)
    {
        koString text;
        lines.FormatValue(r, 0, text); // every record has its cell
    }
    // Shrinking must drop cells as well as entities, or the record count and the column length
    // would drift apart.
    lines.SetEntityCount(1);
    EXPECT_EQ(lines.NumRecords(), 1);
    EXPECT_EQ(lines.GetField(0)->ValueCount(), 1);

    koFeatureSetPolygon polygons;
    // A polygon set refuses line strings, and does so before any entity or record is added.
    EXPECT_FALSE(polygons.AppendFromSet(lines));
    EXPECT_EQ(polygons.GetEntityCount(), 0);
    EXPECT_EQ(polygons.NumRecords(), 0);
}

TEST(koFeatureSetTest, DiscardFieldsAndShapeTypeNames)
{
    koFeatureSetPoint3D set;
    set.AppendField("a", FieldInt);
    set.AppendField("b", FieldInt);
    set.DiscardFields();
    EXPECT_EQ(set.NumFields(), 0);
    // The constant has its top bit set, so it is negative as an int; the cast gives both sides of
    // the comparison the same type.
    EXPECT_EQ(set.GetGeomType(), static_cast<int>(0x80000001u));

    // 7 is not a shapefile type code, so it exercises the fallback name.
    const std::pair<int, const char*> names[] = {{0, "NULL"},        {1, "POINT"},       {3, "ARC"},
                                                 {5, "POLYGON"},     {8, "MULTIPOINT"},  {11, "POINTZ"},
                                                 {13, "ARCZ"},       {15, "POLYGONZ"},   {18, "MULTIPOINTZ"},
                                                 {21, "POINTM"},     {23, "ARCM"},       {25, "POLYGONM"},
                                                 {28, "MULTIPOINTM"}, {31, "MULTIPATCH"}, {7, "Unknown"}};
    for (const auto& n : names)
        EXPECT_STREQ(ShapeTypeName(n.first).c_str(), n.second) << n.first;
    EXPECT_STREQ(DbfFileNameFor("/a/roads.shp").c_str(), "/a/roads.dbf");
}
