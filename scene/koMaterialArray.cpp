// SPDX-License-Identifier: MIT
#include "scene/koMaterialArray.h"

#include "scene/koImage.h"

// Builds materials from a few parameters, appends them and returns their index, with a negative
// result meaning that nothing was added. The Add methods end in AppendMaterial, directly or
// through another Add method. Until that call succeeds the new material belongs to the method that
// made it, which deletes it on failure; afterwards it belongs to the array. Images are shared by
// reference count instead, so each material keeps its own hold on its texture's image.
koMaterialArray::koMaterialArray()
{
    ref(); // the creator's reference
}

int koMaterialArray::AppendMaterial(koMaterial* material)
{
    if (!material)
        return -1;
    return PushBack(material);
}

int koMaterialArray::AddTextureMaterial(koImage* image, bool culling, bool lighting, bool transparent,
                                        bool additive, float ambient, float diffuse, float alpha,
                                        float emission, bool /*reserved*/, bool clamp, bool mipmap)
{
    if (!image)
        return -1;
    koMaterial* material = new koMaterial;
    // Must come before SetClamp and SetMipMap, which do nothing while the material has no texture.
    material->SetTexture(image);
    material->SetCulling(culling);
    material->SetLighting(lighting);
    // Comes before SetDiffuse because switching transparency off also switches blending off. In
    // this order an alpha of 0.5 still blends when transparent is false, though the material stays
    // in the opaque bin.
    material->SetTransparent(transparent, additive);
    material->SetAmbient(ambient, ambient, ambient);
    material->SetDiffuse(diffuse, diffuse, diffuse, alpha);
    material->SetEmission(emission, emission, emission);
    material->SetClamp(clamp);
    material->SetMipMap(mipmap);
    const int index = AppendMaterial(material);
    if (index < 0)
        delete material;
    return index;
}

int koMaterialArray::AddTextureMaterialFromFile(const char* utf8Path, bool culling, bool lighting,
                                                bool transparent, bool additive, float ambient, float diffuse,
                                                float alpha, float emission, bool reserved, bool clamp,
                                                bool mipmap)
{
    if (!utf8Path || !*utf8Path)
        return -1;
    koImage* image = LoadCachedImage(utf8Path, true, nullptr);
    if (!image)
        return -1;
    const int index = AddTextureMaterial(image, culling, lighting, transparent, additive, ambient, diffuse,
                                         alpha, emission, reserved, clamp, mipmap);
    // Drops the reference from LoadCachedImage whether or not the material was added; on success
    // the material holds its own.
    image->Release();
    return index;
}

int koMaterialArray::AddRGBMaterial(const RGBf& diffuse, const RGBf& ambient, bool culling, bool lighting,
                                    bool wireframe, float alpha, float emission)
{
    koMaterial* material = new koMaterial;
    material->SetCulling(culling);
    material->SetLighting(lighting);
    material->SetWireframe(wireframe);
    // An alpha below 1 turns blending on here, but the render bin stays unchanged because
    // SetTransparent is not called.
    material->SetDiffuse(diffuse.r, diffuse.g, diffuse.b, alpha);
    material->SetSpecular(0.0f, 0.0f, 0.0f);
    material->SetAmbient(ambient.r, ambient.g, ambient.b);
    material->SetEmission(emission, emission, emission);
    const int index = AppendMaterial(material);
    if (index < 0)
        delete material;
    return index;
}

int koMaterialArray::AddRGBMaterialFromDiffuse(const RGBf& diffuse, bool culling, bool lighting,
                                               bool wireframe, float alpha, float emission)
{
    // Ambient is a quarter of the diffuse colour: a diffuse red of 0.8 gives 0.2.
    const RGBf ambient(diffuse.r * 0.25f, diffuse.g * 0.25f, diffuse.b * 0.25f);
    return AddRGBMaterial(diffuse, ambient, culling, lighting, wireframe, alpha, emission);
}

int koMaterialArray::AddShadowMaterial(float opacity)
{
    koMaterial* material = new koMaterial;
    material->SetCulling(true);
    // Unlit, so the black is not brightened by the emission or ambient terms of lighting.
    material->SetLighting(false);
    material->SetTransparent(true, false);
    // Black blended at opacity 0.3 leaves 70 percent of the colour behind it. An opacity of 0.05
    // or less draws nothing, because the alpha test set up by SetTransparent rejects it.
    material->SetDiffuse(0.0f, 0.0f, 0.0f, opacity);
    const int index = AppendMaterial(material);
    if (index < 0)
        delete material;
    return index;
}

void koMaterialArray::RemoveMaterial(koMaterial* material)
{
    RemoveValue(material);
}

int koMaterialArray::FindByDiffuse(const RGBAf& color) const
{
    // Null entries are skipped, and when several materials match, the lowest index is returned.
    for (int i = 0; i < GetSize(); i++)
        if (GetAt(i) && GetAt(i)->GetDiffuse() == color)
            return i;
    return -1;
}
