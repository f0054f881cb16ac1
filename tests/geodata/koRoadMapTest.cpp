// SPDX-License-Identifier: MIT
// Road maps: RMF files of every version written byte by byte, the link filters, the traffic
// section, unused nodes, connection angles, and the writer's round trip.
#include "geodata/koRoadMap.h"

#include "geodata/BinaryReader.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>

namespace
{
struct FixtureLink
{
    // A positive highway makes the link a highway, while 0 and -1 do not. Surfaces 2 and 3 count
    // as dirt here and 5 as paved.
    int id, highway, surface;
    // These are 1-based positions in the node list, not node ids. Position 1 is the node stored
    // with id 100, so a valid value runs from 1 to kNodes.size().
    int start, end;
    std::vector<DPoint2> points;
};

// Nodes 1 (0, 0), 2 (100, 0), 3 (0, 100), 4 (200, 200); a dirt highway 10 from 1 to 2, a paved
// road 11 from 1 to 3, a dirt road 12 from 2 to 4; node 1 has signal lights on 10, a stop sign on
// 11 and a triple naming link 99, which it does not have.
const std::vector<DPoint2> kNodes = {{0, 0}, {100, 0}, {0, 100}, {200, 200}};
const std::vector<FixtureLink> kLinks = {
    {10, 66, 3, 1, 2, {{0, 0}, {50, 0}, {100, 0}}},
    {11, 0, 5, 1, 3, {{0, 0}, {0, 100}}},
    {12, -1, 2, 2, 4, {{100, 0}, {150, 100}, {200, 200}}},
};

// Builds the whole file in memory, choosing each field's layout from the version number. Without
// endMarker the bytes stop after the traffic section; links can be swapped for a damaged set while
// the nodes and traffic stay the same.
std::vector<unsigned char> Rmf(const std::string& version, bool endMarker = true,
                               const std::vector<FixtureLink>& links = kLinks)
{
    const double v = std::atof(version.c_str());
    // The limit is just below 1.8, so "1.8" already gets double coordinates and only older
    // versions such as "1.7" get integers.
    const bool ints = v < 1.7999999523162842;
    ByteWriter w;
    std::string header = "RMFFile" + version;
    // The header has a fixed width of 11 bytes. "RMFFile1.7" has 10 characters and gains one NUL,
    // while "RMFFile1.89" fills the field with no terminator.
    header.resize(11, '\0');
    w.PutBytes(header.data(), 11);
    if (ints)
        w.Put<int32_t>(32);
    else if (v < 1.9)
    {
        w.Put<int32_t>(1);
        w.Put<int32_t>(32);
        w.Put<int32_t>(6326);
    }
    else
    {
        // Zone 33 differs from the 32 written for older versions, so a test can tell whether the
        // zone came from the WKT or from the plain integers.
        koProjection p;
        p.SetSimple(true, 33, 6326);
        char* wkt = nullptr;
        p.exportToWkt(&wkt);
        // The text is copied before CPLFree releases the buffer that exportToWkt allocated.
        const std::string text = wkt;
        CPLFree(wkt);
        w.Put(static_cast<int32_t>(text.size()));
        w.PutBytes(text.data(), text.size());
    }
    // Extents switch from integers to doubles at 1.9, later than the node coordinates do, and the
    // order of the four sides changes too. Versions 1.8 and 1.89 therefore mix integer extents
    // with double points.
    if (v < 1.9)
        for (int32_t e : {200, 200, 0, 0}) // right, top, left, bottom
            w.Put(e);
    else
        for (double e : {0.0, 200.0, 0.0, 200.0}) // left, right, bottom, top
            w.Put(e);
    w.Put(static_cast<int32_t>(kNodes.size()));
    w.Put(static_cast<int32_t>(links.size()));
    // Section names are written with their terminating NUL: six characters plus one make 7 bytes
    // here.
    w.PutBytes("Nodes:", 7);
    auto point = [&](const DPoint2& p) {
        if (ints)
        {
            w.Put(static_cast<int32_t>(p.x));
            w.Put(static_cast<int32_t>(p.y));
        }
        else
        {
            w.Put(p.x);
            w.Put(p.y);
        }
    };
    for (size_t i = 0; i < kNodes.size(); ++i)
    {
        // Ids start at 100 so that they can never be confused with the 1-based node numbers used
        // by links and traffic.
        w.Put(static_cast<int32_t>(100 + i));
        point(kNodes[i]);
    }
    w.PutBytes("Roads:", 7);
    for (const FixtureLink& l : links)
    {
        w.Put<int32_t>(l.id);
        w.Put<int32_t>(l.highway);
        w.Put(7.5f);
        w.Put<int32_t>(2);
        w.Put<int32_t>(l.surface);
        // Before 1.89 the flags sit in the upper 16 bits. The reader has to shift them down,
        // because the tests expect 0x41 from every version.
        w.Put<int32_t>(v < 1.89 ? (0x41 << 16) : 0x41);
        // There are three layouts here: two extra integers before 1.89, nothing for 1.89 and 1.9,
        // and five floats from 2.0 on. The fourth float, 3.5, is the lane width; older files leave
        // the reader's 3.3 in place.
        if (v < 1.89)
        {
            w.Put<int32_t>(0);
            w.Put<int32_t>(0);
        }
        else if (v >= 2.0)
            for (float f : {2.0f, 0.2f, 2.5f, 3.5f, 1.0f})
                w.Put(f);
        w.Put(static_cast<int32_t>(l.points.size()));
        for (const DPoint2& p : l.points)
            if (v < 1.89 && ints)
                point(p);
            else
            {
                w.Put(p.x);
                w.Put(p.y);
            }
        w.Put<int32_t>(l.start);
        w.Put<int32_t>(l.end);
    }
    w.PutBytes("Traffic:", 9);
    // Each node gets a record even when it has no controls, in which case the trailing count is 0.
    // For node 1 the count is 3 triples, so nine integers follow, each triple starting with a link
    // id and a control type.
    for (int32_t n = 1; n <= static_cast<int32_t>(kNodes.size()); ++n)
    {
        w.Put(n);
        w.Put<int32_t>(0);
        if (n == 1)
        {
            w.Put<int32_t>(3);
            for (int32_t t : {10, 1, 0, 11, 2, 0, 99, 1, 0})
                w.Put(t);
        }
        else
            w.Put<int32_t>(0);
    }
    if (endMarker)
        w.PutBytes("End RMF", 8);
    return w.bytes;
}

// Every call writes the same file name, so a later call in the same directory replaces the earlier
// map. Load one before saving the next.
std::string Save(const kotest::TempDir& dir, const std::vector<unsigned char>& bytes)
{
    ByteWriter w;
    w.bytes = bytes;
    const std::string path = dir.File("map.rmf");
    EXPECT_TRUE(w.WriteTo(path.c_str()));
    return path;
}

// A set ignores list order, so filter results can be compared without regard to the reversed
// lists.
std::set<int> LinkIds(const koRoadMap& map)
{
    std::set<int> ids;
    for (const TLink* l = map.GetFirstLink(); l; l = l->next)
        ids.insert(l->id);
    return ids;
}

// Searches by stored id (100 to 103 in the fixture) and gives nullptr when the node is absent, for
// example after it was removed.
TNode* NodeWithId(const koRoadMap& map, int id)
{
    for (TNode* n = map.GetFirstNode(); n; n = n->next)
        if (n->id == id)
            return n;
    return nullptr;
}
} // namespace

