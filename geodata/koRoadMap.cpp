// SPDX-License-Identifier: MIT
#include "geodata/koRoadMap.h"

#include "geodata/BinaryReader.h"
#include "geodata/DebugLog.h"
#include "geodata/LocaleGuard.h"

#include <cpl_conv.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

namespace
{
// A version text of "1.8" parses to the double 1.8, which lies just above this value, so such a
// file counts as 1.8 and not as older.
constexpr double kVersion18 = 1.7999999523162842; // 1.8 as the format's float
constexpr float kTwoPi = 6.2831855f;

// Callers pass a size that includes the terminating zero: "Nodes:" has six characters and is taken
// with 7, so the zero must match as well. The cursor moves past the marker only on a match.
bool TakeMarker(ByteCursor& in, const char* marker, size_t size)
{
    return in.Holds(size, 1) && std::memcmp(in.Here(), marker, size) == 0 && in.Skip(size);
}

// A point of a link or node: two int32 below version 1.8, two doubles from 1.8 on.
bool TakePoint(ByteCursor& in, double version, DPoint2& p)
{
    if (version < kVersion18)
    {
        int32_t x = 0, y = 0;
        if (!in.Get(x) || !in.Get(y))
            return false;
        p = DPoint2(x, y);
        return true;
    }
    return in.Get(p.x) && in.Get(p.y);
}

// Fills one link from its entry; false when the entry runs past the end of the file, has fewer
// than two points or names a node outside 1..nodes.
bool TakeLink(ByteCursor& in, double version, TLink& link, const std::vector<TNode*>& nodes)
{
    int32_t id = 0, highway = 0, lanes = 0, surface = 0, flags = 0, points = 0;
    float width = 0.0f;
    if (!in.Get(id) || !in.Get(highway) || !in.Get(width) || !in.Get(lanes) || !in.Get(surface) ||
        !in.Get(flags))
        return false;
    link.id = id;
    // The low 16 bits are read as a signed number, so a stored -1 (65535 after the mask) comes
    // back as -1, which means no highway.
    link.highwayNumber = static_cast<short>(highway & 0xFFFF);
    link.width = width;
    link.lanes = static_cast<unsigned short>(lanes & 0xFFFF);
    if (version < 1.89)
    {
        link.surfaceType = surface;
        // In these versions the flags sit in the upper half of the value: 0x00C00000 gives 0xC0,
        // which is 192. The cast to unsigned comes first so that the shift brings in zeros and not
        // copies of the sign bit.
        link.flags = static_cast<unsigned short>((static_cast<uint32_t>(flags) >> 16) & 0xFFFF);
        if (!in.Skip(8))
            return false;
    }
    else
    {
        link.surfaceType = static_cast<short>(surface & 0xFFFF);
        link.flags = static_cast<unsigned short>(flags & 0xFFFF);
        // The five widths exist in the file only from 2.0 on. A link from an older file keeps the
        // defaults it was constructed with, such as a lane width of 3.3.
        if (version >= 2.0 && !(in.Get(link.sidewalkWidth) && in.Get(link.curbHeight) &&
                                in.Get(link.parkingWidth) && in.Get(link.laneWidth) &&
                                in.Get(link.marginWidth)))
            return false;
    }
    const size_t pointSize = version < kVersion18 ? 8 : 16;
    // The count is tested against the bytes left before Reserve sees it, so a damaged count cannot
    // ask for a huge buffer. The test for fewer than two points also stops negative counts before
    // they are cast to unsigned.
    if (!in.Get(points) || points < 2 || !in.Holds(static_cast<uint64_t>(points), pointSize))
        return false;
    link.Empty();
    if (!link.Reserve(points))
        return false;
    for (int32_t i = 0; i < points; ++i)
    {
        DPoint2 p;
        // The result can be ignored because the bytes of all the points were checked above.
        TakePoint(in, version, p);
        link.PushBack(p);
    }
    int32_t start = 0, end = 0;
    if (!in.Get(start) || !in.Get(end))
        return false;
    const int32_t n = static_cast<int32_t>(nodes.size());
    // Node numbers start at 1 and follow the order of the file, so number 1 is nodes[0]. In a map
    // without nodes this test refuses every link.
    if (start < 1 || start > n || end < 1 || end > n)
        return false;
    // Only the link's own pointers are set here. ReadRoadFile attaches the link to the nodes after
    // deciding to keep it, so a dropped link leaves no connection behind.
    link.startNode = nodes[static_cast<size_t>(start - 1)];
    link.endNode = nodes[static_cast<size_t>(end - 1)];
    return true;
}
} // namespace

