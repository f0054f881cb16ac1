/*
 * Checks how koTagArray stores, finds, converts and writes name and value pairs, and how
 * TagVisitor fills such a list from an XML file. Most tests build a list in memory and compare its
 * getters, its log output or its written text; the round-trip tests wrap that text in a root
 * element, read it back through ReadXmlFile and compare again. Lookups ignore case and the
 * earliest tag of a name wins, a rule that has to survive erasing, copying and indexing. A derived
 * class can claim names for itself, which affects both setting and reading.
 */
#include "geodata/koTagArray.h"

#include "geodata/TagVisitor.h"
#include "geodata/XMLReader.h"
#include "geodata/XmlTestSupport.h"
#include "support/CommaLocale.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

using xmltest::ReadBytes;
using xmltest::TempDir;
using xmltest::WriteFile;

namespace
{
// Returns exactly what WriteXML puts out at the given indent, one tab per level. The file has to
// be closed before it is read, or buffered text would be missing.
std::string WriteToString(koTagArray& tags, int indent)
{
    std::string path = TempDir() + "/tags.xml";
    FILE* f = std::fopen(path.c_str(), "wb");
    tags.WriteXML(f, indent);
    std::fclose(f);
    return ReadBytes(path);
}

// Keeps "Speed" in a member of its own instead of the list, and writes one extra element.
class Derived : public koTagArray
{
public:
    std::string speed;
    // Returning true tells the base class that the value has been taken, so no tag is added; false
    // lets it go into the list as usual. The comparison here is exact, unlike the list's own
    // lookup.
    bool HandleUnknownTag(const char* name, const char* value) override
    {
        if (std::string(name) != "Speed")
            return false;
        speed = value;
        return true;
    }
    void WriteExtraXML(FILE* fp) override { std::fputs("<extra/>\n", fp); }
};
} // namespace

TEST(koTagArray, LookupIgnoresCaseAndTakesTheFirstMatch)
{
    koTagArray t;
    t.AppendTag("lod_method", "first");
    t.AppendTag("LOD_METHOD", "second");
    ASSERT_NE(t.FindTag("LOD_Method"), nullptr);
    EXPECT_STREQ(t.FindTag("LOD_Method")->value.c_str(), "first");
    // A name that is just a prefix of a stored one must not match, and a null name finds nothing.
    EXPECT_EQ(t.FindTag("LOD_Metho"), nullptr);
    EXPECT_EQ(t.FindTag(nullptr), nullptr);
    EXPECT_EQ(t.NumTags(), 2);
    EXPECT_STREQ(t.TagAt(1)->value.c_str(), "second");
    // Erasing removes the first match only, so the later duplicate moves to index 0 and becomes
    // the one that lookups return.
    t.EraseTag("lod_METHOD");
    ASSERT_EQ(t.NumTags(), 1);
    EXPECT_STREQ(t.TagAt(0)->value.c_str(), "second");
}

