#pragma once
// SPDX-License-Identifier: MIT
// A screen sprite: one image on a textured quad, for the terrain's head-up overlay. The quad is
// made in the z = 0 plane and placed in screen units by SetPosition.
//
// Ownership: the geometry node holds the only reference to the sprite's material array and its
// mesh. Whoever adds the geometry to a group owns it from then on; a sprite whose geometry was
// never placed in a group releases it when the sprite goes.
#include <osg/Geode>
#include <osg/observer_ptr>

class koGeom;
class koImage;
class koMaterialArray;
class koMesh;

class ScreenSprite
{
public:
    ScreenSprite() = default;
    ~ScreenSprite();
    ScreenSprite(const ScreenSprite&) = delete;
    ScreenSprite& operator=(const ScreenSprite&) = delete;

    // The quad (0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0) textured with the image (unlit, no
    // culling, blended when transparent); the size is the image's. False for a null image or one
    // that gives no material, and on a sprite already made.
    bool CreateFromImage(koImage* image, bool transparent);
    // The image read through the image cache, then CreateFromImage; false (nothing made) when it
    // does not load.
    bool CreateFromFile(const char* utf8Path, bool transparent);
    // Corners (left, bottom), (right, bottom), (right, top), (left, top), turned by the rotation
    // (radians, counter-clockwise) about the rectangle's centre. Nothing before the sprite exists.
    void SetPosition(float left, float top, float right, float bottom, float rotation = 0.0f);

    koGeom* GetGeom() const { return _geom; }
    koMaterialArray* GetMaterials() const { return _materials; }
    koMesh* GetMesh() const { return _mesh; }
    int GetWidth() const { return _width; }
    int GetHeight() const { return _height; }

private:
    koMaterialArray* _materials = nullptr; // held by the geometry
    koGeom* _geom = nullptr;
    koMesh* _mesh = nullptr; // held by the geometry
    int _width = 0;
    int _height = 0;
    osg::observer_ptr<osg::Geode> _geode; // whether the geometry still exists
};
