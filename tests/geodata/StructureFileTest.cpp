// SPDX-License-Identifier: MIT
#include "geodata/StructureFile.h"

#include "geodata/LocalCoordConverter.h"
#include "geodata/XmlTestSupport.h"
#include "geodata/koBuilding.h"
#include "geodata/koFence.h"
#include "geodata/koMaterialDescriptor.h"
#include "geodata/StructureTestSupport.h"
#include "geodata/koStructure.h"

#include "support/CommaLocale.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using structtest::TestMaterials;

// Gathers the slopes in edge order, so that a whole roof can be compared in one assertion, such as
// {15, 90, 15, 90}.
std::vector<int> Slopes(const koLevel* level)
{
    std::vector<int> s;
    for (int i = 0; i < level->NumEdges(); ++i)
        s.push_back(level->GetEdge(i)->m_slope);
    return s;
}

std::string Path(const char* name)
{
    return xmltest::TempPath(name);
}

// Packs the bytes with zlib so that the reader has to unpack them. The file is complete only after
// gzclose, which writes out what is still buffered.
void WriteGzip(const std::string& path, const std::string& bytes)
{
    gzFile gz = gzopen(path.c_str(), "wb");
    gzwrite(gz, bytes.data(), static_cast<unsigned>(bytes.size()));
    gzclose(gz);
}

// Seven structures, of which six are read: the one with type "unknown" is dropped. The others mix
// ordinary values with a point count larger than the list, a post type without a preset of its
// own, a file name that leads upwards and a negative story count. The first line must keep its
// length, because the byte position of "structures" selects the reader.
const char* const kOlderForm =
    "<?xml version='1.0' ?>\n" // "structures" starts at byte 24
    "<structures-file version=\"1.0\">\n"
    "<coordinates type=\"simple\" value=\"utm, datum WGS84, zone 32\"/>\n"
    "<legend><note/></legend>\n"
    "<structures>\n"
    "<structure type=\"building\">\n"
    "  <height stories=\"2\"/>\n"
    "  <walls color=\"200 180 160\"/>\n"
    "  <shapes><rect ref_point=\"1000 2000\"/></shapes>\n"
    "  <roof type=\"gable\" color=\"120 40 30\"/>\n"
    "</structure>\n"
    "<structure type=\"linear\">\n"
    "  <points num=\"3\" coords=\"0 0 10 0 10 10\"/>\n"
    "  <posts type=\"steel\" size=\"0.1, 0.2\" spacing=\"2.5\"/>\n"
    "</structure>\n"
    "<structure type=\"linear\">\n"
    "  <points num=\"5000\" coords=\"0 0 1 1\"/>\n"
    "  <posts type=\"concrete\"/>\n"
    "</structure>\n"
    "<structure type=\"instance\">\n"
    "  <placement location=\"5 6\" rotation=\"0.5\"/>\n"
    "  <filename>tower.osg</filename>\n"
    "  <itemname>Tower</itemname>\n"
    "</structure>\n"
    "<structure type=\"instance\">\n"
    "  <placement location=\"7 8\"/>\n"
    "  <filename>../../etc/passwd</filename>\n"
    "</structure>\n"
    "<structure type=\"building\">\n"
    "  <height stories=\"-1\"/>\n"
    "  <shapes><circle ref_point=\"0 0\" radius=\"5\"/></shapes>\n"
    "</structure>\n"
    "<structure type=\"unknown\"><height stories=\"2\"/></structure>\n"
    "</structures>\n"
    "</structures-file>\n";

