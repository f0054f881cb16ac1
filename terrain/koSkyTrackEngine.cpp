// SPDX-License-Identifier: MIT
#include "terrain/koSkyTrackEngine.h"

#include "scene/koCamera.h"

// Copies only the camera's x and z, so the target keeps its own height; a missing camera or target
// moves nothing.
void koSkyTrackEngine::Tick()
{
    koTransformBase* target = dynamic_cast<koTransformBase*>(TargetAt(0));
    if (!_camera || !target)
        return;
    const FPoint3 eye = _camera->GetTranslation();
    FPoint3 p = target->GetTranslation();
    p.x = eye.x;
    p.z = eye.z;
    target->SetTranslation(p);
}
