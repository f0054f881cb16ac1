// SPDX-License-Identifier: MIT
// The roof skeleton by rays (see FelkelRaySkeleton.h): events and the repair pass.
#include "culture/FelkelRaySkeleton.h"

#include "geodata/DebugLog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace felkelray
{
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
    LineBadQueueEntry = 155,
    LineTooManyEvents = 160,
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

// Relative margin of the edge region test of splits.
constexpr double RegionMargin = 1e-9;

// Signed distance of p from the line of a ray: positive to its left (counter-clockwise).
double SideOf(const SkelRay& r, const SkelPoint& p)
{
    return (p.z - r.origin.z) * r.DirX() - (p.x - r.origin.x) * r.DirZ();
}

// The tolerant intersection of two bisectors snaps to an origin that lies within the tolerance
// of the other line; the events after it inherit that error. Where the lines cross at a clear
// angle their crossing is taken instead, when it is that same event.
SkelPoint Refined(const SkelRay& a, const SkelRay& b, const SkelPoint& p)
{
    if (p.IsInfinite())
        return p;
    const double c1 = a.DirX(), s1 = a.DirZ(), c2 = b.DirX(), s2 = b.DirZ();
    const double den = s2 * c1 - s1 * c2;
    if (!(std::fabs(den) > 1e-4))
        return p;
    const double t = ((a.origin.z - b.origin.z) * c2 - (a.origin.x - b.origin.x) * s2) / den;
    const SkelPoint q(a.origin.x + std::max(0.0, t) * c1, p.y, a.origin.z + std::max(0.0, t) * s1);
    // The snap moves the point by at most the tolerance across the other line. Within the
    // tolerance the snapped point stays: events that meet in one point then share it exactly.
    const double moved = q.DistanceXZ(p);
    return moved > TolerantNumber::EPS && moved <= 2 * TolerantNumber::EPS / std::fabs(den) ? q : p;
}


// Height of the roof plane of an edge ray above p.
double PlaneHeight(const SkelRay& edge, const SkelPoint& p)
{
    return edge.AbsTanSlope() * edge.PerpendicularDistance(p);
}

SkelVertex MakeContourVertex(const SkelPoint& p, const SkelPoint& a, double sA, const SkelPoint& b, double sP)
{
    SkelVertex v;
    v.point = p;
    v.bisector = SkelRay::MakeBisector(p, a, sA, b, sP);
    v.leftEdgeRay = SkelRay(p, a, sA, 0);
    v.rightEdgeRay = SkelRay(p, b, sP, 0);
    return v;
}

SkelVertex MakeEventVertex(const SkelPoint& p, SkelVertex* left, SkelVertex* right)
{
    SkelVertex v;
    v.point = p;
    v.leftEdgeRay = left->leftEdgeRay;
    v.rightEdgeRay = right->rightEdgeRay;
    v.leftSource = left;
    v.rightSource = right;
    const double aL = v.leftEdgeRay.angle, aR = v.rightEdgeRay.angle;
    v.bisector = SkelRay::MakeBisector(p, SkelPoint(p.x + std::cos(aL), 0, p.z + std::sin(aL)), v.leftEdgeRay.slope,
                                       SkelPoint(p.x + std::cos(aR), 0, p.z + std::sin(aR)), v.rightEdgeRay.slope);
    return v;
}

// Puts v into a ring between prev and next.
void LinkBetween(SkelVertex* prev, SkelVertex& v, SkelVertex* next)
{
    v.prev = prev;
    v.next = next;
    prev->next = &v;
    next->prev = &v;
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
} // namespace

// ---- vertices -----------------------------------------------------------------------------------

SkelVertex* SkelVertex::Latest()
{
    SkelVertex* v = this;
    while (v->successor)
        v = v->successor;
    return v;
}

bool SkelVertex::InSameRing(const SkelVertex* w) const
{
    if (!next)
        return false;
    // A ring never holds more vertices than were made; the bound only guards broken links.
    for (const SkelVertex* v = next; v && v->id != id; v = v->next)
        if (v->id == Id(w))
            return true;
    return false;
}

bool SkelVertex::MayReach(const SkelVertex& x, const std::vector<int>* ringGroups) const
{
    if (!ringGroups || x.ring == ring || ring < 0 || x.ring < 0)
        return true;
    const std::vector<int>& g = *ringGroups;
    return static_cast<size_t>(ring) >= g.size() || static_cast<size_t>(x.ring) >= g.size() ||
           g[static_cast<size_t>(ring)] != g[static_cast<size_t>(x.ring)];
}

SkelSplit SkelVertex::NearestSplit(std::list<SkelVertex>& vertices, const std::vector<int>* ringGroups)
{
    SkelSplit best;
    TolerantNumber bestDistance = SkelInfinity;
    SkelPoint bestPoint = SkelPoint::Infinite();
    for (SkelVertex& x : vertices)
    {
        if (x.consumed || !x.next || !x.prev || &x == this || x.next == this || !MayReach(x, ringGroups))
            continue;
        const SkelPoint c = SplitCandidate(x, *x.next);
        if (c.IsInfinite())
            continue;
        const TolerantNumber d = c.DistanceXZ(point);
        if (d < bestDistance)
        {
            bestDistance = d;
            best.x = &x;
            bestPoint = c;
        }
    }
    if (bestDistance == SkelInfinity)
        return SkelSplit();
    best.y = best.x->next;
    best.point = bestPoint;
    best.distance = bestPoint.DistanceXZ(point);
    return best;
}

SkelPoint SkelVertex::SplitCandidate(const SkelVertex& x, const SkelVertex& y) const
{
    // Most edges are never reached; the plane solve alone says so without the ray tests.
    if (MeetPlane(x.rightEdgeRay).IsInfinite())
        return SkelPoint::Infinite();
    if (bisector.Intersect(x.rightEdgeRay).IsInfinite() && bisector.Intersect(y.leftEdgeRay).IsInfinite())
        return SkelPoint::Infinite();
    const SkelPoint q = SplitPoint(x, y);
    // The edge between x and y stands from the later of their heights on: a split below that
    // was one against the edges they replaced.
    if (q.IsInfinite() || TolerantNumber(q.y) < std::max(x.point.y, y.point.y))
        return SkelPoint::Infinite();
    // The region of the edge is bounded by the bisectors of its two ends. The bound is judged by
    // the side of the bisector line q lies on, with a margin far below the tolerance: a split
    // that falls just past an end belongs to the edge beyond it (or to the vertex there), and
    // taking it here would part the rings wrongly where two reflex vertices nearly meet.
    const double margin = RegionMargin * (1.0 + q.DistanceXZ(x.point) + q.DistanceXZ(y.point));
    const bool inside = SideOf(x.rightEdgeRay, q) <= margin;
    const bool xSide = q == x.point || (inside && SideOf(x.bisector, q) >= -margin);
    const bool ySide = q == y.point || (inside && SideOf(y.bisector, q) <= margin);
    return xSide && ySide ? q : SkelPoint::Infinite();
}

SkelPoint SkelVertex::SplitPoint(const SkelVertex& x, const SkelVertex& y) const
{
    const SkelPoint a = rightEdgeRay.IntersectLines(y.leftEdgeRay);
    const SkelPoint b = leftEdgeRay.IntersectLines(x.rightEdgeRay);
    if (!a.IsInfinite() && !b.IsInfinite() && (rightEdgeRay.Contains(a) || leftEdgeRay.Contains(b)))
        return SkelPoint::Infinite();
    return MeetPlane(x.rightEdgeRay);
}

SkelPoint SkelVertex::MeetPlane(const SkelRay& edge) const
{
    // Going up the bisector by t (in plan), this vertex's roof is at point.y + t * tan(slope);
    // the edge's roof plane at its slope times the distance from its line, on the inner side (to
    // the right of the edge's direction). They meet where the two agree.
    const double nx = edge.DirZ(), nz = -edge.DirX(); // inner normal of the edge
    const double d0 = (point.x - edge.origin.x) * nx + (point.z - edge.origin.z) * nz;
    const double bx = bisector.DirX(), bz = bisector.DirZ();
    const double approach = bx * nx + bz * nz;
    const double tEdge = edge.AbsTanSlope(), tOwn = bisector.AbsTanSlope();
    const double den = tOwn - tEdge * approach;
    if (!(den > 0.0) || !std::isfinite(den))
        return SkelPoint::Infinite();
    const double t = (tEdge * d0 - point.y) / den;
    if (!std::isfinite(t) || TolerantNumber(t) < 0.0)
        return SkelPoint::Infinite();
    SkelPoint s(point.x + t * bx, 0.0, point.z + t * bz);
    s.y = PlaneHeight(leftEdgeRay, s);
    return s;
}

// ---- the builder --------------------------------------------------------------------------------

SkelVertex& RaySkeleton::AppendVertex(const SkelVertex& v)
{
    // A skeleton of n corners makes fewer than 6 n vertices (an edge event adds one and shortens
    // a ring by one, a split adds two and lengthens the rings by one, splits come only from
    // reflex corners). Events that go on making vertices past that make no progress, and every
    // vertex lengthens the scans of the events after it.
    if (_vertices.size() >= _vertexLimit)
        Fail(LineTooManyEvents, "Too many skeleton events");
    _vertices.push_back(v);
    SkelVertex& added = _vertices.back();
    added.id = static_cast<int>(_vertices.size()) - 1;
    _eventHeight.push_back(SkelInfinity);
    return added;
}

SkelArc& RaySkeleton::AppendArc(SkelVertex* lower, SkelVertex* higher)
{
    SkelArc arc;
    arc.lower.vertex = lower;
    arc.higher.vertex = higher;
    arc.id = static_cast<int>(_arcs.size());
    _arcs.push_back(arc);
    return _arcs.back();
}

void RaySkeleton::Predict(SkelVertex& v)
{
    const SkelEvent e = NextEvent(v);
    _eventHeight[static_cast<size_t>(v.id)] = e.height;
    Push(e);
}

void RaySkeleton::OfferSplitsAgainst(SkelVertex& v)
{
    // A new vertex bounds the ring edges on either side of it anew: a reflex vertex whose split
    // against one of them fell outside the edge's old ends may now fall inside, below the event
    // it waits for.
    for (SkelVertex& w : _vertices)
    {
        if (w.consumed || !w.next || !w.prev || &w == &v)
            continue;
        const TolerantNumber a = NormalizeAngle(w.leftEdgeRay.angle - w.rightEdgeRay.angle);
        if (!(a >= 0.0 || a == -SkelPi))
            continue;
        double& waiting = _eventHeight[static_cast<size_t>(w.id)];
        for (SkelVertex* x : {v.prev, &v})
        {
            if (x == &w || x->next == &w || !w.MayReach(*x, &_ringGroup))
                continue;
            const SkelPoint c = w.SplitCandidate(*x, *x->next);
            // A split below the present height would have been found before.
            if (c.IsInfinite() || !(TolerantNumber(c.y) < waiting) || TolerantNumber(c.y) < v.point.y)
                continue;
            SkelEvent e;
            e.point = c;
            e.first = e.second = &w;
            e.kind = SkelEvent::Split;
            e.height = c.y;
            waiting = c.y;
            Push(e);
        }
    }
}

void RaySkeleton::Push(const SkelEvent& e)
{
    if (!(TolerantNumber(e.height) == SkelInfinity) && e.first && e.second)
        _queue.push(e);
}

std::list<SkelArc>& RaySkeleton::BuildSkeleton(ContourList& contours)
{
    _queue = decltype(_queue)();
    _vertices.clear();
    _arcs.clear();
    _contourEdges.clear();
    _contourVertexCount = _contourEdgeCount = 0;
    _eventHeight.clear();
    _ringGroup.clear();
    _vertexLimit = static_cast<size_t>(-1);
    try
    {
        ReadContours(contours);
        RunEvents();
        FixSkeleton();
    }
    catch (const SkeletonFailure&)
    {
        // The plane skeleton, which asked, says why it has no roof.
        _arcs.clear();
    }
    return _arcs;
}

void RaySkeleton::ReadContours(ContourList& contours)
{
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
        const size_t n = contour.size();
        SkelVertex* first = nullptr;
        SkelVertex* previous = nullptr;
        for (size_t i = 0; i < n; ++i)
        {
            const ContourEdge& before = contour[(i + n - 1) % n];
            const ContourEdge& after = contour[(i + 1) % n];
            SkelVertex& v = AppendVertex(
                MakeContourVertex(contour[i].point, before.point, before.slope, after.point, contour[i].slope));
            v.leftSource = v.rightSource = &v;
            v.ring = static_cast<int>(_ringGroup.size());
            if (previous)
            {
                previous->next = &v;
                v.prev = previous;
                SkelArc edge;
                edge.lower.vertex = previous;
                edge.higher.vertex = &v;
                _contourEdges.push_back(edge);
            }
            else
                first = &v;
            previous = &v;
        }
        _ringGroup.push_back(static_cast<int>(_ringGroup.size()));
        SkelArc closing;
        closing.lower.vertex = previous;
        closing.higher.vertex = first;
        _contourEdges.push_back(closing);
        previous->next = first;
        first->prev = previous;
    }
    _contourVertexCount = _vertices.size();
    _contourEdgeCount = _contourEdges.size();
    _vertexLimit = 8 * _contourVertexCount + 64;
    // The roof builder finds a face by its eave's two ends: two edges from and to the same points
    // would share one face.
    std::vector<const SkelArc*> edges;
    for (const SkelArc& e : _contourEdges)
        edges.push_back(&e);
    std::sort(edges.begin(), edges.end(),
              [](const SkelArc* a, const SkelArc* b) { return a->lower.vertex->point.x < b->lower.vertex->point.x; });
    for (size_t i = 0; i < edges.size(); ++i)
        for (size_t j = i + 1; j < edges.size() && TolerantNumber(edges[j]->lower.vertex->point.x) ==
                                                       edges[i]->lower.vertex->point.x;
             ++j)
            if (edges[j]->lower.vertex->point == edges[i]->lower.vertex->point &&
                edges[j]->higher.vertex->point == edges[i]->higher.vertex->point)
                Fail(LineRepeatedEdge, "Eave edge repeated");
    if (_contourVertexCount < 3)
        Fail(LineTooSmall, "Eave Polygon too small");
}