// Random structures whose values survive the writers' number formats exactly.
void FillRandom(koStructureArray& a, unsigned seed)
{
    // The raw sequence of mt19937 is fixed by the standard for a given seed. Taking it modulo n
    // avoids the library distributions, whose results may differ between implementations.
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // Multiples of 0.25 are exact both in binary and with two decimals, such as 500000.75, so the
    // comparisons after a round trip can be exact. Values reach up to base + 4999.75.
    auto coord = [&](double base) { return base + pick(20000) * 0.25; };
    a.GetProjection().SetSimple(true, 32, 6326);
    const char* materials[] = {"Siding", "Brick", "Plain"};
    // Each round adds a building, a fence and an instance in this order, 36 structures in all.
    // Element 0 is therefore a building, which the locale test relies on.
    for (int k = 0; k < 12; ++k)
    {
        koBuilding* b = a.CreateBuilding();
        const int levels = 1 + pick(3);
        for (int l = 0; l < levels; ++l)
        {
            // Three to eight random corners. The outline may cross itself, which does not matter
            // here: storage is tested, not geometry.
            DLine2 fp(3 + pick(6));
            for (DPoint2& p : fp)
                p.Set(coord(500000), coord(5000000));
            // The footprint has to be set before the edges are filled, since the loop below runs
            // over the edges it gives the level.
            b->SetFootprint(l, fp);
            koLevel* level = b->GetLevel(l);
            level->m_storyCount = 1 + pick(5);
            level->m_storyHeight = 2.5f + pick(8) * 0.25f;
            for (int e = 0; e < level->NumEdges(); ++e)
            {
                koEdge* edge = level->GetEdge(e);
                edge->SetElementsFromCounts(pick(2), pick(4), materials[pick(3)]);
                edge->m_color = RGBi(static_cast<short>(pick(256)), static_cast<short>(pick(256)),
                                     static_cast<short>(pick(256)));
                // About a third of the edges get a slope from 0 to 90; the rest stand upright at
                // 90.
                edge->m_slope = pick(3) == 0 ? pick(91) : 90;
                edge->m_eaveLength = pick(3) * 0.25f;
                if (pick(5) == 0)
                    edge->m_facade = "facades/shop front.png";
            }
        }
        b->SetElevationOffset(pick(4) * 0.5f);
        b->SetAbsolute(pick(4) == 0);
        // The ampersand and angle brackets have to be escaped by the writer and restored by the
        // reader.
        b->AppendTag("name", "Smith & Sons <Bakery>");
        b->AppendTag("year", "1904");
        a.PushBack(b);

        koFence* f = a.CreateFence();
        f->ApplyPreset(pick(FP_NUM_PRESETS));
        // About one fence in four has its preset connection replaced by a profile. Profile and
        // material are set along with the type because ExpectSameFence compares both for this
        // type.
        if (pick(4) == 0)
        {
            f->m_params.m_connectType = FCT_PROFILE;
            f->m_params.m_connectProfile = "profiles/berm";
            f->m_params.m_connectMaterial = "grass";
        }
        // Stays false for a fence without a connection. ExpectSameFence compares this flag for
        // every fence, whatever its connection type.
        f->m_params.m_constantTop = f->m_params.m_connectType != FCT_NONE && pick(2);
        // Counts down from a single draw, which gives two to six points. Writing the draw into the
        // loop condition would draw again on each pass.
        for (int p = 2 + pick(5); p > 0; --p)
            f->m_path.PushBack(DPoint2(coord(500000), coord(5000000)));
        a.PushBack(f);

        koStructInstance* m = a.CreateInstance();
        m->m_location.Set(coord(500000), coord(5000000));
        m->m_rotation = pick(2) * 1.5f;
        m->m_scale = pick(2) ? 1.0f : 2.5f;
        // ExpectSameInstance looks these two tags up by position, so their order and texts have to
        // match there.
        m->AppendTag("filename", "models/tower.osg");
        m->AppendTag("label", "a&<b");
        a.PushBack(m);
    }
}

// The arguments are not interchangeable: a is the structure as built or read whole, b the one
// under test, which alone is held to the default material and the width of -1. The size checks are
// ASSERTs so that no index runs past the shorter side; a failed one leaves this helper, not the
// calling test.
void ExpectSameBuilding(const koBuilding& a, const koBuilding& b)
{
    ASSERT_EQ(a.NumLevels(), b.NumLevels());
    EXPECT_EQ(a.GetElevationOffset(), b.GetElevationOffset());
    EXPECT_EQ(a.GetAbsolute(), b.GetAbsolute());
    for (int l = 0; l < a.NumLevels(); ++l)
    {
        const koLevel* la = a.GetLevel(l);
        const koLevel* lb = b.GetLevel(l);
        EXPECT_EQ(la->m_storyCount, lb->m_storyCount);
        EXPECT_EQ(la->m_storyHeight, lb->m_storyHeight);
        ASSERT_EQ(la->GetFootprint().GetSize(), lb->GetFootprint().GetSize());
        for (int i = 0; i < la->GetFootprint().GetSize(); ++i)
            EXPECT_EQ(la->GetFootprint()[i], lb->GetFootprint()[i]);
        ASSERT_EQ(la->NumEdges(), lb->NumEdges());
        for (int e = 0; e < la->NumEdges(); ++e)
        {
            const koEdge* ea = la->GetEdge(e);
            const koEdge* eb = lb->GetEdge(e);
            EXPECT_EQ(ea->m_color, eb->m_color);
            EXPECT_EQ(ea->m_slope, eb->m_slope);
            EXPECT_EQ(ea->m_eaveLength, eb->m_eaveLength);
            EXPECT_STREQ(ea->m_facade.c_str(), eb->m_facade.c_str());
            // An edge written without material reads back with the default "Siding".
            EXPECT_STREQ(ea->m_material ? ea->m_material->c_str() : "Siding", eb->m_material->c_str());
            ASSERT_EQ(ea->NumElements(), eb->NumElements());
            for (int k = 0; k < ea->NumElements(); ++k)
            {
                EXPECT_EQ(ea->GetElement(k).m_type, eb->GetElement(k).m_type);
                EXPECT_EQ(ea->GetElement(k).m_begin, eb->GetElement(k).m_begin);
                EXPECT_EQ(ea->GetElement(k).m_end, eb->GetElement(k).m_end);
                EXPECT_EQ(eb->GetElement(k).m_width, -1.0f); // widths are not in the file
            }
        }
    }
    ASSERT_EQ(a.NumTags(), b.NumTags());
    // Tags are compared in order and by value only, so a changed tag name is not noticed here.
    for (int t = 0; t < a.NumTags(); ++t)
        EXPECT_STREQ(a.TagAt(t)->value.c_str(), b.TagAt(t)->value.c_str());
}

