// SPDX-License-Identifier: MIT
// The roof skeleton on arbitrary outlines: the bytes make up to three contours of at most 64
// points (on a centimetre grid, or raw doubles) with a slope per edge; the skeleton is built,
// completed and every face walked. A result that is not empty must hold: arcs rise, each edge
// has one eave arc whose walk closes, each face vertex lies on its edge's roof plane, and for a
// simple outline the faces' plan areas add up to its area. Any breach aborts.
#include "fuzz/FuzzSupport.h"
#include "culture/FelkelStraightSkeleton.h"
#include "tests/culture/SkeletonCheck.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
double Cross(const SkelPoint& o, const SkelPoint& a, const SkelPoint& b)
{
    return (a.x - o.x) * (b.z - o.z) - (a.z - o.z) * (b.x - o.x);
}

bool SegmentsTouch(const SkelPoint& a, const SkelPoint& b, const SkelPoint& c, const SkelPoint& d)
{
    const double d1 = Cross(c, d, a), d2 = Cross(c, d, b), d3 = Cross(a, b, c), d4 = Cross(a, b, d);
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0)))
        return true;
    // Touching or collinear overlap counts too: such outlines are not simple.
    auto on = [](const SkelPoint& p, const SkelPoint& q, const SkelPoint& r) {
        return std::min(p.x, q.x) <= r.x && r.x <= std::max(p.x, q.x) && std::min(p.z, q.z) <= r.z &&
               r.z <= std::max(p.z, q.z);
    };
    return (d1 == 0 && on(c, d, a)) || (d2 == 0 && on(c, d, b)) || (d3 == 0 && on(a, b, c)) ||
           (d4 == 0 && on(a, b, d));
}

// One clockwise contour without touching edges, corners well apart and no slope near flat:
// a simple outline, whose faces must cover its area.
bool IsSimpleOutline(const ContourList& list)
{
    if (list.size() != 1 || list[0].size() < 3)
        return false;
    const std::vector<SkelPoint> p = skeltest::Points(list[0]);
    const size_t n = p.size();
    if (!(skeltest::SignedArea(p) < -1e-3))
        return false;
    for (size_t i = 0; i < n; ++i)
    {
        if (list[0][i].slope < 0.02)
            return false;
        for (size_t j = i + 1; j < n; ++j)
        {
            if (p[i].DistanceXZ(p[j]) < 1e-3)
                return false;
            const bool adjacent = j == i + 1 || (i == 0 && j == n - 1);
            if (!adjacent && SegmentsTouch(p[i], p[(i + 1) % n], p[j], p[(j + 1) % n]))
                return false;
        }
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (fuzz::QuietLog(), true);
    (void)quiet;
    fuzz::InputReader in(data, size);
    const uint8_t flags = in.Take<uint8_t>(0);
    const bool raw = flags & 1;
    const int contours = 1 + (flags >> 1) % 3;
    ContourList list;
    for (int c = 0; c < contours; ++c)
    {
        const int n = in.Take<uint8_t>(0) % 65;
        Contour contour;
        for (int i = 0; i < n; ++i)
        {
            ContourEdge e;
            if (raw)
            {
                e.point = SkelPoint(in.Take<double>(0.0), 0.0, in.Take<double>(0.0));
                e.slope = in.Take<double>(0.5);
            }
            else
            {
                e.point = SkelPoint(in.Take<int16_t>(0) / 100.0, 0.0, in.Take<int16_t>(0) / 100.0);
                // Half degrees up to 127.5: slopes beyond 90 degrees come too.
                e.slope = in.Take<uint8_t>(90) * 0.5 * skeltest::Pi / 180;
            }
            contour.push_back(e);
        }
        list.push_back(contour);
    }

    koStraightSkeleton sk;
    if (sk.BuildSkeleton(list).empty())
        return 0;
    const std::list<SkelArc> done = sk.CompleteWingedEdgeStructure(list);
    if (done.empty())
        return 0;
    const skeltest::CheckResult check = skeltest::CheckSkeleton(list, done, IsSimpleOutline(list));
    if (!check.Ok())
    {
        std::fprintf(stderr, "skeleton check failed: %s\n", check.error.c_str());
        std::abort();
    }
    return 0;
}