SkelEvent RaySkeleton::NextEvent(SkelVertex& v)
{
    SkelEvent e;
    e.height = 0.0;
    SkelVertex* l = v.prev;
    SkelVertex* r = v.next;
    SkelPoint i1 = v.bisector.SameRidge(l->bisector) ? SkelPoint::Infinite() : v.bisector.Intersect(l->bisector);
    SkelPoint i2 = v.bisector.SameRidge(r->bisector) ? SkelPoint::Infinite() : v.bisector.Intersect(r->bisector);
    i1 = Refined(v.bisector, l->bisector, i1);
    i2 = Refined(v.bisector, r->bisector, i2);
    double h1, h2;
    if (v.bisector.slope == SkelPi / 2)
    {
        h1 = l->bisector.AbsTanSlope() * i1.DistanceXZ(l->point) + l->point.y;
        h2 = r->bisector.AbsTanSlope() * i2.DistanceXZ(r->point) + r->point.y;
    }
    else
    {
        h1 = v.bisector.AbsTanSlope() * i1.DistanceXZ(v.point) + v.point.y;
        h2 = v.bisector.AbsTanSlope() * i2.DistanceXZ(v.point) + v.point.y;
    }
    if (!i1.IsInfinite())
        i1.y = h1;
    if (!i2.IsInfinite())
        i2.y = h2;
    const TolerantNumber d1 = v.point.DistanceXZ(i1);
    const TolerantNumber d2 = v.point.DistanceXZ(i2);

    TolerantNumber dS = SkelInfinity;
    bool searched = false;
    SkelSplit split;
    const TolerantNumber a = NormalizeAngle(v.leftEdgeRay.angle - v.rightEdgeRay.angle);
    if (a >= 0.0 || a == -SkelPi)
    {
        split = v.NearestSplit(_vertices, &_ringGroup);
        dS = split.distance;
        searched = true;
    }
    // A split stands unless an edge event comes no later. (Whether another bisector crosses this
    // one first is not asked: that vertex may well be gone before the crossing, and a split that
    // truly comes too late fails its check when it is taken from the queue.)
    if (searched && dS <= d1 && dS <= d2)
    {
        e.point = split.point;
        e.first = e.second = &v;
        e.kind = SkelEvent::Split;
    }
    if (d1 <= d2 && d1 <= dS)
    {
        e.point = i1;
        e.first = l;
        e.second = &v;
        e.kind = SkelEvent::Edge;
    }
    else if (d2 <= d1 && d2 <= dS)
    {
        e.point = i2;
        e.first = &v;
        e.second = r;
        e.kind = SkelEvent::Edge;
    }
    if (!e.first)
        e.height = SkelInfinity;
    else
        e.height = e.point.IsInfinite() ? SkelInfinity : e.point.y;
    return e;
}