TEST(koTagArray, TypedGetters)
{
    // The table fixes the lenient conversions. Numbers are read from the front and the rest is
    // ignored, so "12abc" gives 12 and text without digits gives 0. For booleans "tiny" counts as
    // true while "TRUE" and "yes" do not, and "-3.75" is false although its integer value is -3.
    koTagArray t;
    struct Case
    {
        const char* value;
        bool b;
        int i;
        float f;
    } cases[] = {
        {"true", true, 0, 0.0f},  {"10", true, 10, 10.0f},   {"TRUE", false, 0, 0.0f},
        {"yes", false, 0, 0.0f},  {"0", false, 0, 0.0f},     {"", false, 0, 0.0f},
        {"12abc", true, 12, 12.0f}, {"-3.75", false, -3, -3.75f}, {"tiny", true, 0, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        // The list is emptied for each case because the first match wins: a leftover "v" would
        // answer for every later value.
        t.RemoveAllTags();
        t.AppendTag("v", c.value);
        EXPECT_EQ(t.GetValueBool("V"), c.b);
        EXPECT_EQ(t.GetValueInt("v"), c.i);
        EXPECT_FLOAT_EQ(t.GetValueFloat("v"), c.f);
    }

    t.RemoveAllTags();
    t.AppendTag("c3", "1 -2 300");
    t.AppendTag("c2", "1 2");
    // The three parts are taken as written, without clamping to 0 to 255. With fewer than three
    // numbers the result is (-1, -1, -1), the same as for a missing tag.
    EXPECT_EQ(t.GetValueRGBi("c3"), RGBi(1, -2, 300));
    EXPECT_EQ(t.GetValueRGBi("c2"), RGBi(-1, -1, -1));
    EXPECT_EQ(t.GetValueRGBi("missing"), RGBi(-1, -1, -1));

    // Out-parameter forms leave the output alone when there is nothing to read.
    int i = 42;
    bool b = true;
    float f = 2.5f;
    RGBi c(7, 8, 9);
    EXPECT_FALSE(t.GetValueInt("missing", i));
    EXPECT_FALSE(t.GetValueBool("missing", b));
    EXPECT_FALSE(t.GetValueFloat("missing", f));
    // The tag exists but holds two numbers, so the call fails as a whole; the check of c below
    // shows that the first two parts were not stored either.
    EXPECT_FALSE(t.GetValueRGBi("c2", c));
    EXPECT_EQ(i, 42);
    EXPECT_TRUE(b);
    EXPECT_EQ(f, 2.5f);
    EXPECT_EQ(c, RGBi(7, 8, 9));
    EXPECT_TRUE(t.GetValueRGBi("c3", c));
    EXPECT_EQ(c, RGBi(1, -2, 300));

    koString out("unchanged");
    EXPECT_FALSE(t.GetValueString("missing", out));
    EXPECT_STREQ(out.c_str(), "unchanged");
    EXPECT_TRUE(t.GetValueString("C2", out));
    EXPECT_STREQ(out.c_str(), "1 2");
}

TEST(koTagArray, MissingTagWarnings)
{
    kotest::LogCapture log;
    koTagArray t;
    EXPECT_EQ(t.GetValueString("Fog"), nullptr);
    // The second argument silences the warning for a tag that may well be absent, which is why
    // "Quiet" does not show up in the expected log.
    EXPECT_EQ(t.GetValueString("Quiet", true), nullptr);
    t.SetValueInt("Nav_Speed", 5);
    // This finds the tag made by the line before despite the different case, so it replaces the
    // value, keeps the name Nav_Speed and logs nothing. Just the first call reports a creation.
    t.SetValueInt("nav_speed", 7);
    t.SetValueBool("Quiet", true, true);
    EXPECT_EQ(log.Text(), "\tWarning: could not get tag 'Fog', not found.\n"
                          "\tWarning: tag Nav_Speed was not found, creating.\n");
    ASSERT_EQ(t.NumTags(), 2);
    EXPECT_STREQ(t.GetValueString("Nav_Speed"), "7");
    EXPECT_STREQ(t.GetValueString("Quiet"), "true");
}

TEST(koTagArray, DerivedClassTakesItsOwnNames)
{
    kotest::LogCapture log;
    Derived d;
    // The derived class takes "Speed" before a tag would be created, so there is no creation
    // warning even though this call does not ask for silence.
    d.SetValueString("Speed", "12");
    d.SetValueString("Other", "x", true);
    EXPECT_EQ(d.speed, "12");
    ASSERT_EQ(d.NumTags(), 1);
    EXPECT_EQ(log.Text(), "");
    // "Speed" is absent from the output because it never entered the list. The extra element
    // follows the tags and carries its own formatting, not the indent passed in.
    EXPECT_EQ(WriteToString(d, 1), "\t<Other>x</Other>\n<extra/>\n");
}

TEST(koTagArray, CopyAndAssignmentAreIndependent)
{
    koTagArray a;
    a.AppendTag("x", "1");
    koTagArray b;
    b.AppendTag("y", "2");
    // Assignment replaces the whole list instead of merging: "y" is gone afterwards. Changing the
    // source next must not reach the copy, which keeps "1".
    b = a;
    a.SetValueString("x", "changed");
    EXPECT_STREQ(b.GetValueString("x"), "1");
    EXPECT_EQ(b.FindTag("y"), nullptr);
    koTagArray c(a);
    a.RemoveAllTags();
    EXPECT_STREQ(c.GetValueString("x"), "changed");
    EXPECT_EQ(a.NumTags(), 0);
}

TEST(koTagArray, WriteXmlEscapesValuesAndReadsBack)
{
    koTagArray t;
    t.AppendTag("Name", "a < b & \"c\"");
    t.SetValueFloat("Scale", 1.5f, true);
    t.SetValueInt("Count", -3, true);
    std::string xml = WriteToString(t, 2);
    EXPECT_EQ(xml, "\t\t<Name>a &lt; b &amp; &quot;c&quot;</Name>\n"
                   "\t\t<Scale>1.500000</Scale>\n"
                   "\t\t<Count>-3</Count>\n");

    std::string path = TempDir() + "/round.xml";
    // The written text is a run of sibling elements, so it needs a root to be well-formed, and
    // TagVisitor takes tags from the root's children only.
    WriteFile(path, "<Tags>\n" + xml + "</Tags>\n");
    koTagArray back;
    TagVisitor v(&back);
    ReadXmlFile(path.c_str(), v);
    ASSERT_EQ(back.NumTags(), 3);
    EXPECT_STREQ(back.GetValueString("Name"), "a < b & \"c\"");
    EXPECT_FLOAT_EQ(back.GetValueFloat("Scale"), 1.5f);
    EXPECT_EQ(back.GetValueInt("Count"), -3);
}

TEST(koTagArray, NumbersUseTheCLocaleWhateverTheCaller)
{
    // The locale must be switched before any conversion below. If the getters followed it, "1.5"
    // would be read as 1, since parsing stops at a dot that is not the decimal sign, and 2.25
    // would be stored with a comma.
    kotest::CommaLocale comma;
    ASSERT_TRUE(comma.Ok());
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5"); // the caller's locale is really a comma locale

    koTagArray t;
    t.SetValueFloat("Scale", 2.25f, true);
    EXPECT_STREQ(t.GetValueString("Scale"), "2.250000");
    t.AppendTag("Level", "1.5");
    EXPECT_FLOAT_EQ(t.GetValueFloat("Level"), 1.5f);
    float f = 0;
    EXPECT_TRUE(t.GetValueFloat("level", f));
    EXPECT_FLOAT_EQ(f, 1.5f);
    // The array may not leave a changed locale behind: the caller's own formatting still has to
    // print a comma after the conversions.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5"); // and it is left as it was
}

TEST(TagVisitor, ChildrenOfTheRootBecomeTags)
{
    std::string path = TempDir() + "/t.xml";
    WriteFile(path, "<Terrain>root text<Fog>true</Fog>\n"
                    "<Deep>a<Inner>b</Inner>c</Deep>\n"
                    "<Existing>new</Existing><Speed>9</Speed><Empty/></Terrain>");
    Derived d;
    // This tag is there before the file is read and differs in case from the file's element, so
    // reading has to overwrite it in place at index 0 instead of adding a second one.
    d.AppendTag("existing", "old");
    kotest::LogCapture log;
    TagVisitor v(&d);
    ReadXmlFile(path.c_str(), v);
    // The four are existing, Fog, Deep and Empty. Speed is diverted to the member, and neither the
    // root nor the nested Inner element becomes a tag.
    ASSERT_EQ(d.NumTags(), 4);
    EXPECT_STREQ(d.TagAt(0)->value.c_str(), "new");
    EXPECT_STREQ(d.TagAt(1)->name.c_str(), "Fog");
    EXPECT_STREQ(d.TagAt(1)->value.c_str(), "true");
    // Text restarts at each element start: the depth-2 value is what came after its last
    // child started.
    EXPECT_STREQ(d.GetValueString("Deep"), "bc");
    EXPECT_STREQ(d.GetValueString("Empty"), "");
    EXPECT_EQ(d.FindTag("Terrain"), nullptr);
    EXPECT_EQ(d.FindTag("Inner"), nullptr);
    EXPECT_EQ(d.speed, "9");
    EXPECT_EQ(log.Text(), "");
}

TEST(TagVisitor, BadFilesAreParseErrors)
{
    std::string dir = TempDir();
    std::string binary;
    // Because 131 is odd, the sequence runs through all 256 byte values. It starts with 7, a
    // control character that XML does not allow.
    for (int i = 0; i < 3000; ++i)
        binary += static_cast<char>((i * 131 + 7) & 0xFF);
    struct Case
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty.xml", ""},
        {"truncated.xml", "<Terrain><Fog>true</Fog><Sky>bl"},
        {"malformed.xml", "<Terrain><Fog>true</Sky></Terrain>"},
        {"binary.xml", binary},
        {"text.xml", "Fog=true\nSky=blue\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/" + c.name;
        WriteFile(path, c.bytes);
        koTagArray t;
        TagVisitor v(&t);
        // Each kind of damage has to surface as the reader's exception, including files whose
        // first elements were well-formed, such as the truncated one with its complete Fog
        // element.
        EXPECT_THROW(ReadXmlFile(path.c_str(), v), xh_io_exception);
    }
}

// Whatever a tag holds, a written file reads back as the same tags, or nothing is written: a
// carriage return is escaped, and control characters, broken UTF-8 and names that are no XML
// names are refused (and logged).
TEST(koTagArray, WrittenTagsReadBackOrAreRefused)
{
    struct Case
    {
        const char* label;
        std::string name, value;
        bool written;
    };
    // Some literals are split after a hex escape because the next letter is itself a hex digit:
    // written in one piece, \x01 followed by b would be read as the single escape \x1b.
    const Case cases[] = {
        {"carriage return", "Name", "a\rb", true},
        {"CR LF and a lone LF", "Name", "a\r\nb\nc\r", true},
        {"tab and blanks", "Name", " \t x \t ", true},
        {"markup and quotes", "Name", "]]> <&> \"'", true},
        {"two- to four-byte UTF-8", "Name", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
        {"non-ASCII name", "Gr\xC3\xB6\xC3\x9F" "e", "1", true},
        {"name with digits, dots and dashes", "a1.b-c_d", "1", true},
        {"control character", "Name", "a\x01" "b", false},
        {"escape character", "Name", "\x1B[0m", false},
        {"cut UTF-8", "Name", "a\xC3", false},
        {"overlong UTF-8", "Name", "\xC0\xAF", false},
        {"surrogate", "Name", "\xED\xA0\x80", false},
        {"U+FFFF", "Name", "\xEF\xBF\xBF", false},
        {"Latin-1 byte", "Name", "caf\xE9", false},
        {"blank in the name", "My Name", "1", false},
        {"name starting with a digit", "1st", "1", false},
        {"empty name", "", "1", false},
        {"non-ASCII symbol in the name", "a\xC3\x97" "b", "1", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        koTagArray t;
        // A good tag goes first to show that refusal covers the whole list: one bad tag after it
        // leaves the output empty, not merely shorter. CanWriteXML must predict this without
        // writing.
        t.AppendTag("Before", "x");
        t.AppendTag(c.name.c_str(), c.value.c_str());
        EXPECT_EQ(t.CanWriteXML(), c.written);
        const std::string xml = WriteToString(t, 1);
        if (!c.written)
        {
            EXPECT_TRUE(xml.empty()) << xml;
            continue;
        }
        const std::string path = TempDir() + "/back.xml";
        WriteFile(path, "<Tags>\n" + xml + "</Tags>\n");
        koTagArray back;
        TagVisitor v(&back);
        ASSERT_NO_THROW(ReadXmlFile(path.c_str(), v));
        ASSERT_EQ(back.NumTags(), 2);
        // Index 1 is the tag under test, after "Before". The comparison is on exact bytes, so a
        // carriage return turned into a line feed by the XML reader would show here.
        EXPECT_EQ(back.TagAt(1)->name.c_str(), c.name);
        EXPECT_EQ(back.TagAt(1)->value.c_str(), c.value);
    }
}

// The lookup index keeps "first match wins" through appends and erasures, and a copy looks up
// like its source.
TEST(koTagArray, IndexedLookupFollowsAppendsAndErasures)
{
    koTagArray t;
    for (int i = 0; i < 1000; ++i)
        t.AppendTag(("Key_" + std::to_string(i)).c_str(), std::to_string(i).c_str());
    EXPECT_STREQ(t.GetValueString("key_999"), "999");
    // This duplicates Key_5 in another case at the end of the list. The earlier one keeps
    // answering until it is erased, and then the index has to lead to this one.
    t.AppendTag("KEY_5", "later");
    EXPECT_STREQ(t.GetValueString("Key_5"), "5");
    t.EraseTag("key_5");
    EXPECT_STREQ(t.GetValueString("Key_5"), "later");
    // Erasing Key_5 shifts all later tags down by one, so an index with stale positions would
    // return a neighbour's value here.
    EXPECT_STREQ(t.GetValueString("Key_6"), "6");
    t.SetValueString("Key_6", "six", true);
    t.SetValueString("New_Key", "new", true);
    koTagArray copy;
    copy = t;
    EXPECT_STREQ(copy.GetValueString("key_6"), "six");
    EXPECT_STREQ(copy.GetValueString("new_key"), "new");
    // The count is 1000 keys, plus the second KEY_5, minus the erased one, plus New_Key. Setting
    // Key_6 changed a value in place and added nothing.
    EXPECT_EQ(copy.NumTags(), 1001);
    t.RemoveAllTags();
    EXPECT_EQ(t.FindTag("Key_7"), nullptr);
    // The copy's lookup has to work on its own tags: clearing the source must neither empty it nor
    // leave it pointing into the old list.
    EXPECT_STREQ(copy.GetValueString("Key_7"), "7");
}

// Text between the root's children is never a value and is not kept: a file of blanks costs
// no memory for them.
TEST(TagVisitor, TextAroundTheChildrenIsNotKept)
{
    class Probe : public TagVisitor
    {
    public:
        using TagVisitor::TagVisitor;
        size_t keptAtRootEnd = 0;
        void EndElement(const char* name) override
        {
            // Depth 1 at an element's end means the root is closing. The size is taken before the
            // base method runs, as that call may change the text it holds.
            if (_depth == 1)
                keptAtRootEnd = _text.size();
            TagVisitor::EndElement(name);
        }
    };
    const std::string path = TempDir() + "/blanks.xml";
    // The filler is 1,048,576 blanks after the last child. None of them may be held at the root's
    // end, while the blanks inside the child element belong to its value and stay.
    WriteFile(path, "<Tags><a> 1 </a>" + std::string(1 << 20, ' ') + "</Tags>\n");
    koTagArray tags;
    Probe v(&tags);
    ReadXmlFile(path.c_str(), v);
    EXPECT_EQ(v.keptAtRootEnd, 0u);
    EXPECT_STREQ(tags.GetValueString("a"), " 1 ");
}
