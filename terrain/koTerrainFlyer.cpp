// SPDX-License-Identifier: MIT
#include "terrain/koTerrainFlyer.h"

#include "geodata/koHeightField.h"
#include "scene/koScene.h"
#include "scene/koTransform.h"

// Moves the target first and then derives the speed multiplier from where it ended up, so 100
// units above the ground gives 2 for the next frame; where no ground is found, the last multiplier
// stays.
koTerrainFlyer::koTerrainFlyer(float speed, bool rotatePre) : koFlyer(speed, rotatePre) {}

void koTerrainFlyer::Tick()
{
    TickFor(float(LastFrameSeconds()));
}

void koTerrainFlyer::TickFor(float dt)
{
    FlyByMouse(dt);
    if (!_heightBasedSpeed || !_heightField)
        return;
    koTransformBase* target = GetTransformTarget();
    if (!target)
        return;
    const FPoint3 p = target->GetTranslation();
    float ground = 0.0f;
    if (_heightField->HeightAtWorldPoint(p, ground, false, 0))
        _speedMultiplier = (p.y - ground) * 0.01f + 1.0f;
}
