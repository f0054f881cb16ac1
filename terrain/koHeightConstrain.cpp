// SPDX-License-Identifier: MIT
#include "terrain/koHeightConstrain.h"

#include "geodata/koHeightField.h"
#include "scene/koTransform.h"

// Samples the ground under the target each tick and writes back a corrected height, either held at
// an offset or raised to a minimum.
koHeightConstrain::koHeightConstrain(float minimumHeight) : _minimumHeight(minimumHeight) {}

void koHeightConstrain::Tick()
{
    koTransformBase* target = dynamic_cast<koTransformBase*>(TargetAt(0));
    if (!_heightField || !target)
        return;
    FPoint3 p = target->GetTranslation();
    float ground = 0.0f;
    _wasClamped = false;
    if (!_heightField->HeightAtWorldPoint(p, ground, false, _includeCulture ? 3 : 0))
        return;
    if (_followGround)
    {
        // Zero means not taken yet, so an offset that measures exactly 0 is taken again next tick.
        if (_offset == 0.0f)
            _offset = p.y - ground;
        p.y = ground + _offset;
    }
    else if (p.y <= ground + _minimumHeight)
    {
        p.y = ground + _minimumHeight;
        _wasClamped = true;
    }
    target->SetTranslation(p);
}
