#pragma once
// SPDX-License-Identifier: MIT
// Checks of a completed roof skeleton that hold for every valid result, shared by the tests, the
// fuzz harness and the benchmark: arcs rise, every contour edge has one eave arc whose face walk
// closes, every face vertex lies on its edge's roof plane (walls included) and no higher than a
// roof on the outline can be, and (for simple outlines) every face runs the same way round and
// the faces' plan areas add up to the outline's area. Also the outline families the benchmark and
// the comparison test build.
#include "culture/FelkelStraightSkeleton.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdint>
#include <list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace skeltest
{
constexpr double Pi = 3.141592653589793;

// Signed plan area in (x, z); negative for the clockwise outlines the skeleton takes.
inline double SignedArea(const std::vector<SkelPoint>& ring)
{
    double twice = 0.0;
    for (size_t i = 0; i < ring.size(); ++i)
    {
        const SkelPoint& a = ring[i];
        const SkelPoint& b = ring[(i + 1) % ring.size()];
        twice += a.x * b.z - b.x * a.z;
    }
    return twice / 2;
}

inline std::vector<SkelPoint> Points(const Contour& c)
{
    std::vector<SkelPoint> p;
    for (const ContourEdge& e : c)
        p.push_back(e.point);
    return p;
}

// A contour from (x, z) pairs, every edge with the same slope.
inline Contour MakeContour(const std::vector<std::pair<double, double>>& xz, double slope)
{
    Contour c;
    for (const auto& p : xz)
        c.emplace_back(SkelPoint(p.first, 0.0, p.second), slope);
    return c;
}

inline Contour Reversed(const Contour& c)
{
    // Reverses the points; each edge keeps its slope (the slope moves to the edge's new start).
    Contour r;
    const size_t n = c.size();
    for (size_t i = 0; i < n; ++i)
    {
        ContourEdge e = c[n - 1 - i];
        e.slope = c[(2 * n - 2 - i) % n].slope;
        r.push_back(e);
    }
    return r;
}

// One roof face: the contour edge it belongs to and its vertices in walk order.
struct Face
{
    size_t contour = 0, edge = 0;
    std::vector<const SkelVertex*> vertices;
};

struct CheckResult
{
    std::string error; // empty when every check holds
    std::vector<Face> faces;
    bool Ok() const { return error.empty(); }
};

// Checks a completed arc list against its contours (after BuildSkeleton removed their duplicate
// points). simple: the contours bound one region without crossings, so the areas must add up.
inline CheckResult CheckSkeleton(const ContourList& contours, const std::list<SkelArc>& completed, bool simple,
                                 double tolerance = 1e-4)
{
    CheckResult out;
    std::ostringstream why;
    double scale = 1.0;
    size_t edges = 0;
    for (const Contour& c : contours)
    {
        edges += c.size();
        for (const ContourEdge& e : c)
            scale = std::max(scale, std::max(std::fabs(e.point.x), std::fabs(e.point.z)));
    }
    const double tol = tolerance * scale;
    // No roof point is farther from every eave than the outline is across, nor on a face steeper
    // than the steepest slope below the vertical.
    double left = HUGE_VAL, right = -HUGE_VAL, bottom = HUGE_VAL, top = -HUGE_VAL, steepest = 0.0, totalArea = 0.0;
    for (const Contour& c : contours)
    {
        totalArea += SignedArea(Points(c));
        for (const ContourEdge& e : c)
        {
            left = std::min(left, e.point.x);
            right = std::max(right, e.point.x);
            bottom = std::min(bottom, e.point.z);
            top = std::max(top, e.point.z);
            if (e.slope < Pi / 2 - 1e-9)
                steepest = std::max(steepest, std::fabs(std::tan(e.slope)));
        }
    }
    const double highest = std::hypot(right - left, top - bottom) * steepest + tol;
    if (completed.size() < edges)
    {
        out.error = "fewer arcs than contour edges";
        return out;
    }
    for (const SkelArc& a : completed)
    {
        if (!a.lower.vertex || !a.higher.vertex)
        {
            why << "arc " << a.id << " lacks an end";
            out.error = why.str();
            return out;
        }
        const SkelPoint& l = a.lower.vertex->point;
        const SkelPoint& h = a.higher.vertex->point;
        if (!std::isfinite(l.x) || !std::isfinite(l.y) || !std::isfinite(l.z) || !std::isfinite(h.x) ||
            !std::isfinite(h.y) || !std::isfinite(h.z) || h.y < l.y - tol)
        {
            why << "arc " << a.id << " does not rise: " << l.y << " to " << h.y;
            out.error = why.str();
            return out;
        }
    }
    // The eave arcs are the last ones, one per contour edge in contour order.
    std::vector<const SkelArc*> eaves;
    {
        size_t skip = completed.size() - edges;
        for (const SkelArc& a : completed)
            if (skip)
                --skip;
            else
                eaves.push_back(&a);
    }
    double faceArea = 0.0, outlineArea = 0.0;
    size_t k = 0;
    for (size_t ci = 0; ci < contours.size(); ++ci)
    {
        const Contour& c = contours[ci];
        outlineArea += SignedArea(Points(c));
        for (size_t j = 0; j < c.size(); ++j, ++k)
        {
            const SkelPoint& p = c[j].point;
            const SkelPoint& q = c[(j + 1) % c.size()].point;
            const SkelArc& eave = *eaves[k];
            if (eave.lower.vertex->point != p || eave.higher.vertex->point != q)
            {
                why << "edge " << ci << "/" << j << " has no eave arc";
                out.error = why.str();
                return out;
            }
            size_t count = 0;
            for (const SkelArc* e : eaves)
                if (e->lower.vertex->point == p && e->higher.vertex->point == q)
                    ++count;
            if (count != 1)
            {
                why << "edge " << ci << "/" << j << " has " << count << " eave arcs";
                out.error = why.str();
                return out;
            }
            Face face;
            face.contour = ci;
            face.edge = j;
            if (!WalkSkeletonFace(eave, completed.size(), face.vertices))
            {
                why << "the face of edge " << ci << "/" << j << " does not close";
                out.error = why.str();
                return out;
            }
            // The plane rule: height = distance from the eave line x tan(slope), judged square to
            // the plane (so that a wall's corners must stand above its eave line).
            const SkelRay eaveRay(p, q, c[j].slope, 0);
            const double t = std::fabs(std::tan(c[j].slope));
            const double sine = std::sin(c[j].slope), cosine = c[j].slope >= Pi / 2 - 1e-12 ? 0.0 : std::cos(c[j].slope);
            std::vector<SkelPoint> plan;
            for (const SkelVertex* v : face.vertices)
            {
                plan.push_back(v->point);
                const double d = eaveRay.PerpendicularDistance(v->point);
                if (std::fabs(d * sine - (v->point.y - p.y) * cosine) > tol || v->point.y > highest)
                {
                    why << "vertex " << v->id << " of the face of edge " << ci << "/" << j << " is at height "
                        << v->point.y << ", its plane at " << (cosine > 0 ? t * d + p.y : 0.0) << " (" << d
                        << " from the eave), no roof above " << highest;
                    out.error = why.str();
                    return out;
                }
            }
            // Each face runs against the outline's sense: none covers ground twice over.
            const double area = SignedArea(plan);
            if (simple && area * totalArea > tol * tol)
            {
                why << "the face of edge " << ci << "/" << j << " runs the wrong way round (" << area << ")";
                out.error = why.str();
                return out;
            }
            faceArea += area;
            out.faces.push_back(std::move(face));
        }
    }
    if (simple && std::fabs(faceArea + outlineArea) > 1e-6 * std::max(1.0, std::fabs(outlineArea)) + tol * 1e-2)
    {
        why << "the faces cover " << faceArea << ", the outline " << -outlineArea;
        out.error = why.str();
    }
    return out;
}

// ---- outline families (clockwise in x right, z up; metres) ------------------------------------

// Points on a circle at sorted random angles.
inline std::vector<std::pair<double, double>> ConvexOutline(int n, double radius, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 2 * Pi);
    std::vector<double> angles(static_cast<size_t>(n));
    for (double& a : angles)
        a = u(rng);
    std::sort(angles.begin(), angles.end(), std::greater<double>()); // decreasing: clockwise
    std::vector<std::pair<double, double>> p;
    for (double a : angles)
        p.emplace_back(radius * std::cos(a), radius * std::sin(a));
    return p;
}