TEST(koRoadMap, EveryVersionReadsTheSameNetwork)
{
    kotest::TempDir dir;
    for (const char* version : {"1.7", "1.8", "1.89", "1.9", "2.0"})
    {
        SCOPED_TRACE(version);
        koRoadMap map;
        ASSERT_TRUE(map.ReadRoadFile(Save(dir, Rmf(version)).c_str(), true, true, true));
        EXPECT_EQ(map.NodeCount(), 4);
        EXPECT_EQ(map.LinkCount(), 3);
        EXPECT_EQ(map.GetFirstNode()->id, 103); // lists hold the file's order reversed
        EXPECT_EQ(map.GetFirstLink()->id, 12);
        ASSERT_TRUE(map.ExtentsValid());
        EXPECT_DOUBLE_EQ(map.GetExtents().right, 200);
        EXPECT_DOUBLE_EQ(map.GetExtents().bottom, 0);
        // The text comparison works for these versions: "1.89" sorts before "1.9" because '8' is
        // less than '9', and "2.0" sorts after both.
        EXPECT_EQ(map.GetProjection().UTMZone(), std::string(version) >= "1.9" ? 33 : 32);

        // The file order 10, 11, 12 becomes 12, 11, 10 in the list, so link 10 is two steps from
        // the head.
        const TLink* dirtHighway = map.GetFirstLink()->next->next;
        EXPECT_EQ(dirtHighway->id, 10);
        EXPECT_EQ(dirtHighway->highwayNumber, 66);
        EXPECT_EQ(dirtHighway->flags, 0x41);
        EXPECT_EQ(dirtHighway->lanes, 2);
        EXPECT_FLOAT_EQ(dirtHighway->width, 7.5f);
        EXPECT_EQ(dirtHighway->GetSize(), 3);
        EXPECT_DOUBLE_EQ((*dirtHighway)[1].x, 50);
        EXPECT_FLOAT_EQ(dirtHighway->laneWidth, std::string(version) == "2.0" ? 3.5f : 3.3f);
        EXPECT_EQ(dirtHighway->startNode, NodeWithId(map, 100));

        // Node 1's traffic: signal lights on 10, a stop sign on 11; the triple for 99 is skipped.
        TNode* junction = NodeWithId(map, 100);
        ASSERT_NE(junction, nullptr);
        ASSERT_EQ(junction->ConnectionCount(), 2);
        EXPECT_TRUE(junction->HasSignalLights());
        // Connections keep the order in which the links were read, so index 0 is link 10 and index
        // 1 is link 11. An index outside the range gives 0 instead of failing.
        EXPECT_EQ(junction->ControlTypeAt(0), 1);
        EXPECT_EQ(junction->ControlTypeAt(1), 2);
        EXPECT_EQ(junction->ControlTypeAt(-1), 0);
        EXPECT_EQ(junction->ControlTypeAt(2), 0);
        EXPECT_FALSE(NodeWithId(map, 101)->HasSignalLights());
    }
}

