// SPDX-License-Identifier: MIT
// Generated buildings: right-angled outlines on a 3 m grid with notches cut at their corners and
// sides, every roof type at several slopes, in both windings. Each building must build without
// falling back to a flat roof, its roof must cover the footprint once in plan, every roof vertex
// must lie in the plane of its face's eave (height = distance to the eave line x tan slope), and
// no vertex may rise above the footprint's extent x tan slope. A shed whose one sloped eave has
// part of the footprint behind it has no roof of its planes: its flat roof must cover once. A
// failure names what the skeleton alone gets wrong for the outline, if anything.
#include "culture/koBuilding3d.h"

#include "BuildingTestSupport.h"
#include "SkeletonCheck.h"
#include "support/LogCapture.h"

#include "geodata/PolygonTriangulator.h"

#include <gtest/gtest.h>

#include <osg/PrimitiveSet>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace culturetest;

constexpr double kCell = 3.0; // metres

// An outline of grid cells: a rectangle of nx x ny cells with rectangular notches cut at its
// corners and into its sides, traced counter-clockwise seen from above (earth metres).
struct CellOutline
{
    int nx = 0, ny = 0;
    std::vector<char> full;
    bool At(int i, int j) const { return i >= 0 && j >= 0 && i < nx && j < ny && full[size_t(j * nx + i)]; }
    void Cut(int i0, int j0, int w, int h)
    {
        for (int j = j0; j < j0 + h; j++)
            for (int i = i0; i < i0 + w; i++)
                if (i >= 0 && j >= 0 && i < nx && j < ny)
                    full[size_t(j * nx + i)] = 0;
    }
    // One piece, touching cells meeting only at a corner nowhere.
    bool Sound() const
    {
        for (int j = -1; j < ny; j++)
            for (int i = -1; i < nx; i++)
            {
                const bool a = At(i, j), b = At(i + 1, j), c = At(i, j + 1), d = At(i + 1, j + 1);
                if ((a && d && !b && !c) || (b && c && !a && !d))
                    return false;
            }
        std::vector<char> seen(full.size(), 0);
        std::vector<int> stack;
        int count = 0, first = -1;
        for (size_t k = 0; k < full.size(); k++)
            if (full[k])
            {
                ++count;
                if (first < 0)
                    first = int(k);
            }
        if (count == 0)
            return false;
        stack.push_back(first);
        seen[size_t(first)] = 1;
        int reached = 0;
        while (!stack.empty())
        {
            const int k = stack.back();
            stack.pop_back();
            ++reached;
            const int i = k % nx, j = k / nx;
            for (const auto& d : {std::make_pair(1, 0), std::make_pair(-1, 0), std::make_pair(0, 1), std::make_pair(0, -1)})
            {
                const int a = i + d.first, b = j + d.second;
                if (At(a, b) && !seen[size_t(b * nx + a)])
                {
                    seen[size_t(b * nx + a)] = 1;
                    stack.push_back(b * nx + a);
                }
            }
        }
        return reached == count;
    }
    // The boundary, counter-clockwise, corners only.
    std::vector<std::pair<int, int>> Trace() const
    {
        // Each boundary vertex has one outgoing boundary edge (the outline is sound).
        std::vector<std::pair<int, int>> next(size_t((nx + 1) * (ny + 1)), std::make_pair(-1, -1));
        auto id = [this](int x, int y) { return size_t(y * (nx + 1) + x); };
        for (int j = 0; j < ny; j++)
            for (int i = 0; i < nx; i++)
            {
                if (!At(i, j))
                    continue;
                if (!At(i, j - 1))
                    next[id(i, j)] = {i + 1, j};
                if (!At(i + 1, j))
                    next[id(i + 1, j)] = {i + 1, j + 1};
                if (!At(i, j + 1))
                    next[id(i + 1, j + 1)] = {i, j + 1};
                if (!At(i - 1, j))
                    next[id(i, j + 1)] = {i, j};
            }
        std::pair<int, int> start(-1, -1);
        for (int j = 0; j <= ny && start.first < 0; j++)
            for (int i = 0; i <= nx && start.first < 0; i++)
                if (next[id(i, j)].first >= 0)
                    start = {i, j};
        std::vector<std::pair<int, int>> ring;
        std::pair<int, int> p = start;
        do
        {
            ring.push_back(p);
            p = next[id(p.first, p.second)];
        } while (p != start && ring.size() < next.size());
        // Corners only: drop the points where the direction does not change.
        std::vector<std::pair<int, int>> corners;
        const size_t n = ring.size();
        for (size_t k = 0; k < n; k++)
        {
            const auto& a = ring[(k + n - 1) % n];
            const auto& b = ring[k];
            const auto& c = ring[(k + 1) % n];
            if ((b.first - a.first) * (c.second - b.second) - (b.second - a.second) * (c.first - b.first) != 0)
                corners.push_back(b);
        }
        return corners;
    }
};

