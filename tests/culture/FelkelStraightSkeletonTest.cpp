// SPDX-License-Identifier: MIT
#include "culture/FelkelStraightSkeleton.h"

#include "tests/culture/SkeletonCheck.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>

namespace
{
using skeltest::MakeContour;

const double Deg = skeltest::Pi / 180;

const SkelArc& ArcAt(const std::list<SkelArc>& arcs, size_t i)
{
    auto it = arcs.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(i));
    return *it;
}

int IdOf(const SkelArc* a) { return a ? a->id : -1; }

// Every arc's ends and wings by id, to compare an arc list before and after a pass.
std::vector<std::vector<int>> Shape(const std::list<SkelArc>& arcs)
{
    std::vector<std::vector<int>> shape;
    for (const SkelArc& a : arcs)
        shape.push_back({a.id, a.lower.vertex->id, a.higher.vertex->id, IdOf(a.lower.left), IdOf(a.lower.right),
                         IdOf(a.higher.left), IdOf(a.higher.right)});
    return shape;
}

TEST(StraightSkeletonTest, TriangleEndsInOnePeak)
{
    ContourList list{MakeContour({{0, 0}, {0, 10}, {10, 0}}, 45 * Deg)};
    koStraightSkeleton sk;
    const std::list<SkelArc>& arcs = sk.BuildSkeleton(list);
    ASSERT_EQ(3u, arcs.size());
    EXPECT_EQ(4u, sk.Vertices().size());
    const SkelVertex& peak = sk.Vertices().back();
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(static_cast<int>(i), ArcAt(arcs, i).id);
        EXPECT_EQ(&peak, ArcAt(arcs, i).higher.vertex);
        EXPECT_LT(ArcAt(arcs, i).lower.vertex->id, 3);
    }
    // The incentre of the right triangle with legs 10, at the inradius times tan 45.
    const double r = 10 - 10 / std::sqrt(2.0);
    EXPECT_NEAR(r, peak.point.x, 1e-9);
    EXPECT_NEAR(r, peak.point.z, 1e-9);
    EXPECT_NEAR(r, peak.point.y, 1e-9);

    const std::list<SkelArc> done = sk.CompleteWingedEdgeStructure(list);
    ASSERT_EQ(6u, done.size());
    std::map<int, const SkelArc*> fromCorner;
    for (size_t i = 0; i < 3; ++i)
        fromCorner[ArcAt(arcs, i).lower.vertex->id] = &ArcAt(sk.Arcs(), i);
    for (int j = 0; j < 3; ++j)
    {
        SCOPED_TRACE(j);
        const SkelArc& eave = ArcAt(done, 3 + static_cast<size_t>(j));
        EXPECT_EQ(3 + j, eave.id);
        EXPECT_EQ(j, eave.lower.vertex->id);
        EXPECT_EQ((j + 1) % 3, eave.higher.vertex->id);
        EXPECT_EQ(fromCorner[j], eave.lower.right);
        EXPECT_EQ(fromCorner[(j + 1) % 3], eave.higher.left);
        EXPECT_EQ(nullptr, eave.lower.left);
        EXPECT_EQ(nullptr, eave.higher.right);
        // The copy's links point into the builder.
        EXPECT_EQ(&ArcAt(sk.Arcs(), 3 + static_cast<size_t>(j)), fromCorner[j]->lower.left);
    }
    const skeltest::CheckResult check = skeltest::CheckSkeleton(list, done, true);
    EXPECT_TRUE(check.Ok()) << check.error;
    ASSERT_EQ(3u, check.faces.size());
    for (const skeltest::Face& f : check.faces)
        EXPECT_EQ(3u, f.vertices.size());
}

TEST(StraightSkeletonTest, SquarePeaksAtHalfTheSideTimesTheSlope)
{
    const double side = 8, slope = 30 * Deg;
    ContourList list{MakeContour({{0, 0}, {0, side}, {side, side}, {side, 0}}, slope)};
    koStraightSkeleton sk;
    const std::list<SkelArc>& arcs = sk.BuildSkeleton(list);
    ASSERT_FALSE(arcs.empty());
    for (const SkelArc& a : arcs)
    {
        const SkelPoint& top = a.higher.vertex->point;
        EXPECT_NEAR(side / 2, top.x, 1e-6);
        EXPECT_NEAR(side / 2, top.z, 1e-6);
        EXPECT_NEAR(side / 2 * std::tan(slope), top.y, 1e-6);
    }
    const skeltest::CheckResult check = skeltest::CheckSkeleton(list, sk.CompleteWingedEdgeStructure(list), true);
    EXPECT_TRUE(check.Ok()) << check.error;
}