TEST(koRoadMap, FiltersDropLinksByKind)
{
    kotest::TempDir dir;
    const std::string path = Save(dir, Rmf("2.0"));
    const struct
    {
        bool highways, paved, dirt;
        std::set<int> kept;
        const char* logged;
        // Nodes left without any link by the filter. With paved roads dropped, links 10 and 12
        // still use nodes 1, 2 and 4, so only node 3 is unused.
        int unusedNodes;
    } cases[] = {
        {true, true, true, {10, 11, 12}, nullptr, 0},
        {false, true, true, {11, 12}, "  Ignored links: 1 for being highways, done.\n", 0},
        {true, false, true, {10, 12}, "  Ignored links: 1 for being paved, done.\n", 1},
        {true, true, false, {11}, "  Ignored links: 2 for being dirt, done.\n", 2},
        {false, false, false, {}, "  Ignored links: 1 for being highways,  1 for being paved,  1 for being dirt, done.\n", 4},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.highways << c.paved << c.dirt);
        koRoadMap map;
        kotest::LogCapture log;
        ASSERT_TRUE(map.ReadRoadFile(path.c_str(), c.highways, c.paved, c.dirt));
        EXPECT_EQ(LinkIds(map), c.kept);
        if (c.logged)
        {
            EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
        }
        else
        {
            EXPECT_EQ(log.Text().find("Ignored"), std::string::npos);
        }
        // Removal runs while the log is still being captured, because its message reports the
        // removed count out of the four nodes present beforehand.
        EXPECT_EQ(map.RemoveUnusedNodes(), c.unusedNodes);
        EXPECT_NE(log.Text().find("   " + std::to_string(c.unusedNodes) + " of 4 removed\n"), std::string::npos);
        EXPECT_EQ(map.NodeCount(), 4 - c.unusedNodes);
    }
}

