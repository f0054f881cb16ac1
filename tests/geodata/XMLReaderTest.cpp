/*
 * Runs ReadXmlFile and ReadXmlStream on small files written to a temporary directory and checks
 * what reaches the visitor, the progress function and the caller. Visitors defined here record
 * events, check attributes or throw, so the tests can see the order of the callbacks and whether
 * any follow an exception. Plain and gzip files go through the same calls, and the file's content,
 * not its name, has to decide how it is unpacked. Failures are checked as exceptions carrying a
 * text, an origin and a place. Several expectations depend on input being parsed in blocks of 8192
 * bytes, so document sizes are chosen around that number.
 */
#include "geodata/XMLReader.h"

#include "geodata/XmlTestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using xmltest::ReadBytes;
using xmltest::TempDir;
using xmltest::WriteFile;

void WriteGz(const std::string& path, const std::string& bytes)
{
    gzFile gz = gzopen(path.c_str(), "wb");
    // ASSERT_NE returns from this helper only, which is why it has to be void; the calling test
    // carries on with the failure recorded.
    ASSERT_NE(gz, nullptr);
    gzwrite(gz, bytes.data(), static_cast<unsigned>(bytes.size()));
    gzclose(gz);
}

// Records every event as one line.
class Recorder : public XMLVisitor
{
public:
    std::vector<std::string> events;
    // Counted apart from the events, so the event lists compare document content alone.
    int begins = 0, ends = 0;
    void BeginDocument() override { ++begins; }
    void EndDocument() override { ++ends; }
    void StartElement(const char* name, const XmlAttributeList& atts) override
    {
        // Attributes are added in the order the list gives them, so a change of order shows up as
        // a different event, for example "start root a=1 b=two".
        std::string e = std::string("start ") + name;
        for (int i = 0; i < atts.Count(); ++i)
            e += std::string(" ") + atts.NameAt(i) + "=" + atts.ValueAt(i);
        events.push_back(e);
    }
    void EndElement(const char* name) override { events.push_back(std::string("end ") + name); }
    // Takes exactly n bytes and doesn't look for a terminator. Each call becomes an event of its
    // own, so text split differently between two reads makes their lists unequal.
    void CharacterData(const char* s, int n) override { events.push_back("text " + std::string(s, n)); }
    void ProcessingInstruction(const char* t, const char* d) override
    {
        events.push_back(std::string("pi ") + t + " " + d);
    }
};

const char* const kDoc = "<?xml version=\"1.0\"?>\n<root a=\"1\" b=\"two\">\n"
                         "<?target some data?><child>x &lt; y</child>\n</root>\n";

// Global because the progress function is a plain function with nowhere else to keep its values. A
// test that examines the list has to clear it before each read, or it sees the values of earlier
// reads as well.
std::vector<int> g_progress;
bool RecordProgress(int p)
{
    g_progress.push_back(p);
    return false;
}
} // namespace

TEST(XMLReader, PlainAndGzipGiveTheSameEvents)
{
    std::string dir = TempDir();
    WriteFile(dir + "/doc.xml", kDoc);
    WriteGz(dir + "/doc.xml.gz", kDoc);
    WriteGz(dir + "/compressed.xml", kDoc); // compressed under a plain name

    Recorder plain, gz, hidden;
    ReadXmlFile((dir + "/doc.xml").c_str(), plain);
    ReadXmlFile((dir + "/doc.xml.gz").c_str(), gz);
    ReadXmlFile((dir + "/compressed.xml").c_str(), hidden);
    EXPECT_EQ(plain.events, gz.events);
    EXPECT_EQ(plain.events, hidden.events);
    EXPECT_EQ(plain.begins, 1);
    // A read that succeeds calls BeginDocument once and doesn't call EndDocument, so a visitor
    // can't rely on the latter to finish its work.
    EXPECT_EQ(plain.ends, 0);

    // The "|" after each event lets the searches below match the end of an event too: "start root
    // a=1 b=two|" would not be found if a third attribute followed.
    std::string all;
    for (auto& e : plain.events)
        all += e + "|";
    EXPECT_NE(all.find("start root a=1 b=two|"), std::string::npos) << all;
    EXPECT_NE(all.find("pi target some data|"), std::string::npos) << all;
    EXPECT_NE(all.find("end root|"), std::string::npos) << all;
}