TEST(StraightSkeletonTest, SplitOfAnLIsRepaired)
{
    // An L whose long arm has a shallow notch: the notch's corner runs into the far side.
    ContourList list{MakeContour({{0, 0}, {0, 10}, {4, 10}, {4, 4}, {9, 3.5}, {14, 4}, {14, 0}}, 45 * Deg)};
    koStraightSkeleton sk;
    const std::list<SkelArc>& arcs = sk.BuildSkeleton(list);
    ASSERT_FALSE(arcs.empty());
    // The split left d = V->V1, f = V1->V2, g = V2->V1 in a row.
    std::vector<const SkelArc*> all;
    for (const SkelArc& a : arcs)
        all.push_back(&a);
    size_t splits = 0;
    for (size_t i = 0; i + 2 < all.size(); ++i)
    {
        const SkelArc &d = *all[i], &f = *all[i + 1], &g = *all[i + 2];
        if (f.lower.vertex != g.higher.vertex || f.higher.vertex != g.lower.vertex || f.lower.right != &g)
            continue;
        ++splits;
        const SkelVertex* v1 = f.lower.vertex;
        EXPECT_EQ(v1, d.higher.vertex);
        EXPECT_EQ(v1->id + 1, f.higher.vertex->id);
        const SkelArc* leftV2 = d.higher.left;  // the arc that left V2
        const SkelArc* leftV1 = d.higher.right; // the arc that left V1
        ASSERT_NE(nullptr, leftV1);
        ASSERT_NE(nullptr, leftV2);
        EXPECT_EQ(v1, leftV1->lower.vertex);
        EXPECT_EQ(v1, leftV2->lower.vertex);
        EXPECT_EQ(leftV1, leftV2->lower.left);
        EXPECT_EQ(leftV2, leftV1->lower.right);
        // Nothing but the pair itself still refers to f and g.
        for (const SkelArc& a : arcs)
        {
            if (&a == &f || &a == &g)
                continue;
            for (const SkelArc* wing : {a.lower.left, a.lower.right, a.higher.left, a.higher.right})
                EXPECT_TRUE(wing != &f && wing != &g) << "arc " << a.id;
        }
    }
    EXPECT_EQ(1u, splits);
    // Repairing again changes nothing.
    const auto before = Shape(arcs);
    sk.FixSkeleton();
    EXPECT_EQ(before, Shape(sk.Arcs()));
    const skeltest::CheckResult check = skeltest::CheckSkeleton(list, sk.CompleteWingedEdgeStructure(list), true);
    EXPECT_TRUE(check.Ok()) << check.error;
}

TEST(StraightSkeletonTest, RepairLeavesASkeletonWithoutSplitsUnchanged)
{
    ContourList list{MakeContour({{0, 0}, {-2, 5}, {3, 9}, {8, 6}, {7, 1}}, 35 * Deg)};
    koStraightSkeleton sk;
    const auto before = Shape(sk.BuildSkeleton(list));
    ASSERT_FALSE(before.empty());
    sk.FixSkeleton();
    EXPECT_EQ(before, Shape(sk.Arcs()));
}

TEST(StraightSkeletonTest, ContoursAfterAnEmptyOneAreIgnoredAndFailTheCompletion)
{
    ContourList list{MakeContour({{0, 0}, {0, 10}, {10, 0}}, 45 * Deg), Contour(),
                     MakeContour({{20, 0}, {20, 4}, {24, 4}, {24, 0}}, 45 * Deg)};
    koStraightSkeleton sk;
    EXPECT_EQ(3u, sk.BuildSkeleton(list).size());
    kotest::LogCapture log;
    EXPECT_TRUE(sk.CompleteWingedEdgeStructure(list).empty());
    EXPECT_EQ("CompleteWingedEdgeStructure - Failed to find matching empty lower left\n", log.Text());
}

