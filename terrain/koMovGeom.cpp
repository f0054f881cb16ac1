// SPDX-License-Identifier: MIT
#include "terrain/koMovGeom.h"

#include "scene/koGeom.h"

// Stores the geometry pointer for direct access and hangs it as the child.
koMovGeom::koMovGeom(koGeom* geom) : _geom(geom)
{
    if (geom)
        AddChild(geom);
}
