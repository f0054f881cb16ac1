#pragma once
// SPDX-License-Identifier: MIT
// A geometry node whose triangles its own code produces at draw time, through one OsgDynMesh:
// each frame in which the node is visible the drawable hands it the scene's cull planes, lets it
// prepare for the current camera (CullDynamic) and draw with OpenGL (RenderDynamic).
#include "scene/koGeom.h"

class koCamera;
class koMaterial;
class OsgDynMesh;

class koDynGeom : public koGeom
{
public:
    // Draws the geometry now with OpenGL.
    virtual void RenderDynamic() = 0;
    // The bounds of everything it may draw.
    virtual void ComputeDynamicBounds(FBox3& box) = 0;
    // Prepares the next draw for the camera.
    virtual void CullDynamic(koCamera* camera) = 0;

    // Against the left, right, bottom and top cull planes: 0 when the triangle lies wholly outside
    // one of them (each corner more than the tolerance beyond it), 2 when every corner is inside
    // all four, else 1.
    int TriangleVisibility(const FPoint3& p1, const FPoint3& p2, const FPoint3& p3, float tolerance) const;
    // Against the same four planes: 0 outside, 2 wholly inside, 1 partly inside.
    int SphereVisibility(const FPoint3& centre, float radius) const;
    // While drawing: the material's state set applied to the draw's OpenGL state, texture unit 0
    // active again. Nothing before the first draw.
    void ApplyMaterialState(koMaterial* material);
    // While drawing: only the material's own modes and attributes applied to the draw's OpenGL
    // state, texture unit 0 active again; nothing before the first draw. Applying its whole
    // state set would also put every attribute it does not set (the viewport among them) back
    // to OpenSceneGraph's defaults in the middle of the draw.
    void ApplyMaterialOwnState(koMaterial* material);

    // The planes the next visibility tests use (set by the drawable before each draw; before the
    // first draw the scene's current planes).
    void SetCullPlanes(const float (*planes)[4]) { _cullPlanes = planes; }
    OsgDynMesh* GetDynMesh() const { return _mesh; }

protected:
    koDynGeom();
    ~koDynGeom() override;

    const float (*_cullPlanes)[4] = nullptr;
    OsgDynMesh* _mesh = nullptr;

private:
    const float (*Planes() const)[4];
};
