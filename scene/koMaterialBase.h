#pragma once
// SPDX-License-Identifier: MIT
// The material interface: colours (each applied to front and back faces), culling, lighting,
// one texture and transparency. koMaterial implements it over one osg::StateSet.
#include "geodata/koString.h"
#include "scene/RGBf.h"

class koImage;

class koMaterialBase
{
public:
    virtual ~koMaterialBase() = default;

    virtual void SetDiffuse(float r, float g, float b, float a = 1.0f) = 0;
    virtual RGBAf GetDiffuse() const = 0;
    virtual void SetSpecular(float r, float g, float b) = 0;
    virtual RGBf GetSpecular() const = 0;
    virtual void SetAmbient(float r, float g, float b) = 0;
    virtual RGBf GetAmbient() const = 0;
    virtual void SetEmission(float r, float g, float b) = 0;
    virtual RGBf GetEmission() const = 0;
    virtual void SetCulling(bool on) = 0;
    virtual bool GetCulling() const = 0;
    virtual void SetLighting(bool on) = 0;
    virtual bool GetLighting() const = 0;
    virtual void SetTexture(koImage* image) = 0;
    virtual void SetTransparent(bool on, bool additive = false) = 0;
    virtual bool GetTransparent() const = 0;

    void SetName(const char* name) { _name = name; }
    const koString& GetName() const { return _name; }

protected:
    koString _name;
};