// A star: n points at evenly spaced angles with random radii.
inline std::vector<std::pair<double, double>> StarOutline(int n, double radius, uint32_t seed, double cx = 0.0,
                                                          double cz = 0.0)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.3, 1.0);
    std::vector<std::pair<double, double>> p;
    for (int i = 0; i < n; ++i)
    {
        const double a = -2 * Pi * i / n;
        const double r = radius * u(rng);
        p.emplace_back(cx + r * std::cos(a), cz + r * std::sin(a));
    }
    return p;
}

inline std::vector<std::pair<double, double>> RegularOutline(int n, double radius)
{
    std::vector<std::pair<double, double>> p;
    for (int i = 0; i < n; ++i)
    {
        const double a = -2 * Pi * i / n;
        p.emplace_back(radius * std::cos(a), radius * std::sin(a));
    }
    return p;
}

// A w x h rectangle whose sides hold n points in all, the inner ones moved off the side by up
// to jitter.
inline std::vector<std::pair<double, double>> JitteredRectangle(int n, double w, double h, double jitter,
                                                                uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-jitter, jitter);
    const int perSide = std::max(1, n / 4);
    std::vector<std::pair<double, double>> p;
    // Clockwise: up the left side, right along the top, down the right, left along the bottom.
    const double corners[4][2] = {{0, 0}, {0, h}, {w, h}, {w, 0}};
    for (int s = 0; s < 4; ++s)
    {
        const double* a = corners[s];
        const double* b = corners[(s + 1) % 4];
        const int count = s < 3 ? perSide : n - 3 * perSide;
        for (int i = 0; i < count; ++i)
        {
            const double t = static_cast<double>(i) / count;
            double x = a[0] + t * (b[0] - a[0]), z = a[1] + t * (b[1] - a[1]);
            if (i > 0)
            {
                // Off the side, inwards or outwards.
                const double d = u(rng);
                if (a[0] == b[0])
                    x += d;
                else
                    z += d;
            }
            p.emplace_back(x, z);
        }
    }
    return p;
}

