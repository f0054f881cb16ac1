// SPDX-License-Identifier: MIT
#include "geodata/koBuilding.h"

#include "geodata/LocalCoordConverter.h"
#include "geodata/koHeightField.h"
#include "geodata/koMaterialDescriptor.h"
#include "geodata/StructureTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
using structtest::TestMaterials;

// A building of one level of the rectangle, with a roof level on top (metre coordinates).
std::unique_ptr<koBuilding> TwoLevelRectangle(double width, double depth, bool clockwise = false)
{
    // The converter is shared by the whole program and another test configures it with 0 for
    // degrees, so it is set here each time.
    BuildingConverter.Configure(1, DRect2(0.0, 1.0, 1.0, 0.0));
    auto b = std::make_unique<koBuilding>();
    b->SetRectangle(DPoint2(1000.0, 2000.0), static_cast<float>(width), static_cast<float>(depth));
    if (clockwise)
    {
        // Reads the corners in the order 3, 2, 1, 0, which turns the direction of the outline
        // around. This is done before SetStories so that the roof level starts from the reversed
        // outline.
        DLine2 fp = b->GetLevel(0)->GetFootprint();
        DLine2 reversed(4);
        for (int i = 0; i < 4; ++i)
            reversed[i] = fp[3 - i];
        b->SetFootprint(0, reversed);
    }
    // One story on the ground level plus the roof level gives the two levels that the roof tests
    // need.
    b->SetStories(1);
    return b;
}

std::vector<int> Slopes(const koLevel* level)
{
    std::vector<int> s;
    for (int i = 0; i < level->NumEdges(); ++i)
        s.push_back(level->GetEdge(i)->m_slope);
    return s;
}

// Answers 10 m except west of x = 0, where it has no ground.
class HalfField : public koHeightField
{
public:
    // The ground rises with y, so points at different y can be told apart: y = 3 gives 13. On
    // false the altitude is left as the caller had it.
    bool HeightAtEarthPoint(const DPoint2& p, float& altitude, bool) const override
    {
        if (p.x < 0.0)
            return false;
        altitude = 10.0f + static_cast<float>(p.y);
        return true;
    }
};
} // namespace