TEST(StraightSkeletonTest, CompletionOfAnEmptyBuildFindsNoPartner)
{
    koStraightSkeleton sk;
    ContourList list{MakeContour({{0, 0}, {0, 10}, {10, 0}}, 45 * Deg)};
    kotest::LogCapture log;
    EXPECT_TRUE(sk.CompleteWingedEdgeStructure(list).empty());
    EXPECT_EQ("CompleteWingedEdgeStructure - Failed to find matching empty lower left\n", log.Text());
}

TEST(StraightSkeletonTest, ConsecutiveDuplicatesAreRemovedInPlace)
{
    ContourList list{MakeContour({{0, 0}, {0, 0}, {0, 10}, {0, 10.00001}, {10, 0}}, 45 * Deg)};
    koStraightSkeleton sk;
    EXPECT_EQ(3u, sk.BuildSkeleton(list).size());
    EXPECT_EQ(3u, list[0].size());
}

TEST(StraightSkeletonTest, BadInputGivesAnEmptyListAndOneLogLine)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        ContourList list;
        const char* text;
    };
    const Contour triangle = MakeContour({{0, 0}, {0, 10}, {10, 0}}, 45 * Deg);
    Contour nanPoint = triangle, steep = triangle, negative = triangle, infinite = triangle;
    nanPoint[1].point.x = nan;
    steep[0].slope = 100 * Deg;
    negative[2].slope = -0.1;
    infinite[0].point.z = inf;
    const Case cases[] = {
        {"nothing", {}, "FelkelStraightSkeleton (96): Eave Polygon too small\n"},
        {"an empty contour", {Contour()}, "FelkelStraightSkeleton (96): Eave Polygon too small\n"},
        {"one point", {MakeContour({{1, 1}}, 0.5)}, "FelkelStraightSkeleton (96): Eave Polygon too small\n"},
        {"two rings of two",
         {MakeContour({{0, 0}, {0, 1}}, 0.5), MakeContour({{5, 0}, {5, 1}}, 0.5)},
         "FelkelStraightSkeleton (96): Eave Polygon too small\n"},
        {"a triangle and a pair",
         {triangle, MakeContour({{5, 0}, {5, 1}}, 0.5)},
         "FelkelStraightSkeleton (96): Eave Polygon too small\n"},
        {"all duplicates", {MakeContour({{1, 1}, {1, 1}, {1, 1}}, 0.5)}, "FelkelStraightSkeleton (96): Eave Polygon too small\n"},
        {"NaN point", {nanPoint}, "FelkelStraightSkeleton (90): Eave point or slope out of range\n"},
        {"infinite point", {infinite}, "FelkelStraightSkeleton (90): Eave point or slope out of range\n"},
        {"slope over 90 degrees", {steep}, "FelkelStraightSkeleton (90): Eave point or slope out of range\n"},
        {"negative slope", {negative}, "FelkelStraightSkeleton (90): Eave point or slope out of range\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ContourList list = c.list;
        koStraightSkeleton sk;
        kotest::LogCapture log;
        EXPECT_TRUE(sk.BuildSkeleton(list).empty());
        EXPECT_EQ(c.text, log.Text());
    }
}

// A round outline of n corners (a building on a circular plan, as a surveyed footprint gives it).
Contour RoundOutline(size_t n, double slope)
{
    std::vector<std::pair<double, double>> xz;
    for (size_t i = 0; i < n; ++i)
    {
        const double a = -2 * skeltest::Pi * double(i) / double(n);
        xz.emplace_back(50 * std::cos(a), 50 * std::sin(a));
    }
    return MakeContour(xz, slope);
}

