#pragma once
// SPDX-License-Identifier: MIT
// Group nodes: the child-list interface and its wrapper over an osg::Group.
#include "scene/koNode.h"

#include <osg/Group>

// The child-list interface. The group pointer is the same object as the wrapper's native node
// (not counted separately).
class koGroupBase
{
public:
    virtual ~koGroupBase() = default;

    // Adds the child's node; a null child is ignored.
    virtual void AddChild(koNode* child) = 0;
    // Removes the child's node; false for null or a node that is not a child.
    virtual bool RemoveChild(koNode* child) = 0;
    // The child's wrapper (a new koNativeNode when it has none), null out of range.
    virtual koNode* ChildAt(unsigned int index) = 0;
    virtual int ChildCount() const = 0;
    virtual bool HasChild(koNode* child) const = 0;
    // The node itself when its name is exactly the text, else the first hit in the children in
    // order, searching below every child that is a group wrapper; null for none.
    virtual koNode* FindDescendant(const char* text) = 0;

    osg::Group* GetOsgGroup() const { return _group; }

protected:
    osg::Group* _group = nullptr;
};

class koGroup : public koNode, public koGroupBase
{
public:
    // noNative false: a new osg::Group. True: no group yet, for WrapGroup.
    explicit koGroup(bool noNative = false);

    // Wraps an existing group: this wrapper becomes its user data.
    void WrapGroup(osg::Group* group);

    void AddChild(koNode* child) override;
    bool RemoveChild(koNode* child) override;
    koNode* ChildAt(unsigned int index) override;
    int ChildCount() const override;
    bool HasChild(koNode* child) const override;
    koNode* FindDescendant(const char* text) override;

    // When this wrapper is the group's only owner: every child is removed and dropped (so each
    // child that nothing else holds is freed), then the group itself.
    void DropNative() override;
    // A new koGroup with the children copied (deep) or shared.
    koNode* Duplicate(bool deep) override;
    // Adds the children of the source: deep, a copy of each (a wrapper's Duplicate, or a copy of
    // objects and nodes for a child without one); shallow, the same children.
    void CopyChildren(koGroup* source, bool deep);

protected:
    ~koGroup() override = default;
};
