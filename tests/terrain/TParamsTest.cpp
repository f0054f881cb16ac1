// SPDX-License-Identifier: MIT
#include "terrain/TParams.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
// The static local creates the directory on the first call, and later calls in the same run return
// the same path. A file name used twice therefore overwrites the earlier file.
std::string TempDir()
{
    static const std::string dir = kotest::NewTempDir("kotparams");
    return dir;
}

std::string WriteFile(const std::string& name, const std::string& text)
{
    std::string path = TempDir() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    // Writes by length and not up to a zero byte, because the binary case of the failed-read test
    // has a zero inside its text.
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return path;
}

std::string WriteGzFile(const std::string& name, const std::string& text)
{
    std::string path = TempDir() + "/" + name;
    gzFile gz = gzopen(path.c_str(), "wb");
    EXPECT_NE(gz, nullptr);
    gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
    gzclose(gz);
    return path;
}

// Gives an empty string for a file that cannot be opened, so a search for expected text in the
// result then fails.
std::string ReadWholeFile(const std::string& path)
{
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return text;
    char buf[4096];
    size_t n;
    // Appends just the n bytes read, since the last block is usually shorter than the buffer.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    return text;
}

// A missing tag gives "<absent>", which keeps it apart from a tag whose value is empty. The
// conversion cases use the same word for keys that must be erased.
std::string Value(const koTagArray& tags, const char* name)
{
    const koTag* tag = tags.FindTag(name);
    return tag ? std::string(tag->value.c_str()) : std::string("<absent>");
}

// Every tag of a set as (name, value) in order.
std::vector<std::pair<std::string, std::string>> Tags(const koTagArray& tags)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < tags.NumTags(); ++i)
        out.emplace_back(tags.TagAt(i)->name.c_str(), tags.TagAt(i)->value.c_str());
    return out;
}

// Reads an inline document into a fresh parameter set.
TParams ReadText(const std::string& body, const char* root = "Terrain_Parameters")
{
    // The counter gives each inline document a file of its own, so reading one never depends on
    // what an earlier call wrote.
    static int counter = 0;
    std::string xml = std::string("<?xml version=\"1.0\"?>\n<") + root + ">\n" + body + "</" + root + ">\n";
    std::string path = WriteFile("params" + std::to_string(counter++) + ".xml", xml);
    TParams params;
    // An ASSERT returns without a value and cannot stand in a function that returns one, so a
    // failed read is recorded here and the set is returned as it is.
    EXPECT_TRUE(params.ReadXML(path.c_str()));
    return params;
}

// Writes a parameter set as a whole file: a root element around the set's XML form.
std::string WriteParams(TParams& params, const std::string& name)
{
    std::string path = TempDir() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    std::fputs("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Terrain_Parameters>\n", f);
    // WriteXML writes just the contents of the set, so the root element has to be put around it
    // here. Indent 1 puts one tab before each top-level element, which the layout checks rely on.
    params.WriteXML(f, 1);
    std::fputs("</Terrain_Parameters>\n", f);
    std::fclose(f);
    return path;
}
} // namespace