// A square of side 'side' with k star holes of m points each (counter-clockwise), in a grid.
inline ContourList SquareWithHoles(int n, double side, double slope, uint32_t seed)
{
    ContourList list;
    list.push_back(MakeContour({{0, 0}, {0, side}, {side, side}, {side, 0}}, slope));
    const int holes = n <= 12 ? 1 : (n <= 200 ? 4 : 16);
    const int grid = holes == 1 ? 1 : (holes == 4 ? 2 : 4);
    const int m = std::max(3, (n - 4) / holes);
    const double cell = side / grid;
    for (int i = 0; i < holes; ++i)
    {
        const double cx = cell * (i % grid + 0.5), cz = cell * (i / grid + 0.5);
        std::vector<std::pair<double, double>> star = StarOutline(m, cell * 0.35, seed + static_cast<uint32_t>(i), cx, cz);
        std::reverse(star.begin(), star.end());
        list.push_back(MakeContour(star, slope));
    }
    return list;
}

// A random simple polygon: a star around a random centre with random angle steps.
inline std::vector<std::pair<double, double>> RandomSimplePolygon(int n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> step(0.2, 1.0), radius(2.0, 20.0);
    std::vector<double> steps(static_cast<size_t>(n));
    double total = 0.0;
    for (double& s : steps)
        total += (s = step(rng));
    std::vector<std::pair<double, double>> p;
    double a = 0.0;
    for (double s : steps)
    {
        const double r = radius(rng);
        p.emplace_back(r * std::cos(a), r * std::sin(a));
        a -= 2 * Pi * s / total;
    }
    return p;
}
// ---- right-angled outlines on a grid ------------------------------------------------------------