// ---- nodes and links ----------------------------------------------------------------------

TNode::~TNode() = default;

// The count must move together with the vector, because the index checks and RemoveUnusedNodes
// rely on the count. A link that starts and ends at the same node is attached twice, once for each
// end.
int TNode::AttachLink(TLink* link, bool atStart)
{
    NodeConnection c;
    c.link = link;
    c.atStart = atStart;
    _connections.push_back(c);
    ++_connectionCount;
    return static_cast<int>(_connections.size()) - 1;
}

int TNode::ControlTypeAt(int i) const
{
    // An index outside the connections gives 0, the same value as a connection without traffic
    // control, so a caller cannot tell the two apart.
    return i >= 0 && i < _connectionCount ? _connections[static_cast<size_t>(i)].trafficControl : 0;
}

int TNode::SignalStateAt(int i) const
{
    return i >= 0 && i < _connectionCount ? _connections[static_cast<size_t>(i)].signalState : 0;
}

bool TNode::SetSignalStateAt(int i, int state)
{
    if (i < 0 || i >= _connectionCount)
        return false;
    _connections[static_cast<size_t>(i)].signalState = state;
    return true;
}

bool TNode::HasSignalLights() const
{
    for (const NodeConnection& c : _connections)
        if (c.trafficControl == 1)
            return true;
    return false;
}

void TNode::ComputeConnectionAngles()
{
    for (NodeConnection& c : _connections)
    {
        const TLink* link = c.link;
        // Links of fewer than two points are refused by the reader; a hand-made one has no
        // direction and gets angle 0.
        if (!link || link->GetSize() < 2)
        {
            c.angle = 0.0f;
            continue;
        }
        // This is the neighbour of the link's end at this node. For a link of five points it is
        // index 1 when the link starts here and index 3 when it ends here, so the angle points
        // away from the node in both cases.
        const DPoint2& ref = c.atStart ? (*link)[1] : (*link)[link->GetSize() - 2];
        // The direction is measured from the node's position, not from the link's end point. atan2
        // answers in -pi to pi, and negative results are shifted up by a full turn: a link going
        // straight down gives -1.571 and is stored as 4.712.
        float a = static_cast<float>(std::atan2(ref.y - position.y, ref.x - position.x));
        if (a < 0.0f)
            a += kTwoPi;
        c.angle = a;
    }
}

// Sorting moves the connections, so an index returned earlier by AttachLink may name another
// connection afterwards. The angles are not refreshed when a node or link point moves later; call
// this again then.
void TNode::OrderConnectionsByAngle()
{
    ComputeConnectionAngles();
    if (_connections.size() < 2)
        return;
    bool swapped = true;
    // Passes repeat until one makes no swap. Angles 3, 1, 2 become 1, 2, 3 in the first pass, and
    // the second pass ends the loop. Equal angles are not swapped, which keeps their order and
    // lets the loop finish.
    while (swapped)
    {
        swapped = false;
        for (size_t i = 0; i + 1 < _connections.size(); ++i)
            if (_connections[i].angle > _connections[i + 1].angle)
            {
                std::swap(_connections[i], _connections[i + 1]);
                swapped = true;
            }
    }
}

TLink::~TLink() = default;

// Bits outside the argument keep their state: clearing 64 in the default 192 leaves 128.
void TLink::ChangeFlag(unsigned short bits, bool on)
{
    if (on)
        flags = static_cast<unsigned short>(flags | bits);
    else
        flags = static_cast<unsigned short>(flags & ~bits);
}

// ---- the map ------------------------------------------------------------------------------

koRoadMap::~koRoadMap()
{
    DeleteAll();
}

// The result belongs to the caller until AddNode puts it in the list. DeleteAll frees it with
// delete, so an override must allocate with new, and the same holds for CreateLink.
TNode* koRoadMap::CreateNode()
{
    return new TNode;
}

TLink* koRoadMap::CreateLink()
{
    return new TLink;
}

// Each successor is read before its element is deleted. Both list heads end up null, so calling
// this again is harmless. The extents, their valid flag and the projection stay as they were.
void koRoadMap::DeleteAll()
{
    while (_firstLink)
    {
        TLink* next = _firstLink->next;
        delete _firstLink;
        _firstLink = next;
    }
    while (_firstNode)
    {
        TNode* next = _firstNode->next;
        delete _firstNode;
        _firstNode = next;
    }
}

