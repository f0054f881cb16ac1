#pragma once
// SPDX-License-Identifier: MIT
// The geometry node: the wrapper of an osg::Geode whose drawables are the system's meshes.
#include "scene/koNode.h"

#include <osg/Geode>

class koGeom : public koNode
{
public:
    // A new, empty geode.
    koGeom();

    osg::Geode* GetOsgGeode() const { return _geode; }

protected:
    ~koGeom() override = default;

    osg::Geode* _geode = nullptr;
};
