// SPDX-License-Identifier: MIT
#include "geodata/koBuilding.h"

#include "geodata/LocalCoordConverter.h"
#include "geodata/koHeightField.h"
#include "geodata/koMaterialDescriptor.h"
#include "geodata/koMatrix.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// The order follows the WFT_ codes less one: index 0 is "Wall" for WFT_WALL 1, index 4 "Door" for
// WFT_DOOR 5. A new type must extend the enum, this table and the bound of 5 in both text
// functions together.
const char* const kElementTypeNames[] = {"Wall", "Gap", "Post", "Window", "Door"};

EdgeElement MakeElement(int type, float width, float begin, float end)
{
    EdgeElement e;
    e.m_type = type;
    e.m_width = width;
    e.m_begin = begin;
    e.m_end = end;
    return e;
}

// Bounds doors and windows separately, so an edge gets at most 2 * (1000 + 1000) + 1 = 4001
// elements.
int ClampOpenings(int n)
{
    if (n < 0)
        return 0;
    return n > kMaxOpeningsPerEdge ? kMaxOpeningsPerEdge : n;
}

// Windows of the older structure file's default detail: one per full 6 m.
int WindowsForLength(double length)
{
    // The factor lies slightly above 1/6, so a wall of exactly 6 m still gives 1; 20 m gives 3.33
    // and thus 3 windows.
    const double w = length * 0.16666667;
    if (!(w >= 1.0)) // also NaN
        return 0;
    // The cap is tested before the cast, because converting a double too large for int is
    // undefined.
    return w >= kMaxOpeningsPerEdge ? kMaxOpeningsPerEdge : static_cast<int>(w);
}

// The modulo makes the last side run back to point 0. The footprint must have at least one point.
double EarthEdgeLength(const DLine2& fp, int i)
{
    const int n = fp.GetSize();
    return (fp[(i + 1) % n] - fp[i]).Length();
}
} // namespace

int EdgeElementTypeFromText(const char* text)
{
    if (!text)
        return WFT_BAD;
    for (int i = 0; i < 5; ++i)
        if (std::strcmp(text, kElementTypeNames[i]) == 0)
            return i + 1;
    return WFT_BAD;
}

const char* EdgeElementTypeText(int type)
{
    return type >= 1 && type <= 5 ? kElementTypeNames[type - 1] : "Bad Value";
}

// ---- koEdge

koEdge::koEdge() : koEdge(GetGlobalMaterialDescriptors()->FindSharedName("Plain")) {}

koEdge::koEdge(const koString* material) : m_color(255, 0, 0), m_material(material) {}

koEdge::~koEdge() = default;

// Replaces all elements; colour, slope, eave and facade stay. One door and two windows give wall,
// window, wall, window, wall, door, wall: 2 * (1 + 2) + 1 = 7 elements, with a wall on both sides
// of each opening.
void koEdge::SetElementsFromCounts(int doors, int windows, const char* materialName)
{
    doors = ClampOpenings(doors);
    windows = ClampOpenings(windows);
    m_elements.Empty();
    m_elements.Reserve(2 * (doors + windows) + 1);
    const EdgeElement wall = MakeElement(WFT_WALL, -1.0f, 0.0f, 1.0f);
    m_elements.PushBack(wall);
    for (int i = 0; i < windows; ++i)
    {
        m_elements.PushBack(MakeElement(WFT_WINDOW, 1.3f, 0.4f, 0.9f));
        m_elements.PushBack(wall);
    }
    for (int i = 0; i < doors; ++i)
    {
        m_elements.PushBack(MakeElement(WFT_DOOR, 1.0f, 0.0f, 0.7f));
        m_elements.PushBack(wall);
    }
    m_material = GetGlobalMaterialDescriptors()->FindSharedName(materialName);
}

int koEdge::CountElementsOfType(int type) const
{
    int n = 0;
    for (const EdgeElement& e : m_elements)
        if (e.m_type == type)
            ++n;
    return n;
}

float koEdge::SumFixedWidths() const
{
    float sum = 0.0f;
    for (const EdgeElement& e : m_elements)
        if (e.m_width > 0.0f)
            sum += e.m_width;
    return sum;
}

// Keeps the sign, so an element's own negative width divided by this sum is its positive share.
// Three walls of -1 sum to -3; on a 10 m edge with two 1.3 m windows each wall gets 7.4 / 3, about
// 2.47 m.
float koEdge::SumProportionalWidths() const
{
    float sum = 0.0f;
    for (const EdgeElement& e : m_elements)
        if (e.m_width < 0.0f)
            sum += e.m_width;
    return sum;
}