enum Family
{
    Rectangles,
    CornerNotches,
    SideNotches,
    CornerAndSideNotches,
    FamilyCount
};
const char* const FamilyNames[FamilyCount] = {"rectangle", "corner notches", "side notches", "corner and side notches"};

// The outline of one seed of a family, counter-clockwise seen from above, in earth metres.
DLine2 GenerateOutline(Family family, uint32_t seed)
{
    std::mt19937 rng(seed * 7919u + uint32_t(family));
    auto pick = [&rng](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    for (;;)
    {
        CellOutline c;
        c.nx = pick(3, 8);
        c.ny = pick(3, 8);
        c.full.assign(size_t(c.nx * c.ny), 1);
        bool cut = false;
        if (family == CornerNotches || family == CornerAndSideNotches)
            for (int corner = 0; corner < 4; corner++)
                if (pick(0, 2) > 0)
                {
                    const int w = pick(1, std::max(1, c.nx / 2 - 1)), h = pick(1, std::max(1, c.ny / 2 - 1));
                    c.Cut(corner % 2 ? c.nx - w : 0, corner / 2 ? c.ny - h : 0, w, h);
                    cut = true;
                }
        if (family == SideNotches || family == CornerAndSideNotches)
            for (int side = 0; side < 4; side++)
                if (pick(0, 2) > 0)
                {
                    const bool alongX = side % 2 == 0;
                    const int length = alongX ? c.nx : c.ny, across = alongX ? c.ny : c.nx;
                    if (length < 3 || across < 3)
                        continue;
                    const int w = pick(1, std::max(1, length / 3)), at = pick(1, length - 1 - w);
                    const int depth = pick(1, std::max(1, across / 2 - 1));
                    if (alongX)
                        c.Cut(at, side == 0 ? 0 : c.ny - depth, w, depth);
                    else
                        c.Cut(side == 1 ? 0 : c.nx - depth, at, depth, w);
                    cut = true;
                }
        if ((family != Rectangles && !cut) || !c.Sound())
            continue;
        DLine2 line;
        for (const auto& p : c.Trace())
            line.PushBack(DPoint2(100 + kCell * p.first, 100 + kCell * p.second));
        return line;
    }
}

DLine2 Reversed(const DLine2& line)
{
    DLine2 r;
    for (int i = line.GetSize() - 1; i >= 0; i--)
        r.PushBack(line[i]);
    return r;
}

struct Triangle
{
    FPoint3 p[3];
};

// Every triangle the building's surface meshes draw.
std::vector<Triangle> DrawnTriangles(koGeom* geom)
{
    std::vector<Triangle> out;
    for (int m = 0; geom && m < geom->MeshCount(); m++)
    {
        koMesh* mesh = geom->MeshAt(m);
        osg::Geometry* g = mesh->GetOsgGeometry();
        for (unsigned s = 0; s < g->getNumPrimitiveSets(); s++)
        {
            const osg::PrimitiveSet* set = g->getPrimitiveSet(s);
            if (set->getMode() != GL_TRIANGLES)
                continue;
            for (unsigned k = 0; k + 2 < set->getNumIndices(); k += 3)
            {
                Triangle t;
                for (unsigned c = 0; c < 3; c++)
                    t.p[c] = mesh->GetVertex(int(set->index(k + c)));
                out.push_back(t);
            }
        }
    }
    return out;
}

bool InsidePolygon(const FLine3& outline, float x, float z)
{
    bool in = false;
    const int n = outline.GetSize();
    for (int i = 0, j = n - 1; i < n; j = i++)
    {
        const FPoint3& a = outline[i];
        const FPoint3& b = outline[j];
        if ((a.z > z) != (b.z > z) && x < (b.x - a.x) * (z - a.z) / (b.z - a.z) + a.x)
            in = !in;
    }
    return in;
}

// Inside the outline or within tolerance of its border, in plan.
bool OnFootprint(const FLine3& outline, float x, float z, float tolerance)
{
    if (InsidePolygon(outline, x, z))
        return true;
    const int n = outline.GetSize();
    for (int i = 0; i < n; i++)
    {
        const FPoint3& a = outline[i];
        const FPoint3& b = outline[(i + 1) % n];
        const float dx = b.x - a.x, dz = b.z - a.z, len2 = dx * dx + dz * dz;
        const float t = len2 > 0 ? std::clamp(((x - a.x) * dx + (z - a.z) * dz) / len2, 0.0f, 1.0f) : 0.0f;
        if (std::hypot(a.x + t * dx - x, a.z + t * dz - z) <= tolerance)
            return true;
    }
    return false;
}

bool InsideTriangle(const Triangle& t, float x, float z)
{
    auto side = [](const FPoint3& a, const FPoint3& b, float px, float pz) {
        return (double(b.x) - a.x) * (double(pz) - a.z) - (double(b.z) - a.z) * (double(px) - a.x);
    };
    const double d0 = side(t.p[0], t.p[1], x, z), d1 = side(t.p[1], t.p[2], x, z), d2 = side(t.p[2], t.p[0], x, z);
    return (d0 > 0 && d1 > 0 && d2 > 0) || (d0 < 0 && d1 < 0 && d2 < 0);
}

// The outline's extent in plan.
struct PlanBox
{
    float x0 = 1e9f, x1 = -1e9f, z0 = 1e9f, z1 = -1e9f;
    explicit PlanBox(const FLine3& outline)
    {
        for (const FPoint3& p : outline)
        {
            x0 = std::min(x0, p.x);
            x1 = std::max(x1, p.x);
            z0 = std::min(z0, p.z);
            z1 = std::max(z1, p.z);
        }
    }
    float Size() const { return std::max(x1 - x0, z1 - z0); }
};

int ClampedSlope(int s)
{
    return s > 89 ? 90 : (s < 1 ? 0 : s);
}

// False for a shed (one sloped edge, walls elsewhere) with part of the outline behind its eave.
bool ShedCanCover(const LevelOutline& roof)
{
    const FLine3& outline = roof.outline;
    const int n = outline.GetSize();
    int sloped = -1, count = 0;
    for (int e = 0; e < n; e++)
        if (ClampedSlope(roof.edges[size_t(e)]->m_slope) < 90)
        {
            sloped = e;
            ++count;
        }
    if (count != 1)
        return true;
    const FPoint3& a = outline[sloped];
    const FPoint3& b = outline[(sloped + 1) % n];
    const double area = PolygonTriangulator::SignedAreaXZ(outline);
    for (const FPoint3& p : outline)
    {
        const double inward = ((double(b.x) - a.x) * (double(p.z) - a.z) - (double(b.z) - a.z) * (double(p.x) - a.x)) *
                              (area > 0 ? 1.0 : -1.0);
        if (inward < -1e-6)
            return false;
    }
    return true;
}

// What the skeleton alone makes of the roof level's outline: empty when its faces are sound.
std::string SkeletonVerdict(const LevelOutline& roof)
{
    ContourList contours(1);
    const int n = roof.outline.GetSize();
    for (int i = 0; i < n; i++)
        contours[0].emplace_back(SkelPoint(roof.outline[i].x, 0, roof.outline[i].z),
                                 float(ClampedSlope(roof.edges[size_t(i)]->m_slope)) * 0.017453292f);
    koStraightSkeleton skeleton;
    if (skeleton.BuildSkeleton(contours).empty())
        return "the skeleton fails";
    const std::list<SkelArc> completed = skeleton.CompleteWingedEdgeStructure(contours);
    if (completed.empty())
        return "the skeleton's completion fails";
    // No vertex off the outline, none above its extent x the steepest sloped edge's rise.
    float steepest = 0.0f;
    for (int i = 0; i < n; i++)
    {
        const int s = ClampedSlope(roof.edges[size_t(i)]->m_slope);
        if (s < 90)
            steepest = std::max(steepest, std::tan(s * float(M_PI) / 180.0f));
    }
    const double limit = PlanBox(roof.outline).Size() * steepest + 1e-3;
    for (const SkelArc& a : completed)
        for (const SkelVertex* v : {a.lower.vertex, a.higher.vertex})
        {
            std::ostringstream why;
            if (v && !OnFootprint(roof.outline, float(v->point.x), float(v->point.z), 1e-3f))
                why << "vertex " << v->id << " at (" << v->point.x << ", " << v->point.z << ") lies off the outline";
            else if (v && v->point.y > limit)
                why << "vertex " << v->id << " at height " << v->point.y << " above the extent x rise " << limit;
            if (!why.str().empty())
                return why.str();
        }
    const skeltest::CheckResult check = skeltest::CheckSkeleton(contours, completed, true);
    if (!check.Ok())
        return check.error;
    // Every face a simple polygon in plan.
    for (const skeltest::Face& face : check.faces)
    {
        FLine3 plan;
        for (const SkelVertex* v : face.vertices)
        {
            const FPoint3 p(float(v->point.x), 0.0f, float(v->point.z));
            bool repeated = false;
            for (const FPoint3& q : plan)
                repeated = repeated || (std::fabs(q.x - p.x) < 5e-5f && std::fabs(q.z - p.z) < 5e-5f);
            if (!repeated)
                plan.PushBack(p);
        }
        PolyChecker checker;
        if (plan.GetSize() >= 3 && !checker.IsSimpleXZ(plan))
        {
            std::ostringstream why;
            why << "the face of edge " << face.edge << " is not a simple polygon";
            return why.str();
        }
    }
    return std::string();
}

struct RoofCase
{
    Family family;
    uint32_t seed;
    int type;
    int slope;
    bool clockwise;
    std::string Name() const
    {
        std::ostringstream s;
        s << FamilyNames[family] << " seed " << seed << " type " << type << " slope " << slope
          << (clockwise ? " clockwise" : " counter-clockwise");
        return s.str();
    }
};

// What a generated building breaks (empty when it meets every rule) and, for a roof from the
// skeleton, what is wrong with the skeleton's own faces (empty when they are sound).
struct Outcome
{
    std::string broken;
    std::string skeleton;
};

class RoofGeneratorTest : public BuildingFixture
{
protected:
    Outcome Check(const RoofCase& c) { return Check(GenerateOutline(c.family, c.seed), c); }
    Outcome Check(const DLine2& ccw, const RoofCase& c)
    {
        koBuilding3d b;
        AddLevel(b, c.clockwise ? Reversed(ccw) : ccw, 1, 3.0f);
        b.CreateLevel();
        b.SetRoofType(c.type, c.slope);
        b.DetermineLocalFootprints();
        kotest::LogCapture log;
        if (!b.BuildNode(&_terrain))
            return Outcome{"does not build", ""};
        LevelOutline roof;
        if (!MakeLevelOutline(*b.GetLevel(1), roof, true))
            return Outcome{"roof level refused", ""};
        // A shed whose one sloped eave has part of the footprint behind it has no roof of its
        // planes: the flat roof it falls back to is the answer, and is checked as one.
        const bool flat = c.type == 0 || !ShedCanCover(roof);
        if (!flat && log.Text().find("Failed to make Felkel roof") != std::string::npos)
            return Outcome{"falls back to a flat roof", SkeletonVerdict(roof)};
        const FLine3& outline = roof.outline;
        const int n = outline.GetSize();
        const float base = outline[0].y;
        const std::vector<Triangle> all = DrawnTriangles(b.GetGeometryNode());
        // The roof: triangles that are not upright, less the floor under a sloped roof.
        std::vector<Triangle> tris;
        for (const Triangle& t : all)
        {
            const FPoint3 normal = (t.p[1] - t.p[0]).CrossProduct(t.p[2] - t.p[0]);
            const float length = normal.Length();
            if (!(length > 1e-6f) || std::fabs(normal.y) < 1e-3f * length)
                continue;
            const bool atBase = std::fabs(t.p[0].y - base) < 1e-4f && std::fabs(t.p[1].y - base) < 1e-4f &&
                                std::fabs(t.p[2].y - base) < 1e-4f;
            if (!flat && atBase)
                continue;
            tris.push_back(t);
        }
        std::ostringstream why;
        // Cover: sample the footprint.
        const PlanBox box(outline);
        int samples = 0, wrong = 0;
        for (float z = box.z0 + 0.0773f; z < box.z1; z += 0.3f)
            for (float x = box.x0 + 0.1371f; x < box.x1; x += 0.3f)
            {
                if (!InsidePolygon(outline, x, z))
                    continue;
                ++samples;
                int cover = 0;
                for (const Triangle& t : tris)
                    cover += InsideTriangle(t, x, z) ? 1 : 0;
                wrong += cover != 1 ? 1 : 0;
            }
        if (wrong > 0.005 * samples)
            why << wrong << " of " << samples << " footprint points not covered once; ";
        const auto off = [&outline](const Triangle& t) {
            return std::any_of(std::begin(t.p), std::end(t.p),
                               [&outline](const FPoint3& p) { return !OnFootprint(outline, p.x, p.z, 1e-3f); });
        };
        if (std::any_of(tris.begin(), tris.end(), off))
            why << "a roof vertex lies off the footprint; ";
        // The plane rule, for sloped roofs.
        if (!flat)
        {
            const double area = PolygonTriangulator::SignedAreaXZ(outline);
            for (const Triangle& t : tris)
            {
                // A flat top over a convex outline (walls that stop below their meeting) lies
                // at or under every eave's plane.
                const bool flat = std::fabs(t.p[0].y - t.p[1].y) < 1e-4f && std::fabs(t.p[0].y - t.p[2].y) < 1e-4f;
                const bool convex = n == 4;
                float best = 1e9f, lowest = 1e9f;
                int eave = -1;
                for (int e = 0; e < n; e++)
                {
                    const int s = ClampedSlope(roof.edges[size_t(e)]->m_slope);
                    if (s <= 0 || s >= 90)
                        continue;
                    const FPoint3& a = outline[e];
                    const FPoint3& q = outline[(e + 1) % n];
                    const float len = std::hypot(q.x - a.x, q.z - a.z);
                    const float rise = std::tan(s * float(M_PI) / 180.0f);
                    float residual = 0.0f;
                    for (const FPoint3& p : t.p)
                    {
                        const float inward = ((q.x - a.x) * (p.z - a.z) - (q.z - a.z) * (p.x - a.x)) / len *
                                             (area > 0 ? 1.0f : -1.0f);
                        residual = std::max(residual, std::fabs(p.y - base - inward * rise));
                        lowest = std::min(lowest, inward * rise - (p.y - base));
                    }
                    if (residual < best)
                    {
                        best = residual;
                        eave = e;
                    }
                }
                if (flat && convex && lowest > -5e-3f)
                    continue;
                if (eave < 0 || best > 5e-3f)
                {
                    why << "a roof triangle at height " << t.p[0].y - base << " lies in no eave's plane (off by "
                        << best << "); ";
                    break;
                }
            }
            // No vertex above the extent x tan slope.
            const float limit = box.Size() * std::tan(c.slope * float(M_PI) / 180.0f) + 1e-3f;
            float top = 0.0f;
            for (const Triangle& t : all)
                for (const FPoint3& p : t.p)
                    top = std::max(top, p.y - base);
            if (top > limit)
                why << "a vertex " << top << " m above the eaves, more than " << limit << "; ";
        }
        b.ReleaseNode();
        Outcome out{why.str(), ""};
        if (!out.broken.empty() && roof.form == LevelForm::SkeletonRoof)
            out.skeleton = SkeletonVerdict(roof);
        return out;
    }
};

TEST_F(RoofGeneratorTest, GeneratedRoofsCoverTheirFootprintsOnce)
{
    const int seeds = 12;
    const int slopes[] = {20, 30, 45, 49};
    int failed = 0, cases = 0;
    std::ostringstream report;
    for (int f = 0; f < FamilyCount; f++)
        for (uint32_t seed = 1; seed <= uint32_t(seeds); seed++)
            for (int type = 0; type <= 3; type++)
                for (int slope : slopes)
                {
                    if (type == 0 && slope != slopes[0])
                        continue; // a flat roof has no slope
                    for (bool clockwise : {false, true})
                    {
                        const RoofCase c{Family(f), seed, type, slope, clockwise};
                        const Outcome o = Check(c);
                        ++cases;
                        if (o.broken.empty())
                            continue;
                        ++failed;
                        report << c.Name() << ": " << o.broken << (o.skeleton.empty() ? "" : " (skeleton: ")
                               << o.skeleton << (o.skeleton.empty() ? "" : ")") << "\n";
                    }
                }
    EXPECT_EQ(failed, 0) << failed << " of " << cases << " generated buildings break a rule:\n" << report.str();
}
// Trapezoids (and other four-edge outlines that are no rectangle): their sloped roofs close.
TEST_F(RoofGeneratorTest, FourEdgeRoofsOverOtherThanRectanglesClose)
{
    int failed = 0, cases = 0;
    std::ostringstream report;
    for (uint32_t seed = 1; seed <= 12; seed++)
    {
        std::mt19937 rng(seed);
        auto metres = [&rng](double low, double high) {
            return std::round(std::uniform_real_distribution<double>(low, high)(rng) * 2) / 2;
        };
        const double bottom = metres(8, 16), top = metres(3, bottom - 1), depth = metres(5, 10);
        const double shift = metres(-2, bottom - top + 2);
        const DLine2 quad = Line({DPoint2(100, 100), DPoint2(100 + bottom, 100), DPoint2(100 + shift + top, 100 + depth),
                                  DPoint2(100 + shift, 100 + depth)});
        for (int type = 1; type <= 3; type++)
            for (int slope : {20, 35, 49})
                for (bool clockwise : {false, true})
                {
                    const RoofCase c{Rectangles, seed, type, slope, clockwise};
                    const std::string why = Check(quad, c).broken;
                    ++cases;
                    if (!why.empty())
                    {
                        ++failed;
                        report << "trapezoid " << bottom << "/" << top << "/" << depth << "/" << shift << " type "
                               << type << " slope " << slope << (clockwise ? " clockwise" : "") << ": " << why << "\n";
                    }
                }
    }
    EXPECT_EQ(failed, 0) << failed << " of " << cases << " four-edge roofs break a rule:\n" << report.str();
}
} // namespace
