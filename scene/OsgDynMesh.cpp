// SPDX-License-Identifier: MIT
#include "scene/OsgDynMesh.h"

#include "scene/koDynGeom.h"
#include "scene/koScene.h"

#include <osg/RenderInfo>

// Passes OpenSceneGraph's bound and draw calls on to a koDynGeom, held by plain pointer, so the
// owner must outlive its use here.
OsgDynMesh::OsgDynMesh(koDynGeom* owner) : _owner(owner)
{
    setStateSet(new osg::StateSet);
}

osg::BoundingBox OsgDynMesh::computeBoundingBox() const
{
    // Without an owner the bound is a single point at the origin.
    FBox3 box(FPoint3(0, 0, 0), FPoint3(0, 0, 0));
    if (_owner)
        _owner->ComputeDynamicBounds(box);
    return osg::BoundingBox(box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z);
}

void OsgDynMesh::drawImplementation(osg::RenderInfo& renderInfo) const
{
    // Stored before the check, so GetState also reflects a draw without an owner.
    _state = renderInfo.getState();
    if (!_owner || !_state)
        return;
    // The owner draws with its own calls: no array or buffer of OpenSceneGraph's stays bound.
    _state->disableAllVertexArrays();
    _state->unbindVertexBufferObject();
    _state->unbindElementBufferObject();
    koScene* scene = SceneInstance();
    _owner->SetCullPlanes(scene->GetCullPlanes());
    _owner->CullDynamic(scene->GetCamera());
    _owner->RenderDynamic();
}
