// The DXF reader on small drawings written by the tests: sections, layers, each entity kind,
// parse errors with their line numbers, cancelling, and a locale with a decimal comma.
#include "geodata/DxfReader.h"

#include "XmlTestSupport.h"
#include "support/CommaLocale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <initializer_list>
#include <string>
#include <vector>

namespace
{
// The lines joined with "\n".
std::string Lines(std::initializer_list<const char*> lines)
{
    // A DXF file alternates a line with a group code and a line with its value, so callers pass
    // the strings in pairs. The last line gets its line end too: "0", "EOF" becomes "0\nEOF\n".
    std::string text;
    for (const char* line : lines)
        text += std::string(line) + "\n";
    return text;
}

// An ENTITIES section around the entity groups, then EOF.
std::string Entities(const std::string& body)
{
    return Lines({"0", "SECTION", "2", "ENTITIES"}) + body + Lines({"0", "ENDSEC", "0", "EOF"});
}

struct Result
{
    // The reader fills the two vectors directly, while the flag and the error text are copied out
    // because the reader does not outlive ReadText.
    bool ok = false;
    std::string error;
    std::vector<DxfEntityRecord> entities;
    std::vector<DxfLayerRecord> layers;
};

Result ReadText(const std::string& text, ProgressCallback progress = nullptr)
{
    // The counter gives each call a file name of its own, so one test can read several drawings
    // without overwriting an earlier one.
    static int serial = 0;
    const std::string path = xmltest::TempPath("drawing" + std::to_string(serial++) + ".dxf");
    xmltest::WriteFile(path, text);
    Result r;
    DxfReader reader(path.c_str(), r.entities, r.layers);
    r.ok = reader.Read(progress);
    r.error = reader.GetErrorText().c_str();
    return r;
}

bool Cancel(int)
{
    // True asks the reader to stop.
    return true;
}

bool Continue(int)
{
    // False lets the reader go on, so the read must end as if no callback had been given.
    return false;
}

std::string ManyPoints(int n)
{
    std::string body;
    // Each round adds one complete POINT, so n is both the number of groups and the number of
    // entities expected from a full read.
    for (int i = 0; i < n; ++i)
        body += Lines({"0", "POINT", "8", "0", "10", "1.0", "20", "2.0"});
    return Entities(body);
}
} // namespace