// Walks the whole list on each call, as no count is stored.
int koRoadMap::NodeCount() const
{
    int n = 0;
    for (const TNode* p = _firstNode; p; p = p->next)
        ++n;
    return n;
}

int koRoadMap::LinkCount() const
{
    int n = 0;
    for (const TLink* p = _firstLink; p; p = p->next)
        ++n;
    return n;
}

// Overwrites the node's next pointer, so a node that is already in a list must not be added again.
void koRoadMap::AddNode(TNode* node)
{
    node->next = _firstNode;
    _firstNode = node;
}

// Only the list is changed. The connections at the two nodes are made separately with AttachLink,
// as ReadRoadFile does just before calling this.
void koRoadMap::AddLink(TLink* link)
{
    link->next = _firstLink;
    _firstLink = link;
}

void koRoadMap::SetExtents(const DRect2& extents)
{
    _extents = extents;
    _extentsValid = true;
}

// A node is unused when AttachLink was not called on it. Reading with some road kinds excluded can
// leave such nodes, since every node of the file is added before the links are filtered.
int koRoadMap::RemoveUnusedNodes()
{
    GlobalLog.Print("   koRoadMap::RemoveUnusedNodes: ");
    int removed = 0, looked = 0;
    // The slot is the pointer that leads to the current node, either the list head or a
    // predecessor's next. Removing the first node therefore needs no special case, and after a
    // removal the slot already leads to the following node.
    TNode** slot = &_firstNode;
    while (*slot)
    {
        TNode* node = *slot;
        ++looked;
        if (node->_connectionCount == 0)
        {
            *slot = node->next;
            delete node;
            ++removed;
        }
        else
            slot = &node->next;
    }
    GlobalLog.Logf("   %d of %d removed\n", removed, looked);
    return removed;
}

