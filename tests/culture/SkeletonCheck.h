#pragma once
// SPDX-License-Identifier: MIT
// Checks of a completed roof skeleton that hold for every valid result, shared by the tests, the
// fuzz harness and the benchmark: arcs rise, every contour edge has one eave arc whose face walk
// closes, every face vertex lies on its edge's roof plane, and (for simple outlines) the faces'
// plan areas add up to the outline's area. Also the outline families the benchmark and the
// comparison test build.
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
            // The plane rule: height = distance from the eave line x tan(slope).
            const SkelRay eaveRay(p, q, c[j].slope, 0);
            const double t = std::fabs(std::tan(c[j].slope));
            std::vector<SkelPoint> plan;
            for (const SkelVertex* v : face.vertices)
            {
                plan.push_back(v->point);
                const double expected = t * eaveRay.PerpendicularDistance(v->point) + p.y;
                // Steep planes turn a small plan error into a large height one.
                const double allowed = tol * std::max(1.0, t);
                if (std::fabs(v->point.y - expected) > allowed)
                {
                    why << "vertex " << v->id << " of the face of edge " << ci << "/" << j << " is at height "
                        << v->point.y << ", its plane at " << expected;
                    out.error = why.str();
                    return out;
                }
            }
            faceArea += SignedArea(plan);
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
} // namespace skeltest
