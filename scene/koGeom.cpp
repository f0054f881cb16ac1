// SPDX-License-Identifier: MIT
#include "scene/koGeom.h"

koGeom::koGeom()
{
    _geode = new osg::Geode;
    SetNative(_geode);
}
