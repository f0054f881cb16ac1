#pragma once
// SPDX-License-Identifier: MIT
// The reference-counted material list that geometry picks its materials from by index, with the
// factories of textured, coloured and shadow materials. The constructor takes one reference for
// the creator; Release drops one; at zero the list deletes itself and every material in it.
#include "scene/koMaterialArrayBase.h"

#include <osg/Referenced>

class koImage;

class koMaterialArray : public koMaterialArrayBase, public osg::Referenced
{
public:
    koMaterialArray();

    int AppendMaterial(koMaterial* material) override;

    // A textured material; -1 for a null image or when the list cannot grow. The reserved flag
    // is not used.
    int AddTextureMaterial(koImage* image, bool culling, bool lighting, bool transparent, bool additive,
                           float ambient, float diffuse, float alpha, float emission, bool reserved,
                           bool clamp, bool mipmap);
    // A textured material from the image file (through the image cache); -1 for an empty path or
    // an image that does not load, so that the caller can fall back to a plain material.
    int AddTextureMaterialFromFile(const char* utf8Path, bool culling, bool lighting, bool transparent,
                                   bool additive, float ambient, float diffuse, float alpha, float emission,
                                   bool reserved, bool clamp, bool mipmap);
    int AddRGBMaterial(const RGBf& diffuse, const RGBf& ambient, bool culling = true, bool lighting = true,
                       bool wireframe = false, float alpha = 1.0f, float emission = 0.0f);
    // Ambient = diffuse x 0.25.
    int AddRGBMaterialFromDiffuse(const RGBf& diffuse, bool culling = true, bool lighting = true,
                                  bool wireframe = false, float alpha = 1.0f, float emission = 0.0f);
    // Black, unlit, transparent at the opacity.
    int AddShadowMaterial(float opacity);

    // Takes the material out without deleting it: the caller owns it then.
    void RemoveMaterial(koMaterial* material);
    // The first material whose diffuse colour equals the colour exactly; -1 for none.
    int FindByDiffuse(const RGBAf& color) const;

    void Release() { unref(); }

protected:
    ~koMaterialArray() override = default;
};
