// SPDX-License-Identifier: MIT
#include "scene/koLOD.h"

// Makes an osg::LOD the group's node and sets the distance bands and centre that choose which
// child is drawn.
koLOD::koLOD() : koGroup(true)
{
    _lod = new osg::LOD;
    _lod->setCenterMode(osg::LOD::USER_DEFINED_CENTER);
    _lod->setCenter(osg::Vec3(0.0f, 0.0f, 0.0f));
    WrapGroup(_lod);
}

void koLOD::SetRanges(const float* distances, int n)
{
    if (!_lod || !distances)
        return;
    for (int i = 0; i < n; ++i)
    {
        // Distances 0, 100 and 500 give the bands 0 to 100, 100 to 500 and 500 to 1e10.
        const float to = i + 1 < n ? distances[i + 1] : 1e10f;
        _lod->setRange(static_cast<unsigned>(i), distances[i], to);
    }
}

void koLOD::SetCenter(const FPoint3& center)
{
    if (!_lod)
        return;
    _lod->setCenterMode(osg::LOD::USER_DEFINED_CENTER);
    _lod->setCenter(osg::Vec3(center.x, center.y, center.z));
}

void koLOD::DropNative()
{
    if (!IsOnlyOwner())
        return;
    // This plain pointer holds no reference, so it is cleared before the base class lets the node
    // go.
    _lod = nullptr;
    koGroup::DropNative();
}
