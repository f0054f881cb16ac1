// SPDX-License-Identifier: MIT
#include "scene/koSceneBase.h"

#include "scene/koEngine.h"
#include "scene/koWindow.h"

namespace
{
// One pass over the enabled engines listening to the window (null: those of every window). The
// list is built before the pass; an engine disabled by an earlier handler is skipped.
template <class Handler>
void DispatchToListeners(koEngine* root, const koWindow* window, Handler handle)
{
    koEngineArray list(root, true);
    for (int i = 0; i < list.GetSize(); ++i)
    {
        koEngine* engine = list[i];
        // The enabled state is read again because an earlier handler may have changed it since the
        // list was built. With a null window argument, an engine bound to a window fails the
        // second test, so only unbound engines receive the event.
        if (engine->GetEnabled() && (!engine->GetWindow() || engine->GetWindow() == window))
            handle(engine);
    }
}
} // namespace

koSceneBase::koSceneBase() = default;

koSceneBase::~koSceneBase()
{
    // Passing false takes in the disabled engines too. All pointers are gathered before the first
    // delete, so the loop needs no link of an engine already freed.
    koEngineArray all(_engineRoot, false);
    for (int i = 0; i < all.GetSize(); ++i)
    {
        // An engine hung into the tree twice is deleted once.
        bool seen = false;
        // Only pointer values are compared, so entries deleted earlier are not dereferenced. In a
        // list A, B, A the third entry matches the first and is passed over.
        for (int j = 0; j < i && !seen; ++j)
            seen = all[j] == all[i];
        if (!seen)
            delete all[i];
    }
    _engineRoot = nullptr;
}

void koSceneBase::AddWindow(koWindow* window)
{
    if (window)
        _windows.PushBack(window);
}

void koSceneBase::RemoveWindow(koWindow* window)
{
    _windows.RemoveValue(window);
}

koWindow* koSceneBase::GetWindow(int index) const
{
    if (index < 0 || index >= _windows.GetSize())
        return nullptr;
    return _windows[index];
}

std::pair<int, int> koSceneBase::WindowSize(koWindow* window) const
{
    if (!window)
        window = GetWindow(0);
    if (!window)
        return {0, 0};
    return {window->width, window->height};
}

void koSceneBase::ResizeWindow(int width, int height, koWindow* window)
{
    koWindow* target = window ? window : GetWindow(0);
    if (!target)
        return;
    // The size is stored before the dispatch, so a handler that asks WindowSize already gets the
    // new values.
    target->width = width;
    target->height = height;
    DispatchToListeners(_engineRoot, target, [&](koEngine* engine) { engine->HandleWindowSize(width, height); });
}

void koSceneBase::AddEngine(koEngine* engine)
{
    if (!engine)
        return;
    if (!_engineRoot)
        _engineRoot = engine;
    else
        _engineRoot->AddChild(engine);
}

void koSceneBase::DispatchMouse(MouseEventRecord& event, koWindow* window)
{
    DispatchToListeners(_engineRoot, window, [&](koEngine* engine) { engine->HandleMouse(event); });
}

void koSceneBase::DispatchKey(int key, int modifierFlags, koWindow* window)
{
    DispatchToListeners(_engineRoot, window, [&](koEngine* engine) { engine->HandleKey(key, modifierFlags); });
}

void koSceneBase::TickEngines(koEngine* root)
{
    // No window is tested here, unlike in the input dispatch: a tick reaches the enabled engines
    // of every window. The second enabled test skips engines switched off by an earlier Tick.
    koEngineArray list(root, true);
    for (int i = 0; i < list.GetSize(); ++i)
    {
        if (list[i]->GetEnabled())
            list[i]->Tick();
    }
}

bool koSceneBase::IsKeyDown(int key) const
{
    if (!_keyStates || key < 0 || key >= KeyStateCount)
        return false;
    return _keyStates[key] != 0;
}
