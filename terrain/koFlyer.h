#pragma once
// SPDX-License-Identifier: MIT
// Mouse and key flying of the engine's first target (the camera, or any transform node). Each
// frame the flyer turns the held mouse buttons and the mouse's offset from the window centre, and
// the arrow, Page Up/Down, Shift and Control keys of the scene's key-state table, into moves along
// the target's own axes (x right, y up, z backwards, so forward is -z) and turns.
#include "scene/koKeyCodes.h"
#include "scene/koLastMouse.h"

class koTransformBase;

class koFlyer : public koLastMouse
{
public:
    // The keys it reads from the scene's key-state table.
    static constexpr int KeyShift = koKey::Shift;
    static constexpr int KeyControl = koKey::Control;
    static constexpr int KeyLeft = koKey::Left;
    static constexpr int KeyUp = koKey::Up;
    static constexpr int KeyRight = koKey::Right;
    static constexpr int KeyDown = koKey::Down;
    static constexpr int KeyPageUp = koKey::PageUp;
    static constexpr int KeyPageDown = koKey::PageDown;

    // Speed in world units per second. With rotatePre the yaw turns about the target's own y axis
    // and both buttons together may roll; without it the yaw turns about the world's y axis at the
    // target's position and there is no roll.
    explicit koFlyer(float speed = 1.0f, bool rotatePre = false);

    // The mouse flight of one frame of dt seconds, then FlyByKeyboard. Left button alone: the
    // mouse's vertical offset flies forward and back, the horizontal one turns. Right button
    // alone: sideways and vertical moves. Both: pitch or roll, whichever offset is larger. The
    // offsets are -1..1 across the window with a dead zone of 0.07. Nothing without a first target
    // that is a transform; a frame time that is not above 0 moves nothing.
    void FlyByMouse(float dt);
    // The key flight of one frame: Up/Down fly forward/back, Left/Right turn, with Control they
    // move sideways and vertically; Page Up/Down pitch. Shift makes every key move five times
    // as fast. Of two opposite keys held together the one that moves in the negative direction
    // wins (Up, Right, Page Down, and with Control Down and Left). The speed multiplier is not used.
    void FlyByKeyboard(float dt);

    // The first target's transform part; null when there is none.
    koTransformBase* GetTransformTarget() const;

    float _speed;                  // world units per second
    float _speedMultiplier = 1.0f; // applied to the mouse moves only
    bool _panX = true;             // sideways moves allowed
    bool _panY = true;             // vertical moves allowed
    bool _forwardBack = true;
    bool _pitch = true;
    bool _yaw = true;
    bool _rotatePre;               // yaw about the target's own axis, and roll allowed
    float _currentSpeed = 0.0f;    // distance moved in the last frame / frame time; 0 without time

private:
    void Yaw(koTransformBase* target, float angle) const;
};
