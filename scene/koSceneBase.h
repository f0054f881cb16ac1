#pragma once
// SPDX-License-Identifier: MIT
// What every scene has: the render windows, the current camera, the root group, the engine tree
// with its dispatch of frames and input, and the key-state table.
#include "scene/MouseEventRecord.h"

#include "geodata/koArray.h"

#include <utility>

class koCamera;
class koEngine;
class koGroup;
class koWindow;

class koSceneBase
{
public:
    // Entries of the key-state table (the control's KeyStateArray).
    static constexpr int KeyStateCount = 512;

    koSceneBase();
    // Deletes every engine of the tree, disabled ones included. The windows are not deleted.
    virtual ~koSceneBase();

    koSceneBase(const koSceneBase&) = delete;
    koSceneBase& operator=(const koSceneBase&) = delete;

    // Stores the size in the window (null: the first window), then tells the engines listening
    // to that window.
    virtual void ResizeWindow(int width, int height, koWindow* window = nullptr);
    // The group becomes (or, for null, stops being) the drawn scene.
    virtual void SetRootGroup(koGroup* root) = 0;
    koGroup* GetRootGroup() const { return _rootGroup; }

    // Windows are not owned by the list.
    void AddWindow(koWindow* window);
    void RemoveWindow(koWindow* window);
    int NumWindows() const { return _windows.GetSize(); }
    // Null out of range.
    koWindow* GetWindow(int index) const;
    // Width and height of the window (null: the first window); 0 x 0 when there is none.
    std::pair<int, int> WindowSize(koWindow* window = nullptr) const;

    // The camera every draw uses.
    void SetCamera(koCamera* camera) { _camera = camera; }
    koCamera* GetCamera() const { return _camera; }

    // The first engine added becomes the engine root, later ones children of the root.
    void AddEngine(koEngine* engine);
    koEngine* GetEngineRoot() const { return _engineRoot; }
    // Each pass works on a fresh list of the enabled engines, built before the pass; an engine
    // disabled during the pass is skipped for the rest of it. Mouse and key events reach the
    // engines whose window is null or the given window.
    void DispatchMouse(MouseEventRecord& event, koWindow* window = nullptr);
    void DispatchKey(int key, int modifierFlags, koWindow* window = nullptr);
    void TickEngines(koEngine* root);

    // The key-state table (KeyStateCount bytes, owned by the caller; null for none).
    void SetKeyStateTable(const unsigned char* table) { _keyStates = table; }
    const unsigned char* GetKeyStateTable() const { return _keyStates; }
    // True while the table marks the key down; false without a table or for a code outside it.
    bool IsKeyDown(int key) const;

protected:
    koArray<koWindow*> _windows;
    koCamera* _camera = nullptr;
    koGroup* _rootGroup = nullptr;
    koEngine* _engineRoot = nullptr;
    const unsigned char* _keyStates = nullptr;
    koCamera* _defaultCamera = nullptr;
    koWindow* _defaultWindow = nullptr;
};
