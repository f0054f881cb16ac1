// SPDX-License-Identifier: MIT
#include "scene/koSimpleBillboardEngine.h"

#include "scene/koCamera.h"
#include "scene/koScene.h"

#include <cmath>

koSimpleBillboardEngine::koSimpleBillboardEngine(float angleOffset) : _angleOffset(angleOffset) {}

void koSimpleBillboardEngine::Tick()
{
    const koCamera* camera = SceneInstance()->GetCamera();
    if (!camera || !camera->GetOsgTransform())
        return;
    for (int i = 0; i < _targets.GetSize(); ++i)
    {
        koTarget* target = _targets[i];
        if (!target)
            break;
        koTransform* transform = dynamic_cast<koTransform*>(target);
        if (!transform || !transform->GetOsgTransform())
            continue;
        // The position is saved first because ResetMatrix clears it along with the rotation.
        // Starting from the identity at each tick keeps the turns from adding up; a scale in the
        // matrix is lost as well.
        const FPoint3 p = transform->GetTranslation();
        transform->ResetMatrix();
        transform->SetTranslation(p);
        if (camera->IsOrthographic())
        {
            // Minus a quarter turn about X carries the local +Z axis to +Y.
            transform->RotatePre(FPoint3(1.0f, 0.0f, 0.0f), -1.5707963705062866);
        }
        else
        {
            const FPoint3 c = camera->GetTranslation();
            const float dx = c.x - p.x;
            const float dz = c.z - p.z;
            // This angle points the local +X axis at the camera; the offset then picks another
            // side. With dx = 0 and dz = 5 it is -90 degrees, which turns +X to +Z. Height is
            // ignored, so the target stays upright.
            transform->RotatePre(FPoint3(0.0f, 1.0f, 0.0f), std::atan2(-dz, dx) + _angleOffset);
        }
    }
}
