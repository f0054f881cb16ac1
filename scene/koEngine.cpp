// SPDX-License-Identifier: MIT
#include "scene/koEngine.h"

// Base behaviour for a tree of engines: the input handlers and Tick do nothing until overridden.
// Targets and children are plain pointer lists, and AppendTree flattens the tree into the list
// that koEngineArray holds.
koEngine::koEngine() = default;

koEngine::~koEngine() = default;

void koEngine::HandleMouse(MouseEventRecord&) {}

void koEngine::HandleKey(int, int) {}

void koEngine::HandleWindowSize(int, int) {}

void koEngine::Tick() {}

koTarget* koEngine::TargetAt(unsigned int index) const
{
    if (index >= static_cast<unsigned>(_targets.GetSize()))
        return nullptr;
    return _targets[static_cast<int>(index)];
}

void koEngine::SetFirstTarget(koTarget* target)
{
    if (_targets.GetSize() == 0)
        _targets.PushBack(target);
    else
        _targets[0] = target;
}

void koEngine::RemoveTarget(koTarget* target)
{
    _targets.RemoveValue(target);
}

// Kept entries move down over removed ones in a single pass, preserving their order: removing A
// from A, B, A leaves B.
void koEngine::RemoveChild(koEngine* child)
{
    int kept = 0;
    for (int i = 0; i < _children.GetSize(); ++i)
    {
        if (_children[i] != child)
            _children[kept++] = _children[i];
    }
    _children.Resize(kept);
}

koEngine* koEngine::ChildAt(unsigned int index) const
{
    if (index >= static_cast<unsigned>(_children.GetSize()))
        return nullptr;
    return _children[static_cast<int>(index)];
}

// A parent is listed before its children, and children follow in the order they were added.
void koEngine::AppendTree(koArray<koEngine*>& list, bool enabledOnly)
{
    if (enabledOnly && !_enabled)
        return;
    list.PushBack(this);
    for (int i = 0; i < _children.GetSize(); ++i)
        _children[i]->AppendTree(list, enabledOnly);
}

koEngineArray::koEngineArray(koEngine* root, bool enabledOnly)
{
    // A null root leaves the list empty.
    if (root)
        root->AppendTree(*this, enabledOnly);
}
