#pragma once
// SPDX-License-Identifier: MIT
// Distance switching over an osg::LOD with a centre of its own.
#include "scene/koGroup.h"

#include <osg/LOD>

class koLOD : public koGroup
{
public:
    // A new level-of-detail group, centre (0, 0, 0).
    koLOD();

    // Child i (0 to n - 1) is shown from distances[i] to distances[i + 1], the last one from
    // distances[n - 1] to 1e10.
    void SetRanges(const float* distances, int n);
    void SetCenter(const FPoint3& center);

    osg::LOD* GetOsgLOD() const { return _lod; }

    void DropNative() override;

protected:
    ~koLOD() override = default;

private:
    osg::LOD* _lod = nullptr;
};