// ---- koLevel

koLevel::koLevel() = default;

koLevel::~koLevel()
{
    DeleteEdges();
}

void koLevel::DeleteEdges()
{
    for (koEdge* e : m_edges)
        delete e;
    m_edges.Empty();
}

// Discards the slopes, colours and elements of the old edges. With n of 0 or less, or when the
// room cannot be reserved, the level is left without edges.
void koLevel::RebuildEdges(int n)
{
    DeleteEdges();
    if (n <= 0 || !m_edges.Reserve(n))
        return;
    auto* first = new koEdge(nullptr); // its material is the one looked up just below
    first->SetElementsFromCounts(0, 0, "Siding");
    m_edges.PushBack(first);
    for (int i = 1; i < n; ++i) // copies: one material lookup for the whole level
        m_edges.PushBack(new koEdge(*first));
}

// While the point count stays the same, edge i keeps its slope, colour and elements and follows
// the moved points. The edge count is compared too, so a level whose edges were deleted gets new
// ones.
void koLevel::SetFootprint(const DLine2& footprint)
{
    const int previous = m_footprint.GetSize();
    m_footprint = footprint;
    if (m_footprint.GetSize() != footprint.GetSize())
        m_footprint.Resize(0); // the copy could not be had: keep edges and points in step
    if (m_footprint.GetSize() != previous || m_edges.GetSize() != m_footprint.GetSize())
        RebuildEdges(m_footprint.GetSize());
}

// Reads the shared BuildingConverter, whose origin must already stand at this building's centre;
// koBuilding::DetermineLocalFootprints places it before calling here.
void koLevel::DetermineLocalFootprint(float baseHeight)
{
    const int n = m_footprint.GetSize();
    m_localFootprint.Resize(n);
    for (int i = 0; i < n; ++i)
    {
        float x, z;
        BuildingConverter.EarthToGround(m_footprint[i], x, z);
        m_localFootprint[i].Set(x, baseHeight, z);
    }
}

// Turns an upward normal about the edge's direction by the slope, then picks d so that the edge's
// start point lies on the plane. Slope 0 leaves a level plane at the base height, slope 90 a
// vertical wall. A bad index or an edge of zero length yields the plane y = 0.
void koLevel::GetEdgePlane(int i, float plane[4]) const
{
    const int n = m_localFootprint.GetSize();
    plane[0] = plane[2] = plane[3] = 0.0f;
    plane[1] = 1.0f;
    if (n < 2 || i < 0 || i >= n || i >= m_edges.GetSize())
        return;
    const FPoint3 p = m_localFootprint[i];
    const FPoint3 q = m_localFootprint[(i + 1) % n];
    FPoint3 axis = q - p;
    if (axis.LengthSquared() == 0.0f)
        return;
    axis.ScaleToUnitLength();
    FMat4x4 m;
    m.SetIdentity();
    m.SetRotation(axis, static_cast<float>(m_edges[i]->m_slope) * 0.017453292f);
    FPoint3 normal;
    m.TransformDirection(FPoint3(0.0f, 1.0f, 0.0f), normal);
    plane[0] = normal.x;
    plane[1] = normal.y;
    plane[2] = normal.z;
    plane[3] = -normal.Dot(p);
}

// Takes the cross product of the incoming and outgoing sides: (10, 0) then (0, 6) gives 60, a left
// turn. Points must therefore run counterclockwise for outer corners to count; a straight corner
// gives 0 and is not convex.
bool koLevel::IsCornerConvex(int i) const
{
    const int n = m_footprint.GetSize();
    if (n < 3 || i < 0)
        return false;
    i %= n;
    const DPoint2& prev = m_footprint[(i + n - 1) % n];
    const DPoint2& cur = m_footprint[i];
    const DPoint2& next = m_footprint[(i + 1) % n];
    const DPoint2 a = cur - prev, b = next - cur;
    return a.x * b.y - a.y * b.x > 0.0;
}

