// SPDX-License-Identifier: MIT
#include "scene/koGroup.h"

#include "scene/koNativeNode.h"

#include <osg/CopyOp>

#include <cstring>

namespace
{
// The exact-name search over the native tree. Children are visited in order and a child is
// searched further only when its wrapper is a group, so only the hit gets a wrapper made.
osg::Node* FindExact(osg::Node* node, const char* text)
{
    if (node->getName() == text)
        return node;
    koNode* wrapper = koNode::FromNative(node);
    if (!dynamic_cast<koGroupBase*>(wrapper) || !node->asGroup())
        return nullptr;
    osg::Group* group = node->asGroup();
    for (unsigned i = 0; i < group->getNumChildren(); ++i)
    {
        if (osg::Node* hit = FindExact(group->getChild(i), text))
            return hit;
    }
    return nullptr;
}
} // namespace

koGroup::koGroup(bool noNative)
{
    if (!noNative)
        WrapGroup(new osg::Group);
}

void koGroup::WrapGroup(osg::Group* group)
{
    _group = group;
    SetNative(group);
}

void koGroup::AddChild(koNode* child)
{
    if (child && _group && child->GetOsgNode())
        _group->addChild(child->GetOsgNode());
}

bool koGroup::RemoveChild(koNode* child)
{
    if (!child || !_group || !child->GetOsgNode())
        return false;
    return _group->removeChild(child->GetOsgNode());
}

koNode* koGroup::ChildAt(unsigned int index)
{
    if (!_group || index >= _group->getNumChildren())
        return nullptr;
    osg::Node* node = _group->getChild(index);
    if (koNode* wrapper = FromNative(node))
        return wrapper;
    return new koNativeNode(node);
}

int koGroup::ChildCount() const
{
    return _group ? static_cast<int>(_group->getNumChildren()) : 0;
}

bool koGroup::HasChild(koNode* child) const
{
    if (!child || !_group)
        return false;
    // A child without a wrapper would get a new one, which is never the one asked about.
    for (unsigned i = 0; i < _group->getNumChildren(); ++i)
    {
        if (FromNative(_group->getChild(i)) == child)
            return true;
    }
    return false;
}

koNode* koGroup::FindDescendant(const char* text)
{
    if (!text || !_node)
        return nullptr;
    osg::Node* hit = FindExact(_node.get(), text);
    if (!hit)
        return nullptr;
    if (koNode* wrapper = FromNative(hit))
        return wrapper;
    return new koNativeNode(hit);
}

void koGroup::DropNative()
{
    if (!IsOnlyOwner())
        return;
    // koNode::DropNative releases the children: wrapped ones through their wrappers, native ones
    // as plain nodes. (Asking ChildAt for a native child would make it a wrapper of its own, which
    // then kept a node that something else still holds in a cycle with itself.)
    _group = nullptr;
    koNode::DropNative();
}

koNode* koGroup::Duplicate(bool deep)
{
    koGroup* copy = new koGroup;
    copy->CopyChildren(this, deep);
    return copy;
}

void koGroup::CopyChildren(koGroup* source, bool deep)
{
    if (!source || !source->_group || !_group)
        return;
    osg::Group* from = source->_group;
    for (unsigned i = 0; i < from->getNumChildren(); ++i)
    {
        osg::Node* child = from->getChild(i);
        koNode* wrapper = FromNative(child);
        if (!deep)
        {
            _group->addChild(child);
        }
        else if (wrapper)
        {
            AddChild(wrapper->Duplicate(true));
        }
        else
        {
            osg::ref_ptr<osg::Node> clone =
                osg::clone(child, osg::CopyOp(osg::CopyOp::DEEP_COPY_OBJECTS | osg::CopyOp::DEEP_COPY_NODES));
            if (clone)
            {
                DetachCopiedWrappers(clone.get());
                _group->addChild(clone.get());
            }
        }
    }
}