// Compares only settings that have an effect. With post type "none" the post values are passed
// over, and the connection values are compared for the surface and profile types alone, so a
// difference in an idle field is no failure.
void ExpectSameFence(const koFence& a, const koFence& b)
{
    ASSERT_EQ(a.m_path.GetSize(), b.m_path.GetSize());
    for (int i = 0; i < a.m_path.GetSize(); ++i)
        EXPECT_EQ(a.m_path[i], b.m_path[i]);
    const FenceParams &p = a.m_params, &q = b.m_params;
    EXPECT_STREQ(p.m_postType.c_str(), q.m_postType.c_str());
    if (p.m_postType != "none")
    {
        EXPECT_EQ(p.m_postSpacing, q.m_postSpacing);
        EXPECT_EQ(p.m_postHeight, q.m_postHeight);
        EXPECT_EQ(p.m_postSize[0], q.m_postSize[0]);
        EXPECT_STREQ(p.m_postExtension.c_str(), q.m_postExtension.c_str());
    }
    EXPECT_EQ(p.m_connectType, q.m_connectType);
    if (p.m_connectType == FCT_SURFACE)
    {
        EXPECT_STREQ(p.m_connectMaterial.c_str(), q.m_connectMaterial.c_str());
        EXPECT_EQ(p.m_connectTop, q.m_connectTop);
        EXPECT_EQ(p.m_connectBottom, q.m_connectBottom);
        EXPECT_EQ(p.m_connectWidth, q.m_connectWidth);
        EXPECT_EQ(p.m_connectSlope, q.m_connectSlope);
    }
    if (p.m_connectType == FCT_PROFILE)
    {
        EXPECT_STREQ(p.m_connectProfile.c_str(), q.m_connectProfile.c_str());
        EXPECT_STREQ(p.m_connectMaterial.c_str(), q.m_connectMaterial.c_str()); // drawn in it
    }
    EXPECT_EQ(p.m_constantTop, q.m_constantTop);
    EXPECT_EQ(b.NumTags(), 0); // fence tags are not read back
}

// Fits only instances made by FillRandom, since it expects exactly that function's two tags in
// their order. Other instances go through ExpectSameStructure.
void ExpectSameInstance(const koStructInstance& a, const koStructInstance& b)
{
    EXPECT_EQ(a.m_location, b.m_location);
    EXPECT_EQ(a.m_rotation, b.m_rotation);
    EXPECT_EQ(a.m_scale, b.m_scale);
    ASSERT_EQ(b.NumTags(), 2);
    EXPECT_STREQ(b.TagAt(0)->value.c_str(), "models/tower.osg");
    EXPECT_STREQ(b.TagAt(1)->value.c_str(), "a&<b");
}
} // namespace

TEST(StructureFile, ColourTexts)
{
    // The text is read in pairs at fixed positions. In "ff8" the second pair is the single digit 8
    // and the third is missing, which gives 255, 8, 0. In "zz8000" the unreadable pair counts as 0
    // and the next is still taken from its own place, which gives 128 for green.
    const std::vector<std::pair<const char*, RGBi>> hex = {
        {"ff8000", RGBi(255, 128, 0)}, {"0a0b0c", RGBi(10, 11, 12)}, {"ff8", RGBi(255, 8, 0)}, {"f", RGBi(15, 0, 0)},
        {"", RGBi(0, 0, 0)},           {"zz8000", RGBi(0, 128, 0)},
    };
    for (const auto& c : hex)
    {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(ParseColorHex(c.first), c.second);
    }
    EXPECT_EQ(ParseColorDecimal("200 180 160"), RGBi(200, 180, 160));
    // Components that the text does not have become 0.
    EXPECT_EQ(ParseColorDecimal("7"), RGBi(7, 0, 0));
}

// The word "structures" at byte 24 or 26 selects the older reader, which then refuses these root
// names. Other files go to the newer reader, which accepts even the root <a/>.
TEST(StructureFile, SniffingChoosesTheForm)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        bool gzip;
        bool ok;
    };
    // The first line with its newline takes 22 bytes and the bracket sits at 22, so one letter
    // before "structures" puts the word at 24, two at 25 and three at 26.
    const std::vector<Case> cases = {
        {"structures at 24", "<?xml version=\"1.0\"?>\n<astructures/>", false, false},
        {"structures at 26", "<?xml version=\"1.0\"?>\n<abcstructures/>", false, false},
        {"structures at 24, gzip", "<?xml version=\"1.0\"?>\n<astructures/>", true, false},
        {"structures at 25", "<?xml version=\"1.0\"?>\n<abstructures/>", false, true},
        {"short file", "<a/>", false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = Path("sniff.kost");
        if (c.gzip)
            WriteGzip(path, c.bytes);
        else
            xmltest::WriteFile(path, c.bytes);
        koStructureArray a;
        kotest::LogCapture log;
        EXPECT_EQ(a.ReadStructureFile(path.c_str()), c.ok);
        if (!c.ok)
        {
            // The text of the message shows that the older reader refused the root; a false return
            // alone could also come from a file that did not open.
            EXPECT_NE(log.Text().find("XML Error: Root element name is "), std::string::npos) << log.Text();
        }
    }
}