// The clockwise outline of a set of unit cells (column, row) of size 'cell', collinear points
// dropped. Empty when the cells do not make one simple outline (a hole, or cells that touch only
// at a corner).
inline std::vector<std::pair<double, double>> CellOutline(const std::vector<std::pair<int, int>>& cells,
                                                          double cell = 1.0)
{
    std::vector<std::pair<int, int>> sorted = cells;
    std::sort(sorted.begin(), sorted.end());
    auto has = [&sorted](int i, int j) { return std::binary_search(sorted.begin(), sorted.end(), std::make_pair(i, j)); };
    // Boundary sides, each run with the cell on its right: up the left side, right along the
    // top, down the right side, left along the bottom.
    std::vector<std::pair<std::pair<int, int>, std::pair<int, int>>> sides;
    for (const auto& c : sorted)
    {
        const int i = c.first, j = c.second;
        if (!has(i - 1, j))
            sides.push_back({{i, j}, {i, j + 1}});
        if (!has(i, j + 1))
            sides.push_back({{i, j + 1}, {i + 1, j + 1}});
        if (!has(i + 1, j))
            sides.push_back({{i + 1, j + 1}, {i + 1, j}});
        if (!has(i, j - 1))
            sides.push_back({{i + 1, j}, {i, j}});
    }
    if (sides.empty())
        return {};
    std::sort(sides.begin(), sides.end());
    for (size_t k = 1; k < sides.size(); ++k)
        if (sides[k].first == sides[k - 1].first)
            return {}; // two sides leave one corner: cells that touch only there
    std::vector<std::pair<int, int>> loop;
    std::pair<int, int> at = sides[0].first;
    for (size_t steps = 0; steps <= sides.size(); ++steps)
    {
        loop.push_back(at);
        const auto it = std::lower_bound(sides.begin(), sides.end(), std::make_pair(at, std::make_pair(INT32_MIN, INT32_MIN)));
        at = it->second;
        if (at == sides[0].first)
            break;
    }
    if (loop.size() != sides.size())
        return {}; // more than one loop: a hole
    std::vector<std::pair<double, double>> out;
    const size_t n = loop.size();
    for (size_t k = 0; k < n; ++k)
    {
        const auto& a = loop[(k + n - 1) % n];
        const auto& b = loop[k];
        const auto& c = loop[(k + 1) % n];
        if ((b.first - a.first) * (c.second - b.second) - (b.second - a.second) * (c.first - b.first) != 0)
            out.emplace_back(b.first * cell, b.second * cell);
    }
    return out;
}

// A random set of 'count' cells grown from one cell inside a size x size grid, kept when it makes
// one simple outline (retried otherwise).
inline std::vector<std::pair<double, double>> GridOutline(int size, int count, uint32_t seed, double cell = 3.0)
{
    std::mt19937 rng(seed);
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        std::vector<std::pair<int, int>> cells{{size / 2, size / 2}};
        while (static_cast<int>(cells.size()) < count)
        {
            const auto from = cells[std::uniform_int_distribution<size_t>(0, cells.size() - 1)(rng)];
            const int dir = std::uniform_int_distribution<int>(0, 3)(rng);
            const std::pair<int, int> to(from.first + (dir == 0) - (dir == 1), from.second + (dir == 2) - (dir == 3));
            if (to.first < 0 || to.second < 0 || to.first >= size || to.second >= size ||
                std::find(cells.begin(), cells.end(), to) != cells.end())
                continue;
            cells.push_back(to);
        }
        std::vector<std::pair<double, double>> outline = CellOutline(cells, cell);
        if (!outline.empty())
            return outline;
    }
    return {};
}

// Named right-angled blocks (clockwise, metres): an L, a T, a U, a cross and a block with a notch.
inline std::vector<std::pair<double, double>> BlockOutline(const std::string& name)
{
    if (name == "L")
        return {{0, 0}, {0, 10}, {4, 10}, {4, 4}, {12, 4}, {12, 0}};
    if (name == "T")
        return {{4, 0}, {4, 8}, {0, 8}, {0, 12}, {12, 12}, {12, 8}, {8, 8}, {8, 0}};
    if (name == "U")
        return {{0, 0}, {0, 10}, {4, 10}, {4, 4}, {8, 4}, {8, 10}, {12, 10}, {12, 0}};
    if (name == "cross")
        return {{4, 0}, {4, 4}, {0, 4}, {0, 8}, {4, 8}, {4, 12}, {8, 12}, {8, 8}, {12, 8}, {12, 4}, {8, 4}, {8, 0}};
    return {{0, 0}, {0, 8}, {5, 8}, {5, 6}, {7, 6}, {7, 8}, {12, 8}, {12, 0}}; // notched
}

// Every coordinate moved by a random amount of 'least' to 'most' metres either way.
inline std::vector<std::pair<double, double>> Noisy(std::vector<std::pair<double, double>> p, double least,
                                                    double most, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> size(least, most);
    std::bernoulli_distribution sign(0.5);
    for (auto& q : p)
    {
        q.first += sign(rng) ? size(rng) : -size(rng);
        q.second += sign(rng) ? size(rng) : -size(rng);
    }
    return p;
}

// Turned by 'angle' radians about the origin.
inline std::vector<std::pair<double, double>> Turned(std::vector<std::pair<double, double>> p, double angle)
{
    const double c = std::cos(angle), s = std::sin(angle);
    for (auto& q : p)
        q = {q.first * c - q.second * s, q.first * s + q.second * c};
    return p;
}
} // namespace skeltest