TEST(DxfReaderTest, Table)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool ok;
        const char* error; // "" for none
        // Rows that fail expect 0 here.
        int entities;
        // The rows use 0 for a point or text, 1 for a line or an open polyline, 2 for a closed
        // polyline and 3 for a face.
        int type;              // of the first entity
        // The order matters, because the points are compared one by one.
        std::vector<DPoint3> points; // of the first entity, when given
    };
    // Missing coordinates are handled by kind. A LINE without z is dropped, while a POINT, a
    // polyline vertex or a face corner gets 0. LINE stores its end, codes 11, 21 and 31, before
    // its start. The value of code 38 becomes the z of every LWPOLYLINE vertex. A face whose
    // fourth corner repeats the third has three points. In the four-corner row the first two
    // corners are both missing, so both read as 0, 0, 0, and yet both are kept.
    const Case cases[] = {
        {"EOF only", Lines({"0", "EOF"}), true, "", 0, 0, {}},
        {"letter where a code belongs", Lines({"0", "SECTION", "x2", "ENTITIES"}), false,
         "DXF Parse Error: Non-numeric code encountered.\nLine = 3\n", 0, 0, {}},
        {"code without its value", "0\nSECTION\n2", false,
         "DXF Parse Error: Unexpected end of line encountered.\nLine = 3\n", 0, 0, {}},
        {"value outside a section", Lines({"2", "ENTITIES"}), false,
         "DXF Parse Error: Expecting section, but none encountered.\nLine = 2\n", 0, 0, {}},
        {"section without a type", Lines({"0", "SECTION", "9", "X"}), false,
         "DXF Parse Error: Expecting section type, but none encountered.\nLine = 4\n", 0, 0, {}},
        {"skipped header without its end", Lines({"0", "SECTION", "2", "HEADER", "9", "$ACADVER"}), false,
         "DXF Parse Error: Unable to find end of section.\nLine = 6\n", 0, 0, {}},
        {"blank code line reads as 0", Lines({"", "EOF"}), true, "", 0, 0, {}},
        {"header and blocks skipped",
         Lines({"0", "SECTION", "2", "HEADER", "9", "$X", "0", "ENDSEC", "0", "SECTION", "2", "BLOCKS", "0", "LINE",
                "0", "ENDSEC"}) +
             Entities(Lines({"0", "POINT", "8", "a", "10", "1", "20", "2"})),
         true, "", 1, 0, {{1, 2, 0}}},
        {"LINE end then start, undeclared layer",
         Entities(Lines({"0", "LINE", "8", "Roads", "10", "1", "20", "2", "30", "3", "11", "4", "21", "5", "31", "6"})),
         true, "", 1, 1, {{4, 5, 6}, {1, 2, 3}}},
        {"LINE without z is dropped",
         Entities(Lines({"0", "LINE", "8", "0", "10", "1", "20", "2", "11", "4", "21", "5"})), true, "", 0, 0, {}},
        {"POINT without z at 0", Entities(Lines({"0", "POINT", "8", "0", "10", "1.5", "20", "-2"})), true, "", 1, 0,
         {{1.5, -2, 0}}},
        {"TEXT", Entities(Lines({"0", "TEXT", "8", "0", "1", "Summit", "10", "7", "20", "8", "30", "9"})), true, "", 1,
         0, {{7, 8, 9}}},
        {"LWPOLYLINE with 38 = 5",
         Entities(Lines({"0", "LWPOLYLINE", "8", "0", "90", "3", "70", "0", "38", "5.0", "10", "0", "20", "0", "10",
                         "1", "20", "0", "10", "1", "20", "1"})),
         true, "", 1, 1, {{0, 0, 5}, {1, 0, 5}, {1, 1, 5}}},
        {"LWPOLYLINE without 38 and 70 kept at z 0",
         Entities(Lines({"0", "LWPOLYLINE", "8", "0", "10", "0", "20", "0", "10", "3", "20", "4"})), true, "", 1, 1,
         {{0, 0, 0}, {3, 4, 0}}},
        {"LWPOLYLINE closed", Entities(Lines({"0", "LWPOLYLINE", "8", "0", "70", "1", "10", "0", "20", "0"})), true, "",
         1, 2, {{0, 0, 0}}},
        {"POLYLINE 70 = 1 with three vertices",
         Entities(Lines({"0", "POLYLINE", "8", "0", "66", "1", "70", "1", "0", "VERTEX", "8", "0", "10", "1", "20", "1",
                         "30", "1", "0", "VERTEX", "10", "2", "20", "2", "0", "VERTEX", "10", "3", "20", "3", "0",
                         "SEQEND"})),
         true, "", 1, 2, {{1, 1, 1}, {2, 2, 0}, {3, 3, 0}}},
        {"POLYLINE without SEQEND at the end of file",
         Lines({"0", "SECTION", "2", "ENTITIES", "0", "POLYLINE", "8", "0", "0", "VERTEX", "10", "1"}), false,
         "DXF Parse Error: Unable to find end of vertex entity.\nLine = 12\n", 0, 0, {}},
        {"3DFACE with a repeated corner",
         Entities(Lines({"0", "3DFACE", "8", "0", "10", "0", "20", "0", "30", "0", "11", "1", "21", "0", "31", "0",
                         "12", "1", "22", "1", "32", "0", "13", "1", "23", "1", "33", "0"})),
         true, "", 1, 3, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}},
        {"3DFACE of four corners",
         Entities(Lines({"0", "3DFACE", "8", "0", "12", "1", "22", "1", "13", "0", "23", "1"})), true, "", 1, 3,
         {{0, 0, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}}},
        {"point at the end of file", Lines({"0", "SECTION", "2", "ENTITIES", "0", "POINT", "8", "0"}), false,
         "DXF Parse Error: Unable to find end of point entity.\nLine = 8\n", 0, 0, {}},
        {"entities without their end", Lines({"0", "SECTION", "2", "ENTITIES", "0", "CIRCLE", "8", "0"}), false,
         "DXF Parse Error: Unable to find end of section.\nLine = 8\n", 0, 0, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Result r = ReadText(c.text);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.error, c.error);
        // This has to stop the test on a mismatch, since the first entity is indexed below.
        ASSERT_EQ(static_cast<int>(r.entities.size()), c.entities);
        if (c.entities == 0)
            continue;
        EXPECT_EQ(r.entities[0].type, c.type);
        if (!c.points.empty())
        {
            // A different size must end the test here, or the loop would read past the shorter
            // vector.
            ASSERT_EQ(r.entities[0].points.size(), c.points.size());
            for (size_t k = 0; k < c.points.size(); ++k)
                EXPECT_EQ(r.entities[0].points[k], c.points[k]) << "point " << k;
        }
    }
}

