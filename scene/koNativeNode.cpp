// SPDX-License-Identifier: MIT
#include "scene/koNativeNode.h"

#include <osg/CopyOp>

// Ties a wrapper to an existing node through SetNative, and duplicates by cloning the node and
// wrapping the clone.
koNativeNode::koNativeNode(osg::Node* node)
{
    SetNative(node);
}

koNode* koNativeNode::Duplicate(bool deep)
{
    if (!deep)
        return this;
    if (!_node)
        return nullptr;
    const osg::CopyOp copy(osg::CopyOp::DEEP_COPY_OBJECTS | osg::CopyOp::DEEP_COPY_NODES |
                           osg::CopyOp::DEEP_COPY_DRAWABLES | osg::CopyOp::DEEP_COPY_STATESETS);
    osg::ref_ptr<osg::Node> clone = osg::clone(_node.get(), copy);
    if (!clone)
        return nullptr;
    // Copied nodes can still carry the originals' wrappers as user data, so those links are
    // cleared before the clone gets its own.
    DetachCopiedWrappers(clone.get());
    return new koNativeNode(clone.get());
}