TEST(StructureFile, OlderForm)
{
    TestMaterials materials;
    const std::string path = Path("older.kost");
    xmltest::WriteFile(path, kOlderForm);
    // Gives the global converter a recognisable origin, (100, 250), before the read, so that a
    // read that set it anew would be noticed.
    WorldConverter.Configure(1, DRect2(100.0, 300.0, 200.0, 250.0));
    koStructureArray a;
    kotest::LogCapture log;
    ASSERT_TRUE(a.ReadStructureFile(path.c_str()));
    EXPECT_STREQ(a.GetFileName().c_str(), path.c_str());
    EXPECT_EQ(a.GetProjection().UTMZone(), 32);
    // The terrain's converter is left alone.
    EXPECT_EQ(WorldConverter.GetOrigin(), DPoint2(100.0, 250.0));
    ASSERT_EQ(a.GetSize(), 6);

    ASSERT_EQ(a[0]->GetKind(), ST_BUILDING);
    auto* b = static_cast<koBuilding*>(a[0]);
    // Both stories share level 0, and the roof is a level of its own on top, so two stories and a
    // roof make two levels.
    ASSERT_EQ(b->NumLevels(), 2);
    EXPECT_EQ(b->GetLevel(0)->m_storyCount, 2);
    DRect2 r;
    ASSERT_TRUE(b->GetBoundingRect(r));
    EXPECT_DOUBLE_EQ(r.Width(), 10.0);
    EXPECT_DOUBLE_EQ(r.Height(), 10.0);
    // A rect without a size becomes 10 by 10, centred on its reference point: 1000 - 5 = 995.
    EXPECT_DOUBLE_EQ(r.left, 995.0);
    const koEdge* wall = b->GetLevel(0)->GetEdge(0);
    EXPECT_EQ(wall->CountElementsOfType(WFT_WINDOW), 1); // one per full 6 m
    EXPECT_STREQ(wall->m_material->c_str(), "Siding");
    EXPECT_EQ(wall->m_color, RGBi(200, 180, 160));
    const koLevel* roof = b->GetLevel(1);
    // In a gable roof two opposite edges slope and the two between them stand upright. The sloping
    // ones take the roof colour and the upright ones the wall colour, as edges 0 and 1 show below.
    EXPECT_EQ(Slopes(roof), (std::vector<int>{15, 90, 15, 90}));
    EXPECT_EQ(roof->GetEdge(0)->m_color, RGBi(120, 40, 30));
    EXPECT_EQ(roof->GetEdge(1)->m_color, RGBi(200, 180, 160));

    auto* steel = static_cast<koFence*>(a[1]);
    ASSERT_EQ(steel->GetKind(), ST_FENCE);
    EXPECT_EQ(steel->m_path.GetSize(), 3);
    EXPECT_EQ(steel->m_params.m_connectType, FCT_SURFACE); // steel: preset 2, chain-link
    EXPECT_STREQ(steel->m_params.m_connectMaterial.c_str(), "chain-link");
    // The size in the file replaces that of the preset, and its text "0.1, 0.2" has a comma as
    // well as a space between the numbers.
    EXPECT_FLOAT_EQ(steel->m_params.m_postSize[1], 0.2f);
    auto* trusted = static_cast<koFence*>(a[2]);
    EXPECT_EQ(trusted->m_path.GetSize(), 2); // "num" says 5000; only the pairs present are read
    EXPECT_STREQ(trusted->m_params.m_postType.c_str(), "steel"); // other types: preset 1
    EXPECT_EQ(trusted->m_params.m_connectType, FCT_WIRE);

    auto* tower = static_cast<koStructInstance*>(a[3]);
    ASSERT_EQ(tower->GetKind(), ST_INSTANCE);
    EXPECT_EQ(tower->m_location, DPoint2(5, 6));
    EXPECT_FLOAT_EQ(tower->m_rotation, 0.5f);
    EXPECT_STREQ(tower->GetValueString("filename"), "tower.osg");
    EXPECT_STREQ(tower->GetValueString("itemname"), "Tower");
    auto* outside = static_cast<koStructInstance*>(a[4]);
    // Refusing the name costs only the tag. The instance stays in the array, so the structures
    // after it keep their positions.
    EXPECT_EQ(outside->FindTag("filename"), nullptr); // a name leading out of the data folders
    EXPECT_NE(log.Text().find("'../../etc/passwd' refused"), std::string::npos);

    auto* round = static_cast<koBuilding*>(a[5]);
    ASSERT_EQ(round->NumLevels(), 2); // stories -1 is ignored
    // The circle is stored as a polygon with 20 corners.
    EXPECT_EQ(round->GetLevel(0)->GetFootprint().GetSize(), 20);
}

