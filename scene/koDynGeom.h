#pragma once
// SPDX-License-Identifier: MIT
// A geometry node whose triangles its own code produces at draw time.
#include "scene/koGeom.h"

class koCamera;

class koDynGeom : public koGeom
{
public:
    // Draws the geometry now with OpenGL.
    virtual void RenderDynamic() = 0;
    // The bounds of everything it may draw.
    virtual void ComputeDynamicBounds(FBox3& box) = 0;
    // Prepares the next draw for the camera.
    virtual void CullDynamic(koCamera* camera) = 0;

protected:
    koDynGeom() = default;
    ~koDynGeom() override = default;
};
