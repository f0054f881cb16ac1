// SPDX-License-Identifier: MIT
#include "culture/koRoadMap3d.h"

#include "culture/CultureDataNames.h"
#include "geodata/DebugLog.h"
#include "geodata/koHeightField.h"
#include "scene/koGeom.h"
#include "scene/koGroup.h"
#include "scene/koLOD.h"
#include "scene/koMaterialArray.h"
#include "scene/koMesh.h"

#include <algorithm>
#include <cmath>

// Builds the drawable geometry of a road network. Roads become triangle strips along their ground
// lines, junctions of three or more roads become fans, and the pieces are gathered by position
// into a grid of cells with a visible distance. The steps build on each other: FitToHeightField
// sets ground points and widths, ComputeNodeOutlines uses both to find the corners where roads
// meet, and GenerateGeometry joins the strips to these corners. Textures must be assigned before
// GenerateGeometry too. Materials, bounds and the cell table are shared state, set up before the
// first mesh is made.
float RoadHeight = 1.0f;

namespace
{
FPoint3 Unit(const FPoint3& v)
{
    // A zero vector, or one with a NaN length, gives zero instead of a bad division; ComputeFrame
    // tests for that result to detect a U-turn.
    const float length = v.Length();
    return length > 0.0f ? v * (1.0f / length) : FPoint3(0, 0, 0);
}

FPoint3 UnitXZ(float x, float z)
{
    return Unit(FPoint3(x, 0.0f, z));
}

bool Finite(const FPoint3& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

float Dot(const FPoint3& a, const FPoint3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Lane lines are kept for this many lanes at most.
constexpr int kMaxLaneLines = 64;

// The atlas of "GeoTypical/roadset_2k.jpg" and its neighbours: material slot (0 roadset,
// 1 fourwheel, 2 trail), uStart, vEnd, uEnd, vStart.
struct AtlasEntry
{
    int slot;
    float uStart, vEnd, uEnd, vStart;
};
// Indexed by the numbers AssignLinkTextures hands out, so the rows must stay in step with its
// cases. CreateGeometry also takes rows 0, 1 and 2 for margin, sidewalk and parking.
const AtlasEntry kAtlas[kRoadTextureCount] = {
    {0, 0.46875f, 1, 0.484375f, 0},
    {0, 0.25f, 1, 0.3125f, 0},
    {0, 0.22021484375f, 1, 0.24951171875f, 0},
    {0, 0.001953125f, 1, 0.060546875f, 0},
    {0, 0.3125f, 1, 0.375f, 0},
    {0, 0.0009765625f, 1, 0.0927734375f, 0},
    {0, 0.375f, 1, 0.46875f, 0}, // the strip between entries 4 and 0 of the atlas
    {0, 0, 1, 0.125f, 0},
    {0, 0.125f, 1, 0.25f, 0},
    {0, 0.484375f, 1, 0.609375f, 0},
    {1, 0, 0, 1, 1},
    {2, 0, 0, 1, 1},
    {0, 0.609375f, 1, 0.703125f, 0},
};
} // namespace

FPoint3 HalfWidthToward(const FPoint3& p, const FPoint3& q, float width)
{
    return UnitXZ(q.x - p.x, q.z - p.z) * (width / 2.0f);
}

// Nodes ---------------------------------------------------------------------------------------

FPoint3 NodeGeom::ConnectionPoint(int i) const
{
    const auto* link = static_cast<const LinkGeom*>(GetConnection(i).link);
    const FLine3& d = link->m_draped;
    const int n = d.GetSize();
    if (n < 2)
        return n ? d[0] : m_world;
    return GetConnection(i).atStart ? d[1] : d[n - 2];
}

FPoint3 NodeGeom::ConnectionDirection(int i) const
{
    const FPoint3 p = ConnectionPoint(i);
    return UnitXZ(p.x - m_world.x, p.z - m_world.z);
}

void NodeGeom::ComputeOutline()
{
    // The corner search below pairs each connection with the next one round the node, which only
    // works in angular order.
    OrderConnectionsByAngle();
    const int n = ConnectionCount();
    const float h = RoadHeight;
    const FPoint3& pos = m_world;
    m_outline.Empty();
    m_outlinePoints = 0;
    if (n == 0)
        return;
    if (n <= 2)
    {
        // One or two links need just a cut across the road. With p = (4, 0, 0) the two points lie
        // 4 to either side of the node along z. For two links the cut is square to the line
        // between their neighbour points and takes the mean width: 6 and 10 give 8.
        FPoint3 p;
        if (n == 1)
            p = HalfWidthToward(pos, ConnectionPoint(0), GetConnection(0).link->width);
        else
            p = HalfWidthToward(ConnectionPoint(0), ConnectionPoint(1),
                                (GetConnection(0).link->width + GetConnection(1).link->width) / 2.0f);
        m_outline.PushBack(FPoint3(pos.x + p.z, pos.y + h, pos.z - p.x));
        m_outline.PushBack(FPoint3(pos.x - p.z, pos.y + h, pos.z + p.x));
        m_outlinePoints = 2;
        return;
    }
    std::vector<FPoint3> d(static_cast<size_t>(n)), e(static_cast<size_t>(n));
    std::vector<float> w(static_cast<size_t>(n)), s(static_cast<size_t>(n)), t(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
    {
        const size_t k = static_cast<size_t>(i);
        d[k] = ConnectionDirection(i);
        e[k] = UnitXZ(d[k].z, -d[k].x);
        w[k] = GetConnection(i).link->width / 2.0f;
    }
    for (int i = 0; i < n; i++)
    {
        const size_t a = static_cast<size_t>(i), b = static_cast<size_t>((i + 1) % n);
        // Link a's edge on its e side meets link b's edge on the opposite side where A + s * d[a]
        // = B + t * d[b]. With the node at the origin, d[a] = (1, 0, 0) with half width 4 and d[b]
        // = (0, 0, -1) with half width 3 give A = (0, 0, -4), B = (3, 0, 0) and c = -1, so s = 3,
        // t = 4, and both reach (3, 0, -4).
        const FPoint3 A = pos + e[a] * w[a], B = pos - e[b] * w[b];
        const float c = d[a].x * d[b].z - d[a].z * d[b].x;
        // Nearly parallel edges meet far away or nowhere, so one unit along each link is used
        // instead. This also covers a road that runs straight on.
        if (std::fabs(c) < 0.01f)
        {
            s[a] = 1.0f;
            t[b] = 1.0f;
        }
        else
        {
            s[a] = (d[b].x * (A.z - B.z) - d[b].z * (A.x - B.x)) / c;
            t[b] = (d[a].x * (A.z - B.z) - d[a].z * (A.x - B.x)) / c;
        }
    }
    for (int k = 0; k < n; k++)
    {
        const size_t i = static_cast<size_t>(k);
        // s comes from the corner with the next link, t from the one with the previous. Taking the
        // larger for both sides keeps the link's end square.
        const float r = std::max(s[i], t[i]);
        // Two points per connection, at 2k on the e side and at 2k + 1 on the other; LinkCorners
        // and CreateMesh rely on this layout.
        m_outline.PushBack(pos + e[i] * w[i] + d[i] * r + FPoint3(0, h, 0));
        m_outline.PushBack(pos - e[i] * w[i] + d[i] * r + FPoint3(0, h, 0));
    }
    m_outlinePoints = 2 * n;
}

void NodeGeom::LinkCorners(const TLink* link, bool atStart, FPoint3& first, FPoint3& second) const
{
    const int n = ConnectionCount();
    // Leaves first and second as they were, so the caller must set usable values beforehand, as
    // ComputeFrame does.
    if (m_outline.GetSize() < 2 || m_outline.GetSize() < (n >= 3 ? 2 * n : 2))
        return; // outline not computed for these connections
    if (n == 1)
    {
        first = m_outline[0];
        second = m_outline[1];
    }
    else if (n == 2)
    {
        // The outline was laid out looking from connection 0 to 1, so for connection 0 the sides
        // are swapped. atStart is compared as well because a link that returns to its own node is
        // connected there twice.
        const bool zero = GetConnection(0).link == link && GetConnection(0).atStart == atStart;
        first = zero ? m_outline[1] : m_outline[0];
        second = zero ? m_outline[0] : m_outline[1];
    }
    else
        for (int k = 0; k < n; k++)
            if (GetConnection(k).link == link && GetConnection(k).atStart == atStart)
            {
                first = m_outline[2 * k];
                second = m_outline[2 * k + 1];
                return;
            }
}

koMesh* NodeGeom::CreateMesh() const
{
    const int n = ConnectionCount();
    if (n < 3 || m_outline.GetSize() < 2 * n)
        return nullptr;
    koMesh* mesh = new koMesh(koMeshBase::TriangleFan, koMeshBase::Normals | koMeshBase::TexCoords, 2 * n + 1);
    const FPoint3 up(0, 1, 0);
    mesh->AddVertexWithNormalUV(m_world + FPoint3(0, RoadHeight, 0), up, FPoint2(0.5f, 0.5f));
    for (int k = 0; k < n; k++)
    {
        // The odd corner goes first so that the ring runs steadily round the node: across one
        // link's end, then over to the next.
        mesh->AddVertexWithNormalUV(m_outline[2 * k + 1], up, FPoint2(0, 1));
        mesh->AddVertexWithNormalUV(m_outline[2 * k], up, FPoint2(1, 1));
    }
    std::vector<int> fan;
    for (int i = 0; i <= 2 * n; i++)
        fan.push_back(i);
    // Vertex 1 again closes the ring: three links give 7 vertices and the fan 0 1 2 3 4 5 6 1.
    fan.push_back(1);
    mesh->AddFan(fan.data(), static_cast<int>(fan.size()));
    return mesh;
}

// Links ---------------------------------------------------------------------------------------

void LinkGeom::ComputeFrame(LinkFrame& frame) const
{
    const FLine3& p = m_draped;
    const int n = p.GetSize();
    const float h = RoadHeight;
    frame.centre.Empty();
    frame.side.Empty();
    frame.along.assign(static_cast<size_t>(n), 0.0f);
    // Distance measured on the level: points with x, z of (0, 0), (3, 4) and (3, 10) give 0, 5 and
    // 11.
    for (int i = 1; i < n; i++)
        frame.along[static_cast<size_t>(i)] =
            frame.along[static_cast<size_t>(i - 1)] + std::hypot(p[i].x - p[i - 1].x, p[i].z - p[i - 1].z);
    for (int i = 0; i < n; i++)
    {
        FPoint3 L, R;
        float m = 1.0f;
        // The edge points across the link's own direction there: also what the ends keep when
        // their node has no corners for the link.
        const FPoint3 dir = i == 0 ? p[1] - p[0] : (i == n - 1 ? p[n - 1] - p[n - 2] : p[i + 1] - p[i - 1]);
        FPoint3 s = UnitXZ(dir.z, -dir.x);
        if (i > 0 && i < n - 1)
        {
            const FPoint3 a = Unit(p[i] - p[i - 1]), b = Unit(p[i + 1] - p[i]);
            const float x = -Dot(a, b);
            const FPoint3 mitre = UnitXZ(a.z + b.z, -(a.x + b.x));
            if (mitre.Length() > 0.0f) // a U-turn keeps the incoming side
                s = mitre;
            else
                s = UnitXZ(a.z, -a.x);
            // x is the cosine of the angle between the two pieces of road. Dividing by the sine of
            // half that angle stretches the side vector so that the road keeps its width through
            // the bend: a right angle gives x = 0 and m = 1.41. Straight runs need no stretch, and
            // towards a reversal m would grow without limit (about 8 at x = 0.97), so m stays 1 in
            // both.
            if (-0.97f < x && x < 0.97f)
                m = 1.0f / std::sin(std::acos(x) / 2.0f);
            L = p[i] - s * m + FPoint3(0, h, 0);
            R = p[i] + s * m + FPoint3(0, h, 0);
        }
        else
        {
            const float half = width / 2.0f;
            L = p[i] - s * half + FPoint3(0, h, 0);
            R = p[i] + s * half + FPoint3(0, h, 0);
            // LinkCorners orders its points looking out from the node. At the start that is the
            // link's own direction, at the end it is against it, so L and R change places.
            if (i == 0 && startNode)
                static_cast<const NodeGeom*>(startNode)->LinkCorners(this, true, R, L);
            else if (i == n - 1 && endNode)
                static_cast<const NodeGeom*>(endNode)->LinkCorners(this, false, L, R);
            // Scales the side vector so that an offset of half the width lands on the corner:
            // corners 12 apart on a road 10 wide give m = 1.2, and 5 * 1.2 = 6. FitToHeightField
            // ensures a width above zero.
            m = (R - L).Length() / width;
        }
        frame.centre.PushBack((L + R) * 0.5f);
        frame.side.PushBack(Unit(R - L) * m);
    }
}

void LinkGeom::AddStrip(koMesh* mesh, const LinkFrame& frame, float a, float b, float ra, float rb,
                        const RoadTexture& tex, float fa, float fb, float alongScale, int normalMode) const
{
    const int n = frame.centre.GetSize();
    // The mesh may already hold other bands, so this one starts at the current vertex count. Equal
    // offsets a and b with different heights ra and rb give an upright face, as used for the
    // curbs.
    const int first = mesh->VertexCount();
    for (int i = 0; i < n; i++)
    {
        const FPoint3& c = frame.centre[i];
        const FPoint3& s = frame.side[i];
        const FPoint3 A = c + s * a + FPoint3(0, ra, 0), B = c + s * b + FPoint3(0, rb, 0);
        const float t = alongScale * frame.along[static_cast<size_t>(i)];
        const FPoint3 normal = normalMode == 0 ? FPoint3(0, 1, 0) : (normalMode == 1 ? -s : s);
        mesh->AddVertexWithNormalUV(B, normal, tex.At(fb, t));
        mesh->AddVertexWithNormalUV(A, normal, tex.At(fa, t));
    }
    mesh->AddConsecutiveStrip(2 * n, first);
}

void LinkGeom::CreateGeometry(koRoadMap3d& map)
{
    const int n = m_draped.GetSize();
    if (n < 2)
        return;
    if (highwayNumber > 0)
        flags |= kLinkMargin;
    const bool margin = flags & kLinkMargin, parking = flags & kLinkParking, sidewalk = flags & kLinkSidewalk;
    // Each band takes 2n vertices. Margin and parking come on both sides, and a sidewalk has a top
    // and a curb face on each. Ten points with everything make 20 + 40 + 40 + 80 = 180.
    const int reserve = 2 * n + (margin ? 4 * n : 0) + (parking ? 4 * n : 0) + (sidewalk ? 8 * n : 0);
    koMesh* mesh = new koMesh(koMeshBase::TriangleStrip, koMeshBase::Normals | koMeshBase::TexCoords, reserve);
    LinkFrame frame;
    ComputeFrame(frame);
    const float w = width;
    const int x = std::clamp(m_textureIndex, 0, kRoadTextureCount - 1);
    const RoadTexture& road = map.GetTexture(x);
    const RoadTexture& edge = map.GetTexture(0);
    const RoadTexture& walk = map.GetTexture(1);
    const RoadTexture& park = map.GetTexture(2);
    // q is the offset where the next band begins, going from the outer left edge to the right.
    // Width 8, margin 1, parking 2 and sidewalk 1.5 give -8.5; sidewalk, parking, margin and road
    // then begin at -8.5, -7, -5 and -4.
    float q = -w / 2 - (margin ? marginWidth : 0) - (parking ? parkingWidth : 0) - (sidewalk ? sidewalkWidth : 0);
    if (sidewalk)
    {
        AddStrip(mesh, frame, q, q + sidewalkWidth, curbHeight, curbHeight, walk, 0, 0.93f, 1.0f, 0);
        AddStrip(mesh, frame, q + sidewalkWidth, q + sidewalkWidth, curbHeight, 0, walk, 0.93f, 1.0f, 1.0f, 2);
        q += sidewalkWidth;
    }
    if (parking)
    {
        AddStrip(mesh, frame, q, q + parkingWidth, 0, 0, park, 0, 1.0f, 0.08f, 0);
        q += parkingWidth;
    }
    if (margin)
        AddStrip(mesh, frame, q, q + marginWidth, 0, 0, edge, 0, 1.0f, 0.08f, 0);
    AddStrip(mesh, frame, -w / 2, w / 2, 0, 0, road, 0, 1.0f, 0.08f, 0);
    q = w / 2;
    if (margin)
    {
        AddStrip(mesh, frame, q, q + marginWidth, 0, 0, edge, 1.0f, 0, 0.08f, 0);
        q += marginWidth;
    }
    if (parking)
    {
        AddStrip(mesh, frame, q, q + parkingWidth, 0, 0, park, 0, 1.0f, 0.08f, 0);
        q += parkingWidth;
    }
    if (sidewalk)
    {
        // Mirrors the left side: the curb face comes first, and its normal points against the side
        // vector, again towards the road.
        AddStrip(mesh, frame, q, q, 0, curbHeight, walk, 1.0f, 0.93f, 1.0f, 1);
        AddStrip(mesh, frame, q, q + sidewalkWidth, curbHeight, curbHeight, walk, 0.93f, 0, 1.0f, 0);
    }
    m_laneLines.clear();
    const int lanesDrawn = std::min<int>(lanes, kMaxLaneLines);
    for (int l = 0; l < lanesDrawn; l++)
    {
        FLine3 line;
        // Offset of the lane's middle: four lanes of 3 give -4.5, -1.5, 1.5 and 4.5.
        const float offset = (float(l) - float(lanes - 1) / 2.0f) * laneWidth;
        for (int i = 0; i < n; i++)
            line.PushBack(frame.centre[i] + frame.side[i] * offset);
        m_laneLines.push_back(line);
    }
    // AddMeshToCell takes the mesh over and may discard it, so it must not be used after this.
    map.AddMeshToCell(mesh, road.material);
}

// The map -------------------------------------------------------------------------------------

koRoadMap3d::koRoadMap3d() = default;

koRoadMap3d::~koRoadMap3d()
{
    if (_materials)
        _materials->Release();
    DeleteAll();
}

TNode* koRoadMap3d::CreateNode()
{
    // Nodes made here are NodeGeom, and links from CreateLink are LinkGeom; the static_casts in
    // this class depend on it.
    return new NodeGeom;
}

TLink* koRoadMap3d::CreateLink()
{
    return new LinkGeom;
}

void koRoadMap3d::AssignLinkTextures()
{
    for (TLink* t = GetFirstLink(); t; t = t->next)
    {
        auto* link = static_cast<LinkGeom*>(t);
        // Both bits are needed. v picks the second of two neighbouring rows in kAtlas: type 5 with
        // three lanes gives row 5 without them and 6 with them.
        const int v = (link->flags & 0x80) && (link->flags & 0x40) ? 1 : 0;
        int index = 0;
        switch (link->surfaceType)
        {
        case 2:
            index = 11;
            break;
        case 3:
        case 4:
            index = 10;
            break;
        case 5:
            switch (link->lanes)
            {
            case 1:
                index = 2;
                break;
            case 2:
                index = 3 + v;
                break;
            case 3:
                index = 5 + v;
                break;
            case 4:
            case 5:
            case 6:
                index = 7 + v;
                break;
            default:
                index = 0;
            }
            break;
        case 6:
            index = 9;
            break;
        case 7:
            index = 12;
            break;
        default:
            index = 0;
        }
        link->m_textureIndex = index;
    }
}

void koRoadMap3d::FitToHeightField(const koHeightField3d* field)
{
    for (TNode* t = GetFirstNode(); t; t = t->next)
    {
        auto* node = static_cast<NodeGeom*>(t);
        // Without a height field, nodes and points all fall on the origin; repeated points are
        // dropped below, and the links then give no geometry.
        node->m_world = FPoint3(0, 0, 0);
        if (field)
            field->EarthToGroundPoint(node->position, node->m_world, 0, false);
    }
    int dropped = 0;
    for (TLink* t = GetFirstLink(); t; t = t->next)
    {
        auto* link = static_cast<LinkGeom*>(t);
        link->m_draped.Empty();
        for (const DPoint2& earth : *link)
        {
            FPoint3 p(0, 0, 0);
            if (field)
                field->EarthToGroundPoint(earth, p, 0, false);
            const int n = link->m_draped.GetSize();
            // Unusable and repeated points have no direction: dropped.
            if (!Finite(p) || (n && std::hypot(p.x - link->m_draped[n - 1].x, p.z - link->m_draped[n - 1].z) < 1e-4f))
            {
                dropped++;
                continue;
            }
            link->m_draped.PushBack(p);
        }
        // Overwrites an earlier width; three lanes of 3.5 give 10.5. ComputeFrame divides by it,
        // so zero, negative, NaN and infinite results become 10.
        link->width = float(link->lanes) * link->laneWidth;
        if (!(link->width > 0.0f) || !std::isfinite(link->width))
            link->width = 10.0f;
    }
    if (dropped)
        GlobalLog.Logf("   Road points dropped (repeated or unusable): %d\n", dropped);
}

void koRoadMap3d::ComputeNodeOutlines()
{
    // Must run again whenever FitToHeightField has, since the outlines hold positions on the old
    // ground.
    for (TNode* t = GetFirstNode(); t; t = t->next)
        static_cast<NodeGeom*>(t)->ComputeOutline();
}

void koRoadMap3d::SetVisibleDistance(float distance)
{
    // Kept for cells that AddMeshToCell makes later; before the first generation there are none to
    // update.
    _distance = distance;
    if (!_roads)
        return;
    const float ranges[2] = {0.0f, distance};
    for (koLOD* cell : _cells)
        if (cell)
            cell->SetRanges(ranges, 2);
}

void koRoadMap3d::CreateMaterials(bool textured)
{
    if (_materials)
        _materials->Release();
    _materials = new koMaterialArray;
    for (RoadTexture& t : _textures)
        t = RoadTexture();
    const RGBf roadside(0.8f, 0.6f, 0.4f), roadset(0, 1, 0), fourwheel(0.5f, 0.5f, 0.5f), trail(1, 0.3f, 1);
    auto plain = [this](const RGBf& c) { return _materials->AddRGBMaterialFromDiffuse(c, true, false, false, 1.0f, 0.0f); };
    if (textured)
    {
        auto texture = [&](const char* file, bool transparent, const RGBf& fallback) {
            const koString path = LocateDataName(file);
            int index = path.IsEmpty() ? -1
                                       : _materials->AddTextureMaterialFromFile(path.c_str(), true, true, transparent,
                                                                               false, 0.6f, 0.4f, 1.0f, 0.1f, false,
                                                                               false, false);
            if (index == -1)
            {
                GlobalLog.Logf("   Road texture '%s' not found: drawn in a plain colour.\n", file);
                index = plain(fallback);
            }
            return index;
        };
        _roadside = texture("GeoTypical/roadside_32.png", true, roadside);
        _pavement = texture("GeoTypical/pavement_256.jpg", true, roadset);
        _roadset = texture("GeoTypical/roadset_2k.jpg", false, roadset);
        _fourwheel = texture("GeoTypical/road_4wd2.png", true, fourwheel);
        _trail = texture("GeoTypical/trail2.png", true, trail);
        const int slots[3] = {_roadset, _fourwheel, _trail};
        for (int i = 0; i < kRoadTextureCount; i++)
        {
            const AtlasEntry& a = kAtlas[i];
            _textures[i] = RoadTexture{slots[a.slot], a.uStart, a.vEnd, a.uEnd, a.vStart};
        }
    }
    else
    {
        _roadside = plain(roadside);
        _roadset = plain(roadset);
        _fourwheel = plain(fourwheel);
        _trail = plain(trail);
        _pavement = _textures[0].material; // patches in the colour of the links
    }
    _marker = _materials->AddRGBMaterial(RGBf(1, 0, 0), RGBf(0.2f, 0, 0), true, true, false, 0.4f);
}

void koRoadMap3d::ComputeBounds()
{
    // Starts inside out so that the first point sets both corners. Only link points count, not
    // nodes.
    _min = FPoint3(1e10f, 1e10f, 1e10f);
    _max = FPoint3(-1e10f, -1e10f, -1e10f);
    for (TLink* t = GetFirstLink(); t; t = t->next)
        for (const FPoint3& p : static_cast<LinkGeom*>(t)->m_draped)
        {
            _min = FPoint3(std::min(_min.x, p.x), std::min(_min.y, p.y), std::min(_min.z, p.z));
            _max = FPoint3(std::max(_max.x, p.x), std::max(_max.y, p.y), std::max(_max.z, p.z));
        }
    if (_min.x > _max.x) // no points: an empty box at the origin
        _min = _max = FPoint3(0, 0, 0);
    // An extent of 1000 grows by 50 at each end to 1100; an axis without extent stays at zero,
    // which CellOf handles.
    const FPoint3 pad = (_max - _min) * 0.05f;
    _min -= pad;
    _max += pad;
    _size = _max - _min;
}

void koRoadMap3d::CellOf(const FPoint3& p, int& column, int& row) const
{
    // A network without extent along an axis (one straight road, a single point) has one column
    // or row; points outside the bounds or unusable ones go to the nearest cell.
    auto index = [](float v, float min, float size) {
        if (!(size > 0.0f))
            return 0;
        const float f = (v - min) / size * kRoadCells;
        if (!(f > 0.0f))
            return 0;
        // Limited before the cast, because converting a float beyond the int range is undefined. A
        // point on the upper bound gives kRoadCells and is pulled back into the last cell.
        return std::min(static_cast<int>(std::min(f, float(kRoadCells))), kRoadCells - 1);
    };
    column = index(p.x, _min.x, _size.x);
    row = index(p.z, _min.z, _size.z);
}

void koRoadMap3d::AddMeshToCell(koMesh* mesh, int materialIndex)
{
    // Degenerate input (points a hair apart, links whose ends are far from their nodes) can still
    // give a piece without a usable position: it is left out rather than drawn as garbage.
    for (int v = 0; v < mesh->VertexCount(); ++v)
        if (!Finite(mesh->GetVertex(v)))
        {
            GlobalLog.Print("   Road geometry with unusable points left out\n");
            mesh->Release();
            return;
        }
    FBox3 box;
    mesh->GetBounds(box);
    int column, row;
    // The middle of the bounding box decides, so a long road is shown or hidden as a whole with
    // one cell, even where it crosses others.
    CellOf((box.min + box.max) * 0.5f, column, row);
    koLOD*& cell = _cells[column * kRoadCells + row];
    if (!cell)
    {
        cell = new koLOD;
        const float ranges[2] = {0.0f, _distance};
        cell->SetRanges(ranges, 2);
        // Middle of the grid square, not of the roads in it: with squares 100 wide, column 2 has
        // its centre 250 beyond _min.x.
        cell->SetCenter(FPoint3((column + 0.5f) * _size.x / kRoadCells + _min.x, _size.y / 2 + _min.y,
                                (row + 0.5f) * _size.z / kRoadCells + _min.z));
        koGeom* geom = new koGeom;
        geom->SetNodeName("road");
        geom->SetMaterials(_materials);
        cell->AddChild(geom);
        _roads->AddChild(cell);
    }
    // Child 0 is the koGeom added when the cell was made, which is what makes the cast valid.
    static_cast<koGeom*>(cell->ChildAt(0))->AddMesh(mesh, materialIndex);
    mesh->Release();
}

koGroup* koRoadMap3d::GenerateGeometry(bool textured, ProgressCallback progress)
{
    const int nodes = NodeCount(), links = LinkCount();
    GlobalLog.Print("   koRoadMap3d::GenerateGeometry\n");
    GlobalLog.Logf("   Nodes %d, Links %d\n", nodes, links);
    // The order matters: the meshes made below need the materials, the group, an empty cell table
    // and the bounds.
    CreateMaterials(textured);
    _roads = new koGroup;
    _roads->SetNodeName("Roads");
    // Entries of an earlier run point into the old group and would catch the new meshes.
    for (koLOD*& cell : _cells)
        cell = nullptr;
    ComputeBounds();
    const int total = std::max(nodes + links, 1);
    int k = 0;
    for (TLink* t = GetFirstLink(); t; t = t->next)
    {
        static_cast<LinkGeom*>(t)->CreateGeometry(*this);
        ++k;
        // Links and nodes share one count, so 2 links and 3 nodes report 20, 40, 60, 80 and 100.
        if (progress)
            progress(static_cast<int>(100LL * k / total));
    }
    for (TNode* t = GetFirstNode(); t; t = t->next)
    {
        if (koMesh* mesh = static_cast<NodeGeom*>(t)->CreateMesh())
            AddMeshToCell(mesh, _pavement);
        ++k;
        if (progress)
            progress(static_cast<int>(100LL * k / total));
    }
    return _roads;
}