TEST(TParams, ConstructorDeclaresTheKeysInOrder)
{
    TParams params;
    // Stops on a wrong count, because the checks below dereference tags by index.
    ASSERT_EQ(params.NumTags(), TParams::NumDefaultKeys);
    EXPECT_EQ(TParams::NumDefaultKeys, 77);
    // Samples from the start, middle and end pin positions as well as values: a key inserted or
    // removed between two samples shifts the later ones and fails here.
    const std::vector<std::pair<int, std::pair<const char*, const char*>>> spots = {
        {0, {"Name", ""}},
        {2, {"Vertical_Exag", "1.0"}},
        {19, {"Init_Time", "104 2 21 10 0 0"}},
        {28, {"Pre-Light", "true"}},
        {47, {"Tree_File", "2000"}},
        {51, {"Fog_Color", "-1 -1 -1"}},
        {72, {"Background_Color", "0 0 0"}},
        {76, {"HUD_Overlay", ""}},
    };
    for (const auto& spot : spots)
    {
        SCOPED_TRACE(spot.second.first);
        EXPECT_STREQ(params.TagAt(spot.first)->name.c_str(), spot.second.first);
        EXPECT_STREQ(params.TagAt(spot.first)->value.c_str(), spot.second.second);
    }
    // Every key once (compared ignoring case, as lookups are).
    std::set<std::string> names;
    for (int i = 0; i < TParams::NumDefaultKeys; ++i)
    {
        std::string name = params.TagAt(i)->name.c_str();
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which a plain char may hold.
        for (char& ch : name)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // The second member of the result is false when the lower-cased name is already in the
        // set, so a repeated key is reported by name.
        EXPECT_TRUE(names.insert(name).second) << name;
    }
    EXPECT_TRUE(params._layers.empty());
    EXPECT_TRUE(params._animPaths.empty());
    EXPECT_TRUE(params._scenarios.empty());
    EXPECT_EQ(params.GetLodMethod(), koLodMethod::Lorvan);
    EXPECT_EQ(params.GetTextureMode(), koTextureMode::None);
    EXPECT_EQ(params.GetSurfaceType(), koSurfaceType::Grid);
}

TEST(TParams, EmptyRootGivesDefaultsAndTiledTextureName)
{
    // The root element is called "anything" to show that its name does not matter to the reader.
    TParams params = ReadText("", "anything");
    auto tags = Tags(params);
    // The 77 declared keys plus Texture_4by4, which reading adds at the end when the file does not
    // give it.
    ASSERT_EQ(tags.size(), 78u);
    // The keys and values a new parameter set has, in its order.
    const TParams defaults;
    auto expected = Tags(defaults);
    ASSERT_EQ(expected.size(), 77u);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(tags[i], expected[i]) << i;
    // The number is the side of four tiles that share their edge samples, 4 * size - 3: a size of
    // 512 gives 2048 - 3 = 2045.
    EXPECT_EQ(tags[77], std::make_pair(std::string("Texture_4by4"), std::string("2045.bmp")));
    EXPECT_TRUE(params._layers.empty());
    EXPECT_TRUE(params._animPaths.empty());
    EXPECT_TRUE(params._scenarios.empty());
}