// Each element of the document tries one special case, and the checks below address them by
// position: five fences at 0 to 4, two instances at 5 and 6 and the building at 7.
TEST(StructureFile, GmlCases)
{
    TestMaterials materials;
    const std::string path = Path("cases.kost");
    xmltest::WriteFile(path,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<StructureCollection>\n"
        "<Linear Height=\"1.75\"><Path><gml:coordinates>1,2 3,4</gml:coordinates></Path></Linear>\n"
        "<Linear><Connect Type=\"chain-link\" Top=\"2\"/><note>x</note></Linear>\n"
        "<Linear><Connect Type=\"3\" Profile=\"/etc/profile\"/></Linear>\n"
        "<Linear><Connect Type=\"wire\"/></Linear>\n"
        "<Linear><Connect Type=\"7\"/></Linear>\n"
        "<Imported><Location><gml:coordinates>9,8</gml:coordinates></Location>"
        "<Rotation>0.25</Rotation><Scale>3</Scale><filename>m.osg</filename></Imported>\n"
        "<Imported><Scale></Scale><Rotation>x</Rotation></Imported>\n"
        "<Building><Level FloorHeight=\"3\" StoryCount=\"2\"><Footprint><gml:MultiPolygon>"
        "<gml:coordinates>0,0 10,0 10,10</gml:coordinates></gml:MultiPolygon></Footprint>"
        "<Edge Material=\"Stucco\" Color=\"f\"><EdgeElement Type=\"Door\" End=\"0.7\"/></Edge>"
        "<Edge Facade=\"../secret.png\"/><Edge/><Edge Slope=\"10\"><EdgeElement/></Edge>"
        "</Level></Building>\n"
        "</StructureCollection>\n");
    koStructureArray a;
    kotest::LogCapture log;
    ASSERT_TRUE(a.ReadStructureFile(path.c_str()));
    ASSERT_EQ(a.GetSize(), 8);
    const FenceParams& pathOnly = static_cast<koFence*>(a[0])->m_params;
    EXPECT_STREQ(pathOnly.m_postType.c_str(), "none"); // reset, not the constructor's wood fence
    EXPECT_EQ(pathOnly.m_connectType, FCT_NONE);
    // The element has neither posts nor a connection, yet its Height goes into both the post
    // height and the top of the connection.
    EXPECT_FLOAT_EQ(pathOnly.m_postHeight, 1.75f);
    EXPECT_FLOAT_EQ(pathOnly.m_connectTop, 1.75f);
    EXPECT_EQ(static_cast<koFence*>(a[0])->m_path.GetSize(), 2);
    // A connect type may be a material name. "chain-link" then stands for a surface made of that
    // material.
    EXPECT_EQ(static_cast<koFence*>(a[1])->m_params.m_connectType, FCT_SURFACE);
    EXPECT_STREQ(static_cast<koFence*>(a[1])->m_params.m_connectMaterial.c_str(), "chain-link");
    EXPECT_EQ(static_cast<koFence*>(a[1])->NumTags(), 0);
    // A connect type may also be a number, here 3 for a profile. The absolute path is refused
    // while the type is kept, so the fence has a profile connection with an empty profile name.
    EXPECT_EQ(static_cast<koFence*>(a[2])->m_params.m_connectType, FCT_PROFILE);
    EXPECT_TRUE(static_cast<koFence*>(a[2])->m_params.m_connectProfile.IsEmpty()); // refused
    EXPECT_EQ(static_cast<koFence*>(a[3])->m_params.m_connectType, FCT_WIRE);
    EXPECT_EQ(static_cast<koFence*>(a[4])->m_params.m_connectType, FCT_NONE); // 7 is no type
    EXPECT_NE(log.Text().find("connect type 7 is not known"), std::string::npos);

    auto* m = static_cast<koStructInstance*>(a[5]);
    EXPECT_EQ(m->m_location, DPoint2(9, 8));
    EXPECT_FLOAT_EQ(m->m_rotation, 0.25f);
    EXPECT_FLOAT_EQ(m->m_scale, 3.0f);
    // Location, rotation and scale go into fields of the instance. Only an element that is none of
    // these, here the file name, is kept as a tag.
    ASSERT_EQ(m->NumTags(), 1);
    EXPECT_STREQ(m->GetValueString("filename"), "m.osg");

    auto* blank = static_cast<koStructInstance*>(a[6]);
    EXPECT_FLOAT_EQ(blank->m_scale, 1.0f); // no number: the value stays
    EXPECT_FLOAT_EQ(blank->m_rotation, 0.0f);

    auto* b = static_cast<koBuilding*>(a[7]);
    ASSERT_EQ(b->NumLevels(), 1);
    const koLevel* level = b->GetLevel(0);
    // A level has one edge for each footprint corner, and three corners are given.
    ASSERT_EQ(level->NumEdges(), 3); // the fourth Edge has no side to describe: skipped
    EXPECT_STREQ(level->GetEdge(0)->m_material->c_str(), "Stucco");
    EXPECT_EQ(level->GetEdge(0)->m_color, RGBi(15, 0, 0)); // short colour text: not read past
    EXPECT_EQ(level->GetEdge(0)->NumElements(), 1);
    // A facade name that leads upwards is refused, but its edge still counts, so the next Edge
    // element describes side 2.
    EXPECT_TRUE(level->GetEdge(1)->m_facade.IsEmpty());
    // Slope 10 belongs to the skipped fourth Edge. Finding 90 here shows that it did not overwrite
    // the last real side.
    EXPECT_EQ(level->GetEdge(2)->m_slope, 90);
    EXPECT_STREQ(level->GetEdge(2)->m_material->c_str(), "Siding"); // no Material: the default
    const koMaterialDescriptorArray& global = materials.Array();
    ASSERT_EQ(global.GetSize(), 4); // the unknown material was added: plain, white
    EXPECT_EQ(global[3]->m_colorKind, MDC_PLAIN);
    EXPECT_EQ(global[3]->m_color, RGBi(255, 255, 255));
}

