// SPDX-License-Identifier: MIT
#include "scene/koMaterial.h"

#include "scene/koImage.h"

#include <osg/PolygonMode>

namespace
{
// Keeps a material's drawing state in one osg::StateSet, which the setters change in place, so
// geometry sharing the set sees each change. Colours go to the osg::Material attached to that set,
// while the switches are modes of the set itself. The texture, blend function and alpha function
// are made when first needed and then reused. SetTexture has to come before the wrap, filter and
// refresh calls, which otherwise do nothing. Colours are written to both faces, so the getters can
// read the front one alone.
const osg::Material::Face kBoth = osg::Material::FRONT_AND_BACK;

RGBf ToRGB(const osg::Vec4& c)
{
    return RGBf(c.r(), c.g(), c.b());
}

bool ModeOn(const osg::StateSet* state, GLenum mode)
{
    // The value is a bit mask: ON combined with OVERRIDE still counts as on. A mode that was never
    // set reads as INHERIT, which lacks the ON bit, so the answer is false.
    return (state->getMode(mode) & osg::StateAttribute::ON) != 0;
}
} // namespace

koMaterial::koMaterial() : _material(new osg::Material), _stateSet(new osg::StateSet)
{
    // The state set holds this same material object, so later colour changes need no new
    // attachment.
    _stateSet->setAttributeAndModes(_material.get(), osg::StateAttribute::ON);
    _stateSet->setMode(GL_DEPTH_TEST, osg::StateAttribute::ON);
}

koMaterial::~koMaterial() = default;

void koMaterial::SetDiffuse(float r, float g, float b, float a)
{
    _material->setDiffuse(kBoth, osg::Vec4(r, g, b, a));
    // An alpha of 1 leaves blending as it was, so a material made transparent earlier stays so;
    // SetTransparent(false) is what switches blending off.
    if (a < 1.0f)
        _stateSet->setMode(GL_BLEND, osg::StateAttribute::ON);
}

RGBAf koMaterial::GetDiffuse() const
{
    const osg::Vec4& c = _material->getDiffuse(osg::Material::FRONT);
    return RGBAf(c.r(), c.g(), c.b(), c.a());
}

void koMaterial::SetSpecular(float r, float g, float b)
{
    _material->setSpecular(kBoth, osg::Vec4(r, g, b, 1.0f));
}

RGBf koMaterial::GetSpecular() const
{
    return ToRGB(_material->getSpecular(osg::Material::FRONT));
}

void koMaterial::SetAmbient(float r, float g, float b)
{
    _material->setAmbient(kBoth, osg::Vec4(r, g, b, 1.0f));
}

RGBf koMaterial::GetAmbient() const
{
    return ToRGB(_material->getAmbient(osg::Material::FRONT));
}

void koMaterial::SetEmission(float r, float g, float b)
{
    _material->setEmission(kBoth, osg::Vec4(r, g, b, 1.0f));
}

RGBf koMaterial::GetEmission() const
{
    return ToRGB(_material->getEmission(osg::Material::FRONT));
}

void koMaterial::SetCulling(bool on)
{
    _stateSet->setMode(GL_CULL_FACE, on ? osg::StateAttribute::ON : osg::StateAttribute::OFF);
}

bool koMaterial::GetCulling() const
{
    return ModeOn(_stateSet.get(), GL_CULL_FACE);
}

void koMaterial::SetLighting(bool on)
{
    _stateSet->setMode(GL_LIGHTING, on ? osg::StateAttribute::ON : osg::StateAttribute::OFF);
}

bool koMaterial::GetLighting() const
{
    return ModeOn(_stateSet.get(), GL_LIGHTING);
}

bool koMaterial::GetTransparent() const
{
    return ModeOn(_stateSet.get(), GL_BLEND);
}

void koMaterial::SetTexture(koImage* image)
{
    if (!image)
        return;
    // Reusing the texture object keeps the wrap and filter settings when the image is replaced.
    if (!_texture)
        _texture = new osg::Texture2D;
    _texture->setImage(image->GetOsgImage());
    // Takes a reference of its own, so the caller may release the image after this call.
    _image = image;
    _stateSet->setTextureAttributeAndModes(0, _texture.get(), osg::StateAttribute::ON);
}

void koMaterial::SetTransparent(bool on, bool additive)
{
    if (on)
    {
        if (!_blendFunc)
            _blendFunc = new osg::BlendFunc;
        _stateSet->setAttributeAndModes(_blendFunc.get(), osg::StateAttribute::ON);
        if (!_alphaFunc)
            _alphaFunc = new osg::AlphaFunc;
        // Nearly clear pixels are discarded and so write no depth: an 8-bit alpha of 12 (0.047) is
        // dropped, 13 (0.051) is drawn.
        _alphaFunc->setFunction(osg::AlphaFunc::GREATER, 0.05f);
        _stateSet->setAttributeAndModes(_alphaFunc.get(), osg::StateAttribute::ON);
        _stateSet->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
    }
    else
    {
        _stateSet->setMode(GL_BLEND, osg::StateAttribute::OFF);
        _stateSet->setRenderingHint(osg::StateSet::OPAQUE_BIN);
    }
    if (additive)
    {
        if (!_blendFunc)
            _blendFunc = new osg::BlendFunc;
        // Source 0.5 over 0.6 gives 0.5 + 0.6 x 0.5 = 0.8, so bright layers approach 1 without
        // passing it.
        _blendFunc->setFunction(GL_ONE, GL_ONE_MINUS_SRC_COLOR);
        // Attaches the factors without touching the GL_BLEND mode, so additive without on leaves
        // blending off.
        _stateSet->setAttribute(_blendFunc.get());
    }
}

void koMaterial::SetWireframe(bool on)
{
    if (!on)
        return;
    osg::ref_ptr<osg::PolygonMode> mode =
        new osg::PolygonMode(osg::PolygonMode::FRONT_AND_BACK, osg::PolygonMode::LINE);
    // OVERRIDE makes line drawing win over polygon modes set further down the scene graph, unless
    // those are PROTECTED.
    _stateSet->setAttributeAndModes(mode.get(), osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
}

void koMaterial::SetClamp(bool on)
{
    if (!_texture)
        return;
    const osg::Texture::WrapMode mode = on ? osg::Texture::CLAMP : osg::Texture::REPEAT;
    _texture->setWrap(osg::Texture::WRAP_S, mode);
    _texture->setWrap(osg::Texture::WRAP_T, mode);
}

void koMaterial::SetMipMap(bool on)
{
    if (!_texture)
        return;
    _texture->setFilter(osg::Texture::MIN_FILTER,
                        on ? osg::Texture::LINEAR_MIPMAP_LINEAR : osg::Texture::LINEAR);
}

void koMaterial::MarkTextureModified()
{
    if (!_texture)
        return;
    // Discards the texture object so that it is built again at the next draw; dirty() then raises
    // the image's modified count for whatever else shares the image.
    _texture->dirtyTextureObject();
    if (osg::Image* image = _texture->getImage())
        image->dirty();
}

bool koMaterial::SetTextureFromFile(const char* utf8Path)
{
    koImage* image = LoadCachedImage(utf8Path, true, nullptr);
    if (!image)
        return false;
    SetTexture(image);
    // Gives back the reference from LoadCachedImage, which is possible only now that SetTexture
    // has taken its own.
    image->Release();
    return true;
}
