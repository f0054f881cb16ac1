// SPDX-License-Identifier: MIT
#pragma once
// The straight skeleton of roof outlines whose edges each carry their own roof slope. Every edge
// is a roof plane rising inwards at its slope (a vertical wall at 90 degrees does not move); the
// outline shrinks as the roof rises, each corner running along the line where its two edges'
// planes meet. Events happen where three planes meet: an edge shrinks to nothing, or a corner
// runs into an edge of the outline (cutting a ring in two, or joining a hole to the ring around
// it). Everything that happens at one point at one height is resolved together, from the
// directions of the edges that meet there, so several corners meeting at once, parallel edges
// meeting along their length and corners running into corners come out as the exact skeleton
// does. The result is a list of arcs linked to their neighbours in winged-edge fashion; after
// CompleteWingedEdgeStructure every roof face, one per outline edge, can be walked from its eave
// arc (WalkSkeletonFace).
//
// Outlines run clockwise with x to the right and z upwards; holes run the other way. Vertices
// and arcs point at each other inside the builder's node-based lists, so every result stays valid
// until the next build or the builder's end.
#include "culture/FelkelComponents.h"
#include "scene/RGBf.h"

#include <list>
#include <queue>
#include <stdexcept>
#include <string>
#include <vector>

class koString;
struct SkelArc;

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

// A node of the skeleton: an outline corner (the first ones, in contour order) or a point where
// the shrinking outline changed.
struct SkelVertex
{
    SkelPoint point; // y: the height above the eave
    int id = -1;     // index in the builder's vertex list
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
    // The roof plane of an outline edge: a x + b z + c y = d, y the height.
    struct Plane
    {
        double a = 0, b = 0, c = 0, d = 0;
    };
    struct Edge
    {
        SkelPoint from, to;
        double dx = 0, dz = 0; // unit direction
        Plane plane;
        double run = 0; // plan distance covered per unit of height (0 for a wall)
    };
    // A corner of the shrinking outline, moving along the line where its two edges' planes meet.
    struct Wave
    {
        int left = -1, right = -1; // edges before and after it
        int prev = -1, next = -1;  // neighbours in its ring
        bool active = true;
        bool reflex = false;
        bool instant = false; // its planes meet level: it runs along (vx, vz) at once
        bool rough = false;   // that way is only known as well as its edges are parallel
        SkelVertex* node = nullptr; // where it started
        double x0 = 0, z0 = 0, y0 = 0;
        double vx = 0, vz = 0; // plan motion per unit of height (or the unit direction when instant)
    };
    struct Event
    {
        double height = 0, x = 0, z = 0;
        int kind = 0;         // 0: the edge after 'wave' closes; 1: 'wave' reaches edge 'edge'
        int wave = -1, other = -1, edge = -1;
    };
    struct LaterEvent
    {
        bool operator()(const Event& a, const Event& b) const { return a.height > b.height; }
    };
    // One side of a change at one point: the outline arrives along 'in' from 'prev' and leaves
    // along 'out' to 'next'.
    struct Wedge
    {
        int in = -1, out = -1, prev = -1, next = -1;
        std::vector<int> waves; // the corners that meet there (none for an edge passed through)
    };

    void ReadContours(ContourList& contours);
    void RunEvents();
    int AddWave(int left, int right, SkelVertex* node, double x, double z, double y);
    bool EdgeEvent(int u, Event& e) const;
    bool SplitEvent(int w, int u, double after, Event& e) const;
    void PredictEdge(int u);
    void PredictSplit(int w, double after);
    void PredictInstant(int w);
    void OfferSplits(int u);
    void Where(const Wave& w, double y, double& x, double& z) const;
    // Where a corner's way crosses a plane; returns how squarely (0: it does not).
    static double Cross(const Wave& w, const Plane& p, double& x, double& z, double& y);
    int SegmentThrough(int edge, double x, double z, double y) const;
    void HandleCluster(const std::vector<Event>& cluster);
    void CloseTwo(int a);
    SkelArc& AppendArc(SkelVertex* lower, SkelVertex* higher, int alpha, int beta);
    SkelVertex* AppendVertex(const SkelPoint& p);
    void LinkWings();
    bool FacesAreSound(const ContourList& contours, size_t firstEave) const;
    std::list<SkelArc> Complete(const ContourList& contours, std::string& why);
    // Replaces the result by the ray skeleton's (FelkelRaySkeleton.h) of the same contours, once
    // per build; false when it has none either.
    bool BuildByRays(const ContourList& contours);

    std::priority_queue<Event, std::vector<Event>, LaterEvent> _queue;
    std::list<SkelVertex> _vertices;
    std::list<SkelArc> _arcs;
    size_t _contourVertexCount = 0;
    std::vector<Edge> _edges;
    std::vector<Wave> _waves;
    std::vector<int> _reflex;          // waves that may run into an edge
    std::vector<unsigned> _metMark, _doneMark; // by wave: the change that last marked it
    unsigned _stamp = 0;
    std::vector<double> _splitHeight;  // by wave: the height of its best split so far (the way to it, when instant)
    std::vector<std::pair<int, int>> _arcFaces; // by arc: the edges on its two sides (alpha, beta)
    std::vector<char> _zeroPair;       // by arc: one of the zero-length pair a split leaves
    double _now = 0;
    double _tolerance = TolerantNumber::EPS; // in plan
    double _heightTolerance = TolerantNumber::EPS;
    double _extent = 1.0;
    bool _byRays = false; // the result is the ray skeleton's
};

// Walks the roof face of an eave arc after CompleteWingedEdgeStructure: from the eave's start up
// around the face and down to its end. arcCount bounds the walk (a face has no more vertices than
// the skeleton has arcs). Returns false, with face holding what was walked, when the walk does not
// close within that bound or runs into a missing link.
bool WalkSkeletonFace(const SkelArc& eave, size_t arcCount, std::vector<const SkelVertex*>& face);

// The eave arc of the edge from point a to point b (tolerant point equality), or null.
const SkelArc* FindEaveArc(const std::list<SkelArc>& arcs, const SkelPoint& a, const SkelPoint& b);