// Plain keys and the conversion of older keys: file body -> expected values.
TEST(TParams, KeysAndConversions)
{
    struct Case
    {
        const char* name;
        std::string body;
        // Names only the keys a case is about; other keys of the set are not compared.
        std::map<std::string, std::string> expect; // "<absent>" for an erased key
    };
    // The tiled texture name is base, side and extension. Size 256 gives 4 * 256 - 3 = 1021, with
    // .jpg for format 1 and .bmp for false. A size beyond int is clamped first and the side is
    // computed in a wider type: 2147483647 gives 8589934585, and -2147483648 gives -8589934595.
    // When the file names Texture_4by4 itself, no name is built and Texture_Format stays.
    const std::vector<Case> cases = {
        {"lower-case name sets the declared key", "<fog>true</fog>", {{"Fog", "true"}}},
        {"last of a repeated key wins", "<LOD_Method>1</LOD_Method><lod_method>4</lod_method>",
         {{"LOD_Method", "4"}}},
        {"entities decoded, blanks kept", "<Name> a &amp; b &lt;c&gt; </Name>", {{"Name", " a & b <c> "}}},
        {"unknown key appended", "<My_Key>x</My_Key>", {{"My_Key", "x"}}},
        {"text restarts at a deeper element", "<Name>a<b>c</b></Name>", {{"Name", "c"}, {"b", "<absent>"}}},
        {"tiled texture from base, size and format",
         "<Base_Texture>tex</Base_Texture><Tile_Size>256</Tile_Size><Texture_Format>1</Texture_Format>",
         {{"Texture_4by4", "tex1021.jpg"}, {"Texture_Format", "<absent>"}}},
        {"format false gives bmp", "<Texture_Format>false</Texture_Format>",
         {{"Texture_4by4", "2045.bmp"}, {"Texture_Format", "<absent>"}}},
        {"given tiled texture kept", "<Texture_4by4>mine.png</Texture_4by4><Texture_Format>1</Texture_Format>",
         {{"Texture_4by4", "mine.png"}, {"Texture_Format", "1"}}},
        {"obsolete keys erased",
         "<Labels>1</Labels><LabelFile>a</LabelFile><Label_Field>b</Label_Field><Label_Height>2</Label_Height>"
         "<Label_Size>3</Label_Size><Overlay>o</Overlay><Num_Tiles>4</Num_Tiles><Pixel_Error>5</Pixel_Error>",
         {{"Labels", "<absent>"}, {"LabelFile", "<absent>"}, {"Label_Field", "<absent>"},
          {"Label_Height", "<absent>"}, {"Label_Size", "<absent>"}, {"Overlay", "<absent>"},
          {"Num_Tiles", "<absent>"}, {"Pixel_Error", "<absent>"}}},
        {"Is_TIN wins over Surface_Type", "<Is_TIN>true</Is_TIN><Surface_Type>0</Surface_Type>",
         {{"Surface_Type", "1"}, {"Is_TIN", "<absent>"}}},
        {"Is_TIN false only erased", "<Is_TIN>false</Is_TIN><Surface_Type>2</Surface_Type>",
         {{"Surface_Type", "2"}, {"Is_TIN", "<absent>"}}},
        {"Filename after Elevation_Filename", "<Elevation_Filename>a.bt</Elevation_Filename><Filename>b.bt</Filename>",
         {{"Elevation_Filename", "b.bt"}, {"Filename", "<absent>"}}},
        {"Filename before Elevation_Filename", "<Filename>b.bt</Filename><Elevation_Filename>a.bt</Elevation_Filename>",
         {{"Elevation_Filename", "b.bt"}, {"Filename", "<absent>"}}},
        {"Single_Texture", "<Single_Texture>s.jpg</Single_Texture>",
         {{"Texture_Filename", "s.jpg"}, {"Single_Texture", "<absent>"}}},
        {"six-number time unchanged", "<Init_Time>104 2 21 10 0 0</Init_Time>", {{"Init_Time", "104 2 21 10 0 0"}}},
        // Numbers of older keys far outside what the conversions expect.
        {"tile size whose side passes int", "<Base_Texture>t</Base_Texture><Tile_Size>1000000000</Tile_Size>",
         {{"Texture_4by4", "t3999999997.bmp"}}},
        {"tile size past int", "<Tile_Size>99999999999</Tile_Size>", {{"Texture_4by4", "8589934585.bmp"}}},
        {"lowest tile size", "<Tile_Size>-99999999999</Tile_Size>", {{"Texture_4by4", "-8589934595.bmp"}}},
        {"hour past int unchanged", "<Init_Time>99999999999</Init_Time>", {{"Init_Time", "99999999999"}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case reads into a new set, so no key or conversion carries over from the case
        // before.
        TParams params = ReadText(c.body);
        for (const auto& [key, value] : c.expect)
            EXPECT_EQ(Value(params, key.c_str()), value) << key;
    }

    // The declared key keeps its own spelling.
    TParams params = ReadText("<fog>true</fog>");
    // Lookups ignore case, so <fog> fills the declared tag at its place and the spelling of the
    // file is dropped.
    EXPECT_STREQ(params.TagAt(49)->name.c_str(), "Fog");
    EXPECT_TRUE(params.GetValueBool("Fog"));
    // Still 77 declared keys and Texture_4by4: a second tag for the lower-case spelling would make
    // it 79.
    EXPECT_EQ(params.NumTags(), 78);
}

// A single number is taken as an hour and completed with the current UTC date, with minutes and
// seconds zero.
TEST(TParams, InitTimeOfOneNumberIsAnHourOfToday)
{
    // The clock is read on both sides of the conversion, because midnight UTC may pass in between
    // and either date is then right.
    std::time_t before = std::time(nullptr);
    TParams params = ReadText("<Init_Time>10</Init_Time>");
    std::time_t after = std::time(nullptr);
    std::string got = Value(params, "Init_Time");
    std::vector<std::string> allowed;
    for (std::time_t t : {before, after})
    {
        std::tm utc{};
        gmtime_r(&t, &utc);
        // The fields are those of std::tm: years since 1900 and months from zero, so "104 2 21 10
        // 0 0" is 21 March 2004, 10:00.
        allowed.push_back(std::to_string(utc.tm_year) + " " + std::to_string(utc.tm_mon) + " " +
                          std::to_string(utc.tm_mday) + " 10 0 0");
    }
    EXPECT_TRUE(got == allowed[0] || got == allowed[1]) << got;
}

// One document mixes the repeatable elements, to show which list each one ends up in, in file
// order, and which tags stay with their owner.
TEST(TParams, LayersPathsAndScenarios)
{
    TParams params = ReadText("<Structure_File>a.vtst</Structure_File>\n"
                              "<Structure_File Visible=\"false\">b.vtst</Structure_File>\n"
                              "<Structure_File Visible=\"False\">c.vtst</Structure_File>\n"
                              "<Layer><Type>Abstract</Type><Filename>p.shp</Filename><type>Image</type>"
                              "<LabelColor>1 2 3</LabelColor></Layer>\n"
                              "<AnimPath>fly.xml</AnimPath><AnimPath>round.xml</AnimPath>\n"
                              "<Scenario><Scenario_Name>Night</Scenario_Name><ActiveLayer>p.shp</ActiveLayer>"
                              "<ActiveLayer>a.vtst</ActiveLayer><Other>x</Other></Scenario>\n"
                              "<Scenario></Scenario>\n"
                              "<layer><Type>Abstract</Type></layer>\n");
    using TagList = std::vector<std::pair<std::string, std::string>>;
    // Three Structure_File elements and one Layer make four. The lower-case <layer> at the end is
    // not counted. The size is asserted because the next lines index the list.
    ASSERT_EQ(params._layers.size(), 4u);
    EXPECT_EQ(Tags(params._layers[0]), (TagList{{"Type", "Structure"}, {"Filename", "a.vtst"}, {"Visible", "true"}}));
    EXPECT_EQ(Tags(params._layers[1]), (TagList{{"Type", "Structure"}, {"Filename", "b.vtst"}, {"Visible", "false"}}));
    // Only the exact text "false" hides a structure: "False" counts as visible, just as a missing
    // attribute does.
    EXPECT_EQ(Tags(params._layers[2]), (TagList{{"Type", "Structure"}, {"Filename", "c.vtst"}, {"Visible", "true"}}));
    // The later <type> replaces the value of Type but keeps its first place and spelling, so
    // lookups inside a layer ignore case too.
    EXPECT_EQ(Tags(params._layers[3]), (TagList{{"Type", "Image"}, {"Filename", "p.shp"}, {"LabelColor", "1 2 3"}}));
    EXPECT_EQ(params._animPaths, (std::vector<koString>{"fly.xml", "round.xml"}));
    ASSERT_EQ(params._scenarios.size(), 2u);
    // ActiveLayer elements go to the scenario's own list, in file order, and do not appear among
    // its tags. An unknown element such as Other is kept as a tag.
    EXPECT_EQ(Tags(params._scenarios[0]), (TagList{{"Scenario_Name", "Night"}, {"Other", "x"}}));
    EXPECT_EQ(params._scenarios[0]._activeLayers, (std::vector<koString>{"p.shp", "a.vtst"}));
    // An empty scenario still counts as one and has a Scenario_Name tag with an empty value.
    EXPECT_EQ(Tags(params._scenarios[1]), (TagList{{"Scenario_Name", ""}}));
    EXPECT_TRUE(params._scenarios[1]._activeLayers.empty());
    // "layer" in lower case is no layer: it is a plain key.
    EXPECT_EQ(Value(params, "layer"), "Abstract");
}

// Fills every declared key, an extra key and all three lists, writes them and expects an equal set
// from reading the file.
TEST(TParams, WrittenFileReadsBackTheSameValues)
{
    TParams source;
    for (int i = 0; i < TParams::NumDefaultKeys; ++i)
    {
        // The value holds characters that XML must escape and sequences that printf would
        // interpret, so a value passed on raw or used as a format string does not survive.
        std::string value = std::string("v") + std::to_string(i) + " <&>\"' %s%n";
        source.SetValueString(TParams::DefaultKeyName(i), value.c_str(), true);
    }
    // Given explicitly because reading would otherwise append a built name, and the tags read back
    // would then differ from the source.
    source.SetValueString("Texture_4by4", "t4.bmp", true);
    source.SetValueString("Extra_Key", "kept", true);
    koTagArray layer;
    layer.SetValueString("Type", "Structure", true);
    layer.SetValueString("Filename", "a&b.vtst", true);
    source._layers.push_back(layer);
    source._animPaths.push_back("100%s <path>.xml");
    ScenarioParams scenario;
    scenario.SetValueString("Scenario_Name", "S & T", true);
    scenario._activeLayers.push_back("50%d &layer");
    source._scenarios.push_back(scenario);

    std::string path = WriteParams(source, "roundtrip.xml");
    TParams back;
    ASSERT_TRUE(back.ReadXML(path.c_str()));
    EXPECT_EQ(Tags(back), Tags(source));
    ASSERT_EQ(back._layers.size(), 1u);
    EXPECT_EQ(Tags(back._layers[0]), Tags(layer));
    EXPECT_EQ(back._animPaths, source._animPaths);
    ASSERT_EQ(back._scenarios.size(), 1u);
    EXPECT_EQ(Tags(back._scenarios[0]), Tags(scenario));
    EXPECT_EQ(back._scenarios[0]._activeLayers, scenario._activeLayers);

    // The layout of the extra elements.
    std::string text = ReadWholeFile(path);
    // Pins the text itself, which the comparison of values cannot see: one tab per level, tags in
    // their order, and the ampersand escaped.
    EXPECT_NE(text.find("\t<Layer>\n\t\t<Type>Structure</Type>\n\t\t<Filename>a&amp;b.vtst</Filename>\n\t</Layer>\n"),
              std::string::npos);
    EXPECT_NE(text.find("\t<AnimPath>100%s &lt;path&gt;.xml</AnimPath>\n"), std::string::npos);
    // The active layers come after the scenario's own tags, and %d in a name is written as it
    // stands.
    EXPECT_NE(text.find("\t<Scenario>\n\t\t<Scenario_Name>S &amp; T</Scenario_Name>\n"
                        "\t\t<ActiveLayer>50%d &amp;layer</ActiveLayer>\n\t</Scenario>\n"),
              std::string::npos);
}

// Carriage returns anywhere in a set read back unchanged; a control character anywhere, even in
// an active-layer name, makes the whole set refuse to be written.
TEST(TParams, WritingKeepsCarriageReturnsAndRefusesControlCharacters)
{
    TParams source;
    // Covers a carriage return before a line feed and one alone at the end, the two forms that XML
    // line-end handling would change.
    source.SetValueString("Name", "two\r\nlines\r", true);
    source.SetValueString("Texture_4by4", "t.bmp", true);
    koTagArray layer;
    layer.SetValueString("Filename", "a\rb.vtst", true);
    source._layers.push_back(layer);
    source._animPaths.push_back("path\r.xml");
    ScenarioParams scenario;
    scenario._activeLayers.push_back("layer\r");
    source._scenarios.push_back(scenario);
    TParams back;
    // An XML parser turns a raw carriage return, with or without a line feed, into one line feed.
    // The sets can be equal only when the writer escapes it.
    ASSERT_TRUE(back.ReadXML(WriteParams(source, "cr.xml").c_str()));
    EXPECT_EQ(Tags(back), Tags(source));
    ASSERT_EQ(back._layers.size(), 1u);
    EXPECT_EQ(Tags(back._layers[0]), Tags(layer));
    EXPECT_EQ(back._animPaths, source._animPaths);
    ASSERT_EQ(back._scenarios.size(), 1u);
    EXPECT_EQ(back._scenarios[0]._activeLayers, scenario._activeLayers);

    // Puts a control character in one place per round: a tag of the set, a tag of a layer, a path,
    // then an active layer.
    for (int where = 0; where < 4; ++where)
    {
        SCOPED_TRACE(where);
        // Starts from the good set each time, so the one character added below is the sole reason
        // for the refusal.
        TParams bad = source;
        if (where == 0)
            bad.SetValueString("Fog", "true\x07", true);
        else if (where == 1)
            bad._layers[0].SetValueString("Filename", "\x01", true);
        else if (where == 2)
            bad._animPaths[0] = "p\x02";
        else
            bad._scenarios[0]._activeLayers[0] = "l\x03";
        EXPECT_FALSE(bad.CanWriteXML());
        FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        EXPECT_FALSE(bad.WriteXML(f, 1));
        // The position is still zero, so the refusal comes before the first byte and leaves no
        // half-written element in the file.
        EXPECT_EQ(std::ftell(f), 0L);
        std::fclose(f);
    }
}

// The older Structure_File element becomes a layer when read and is written in the Layer form,
// with its Visible attribute as a tag. Reading that form must give the same layer.
TEST(TParams, StructureFileIsWrittenBackAsLayer)
{
    TParams params = ReadText("<Structure_File Visible=\"false\">b.vtst</Structure_File>");
    std::string path = WriteParams(params, "structure.xml");
    TParams back;
    ASSERT_TRUE(back.ReadXML(path.c_str()));
    ASSERT_EQ(back._layers.size(), 1u);
    EXPECT_EQ(Tags(back._layers[0]), Tags(params._layers[0]));
    EXPECT_NE(ReadWholeFile(path).find("\t<Layer>\n\t\t<Type>Structure</Type>"), std::string::npos);
}

// The same call reads both files; the caller does not say which one is compressed.
TEST(TParams, GzipFileReadsLikePlain)
{
    std::string xml = "<p><Name>zipped</Name><Fog>true</Fog><AnimPath>a.xml</AnimPath></p>";
    std::string plain = WriteFile("plain.xml", xml);
    std::string packed = WriteGzFile("packed.xml.gz", xml);
    TParams a, b;
    ASSERT_TRUE(a.ReadXML(plain.c_str()));
    ASSERT_TRUE(b.ReadXML(packed.c_str()));
    EXPECT_EQ(Tags(a), Tags(b));
    EXPECT_EQ(Value(b, "Name"), "zipped");
    EXPECT_EQ(b._animPaths, a._animPaths);
}

TEST(TParams, FailedReadLeavesTheParametersIntact)
{
    TParams params = ReadText("<Name>good</Name><AnimPath>a.xml</AnimPath><Layer><Type>Image</Type></Layer>");
    // A copy of the good state, against which the set is compared after each failed read.
    TParams before = params;

    // The first text has valid keys and a path before its error, an unclosed Layer, so values
    // stored in the set while parsing would show up. The binary text is given with its length, as
    // its zero byte would otherwise end it early.
    const std::vector<std::pair<const char*, std::string>> bad = {
        {"malformed after some keys", "<p><Name>bad</Name><Fog>true</Fog><AnimPath>b.xml</AnimPath><Layer></p>"},
        {"empty file", ""},
        {"binary", std::string("\x1f\x8b\x00\x01\xff\xfe garbage", 15)},
        {"missing", ""},
    };
    for (const auto& [name, text] : bad)
    {
        SCOPED_TRACE(name);
        // The missing case needs a path at which no file was made; the others overwrite bad.xml
        // each round.
        std::string path = std::string(name) == "missing" ? TempDir() + "/does-not-exist.xml"
                                                           : WriteFile("bad.xml", text);
        // The reader reports on standard output, so the output is captured around the call.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(params.ReadXML(path.c_str()));
        std::string log = testing::internal::GetCapturedStdout();
        // A search backwards from position 0 can match only at the start, so this tests that the
        // log begins with the two expected lines.
        EXPECT_EQ(log.rfind("\tReading TParams from '" + path + "'\n XML problem: ", 0), 0u) << log;
        EXPECT_NE(log.find(" at " + path), std::string::npos) << log;
        EXPECT_EQ(Tags(params), Tags(before));
        EXPECT_EQ(params._animPaths, before._animPaths);
        EXPECT_EQ(params._layers.size(), before._layers.size());
        EXPECT_TRUE(params._scenarios.empty());
    }
    testing::internal::CaptureStdout();
    std::string cut = WriteFile("cut.xml", "<p>\n<Name>x</Name>\n<Fog>");
    EXPECT_FALSE(params.ReadXML(cut.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\tReading TParams from '" + cut + "'\n XML problem: no element found\n at " + cut +
                  ",\nline 3, column 5\n");

    // After the failures the same object still reads a good file: the new name replaces the old
    // one.
    EXPECT_TRUE(params.Read(WriteFile("good.xml", "<p><Name>second</Name></p>").c_str()));
    EXPECT_EQ(Value(params, "Name"), "second");
    // This file has no AnimPath, so the one path left is from the first read.
    EXPECT_EQ(params._animPaths.size(), 1u); // lists grow by what a file adds
}

// The target starts with a layer that the source lacks, and the source has an extra key, a path
// and a scenario. Assignment must replace all of it and merge nothing.
TEST(TParams, CopyReplacesTagsAndLists)
{
    TParams a = ReadText("<Name>a</Name><Extra>1</Extra><AnimPath>x</AnimPath><Scenario><ActiveLayer>l</ActiveLayer>"
                         "</Scenario>");
    TParams b = ReadText("<Name>b</Name><Structure_File>s</Structure_File>");
    b = a;
    EXPECT_EQ(Tags(b), Tags(a));
    // The layer made from b's Structure_File must be gone, since a has none.
    EXPECT_TRUE(b._layers.empty());
    EXPECT_EQ(b._animPaths, a._animPaths);
    ASSERT_EQ(b._scenarios.size(), 1u);
    EXPECT_EQ(b._scenarios[0]._activeLayers, a._scenarios[0]._activeLayers);
}

// The value is a file name and two numbers separated by commas.
TEST(TParams, HudOverlay)
{
    struct Case
    {
        const char* value;
        bool ok;
        const char* file;
        int x, y;
    };
    const std::string longName(1000, 'n');
    // Has to outlive the cases, because they keep only pointers into these strings.
    const std::string longValue = longName + ",7,8";
    // Empty fields are skipped and fields after the third are ignored, so ",,logo.png,10,20,99"
    // gives 10 and 20. Numbers are read from their leading digits: "3px" gives 3 and "x" gives 0.
    // Values beyond int are clamped to its limits. Fewer than three non-empty fields fail.
    const std::vector<Case> cases = {
        {"logo.png,10,20", true, "logo.png", 10, 20},
        {"logo.png,,10,20", true, "logo.png", 10, 20},
        {",,logo.png,10,20,99", true, "logo.png", 10, 20},
        {"logo.png,-5,3px", true, "logo.png", -5, 3},
        {"logo.png,x,y", true, "logo.png", 0, 0},
        {"logo.png,99999999999,-99999999999", true, "logo.png", INT_MAX, INT_MIN},
        {"logo.png,10", false, "", 0, 0},
        {",,,", false, "", 0, 0},
        {"", false, "", 0, 0},
        {longValue.c_str(), true, longName.c_str(), 7, 8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        TParams params;
        params.SetValueString("HUD_Overlay", c.value, true);
        koString file = "untouched";
        // No case expects -99, so an output that a successful call leaves unset is noticed.
        int x = -99, y = -99;
        ASSERT_EQ(params.GetHudOverlay(file, x, y), c.ok);
        if (c.ok)
        {
            EXPECT_STREQ(file.c_str(), c.file);
            EXPECT_EQ(x, c.x);
            EXPECT_EQ(y, c.y);
        }
        else
        {
            // A failed call must leave the caller's file name as it was.
            EXPECT_STREQ(file.c_str(), "untouched");
        }
    }
}