// A coordinate text reads as strtod reads it ("%lf,%lf"), whichever way the number is written.
TEST(StructureFile, CoordinatesReadAsStrtodReadsThem)
{
    // The texts reach the limits of double: 9007199254740993 is 2^53 + 1 and has to be rounded,
    // 1e-400 underflows and 1e999 overflows. Others try hexadecimal, a leading plus, missing
    // digits and an exponent without digits.
    const char* const texts[] = {
        "500046.7,5000047.7", "0.1,-0.2", "1e3,2.5E-1", "9007199254740993,4503599627370497.5",
        "2.2250738585072011e-308,1", "1e-400,5", "1e999,1", "0x10,1", "+1,2", "1.,.5", "-.5,-0",
        "1e,2", "1,e", "12345678901234567890123,0.30000000000000004441",
    };
    // One fence for each text, so that the index in the array is also the index in texts.
    std::string doc = "<?xml version=\"1.0\"?>\n<StructureCollection>\n";
    for (const char* t : texts)
        doc += std::string("<Linear><Path><gml:coordinates>") + t + "</gml:coordinates></Path></Linear>\n";
    doc += "</StructureCollection>\n";
    const std::string path = Path("numbers.kost");
    xmltest::WriteFile(path, doc);
    koStructureArray a;
    ASSERT_TRUE(a.ReadStructureFile(path.c_str()));
    // A text without a valid pair still yields its fence, only with an empty path; otherwise the
    // later indices would shift.
    ASSERT_EQ(a.GetSize(), static_cast<int>(std::size(texts)));
    for (size_t i = 0; i < std::size(texts); ++i)
    {
        SCOPED_TRACE(texts[i]);
        char* end;
        const double x = std::strtod(texts[i], &end);
        // The comma has to follow the first number directly. In "1e,2" strtod reads 1 and stops at
        // the e, so there is no pair.
        const bool pair = end != texts[i] && *end == ',';
        const char* q = end + 1;
        // The second number is read only after a comma was found. In "1,e" strtod then reads
        // nothing and leaves end at q, which the next check takes as no point.
        const double y = pair ? std::strtod(q, &end) : 0.0;
        const DLine2& line = static_cast<koFence*>(a[static_cast<int>(i)])->m_path;
        if (!pair || end == q)
        {
            EXPECT_EQ(line.GetSize(), 0);
            continue;
        }
        ASSERT_EQ(line.GetSize(), 1);
        // Equality also holds for the infinity from 1e999, so overflow needs no case of its own.
        // It does not tell -0 from 0.
        EXPECT_EQ(line[0].x, x);
        EXPECT_EQ(line[0].y, y);
    }
}

TEST(StructureFile, FailuresKeepWhatWasRead)
{
    koStructureArray a;
    // A file that cannot be opened leaves the array as it was, with its default name.
    EXPECT_FALSE(a.ReadStructureFile(Path("missing.kost").c_str()));
    EXPECT_STREQ(a.GetFileName().c_str(), "Untitled.kost");

    const std::string path = Path("cut.kost");
    // The text breaks off inside the building's footprint, after one complete instance.
    xmltest::WriteFile(path, "<?xml version=\"1.0\"?>\n<StructureCollection>\n"
                             "<Imported><Location><gml:coordinates>1,2</gml:coordinates></Location></Imported>\n"
                             "<Building><Level><Footprint>");
    kotest::LogCapture log;
    EXPECT_FALSE(a.ReadStructureFile(path.c_str())); // the open building is not leaked
    // The finished instance stays although the read returned false, and the half-read building is
    // not added. The count also shows that the earlier failed read on this array left nothing
    // behind.
    EXPECT_EQ(a.GetSize(), 1);
    EXPECT_NE(log.Text().find("XML Error: "), std::string::npos);
}

// Each array is written plain and packed, and each file is read back and compared structure by
// structure. What was read is then written, read and written once more, so that differences which
// the field comparisons pass over show up as different bytes.
TEST(StructureFile, RoundTripOfRandomStructures)
{
    TestMaterials materials;
    for (unsigned seed : {1u, 2u, 3u})
    {
        SCOPED_TRACE(seed);
        koStructureArray original;
        FillRandom(original, seed);
        const std::string first = Path("first.kost"), again = Path("again.kost"), packed = Path("packed.kost");
        // The second argument selects gzip: false writes the text as it is, true packs it.
        ASSERT_TRUE(original.WriteStructureFile(first.c_str(), false));
        ASSERT_TRUE(original.WriteStructureFile(packed.c_str(), true));

        for (const std::string& source : {first, packed})
        {
            koStructureArray read;
            ASSERT_TRUE(read.ReadStructureFile(source.c_str())); // well-formed, both plain and gzip
            ASSERT_EQ(read.GetSize(), original.GetSize());
            EXPECT_TRUE(read.GetProjection().IsSame(&original.GetProjection()));
            for (int i = 0; i < original.GetSize(); ++i)
            {
                SCOPED_TRACE(i);
                // Must hold before the casts below, which trust the kind of the original for both
                // sides.
                ASSERT_EQ(read[i]->GetKind(), original[i]->GetKind());
                switch (original[i]->GetKind())
                {
                case ST_BUILDING:
                    ExpectSameBuilding(*static_cast<koBuilding*>(original[i]), *static_cast<koBuilding*>(read[i]));
                    break;
                case ST_FENCE:
                    ExpectSameFence(*static_cast<koFence*>(original[i]), *static_cast<koFence*>(read[i]));
                    break;
                default:
                    ExpectSameInstance(*static_cast<koStructInstance*>(original[i]),
                                       *static_cast<koStructInstance*>(read[i]));
                }
            }
            ASSERT_TRUE(read.WriteStructureFile(again.c_str(), false));
            koStructureArray reread;
            ASSERT_TRUE(reread.ReadStructureFile(again.c_str()));
            const std::string twice = Path("twice.kost");
            ASSERT_TRUE(reread.WriteStructureFile(twice.c_str(), false));
            // Equal bytes here mean that a further read and write changes nothing. The comparison
            // with the first file below is stricter: the first read must not have lost anything
            // that the writer puts out.
            EXPECT_EQ(xmltest::ReadBytes(again), xmltest::ReadBytes(twice));
            // For the packed source the plain file serves as the reference too, since both have to
            // hold the same text.
            EXPECT_EQ(xmltest::ReadBytes(again), xmltest::ReadBytes(first));
        }
    }
}