// Takes the lowest point at or above the base where three neighbouring faces meet. A 10 m by 6 m
// hip at 45 degrees has such points at 3 m and 5 m, and gets 3. Needs current local footprints;
// when no faces meet, the story height stays as it was.
bool koLevel::DetermineHeightFromSlopes()
{
    const int n = m_edges.GetSize();
    if (n < 3 || m_localFootprint.GetSize() != n)
        return false;
    std::vector<float> planes(static_cast<size_t>(n) * 4);
    for (int i = 0; i < n; ++i)
        GetEdgePlane(i, &planes[static_cast<size_t>(i) * 4]);
    float lowest = 1e10f;
    bool found = false;
    for (int i = 0; i < n; ++i)
    {
        const int j = (i + 1) % n, k = (i + 2) % n;
        // Three vertical planes cannot meet in a single point, so this triple says nothing about
        // the height.
        if (m_edges[i]->m_slope == 90 && m_edges[j]->m_slope == 90 && m_edges[k]->m_slope == 90)
            continue;
        FPoint3 meet;
        if (!IntersectThreePlanes(&planes[static_cast<size_t>(i) * 4], &planes[static_cast<size_t>(j) * 4],
                                  &planes[static_cast<size_t>(k) * 4], meet))
            continue;
        const float h = meet.y - m_localFootprint[0].y;
        if (h >= 0.0f)
        {
            found = true;
            if (h < lowest)
                lowest = h;
        }
    }
    if (found)
        m_storyHeight = lowest;
    return found;
}

// Slopes are set first because DetermineHeightFromSlopes reads them at the end. A flat roof sets
// its height of 0 itself and returns early; an unknown type changes nothing.
void koLevel::SetRoofType(int type, int slope)
{
    const int n = m_edges.GetSize();
    switch (type)
    {
    case 0:
        for (koEdge* e : m_edges)
            e->m_slope = 0;
        m_storyHeight = 0.0f;
        return;
    case 1:
        // Only edge 0 slopes, so on a rectangle the height is where its face reaches the far wall:
        // 10 m deep at 4 degrees gives about 0.7 m.
        for (koEdge* e : m_edges)
            e->m_slope = 90;
        if (n > 0)
            m_edges[0]->m_slope = slope;
        break;
    case 2:
        if (n == 4)
        {
            // The two shorter sides become the gables. On 10 m by 6 m with edge 0 a long side,
            // edges 1 and 3 get 90 and edges 0 and 2 the slope; with equal sides the gables are
            // also 1 and 3.
            const bool edge0Shorter = EarthEdgeLength(m_footprint, 0) < EarthEdgeLength(m_footprint, 1);
            for (int i = 0; i < 4; ++i)
                m_edges[i]->m_slope = ((i % 2 == 0) == edge0Shorter) ? 90 : slope;
        }
        else
        {
            bool previousGable = false;
            for (int i = 0; i < n; ++i)
            {
                // An edge becomes a gable only between two convex corners and not beside another
                // gable. The last edge also looks at edge 0, its neighbour across the seam: a
                // convex pentagon gets gables at 0 and 2, while edge 4 slopes.
                if (IsCornerConvex(i) && IsCornerConvex((i + 1) % n) && !previousGable &&
                    (i != n - 1 || m_edges[0]->m_slope != 90))
                {
                    m_edges[i]->m_slope = 90;
                    previousGable = true;
                }
                else
                {
                    m_edges[i]->m_slope = slope;
                    previousGable = false;
                }
            }
        }
        break;
    case 3:
        for (koEdge* e : m_edges)
            e->m_slope = slope;
        break;
    default:
        return;
    }
    DetermineHeightFromSlopes();
}

bool koLevel::AnyEdgeSloped() const
{
    for (const koEdge* e : m_edges)
        if (e->m_slope != 90)
            return true;
    return false;
}

bool koLevel::AnyEdgeHorizontal() const
{
    for (const koEdge* e : m_edges)
        if (e->m_slope == 0)
            return true;
    return false;
}

// Expects upright walls, no doors and one wall more than windows, the counts SetElementsFromCounts
// produces without doors. Edges without a material pass, and so does a level without edges.
bool koLevel::IsRegular() const
{
    for (const koEdge* e : m_edges)
    {
        if (e->m_slope != 90 || e->CountElementsOfType(WFT_DOOR) != 0 ||
            e->CountElementsOfType(WFT_WALL) != e->CountElementsOfType(WFT_WINDOW) + 1)
            return false;
        if (e->m_material && std::strcmp(e->m_material->c_str(), "Siding") != 0)
            return false;
    }
    return true;
}

// ---- koBuilding

koBuilding::koBuilding()
{
    m_kind = ST_BUILDING;
}

koBuilding::~koBuilding()
{
    DeleteLevels();
}

void koBuilding::DeleteLevels()
{
    for (koLevel* l : m_levels)
        delete l;
    m_levels.Empty();
}

koLevel* koBuilding::CreateLevel(bool determineLocalFootprints)
{
    auto* level = new koLevel;
    // A negative result means the array did not take the level, so it is deleted here.
    if (m_levels.PushBack(level) < 0)
    {
        delete level;
        return nullptr;
    }
    if (determineLocalFootprints)
        DetermineLocalFootprints();
    return level;
}

