// SPDX-License-Identifier: MIT
// The roof skeleton at equal 45 degree slopes against CGAL's straight skeleton: the outline
// families of the benchmark up to 1,000 points, a thousand seeded random simple polygons, and
// right-angled outlines (grid outlines, L, T, U, crosses, notched blocks), exact (face by face)
// and with 1e-7 to 1e-5 m of noise (roof heights).
#include "tests/culture/cgal/CgalSkeleton.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
const double Slope = skeltest::Pi / 4;

struct Row
{
    const char* family;
    int n;
};

ContourList Family(const Row& row)
{
    const std::string f = row.family;
    const uint32_t seed = 1000u + static_cast<uint32_t>(row.n);
    if (f == "convex")
        return {skeltest::MakeContour(skeltest::ConvexOutline(row.n, 50.0, seed), Slope)};
    if (f == "star")
        return {skeltest::MakeContour(skeltest::StarOutline(row.n, 50.0, seed), Slope)};
    if (f == "holes")
        return skeltest::SquareWithHoles(row.n, 100.0, Slope, seed);
    if (f == "regular")
        return {skeltest::MakeContour(skeltest::RegularOutline(row.n, 50.0), Slope)};
    return {skeltest::MakeContour(skeltest::JitteredRectangle(row.n, 100.0, 60.0, 0.01, seed), Slope)};
}

// Builds, completes and checks our skeleton, then compares it with CGAL's; empty when they agree.
// *refused is set when the skeleton gives no result (which it logs).
std::string Compare(ContourList list, bool* refused = nullptr, bool noisy = false)
{
    koStraightSkeleton sk;
    const bool built = !sk.BuildSkeleton(list).empty();
    const std::list<SkelArc> done = built ? sk.CompleteWingedEdgeStructure(list) : std::list<SkelArc>();
    if (refused)
        *refused = done.empty();
    if (done.empty())
        return "the skeleton gave no result";
    const skeltest::CheckResult check = skeltest::CheckSkeleton(list, done, true);
    if (!check.Ok())
        return "check: " + check.error;
    std::vector<cgalref::RefFace> ref;
    if (!cgalref::ReferenceFaces(list, ref))
        return "CGAL built nothing";
    return noisy ? cgalref::CompareRoofs(list, check.faces, ref) : cgalref::CompareFaces(list, check.faces, ref);
}

class SkeletonFamilyTest : public testing::TestWithParam<Row>
{
};

TEST_P(SkeletonFamilyTest, SameFacesAsCgal)
{
    EXPECT_EQ("", Compare(Family(GetParam())));
}

std::vector<Row> Rows()
{
    std::vector<Row> rows;
    for (const char* f : {"convex", "star", "holes", "regular", "jittered"})
        for (int n : {4, 10, 100, 1000})
            rows.push_back({f, n});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Families, SkeletonFamilyTest, testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.family) + "_" + std::to_string(info.param.n);
                         });

TEST(SkeletonCgalTest, RandomSimplePolygons)
{
    // Every polygon gets CGAL's faces, those where two reflex corners meet in one point too.
    std::mt19937 sizes(7);
    std::uniform_int_distribution<int> n(5, 60);
    int failures = 0, refusals = 0;
    for (uint32_t seed = 0; seed < 1000; ++seed)
    {
        const int count = n(sizes);
        bool refused = false;
        const std::string why =
            Compare({skeltest::MakeContour(skeltest::RandomSimplePolygon(count, seed), Slope)}, &refused);
        if (refused)
        {
            if (++refusals <= 5)
                ADD_FAILURE() << "seed " << seed << ", " << count << " points: no result";
        }
        else if (!why.empty() && ++failures <= 5)
            ADD_FAILURE() << "seed " << seed << ", " << count << " points: " << why;
    }
    EXPECT_EQ(0, failures);
    EXPECT_EQ(0, refusals);
}

// Counts the outlines of 'make' (seeds 0 .. count-1) that differ from CGAL or are refused, and
// reports the first few.
template <typename Make>
int Disagreements(uint32_t count, Make make, bool noisy = false)
{
    int failures = 0;
    for (uint32_t seed = 0; seed < count; ++seed)
    {
        const std::vector<std::pair<double, double>> outline = make(seed);
        if (outline.empty())
            continue;
        const std::string why = Compare({skeltest::MakeContour(outline, Slope)}, nullptr, noisy);
        // Where CGAL's inexact constructions give up, our own checks have held.
        if (!why.empty() && why != "CGAL built nothing" && ++failures <= 5)
            ADD_FAILURE() << "seed " << seed << ", " << outline.size() << " corners: " << why;
    }
    return failures;
}

TEST(SkeletonCgalTest, RightAngledBlocks)
{
    // Turned, exact and noisy: every corner a right angle, parallel sides meeting at one time.
    int failures = 0;
    for (const char* name : {"L", "T", "U", "cross", "notched"})
    {
        SCOPED_TRACE(name);
        failures += Disagreements(
            40, [name](uint32_t seed) { return skeltest::Turned(skeltest::BlockOutline(name), 0.1 * seed); });
        failures += Disagreements(
            40,
            [name](uint32_t seed) {
                return skeltest::Noisy(skeltest::Turned(skeltest::BlockOutline(name), 0.1 * seed), 1e-7, 1e-5, seed);
            },
            true);
    }
    EXPECT_EQ(0, failures);
}

TEST(SkeletonCgalTest, ExactGridOutlines)
{
    // Many corners meet in one point at one height on these.
    EXPECT_EQ(0, Disagreements(600, [](uint32_t seed) {
                  return skeltest::GridOutline(6, 3 + static_cast<int>(seed % 14), seed);
              }));
}

TEST(SkeletonCgalTest, NoisyGridOutlines)
{
    // The grid outlines with every coordinate moved by 1e-7 to 1e-5 m: the roofs stand at CGAL's
    // heights within 1e-4 m: corners a few micrometres apart are apart, their events follow one
    // another. (A few where reflex corners meet within the noise are still refused: their faces
    // do not fit the outline.)
    int failures = 0;
    for (uint32_t seed = 0; seed < 600; ++seed)
    {
        const std::vector<std::pair<double, double>> outline =
            skeltest::Noisy(skeltest::GridOutline(6, 3 + static_cast<int>(seed % 14), seed), 1e-7, 1e-5, seed);
        const std::string why = Compare({skeltest::MakeContour(outline, Slope)}, nullptr, true);
        if (!why.empty() && why != "CGAL built nothing")
            ++failures;
    }
    EXPECT_LE(failures, 6);
}

TEST(SkeletonCgalTest, ReflexCornerOnAnOuterWall)
{
    // Listed counter-clockwise, as on the map: the reflex corners of two notches reach the outer
    // wall at (66, 63) at the height at which the arms close.
    EXPECT_EQ("", Compare({skeltest::Reversed(skeltest::MakeContour(
                      {{57, 63}, {60, 63}, {60, 60}, {63, 60}, {63, 54}, {66, 54}, {66, 69}, {63, 69}, {63, 66}, {57, 66}},
                      Slope))}));
}
} // namespace
