#pragma once
// SPDX-License-Identifier: MIT
// Engines: small objects that do one piece of per-frame work or react to input, arranged in one
// tree under the scene's engine root. An engine owns neither its targets nor its children: the
// scene deletes the whole tree at the end.
#include "scene/MouseEventRecord.h"
#include "scene/koTarget.h"

#include "geodata/koArray.h"
#include "geodata/koString.h"

class koWindow;

class koEnabledBase
{
public:
    virtual void SetEnabled(bool enabled) { _enabled = enabled; }
    bool GetEnabled() const { return _enabled; }

protected:
    // Not deleted through this base: engines are owned as koEngine.
    ~koEnabledBase() = default;

    bool _enabled = true;
};

class koEngine : public koEnabledBase
{
public:
    // Enabled, no targets, no children, empty name, every window.
    koEngine();
    virtual ~koEngine();

    virtual void HandleMouse(MouseEventRecord& event);
    virtual void HandleKey(int key, int modifierFlags);
    virtual void HandleWindowSize(int width, int height);
    // The per-frame work; the scene calls it on every enabled engine.
    virtual void Tick();

    // Targets (not owned).
    void AddTarget(koTarget* target) { _targets.PushBack(target); }
    // Null when the index is not below the target count.
    koTarget* TargetAt(unsigned int index) const;
    unsigned int NumTargets() const { return static_cast<unsigned>(_targets.GetSize()); }
    // Makes the target the first one: an empty list grows to one entry.
    void SetFirstTarget(koTarget* target);
    // Removes the first entry equal to the target (later ones move down).
    void RemoveTarget(koTarget* target);

    // Child engines (not owned).
    void AddChild(koEngine* child) { _children.PushBack(child); }
    // Removes every entry equal to the engine; the engine is not deleted.
    void RemoveChild(koEngine* child);
    unsigned int NumChildren() const { return static_cast<unsigned>(_children.GetSize()); }
    koEngine* ChildAt(unsigned int index) const;

    // Appends this engine and its subtree in pre-order. With enabledOnly, a disabled engine is
    // left out together with its whole subtree.
    void AppendTree(koArray<koEngine*>& list, bool enabledOnly);

    void SetName(const char* name) { _name = name; }
    const koString& GetName() const { return _name; }
    // The window the engine listens to; null means every window.
    void SetWindow(koWindow* window) { _window = window; }
    koWindow* GetWindow() const { return _window; }

protected:
    koArray<koTarget*> _targets;
    koArray<koEngine*> _children;
    koString _name;
    koWindow* _window = nullptr;
};

// A flat, pre-order list of an engine tree, built fresh for each pass.
class koEngineArray : public koArray<koEngine*>
{
public:
    koEngineArray(koEngine* root, bool enabledOnly);
};
