#pragma once
// SPDX-License-Identifier: MIT
// A light over an osg::LightSource; its light is switched on in the scene's global state, so it
// lights everything drawn.
#include "scene/koNode.h"

#include <osg/LightSource>

class koLight : public koNode
{
public:
    // A new light source. Its light is switched on in the scene view's global state when the
    // scene is set up; before that it is only made.
    koLight();

    // The light's colours, alpha 1.
    void SetDiffuse(const RGBf& color);
    void SetAmbient(const RGBf& color);
    void SetSpecular(const RGBf& color);
    // Diffuse and ambient (not specular) of the other light.
    void CopyColorsFrom(const koLight* other);

    osg::LightSource* GetOsgLightSource() const { return _lightSource; }

    void DropNative() override;
    koNode* Duplicate(bool deep) override;

protected:
    ~koLight() override = default;

private:
    osg::LightSource* _lightSource = nullptr;
};