bool koRoadMap::ReadRoadFile(const char* path, bool includeHighways, bool includePaved, bool includeDirt)
{
    // atof follows the numeric locale. With a decimal comma "1.8" would be read as 1 and the file
    // refused as too old.
    LocaleGuard guard;
    std::vector<unsigned char> bytes;
    // Eleven bytes are the seven of the signature and four of version text, the least that the
    // header needs.
    if (!ReadUtf8FileBytes(path, bytes) || bytes.size() < 11 || std::memcmp(bytes.data(), "RMFFile", 7) != 0)
        return false;
    // The fifth byte stays zero, so atof sees a terminated string even when all four version bytes
    // are in use.
    char versionText[5] = {};
    std::memcpy(versionText, bytes.data() + 7, 4);
    const double version = std::atof(versionText);
    if (version < 1.7)
        return false;
    // Failures before this point leave the old map untouched. After it the old nodes and links are
    // gone, whatever the outcome.
    DeleteAll();
    ByteCursor in(bytes);
    in.Skip(11);

    // Projection.
    if (version < 1.9)
    {
        // The initial values serve files below 1.8, which store the zone alone: UTM is on and the
        // datum is 6326, the EPSG code of WGS 84.
        int32_t utm = 1, zone = 0, datum = 6326;
        if (version < kVersion18)
        {
            if (!in.Get(zone))
                return false;
        }
        else if (!in.Get(utm) || !in.Get(zone) || !in.Get(datum))
            return false;
        if (!_projection.SetSimple(utm != 0, zone, datum))
            return false;
    }
    else
    {
        int32_t length = 0;
        if (!in.Get(length))
            return false;
        // Only the low 16 bits count, taken as signed. A length of 40000 becomes -25536 and is
        // refused, which is why WriteRoadFile stops at 32767.
        const int16_t textLength = static_cast<int16_t>(length & 0xFFFF);
        if (textLength < 0 || !in.Holds(static_cast<uint64_t>(textLength), 1))
            return false;
        // The text is copied because WriteRoadFile stores no zero after it, while importFromWkt
        // needs a terminated string.
        const std::string wkt(reinterpret_cast<const char*>(in.Here()), static_cast<size_t>(textLength));
        in.Skip(static_cast<size_t>(textLength));
        if (_projection.importFromWkt(wkt.c_str()) != OGRERR_NONE)
            return false;
    }

    // Extents.
    if (version < 1.9)
    {
        int32_t right = 0, top = 0, left = 0, bottom = 0;
        if (!in.Get(right) || !in.Get(top) || !in.Get(left) || !in.Get(bottom))
            return false;
        SetExtents(DRect2(left, top, right, bottom));
    }
    else
    {
        double left = 0, right = 0, bottom = 0, top = 0;
        if (!in.Get(left) || !in.Get(right) || !in.Get(bottom) || !in.Get(top))
            return false;
        SetExtents(DRect2(left, top, right, bottom));
    }

    int32_t nodeCount = 0, linkCount = 0;
    if (!in.Get(nodeCount) || !in.Get(linkCount) || nodeCount < 0 || linkCount < 0)
        return false;
    if (!TakeMarker(in, "Nodes:", 7))
        return false;
    // A node entry is at least 12 bytes, a link entry at least 40: counts the file cannot hold
    // are refused before anything is made for them.
    const size_t nodeSize = version < kVersion18 ? 12 : 20;
    if (!in.Holds(static_cast<uint64_t>(nodeCount), nodeSize))
        return false;
    // Keeps the nodes in file order for lookup by number. The map's own list cannot serve, because
    // AddNode reverses the order.
    std::vector<TNode*> nodes(static_cast<size_t>(nodeCount));
    for (int32_t i = 0; i < nodeCount; ++i)
    {
        int32_t id = 0;
        DPoint2 p;
        in.Get(id);
        TakePoint(in, version, p);
        TNode* node = CreateNode();
        node->id = id;
        node->position = p;
        // The node joins the map at once, so the map owns it if a later part of the file fails.
        AddNode(node);
        nodes[static_cast<size_t>(i)] = node;
    }

    if (!TakeMarker(in, "Roads:", 7) || !in.Holds(static_cast<uint64_t>(linkCount), 40))
        return false;
    int highways = 0, paved = 0, dirt = 0;
    for (int32_t i = 0; i < linkCount; ++i)
    {
        // The link has an owner from the start, so a damaged or excluded one is deleted when the
        // pointer leaves the loop body.
        std::unique_ptr<TLink> link(CreateLink());
        if (!TakeLink(in, version, *link, nodes))
        {
            GlobalLog.Logf("  RMF file: road %d of %d is damaged.\n", i + 1, linkCount);
            return false;
        }
        // The first matching test decides, so a dropped link is counted once. A paved highway
        // counts as a highway when highways are excluded, and as paved when only paved roads are.
        if (!includeHighways && link->highwayNumber > 0)
            ++highways;
        else if (!includePaved && link->surfaceType == 5)
            ++paved;
        else if (!includeDirt && link->surfaceType >= 1 && link->surfaceType <= 4)
            ++dirt;
        else
        {
            // From here the map's list owns the link.
            TLink* kept = link.release();
            kept->startNode->AttachLink(kept, true);
            kept->endNode->AttachLink(kept, false);
            AddLink(kept);
        }
    }
    if (highways + paved + dirt > 0)
    {
        GlobalLog.Print("  Ignored links:");
        if (highways)
            GlobalLog.Logf(" %d for being highways, ", highways);
        if (paved)
            GlobalLog.Logf(" %d for being paved, ", paved);
        if (dirt)
            GlobalLog.Logf(" %d for being dirt, ", dirt);
        GlobalLog.Print("done.\n");
    }

    if (!TakeMarker(in, "Traffic:", 9))
        return false;
    for (int32_t i = 0; i < nodeCount; ++i)
    {
        int32_t number = 0, unused = 0, count = 0;
        if (!in.Get(number) || !in.Get(unused) || !in.Get(count) || number < 1 || number > nodeCount ||
            count < 0 || !in.Holds(static_cast<uint64_t>(count), 12))
            return false;
        // The entry names its node by number, so entries need not come in node order.
        TNode* node = nodes[static_cast<size_t>(number - 1)];
        for (int32_t k = 0; k < count; ++k)
        {
            int32_t linkId = 0, control = 0, state = 0;
            in.Get(linkId);
            in.Get(control);
            in.Get(state);
            // An entry for a link that was filtered out finds no connection here and is passed
            // over.
            for (NodeConnection& c : node->_connections)
                if (c.link && c.link->id == linkId)
                {
                    c.trafficControl = control;
                    c.signalState = state;
                    break;
                }
        }
    }
    // Reading succeeds only when the end marker follows the last traffic entry.
    return TakeMarker(in, "End RMF", 8);
}