void RaySkeleton::RunEvents()
{
    for (SkelVertex& v : _vertices)
        if (!v.consumed)
            Predict(v);

    // Stale neighbours re-queue their events; the bound ends a run that no longer progresses.
    const double n = static_cast<double>(_contourVertexCount);
    const double limit = 10.0 * n * n + 100.0;
    double popped = 0;
    while (!_queue.empty())
    {
        const SkelEvent e = _queue.top();
        _queue.pop();
        if (++popped > limit)
            Fail(LineTooManyEvents, "Too many skeleton events");
        if (!e.first || !e.second)
            Fail(LineBadQueueEntry, "Invalid intersection queue entry");
        SkelVertex& first = *e.first;
        SkelVertex& second = *e.second;
        if (first.consumed && second.consumed)
            continue;
        if (first.consumed || second.consumed)
        {
            Predict(first.consumed ? second : first);
            continue;
        }
        if (e.kind == SkelEvent::Split)
        {
            HandleSplitEvent(e);
            continue;
        }
        if (first.next != &second)
        {
            // A split has put a new vertex between the two since the event was predicted.
            Predict(first);
            Predict(second);
            continue;
        }
        if (second.next == &first)
        {
            // A ring of two: the edge between them closes it.
            first.consumed = second.consumed = true;
            CloseRing(&first, &second);
        }
        else if (first.prev->prev == &second || second.next->next == &first)
            HandlePeakEvent(e);
        else
            HandleEdgeEvent(e);
    }
}

