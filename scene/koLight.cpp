// SPDX-License-Identifier: MIT
#include "scene/koLight.h"

#include "scene/koScene.h"

#include <osgUtil/SceneView>

// Wraps an osg::LightSource as a scene node and passes colours on to the osg::Light inside it. The
// constructor also enables the light's mode in the scene view's global state set, when there is
// one. Each setter checks the light source first, because DropNative clears it.
koLight::koLight()
{
    _lightSource = new osg::LightSource;
    SetNative(_lightSource);
    // Without a scene view there is no global state to switch the light on in.
    osgUtil::SceneView* view = SceneInstance()->GetSceneView();
    if (view && view->getGlobalStateSet())
        _lightSource->setStateSetModes(*view->getGlobalStateSet(), osg::StateAttribute::ON);
}

void koLight::SetDiffuse(const RGBf& c)
{
    if (_lightSource && _lightSource->getLight())
        _lightSource->getLight()->setDiffuse(osg::Vec4(c.r, c.g, c.b, 1.0f));
}

void koLight::SetAmbient(const RGBf& c)
{
    if (_lightSource && _lightSource->getLight())
        _lightSource->getLight()->setAmbient(osg::Vec4(c.r, c.g, c.b, 1.0f));
}

void koLight::SetSpecular(const RGBf& c)
{
    if (_lightSource && _lightSource->getLight())
        _lightSource->getLight()->setSpecular(osg::Vec4(c.r, c.g, c.b, 1.0f));
}

void koLight::CopyColorsFrom(const koLight* other)
{
    if (!other || !other->_lightSource || !_lightSource)
        return;
    // Both lights are fetched before anything is written, so a missing one leaves the target
    // unchanged.
    const osg::Light* from = other->_lightSource->getLight();
    osg::Light* to = _lightSource->getLight();
    if (!from || !to)
        return;
    to->setDiffuse(from->getDiffuse());
    to->setAmbient(from->getAmbient());
}

void koLight::DropNative()
{
    if (!IsOnlyOwner())
        return;
    // Cleared before the base class drops the node, so that later setter calls do nothing instead
    // of using a stale pointer.
    _lightSource = nullptr;
    koNode::DropNative();
}

koNode* koLight::Duplicate(bool)
{
    // The copy gets a light source of its own through the constructor; only the colours handled by
    // CopyColorsFrom are carried over.
    koLight* copy = new koLight;
    copy->CopyColorsFrom(this);
    return copy;
}