TEST(StraightSkeletonTest, LargeOutlinesBuildOrAreRefusedAtOnceWithTheReason)
{
    {
        // Ten thousand corners still build, and their peak is the circle's radius times the slope.
        ContourList list{RoundOutline(10000, 30 * Deg)};
        koStraightSkeleton sk;
        kotest::LogCapture log;
        ASSERT_FALSE(sk.BuildSkeleton(list).empty()) << log.Text();
        EXPECT_FALSE(sk.CompleteWingedEdgeStructure(list).empty()) << log.Text();
        double top = 0;
        for (const SkelVertex& v : sk.Vertices())
            top = std::max(top, v.point.y);
        EXPECT_NEAR(50 * std::tan(30 * Deg), top, 0.01);
    }
    // A hundred thousand would take minutes: refused before any event, with the reason.
    ContourList list{RoundOutline(100000, 30 * Deg)};
    koStraightSkeleton sk;
    kotest::LogCapture log;
    EXPECT_TRUE(sk.BuildSkeleton(list).empty());
    EXPECT_EQ("FelkelStraightSkeleton (98): Roof outline of 100000 corners is more than the 10000 a roof is built for\n",
              log.Text());
    EXPECT_TRUE(sk.Vertices().empty());
}

TEST(StraightSkeletonTest, FacesFollowTheirOwnSlopes)
{
    // A pentagon with a different slope on every edge, flat and vertical ones among them.
    const double slopes[][5] = {{30, 40, 50, 35, 45}, {0, 45, 45, 45, 45}, {90, 30, 90, 30, 45}, {0, 0, 30, 30, 30}};
    for (const auto& s : slopes)
    {
        SCOPED_TRACE(s[0]);
        Contour c = MakeContour({{0, 0}, {-2, 5}, {3, 9}, {8, 6}, {7, 1}}, 0);
        for (size_t i = 0; i < 5; ++i)
            c[i].slope = s[i] * Deg;
        ContourList list{c};
        koStraightSkeleton sk;
        ASSERT_FALSE(sk.BuildSkeleton(list).empty());
        const skeltest::CheckResult check = skeltest::CheckSkeleton(list, sk.CompleteWingedEdgeStructure(list), true);
        EXPECT_TRUE(check.Ok()) << check.error;
    }
}
TEST(StraightSkeletonTest, AHoleJoinsTheRingAroundIt)
{
    // A square court in a square: the hole runs the other way round. A ring that met an edge of
    // the other ring would lose its arcs if the split were dropped.
    ContourList list{MakeContour({{0, 0}, {0, 10}, {10, 10}, {10, 0}}, 45 * Deg),
                     MakeContour({{4, 3}, {7, 3}, {7, 6}, {4, 6}}, 45 * Deg)};
    koStraightSkeleton sk;
    ASSERT_FALSE(sk.BuildSkeleton(list).empty());
    const skeltest::CheckResult check = skeltest::CheckSkeleton(list, sk.CompleteWingedEdgeStructure(list), true);
    EXPECT_TRUE(check.Ok()) << check.error;
    EXPECT_EQ(8u, check.faces.size());
}

TEST(StraightSkeletonTest, ARefusedResultIsLogged)
{
    // A bow tie: its two halves run opposite ways round, so no roof fits it.
    ContourList list{MakeContour({{0, 0}, {0, 10}, {10, 0}, {10, 10}}, 45 * Deg)};
    koStraightSkeleton sk;
    kotest::LogCapture log;
    const bool built = !sk.BuildSkeleton(list).empty();
    const bool completed = built && !sk.CompleteWingedEdgeStructure(list).empty();
    EXPECT_FALSE(completed);
    EXPECT_FALSE(log.Text().empty());
}
TEST(StraightSkeletonTest, ReflexCornersMeetingInOnePointAreResolved)
{
    // Two reflex corners of each polygon meet within the tolerance of one point (their splits
    // come 1e-4 apart in height): the rings part once, and the roof is sound.
    for (auto [n, seed] : {std::make_pair(51, 468u), std::make_pair(32, 201u)})
    {
        ContourList list{MakeContour(skeltest::RandomSimplePolygon(n, seed), 45 * Deg)};
        koStraightSkeleton sk;
        kotest::LogCapture log;
        ASSERT_FALSE(sk.BuildSkeleton(list).empty()) << log.Text();
        const std::list<SkelArc> done = sk.CompleteWingedEdgeStructure(list);
        EXPECT_EQ("", log.Text());
        EXPECT_EQ("", skeltest::CheckSkeleton(list, done, true).error) << "seed " << seed;
        EXPECT_LE(sk.Vertices().size(), 8 * static_cast<size_t>(n) + 64u);
    }
}
} // namespace

