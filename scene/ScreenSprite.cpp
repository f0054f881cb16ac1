// SPDX-License-Identifier: MIT
#include "scene/ScreenSprite.h"

#include "scene/koGeom.h"
#include "scene/koImage.h"
#include "scene/koMaterialArray.h"
#include "scene/koMesh.h"

#include <cmath>

// Puts one image on a four-corner mesh and moves those corners to place it. CreateFromFile loads
// the image and passes it to CreateFromImage, which builds materials, geometry and mesh once;
// SetPosition then rewrites the vertices. The raw pointers do not keep the geometry alive, so the
// destructor asks the geode's observer whether it still exists and releases it only when it has no
// parent.
ScreenSprite::~ScreenSprite()
{
    // A geometry that no group took is the sprite's to release.
    osg::ref_ptr<osg::Geode> geode;
    if (_geom && _geode.lock(geode) && geode->getNumParents() == 0)
    {
        // The reference taken by the lock goes first, so this function no longer holds the geode
        // when DropNative runs.
        geode = nullptr;
        _geom->DropNative();
    }
}

bool ScreenSprite::CreateFromImage(koImage* image, bool transparent)
{
    if (!image || _geom)
        return false;
    auto* materials = new koMaterialArray;
    const int index = materials->AddTextureMaterial(image, false, false, transparent, false, 0.0f, 1.0f, 1.0f, 0.0f,
                                                    false, true, false);
    // No member has been set yet, so after a failure the sprite is still unmade and can be tried
    // with another image.
    if (index < 0)
    {
        materials->Release();
        return false;
    }
    _width = image->GetWidth();
    _height = image->GetHeight();
    _geom = new koGeom;
    _geom->SetMaterials(materials);
    materials->Release(); // the geometry holds it
    _materials = materials;
    _geode = _geom->GetOsgGeode();

    _mesh = new koMesh(koMeshBase::Quads, koMeshBase::TexCoords, 4);
    const FPoint2 corners[4] = {FPoint2(0, 0), FPoint2(1, 0), FPoint2(1, 1), FPoint2(0, 1)};
    for (const FPoint2& c : corners)
        _mesh->AddVertexWithUV(FPoint3(c.x, c.y, 0.0f), c);
    _mesh->AddQuad(0, 1, 2, 3);
    _geom->AddMesh(_mesh, index);
    _mesh->Release(); // the geometry holds it
    return true;
}

bool ScreenSprite::CreateFromFile(const char* utf8Path, bool transparent)
{
    koImage* image = LoadCachedImage(utf8Path);
    if (!image)
        return false;
    const bool made = CreateFromImage(image, transparent);
    image->Release();
    return made;
}

void ScreenSprite::SetPosition(float left, float top, float right, float bottom, float rotation)
{
    if (!_mesh)
        return;
    FPoint2 corners[4] = {FPoint2(left, bottom), FPoint2(right, bottom), FPoint2(right, top), FPoint2(left, top)};
    if (rotation != 0.0f)
    {
        const float cx = (left + right) / 2.0f, cy = (top + bottom) / 2.0f;
        const float c = std::cos(rotation), s = std::sin(rotation);
        for (FPoint2& p : corners)
        {
            // Each corner turns as an offset from the centre. With left 0, right 4, bottom 0, top
            // 2 and a quarter turn, corner (0, 0) has offset (-2, -1) and lands on (3, -1).
            const float dx = p.x - cx, dy = p.y - cy;
            p = FPoint2(cx + c * dx - s * dy, cy + c * dy + s * dx);
        }
    }
    for (int i = 0; i < 4; ++i)
        _mesh->SetVertex(i, FPoint3(corners[i].x, corners[i].y, 0.0f));
    _mesh->MarkModified();
}