TEST(XMLReader, AttributeLookupIsExact)
{
    struct V : XMLVisitor
    {
        std::vector<std::string> seen;
        void StartElement(const char* name, const XmlAttributeList& atts) override
        {
            if (std::string(name) == "empty")
            {
                // With no attributes, ValueOf gives a null pointer and IndexOf gives -1, so
                // callers must test the result before using it.
                EXPECT_EQ(atts.Count(), 0);
                EXPECT_EQ(atts.ValueOf("a"), nullptr);
                EXPECT_EQ(atts.IndexOf("a"), -1);
                EXPECT_FALSE(atts.Contains(""));
            }
            else if (std::string(name) == "e")
            {
                EXPECT_EQ(atts.Count(), 2);
                // "Name" and "name" are two different attributes, and the index follows document
                // order: "upper" is at 0 and "lower" at 1.
                EXPECT_STREQ(atts.ValueOf("Name"), "upper");
                EXPECT_STREQ(atts.ValueOf("name"), "lower");
                EXPECT_EQ(atts.IndexOf("name"), 1);
                EXPECT_EQ(atts.ValueOf("NAME"), nullptr);
                EXPECT_TRUE(atts.Contains("Name"));
            }
            seen.push_back(name);
        }
    } v;
    std::string dir = TempDir();
    WriteFile(dir + "/a.xml", "<r><empty/><e Name='upper' name='lower'/></r>");
    ReadXmlFile((dir + "/a.xml").c_str(), v);
    // Also proves that both branches above ran; without it, a reader that reported no elements
    // would pass, because the other checks sit inside the callback.
    EXPECT_EQ(v.seen, (std::vector<std::string>{"r", "empty", "e"}));
}

TEST(XMLReader, TextAcrossABlockBoundaryArrivesInTwoPieces)
{
    // The text node starts before byte 8192 and ends after it.
    std::string head = "<r>";
    std::string text(9000, 'a');
    std::string dir = TempDir();
    WriteFile(dir + "/t.xml", head + text + "</r>");
    struct V : XMLVisitor
    {
        std::vector<int> pieces;
        void CharacterData(const char*, int n) override { pieces.push_back(n); }
    } v;
    ReadXmlFile((dir + "/t.xml").c_str(), v);
    ASSERT_EQ(v.pieces.size(), 2u);
    // The first block holds the 3 bytes of "<r>" and 8189 bytes of text; the remaining 811 come
    // with the second. A visitor therefore has to join pieces itself if it needs the whole text.
    EXPECT_EQ(v.pieces[0], 8192 - 3);
    EXPECT_EQ(v.pieces[0] + v.pieces[1], 9000);
}

TEST(XMLReader, Progress)
{
    std::string dir = TempDir();
    // 10 * 8192 bytes of text and 7 bytes of tags make 81927 bytes, so the input runs into an
    // eleventh block.
    std::string doc = "<r>" + std::string(10 * 8192, 'x') + "</r>";
    WriteFile(dir + "/p.xml", doc);
    WriteFile(dir + "/p.xmlgz", doc); // plain file under a name ending in gz
    WriteGz(dir + "/c.xml", doc);     // compressed file under a plain name

    Recorder v;
    g_progress.clear();
    ReadXmlFile((dir + "/p.xml").c_str(), v, RecordProgress);
    ASSERT_FALSE(g_progress.empty());
    EXPECT_EQ(g_progress.back(), 99);
    // For a plain file the values may repeat but must not fall, and the last one is 99, not 100.
    for (size_t i = 1; i < g_progress.size(); ++i)
        EXPECT_LE(g_progress[i - 1], g_progress[i]);

    g_progress.clear();
    ReadXmlFile((dir + "/p.xmlgz").c_str(), v, RecordProgress);
    // The name ending in gz selects a count of blocks instead of a share of the file, although the
    // content is plain. The n-th call gives n / 4, so the values run 0, 0, 0, 1, 1, 1, 1, 2. The
    // length is taken from the calls actually made.
    std::vector<int> cycling;
    for (size_t i = 1; i <= g_progress.size(); ++i)
        cycling.push_back(static_cast<int>(i / 4));
    EXPECT_EQ(g_progress, cycling);

    g_progress.clear();
    ReadXmlFile((dir + "/c.xml").c_str(), v, RecordProgress);
    ASSERT_FALSE(g_progress.empty());
    // Compressed content under a plain name promises the range 0 to 99 only; no order is asked for
    // here.
    for (int p : g_progress)
    {
        EXPECT_GE(p, 0);
        EXPECT_LE(p, 99);
    }
}