TEST(StructureFile, NumbersInTheCLocaleWhateverTheHosts)
{
    TestMaterials materials;
    koStructureArray original;
    FillRandom(original, 7);
    const std::string path = Path("comma.kost");
    // Declared outside the block so that the result can be compared after the comma locale object
    // is gone.
    koStructureArray read;
    {
        kotest::CommaLocale comma;
        ASSERT_TRUE(original.WriteStructureFile(path.c_str(), false));
        // The read belongs under the comma locale as well: a number parser that follows the locale
        // would stop at the point and take 2.75 as 2.
        ASSERT_TRUE(read.ReadStructureFile(path.c_str()));
        // An element written on its own, outside the file writer, too.
        koStructInstance m;
        m.SetElevationOffset(1.5f);
        OutputTarget target;
        target.file = std::fopen(Path("element.xml").c_str(), "wb");
        m.WriteXmlElement(target);
        // Closing the file writes out the buffered text, which is read back below.
        std::fclose(target.file);
    }
    // The value 1.5 is written with two decimals and a point, whatever the locale says.
    EXPECT_NE(xmltest::ReadBytes(Path("element.xml")).find("ElevationOffset=\"1.50\""), std::string::npos);
    EXPECT_NE(xmltest::ReadBytes(path).find("FloorHeight=\""), std::string::npos);
    EXPECT_EQ(xmltest::ReadBytes(path).find("0000,"), std::string::npos); // no "3,000000"
    ASSERT_EQ(read.GetSize(), original.GetSize());
    ExpectSameBuilding(*static_cast<koBuilding*>(original[0]), *static_cast<koBuilding*>(read[0]));
}

namespace
{
// Picks the comparison by kind. The null checks come first, so a structure that could not be read
// is reported instead of dereferenced. Instances are compared here by their fields and number of
// tags, because ExpectSameInstance insists on the tag texts of FillRandom.
void ExpectSameStructure(const koStructure* a, const koStructure* b)
{
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(a->GetKind(), b->GetKind());
    if (a->GetKind() == ST_BUILDING)
        ExpectSameBuilding(*static_cast<const koBuilding*>(a), *static_cast<const koBuilding*>(b));
    else if (a->GetKind() == ST_FENCE)
        ExpectSameFence(*static_cast<const koFence*>(a), *static_cast<const koFence*>(b));
    else
    {
        const auto* x = static_cast<const koStructInstance*>(a);
        const auto* y = static_cast<const koStructInstance*>(b);
        EXPECT_EQ(x->m_location, y->m_location);
        EXPECT_EQ(x->m_rotation, y->m_rotation);
        EXPECT_EQ(x->m_scale, y->m_scale);
        EXPECT_EQ(x->NumTags(), y->NumTags());
    }
}

// Indexed and then read one by one, a file gives what the whole read gives: the same
// structures in the same order, each index extent the structure's own.
void ExpectIndexedAsRead(const std::string& path)
{
    // The whole read is the reference for everything below.
    koStructureArray whole;
    ASSERT_TRUE(whole.ReadStructureFile(path.c_str()));
    StructureFileIndex index;
    ASSERT_TRUE(IndexStructureFile(path.c_str(), index));
    koStructureArray head;
    // The head comes after the index and before the single structures, since it is handed to each
    // ReadIndexedStructure call. It carries the projection, and it may already hold structures of
    // its own.
    ASSERT_TRUE(ReadStructureFileHead(&head, index));
    EXPECT_TRUE(head.GetProjection().IsSame(&whole.GetProjection()));
    // Structures in the head and entries in the index have to add up to the whole file, with none
    // missing and none counted twice.
    ASSERT_EQ(head.GetSize() + static_cast<int>(index.entries.size()), whole.GetSize());
    for (size_t e = 0; e < index.entries.size(); ++e)
    {
        SCOPED_TRACE(e);
        // The head's structures come first in the whole array, so the entries start behind them:
        // with two in the head, entry 0 is whole[2].
        const koStructure* w = whole[head.GetSize() + static_cast<int>(e)];
        EXPECT_EQ(index.entries[e].kind, w->GetKind());
        DRect2 extent;
        // A structure without a bounding rectangle must be marked as such in the index. The extent
        // is compared only if there is one.
        ASSERT_EQ(index.entries[e].hasExtent, w->GetBoundingRect(extent));
        if (index.entries[e].hasExtent)
        {
            // Compared exactly: the index has to arrive at the same doubles as the whole read, not
            // merely close to them.
            EXPECT_EQ(index.entries[e].extent.left, extent.left);
            EXPECT_EQ(index.entries[e].extent.top, extent.top);
            EXPECT_EQ(index.entries[e].extent.right, extent.right);
            EXPECT_EQ(index.entries[e].extent.bottom, extent.bottom);
        }
        // The structure returned belongs to the caller and is not held by the head, so the
        // unique_ptr deletes it at the end of each pass.
        std::unique_ptr<koStructure> read(ReadIndexedStructure(&head, index, e));
        ExpectSameStructure(w, read.get());
    }
}
} // namespace