// The whole file is composed in memory first, so the returns of false ahead of WriteTo happen
// before the path is used.
bool koRoadMap::WriteRoadFile(const char* path) const
{
    LocaleGuard guard;
    ByteWriter out;
    // Ten characters and the terminating zero make up the 11 bytes that the reader expects as
    // signature and version.
    out.PutBytes("RMFFile2.0", 11);
    char* wkt = nullptr;
    std::string text;
    if (_projection.GetRoot() && _projection.exportToWkt(&wkt) == OGRERR_NONE && wkt)
        text = wkt;
    // The export allocates the text through CPL, so it is released with CPLFree, also when the
    // export failed. A null pointer is allowed.
    CPLFree(wkt);
    if (text.size() > 32767)
        return false;
    out.Put(static_cast<int32_t>(text.size()));
    out.PutBytes(text.data(), text.size());
    out.Put(_extents.left);
    out.Put(_extents.right);
    out.Put(_extents.bottom);
    out.Put(_extents.top);

    // Nodes are numbered 1..N in the order written: the file's order, the list's reversed.
    std::vector<const TNode*> nodes;
    for (const TNode* n = _firstNode; n; n = n->next)
        nodes.push_back(n);
    std::vector<const TLink*> links;
    for (const TLink* l = _firstLink; l; l = l->next)
        links.push_back(l);
    std::unordered_map<const TNode*, int32_t> numbers;
    // The last list element gets number 1. After reading nodes A, B, C the list holds C, B, A, and
    // the numbers become A 1, B 2, C 3 again.
    for (size_t i = 0; i < nodes.size(); ++i)
        numbers[nodes[nodes.size() - 1 - i]] = static_cast<int32_t>(i + 1);
    // Valid numbers start at 1, so 0 stands for a null node or one that is not in this map.
    auto numberOf = [&numbers](const TNode* node) {
        const auto found = numbers.find(node);
        return found == numbers.end() ? int32_t(0) : found->second;
    };
    out.Put(static_cast<int32_t>(nodes.size()));
    out.Put(static_cast<int32_t>(links.size()));
    out.PutBytes("Nodes:", 7);
    // The decrement inside the test lets an unsigned index run down to 0 and skips the loop when
    // there are no nodes.
    for (size_t i = nodes.size(); i-- > 0;)
    {
        out.Put(static_cast<int32_t>(nodes[i]->id));
        out.Put(nodes[i]->position.x);
        out.Put(nodes[i]->position.y);
    }
    out.PutBytes("Roads:", 7);
    for (size_t i = links.size(); i-- > 0;)
    {
        const TLink& l = *links[i];
        const int32_t start = numberOf(l.startNode), end = numberOf(l.endNode);
        // TakeLink would refuse such a link, so the map is not written at all.
        if (start == 0 || end == 0 || l.GetSize() < 2)
            return false;
        out.Put(static_cast<int32_t>(l.id));
        out.Put(static_cast<int32_t>(l.highwayNumber));
        out.Put(l.width);
        out.Put(static_cast<int32_t>(l.lanes));
        out.Put(static_cast<int32_t>(l.surfaceType));
        out.Put(static_cast<int32_t>(l.flags));
        out.Put(l.sidewalkWidth);
        out.Put(l.curbHeight);
        out.Put(l.parkingWidth);
        out.Put(l.laneWidth);
        out.Put(l.marginWidth);
        out.Put(static_cast<int32_t>(l.GetSize()));
        for (int k = 0; k < l.GetSize(); ++k)
        {
            out.Put(l[k].x);
            out.Put(l[k].y);
        }
        out.Put(start);
        out.Put(end);
    }
    out.PutBytes("Traffic:", 9);
    for (size_t i = nodes.size(); i-- > 0;)
    {
        const TNode& n = *nodes[i];
        out.Put(numberOf(&n));
        out.Put<int32_t>(0);
        out.Put(static_cast<int32_t>(n.ConnectionCount()));
        for (int k = 0; k < n.ConnectionCount(); ++k)
        {
            const NodeConnection& c = n.GetConnection(k);
            // The reader finds connections by this id, so the links meeting at a node need
            // different ids for their traffic values to return to the right one.
            out.Put(static_cast<int32_t>(c.link ? c.link->id : 0));
            out.Put(static_cast<int32_t>(c.trafficControl));
            out.Put(static_cast<int32_t>(c.signalState));
        }
    }
    out.PutBytes("End RMF", 8);
    return out.WriteTo(path);
}
