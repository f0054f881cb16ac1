#pragma once
// SPDX-License-Identifier: MIT
// A movable geometry: a transform whose one child is a geometry node, so that the geometry is
// placed and turned by the transform's matrix (billboards of the sky, the ocean and horizon
// planes).
#include "scene/koTransform.h"

class koGeom;

class koMovGeom : public koTransform
{
public:
    // The geometry becomes the transform's child (a null geometry leaves it without one).
    explicit koMovGeom(koGeom* geom);

    koGeom* GetGeom() const { return _geom; }

protected:
    ~koMovGeom() override = default;

private:
    koGeom* _geom = nullptr; // held by the transform as its child
};
