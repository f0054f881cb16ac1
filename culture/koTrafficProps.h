// SPDX-License-Identifier: MIT
#pragma once
// Traffic props and signal cycling: a stop-sign model at every node connection controlled by a
// stop sign and a traffic-light model at every one controlled by signal lights, each in the
// structure grid's cell under it; and an engine per signalled node that cycles its connections'
// signal states through four timed phases (10 s, 1 s, 10 s, 1 s).
#include "scene/koEngine.h"

#include <functional>
#include <vector>

class koCultureLodGrid;
class koRoadMap3d;
class koStructureTerrain;
class NodeGeom;

// The content items the props are made of.
extern const char* const kStopSignItem;  // "American Stopsign"
extern const char* const kStopLightItem; // "Stoplight (right)"

// Places the props of every node into the grid; the items are looked up in the terrain's own
// content first, then in the scene's. Returns how many were placed (0, with one log line, when
// either item is missing).
int PlaceTrafficProps(koRoadMap3d& map, koCultureLodGrid* grid, koStructureTerrain* terrain);

class koIntersectionEngine : public koEngine
{
public:
    using Clock = std::function<double()>;
    using Random = std::function<int()>;

    // The clock defaults to the scene's seconds since its start, the random source to the
    // system's 15-bit generator.
    explicit koIntersectionEngine(NodeGeom* node, Clock clock = nullptr, Random random = nullptr);

    void Tick() override;

    int Phase() const { return _phase; }
    float NextSwitch() const { return _nextSwitch; }
    // The state of connection i in phase p.
    int StateAt(int phase, int i) const { return _states[static_cast<size_t>(phase * _count + i)]; }

private:
    void Apply();

    NodeGeom* _node;
    std::vector<int> _states;
    int _count;
    int _phase = 0;
    int _phaseCount = 4;
    float _nextSwitch = 0.0f;
    bool _firstRun = true;
    Clock _clock;
    Random _random;
};