TEST(DxfReaderTest, LayersAndTexts)
{
    // Neither entity names a declared layer. The LINE creates "Roads" with a default colour, and
    // the TEXT must find that layer again instead of adding a second one.
    const Result undeclared =
        ReadText(Entities(Lines({"0", "LINE", "8", "Roads", "10", "1", "20", "2", "30", "3", "11", "4", "21", "5",
                                 "31", "6", "0", "TEXT", "8", "Roads", "1", "Summit", "10", "0", "20", "0"})));
    ASSERT_EQ(undeclared.layers.size(), 1u);
    EXPECT_STREQ(undeclared.layers[0].name.c_str(), "Roads");
    EXPECT_EQ(undeclared.layers[0].red, 240);
    EXPECT_EQ(undeclared.layers[0].green, 200);
    EXPECT_EQ(undeclared.layers[0].blue, 220);
    ASSERT_EQ(undeclared.entities.size(), 2u);
    // The layer is stored as an index into the layer list, not as a name.
    EXPECT_EQ(undeclared.entities[1].layer, 0);
    EXPECT_STREQ(undeclared.entities[1].text.c_str(), "Summit");

    // Declares three layers through code 62, the colour number. 3 gives pure green, while -3 and
    // 250 both end up as the grey 128, 128, 128, so the sign of a negative number is not simply
    // dropped.
    const Result table = ReadText(
        Lines({"0", "SECTION", "2", "TABLES", "0", "TABLE", "2", "LAYER", "0", "LAYER", "2", "Green", "62", "3", "0",
               "LAYER", "2", "Off", "62", "-3", "0", "LAYER", "2", "Grey", "62", "250", "0", "ENDTAB", "0", "ENDSEC"}) +
        Entities(Lines({"0", "POINT", "8", "Grey", "10", "0", "20", "0"})));
    ASSERT_EQ(table.layers.size(), 3u);
    const short expected[3][3] = {{0, 255, 0}, {128, 128, 128}, {128, 128, 128}};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(table.layers[i].red, expected[i][0]) << i;
        EXPECT_EQ(table.layers[i].green, expected[i][1]) << i;
        EXPECT_EQ(table.layers[i].blue, expected[i][2]) << i;
    }
    // "Grey" is the third declared layer, hence index 2. A declared name must not add a fourth
    // layer.
    EXPECT_EQ(table.entities[0].layer, 2);
}

TEST(DxfReaderTest, CancelAfter200Groups)
{
    // One point more than the 200 groups after which the callback is asked, so a cancelled read
    // and a full one differ by exactly one entity.
    const std::string text = ManyPoints(201);
    const Result cancelled = ReadText(text, &Cancel);
    EXPECT_FALSE(cancelled.ok);
    // Only the message is compared, as a line number may follow it.
    EXPECT_NE(cancelled.error.find("DXF Parse Error: Cancelled by user.\n"), std::string::npos);
    EXPECT_EQ(cancelled.entities.size(), 200u); // what was read before stays

    EXPECT_EQ(ReadText(text, &Continue).entities.size(), 201u);
    EXPECT_EQ(ReadText(text).entities.size(), 201u);
    EXPECT_TRUE(ReadText(ManyPoints(150), &Cancel).ok); // fewer than 200 groups: never asked
}

TEST(DxfReaderTest, LongLinesStayWhole)
{
    // A name this long shows that a value line is not cut to a fixed buffer. The layer name is
    // compared by length after the read.
    const std::string longName(3000, 'L');
    const Result r = ReadText(Entities(Lines({"0", "POINT", "8", longName.c_str(), "10", "1", "20", "2"})));
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.layers.size(), 1u);
    EXPECT_EQ(r.layers[0].name.GetLength(), 3000);
}

TEST(DxfReaderTest, CommaLocaleReadsPoints)
{
    // Under a decimal comma, the C library's number parsing stops at the point and would turn 1.25
    // into 1. The locale has to be in force before the drawing is read.
    kotest::CommaLocale comma;
    ASSERT_TRUE(comma.Ok());
    const Result r = ReadText(Entities(Lines({"0", "POINT", "8", "0", "10", "1.25", "20", "-2.5", "30", "1e3"})));
    ASSERT_EQ(r.entities.size(), 1u);
    // Exact comparison works here because 1.25, -2.5 and 1000 all have exact binary forms.
    EXPECT_EQ(r.entities[0].points[0], DPoint3(1.25, -2.5, 1000));
}

TEST(DxfReaderTest, FilesThatDoNotRead)
{
    std::vector<DxfEntityRecord> entities;
    std::vector<DxfLayerRecord> layers;
    // An empty name and the path of an absent file both fail without an error text, which sets
    // them apart from a parse error.
    for (const std::string& name : {std::string(), xmltest::TempPath("absent.dxf")})
    {
        DxfReader reader(name.c_str(), entities, layers);
        EXPECT_FALSE(reader.Read());
        EXPECT_TRUE(reader.GetErrorText().IsEmpty());
    }
    // An existing file without any content behaves the same way: a failure with no message. A file
    // holding just the EOF group, by contrast, reads successfully.
    const Result empty = ReadText("");
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.error, "");
}
