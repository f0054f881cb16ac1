// SPDX-License-Identifier: MIT
#pragma once
// Road maps: a network of nodes (intersections and road ends) and links (road segments between
// two nodes, each a polyline in earth coordinates with road attributes), read from the binary
// RMF format (versions 1.7 to 2.x, little-endian):
//   "RMFFile" + version text (11 bytes); the projection (below 1.8: int32 UTM zone on WGS 84;
//   1.8: int32 UTM flag, zone, datum; from 1.9: int32 length and the WKT); the extents (below 1.9:
//   four int32 right, top, left, bottom; from 1.9: four doubles left, right, bottom, top); int32
//   node and link counts; "Nodes:\0" and the nodes; "Roads:\0" and the links; "Traffic:\0" and one
//   traffic entry per node; "End RMF\0".
// The reader checks every count and length against what the file holds, and refuses links of
// fewer than two points (they have no direction at their ends).
//
// Nodes and links are made through two factories that the 3-D side overrides, so that its own
// node and link classes carry the geometry. Lists are built by putting each new element at the
// front, so they hold the file's order reversed.
#include "geodata/MathTypes.h"
#include "geodata/koProjection.h"

#include <vector>

class TLink;

// One link end at a node.
struct NodeConnection
{
    TLink* link = nullptr;  // not owned
    bool atStart = false;   // this node is the link's start node (its first point)
    int trafficControl = 0; // 0 none, 1 signal lights, 2 stop sign
    int signalState = 0;    // driven by the 3-D side's intersection engine
    float angle = 0.0f;     // direction of the link leaving the node, radians in [0, 2 pi)
};

class TNode
{
public:
    TNode() = default;
    virtual ~TNode();

    // Appends a connection (no traffic control, signal state 0); returns its index.
    int AttachLink(TLink* link, bool atStart);
    int ConnectionCount() const { return _connectionCount; }
    NodeConnection& GetConnection(int i) { return _connections[static_cast<size_t>(i)]; }
    const NodeConnection& GetConnection(int i) const { return _connections[static_cast<size_t>(i)]; }
    float ConnectionAngle(int i) const { return _connections[static_cast<size_t>(i)].angle; }
    // 0 for an index outside the connections.
    int ControlTypeAt(int i) const;
    int SignalStateAt(int i) const;
    // False for an index outside the connections.
    bool SetSignalStateAt(int i, int state);
    bool HasSignalLights() const;
    // Angle of each connection towards the link's second point (second-last at its end).
    void ComputeConnectionAngles();
    // Computes the angles, then orders the connections by increasing angle (a stable sort).
    void OrderConnectionsByAngle();

    DPoint2 position;
    TNode* next = nullptr;
    int id = -1;

private:
    friend class koRoadMap;
    int _connectionCount = 0;
    std::vector<NodeConnection> _connections;
};

class TLink : public DLine2
{
public:
    TLink() = default;
    ~TLink() override;

    // Sets (on) or clears the bits in the flags.
    virtual void ChangeFlag(unsigned short bits, bool on);

    float width = 1.0f;
    unsigned short lanes = 0;
    int surfaceType = 5; // 5 paved, 1 to 4 dirt
    short highwayNumber = -1; // 0 or less: none
    TLink* next = nullptr;
    unsigned short flags = 192;
    int id = 0;
    float sidewalkWidth = 1.5f;
    float curbHeight = 0.15f;
    float parkingWidth = 1.6f;
    float laneWidth = 3.3f;
    float marginWidth = 3.3f;
    TNode* startNode = nullptr;
    TNode* endNode = nullptr;
};

class koRoadMap
{
public:
    koRoadMap() = default;
    virtual ~koRoadMap();
    koRoadMap(const koRoadMap&) = delete;
    koRoadMap& operator=(const koRoadMap&) = delete;

    // The factories of the reader; the 3-D side makes its own classes.
    virtual TNode* CreateNode();
    virtual TLink* CreateLink();

    // Deletes every link, then every node.
    void DeleteAll();
    int NodeCount() const;
    int LinkCount() const;
    TNode* GetFirstNode() const { return _firstNode; }
    TLink* GetFirstLink() const { return _firstLink; }
    // Deletes the nodes that no link uses; returns how many.
    int RemoveUnusedNodes();

    // Reads an RMF file; links of the excluded kinds are dropped. Nodes and links read before a
    // failure stay in the map.
    bool ReadRoadFile(const char* path, bool includeHighways, bool includePaved, bool includeDirt);
    // Writes the map as an RMF 2.0 file (WKT projection, every link attribute, traffic entries).
    bool WriteRoadFile(const char* path) const;

    // Puts a node or link at the front of its list (the map owns it).
    void AddNode(TNode* node);
    void AddLink(TLink* link);

    const DRect2& GetExtents() const { return _extents; }
    bool ExtentsValid() const { return _extentsValid; }
    void SetExtents(const DRect2& extents);
    koProjection& GetProjection() { return _projection; }
    const koProjection& GetProjection() const { return _projection; }

private:
    DRect2 _extents{0.0, 0.0, 0.0, 0.0};
    bool _extentsValid = false;
    TLink* _firstLink = nullptr;
    TNode* _firstNode = nullptr;
    koProjection _projection;
};