TEST(StructureFile, IndexedStructuresReadAsTheWholeFileReads)
{
    TestMaterials materials;
    for (unsigned seed : {1u, 2u})
    {
        SCOPED_TRACE(seed);
        koStructureArray original;
        FillRandom(original, seed);
        const std::string plain = Path("indexed.kost"), packed = Path("indexed.kost.gz");
        ASSERT_TRUE(original.WriteStructureFile(plain.c_str(), false));
        ASSERT_TRUE(original.WriteStructureFile(packed.c_str(), true));
        // The same structures go through the index in plain and in packed form.
        ExpectIndexedAsRead(plain);
        ExpectIndexedAsRead(packed);
    }
    // Unusual but plain: nested footprint elements, edges beyond the footprint, empty and
    // self-closing parts, a building without levels, a level without a footprint.
    const std::string odd = Path("odd.kost");
    xmltest::WriteFile(odd,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<StructureCollection xmlns:gml=\"g\">\n"
        "<SRS>LOCAL_CS[&quot;x&quot;]</SRS>\n"
        "<Linear Height=\"1.75\"><Path><gml:coordinates>1,2 3,4</gml:coordinates></Path>"
        "<Path><gml:coordinates>5,6</gml:coordinates></Path></Linear>\n"
        "<Linear><Connect Type=\"chain-link\" Top='2'/><note>x</note></Linear>\n"
        "<Imported><Location><gml:coordinates>9,8</gml:coordinates></Location>"
        "<Rotation>0.25</Rotation><filename>m&amp;n.osg</filename></Imported>\n"
        "<Imported/>\n"
        "<Building/>\n"
        "<Building><Level/><Level StoryCount=\"3\"><Footprint/></Level></Building>\n"
        "<Building ElevationOffset=\"2\"><Level FloorHeight=\"3\" StoryCount=\"2\"><Footprint><gml:MultiPolygon>"
        "<gml:coordinates>0,0 10,0 10,10</gml:coordinates></gml:MultiPolygon></Footprint>"
        "<Edge Material=\"Stucco\" Color=\"f\"><EdgeElement Type=\"Door\" End=\"0.7\"/></Edge>"
        "<Edge Material=\"Beyond\"/><Edge/><Edge Material=\"Beyond the footprint\" Slope=\"10\"/>"
        "</Level><Level><Footprint><gml:coordinates>-5,-5 20,0 20,30 0,12</gml:coordinates></Footprint>"
        "</Level><name>a &lt; b</name></Building>\n"
        "</StructureCollection>\n");
    ExpectIndexedAsRead(odd);
    // The head makes the edge materials the whole read makes, in its order, before any structure
    // is read; an edge beyond the footprint names none.
    TestMaterials fresh;
    StructureFileIndex index;
    ASSERT_TRUE(IndexStructureFile(odd.c_str(), index));
    koStructureArray head;
    ASSERT_TRUE(ReadStructureFileHead(&head, index));
    const koMaterialDescriptorArray& global = fresh.Array();
    // Three materials are there at the start, and the file adds two.
    ASSERT_EQ(global.GetSize(), 5);
    EXPECT_STREQ(global[3]->GetName()->c_str(), "Stucco");
    // The triangle has three sides, so the second Edge, with the material "Beyond", still
    // describes one. It is the fourth Edge, "Beyond the footprint", that has no side and adds no
    // material.
    EXPECT_STREQ(global[4]->GetName()->c_str(), "Beyond");
}

// IndexStructureText returns false for text it does not handle, even where the file is valid XML.
// Each case puts one departure into an otherwise ordinary document.
TEST(StructureFile, UnusualFilesAreLeftToTheWholeRead)
{
    const std::string start = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<StructureCollection>\n";
    const std::string building = "<Building><Level><Footprint><gml:coordinates>0,0 1,0 1,1</gml:coordinates>"
                                 "</Footprint></Level></Building>\n";
    const std::string end = "</StructureCollection>\n";
    // Several cases are refusals by form, not by content: &#44; is just a comma to an XML parser,
    // and an SRS element is accepted before the structures, as in the file with odd parts above,
    // but not after them.
    const struct
    {
        const char* what;
        std::string text;
    } cases[] = {
        {"older form", kOlderForm},
        {"comment", start + "<!-- old -->" + building + end},
        {"entity in coordinates", start + "<Building><Level><Footprint><gml:coordinates>0&#44;0 1,0 1,1"
                                          "</gml:coordinates></Footprint></Level></Building>" + end},
        {"element inside coordinates", start + "<Building><Level><Footprint><gml:coordinates>0,0<b/> 1,0"
                                               "</gml:coordinates></Footprint></Level></Building>" + end},
        {"no root end", start + building},
        {"element after the structures", start + building + "<SRS>x</SRS>" + end},
        {"building in a building", start + "<Building><Building></Building></Building>" + end},
        {"same name nested", start + "<Building><Level><Level></Level></Level></Building>" + end},
        {"mismatched end", start + "<Building><Level></Footprint></Building>" + end},
        {"document type", "<!DOCTYPE StructureCollection>\n<StructureCollection>" + building + end},
        {"entity in a material", start + "<Building><Level><Footprint><gml:coordinates>0,0 1,0 1,1"
                                         "</gml:coordinates></Footprint><Edge Material=\"a&amp;b\"/></Level>"
                                         "</Building>" + end},
        {"another encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<StructureCollection>" + building +
                                 end},
        {"text after the root", start + building + end + "<x/>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        StructureFileIndex index;
        // The text is put into the index directly, so no file is needed. A new index for each case
        // keeps the results apart.
        index.text = c.text;
        EXPECT_FALSE(IndexStructureText(index));
    }
    // The counterpart to the cases: the same start, building and end without a departure are
    // indexed, so the refusals above do not come from these shared parts.
    StructureFileIndex plain;
    plain.text = start + building + building + end;
    ASSERT_TRUE(IndexStructureText(plain));
    // Two buildings with identical text count as two entries; duplicates are not merged.
    EXPECT_EQ(plain.entries.size(), 2u);
}
