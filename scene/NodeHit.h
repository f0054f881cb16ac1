#pragma once
// SPDX-License-Identifier: MIT
// The line-segment pick through the scene graph: which wrapped nodes a segment meets, and where.
#include "geodata/MathTypes.h"

#include <vector>

class koNode;

// One hit of a segment pick.
struct NodeHit
{
    koNode* node = nullptr;
    FPoint3 point;
    // From the segment's start to the hit's world point.
    float distance = 0.0f;
};

// Appends the hits of the segment from start to end through the root's subtree to the list (which
// is not cleared first), then sorts the whole list by distance, nearest first, and returns its
// length. With nativeHits each hit names the wrapper of the geode that was hit (a new
// koNativeNode over a geode without one); otherwise the deepest wrapped node on the hit's path,
// and a hit below no wrapped node is skipped. The point is the hit in the geode's own
// coordinates with localPoint set, otherwise in world coordinates.
int CollectSegmentHits(koNode* root, const FPoint3& start, const FPoint3& end, std::vector<NodeHit>& hits,
                       bool localPoint, bool nativeHits);
