// SPDX-License-Identifier: MIT
#include "scene/NodeHit.h"

#include "scene/koNativeNode.h"

#include <osg/LineSegment>
#include <osgUtil/IntersectVisitor>

#include <algorithm>

// Runs one IntersectVisitor over the root's OpenSceneGraph subtree and turns its hits into NodeHit
// records, mapping native nodes back to wrappers through koNode::FromNative; a null root, or one
// without a native node, adds nothing, yet the list is still sorted and its length returned.
int CollectSegmentHits(koNode* root, const FPoint3& start, const FPoint3& end, std::vector<NodeHit>& hits,
                       bool localPoint, bool nativeHits)
{
    osg::Node* rootNode = root ? root->GetOsgNode() : nullptr;
    if (rootNode)
    {
        const osg::Vec3 from(start.x, start.y, start.z);
        osg::ref_ptr<osg::LineSegment> segment = new osg::LineSegment(from, osg::Vec3(end.x, end.y, end.z));
        osgUtil::IntersectVisitor visitor;
        visitor.addLineSegment(segment.get());
        rootNode->accept(visitor);
        for (osgUtil::Hit& hit : visitor.getHitList(segment.get()))
        {
            osg::Geode* geode = hit.getGeode();
            if (!geode)
                continue;
            NodeHit entry;
            if (nativeHits)
            {
                entry.node = koNode::FromNative(geode);
                if (!entry.node)
                    entry.node = new koNativeNode(geode);
            }
            else
            {
                const osg::NodePath& path = hit.getNodePath();
                // The path runs from the root down to the geode, so walking it backwards finds the
                // deepest wrapper first.
                for (auto it = path.rbegin(); it != path.rend() && !entry.node; ++it)
                    entry.node = koNode::FromNative(*it);
                if (!entry.node)
                    continue;
            }
            const osg::Vec3 world = hit.getWorldIntersectPoint();
            const osg::Vec3 p = localPoint ? hit.getLocalIntersectPoint() : world;
            entry.point.Set(p.x(), p.y(), p.z());
            // Measured in world space even with localPoint, since local coordinates under
            // different transforms cannot be compared: start (0,0,0) and world hit (0,3,4) give 5.
            entry.distance = (world - from).length();
            hits.push_back(entry);
        }
    }
    // Entries from earlier calls are sorted in too; equal distances keep their order.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const NodeHit& a, const NodeHit& b) { return a.distance < b.distance; });
    return static_cast<int>(hits.size());
}