TEST(XMLReader, CyclingProgressWrapsAt400Blocks)
{
    std::string dir = TempDir();
    // The name ends in gz, so progress cycles, and 401 full blocks of text are enough to go past
    // the wrap. Call 399 gives 399 / 4 = 99; call 400 would give 100 and starts again at 0.
    WriteFile(dir + "/big.gz", "<r>" + std::string(401 * 8192, 'x') + "</r>");
    Recorder v;
    g_progress.clear();
    ReadXmlFile((dir + "/big.gz").c_str(), v, RecordProgress);
    ASSERT_GT(g_progress.size(), 400u);
    EXPECT_EQ(g_progress[398], 99); // block 399
    EXPECT_EQ(g_progress[399], 0);  // block 400 wraps
}

TEST(XMLReader, MissingFileMessage)
{
    Recorder v;
    std::string path = TempDir() + "/missing.xml";
    try
    {
        ReadXmlFile(path.c_str(), v);
        FAIL() << "no exception";
    }
    catch (const xh_io_exception& e)
    {
        EXPECT_EQ(e.DisplayText(), "Failed to open file\n at " + path);
        EXPECT_EQ(e.Source(), "XML Parser");
        // No line or column exists before parsing begins, and -1 stands for that; DisplayText then
        // shows the path alone.
        EXPECT_EQ(e.Place().LineNumber(), -1);
        EXPECT_EQ(e.Place().ColumnNumber(), -1);
        EXPECT_EQ(e.Place().Spare(), -1);
    }
    // The file is opened before the visitor hears of anything, so a failed open leaves
    // BeginDocument uncalled.
    EXPECT_EQ(v.begins, 0);
}

