// SPDX-License-Identifier: MIT
#include "culture/koTrafficProps.h"

#include "culture/koContentManager3d.h"
#include "culture/koCultureLodGrid.h"
#include "culture/koRoadMap3d.h"
#include "culture/koStructureTerrain.h"
#include "geodata/DebugLog.h"
#include "geodata/koMatrix.h"
#include "scene/koScene.h"
#include "scene/koTransform.h"

// Places sign and light models at road nodes and switches the signal states of a node over time.
// The two parts work separately: placement runs once over the map and hands finished transforms to
// the grid, while the engine is ticked repeatedly. Its constructor turns the node's current states
// into a table of four phases, and Tick picks a phase by the clock and has Apply write that row
// back to the node.
const char* const kStopSignItem = "American Stopsign";
const char* const kStopLightItem = "Stoplight (right)";

namespace
{
koNode* FindItemNode(koStructureTerrain* terrain, const char* name)
{
    if (!terrain)
        return nullptr;
    koNode* node = nullptr;
    if (koContentManager3d* own = terrain->GetTerrainContentManager())
        node = own->GetItemNode(name);
    if (!node)
        if (koContentManager3d* shared = terrain->GetSharedContentManager())
            node = shared->GetItemNode(name);
    return node;
}
} // namespace

int PlaceTrafficProps(koRoadMap3d& map, koCultureLodGrid* grid, koStructureTerrain* terrain)
{
    if (!grid)
        return 0;
    koNode* stopSign = FindItemNode(terrain, kStopSignItem);
    koNode* stopLight = FindItemNode(terrain, kStopLightItem);
    if (!stopSign || !stopLight)
    {
        GlobalLog.Print("Couldn't find stopsign and stoplight.\n");
        return 0;
    }
    int placed = 0;
    for (TNode* t = map.GetFirstNode(); t; t = t->next)
    {
        // Relies on the nodes of this map being NodeGeom objects.
        auto* node = static_cast<NodeGeom*>(t);
        for (int i = 0; i < node->ConnectionCount(); i++)
        {
            const int type = node->ControlTypeAt(i);
            if (type != 1 && type != 2)
                continue;
            koNode* model = (type == 2 ? stopSign : stopLight)->Duplicate(false);
            if (!model)
                continue;
            auto* transform = new koTransform;
            transform->AddChild(model);
            const FPoint3 d = node->ConnectionDirection(i);
            const float w = node->GetConnection(i).link->width / 2.0f;
            // Sideways shift of half the road width. With d = (1, 0, 0) and width 8, e is (0, 0,
            // -4); a stop sign then stands at (6, RoadHeight, -4) from the node and a light at
            // (-6, RoadHeight, -4).
            const FPoint3 e = FPoint3(d.z, 0, -d.x) * w;
            transform->RotatePre(FPoint3(0, 1, 0), node->ConnectionAngle(i) + 1.5707964f);
            const FPoint3 out = type == 2 ? d * 6.0f : d * -6.0f;
            transform->TranslatePost(node->m_world + out + e + FPoint3(0, RoadHeight, 0));
            // The transform must be complete by now, since the grid files it by position. If the
            // grid refuses it, it is still ours to release.
            if (grid->AddTransformToCell(transform))
                placed++;
            else // outside the grid: not shown
                transform->DropNative();
        }
    }
    return placed;
}

koIntersectionEngine::koIntersectionEngine(NodeGeom* node, Clock clock, Random random)
    : _node(node), _count(node ? node->ConnectionCount() : 0), _clock(std::move(clock)), _random(std::move(random))
{
    if (!_clock)
        _clock = [] { return SecondsSinceInit(); };
    if (!_random)
        _random = [] { return koRandom15(); };
    // One row per phase: with 3 connections, phase 2 of connection 1 is at 2 * 3 + 1 = 7.
    _states.assign(static_cast<size_t>(4 * _count), 0);
    for (int i = 0; i < _count; i++)
    {
        const int s = node->SignalStateAt(i);
        // State 1 runs 1, 1, 3, 2 and state 3 runs 3, 2, 1, 1, so while one group shows 2 or 3 the
        // other shows 1. Phase 0 repeats the states found at construction.
        int rows[4] = {s, s, s, s}; // any other state keeps its value in every phase
        if (s == 1)
        {
            rows[1] = 1;
            rows[2] = 3;
            rows[3] = 2;
        }
        else if (s == 3)
        {
            rows[1] = 2;
            rows[2] = 1;
            rows[3] = 1;
        }
        for (int p = 0; p < 4; p++)
            _states[static_cast<size_t>(p * _count + i)] = rows[p];
    }
}

void koIntersectionEngine::Apply()
{
    // The count is fixed at construction, so the node must outlive the engine and keep its
    // connections.
    for (int i = 0; i < _count; i++)
        _node->SetSignalStateAt(i, StateAt(_phase, i));
}

void koIntersectionEngine::Tick()
{
    if (!_node)
        return;
    const float now = static_cast<float>(_clock());
    if (_firstRun)
    {
        _firstRun = false;
        // The second modulo keeps a negative draw in 0..3: -3 gives -3, then 1.
        _phase = ((_random() % _phaseCount) + _phaseCount) % _phaseCount;
        int delay = 0;
        if (_phase % 2 == 0)
            delay = ((_random() % 10) + 10) % 10;
        else
            (void)_random(); // drawn and dropped, as the cycle has always done
        Apply();
        _nextSwitch = now + float(delay);
        return;
    }
    if (now > _nextSwitch)
    {
        _phase = (_phase + 1) % _phaseCount;
        Apply();
        // _phase has already advanced, so this is the length of the new phase. It counts from now,
        // so a late tick delays the cycle instead of skipping phases: entering phase 1 at 12.5
        // sets 13.5.
        _nextSwitch = now + (_phase % 2 ? 1.0f : 10.0f);
    }
}
