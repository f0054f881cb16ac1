// SPDX-License-Identifier: MIT
// The event algorithm of the roof skeleton, its repair pass and the winged-edge completion.
#include "culture/FelkelStraightSkeleton.h"

#include "culture/FelkelRaySkeleton.h"

#include "geodata/DebugLog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace
{
const char* const ThisFile = "FelkelStraightSkeleton";

// Line numbers of the failure texts, part of the texts themselves.
enum FailureLine
{
    LineBadInput = 90,
    LineRepeatedEdge = 92,
    LineNoArea = 94,
    LineTooSmall = 96,
    LineTooManyCorners = 98,
    LineBadQueueEntry = 155,
    LineTooManyEvents = 160,
    LineOpenRing = 165,
    LineBadMeeting = 167,
    LineFixSkeleton = 302,
    LineLeftLowerRight = 314,
    LineLeftHigherRight = 326,
    LineFixLeft = 333,
    LineRightLowerLeft = 345,
    LineRightHigherLeft = 357,
    LineFixRight = 364
};

[[noreturn]] void Fail(int line, const char* what)
{
    char text[256];
    std::snprintf(text, sizeof text, "%s (%d): %s\n", ThisFile, line, what);
    throw SkeletonFailure(text);
}

int Id(const SkelVertex* v) { return v ? v->id : -1; }
int Id(const SkelArc* a) { return a ? a->id : -1; }
bool IsEmpty(const SkelArc* a) { return Id(a) == -1; }

struct FailureText
{
    int line;
    const char* text;
};

// One side of the repair of a split: the arc that leaves V1 or V2 is moved to start (or end) at
// H, with the arc of the other side as its wing; its other wing must be the arc d up to H.
void RepairSide(SkelArc* arc, SkelArc* other, SkelVertex* h, int dId, SkelArc* SkelArcEnd::*wing,
                SkelArc* SkelArcEnd::*opposite, FailureText lowerFault, FailureText higherFault,
                FailureText noEndFault)
{
    auto atH = [h](const SkelVertex* v) { return Id(v) == h->id || Id(v) == h->id + 1; };
    for (auto [end, fault] : {std::make_pair(&SkelArc::lower, lowerFault), std::make_pair(&SkelArc::higher, higherFault)})
    {
        SkelArcEnd& e = arc->*end;
        if (!atH(e.vertex))
            continue;
        e.vertex = h;
        e.*wing = other;
        if (Id(e.*opposite) != dId)
            Fail(fault.line, fault.text);
        return;
    }
    Fail(noEndFault.line, noEndFault.text);
}

double TwiceArea(const Contour& c)
{
    double twice = 0.0;
    for (size_t i = 0; i < c.size(); ++i)
    {
        const SkelPoint& p = c[i].point;
        const SkelPoint& q = c[(i + 1) % c.size()].point;
        twice += p.x * q.z - q.x * p.z;
    }
    return twice;
}

bool IsUsableInput(const Contour& contour)
{
    for (const ContourEdge& e : contour)
    {
        if (!std::isfinite(e.point.x) || !std::isfinite(e.point.y) || !std::isfinite(e.point.z))
            return false;
        // Coordinates far beyond any outline would overflow the squared distances.
        if (std::fabs(e.point.x) > 1e12 || std::fabs(e.point.y) > 1e12 || std::fabs(e.point.z) > 1e12)
            return false;
        const double s = e.slope;
        if (!std::isfinite(s) || s < 0.0 || s > SkelPi / 2 + TolerantNumber::EPS)
            return false;
    }
    return true;
}

constexpr double Infinity = std::numeric_limits<double>::infinity();

// A corner whose way crosses a plane at a smaller angle (its sine) runs along it: where they meet
// is lost in the rounding of the input.
constexpr double GrazingCross = 1e-7;
constexpr double GrazingLevelCross = 2e-4;

// Three planes whose normals span at least this volume meet where their equations say, worked
// out from the outline alone; closer to one line, the point is found along a corner's way.
constexpr double ClearMeeting = 1e-6;

// How far apart (relative to the outline's size) two corners may stand that have already run
// past each other on their edge, to be taken as meeting at once.
constexpr double PastSlack = 1e-2;

// Directions of edges that differ by less than this (radians) are taken as one where edges meet.
constexpr double SameAngle = 2e-4;

double AbsTan(double slope) { return std::fabs(std::tan(slope)); }

// Where three planes meet, when they meet at clear angles (their normals are of unit length);
// false otherwise.
template <typename Plane>
bool Meet(const Plane& p, const Plane& q, const Plane& r, double& x, double& z, double& y)
{
    const double m1 = q.b * r.c - q.c * r.b, m2 = q.a * r.c - q.c * r.a, m3 = q.a * r.b - q.b * r.a;
    const double det = p.a * m1 - p.b * m2 + p.c * m3;
    if (!(std::fabs(det) > ClearMeeting))
        return false;
    x = (p.d * m1 - p.b * (q.d * r.c - q.c * r.d) + p.c * (q.d * r.b - q.b * r.d)) / det;
    z = (p.a * (q.d * r.c - q.c * r.d) - p.d * m2 + p.c * (q.a * r.d - q.d * r.a)) / det;
    y = (p.a * (q.b * r.d - q.d * r.b) - p.b * (q.a * r.d - q.d * r.a) + p.d * m3) / det;
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

// The shallowest slope a plane is given: a flat edge's plane rises by 0.1 mm per kilometre, so
// that the corners beside it still move along a line.
constexpr double LeastSlope = 1e-7;

} // namespace

// ---- the builder --------------------------------------------------------------------------------

SkelVertex* koStraightSkeleton::AppendVertex(const SkelPoint& p)
{
    _vertices.emplace_back();
    SkelVertex& v = _vertices.back();
    v.point = p;
    v.id = static_cast<int>(_vertices.size()) - 1;
    return &v;
}

SkelArc& koStraightSkeleton::AppendArc(SkelVertex* lower, SkelVertex* higher, int alpha, int beta)
{
    SkelArc arc;
    arc.lower.vertex = lower;
    arc.higher.vertex = higher;
    arc.id = static_cast<int>(_arcs.size());
    _arcs.push_back(arc);
    _arcFaces.emplace_back(alpha, beta);
    _zeroPair.push_back(0);
    return _arcs.back();
}

int koStraightSkeleton::AddWave(int left, int right, SkelVertex* node, double x, double z, double y)
{
    Wave w;
    w.left = left;
    w.right = right;
    w.node = node;
    w.x0 = x;
    w.z0 = z;
    w.y0 = y;
    const Edge& l = _edges[static_cast<size_t>(left)];
    const Edge& r = _edges[static_cast<size_t>(right)];
    // The corner runs along the line where the two planes meet.
    const double dx = l.plane.b * r.plane.c - l.plane.c * r.plane.b;
    const double dz = l.plane.c * r.plane.a - l.plane.a * r.plane.c;
    const double dy = l.plane.a * r.plane.b - l.plane.b * r.plane.a;
    const double length = std::sqrt(dx * dx + dz * dz + dy * dy);
    const double turn = l.dx * r.dz - l.dz * r.dx;
    const double along = l.dx * r.dx + l.dz * r.dz;
    if (!(length > 1e-12))
    {
        // One plane: a straight corner between edges of one slope moves square to them.
        w.vx = l.dz * l.run;
        w.vz = -l.dx * l.run;
    }
    else if (std::fabs(dy) > 1e-9 * length && std::hypot(dx, dz) * _heightTolerance < _extent * std::fabs(dy))
    {
        w.vx = dx / dy;
        w.vz = dz / dy;
    }
    else
    {
        // The planes meet in a level line, or so nearly that the corner would cross the outline
        // within the height tolerance: parallel edges. Facing edges that have met run together
        // along their common line, the way both go on from here; of two edges in one line the
        // steeper one gives way to the other along its own length.
        w.instant = true;
        if (std::fabs(turn) > SameAngle)
        {
            // Not parallel: beside a flat edge, whose plane all but lies on the eave. The corner
            // runs along its other edge's eave, the way the planes' line rises.
            const double sign = dy > 0.0 ? 1.0 : -1.0, plan = std::hypot(dx, dz);
            w.vx = sign * dx / plan;
            w.vz = sign * dz / plan;
        }
        else
        {
            if (along < 0.0)
            {
                const double ux = r.dx - l.dx, uz = r.dz - l.dz, u = std::hypot(ux, uz);
                w.vx = ux / u;
                w.vz = uz / u;
            }
            else if (l.run >= r.run)
            {
                w.vx = r.dx;
                w.vz = r.dz;
            }
            else
            {
                w.vx = -l.dx;
                w.vz = -l.dz;
            }
            // Where the planes' own line goes that way, it is the better way; where it goes back
            // (the edges met only within the tolerance, their directions are the rounding's) the
            // way is that of the edges' directions, known only as well as they are parallel.
            const double plan = std::hypot(dx, dz);
            if (std::fabs(dy) > 0.0 && plan > 0.0 && (dx * w.vx + dz * w.vz) * dy > 0.0)
            {
                const double sign = dy > 0.0 ? 1.0 : -1.0;
                w.vx = sign * dx / plan;
                w.vz = sign * dz / plan;
            }
            else
                w.rough = true;
        }
    }
    if (!w.instant && std::fabs(dy) > 1e-3)
    {
        // Start on the planes' own line: the point of a change stands for several that met
        // within the tolerance, and an error in where a corner starts is one in all it meets.
        const double ex = (l.plane.d - l.plane.c * y) * r.plane.b - (r.plane.d - r.plane.c * y) * l.plane.b;
        const double ez = l.plane.a * (r.plane.d - r.plane.c * y) - r.plane.a * (l.plane.d - l.plane.c * y);
        const double sx = ex / dy, sz = ez / dy;
        if (std::hypot(sx - x, sz - z) <= 4 * _tolerance)
        {
            w.x0 = sx;
            w.z0 = sz;
        }
    }
    w.reflex = w.instant || turn > 1e-12;
    _waves.push_back(w);
    _splitHeight.push_back(Infinity);
    _metMark.push_back(0);
    _doneMark.push_back(0);
    const int id = static_cast<int>(_waves.size()) - 1;
    if (w.reflex)
        _reflex.push_back(id);
    return id;
}

double koStraightSkeleton::Cross(const Wave& w, const Plane& p, double& x, double& z, double& y)
{
    // The corner's way: (x0, z0, y0) + t (vx, vz, 1), or level, (x0, z0, y0) + t (vx, vz, 0).
    const double vy = w.instant ? 0.0 : 1.0;
    const double along = p.a * w.vx + p.b * w.vz + p.c * vy;
    const double length = std::sqrt(w.vx * w.vx + w.vz * w.vz + vy * vy);
    const double square = std::fabs(along) / length;
    // The level way of a corner between nearly parallel edges is only known as well as they
    // are parallel: a plane it runs nearly along is not crossed where it seems.
    if (!(square > (w.rough ? GrazingLevelCross : GrazingCross)))
        return 0.0;
    const double t = (p.d - p.a * w.x0 - p.b * w.z0 - p.c * w.y0) / along;
    x = w.x0 + t * w.vx;
    z = w.z0 + t * w.vz;
    y = w.y0 + t * vy;
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(z) ? square : 0.0;
}

void koStraightSkeleton::Where(const Wave& w, double y, double& x, double& z) const
{
    if (w.instant)
    {
        x = w.x0;
        z = w.z0;
        return;
    }
    x = w.x0 + (y - w.y0) * w.vx;
    z = w.z0 + (y - w.y0) * w.vz;
}

bool koStraightSkeleton::EdgeEvent(int u, Event& e) const
{
    const Wave& a = _waves[static_cast<size_t>(u)];
    const Wave& b = _waves[static_cast<size_t>(a.next)];
    if (a.left == b.right || a.right != b.left)
        return false;
    // Where the three planes meet: along the way of whichever corner crosses the third plane
    // more squarely (two edges in one line make one corner's own planes nearly one).
    double x, z, y, xb, zb, yb;
    // Two corners that close in on each other meet at the height where their ways cross; its
    // accuracy is that of their closing speed, not of how clearly the three planes meet (which
    // all but meet in one point near the top of a round outline).
    const double rx = a.vx - b.vx, rz = a.vz - b.vz, closing = rx * rx + rz * rz;
    bool found = false;
    if (!a.instant && !b.instant && closing > 1e-6)
    {
        const double gx = (b.x0 - b.y0 * b.vx) - (a.x0 - a.y0 * a.vx), gz = (b.z0 - b.y0 * b.vz) - (a.z0 - a.y0 * a.vz);
        y = (gx * rx + gz * rz) / closing;
        // Both must truly reach one point there, not pass each other by.
        const double missX = gx - y * rx, missZ = gz - y * rz;
        if (std::isfinite(y) && std::hypot(missX, missZ) <= _tolerance)
        {
            x = a.x0 + (y - a.y0) * a.vx;
            z = a.z0 + (y - a.y0) * a.vz;
            found = true;
        }
    }
    if (!found && !Meet(_edges[static_cast<size_t>(a.left)].plane, _edges[static_cast<size_t>(a.right)].plane,
                        _edges[static_cast<size_t>(b.right)].plane, x, z, y))
    {
        const double qa = Cross(a, _edges[static_cast<size_t>(b.right)].plane, x, z, y);
        const double qb = Cross(b, _edges[static_cast<size_t>(a.left)].plane, xb, zb, yb);
        if (!(std::max(qa, qb) > GrazingCross))
            return false;
        if (qb > qa)
        {
            x = xb;
            z = zb;
            y = yb;
        }
    }
    const double slack = 1e-9 * (1.0 + std::fabs(y)), since = std::max(std::max(a.y0, b.y0), _now);
    if (y < since - slack)
    {
        // Where the planes all but meet in one point (the many short edges of a round outline
        // near its top), the end of an edge can come out a little before the change that made
        // it: the corners on it have met already, and it closes now.
        double ax, az, bx, bz;
        Where(a, since, ax, az);
        Where(b, since, bx, bz);
        if (a.instant || b.instant || !(std::hypot(ax - bx, az - bz) <= PastSlack * (1.0 + _extent)) ||
            (bx - ax) * _edges[static_cast<size_t>(a.right)].dx + (bz - az) * _edges[static_cast<size_t>(a.right)].dz > 0.0)
            return false;
        x = (ax + bx) / 2;
        z = (az + bz) / 2;
        y = since;
    }
    for (const Wave* w : {&a, &b})
        if (w->instant && ((x - w->x0) * w->vx + (z - w->z0) * w->vz < -_tolerance ||
                           std::fabs(y - w->y0) > _heightTolerance))
            return false;
    e.height = y;
    e.x = x;
    e.z = z;
    e.kind = 0;
    e.wave = u;
    e.other = a.next;
    e.edge = a.right;
    return true;
}

bool koStraightSkeleton::SplitEvent(int wi, int u, double after, Event& e) const
{
    const Wave& w = _waves[static_cast<size_t>(wi)];
    const Wave& a = _waves[static_cast<size_t>(u)];
    if (!a.active || u == wi || a.next == wi)
        return false;
    const Wave& b = _waves[static_cast<size_t>(a.next)];
    const int edge = a.right;
    if (edge != b.left || edge == w.left || edge == w.right)
        return false;
    const Edge& target = _edges[static_cast<size_t>(edge)];
    double x, z, y;
    if (!Meet(_edges[static_cast<size_t>(w.left)].plane, _edges[static_cast<size_t>(w.right)].plane, target.plane, x,
              z, y) &&
        !(Cross(w, target.plane, x, z, y) > GrazingCross))
        return false;
    const double slack = 1e-9 * (1.0 + std::fabs(y));
    if (y < std::max(std::max(w.y0, after), std::max(a.y0, b.y0)) - slack)
        return false;
    if (w.instant && ((x - w.x0) * w.vx + (z - w.z0) * w.vz < -_tolerance || std::fabs(y - w.y0) > _heightTolerance))
        return false;
    // What the corner meets where it was made was part of the change that made it.
    if (std::hypot(x - w.x0, z - w.z0) <= _tolerance && y - w.y0 <= _heightTolerance)
        return false;
    // The corner must stand before the edge now (not behind it, running after it).
    double wx, wz;
    Where(w, std::max(w.y0, after), wx, wz);
    const Plane& q = target.plane;
    if (q.a * wx + q.b * wz + q.c * std::max(w.y0, after) - q.d < -_tolerance)
        return false;
    // Within the edge's extent at that height.
    double ax, az, bx, bz;
    Where(a, y, ax, az);
    Where(b, y, bx, bz);
    if ((x - ax) * target.dx + (z - az) * target.dz < -_tolerance ||
        (bx - x) * target.dx + (bz - z) * target.dz < -_tolerance)
        return false;
    e.height = y;
    e.x = x;
    e.z = z;
    e.kind = 1;
    e.wave = wi;
    e.other = u;
    e.edge = edge;
    return true;
}

void koStraightSkeleton::PredictEdge(int u)
{
    const Wave& a = _waves[static_cast<size_t>(u)];
    if (!a.active)
        return;
    // A corner that runs at once meets first what lies nearest along its way; what lies beyond
    // is asked again once it has got there.
    if (a.instant || _waves[static_cast<size_t>(a.next)].instant)
    {
        if (a.instant)
            PredictInstant(u);
        if (_waves[static_cast<size_t>(a.next)].instant)
            PredictInstant(a.next);
        return;
    }
    Event e;
    if (EdgeEvent(u, e))
        _queue.push(e);
}

void koStraightSkeleton::PredictInstant(int w)
{
    const Wave& v = _waves[static_cast<size_t>(w)];
    if (!v.active)
        return;
    Event best, e;
    double nearest = Infinity;
    auto offer = [&](const Event& c) {
        const double along = (c.x - v.x0) * v.vx + (c.z - v.z0) * v.vz;
        if (along < nearest)
        {
            nearest = along;
            best = c;
        }
    };
    if (EdgeEvent(v.prev, e))
        offer(e);
    if (EdgeEvent(w, e))
        offer(e);
    for (size_t u = 0; u < _waves.size(); ++u)
        if (_waves[u].active && SplitEvent(w, static_cast<int>(u), _now, e))
            offer(e);
    _splitHeight[static_cast<size_t>(w)] = nearest;
    if (nearest < Infinity)
        _queue.push(best);
}

void koStraightSkeleton::PredictSplit(int w, double after)
{
    const Wave& v = _waves[static_cast<size_t>(w)];
    if (v.instant)
    {
        PredictInstant(w);
        return;
    }
    _splitHeight[static_cast<size_t>(w)] = Infinity;
    if (!v.active || !v.reflex)
        return;
    Event best, e;
    best.height = Infinity;
    for (size_t u = 0; u < _waves.size(); ++u)
        if (_waves[u].active && SplitEvent(w, static_cast<int>(u), after, e) && e.height < best.height)
            best = e;
    if (best.height < Infinity)
    {
        _splitHeight[static_cast<size_t>(w)] = best.height;
        _queue.push(best);
    }
}

void koStraightSkeleton::OfferSplits(int n)
{
    // A new corner bounds the edges on either side of it anew: a corner that ran past their old
    // ends may now reach them, sooner than the event it waits for.
    const Wave& v = _waves[static_cast<size_t>(n)];
    const int sides[2] = {v.prev, n};
    size_t kept = 0;
    for (size_t i = 0; i < _reflex.size(); ++i)
    {
        const int r = _reflex[i];
        if (!_waves[static_cast<size_t>(r)].active)
            continue;
        _reflex[kept++] = r;
        if (r == n)
            continue;
        const Wave& w = _waves[static_cast<size_t>(r)];
        for (int u : sides)
        {
            Event e;
            if (!SplitEvent(r, u, _now, e))
                continue;
            // By height, or for a corner that runs at once, by the way it goes.
            const double key = w.instant ? (e.x - w.x0) * w.vx + (e.z - w.z0) * w.vz : e.height;
            if (key < _splitHeight[static_cast<size_t>(r)])
            {
                _splitHeight[static_cast<size_t>(r)] = key;
                _queue.push(e);
            }
        }
    }
    _reflex.resize(kept);
}

int koStraightSkeleton::SegmentThrough(int edge, double x, double z, double y) const
{
    const Edge& target = _edges[static_cast<size_t>(edge)];
    for (size_t u = 0; u < _waves.size(); ++u)
    {
        const Wave& a = _waves[u];
        if (!a.active || a.right != edge)
            continue;
        const Wave& b = _waves[static_cast<size_t>(a.next)];
        double ax, az, bx, bz;
        Where(a, y, ax, az);
        Where(b, y, bx, bz);
        if ((x - ax) * target.dx + (z - az) * target.dz >= -_tolerance &&
            (bx - x) * target.dx + (bz - z) * target.dz >= -_tolerance)
            return static_cast<int>(u);
    }
    return -1;
}

// The most corners an outline may have. The event pass grows with the square of the corners: an
// outline of this many builds within a second or so, one of ten times as many would take minutes
// and hold up the whole culture creation, so it is refused at once (its level gets a flat roof).
constexpr size_t kMostRoofCorners = 10000;

void koStraightSkeleton::ReadContours(ContourList& contours)
{
    size_t corners = 0;
    for (const Contour& contour : contours)
    {
        if (contour.empty())
            break;
        corners += contour.size();
    }
    if (corners > kMostRoofCorners)
    {
        char what[160];
        std::snprintf(what, sizeof what, "Roof outline of %zu corners is more than the %zu a roof is built for", corners,
                      kMostRoofCorners);
        Fail(LineTooManyCorners, what);
    }
    for (Contour& contour : contours)
    {
        if (contour.empty())
            break;
        for (size_t i = 0; i + 1 < contour.size();)
        {
            if (contour[i + 1].point == contour[i].point)
                contour.erase(contour.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            else
                ++i;
        }
        // Each ring needs three corners of its own: a shorter one has no inside, and one point
        // alone would take its own record as both neighbours.
        if (contour.size() < 3)
            Fail(LineTooSmall, "Eave Polygon too small");
        if (!IsUsableInput(contour))
            Fail(LineBadInput, "Eave point or slope out of range");
        if (std::fabs(TwiceArea(contour)) < 1e-8)
            Fail(LineNoArea, "Eave Polygon without area");
    }
    // The roof builder finds a face by its eave's two ends: two edges from and to the same points
    // would share one face.
    std::vector<std::pair<const SkelPoint*, const SkelPoint*>> ends;
    for (const Contour& contour : contours)
    {
        if (contour.empty())
            break;
        for (size_t i = 0; i < contour.size(); ++i)
            ends.emplace_back(&contour[i].point, &contour[(i + 1) % contour.size()].point);
    }
    std::sort(ends.begin(), ends.end(), [](const auto& a, const auto& b) { return a.first->x < b.first->x; });
    for (size_t i = 0; i < ends.size(); ++i)
        for (size_t j = i + 1; j < ends.size() && TolerantNumber(ends[j].first->x) == ends[i].first->x; ++j)
            if (*ends[j].first == *ends[i].first && *ends[j].second == *ends[i].second)
                Fail(LineRepeatedEdge, "Eave edge repeated");

    double extent = 1.0, steepest = 0.0;
    for (const Contour& contour : contours)
    {
        if (contour.empty())
            break;
        for (const ContourEdge& e : contour)
        {
            extent = std::max(extent, std::max(std::fabs(e.point.x), std::fabs(e.point.z)));
            if (e.slope < SkelPi / 2 - 1e-3)
                steepest = std::max(steepest, AbsTan(std::max(LeastSlope, static_cast<double>(e.slope))));
        }
    }
    // Near-equal points stand for one: what the input's rounding can move apart, and no more.
    // (Not a fixed fraction of a millimetre: corners a few micrometres apart, as digitised
    // outlines have them, are apart, and their events follow one another as they should.)
    _extent = extent;
    _tolerance = std::max(1e-9, 1e-9 * extent);
    _heightTolerance = 0.1 * _tolerance * (1.0 + std::min(steepest, 1e3));
    for (const Contour& contour : contours)
    {
        if (contour.empty())
            break;
        const size_t n = contour.size();
        const int first = static_cast<int>(_edges.size());
        for (size_t i = 0; i < n; ++i)
        {
            const SkelPoint& p = contour[i].point;
            const SkelPoint& q = contour[(i + 1) % n].point;
            Edge edge;
            edge.from = p;
            edge.to = q;
            const double length = std::hypot(q.x - p.x, q.z - p.z);
            edge.dx = (q.x - p.x) / length;
            edge.dz = (q.z - p.z) / length;
            // The roof rises to the right of the edge's direction, inside the clockwise outline.
            const double slope = std::max(LeastSlope, static_cast<double>(contour[i].slope));
            const bool wall = slope >= SkelPi / 2 - 1e-12;
            const double sine = wall ? 1.0 : std::sin(slope), cosine = wall ? 0.0 : std::cos(slope);
            const double nx = edge.dz, nz = -edge.dx;
            edge.plane.a = sine * nx;
            edge.plane.b = sine * nz;
            edge.plane.c = -cosine;
            edge.plane.d = sine * (nx * p.x + nz * p.z) - cosine * p.y;
            edge.run = cosine / sine;
            _edges.push_back(edge);
        }
        const int firstWave = static_cast<int>(_waves.size());
        for (size_t i = 0; i < n; ++i)
        {
            const int left = first + static_cast<int>((i + n - 1) % n), right = first + static_cast<int>(i);
            SkelVertex* node = AppendVertex(contour[i].point);
            const int w = AddWave(left, right, node, contour[i].point.x, contour[i].point.z, contour[i].point.y);
            _waves[static_cast<size_t>(w)].prev = firstWave + static_cast<int>((i + n - 1) % n);
            _waves[static_cast<size_t>(w)].next = firstWave + static_cast<int>((i + 1) % n);
        }
    }
    _contourVertexCount = _vertices.size();
    if (_contourVertexCount < 3)
        Fail(LineTooSmall, "Eave Polygon too small");
}

void koStraightSkeleton::RunEvents()
{
    for (size_t u = 0; u < _waves.size(); ++u)
        PredictEdge(static_cast<int>(u));
    for (size_t u = 0; u < _waves.size(); ++u)
        PredictSplit(static_cast<int>(u), 0.0);

    const size_t corners = _contourVertexCount;
    const size_t waveLimit = 16 * corners + 64;
    auto valid = [this](const Event& e) {
        const Wave& w = _waves[static_cast<size_t>(e.wave)];
        if (!w.active)
            return false;
        if (e.kind == 0)
            return _waves[static_cast<size_t>(e.other)].active && w.next == e.other;
        return SegmentThrough(e.edge, e.x, e.z, e.height) >= 0;
    };
    auto revive = [this](const Event& e) {
        // A split that no longer happens leaves its corner without a known one; so does an
        // event that no longer happens for a corner that runs at once.
        for (int w : {e.wave, e.other})
        {
            const Wave& v = _waves[static_cast<size_t>(w)];
            if (v.active && v.instant)
                PredictInstant(w);
        }
        const Wave& v = _waves[static_cast<size_t>(e.wave)];
        if (e.kind == 1 && v.active && !v.instant && !(e.height > _splitHeight[static_cast<size_t>(e.wave)]))
            PredictSplit(e.wave, _now);
    };
    std::vector<Event> cluster, aside;
    size_t idle = 0;
    // Events that no longer happen are asked anew; the bound ends a run in which that goes round
    // without end.
    const size_t popLimit = 64 * waveLimit;
    size_t popped = 0;
    while (!_queue.empty())
    {
        const Event top = _queue.top();
        _queue.pop();
        if (++popped > popLimit)
            Fail(LineTooManyEvents, "Too many skeleton events");
        if (!valid(top))
        {
            revive(top);
            continue;
        }
        // Everything that happens at this point at this height is one change.
        cluster.assign(1, top);
        aside.clear();
        while (!_queue.empty() && _queue.top().height <= top.height + _heightTolerance)
        {
            const Event e = _queue.top();
            _queue.pop();
            if (++popped > popLimit)
                Fail(LineTooManyEvents, "Too many skeleton events");
            if (!valid(e))
                revive(e);
            else if (std::hypot(e.x - top.x, e.z - top.z) <= _tolerance)
                cluster.push_back(e);
            else
                aside.push_back(e);
        }
        for (const Event& e : aside)
            _queue.push(e);
        _now = std::max(_now, top.height);
        const size_t before = _arcs.size() + _waves.size();
        HandleCluster(cluster);
        // Every change ends a corner, or makes an arc; one that does neither makes no progress.
        if (_arcs.size() + _waves.size() == before && ++idle > waveLimit)
            Fail(LineTooManyEvents, "Too many skeleton events");
        if (_waves.size() > waveLimit)
            Fail(LineTooManyEvents, "Too many skeleton events");
    }
    for (const Wave& w : _waves)
        if (w.active)
            Fail(LineOpenRing, "Roof outline left open");
}

void koStraightSkeleton::HandleCluster(const std::vector<Event>& cluster)
{
    const Event& top = cluster.front();
    const double px = top.x, pz = top.z, py = top.height;
    // Marks of this change, by wave: whether it meets here, and whether it has been placed.
    ++_stamp;
    auto in = [this](int w) { return _metMark[static_cast<size_t>(w)] == _stamp; };
    auto done = [this](int w) { return _doneMark[static_cast<size_t>(w)] == _stamp; };
    std::vector<int> met, through;
    auto add = [&](int w) {
        if (!in(w))
        {
            _metMark[static_cast<size_t>(w)] = _stamp;
            met.push_back(w);
        }
    };
    auto at = [&](int w, double within) {
        double x, z;
        Where(_waves[static_cast<size_t>(w)], py, x, z);
        return std::hypot(x - px, z - pz) <= within;
    };
    for (const Event& e : cluster)
    {
        add(e.wave);
        if (e.kind == 0)
        {
            add(e.other);
            continue;
        }
        const int u = SegmentThrough(e.edge, e.x, e.z, e.height);
        if (u < 0)
            continue;
        const int v = _waves[static_cast<size_t>(u)].next;
        const bool atU = at(u, _tolerance), atV = at(v, _tolerance);
        if (atU)
            add(u);
        if (atV)
            add(v);
        if (!atU && !atV && std::find(through.begin(), through.end(), u) == through.end())
            through.push_back(u);
    }
    // Corners next to these take part too when the edge between closes here now, or, where its
    // end cannot be told (edges in one line, or parallel), when they stand at the point. Corners
    // that only pass close by, nearly side by side, meet later.
    auto closesHere = [&](int u) {
        Event e;
        if (!EdgeEvent(u, e))
            return -1;
        return std::hypot(e.x - px, e.z - pz) <= _tolerance && std::fabs(e.height - py) <= _heightTolerance ? 1 : 0;
    };
    for (size_t i = 0; i < met.size(); ++i)
    {
        const int w = met[i];
        const int prev = _waves[static_cast<size_t>(w)].prev, next = _waves[static_cast<size_t>(w)].next;
        for (auto [nb, edgeFrom] : {std::make_pair(prev, prev), std::make_pair(next, w)})
        {
            if (in(nb))
                continue;
            const int closes = closesHere(edgeFrom);
            // A corner that runs at once gets no farther than the nearest thing on its way.
            const Wave& n = _waves[static_cast<size_t>(nb)];
            if (n.instant && (px - n.x0) * n.vx + (pz - n.z0) * n.vz > _splitHeight[static_cast<size_t>(nb)] + _tolerance)
                continue;
            if (closes == 1 || (closes < 0 && at(nb, _tolerance)) || at(nb, 1e-9 * _extent))
                add(nb);
        }
    }
    through.erase(std::remove_if(through.begin(), through.end(),
                                 [&](int u) { return in(u) || in(_waves[static_cast<size_t>(u)].next); }),
                  through.end());

    // The node: one of the corners may already stand there (a corner that met something as soon
    // as it was made). An outline corner keeps an arc of its own, of no length if need be: its
    // face's walk starts up that arc.
    SkelVertex* node = nullptr;
    for (int w : met)
    {
        const SkelVertex* n = _waves[static_cast<size_t>(w)].node;
        if (static_cast<size_t>(n->id) >= _contourVertexCount && std::hypot(n->point.x - px, n->point.z - pz) <= _tolerance && std::fabs(n->point.y - py) <= _heightTolerance)
            node = _waves[static_cast<size_t>(w)].node;
    }
    const bool fresh = !node;
    if (fresh)
        node = AppendVertex(SkelPoint(px, py, pz));

    // Chains of corners that meet, each with the edges it arrives and leaves by, and whole rings
    // that end here.
    std::vector<Wedge> wedges;
    std::vector<int> ended;
    struct Tail
    {
        int wave, in, out;
        SkelPoint meet;
    };
    std::vector<Tail> tails;
    auto prevOf = [this](int w) { return _waves[static_cast<size_t>(w)].prev; };
    auto nextOf = [this](int w) { return _waves[static_cast<size_t>(w)].next; };
    for (int w : met)
    {
        if (done(w))
            continue;
        int s = w;
        bool whole = false;
        for (size_t steps = 0; in(prevOf(s)) && steps <= met.size(); ++steps)
        {
            s = prevOf(s);
            if (s == w)
            {
                whole = true;
                break;
            }
        }
        Wedge wedge;
        int t = s;
        wedge.waves.push_back(t);
        _doneMark[static_cast<size_t>(t)] = _stamp;
        while (in(nextOf(t)) && nextOf(t) != s)
        {
            t = nextOf(t);
            wedge.waves.push_back(t);
            _doneMark[static_cast<size_t>(t)] = _stamp;
        }
        // A ring with at most one corner left elsewhere ends here as a whole. That corner meets
        // the rest where it closes with its neighbours: here, or (two edges that have become
        // nearly one line) farther along them.
        if (whole || prevOf(s) == nextOf(t))
        {
            ended.insert(ended.end(), wedge.waves.begin(), wedge.waves.end());
            const int q = prevOf(s);
            if (!whole && !done(q))
            {
                _doneMark[static_cast<size_t>(q)] = _stamp;
                Event a, b;
                const bool va = EdgeEvent(q, a), vb = EdgeEvent(t, b);
                if (!at(q, _tolerance) && (va || vb))
                {
                    const Event& e = va && (!vb || a.height <= b.height) ? a : b;
                    if (std::hypot(e.x - px, e.z - pz) > _tolerance)
                    {
                        tails.push_back({q, _waves[static_cast<size_t>(s)].left, _waves[static_cast<size_t>(t)].right,
                                         SkelPoint(e.x, std::max(e.height, py), e.z)});
                        continue;
                    }
                }
                ended.push_back(q);
            }
            continue;
        }
        wedge.in = _waves[static_cast<size_t>(s)].left;
        wedge.prev = prevOf(s);
        wedge.out = _waves[static_cast<size_t>(t)].right;
        wedge.next = nextOf(t);
        wedges.push_back(wedge);
    }
    for (int u : through)
    {
        Wedge wedge;
        wedge.in = wedge.out = _waves[static_cast<size_t>(u)].right;
        wedge.prev = u;
        wedge.next = _waves[static_cast<size_t>(u)].next;
        wedges.push_back(wedge);
    }

    // Pair each arriving edge with the leaving edge that follows it counter-clockwise round the
    // point: the outline goes on between them. Directions that agree count as one, arriving
    // first, so edges that meet along their length pair up.
    struct Ray
    {
        double angle;
        bool out;
        size_t wedge;
    };
    // Angles in [-pi, pi), those just short of pi taken as just past -pi: one direction, one angle.
    auto angle = [](double dz, double dx) {
        const double a = std::atan2(dz, dx);
        return a >= SkelPi - SameAngle ? a - 2 * SkelPi : a;
    };
    std::vector<Ray> rays;
    for (size_t k = 0; k < wedges.size(); ++k)
    {
        const Edge& a = _edges[static_cast<size_t>(wedges[k].in)];
        const Edge& b = _edges[static_cast<size_t>(wedges[k].out)];
        rays.push_back({angle(-a.dz, -a.dx), false, k});
        rays.push_back({angle(b.dz, b.dx), true, k});
    }
    std::sort(rays.begin(), rays.end(), [](const Ray& a, const Ray& b) {
        if (std::fabs(a.angle - b.angle) > SameAngle)
            return a.angle < b.angle;
        return !a.out && b.out;
    });
    std::vector<int> pairedOut(wedges.size(), -1), outTaken(wedges.size(), 0);
    for (size_t i = 0; i < rays.size(); ++i)
    {
        if (rays[i].out)
            continue;
        for (size_t j = 1; j <= rays.size(); ++j)
        {
            const Ray& r = rays[(i + j) % rays.size()];
            if (!r.out)
                continue;
            if (outTaken[r.wedge]++)
                Fail(LineBadMeeting, "Roof edges meet in no order");
            pairedOut[rays[i].wedge] = static_cast<int>(r.wedge);
            break;
        }
    }

    // Corners that pass on unchanged, and the new ones.
    std::vector<int> consumed = ended;
    struct NewWave
    {
        int in, out, prev, next;
    };
    std::vector<NewWave> made;
    std::vector<int> unchanged;
    for (size_t k = 0; k < wedges.size(); ++k)
    {
        const Wedge& a = wedges[k];
        const int j = pairedOut[k];
        if (j == static_cast<int>(k) && a.waves.size() <= 1)
        {
            // Nothing changes for a lone corner or an edge passed through.
            if (a.waves.size() == 1)
                unchanged.push_back(a.waves[0]);
            continue;
        }
        consumed.insert(consumed.end(), a.waves.begin(), a.waves.end());
        const Wedge& b = wedges[static_cast<size_t>(j)];
        made.push_back({a.in, b.out, a.prev, b.next});
    }
    for (size_t k = 0; k < wedges.size(); ++k)
        if (pairedOut[k] != static_cast<int>(k))
            for (int w : wedges[k].waves)
                if (std::find(consumed.begin(), consumed.end(), w) == consumed.end())
                    consumed.push_back(w);

    // Arcs up to the node. A corner that splits an edge leaves two new corners at one point; the
    // zero-length pair between them stands for that in the arc list. (Not where one of them runs
    // off between parallel edges at once: there the corner ends an edge that closes along another
    // as much as it splits one.)
    auto parallel = [this](const NewWave& m) {
        const Edge& a = _edges[static_cast<size_t>(m.in)];
        const Edge& b = _edges[static_cast<size_t>(m.out)];
        return std::fabs(a.dx * b.dz - a.dz * b.dx) < SameAngle;
    };
    const bool split = fresh && wedges.size() == 2 && made.size() == 2 && consumed.size() == 1 && ended.empty() &&
                       through.size() == 1 && _waves[static_cast<size_t>(consumed[0])].node != node &&
                       !parallel(made[0]) && !parallel(made[1]);
    for (int w : consumed)
    {
        Wave& wave = _waves[static_cast<size_t>(w)];
        wave.active = false;
        if (wave.node != node)
            AppendArc(wave.node, node, wave.right, wave.left);
    }
    for (const Tail& tail : tails)
    {
        // The ring's last two corners: this one from here along the two edges left, and the
        // other one up to where it gets.
        Wave& wave = _waves[static_cast<size_t>(tail.wave)];
        wave.active = false;
        SkelVertex* meet = AppendVertex(tail.meet);
        AppendArc(node, meet, tail.out, tail.in);
        AppendArc(wave.node, meet, wave.right, wave.left);
    }
    if (split)
    {
        SkelVertex* twin = AppendVertex(SkelPoint(px, py, pz));
        SkelArc& f = AppendArc(node, twin, -1, -1);
        SkelArc& g = AppendArc(twin, node, -1, -1);
        f.lower.right = &g;
        g.lower.left = &f;
        _zeroPair[static_cast<size_t>(f.id)] = _zeroPair[static_cast<size_t>(g.id)] = 1;
    }

    std::vector<int> added;
    for (const NewWave& m : made)
    {
        const int n = AddWave(m.in, m.out, node, px, pz, py);
        Wave& w = _waves[static_cast<size_t>(n)];
        w.prev = m.prev;
        w.next = m.next;
        _waves[static_cast<size_t>(m.prev)].next = n;
        _waves[static_cast<size_t>(m.next)].prev = n;
        added.push_back(n);
    }
    for (int w : unchanged)
    {
        // What it met here changes nothing: only later splits count.
        PredictSplit(w, _now + _heightTolerance);
    }
    for (int n : added)
    {
        Wave& w = _waves[static_cast<size_t>(n)];
        if (!w.active)
            continue;
        if (w.next == w.prev)
        {
            CloseTwo(n);
            continue;
        }
        PredictEdge(w.prev);
        PredictEdge(n);
        PredictSplit(n, _now);
        OfferSplits(n);
    }
}

void koStraightSkeleton::CloseTwo(int a)
{
    // Two corners left on two edges that lie on one line: the ring closes along it.
    Wave& u = _waves[static_cast<size_t>(a)];
    Wave& v = _waves[static_cast<size_t>(u.next)];
    u.active = v.active = false;
    if (u.node == v.node)
        return;
    if (v.instant || std::fabs(v.node->point.y - u.node->point.y) <= _heightTolerance)
        AppendArc(u.node, v.node, u.right, u.left);
    else
        AppendArc(v.node, u.node, v.right, v.left);
}

void koStraightSkeleton::LinkWings()
{
    // Round each node, the arcs that border one face follow each other: an arc's left wing at an
    // end is the arc beside it on the face of its left edge (seen rising from its lower end), and
    // its right wing the one on the face of its right edge, the way the face walk goes round.
    std::vector<std::vector<std::pair<SkelArc*, bool>>> ends(_vertices.size());
    for (SkelArc& a : _arcs)
    {
        if (_zeroPair[static_cast<size_t>(a.id)])
            continue;
        ends[static_cast<size_t>(a.lower.vertex->id)].emplace_back(&a, true);
        ends[static_cast<size_t>(a.higher.vertex->id)].emplace_back(&a, false);
    }
    for (const auto& at : ends)
    {
        for (const auto& end : at)
        {
            SkelArc* const arc = end.first;
            const bool lower = end.second;
            const std::pair<int, int>& faces = _arcFaces[static_cast<size_t>(arc->id)];
            auto beside = [&](int face) -> SkelArc* {
                for (const auto& [other, otherLower] : at)
                {
                    if (other == arc && otherLower == lower)
                        continue;
                    const std::pair<int, int>& f = _arcFaces[static_cast<size_t>(other->id)];
                    if (f.first == face || f.second == face)
                        return other;
                }
                return nullptr;
            };
            SkelArcEnd& wings = lower ? arc->lower : arc->higher;
            SkelArc* alpha = beside(faces.first);
            SkelArc* beta = beside(faces.second);
            wings.left = lower ? alpha : beta;
            wings.right = lower ? beta : alpha;
        }
    }
}

std::list<SkelArc>& koStraightSkeleton::BuildSkeleton(ContourList& contours)
{
    _queue = decltype(_queue)();
    _vertices.clear();
    _arcs.clear();
    _edges.clear();
    _waves.clear();
    _reflex.clear();
    _splitHeight.clear();
    _metMark.clear();
    _doneMark.clear();
    _arcFaces.clear();
    _zeroPair.clear();
    _contourVertexCount = 0;
    _now = 0.0;
    _byRays = false;
    try
    {
        ReadContours(contours);
    }
    catch (const SkeletonFailure& failure)
    {
        _arcs.clear();
        GlobalLog.Print(failure.what());
        return _arcs;
    }
    try
    {
        RunEvents();
        LinkWings();
        FixSkeleton();
    }
    catch (const SkeletonFailure& failure)
    {
        // Where the planes cannot tell the order of their events, the ray skeleton may.
        if (!BuildByRays(contours))
        {
            _arcs.clear();
            GlobalLog.Print(failure.what());
        }
    }
    return _arcs;
}

// ---- repair and completion ----------------------------------------------------------------------

void koStraightSkeleton::FixSkeleton()
{
    if (_arcs.size() < 3)
        return;
    std::vector<SkelArc*> arcs;
    arcs.reserve(_arcs.size());
    for (SkelArc& a : _arcs)
        arcs.push_back(&a);
    for (size_t i = 0; i + 2 < arcs.size(); ++i)
    {
        SkelArc& a0 = *arcs[i];
        const SkelArc& a1 = *arcs[i + 1];
        const SkelArc& a2 = *arcs[i + 2];
        const bool splitTriple = IsEmpty(a1.higher.right) && IsEmpty(a1.lower.left) && IsEmpty(a2.higher.left) &&
                                 IsEmpty(a2.lower.right) && Id(a1.higher.vertex) == Id(a2.lower.vertex) &&
                                 Id(a1.lower.vertex) == Id(a2.higher.vertex);
        if (!splitTriple)
            continue;
        SkelArc* l = a0.higher.left;
        SkelArc* r = a0.higher.right;
        SkelVertex* h = a0.higher.vertex;
        if (!l || !r || !h)
            Fail(LineFixSkeleton, "Problem fixing skeleton");
        // The left arc takes the right one as its left wing at H, and the other way round.
        RepairSide(l, r, h, a0.id, &SkelArcEnd::left, &SkelArcEnd::right,
                   {LineLeftLowerRight, "Left Lower Right ID != Lower ID"},
                   {LineLeftHigherRight, "Left Higher Right ID != Lower ID"}, {LineFixLeft, "Problem fixing left side"});
        RepairSide(r, l, h, a0.id, &SkelArcEnd::right, &SkelArcEnd::left,
                   {LineRightLowerLeft, "Right Lower Left ID != Lower ID"},
                   {LineRightHigherLeft, "Right Higher Left ID != Lower ID"},
                   {LineFixRight, "FixSkeleton - Problem fixing right side"});
    }
}

bool koStraightSkeleton::BuildByRays(const ContourList& contours)
{
    if (_byRays)
        return false;
    _byRays = true;
    felkelray::RaySkeleton rays;
    ContourList copy = contours;
    if (rays.BuildSkeleton(copy).empty())
        return false;
    // Its nodes and arcs, in the same order, with the same links, become this builder's.
    _vertices.resize(_contourVertexCount);
    _arcs.clear();
    _arcFaces.clear();
    _zeroPair.clear();
    std::vector<SkelVertex*> nodes;
    for (const SkelVertex& v : _vertices)
        nodes.push_back(const_cast<SkelVertex*>(&v));
    size_t k = 0;
    for (const felkelray::SkelVertex& v : rays.Vertices())
        if (k++ >= _contourVertexCount)
            nodes.push_back(AppendVertex(v.point));
    std::vector<SkelArc*> arcs;
    for (const felkelray::SkelArc& a : rays.Arcs())
        arcs.push_back(&AppendArc(nodes[static_cast<size_t>(a.lower.vertex->id)],
                                  nodes[static_cast<size_t>(a.higher.vertex->id)], -1, -1));
    auto same = [&arcs](const felkelray::SkelArc* a) { return a ? arcs[static_cast<size_t>(a->id)] : nullptr; };
    k = 0;
    for (const felkelray::SkelArc& a : rays.Arcs())
    {
        SkelArc& n = *arcs[k++];
        n.lower.left = same(a.lower.left);
        n.lower.right = same(a.lower.right);
        n.higher.left = same(a.higher.left);
        n.higher.right = same(a.higher.right);
    }
    return true;
}

std::list<SkelArc> koStraightSkeleton::CompleteWingedEdgeStructure(const ContourList& contours)
{
    std::string why;
    std::list<SkelArc> done = Complete(contours, why);
    // A plane skeleton that does not fit its outline: the ray skeleton may.
    if (done.empty() && _contourVertexCount > 0 && BuildByRays(contours))
    {
        std::string again;
        done = Complete(contours, again);
    }
    if (done.empty())
        GlobalLog.Print(why.c_str());
    return done;
}

std::list<SkelArc> koStraightSkeleton::Complete(const ContourList& contours, std::string& why)
{
    // The arcs of the skeleton by the x of their lower end, to find the first (in list order)
    // that rises from a point without a scan of them all.
    std::vector<SkelArc*> searched;
    searched.reserve(_arcs.size());
    for (SkelArc& a : _arcs)
        if (a.lower.vertex)
            searched.push_back(&a);
    std::sort(searched.begin(), searched.end(), [](const SkelArc* a, const SkelArc* b) {
        return a->lower.vertex->point.x < b->lower.vertex->point.x ||
               (a->lower.vertex->point.x == b->lower.vertex->point.x && a->id < b->id);
    });
    auto find = [&searched](const SkelPoint& p, bool left) -> SkelArc* {
        auto it = std::lower_bound(searched.begin(), searched.end(), p.x - TolerantNumber::EPS,
                                   [](const SkelArc* a, double x) { return a->lower.vertex->point.x < x; });
        SkelArc* first = nullptr;
        for (; it != searched.end() && !(TolerantNumber((*it)->lower.vertex->point.x) > p.x); ++it)
        {
            SkelArc* a = *it;
            if ((!first || a->id < first->id) && a->lower.vertex->point == p &&
                IsEmpty(left ? a->lower.left : a->lower.right))
                first = a;
        }
        return first;
    };
    const size_t m = _arcs.size();
    for (const Contour& contour : contours)
    {
        for (size_t j = 0; j < contour.size(); ++j)
        {
            SkelArc* from = find(contour[j].point, true);
            if (!from)
            {
                why = "CompleteWingedEdgeStructure - Failed to find matching empty lower left\n";
                return {};
            }
            SkelArc* to = find(contour[(j + 1) % contour.size()].point, false);
            if (!to)
            {
                why = "CompleteWingedEdgeStructure - Failed to find matching empty lower right\n";
                return {};
            }
            SkelArc& eave = AppendArc(from->lower.vertex, to->lower.vertex, -1, -1);
            eave.lower.right = from;
            eave.higher.left = to;
            from->lower.left = &eave;
            to->lower.right = &eave;
        }
    }
    if (!FacesAreSound(contours, m))
    {
        why = "CompleteWingedEdgeStructure - Roof faces do not fit the outline\n";
        return {};
    }
    return _arcs;
}

bool koStraightSkeleton::FacesAreSound(const ContourList& contours, size_t firstEave) const
{
    // A result that does not make a roof is refused rather than built: arcs that fall, faces
    // that do not close, corners off their roof plane, corners higher than any roof on the
    // outline can be, or faces that do not cover the outline once.
    double scale = 1.0, left = Infinity, right = -Infinity, bottom = Infinity, top = -Infinity, steepest = 0.0;
    for (const Contour& c : contours)
        for (const ContourEdge& e : c)
        {
            scale = std::max(scale, std::max(std::fabs(e.point.x), std::fabs(e.point.z)));
            left = std::min(left, e.point.x);
            right = std::max(right, e.point.x);
            bottom = std::min(bottom, e.point.z);
            top = std::max(top, e.point.z);
            if (e.slope < SkelPi / 2 - 1e-9)
                steepest = std::max(steepest, AbsTan(std::max(LeastSlope, static_cast<double>(e.slope))));
        }
    const double tolerance = 1e-4 * scale;
    // No point of a roof is farther from every eave than the outline is across, and no face
    // below the vertical is steeper than the steepest slope.
    const double highest = std::hypot(right - left, top - bottom) * steepest + tolerance;
    for (const SkelArc& a : _arcs)
        if (!a.lower.vertex || !a.higher.vertex || a.higher.vertex->point.y < a.lower.vertex->point.y - tolerance ||
            !(a.higher.vertex->point.y <= highest))
            return false;
    auto eave = _arcs.begin();
    std::advance(eave, static_cast<std::ptrdiff_t>(firstEave));
    std::vector<const SkelVertex*> face;
    double faceArea = 0.0, outlineArea = 0.0;
    for (const Contour& c : contours)
        outlineArea += TwiceArea(c);
    for (const Contour& c : contours)
    {
        for (size_t j = 0; j < c.size(); ++j, ++eave)
        {
            const SkelPoint& p = c[j].point;
            const SkelPoint& q = c[(j + 1) % c.size()].point;
            if (!WalkSkeletonFace(*eave, _arcs.size(), face))
                return false;
            // The distance from the face's plane, square to it: a wall's corners lie above its
            // eave line, a flat face's at the eave's height.
            const SkelRay line(p, q, c[j].slope, 0);
            const double slope = std::max(LeastSlope, static_cast<double>(c[j].slope));
            const double sine = std::sin(slope), cosine = slope >= SkelPi / 2 - 1e-12 ? 0.0 : std::cos(slope);
            double area = 0.0;
            for (size_t i = 0; i < face.size(); ++i)
            {
                const SkelPoint& v = face[i]->point;
                const SkelPoint& w = face[(i + 1) % face.size()]->point;
                if (!(std::fabs(line.PerpendicularDistance(v) * sine - (v.y - p.y) * cosine) <= tolerance))
                    return false;
                area += v.x * w.z - w.x * v.z;
            }
            // Each face runs against the outline's sense (the sense of the ring round its holes).
            if (area * outlineArea > 0.0 && std::fabs(area) > tolerance * tolerance)
                return false;
            faceArea += area;
        }
    }
    // The faces' signed areas cancel the outline's.
    return std::fabs(faceArea + outlineArea) <= 1e-6 * std::max(1.0, std::fabs(outlineArea)) + tolerance * 1e-2;
}

// ---- faces --------------------------------------------------------------------------------------

bool WalkSkeletonFace(const SkelArc& eave, size_t arcCount, std::vector<const SkelVertex*>& face)
{
    face.clear();
    const SkelArc* h = &eave;
    bool fromHigher = false;
    for (;;)
    {
        if (face.size() > arcCount)
            return false;
        const SkelArcEnd& end = fromHigher ? h->higher : h->lower;
        const SkelVertex* v = end.vertex;
        const SkelArc* next = end.right;
        if (!v || !next)
            return false;
        face.push_back(v);
        if (next->id == eave.id)
            return true;
        fromHigher = v->id != Id(next->higher.vertex);
        h = next;
    }
}

const SkelArc* FindEaveArc(const std::list<SkelArc>& arcs, const SkelPoint& a, const SkelPoint& b)
{
    for (const SkelArc& arc : arcs)
        if (arc.lower.vertex && arc.higher.vertex && arc.lower.vertex->point == a && arc.higher.vertex->point == b)
            return &arc;
    return nullptr;
}
