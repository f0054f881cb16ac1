// SPDX-License-Identifier: MIT
#pragma once
// The straight skeleton of roof outlines whose edges each carry their own roof slope, computed by
// an event algorithm: every outline vertex sends a bisector inwards and upwards, and the outline
// shrinks as the roof rises. An edge event removes an edge whose two bisectors meet, a split event
// cuts a ring where a reflex vertex runs into an opposite edge (or joins a hole to the ring around
// it), and a ring of three vertices ends in a peak. The result is a list of arcs linked to their
// neighbours in winged-edge fashion; after CompleteWingedEdgeStructure every roof face, one per
// outline edge, can be walked from its eave arc (WalkSkeletonFace).
//
// Outlines run clockwise with x to the right and z upwards (at a convex corner the angle towards
// the previous point minus the angle towards the next one, normalised, is negative); holes run the
// other way. Vertices and arcs point at each other inside the builder's node-based lists, so
// every result stays valid until the next build or the builder's end.
#include "culture/FelkelComponents.h"
#include "scene/RGBf.h"

#include <deque>
#include <list>
#include <queue>
#include <stdexcept>
#include <string>
#include <vector>

class koString;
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

// One outline point and the edge from it to the next point of its contour.
struct ContourEdge
{
    SkelPoint point;      // (x, 0, z)
    TolerantNumber slope; // radians, 0 to pi/2: the roof over the edge to the next point
    // The caller's payload, carried along and never read here.
    const koString* material = nullptr;
    RGBf colour;

    ContourEdge() = default;
    ContourEdge(const SkelPoint& p, double edgeSlope) : point(p), slope(edgeSlope) {}
};
typedef std::vector<ContourEdge> Contour;
typedef std::vector<Contour> ContourList;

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

// A failure inside the build: one formatted text, logged by BuildSkeleton.
class SkeletonFailure : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class koStraightSkeleton
{
public:
    koStraightSkeleton() = default;
    virtual ~koStraightSkeleton() = default;
    koStraightSkeleton(const koStraightSkeleton&) = delete;
    koStraightSkeleton& operator=(const koStraightSkeleton&) = delete;

    // Builds the skeleton of the contours (consecutive duplicate points are removed from them in
    // place; an empty contour ends the list). Never throws for bad input: on failure the reason
    // is logged and the returned arc list is empty.
    std::list<SkelArc>& BuildSkeleton(ContourList& contours);

    // Appends one eave arc per contour edge, linked to the arcs rising from the edge's ends, and
    // returns a copy of the arc list. The copy's links point into this builder, which must outlive
    // it. Logs one line and returns an empty list when an edge finds no partner.
    std::list<SkelArc> CompleteWingedEdgeStructure(const ContourList& contours);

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
    bool FacesAreSound(const ContourList& contours, size_t firstEave) const;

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

// Walks the roof face of an eave arc after CompleteWingedEdgeStructure: from the eave's start up
// around the face and down to its end. arcCount bounds the walk (a face has no more vertices than
// the skeleton has arcs). Returns false, with face holding what was walked, when the walk does not
// close within that bound or runs into a missing link.
bool WalkSkeletonFace(const SkelArc& eave, size_t arcCount, std::vector<const SkelVertex*>& face);

// The eave arc of the edge from point a to point b (tolerant point equality), or null.
const SkelArc* FindEaveArc(const std::list<SkelArc>& arcs, const SkelPoint& a, const SkelPoint& b);