TEST(XMLReader, BadInputIsALocatedError)
{
    std::string dir = TempDir();
    // The text is longer than two blocks of 8192 bytes, so the fault at the end of the truncated
    // copy comes after earlier blocks have parsed well.
    std::string good = std::string("<r>") + std::string(20000, 'x') + "<c a='1'/></r>";
    std::string gzGood = dir + "/good.gz";
    WriteGz(gzGood, good);
    std::string gzBytes = ReadBytes(gzGood);
    std::string corrupt = gzBytes;
    // Starts past the 10-byte gzip header and stops before the 8-byte trailer, so the file is
    // still recognised as gzip and the damage lies in the compressed data.
    for (size_t i = 20; i < corrupt.size() - 8; i += 7)
        corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
    // Entity expansion that would grow to gigabytes: refused by the parser, not expanded.
    std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ENTITY l0 \"lol\">\n";
    // Each entity is ten of the one before, so l10 stands for 10^10 copies of "lol", about 30 GB.
    for (int i = 1; i <= 10; ++i)
    {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "\">\n";
    }
    laughs += "]>\n<r>&l10;</r>\n";
    std::string deep;
    for (int i = 0; i < 200000; ++i)
        deep += "<d>";
    // The factor is odd, so all 256 byte values turn up in each run of 256 bytes. The sequence is
    // fixed, which makes a failure repeatable.
    std::string binary;
    for (int i = 0; i < 5000; ++i)
        binary += static_cast<char>((i * 7919 + 13) & 0xFF);

    // Strings with an explicit length keep bytes that a literal alone would lose: the 8 in
    // "nul.xml" covers the zero byte and the end tag after it. Cutting 6 bytes from the good
    // document removes "/></r>", so it ends inside the tag of c.
    struct Case
    {
        const char* name;
        std::string bytes;
        // Creates a directory under that name instead of a file; the bytes are then ignored.
        bool makeDir;
    } cases[] = {
        {"empty.xml", "", false},
        {"malformed.xml", "<r><a></b></r>", false},
        {"truncated.xml", good.substr(0, good.size() - 6), false},
        {"binary.xml", binary, false},
        {"nul.xml", std::string("<r>\0</r>", 8), false},
        {"truncated.gz", gzBytes.substr(0, gzBytes.size() / 2), false},
        {"corrupt.gz", corrupt, false},
        {"gzheader.gz", std::string("\x1f\x8b\x08", 3), false},
        {"twoRoots.xml", "<a/><b/>", false},
        {"laughs.xml", laughs, false},
        {"deepUnclosed.xml", deep, false},
        {"undefinedEntity.xml", "<r>&nope;</r>", false},
        {"directory.xml", "", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/" + c.name;
        if (c.makeDir)
            ASSERT_TRUE(std::filesystem::create_directory(path));
        else
            WriteFile(path, c.bytes);
        Recorder v;
        try
        {
            ReadXmlFile(path.c_str(), v, RecordProgress);
            // ADD_FAILURE, unlike FAIL, doesn't leave the test, so the remaining cases still run.
            ADD_FAILURE() << "no exception";
        }
        catch (const xh_io_exception& e)
        {
            // The wording differs from case to case and isn't fixed here. What all of them must
            // share is the exception type, the origin, the path and some text.
            EXPECT_EQ(e.Source(), "XML Parser");
            EXPECT_EQ(e.Place().FileName(), path);
            EXPECT_FALSE(e.Text().empty());
        }
    }
}

TEST(XMLReader, EmptyFileFailsAtTheFinalParse)
{
    std::string path = TempDir() + "/empty.xml";
    WriteFile(path, "");
    Recorder v;
    try
    {
        ReadXmlFile(path.c_str(), v);
        FAIL();
    }
    catch (const xh_io_exception& e)
    {
        // An empty file opens normally, so BeginDocument has been called by the time the parser
        // learns that the input is over. The place is the very start: lines count from 1, columns
        // from 0.
        EXPECT_EQ(e.Text(), "no element found");
        EXPECT_EQ(e.Place().LineNumber(), 1);
        EXPECT_EQ(e.Place().ColumnNumber(), 0);
        EXPECT_EQ(v.begins, 1);
    }
}

TEST(XMLReader, ParseErrorCarriesLineAndColumn)
{
    std::string path = TempDir() + "/bad.xml";
    WriteFile(path, "<r>\n  <a>\n  </b>\n</r>\n");
    Recorder v;
    try
    {
        ReadXmlFile(path.c_str(), v);
        FAIL();
    }
    catch (const xh_io_exception& e)
    {
        EXPECT_EQ(e.Text(), "mismatched tag");
        EXPECT_EQ(e.Place().LineNumber(), 3);
        // Column 4 of "  </b>" is the b, after two spaces and "</", so the place is the name that
        // doesn't match and not the start of the tag.
        EXPECT_EQ(e.Place().ColumnNumber(), 4);
        EXPECT_EQ(e.DisplayText(), "mismatched tag\n at " + path + ",\nline 3, column 4");
    }
}

TEST(XMLReader, InvalidUtf8PathFailsToOpen)
{
    Recorder v;
    // The bytes C0 80 are an overlong form that UTF-8 forbids. Such a path, like the empty one,
    // must end in the same exception type as a missing file.
    EXPECT_THROW(ReadXmlFile("/tmp/\xC0\x80.xml", v), xh_io_exception);
    EXPECT_THROW(ReadXmlFile("", v), xh_io_exception);
}

namespace
{
// Throws from the n-th start of an element.
template <class E> class Thrower : public XMLVisitor
{
public:
    // The position counts from 1 and includes the root element: 1 throws at the root, 2 at its
    // first child.
    Thrower(int at, E e) : _at(at), _e(e) {}
    int starts = 0, afterwards = 0;
    void StartElement(const char*, const XmlAttributeList&) override
    {
        // Counts callbacks that arrive after the throw; a reader that let the parser go on would
        // make this more than zero.
        if (_thrown)
            ++afterwards;
        if (++starts == _at)
        {
            _thrown = true;
            throw _e;
        }
    }
    void EndElement(const char*) override
    {
        if (_thrown)
            ++afterwards;
    }

private:
    int _at;
    E _e;
    bool _thrown = false;
};
} // namespace

TEST(XMLReader, VisitorExceptionsStopTheReadAndReachTheCaller)
{
    std::string dir = TempDir();
    // The document is about 47000 bytes on a single line. The 2000th start lies near byte 30861,
    // in the fourth of six blocks, so the exception has to stop both the current block and the
    // reading of the rest.
    std::string doc = "<r>";
    for (int i = 0; i < 3000; ++i)
        doc += "<item n='" + std::to_string(i) + "'/>";
    doc += "</r>";
    WriteFile(dir + "/v.xml", doc);
    WriteGz(dir + "/v.xml.gz", doc);

    for (std::string path : {dir + "/v.xml", dir + "/v.xml.gz"})
    {
        SCOPED_TRACE(path);
        // This exception brings its own place, and file, line and column must all survive instead
        // of being replaced by the parser's position.
        Thrower<xh_io_exception> io(2000, xh_io_exception("Root element name is x; expected kop-content",
                                                          xh_location("loc", 5, 6), "XML Reader"));
        try
        {
            ReadXmlFile(path.c_str(), io);
            FAIL();
        }
        catch (const xh_io_exception& e)
        {
            EXPECT_EQ(e.Text(), "Root element name is x; expected kop-content");
            EXPECT_EQ(e.Source(), "XML Reader");
            EXPECT_EQ(e.Place().FileName(), "loc");
            EXPECT_EQ(e.Place().LineNumber(), 5);
            EXPECT_EQ(e.Place().ColumnNumber(), 6);
        }
        EXPECT_EQ(io.afterwards, 0);

        // A visitor's rejection without a place gets the place where the parse stopped.
        Thrower<xh_io_exception> unplaced(2, xh_io_exception("rejected here", "Visitor"));
        try
        {
            ReadXmlFile(path.c_str(), unplaced);
            FAIL();
        }
        catch (const xh_io_exception& e)
        {
            EXPECT_EQ(e.Place().FileName(), path);
            // The document has no line breaks, so the line is 1 wherever the parse stops. The
            // exact column is left open and is only required to be past 0; the expected text takes
            // it from the exception.
            EXPECT_EQ(e.Place().LineNumber(), 1);
            EXPECT_EQ(e.DisplayText(), "rejected here\n at " + path + ",\nline 1, column " +
                                           std::to_string(e.Place().ColumnNumber()));
            EXPECT_GT(e.Place().ColumnNumber(), 0);
        }

        // Another member of the family arrives as a plain xh_throwable with message and origin.
        Thrower<xh_exception> other(3, xh_exception("rejected", "Visitor"));
        try
        {
            ReadXmlFile(path.c_str(), other);
            FAIL();
        }
        catch (const xh_exception&)
        {
            FAIL() << "expected the base class";
        }
        catch (const xh_throwable& e)
        {
            EXPECT_EQ(e.Text(), "rejected");
            EXPECT_EQ(e.Source(), "Visitor");
        }

        // Exceptions outside the family pass unchanged (and nothing leaks: see the ASan build).
        Thrower<std::runtime_error> rt(1, std::runtime_error("boom"));
        EXPECT_THROW(ReadXmlFile(path.c_str(), rt), std::runtime_error);
        EXPECT_EQ(rt.afterwards, 0);
    }
}

TEST(XMLReader, ReadXmlStreamUsesThePathForLocationsOnly)
{
    std::string path = TempDir() + "/s.xml";
    WriteFile(path, "<r>\n<x>");
    gzFile gz = gzopen(path.c_str(), "rb");
    ASSERT_NE(gz, nullptr);
    Recorder v;
    try
    {
        // No file of that name is opened; the string only has to come back as the file name in the
        // place.
        ReadXmlStream(gz, v, "shown-name", -1, nullptr);
        FAIL();
    }
    catch (const xh_io_exception& e)
    {
        EXPECT_EQ(e.Place().FileName(), "shown-name");
        EXPECT_EQ(e.Place().LineNumber(), 2);
    }
    // The stream still belongs to the caller after a failed read, so it is closed here and not by
    // ReadXmlStream.
    gzclose(gz);
}

// A value of -1 leaves its part out, while column 0 is a real position and is printed. The file is
// set off by a comma and a line break, line and column by a comma and a space, and a separator
// appears only between two parts that are present.
TEST(XhLocation, Describe)
{
    struct Case
    {
        std::string file;
        int line, column;
        std::string text;
    } cases[] = {
        {"a/b.xml", 12, 4, "a/b.xml,\nline 12, column 4"},
        {"a/b.xml", -1, -1, "a/b.xml"},
        {"a/b.xml", 3, -1, "a/b.xml,\nline 3"},
        {"a/b.xml", -1, 7, "a/b.xml,\ncolumn 7"},
        {"", 2, 0, "line 2, column 0"},
        {"", -1, -1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(xh_location(c.file, c.line, c.column).Describe(), c.text);
    EXPECT_EQ(xh_location().Describe(), "");
    // An xh_io_exception without a place still prints the "at" line, with nothing after it; the
    // base class prints its message alone.
    EXPECT_EQ(xh_io_exception("m", "o").DisplayText(), "m\n at ");
    EXPECT_EQ(xh_throwable("m", "o").DisplayText(), "m");
}
