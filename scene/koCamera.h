#pragma once
// SPDX-License-Identifier: MIT
// The camera: a transform that places it in the world (the scene draws with its inverse as the
// view matrix) and the projection settings.
#include "scene/koTransform.h"

class koCamera : public koTransform
{
public:
    // Field of view 60 degrees (horizontal), near 1, far 100, perspective, ortho width 1.
    koCamera();

    // The horizontal angle in radians.
    void SetFieldOfView(float radians) { _fov = radians; }
    float GetFieldOfView() const { return _fov; }
    void SetNearPlane(float distance) { _near = distance; }
    float GetNearPlane() const { return _near; }
    void SetFarPlane(float distance) { _far = distance; }
    float GetFarPlane() const { return _far; }
    void SetOrthographic(bool ortho) { _ortho = ortho; }
    bool IsOrthographic() const { return _ortho; }
    void SetOrthoWidth(float width) { _orthoWidth = width; }
    float GetOrthoWidth() const { return _orthoWidth; }

    // A new camera with the same settings and matrix, the children copied or shared.
    koNode* Duplicate(bool deep) override;

protected:
    ~koCamera() override = default;

private:
    float _fov = 1.0471976f;
    float _near = 1.0f;
    float _far = 100.0f;
    bool _ortho = false;
    float _orthoWidth = 1.0f;
};
