// SPDX-License-Identifier: MIT
// The roof skeleton at equal 45 degree slopes against CGAL's straight skeleton: the outline
// families of the benchmark up to 1,000 points and a thousand seeded random simple polygons.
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
std::string Compare(ContourList list, bool* refused = nullptr)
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
    return cgalref::CompareFaces(list, check.faces, ref);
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
} // namespace