// The topmost level is the roof, and its stories are left out of the sum. Missing stories go to
// the level just below it: a lone level of 1 story set to 3 first gets a flat roof level above it,
// then becomes 3 stories.
void koBuilding::SetStories(int n)
{
    if (n < 1)
        return;
    auto sumBelowRoof = [this]() {
        long long sum = 0;
        for (int i = 0; i + 1 < m_levels.GetSize(); ++i)
            sum += m_levels[i]->m_storyCount;
        return sum;
    };
    long long sum = sumBelowRoof();
    if (m_levels.GetSize() >= 2 && sum == n)
        return;
    if (m_levels.IsEmpty() && !CreateLevel())
        return;
    if (m_levels.GetSize() == 1)
    {
        koLevel* roof = CreateLevel();
        if (!roof)
            return;
        roof->SetFootprint(m_levels[0]->m_footprint);
        for (koEdge* e : roof->m_edges)
            e->m_slope = 0;
        roof->m_storyHeight = 0.0f;
    }
    sum = sumBelowRoof();
    if (sum < n)
    {
        koLevel* below = m_levels[m_levels.GetSize() - 2];
        const long long count = below->m_storyCount + (n - sum);
        below->m_storyCount = count > INT_MAX ? INT_MAX : static_cast<int>(count);
    }
    // Stories come off the level just below the roof; a level left with none is removed and the
    // one below it gives the next. Taken in bulk, so a huge count from a file costs no time.
    while (sum > n && m_levels.GetSize() >= 2)
    {
        const int below = m_levels.GetSize() - 2;
        koLevel* level = m_levels[below];
        // Levels of 2 and 3 stories cut to 1: the excess is 4, so the level of 3 goes and the sum
        // becomes 2; then the excess is 1 and the level of 2 keeps 1.
        const long long excess = sum - n;
        if (level->m_storyCount > excess)
        {
            level->m_storyCount -= static_cast<int>(excess);
            sum = n;
            break;
        }
        sum -= level->m_storyCount;
        delete level;
        for (int i = below; i + 1 < m_levels.GetSize(); ++i)
            m_levels[i] = m_levels[i + 1];
        m_levels.Resize(m_levels.GetSize() - 1);
        if (m_levels.GetSize() < 2)
            break;
    }
    DetermineLocalFootprints();
}

void koBuilding::SetFootprint(int level, const DLine2& footprint)
{
    if (level < 0 || level > m_levels.GetSize())
        return;
    if (level == m_levels.GetSize() && !CreateLevel())
        return;
    m_levels[level]->SetFootprint(footprint);
    DetermineLocalFootprints();
}

void koBuilding::SetRectangle(const DPoint2& centre, float width, float depth, float rotation)
{
    if (rotation == -1.0f)
        rotation = 0.0f;
    if (m_levels.IsEmpty())
    {
        auto* level = new koLevel;
        if (m_levels.PushBack(level) < 0)
        {
            delete level;
            return;
        }
    }
    const double hw = width / 2.0, hd = depth / 2.0;
    const double c = std::cos(rotation), s = std::sin(rotation);
    // Counterclockwise for positive sizes, as IsCornerConvex needs, with edge 0 along the width.
    // Width 10 and depth 6 start at (-5, -3) and (5, -3) before turning and moving.
    const double corners[4][2] = {{-hw, -hd}, {hw, -hd}, {hw, hd}, {-hw, hd}};
    DLine2 fp(4);
    for (int i = 0; i < 4; ++i)
    {
        const double x = corners[i][0], y = corners[i][1];
        fp[i].Set(centre.x + x * c - y * s, centre.y + x * s + y * c);
    }
    m_levels[0]->SetFootprint(fp);
}

void koBuilding::SetCircle(const DPoint2& centre, float radius)
{
    if (m_levels.IsEmpty() && !CreateLevel())
        return;
    DLine2 fp(20);
    for (int i = 0; i < 20; ++i)
    {
        // A step of pi / 10, or 18 degrees, so 20 steps close the circle and the first point is
        // not repeated.
        const double a = i * 0.3141592653589793;
        fp[i].Set(centre.x + radius * std::cos(a), centre.y + radius * std::sin(a));
    }
    m_levels[0]->SetFootprint(fp);
    DetermineLocalFootprints();
}

