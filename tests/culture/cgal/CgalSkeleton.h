#pragma once
// SPDX-License-Identifier: MIT
// CGAL's interior straight skeleton (Epick) of the same outlines, the reference that the roof
// skeleton's comparison test and benchmark measure against. With equal 45 degree slopes a roof
// height is the offset time, so the two give the same faces. Only this test and the benchmark use
// CGAL; no library links it.
#include "culture/FelkelStraightSkeleton.h"
#include "tests/culture/SkeletonCheck.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_2.h>
#include <CGAL/create_straight_skeleton_2.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace cgalref
{
typedef CGAL::Exact_predicates_inexact_constructions_kernel K;
typedef CGAL::Polygon_2<K> Polygon;

// A node of a reference face: plan position (x, z) and offset time.
struct Node
{
    double x, z, time;
};

// One face of CGAL's skeleton: the contour edge it stands on and its boundary.
struct RefFace
{
    std::pair<double, double> from, to;
    std::vector<Node> nodes;
};

// CGAL's plane is (x, -z): that turns our clockwise outlines into its counter-clockwise ones and
// our counter-clockwise holes into its clockwise ones.
inline Polygon ToPolygon(const Contour& c)
{
    Polygon p;
    for (const ContourEdge& e : c)
        p.push_back(K::Point_2(e.point.x, -e.point.z));
    return p;
}

// The first contour is the outline, the others its holes. False when CGAL builds nothing.
inline bool ReferenceFaces(const ContourList& contours, std::vector<RefFace>& faces)
{
    faces.clear();
    if (contours.empty())
        return false;
    const Polygon outer = ToPolygon(contours[0]);
    std::vector<Polygon> holes;
    for (size_t i = 1; i < contours.size(); ++i)
        holes.push_back(ToPolygon(contours[i]));
    const auto ss = CGAL::create_interior_straight_skeleton_2(outer.vertices_begin(), outer.vertices_end(),
                                                              holes.begin(), holes.end(), K());
    if (!ss)
        return false;
    for (auto f = ss->faces_begin(); f != ss->faces_end(); ++f)
    {
        RefFace face;
        const auto start = f->halfedge();
        const auto& a = start->opposite()->vertex()->point();
        const auto& b = start->vertex()->point();
        face.from = {a.x(), -a.y()};
        face.to = {b.x(), -b.y()};
        auto h = start;
        do
        {
            const auto& p = h->vertex()->point();
            face.nodes.push_back({p.x(), -p.y(), h->vertex()->time()});
            h = h->next();
        } while (h != start);
        faces.push_back(std::move(face));
    }
    return true;
}

inline double FaceArea(const std::vector<Node>& nodes)
{
    std::vector<SkelPoint> ring;
    for (const Node& n : nodes)
        ring.emplace_back(n.x, 0.0, n.z);
    return std::fabs(skeltest::SignedArea(ring));
}

// Distance in plan from (x, z) to the closed boundary, and the height there interpolated along the
// nearest side.
inline std::pair<double, double> NearestOnBoundary(const std::vector<Node>& nodes, double x, double z)
{
    double best = HUGE_VAL, height = 0.0;
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        const Node& a = nodes[i];
        const Node& b = nodes[(i + 1) % nodes.size()];
        const double dx = b.x - a.x, dz = b.z - a.z, len2 = dx * dx + dz * dz;
        double t = len2 > 0 ? ((x - a.x) * dx + (z - a.z) * dz) / len2 : 0.0;
        t = std::min(1.0, std::max(0.0, t));
        const double px = a.x + t * dx, pz = a.z + t * dz;
        const double d = std::hypot(x - px, z - pz);
        if (d < best)
        {
            best = d;
            height = a.time + t * (b.time - a.time);
        }
    }
    return {best, height};
}

inline std::vector<Node> Nodes(const skeltest::Face& face)
{
    std::vector<Node> nodes;
    for (const SkelVertex* v : face.vertices)
        nodes.push_back({v->point.x, v->point.z, v->point.y});
    return nodes;
}