TEST(koRoadMap, FilesThatAreRefused)
{
    kotest::TempDir dir;
    std::vector<unsigned char> hugeCount = Rmf("2.0");
    std::vector<FixtureLink> onePoint = kLinks;
    // A link needs at least two points. This damages the second link, so the first one has already
    // been added when reading stops.
    onePoint[1].points.resize(1);
    std::vector<FixtureLink> badNode = kLinks;
    // Only four nodes exist, so 5 is one past the last valid number. The damaged link is the
    // third, which leaves two links in the map.
    badNode[2].end = 5;
    const struct
    {
        const char* name;
        std::vector<unsigned char> bytes;
        int linksLeft; // -1: the map is untouched (header refused)
    } cases[] = {
        {"version 1.6", Rmf("1.6"), -1},
        {"not RMF", {'R', 'M', 'X', 'F', 'i', 'l', 'e', '2', '.', '0', 0}, -1},
        {"no End RMF: the map is filled but the read fails", Rmf("2.0", false), 3},
        {"a link of one point", Rmf("2.0", true, onePoint), 1},
        {"a node number outside the nodes", Rmf("2.0", true, badNode), 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        koRoadMap map;
        EXPECT_FALSE(map.ReadRoadFile(Save(dir, c.bytes).c_str(), true, true, true));
        if (c.linksLeft >= 0)
        {
            EXPECT_EQ(map.LinkCount(), c.linksLeft);
        }
    }
    // Counts the file cannot hold, a truncated file, a WKT length beyond the file.
    std::vector<unsigned char> base = Rmf("2.0");
    // The cuts fall one byte into the WKT length, inside the WKT text, halfway through the file,
    // and one byte short of the end marker. The last works because the marker takes 8 bytes, so
    // removing 9 also splits the final traffic count.
    for (size_t cut : {size_t(12), size_t(40), base.size() / 2, base.size() - 9})
    {
        koRoadMap map;
        std::vector<unsigned char> shorter(base.begin(), base.begin() + static_cast<long>(cut));
        EXPECT_FALSE(map.ReadRoadFile(Save(dir, shorter).c_str(), true, true, true)) << cut;
    }
    std::vector<unsigned char> wktTooLong = base;
    // The WKT length follows the 11 header bytes. Read low byte first, these two bytes make
    // 0x7FFF, or 32767, which is more than the file holds.
    wktTooLong[11] = 0xFF;
    wktTooLong[12] = 0x7F;
    koRoadMap map;
    EXPECT_FALSE(map.ReadRoadFile(Save(dir, wktTooLong).c_str(), true, true, true));
}

TEST(TNode, ConnectionAnglesAndOrder)
{
    koRoadMap map;
    TNode* node = map.CreateNode();
    map.AddNode(node);
    node->position = DPoint2(10, 10);
    const struct
    {
        DPoint2 towards;
        bool atStart;
    } ends[] = {{{10 + std::cos(3.0), 10 + std::sin(3.0)}, true},
                {{10 + std::cos(0.5), 10 + std::sin(0.5)}, false},
                {{10 + std::cos(5.0), 10 + std::sin(5.0)}, true},
                {{0, 10}, true},   // west
                {{10, 0}, false}}; // south
    // The angle must come from the point next to the node: the second point if the link starts
    // here, the last but one if it ends here. The far point (99, 99) would give a wrong angle if
    // it were picked.
    for (const auto& e : ends)
    {
        TLink* link = map.CreateLink();
        map.AddLink(link);
        if (e.atStart)
        {
            link->PushBack(node->position);
            link->PushBack(e.towards);
            link->PushBack(DPoint2(99, 99));
        }
        else
        {
            link->PushBack(DPoint2(99, 99));
            link->PushBack(e.towards);
            link->PushBack(node->position);
        }
        node->AttachLink(link, e.atStart);
    }
    node->ComputeConnectionAngles();
    // Angles run counter-clockwise from east, so west is pi and south is 3 * pi / 2. Before
    // sorting, the indexes still follow the order of attachment.
    EXPECT_NEAR(node->ConnectionAngle(3), M_PI, 1e-6);
    EXPECT_NEAR(node->ConnectionAngle(4), 3 * M_PI / 2, 1e-6);
    node->OrderConnectionsByAngle();
    // Angles lie between 0 and 2 * pi. If 5.0 were reported as about -1.28, it would sort to the
    // front instead of the end.
    const double expected[] = {0.5, 3.0, M_PI, 3 * M_PI / 2, 5.0};
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(node->ConnectionAngle(i), expected[i], 1e-5) << i;
    // Index 4 is the last of the five connections. Writing to index 5 is refused with false, and
    // reading at -1 gives 0.
    EXPECT_TRUE(node->SetSignalStateAt(4, 2));
    EXPECT_EQ(node->SignalStateAt(4), 2);
    EXPECT_FALSE(node->SetSignalStateAt(5, 1));
    EXPECT_EQ(node->SignalStateAt(-1), 0);
}

TEST(koRoadMap, WriterRoundTrip)
{
    kotest::TempDir dir;
    koRoadMap map;
    ASSERT_TRUE(map.ReadRoadFile(Save(dir, Rmf("2.0")).c_str(), true, true, true));
    const std::string path = dir.File("again.rmf");
    ASSERT_TRUE(map.WriteRoadFile(path.c_str()));
    koRoadMap back;
    ASSERT_TRUE(back.ReadRoadFile(path.c_str(), true, true, true));
    ASSERT_EQ(back.NodeCount(), map.NodeCount());
    ASSERT_EQ(back.LinkCount(), map.LinkCount());
    // Walking both lists in step also checks order: reading reverses the file, so the writer must
    // put links out from tail to head. The loop stops at the shorter list, which is why the counts
    // are asserted first.
    for (const TLink *a = map.GetFirstLink(), *b = back.GetFirstLink(); a && b; a = a->next, b = b->next)
    {
        EXPECT_EQ(a->id, b->id);
        EXPECT_EQ(a->highwayNumber, b->highwayNumber);
        EXPECT_EQ(a->surfaceType, b->surfaceType);
        EXPECT_EQ(a->flags, b->flags);
        EXPECT_FLOAT_EQ(a->curbHeight, b->curbHeight);
        ASSERT_EQ(a->GetSize(), b->GetSize());
        for (int k = 0; k < a->GetSize(); ++k)
            EXPECT_EQ((*a)[k].x, (*b)[k].x);
        // The two maps hold separate node objects, so ids are compared rather than pointers.
        EXPECT_EQ(a->startNode->id, b->startNode->id);
        EXPECT_EQ(a->endNode->id, b->endNode->id);
    }
    EXPECT_TRUE(NodeWithId(back, 100)->HasSignalLights());
    EXPECT_EQ(NodeWithId(back, 100)->ControlTypeAt(1), 2);
    // A second write gives the same bytes.
    const std::string path2 = dir.File("third.rmf");
    // This writes the reloaded map, not the first one, so any value or order that drifts in a
    // write and read cycle shows up as a byte difference.
    ASSERT_TRUE(back.WriteRoadFile(path2.c_str()));
    std::vector<unsigned char> first, second;
    ASSERT_TRUE(ReadUtf8FileBytes(path.c_str(), first));
    ASSERT_TRUE(ReadUtf8FileBytes(path2.c_str(), second));
    EXPECT_EQ(first, second);
}