namespace
{
// Builds, completes and checks the skeleton of one contour; empty when the roof is sound,
// "refused" when the skeleton gave none and logged why.
std::string RoofOf(Contour contour)
{
    ContourList list{std::move(contour)};
    koStraightSkeleton sk;
    kotest::LogCapture log;
    const bool built = !sk.BuildSkeleton(list).empty();
    const std::list<SkelArc> done = built ? sk.CompleteWingedEdgeStructure(list) : std::list<SkelArc>();
    if (done.empty())
        return log.Text().empty() ? "refused without a word" : "refused";
    return skeltest::CheckSkeleton(list, done, true).error;
}

// The contour of an outline with slope 'sloped' where 'mask' has the edge's bit set, 90 degrees
// (a wall) elsewhere.
Contour WithWalls(const std::vector<std::pair<double, double>>& outline, unsigned mask, double sloped)
{
    Contour c = MakeContour(outline, 90 * Deg);
    for (size_t i = 0; i < c.size(); ++i)
        if (mask & (1u << i))
            c[i].slope = sloped;
    return c;
}

TEST(StraightSkeletonTest, AShedRoofOnACrossStaysBelowItsSlope)
{
    // The end of one arm at 8 degrees, the eleven other edges walls: the roof rises from that
    // edge alone, over the whole cross, and no point of it is higher than the cross is across
    // times tan 8 degrees.
    for (double turn : {0.0, 0.3, 1.1})
    {
        SCOPED_TRACE(turn);
        const Contour c = WithWalls(skeltest::Turned(skeltest::BlockOutline("cross"), turn), 1u << 11, 8 * Deg);
        EXPECT_EQ("", RoofOf(c));
        ContourList list{c};
        koStraightSkeleton sk;
        sk.BuildSkeleton(list);
        double highest = 0.0;
        for (const SkelVertex& v : sk.Vertices())
            highest = std::max(highest, v.point.y);
        // The far arm's end is 12 m from the sloped eave.
        EXPECT_NEAR(12 * std::tan(8 * Deg), highest, 1e-6);
    }
}

TEST(StraightSkeletonTest, WallsBesideInnerCornersFollowThePlaneRule)
{
    // Every pattern of 30 degree roofs and walls on an L, a T and a U (at least one edge
    // sloped): each roof that is built has every face on its plane and covers the footprint
    // once. Refused are only patterns whose walls shut part of the footprint off from every
    // sloped eave (an L with only the inner side of one wing sloped, say), which no roof of
    // these planes covers.
    const struct
    {
        const char* name;
        int refusable;
    } shapes[] = {{"L", 4}, {"T", 22}, {"U", 25}};
    for (const auto& shape : shapes)
    {
        const std::vector<std::pair<double, double>> outline = skeltest::BlockOutline(shape.name);
        const unsigned patterns = 1u << outline.size();
        int refused = 0, unsound = 0;
        for (unsigned mask = 1; mask < patterns; ++mask)
        {
            const std::string why = RoofOf(WithWalls(outline, mask, 30 * Deg));
            if (why == "refused")
                ++refused;
            else if (!why.empty() && ++unsound <= 3)
                ADD_FAILURE() << shape.name << " pattern " << mask << ": " << why;
        }
        EXPECT_EQ(0, unsound) << shape.name;
        EXPECT_LE(refused, shape.refusable) << shape.name;
    }
}

TEST(StraightSkeletonTest, WallsOnRandomStarsFollowThePlaneRule)
{
    std::mt19937 rng(11);
    int refused = 0, unsound = 0;
    for (uint32_t seed = 0; seed < 300; ++seed)
    {
        const int n = 5 + static_cast<int>(seed % 12);
        unsigned mask = 0;
        while (!mask)
            mask = std::uniform_int_distribution<unsigned>(0, (1u << n) - 1)(rng);
        const std::string why = RoofOf(WithWalls(skeltest::StarOutline(n, 10.0, seed), mask, 30 * Deg));
        if (why == "refused")
            ++refused;
        else if (!why.empty() && ++unsound <= 3)
            ADD_FAILURE() << "seed " << seed << ", pattern " << mask << ": " << why;
    }
    EXPECT_EQ(0, unsound);
    // Random walls shut parts of a star off from every sloped eave now and then.
    EXPECT_LE(refused, 22);
}

} // namespace