void RaySkeleton::HandleEdgeEvent(const SkelEvent& e)
{
    SkelVertex* a = e.first;
    SkelVertex* b = e.second;
    SkelVertex& v = AppendVertex(MakeEventVertex(e.point, a, b));
    v.ring = a->ring;
    LinkBetween(a->prev, v, b->next);
    a->successor = b->successor = &v;
    a->consumed = b->consumed = true;
    Predict(v);
    OfferSplitsAgainst(v);

    SkelArc& arcA = AppendArc(a, &v);
    SkelArc& arcB = AppendArc(b, &v);
    arcA.lower.right = a->leftInArc;
    arcA.lower.left = a->rightInArc;
    arcA.higher.right = &arcB;
    arcB.lower.right = b->leftInArc;
    arcB.lower.left = b->rightInArc;
    arcB.higher.left = &arcA;
    for (auto [vertex, arc] : {std::make_pair(a, &arcA), std::make_pair(b, &arcB)})
    {
        if (vertex->leftInArc)
            vertex->leftInArc->higher.left = arc;
        if (vertex->rightInArc)
            vertex->rightInArc->higher.right = arc;
        vertex->outArc = arc;
    }
    v.leftInArc = &arcA;
    v.rightInArc = &arcB;
}

void RaySkeleton::HandlePeakEvent(const SkelEvent& e)
{
    SkelVertex* a = e.first;
    SkelVertex* b = e.second;
    SkelVertex* c = a->prev;
    a->consumed = b->consumed = c->consumed = true;
    SkelVertex& w = AppendVertex(MakeContourVertex(e.point, SkelPoint(), -1, SkelPoint(), -1));
    w.consumed = true;

    SkelArc& arcA = AppendArc(a, &w);
    SkelArc& arcB = AppendArc(b, &w);
    SkelArc& arcC = AppendArc(c, &w);
    arcA.higher.right = &arcB;
    arcB.higher.right = &arcC;
    arcC.higher.right = &arcA;
    arcA.higher.left = &arcC;
    arcB.higher.left = &arcA;
    arcC.higher.left = &arcB;
    for (auto [vertex, arc] : {std::make_pair(a, &arcA), std::make_pair(b, &arcB), std::make_pair(c, &arcC)})
    {
        arc->lower.left = vertex->rightInArc;
        arc->lower.right = vertex->leftInArc;
        if (vertex->leftInArc)
            vertex->leftInArc->higher.left = arc;
        if (vertex->rightInArc)
            vertex->rightInArc->higher.right = arc;
        vertex->outArc = arc;
    }
}

