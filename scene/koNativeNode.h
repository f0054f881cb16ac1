#pragma once
// SPDX-License-Identifier: MIT
// A wrapper over an existing node of any kind (a loaded model, a node a search found).
#include "scene/koNode.h"

class koNativeNode : public koNode
{
public:
    // Takes a reference to the node and becomes its user data.
    explicit koNativeNode(osg::Node* node);

    // Deep: a new wrapper over a full copy of the node (objects, nodes, drawables and state
    // sets); shallow: this same wrapper.
    koNode* Duplicate(bool deep) override;

protected:
    ~koNativeNode() override = default;
};
