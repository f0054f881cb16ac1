// SPDX-License-Identifier: MIT
#include "scene/koCamera.h"

// A new camera takes the header's default settings; Duplicate copies the projection and matrix,
// then leaves the children to CopyChildren.
koCamera::koCamera() = default;

koNode* koCamera::Duplicate(bool deep)
{
    koCamera* copy = new koCamera;
    copy->_fov = _fov;
    copy->_near = _near;
    copy->_far = _far;
    copy->_ortho = _ortho;
    copy->_orthoWidth = _orthoWidth;
    copy->GetOsgTransform()->setMatrix(GetOsgTransform()->getMatrix());
    copy->CopyChildren(this, deep);
    return copy;
}