void koBuilding::SetRoofType(int type, int slope, int level)
{
    const int count = m_levels.GetSize();
    if (count < 2)
        return;
    int roofIndex = level == -1 ? count - 1 : level;
    // Level 0 cannot be a roof, since the level beneath supplies the footprint and the wall
    // finish.
    if (roofIndex < 1 || roofIndex >= count)
        return;
    koLevel* roof = m_levels[roofIndex];
    const koLevel* base = m_levels[roofIndex - 1];
    if (roof->m_edges.IsEmpty())
    {
        roof->SetFootprint(base->m_footprint);
        DetermineLocalFootprints();
    }
    if (slope == -1)
        slope = type == 1 ? 4 : 15;
    roof->SetRoofType(type, slope);
    for (int i = 0; i < roof->m_edges.GetSize() && i < base->m_edges.GetSize(); ++i)
    {
        koEdge* e = roof->m_edges[i];
        // A gable end continues the wall beneath it, so it takes that wall's colour and material;
        // edges are matched by index.
        if (e->m_slope == 90)
        {
            e->m_color = base->m_edges[i]->m_color;
            e->m_material = base->m_edges[i]->m_material;
        }
    }
}

void koBuilding::SetColor(int which, const RGBi& color)
{
    if (which != 0 && which != 1)
        return;
    for (koLevel* l : m_levels)
        for (koEdge* e : l->m_edges)
            if ((which == 0) == (e->m_slope >= 90))
                e->m_color = color;
}

void koBuilding::AddWindowsAndFlatRoof()
{
    while (m_levels.GetSize() < 2)
        if (!CreateLevel())
            return;
    const int last = m_levels.GetSize() - 1;
    for (int i = 0; i < last; ++i)
    {
        koLevel* l = m_levels[i];
        // The index k picks both an edge and a footprint side, hence both bounds.
        for (int k = 0; k < l->m_edges.GetSize() && k < l->m_footprint.GetSize(); ++k)
            l->m_edges[k]->SetElementsFromCounts(0, WindowsForLength(EarthEdgeLength(l->m_footprint, k)),
                                                 "Siding");
    }
    koLevel* roof = m_levels[last];
    if (roof->m_edges.IsEmpty())
        roof->SetFootprint(m_levels[0]->m_footprint);
    for (koEdge* e : roof->m_edges)
        e->m_slope = 0;
    DetermineLocalFootprints();
}

// Each level starts where the stories beneath it end: two stories of 3 m put the next base at 6 m.
// The local points are stored results, so run this again after footprints, story counts or story
// heights change.
void koBuilding::DetermineLocalFootprints()
{
    DPoint2 centre(0.0, 0.0);
    GetExtentCenter(centre);
    // In degrees a metre of longitude depends on the latitude: measure at the building's own.
    if (BuildingConverter.GetUnits() == 0)
        BuildingConverter.Configure(0, DRect2(centre.x, centre.y, centre.x, centre.y));
    BuildingConverter.PlaceOrigin(centre);
    float base = 0.0f;
    for (koLevel* l : m_levels)
    {
        l->DetermineLocalFootprint(base);
        base += static_cast<float>(l->m_storyCount) * l->m_storyHeight;
    }
}

// On false the centre is left untouched, which is why callers here preset it to (0, 0).
bool koBuilding::GetExtentCenter(DPoint2& centre) const
{
    DRect2 r;
    if (!GetBoundingRect(r))
        return false;
    centre.Set((r.left + r.right) / 2.0, (r.top + r.bottom) / 2.0);
    return true;
}

float koBuilding::FindLowestBaseAltitude(const koHeightField* heightField) const
{
    float lowest = 1e9f;
    if (heightField && !m_levels.IsEmpty())
    {
        for (const DPoint2& p : m_levels[0]->m_footprint)
        {
            float h;
            if (heightField->HeightAtEarthPoint(p, h, false) && h < lowest)
                lowest = h;
        }
    }
    return lowest + m_elevationOffset;
}

bool koBuilding::GetBoundingRect(DRect2& rect) const
{
    if (m_levels.IsEmpty())
        return false;
    // Starts inside out, so the first point included sets all four sides. Without any point it
    // would stay inside out, hence the separate flag.
    DRect2 r(1e9, -1e9, -1e9, 1e9);
    bool any = false;
    for (const koLevel* l : m_levels)
    {
        r.GrowToInclude(l->m_footprint);
        any = any || !l->m_footprint.IsEmpty();
    }
    if (!any)
        return false;
    rect = r;
    return true;
}

// Judges by the centre alone, so a building that juts out still counts; a centre exactly on a side
// does not.
bool koBuilding::LiesInsideRect(const DRect2& rect) const
{
    DPoint2 c(0.0, 0.0);
    GetExtentCenter(c);
    return rect.left < c.x && c.x < rect.right && rect.bottom < c.y && c.y < rect.top;
}
