// SPDX-License-Identifier: MIT
#include "geodata/koTriangleIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace
{
// A box counts as holding its borders, and one whose minimum exceeds its maximum holds no point at
// all.
struct Bounds
{
    double minX, minY, maxX, maxY;
};
} // namespace

TEST(koTriangleIndex, CandidatesHoldEveryBoxUnderThePointInTriangleOrder)
{
    // Boxes of many sizes (some far larger than a cell, one of nothing); the points include
    // every box's corners and edge middles, where the cells' rounding is tightest.
    std::mt19937 random(11);
    std::uniform_real_distribution<double> where(-500.0, 1500.0), size(0.01, 40.0);
    std::vector<Bounds> boxes;
    for (int i = 0; i < 3000; ++i)
    {
        // Every 97th box is stretched up to thirty times in width, to about 1200, so it spreads
        // over many cells.
        const double x = where(random), y = where(random), w = size(random) * (i % 97 == 0 ? 30 : 1);
        boxes.push_back({x, y, x + w, y + size(random)});
    }
    // The minimum is above the maximum here, so this box is empty. It still needs a slot in the
    // order.
    boxes.push_back({1.0, 1.0, 0.0, 0.0});
    koTriangleIndex index;
    ASSERT_TRUE(index.Build((int)boxes.size(), [&](int i, double& a, double& b, double& c, double& d) {
        a = boxes[(size_t)i].minX, b = boxes[(size_t)i].minY, c = boxes[(size_t)i].maxX, d = boxes[(size_t)i].maxY;
    }));
    // A copy is taken because it is sorted below to show that it is a permutation. The check of
    // the last slot has to come before that sort.
    std::vector<int> order = index.Order();
    ASSERT_EQ(order.size(), boxes.size());
    EXPECT_EQ(order.back(), (int)boxes.size() - 1) << "the empty box comes last";
    std::sort(order.begin(), order.end());
    for (size_t i = 0; i < order.size(); ++i)
        ASSERT_EQ(order[i], (int)i) << "every triangle has one slot";

    std::vector<std::pair<double, double>> points;
    for (int k = 0; k < 3000; ++k)
        points.emplace_back(where(random), where(random));
    for (const Bounds& b : boxes)
        for (double fx : {0.0, 0.5, 1.0})
            for (double fy : {0.0, 0.5, 1.0})
                points.emplace_back(b.minX + fx * (b.maxX - b.minX), b.minY + fy * (b.maxY - b.minY));
    for (const auto& p : points)
    {
        const koTriangleIndex::Entry *first = nullptr, *last = nullptr;
        koTriangleIndex::Spot spot;
        index.Candidates(p.first, p.second, first, last, spot);
        std::vector<int> found;
        // The range is a coarse preselection and MayHold narrows it. An entry's slot is a position
        // in Order(), which gives the triangle's own number.
        for (const koTriangleIndex::Entry* e = first; e != last; ++e)
            if (e->MayHold(spot))
                found.push_back(index.Order()[(size_t)e->slot]);
        // Ascending numbers let a caller stop at its first hit and still get the earliest
        // triangle. The binary search below needs the order too.
        ASSERT_TRUE(std::is_sorted(found.begin(), found.end()));
        for (size_t i = 0; i < boxes.size(); ++i)
        {
            const Bounds& b = boxes[i];
            // Borders count as inside. Extra candidates are allowed; only a missing one fails the
            // test.
            if (p.first >= b.minX && p.first <= b.maxX && p.second >= b.minY && p.second <= b.maxY)
            {
                ASSERT_TRUE(std::binary_search(found.begin(), found.end(), (int)i))
                    << "box " << i << " misses " << p.first << " " << p.second;
            }
        }
    }
}
