// SPDX-License-Identifier: MIT
#include "terrain/TextureUnitManager.h"

#include "scene/koScene.h"

#include "geodata/DebugLog.h"

#include <osg/GL>
#include <osg/GLExtensions>
#include <osgUtil/SceneView>

namespace
{
// OpenSceneGraph's extensions of the context the scene draws into. They are only made while an
// OpenGL context is current: made without one they would hold nothing and stay cached for the
// context id.
const osg::GLExtensions* DrawingExtensions()
{
    unsigned int contextID = 0;
    if (koScene* scene = SceneInstance())
    {
        if (osgUtil::SceneView* view = scene->GetSceneView())
        {
            if (view->getState())
                contextID = view->getState()->getContextID();
        }
    }
    if (const osg::GLExtensions* existing = osg::GLExtensions::Get(contextID, false))
        return existing;
    if (!glGetString(GL_VERSION))
        return nullptr;
    return osg::GLExtensions::Get(contextID, true);
}
} // namespace

int GraphicsTextureUnitCount()
{
    const osg::GLExtensions* extensions = DrawingExtensions();
    if (!extensions)
        return -1;
    // OpenSceneGraph 3.6 reports the combined image units of the shader pipeline here (192 on
    // Mesa); the fixed-function texturing and texture generation the terrain's overlays use
    // reach only as far as the texture coordinate sets.
    int units = extensions->glMaxTextureUnits;
    if (extensions->glMaxTextureCoords > 0 && extensions->glMaxTextureCoords < units)
        units = extensions->glMaxTextureCoords;
    return units;
}

int GraphicsMaxTextureSize()
{
    const osg::GLExtensions* extensions = DrawingExtensions();
    return extensions && extensions->maxTextureSize > 0 ? extensions->maxTextureSize : 0;
}

TextureUnitManager::TextureUnitManager() = default;
TextureUnitManager::~TextureUnitManager() = default;

void TextureUnitManager::Initialize()
{
    const int count = GraphicsTextureUnitCount();
    if (count < 0)
        GlobalLog.Logf("TextureUnitManager: no texture-unit count from the graphics context, using 4\n");
    InitializeWithCount(count);
}

void TextureUnitManager::InitializeWithCount(int reportedCount)
{
    _unitCount = reportedCount < 0 ? 4 : reportedCount;
    _inUse.reset(_unitCount > 0 ? new unsigned char[_unitCount]() : nullptr);
    _initialized = true;
}

int TextureUnitManager::ReserveUnit()
{
    if (!_initialized)
        Initialize();
    for (int unit = 0; unit < _unitCount; ++unit)
    {
        if (!_inUse[unit])
        {
            _inUse[unit] = 1;
            return unit;
        }
    }
    return -1;
}