void RaySkeleton::HandleSplitEvent(const SkelEvent& e)
{
    SkelVertex* v = e.first;
    const SkelSplit split = v->NearestSplit(_vertices, &_ringGroup);
    if (TolerantNumber(split.distance) == SkelInfinity || split.point != e.point)
    {
        // The rings moved since the prediction: the vertex needs its next event anew, or it would
        // stay active for good.
        Predict(*v);
        return;
    }
    // An opposite edge in another ring (a hole, or the ring around one) joins the two rings into
    // one; within the ring the split cuts it in two. The links are the same either way.
    SkelVertex* x = split.x;
    SkelVertex* y = split.y;

    SkelVertex& v1 = AppendVertex(MakeEventVertex(split.point, y, v));
    SkelVertex& v2 = AppendVertex(MakeEventVertex(split.point, v, x));
    v->consumed = true;

    SkelVertex* xl = x->Latest();
    SkelVertex* n = v->next;
    LinkBetween(xl, v1, n);
    SkelVertex* yl = y->Latest();
    SkelVertex* p = v->prev;
    LinkBetween(p, v2, yl);
    v->successor = &v2;
    v1.ring = v2.ring = v->ring;
    const size_t ownGroup = static_cast<size_t>(v->ring);
    if (xl->ring == v->ring)
    {
        // The ring parts in two: V2's side becomes a ring of its own, of the same group.
        const int parted = static_cast<int>(_ringGroup.size());
        _ringGroup.push_back(_ringGroup[ownGroup]);
        Relabel(&v2, parted);
    }
    else
    {
        // Two rings become one, and their groups one group.
        const int joined = _ringGroup[static_cast<size_t>(xl->ring)];
        for (int& g : _ringGroup)
            if (g == joined)
                g = _ringGroup[ownGroup];
        Relabel(&v1, v->ring);
    }

    SkelArc& d = AppendArc(v, &v1);
    SkelArc& f = AppendArc(&v1, &v2);
    SkelArc& g = AppendArc(&v2, &v1);
    d.lower.right = v->leftInArc;
    d.lower.left = v->rightInArc;
    v2.leftInArc = &d;
    v1.rightInArc = &d;
    v1.leftInArc = &f;
    v2.rightInArc = &g;
    f.lower.right = &g;
    g.lower.left = &f;
    if (v->leftInArc)
        v->leftInArc->higher.left = &d;
    if (v->rightInArc)
        v->rightInArc->higher.right = &d;
    v->outArc = &d;

    if (n == xl)
    {
        v1.consumed = xl->consumed = true;
        CloseRing(&v1, xl);
    }
    else
    {
        Predict(v1);
        OfferSplitsAgainst(v1);
    }
    if (yl == p)
    {
        v2.consumed = yl->consumed = true;
        CloseRing(&v2, yl);
    }
    else
    {
        Predict(v2);
        OfferSplitsAgainst(v2);
    }
}

void RaySkeleton::Relabel(SkelVertex* start, int ring)
{
    SkelVertex* w = start;
    size_t steps = 0;
    do
    {
        w->ring = ring;
        w = w->next;
    } while (w && w != start && ++steps <= _vertices.size());
}

void RaySkeleton::CloseRing(SkelVertex* u, SkelVertex* z)
{
    SkelArc& h = AppendArc(u, z);
    h.lower.right = u->leftInArc;
    h.lower.left = u->rightInArc;
    h.higher.right = z->leftInArc;
    h.higher.left = z->rightInArc;
    if (u->leftInArc)
        u->leftInArc->higher.left = &h;
    if (u->rightInArc)
        u->rightInArc->higher.right = &h;
    if (z->leftInArc)
        z->leftInArc->higher.left = &h;
    if (z->rightInArc)
        z->rightInArc->higher.right = &h;
}

// ---- repair and completion ----------------------------------------------------------------------

void RaySkeleton::FixSkeleton()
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

} // namespace felkelray
