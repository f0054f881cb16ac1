// SPDX-License-Identifier: MIT
#include "terrain/koDynView.h"

#include "geodata/koMatrix.h"
#include "scene/koCamera.h"
#include "scene/koScene.h"

#include <cmath>
#include <utility>

namespace
{
// Copies the scene camera's state into the plain view values that the terrain surfaces read,
// converting the field of view on the way.
const float kDegreesPerRadian = 57.29577951308232f;
} // namespace

bool koDynView::TakeFrom(koCamera* camera)
{
    if (!camera)
        return false;
    FMat4x4 m;
    camera->GetMatrix(m);
    m.TransformDirection(FPoint3(0.0f, 1.0f, 0.0f), up);
    m.TransformDirection(FPoint3(0.0f, 0.0f, -1.0f), direction);
    const std::pair<int, int> size = SceneInstance()->WindowSize();
    if (size.first > 0 && size.second > 0)
        aspect = (float)size.first / (float)size.second;
    // Both branches turn a horizontal extent into a vertical one through the aspect, so the aspect
    // is settled first. With 90 degrees across and aspect 2, atan(1 / 2) doubled gives about 53.13
    // degrees.
    if (camera->IsOrthographic())
        fovy = -(camera->GetOrthoWidth() / aspect);
    else
        fovy = 2.0f * std::atan(std::tan(camera->GetFieldOfView() * 0.5f) / aspect) * kDegreesPerRadian;
    eye = camera->GetTranslation();
    nearDistance = camera->GetNearPlane();
    farDistance = camera->GetFarPlane();
    return true;
}
