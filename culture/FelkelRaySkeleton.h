// SPDX-License-Identifier: MIT
#pragma once
// The roof skeleton by rays: every outline corner sends a bisector inwards and upwards, edge,
// split and peak events are found where bisectors meet and processed in order of height, each on
// its own. It holds up on outlines whose many short edges make the roof planes all but meet in
// one point (a round outline of thousands of points), where the plane skeleton
// (koStraightSkeleton) cannot tell the order of its events; koStraightSkeleton falls back to it
// there. Not for use on its own: its results are checked and completed by koStraightSkeleton.
#include "culture/FelkelStraightSkeleton.h"

#include <list>
#include <queue>
#include <deque>
#include <vector>

namespace felkelray
{
struct SkelArc;
struct SkelEvent;
struct SkelVertex;

// The nearest split of a reflex vertex: the opposite ring edge x->y and the point where it happens.
struct SkelSplit
{
    double distance = SkelInfinity;
    SkelVertex* x = nullptr;
    SkelVertex* y = nullptr;
    SkelPoint point = SkelPoint::Infinite();
};

// A vertex of the shrinking rings.
struct SkelVertex
{
    SkelPoint point; // y: the height at which the vertex was made
    SkelRay bisector;
    SkelRay leftEdgeRay, rightEdgeRay; // along the edges before and after it; from outline points
    SkelVertex* leftSource = nullptr;
    SkelVertex* rightSource = nullptr;
    SkelVertex* next = nullptr;
    SkelVertex* prev = nullptr;
    SkelVertex* successor = nullptr; // what replaced it once consumed
    bool consumed = false;
    int id = -1; // index in the builder's vertex list
    int ring = -1; // the active ring it belongs to
    SkelArc* leftInArc = nullptr;
    SkelArc* rightInArc = nullptr;
    SkelArc* outArc = nullptr;

    // The vertex that replaced this one last (itself while active).
    SkelVertex* Latest();
    // Whether w is met following next from this vertex before coming back to it.
    bool InSameRing(const SkelVertex* w) const;

    // Split search over the active vertices of the list (this vertex is the reflex one). With
    // ringGroups (by ring: the group of rings it has been joined with), edges of other rings of
    // this vertex's group are passed over: a split has parted them for good.
    SkelSplit NearestSplit(std::list<SkelVertex>& vertices, const std::vector<int>* ringGroups = nullptr);
    // Whether a split of this vertex may reach an edge from x: x is in its ring, or in a ring it has
    // never been part of.
    bool MayReach(const SkelVertex& x, const std::vector<int>* ringGroups) const;
    // The split point against the ring edge x->y when it lies in that edge's region, else the
    // infinite point.
    SkelPoint SplitCandidate(const SkelVertex& x, const SkelVertex& y) const;
    SkelPoint SplitPoint(const SkelVertex& x, const SkelVertex& y) const;
    // Where this vertex's bisector reaches the roof plane of an edge ray going up, or the
    // infinite point.
    SkelPoint MeetPlane(const SkelRay& edge) const;
};

struct SkelArcEnd
{
    SkelVertex* vertex = nullptr;
    SkelArc* left = nullptr;
    SkelArc* right = nullptr;
};

// One line of the skeleton, rising from lower.vertex to higher.vertex.
struct SkelArc
{
    SkelArcEnd lower, higher;
    int id = -1; // index in the arc list
};

struct SkelEvent
{
    enum Kind
    {
        Edge = 0,
        Split = 1
    };
    SkelPoint point; // y: the event's height
    SkelVertex* first = nullptr;
    SkelVertex* second = nullptr;
    double height = SkelInfinity;
    int kind = Edge;
};

class RaySkeleton
{
public:
    RaySkeleton() = default;
    virtual ~RaySkeleton() = default;
    RaySkeleton(const RaySkeleton&) = delete;
    RaySkeleton& operator=(const RaySkeleton&) = delete;

    // Builds the skeleton of the contours (consecutive duplicate points are removed from them in
    // place; an empty contour ends the list). Never throws for bad input: on failure the returned
    // arc list is empty (nothing is logged).
    std::list<SkelArc>& BuildSkeleton(ContourList& contours);

    // Joins the arcs that leave the two vertices of each split directly at the first of them,
    // past the zero-length pair the split left between them. Runs at the end of every build;
    // throws SkeletonFailure on links it cannot repair.
    void FixSkeleton();

    const std::list<SkelArc>& Arcs() const { return _arcs; }
    const std::list<SkelVertex>& Vertices() const { return _vertices; }
    size_t ContourVertexCount() const { return _contourVertexCount; }

private:
    struct LaterEvent
    {
        bool operator()(const SkelEvent& a, const SkelEvent& b) const { return a.height > b.height; }
    };

    void ReadContours(ContourList& contours);
    void RunEvents();
    SkelEvent NextEvent(SkelVertex& v);
    void Push(const SkelEvent& e);
    void Predict(SkelVertex& v);
    void OfferSplitsAgainst(SkelVertex& v);
    SkelVertex& AppendVertex(const SkelVertex& v);
    SkelArc& AppendArc(SkelVertex* lower, SkelVertex* higher);
    void HandleEdgeEvent(const SkelEvent& e);
    void HandlePeakEvent(const SkelEvent& e);
    void HandleSplitEvent(const SkelEvent& e);
    void CloseRing(SkelVertex* u, SkelVertex* z);
    void Relabel(SkelVertex* start, int ring);

    std::priority_queue<SkelEvent, std::deque<SkelEvent>, LaterEvent> _queue;
    std::list<SkelVertex> _vertices;
    std::list<SkelArc> _arcs;
    std::list<SkelArc> _contourEdges;
    size_t _contourVertexCount = 0;
    size_t _contourEdgeCount = 0;
    std::vector<double> _eventHeight; // by vertex id: the height of its latest prediction
    size_t _vertexLimit = 0;          // more vertices than this: the events make no progress
    std::vector<int> _ringGroup;      // by ring: the group of the contours it came from
};

} // namespace felkelray