TEST(koBuilding, RoofHeights)
{
    struct Case
    {
        const char* name;
        int type, slope;
        bool clockwise;
        float height;
    };
    // The heights follow from the 10 m square. The hip faces meet above the middle, 5 m in, so the
    // height is 5 * tan 45 = 5. The shed rises over the full depth, 10 * tan 4 = 0.699. Type 0
    // ignores the slope it is given.
    const std::vector<Case> cases = {
        {"hip 45", 3, 45, false, 5.0f},
        {"shed 4", 1, 4, false, 0.699f},
        {"hip clockwise", 3, 45, true, 0.0f}, // faces lean outwards: unchanged
        {"flat", 0, 30, false, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto b = TwoLevelRectangle(10, 10, c.clockwise);
        ASSERT_EQ(b->NumLevels(), 2);
        b->SetRoofType(c.type, c.slope);
        EXPECT_NEAR(b->GetLevel(1)->m_storyHeight, c.height, 1e-3);
    }
}

TEST(koBuilding, GableOrientation)
{
    const int s = 30;
    auto longSide = TwoLevelRectangle(10, 20); // edge 0 is 10 m long
    longSide->SetRoofType(2, s);
    // The slope goes to the longer pair of edges, 1 and 3, while the 10 m ends 0 and 2 stay
    // upright as gables.
    EXPECT_EQ(Slopes(longSide->GetLevel(1)), (std::vector<int>{90, s, 90, s}));
    auto square = TwoLevelRectangle(10, 10);
    square->SetRoofType(2, s);
    // With equal sides the tie goes to edges 0 and 2, the other way round from the case above.
    EXPECT_EQ(Slopes(square->GetLevel(1)), (std::vector<int>{s, 90, s, 90}));

    // Slope -1 picks 15 for a gable, and gable ends take the walls' colour.
    auto defaults = TwoLevelRectangle(10, 20);
    // The colour must be set on the wall before SetRoofType, which copies it to the gable end
    // above.
    defaults->GetLevel(0)->GetEdge(0)->m_color = RGBi(1, 2, 3);
    defaults->SetRoofType(2, -1);
    EXPECT_EQ(Slopes(defaults->GetLevel(1)), (std::vector<int>{90, 15, 90, 15}));
    EXPECT_EQ(defaults->GetLevel(1)->GetEdge(0)->m_color, RGBi(1, 2, 3));

    koBuilding single;
    single.SetRectangle(DPoint2(0, 0), 10, 10);
    single.SetRoofType(3, 45); // one level: nothing happens
    EXPECT_EQ(single.NumLevels(), 1);
    EXPECT_EQ(Slopes(single.GetLevel(0)), (std::vector<int>{90, 90, 90, 90}));
}

TEST(koBuilding, SetStories)
{
    // Lists the story count of each level from the bottom up, so one comparison covers both the
    // number of levels and their counts.
    auto counts = [](const koBuilding& b) {
        std::vector<int> c;
        for (int i = 0; i < b.NumLevels(); ++i)
            c.push_back(b.GetLevel(i)->m_storyCount);
        return c;
    };
    koBuilding one;
    one.SetRectangle(DPoint2(0, 0), 10, 10);
    one.SetStories(5);
    // Five stories stay one ground level with a count of 5; the added roof level has a count of 1
    // and height 0.
    ASSERT_EQ(counts(one), (std::vector<int>{5, 1}));
    EXPECT_FLOAT_EQ(one.GetLevel(1)->m_storyHeight, 0.0f);
    EXPECT_EQ(Slopes(one.GetLevel(1)), (std::vector<int>{0, 0, 0, 0}));

    koBuilding three;
    three.SetRectangle(DPoint2(0, 0), 10, 10);
    three.SetStories(2);
    three.CreateLevel();                      // a third level becomes the roof
    // The levels now hold 2, 2 and 1 stories. Going down to one must drop the middle level and
    // also cut the ground level from 2 to 1.
    three.GetLevel(1)->m_storyCount = 2;
    three.SetStories(1);
    EXPECT_EQ(counts(three), (std::vector<int>{1, 1})); // the middle level is gone

    koBuilding huge;                          // a count from a file: removed in one step
    huge.SetRectangle(DPoint2(0, 0), 10, 10);
    huge.SetStories(2000000000);
    huge.SetStories(3);
    EXPECT_EQ(counts(huge), (std::vector<int>{3, 1}));

    for (int n : {0, -1})
    {
        SCOPED_TRACE(n);
        koBuilding b;
        b.SetRectangle(DPoint2(0, 0), 10, 10);
        b.SetStories(n); // ignored: no level below the ground floor is reached
        EXPECT_EQ(counts(b), (std::vector<int>{1}));
    }
}

TEST(koBuilding, IsRegular)
{
    // Constructed before the lookup and kept for the whole test, because edges hold pointers to
    // material names and not copies.
    TestMaterials materials;
    const koString* plain = GetGlobalMaterialDescriptors()->FindSharedName("Plain");
    struct Case
    {
        const char* name;
        // A plain function pointer takes only lambdas without captures, so the Plain material is
        // passed as an argument.
        void (*change)(koEdge&, const koString*);
        bool regular;
    };
    // A level is regular while its edges are upright walls without doors and not of the Plain
    // material. Windows and a missing material do not matter.
    const std::vector<Case> cases = {
        {"rebuilt edges", [](koEdge&, const koString*) {}, true},
        {"windows", [](koEdge& e, const koString*) { e.SetElementsFromCounts(0, 3, "Siding"); }, true},
        {"no material", [](koEdge& e, const koString*) { e.m_material = nullptr; }, true},
        {"a door", [](koEdge& e, const koString*) { e.SetElementsFromCounts(1, 0, "Siding"); }, false},
        {"Plain", [](koEdge& e, const koString* p) { e.m_material = p; }, false},
        {"sloped", [](koEdge& e, const koString*) { e.m_slope = 80; }, false},
        {"no wall", [](koEdge& e, const koString*) { e.m_elements.Empty(); }, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        koLevel level;
        level.RebuildEdges(4);
        EXPECT_STREQ(level.GetEdge(0)->m_material->c_str(), "Siding");
        // Only edge 2 is changed, so one odd edge among four has to be enough to make the level
        // irregular.
        c.change(*level.GetEdge(2), plain);
        EXPECT_EQ(level.IsRegular(), c.regular);
    }
    koLevel empty;
    // With no edges there is nothing that breaks the rule.
    EXPECT_TRUE(empty.IsRegular());
}

TEST(koBuilding, EdgesAndElements)
{
    TestMaterials materials;
    // A lone edge starts with Plain and no elements, unlike the edges made by RebuildEdges, which
    // get Siding.
    koEdge fresh;
    EXPECT_EQ(fresh.m_color, RGBi(255, 0, 0));
    EXPECT_EQ(fresh.m_slope, 90);
    EXPECT_STREQ(fresh.m_material->c_str(), "Plain");
    EXPECT_EQ(fresh.NumElements(), 0);

    koEdge e;
    e.SetElementsFromCounts(1, 2, "Siding");
    // Windows come before doors, each opening follows a wall, and one wall closes the row: 3
    // openings give 2 * 3 + 1 = 7 elements.
    const std::vector<int> types = {WFT_WALL, WFT_WINDOW, WFT_WALL, WFT_WINDOW, WFT_WALL, WFT_DOOR, WFT_WALL};
    ASSERT_EQ(e.NumElements(), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(e.GetElement(i).m_type, types[i]);
    // Two windows of 1.3 and a door of 1.0 have fixed widths. The four walls count as -1 each, a
    // negative width being a share of the space left over.
    EXPECT_FLOAT_EQ(e.SumFixedWidths(), 1.3f * 2 + 1.0f);
    EXPECT_FLOAT_EQ(e.SumProportionalWidths(), -4.0f);
    e.SetElementsFromCounts(0, 0, "Stucco");
    // The name Stucco yields a null material here, and an edge without openings is one single
    // wall.
    EXPECT_EQ(e.m_material, nullptr);
    EXPECT_FLOAT_EQ(e.SumProportionalWidths(), -1.0f);
    // Uncapped, 2^30 windows would need 2^31 + 1 elements, more than an int can count.
    e.SetElementsFromCounts(0, 1 << 30, "Siding"); // capped
    EXPECT_EQ(e.CountElementsOfType(WFT_WINDOW), kMaxOpeningsPerEdge);

    EXPECT_EQ(EdgeElementTypeFromText("Window"), WFT_WINDOW);
    EXPECT_EQ(EdgeElementTypeFromText("window"), WFT_BAD);
    EXPECT_STREQ(EdgeElementTypeText(0), "Bad Value");

    // Same point count keeps the edges; another count replaces them.
    koLevel level;
    DLine2 square(4);
    level.SetFootprint(square);
    level.GetEdge(1)->m_slope = 45;
    level.SetFootprint(square);
    EXPECT_EQ(level.GetEdge(1)->m_slope, 45);
    level.SetFootprint(DLine2(5));
    EXPECT_EQ(level.NumEdges(), 5);
    EXPECT_EQ(level.GetEdge(1)->m_slope, 90);
}

TEST(koBuilding, ShapesAndExtent)
{
    koBuilding none;
    DRect2 r;
    DPoint2 c(7, 7);
    EXPECT_FALSE(none.GetBoundingRect(r));
    EXPECT_FALSE(none.GetExtentCenter(c));
    // A failed call must leave the caller's point as it was.
    EXPECT_EQ(c, DPoint2(7, 7));
    none.CreateLevel(); // a level without footprint has no extent either
    EXPECT_FALSE(none.GetBoundingRect(r));

    koBuilding a, b;
    // A negative rotation has to give the same outline as rotation 0, which the loop below
    // compares corner by corner.
    a.SetRectangle(DPoint2(10, 20), 4, 2, -1.0f);
    b.SetRectangle(DPoint2(10, 20), 4, 2, 0.0f);
    const DLine2& fa = a.GetLevel(0)->GetFootprint();
    // Half the width and depth are taken from the centre: 10 - 4 / 2 = 8 and 20 - 2 / 2 = 19.
    EXPECT_EQ(fa[0], DPoint2(8, 19));
    EXPECT_EQ(fa[2], DPoint2(12, 21));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(fa[i], b.GetLevel(0)->GetFootprint()[i]);
    ASSERT_TRUE(a.GetBoundingRect(r));
    EXPECT_EQ(r.left, 8);
    // The top is the larger y, as y grows northwards.
    EXPECT_EQ(r.top, 21);
    // The centre (10, 20) decides and not the outline, which is 8 to 12 wide and sticks out of
    // both rectangles. In the second one the centre lies on the left edge, x = 10, and that counts
    // as outside.
    EXPECT_TRUE(a.LiesInsideRect(DRect2(9, 21, 11, 19)));
    EXPECT_FALSE(a.LiesInsideRect(DRect2(10, 21, 11, 19)));

    koBuilding round;
    round.SetCircle(DPoint2(5, 5), 2);
    const DLine2& fc = round.GetLevel(0)->GetFootprint();
    ASSERT_EQ(fc.GetSize(), 20);
    // The first of the 20 points lies at angle 0, so at 5 + 2 on the x axis.
    EXPECT_EQ(fc[0], DPoint2(7, 5));
    EXPECT_EQ(round.GetLevel(0)->NumEdges(), 20);
}

TEST(koBuilding, LowestBaseSkipsPointsWithoutGround)
{
    koBuilding b;
    DLine2 fp(3);
    fp[0].Set(-5, 0); // no ground here: skipped, not taken as 0
    fp[1].Set(5, 3);
    fp[2].Set(5, 1);
    b.SetFootprint(0, fp);
    b.SetElevationOffset(2.0f);
    HalfField field;
    // The ground is 13 at the second point and 11 at the third; the lowest, 11, plus the offset 2
    // gives 13. Taking the first point as 0 would give 2.
    EXPECT_FLOAT_EQ(b.FindLowestBaseAltitude(&field), 13.0f);
    DLine2 west(1);
    west[0].Set(-1, 0);
    b.SetFootprint(0, west);
    // With no ground under any point the starting value 1e9 remains, and the offset is still
    // added.
    EXPECT_FLOAT_EQ(b.FindLowestBaseAltitude(&field), 1e9f + 2.0f);
}

TEST(koBuilding, LocalFootprintsInDegreesUseTheBuildingsLatitude)
{
    // The rectangle lies between latitudes 0 and 1, far from the building at 60, so a width
    // computed with the converter's own latitude would come out about twice too large.
    BuildingConverter.Configure(0, DRect2(0.0, 1.0, 1.0, 0.0));
    koBuilding b;
    b.SetRectangle(DPoint2(10.0, 60.0), 0.001f, 0.001f);
    b.SetStories(2);
    const FLine3& local = b.GetLevel(0)->GetLocalFootprint();
    const float width = local[1].x - local[0].x;
    EXPECT_NEAR(width, 0.001 * LongitudeDegreeLength(60.0), 0.01);
    EXPECT_NEAR(local[0].x + local[1].x, 0.0f, 1e-3); // origin at the building's centre
    // The second level stands on two stories of 3 m each.
    EXPECT_FLOAT_EQ(b.GetLevel(1)->GetLocalFootprint()[0].y, 6.0f);
}