// Empty when every face agrees: per contour edge the plan areas differ by at most 1e-6 of the
// outline's area, every vertex of one face lies within 1e-4 m of the other face's boundary, and
// the heights there agree within 1e-4 m.
inline std::string CompareFaces(const ContourList& contours, const std::vector<skeltest::Face>& ours,
                                const std::vector<RefFace>& ref)
{
    std::ostringstream why;
    double outline = 0.0;
    for (const Contour& c : contours)
        outline += skeltest::SignedArea(skeltest::Points(c));
    outline = std::fabs(outline);
    std::map<std::pair<double, double>, const skeltest::Face*> byStart;
    for (const skeltest::Face& f : ours)
    {
        const SkelPoint& p = contours[f.contour][f.edge].point;
        byStart[{p.x, p.z}] = &f;
    }
    if (ref.size() != ours.size())
    {
        why << "CGAL has " << ref.size() << " faces, the skeleton " << ours.size();
        return why.str();
    }
    for (const RefFace& r : ref)
    {
        const auto it = byStart.find(r.from);
        if (it == byStart.end())
        {
            why << "no face starts at (" << r.from.first << ", " << r.from.second << ")";
            return why.str();
        }
        const std::vector<Node> mine = Nodes(*it->second);
        const double a = FaceArea(mine), b = FaceArea(r.nodes);
        if (std::fabs(a - b) > 1e-6 * outline)
        {
            why << "the face at (" << r.from.first << ", " << r.from.second << ") covers " << a << ", CGAL's " << b;
            return why.str();
        }
        for (int side = 0; side < 2; ++side)
        {
            const std::vector<Node>& from = side ? r.nodes : mine;
            const std::vector<Node>& to = side ? mine : r.nodes;
            for (const Node& n : from)
            {
                const auto [d, h] = NearestOnBoundary(to, n.x, n.z);
                if (d > 1e-4 || std::fabs(h - n.time) > 1e-4)
                {
                    why << (side ? "CGAL's" : "our") << " node (" << n.x << ", " << n.z << ", " << n.time
                        << ") of the face at (" << r.from.first << ", " << r.from.second << ") is " << d
                        << " m from the other face, at height " << h;
                    return why.str();
                }
            }
        }
    }
    return std::string();
}
inline bool Inside(const std::vector<Node>& ring, double x, double z)
{
    bool in = false;
    for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++)
        if ((ring[i].z > z) != (ring[j].z > z) &&
            x < ring[j].x + (z - ring[j].z) * (ring[i].x - ring[j].x) / (ring[i].z - ring[j].z))
            in = !in;
    return in;
}

// The height of a 45 degree roof at (x, z): the distance from the eave line of the face whose plan
// holds the point; NaN where none does (on a boundary, or in a face of no width).
inline double RoofHeight(const std::vector<std::pair<std::pair<double, double>, std::pair<double, double>>>& eaves,
                         const std::vector<std::vector<Node>>& faces, double x, double z)
{
    for (size_t f = 0; f < faces.size(); ++f)
        if (Inside(faces[f], x, z))
        {
            const auto& [a, b] = eaves[f];
            const double dx = b.first - a.first, dz = b.second - a.second;
            return std::fabs((z - a.second) * dx - (x - a.first) * dz) / std::hypot(dx, dz);
        }
    return std::nan("");
}

// For outlines with noise: empty when the two roofs stand at the same height, within 1e-4 m, at
// points on a grid over the outline. Where a noisy outline's corners meet in one point, faces on
// one plane (edges in one line) may share the ground between them either way; the roof is the
// same.
inline std::string CompareRoofs(const ContourList& contours, const std::vector<skeltest::Face>& ours,
                                const std::vector<RefFace>& ref)
{
    std::vector<std::pair<std::pair<double, double>, std::pair<double, double>>> ourEaves, refEaves;
    std::vector<std::vector<Node>> ourFaces, refFaces;
    for (const skeltest::Face& f : ours)
    {
        const Contour& c = contours[f.contour];
        const SkelPoint& p = c[f.edge].point;
        const SkelPoint& q = c[(f.edge + 1) % c.size()].point;
        ourEaves.push_back({{p.x, p.z}, {q.x, q.z}});
        ourFaces.push_back(Nodes(f));
    }
    for (const RefFace& r : ref)
    {
        refEaves.push_back({r.from, r.to});
        refFaces.push_back(r.nodes);
    }
    double left = HUGE_VAL, right = -HUGE_VAL, bottom = HUGE_VAL, top = -HUGE_VAL;
    for (const Contour& c : contours)
        for (const ContourEdge& e : c)
        {
            left = std::min(left, e.point.x);
            right = std::max(right, e.point.x);
            bottom = std::min(bottom, e.point.z);
            top = std::max(top, e.point.z);
        }
    const int steps = 60;
    for (int i = 1; i < steps; ++i)
        for (int j = 1; j < steps; ++j)
        {
            const double x = left + (right - left) * (i + 0.37) / steps, z = bottom + (top - bottom) * (j + 0.61) / steps;
            const double a = RoofHeight(ourEaves, ourFaces, x, z), b = RoofHeight(refEaves, refFaces, x, z);
            if (std::isnan(b))
                continue; // outside the outline, or on a boundary of CGAL's faces
            if (std::isnan(a) || !(std::fabs(a - b) <= 1e-4))
            {
                std::ostringstream why;
                why << "at (" << x << ", " << z << ") our roof is " << a << " m high, CGAL's " << b;
                return why.str();
            }
        }
    return std::string();
}
} // namespace cgalref
