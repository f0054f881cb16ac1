#pragma once
// SPDX-License-Identifier: MIT
// A material: the drawing state that geometry shares (colours, culling, lighting, one texture,
// transparency, wireframe), all in one osg::StateSet. A material belongs to the one
// koMaterialArray that holds it; geometry that takes its state set keeps the state set alive.
// The material holds a counted reference to its texture's koImage, so the image it reports
// stays valid after the image cache lets it go.
#include "scene/koMaterialBase.h"

#include <osg/AlphaFunc>
#include <osg/BlendFunc>
#include <osg/Material>
#include <osg/StateSet>
#include <osg/Texture2D>
#include <osg/ref_ptr>

class koMaterial : public koMaterialBase
{
public:
    koMaterial();
    ~koMaterial() override;
    koMaterial(const koMaterial&) = delete;
    koMaterial& operator=(const koMaterial&) = delete;

    // Below 1, alpha also switches blending on (the render bin is left as it is).
    void SetDiffuse(float r, float g, float b, float a = 1.0f) override;
    RGBAf GetDiffuse() const override;
    void SetSpecular(float r, float g, float b) override;
    RGBf GetSpecular() const override;
    void SetAmbient(float r, float g, float b) override;
    RGBf GetAmbient() const override;
    void SetEmission(float r, float g, float b) override;
    RGBf GetEmission() const override;
    void SetCulling(bool on) override;
    bool GetCulling() const override;
    void SetLighting(bool on) override;
    bool GetLighting() const override;
    // The image's pixels on texture unit 0 (one texture object, made on the first call). A null
    // image changes nothing.
    void SetTexture(koImage* image) override;
    // On: blending with an alpha test (alpha > 0.05) in the transparent bin; off: no blending,
    // opaque bin. Additive: the blend factors ONE, ONE_MINUS_SRC_COLOR.
    void SetTransparent(bool on, bool additive = false) override;
    bool GetTransparent() const override;

    void SetWireframe(bool on);
    // Texture wrap GL_CLAMP (on) or GL_REPEAT; nothing without a texture.
    void SetClamp(bool on);
    // Minification GL_LINEAR_MIPMAP_LINEAR (on) or GL_LINEAR; nothing without a texture.
    void SetMipMap(bool on);
    // Uploads changed pixels again; nothing without a texture.
    void MarkTextureModified();
    // The image of the file through the image cache; false when it does not load.
    bool SetTextureFromFile(const char* utf8Path);

    osg::StateSet* GetOsgStateSet() const { return _stateSet.get(); }
    osg::Material* GetOsgMaterial() const { return _material.get(); }
    osg::Texture2D* GetOsgTexture() const { return _texture.get(); }
    koImage* GetImage() const { return _image.get(); }

private:
    osg::ref_ptr<koImage> _image;
    osg::ref_ptr<osg::Material> _material;
    osg::ref_ptr<osg::Texture2D> _texture;
    osg::ref_ptr<osg::StateSet> _stateSet;
    osg::ref_ptr<osg::BlendFunc> _blendFunc;
    osg::ref_ptr<osg::AlphaFunc> _alphaFunc;
};
