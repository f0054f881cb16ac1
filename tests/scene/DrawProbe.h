#pragma once
// SPDX-License-Identifier: MIT
// Draws one scene-graph node into an off-screen OpenGL context on the test display (Xvfb under
// scripts/test) with an orthographic camera looking down -z at the square -1..1, and reads
// pixels back. Each probe has a context id of its own, so no GL names leak between probes.
#include "platform/koFile.h"
#include "platform/koGLContext.h"

#include <gtest/gtest.h>

#include <osg/ContextData>
#include <osg/FrameStamp>
#include <osg/GL>
#include <osg/Node>
#include <osgUtil/SceneView>

#include <array>
#include <memory>

class DrawProbe
{
public:
    static constexpr int Size = 64;

    // False (with the reason in the test log) when no context could be had.
    bool Open()
    {
        koGLContextOptions options;
        options.kind = koGLContextOptions::Kind::Pbuffer;
        options.visible = false;
        options.width = Size;
        options.height = Size;
        _context = koGLContext::Create(options);
        if (!_context)
        {
            ADD_FAILURE() << koPlatformLastError();
            return false;
        }
        if (!_context->MakeCurrent())
        {
            ADD_FAILURE() << koPlatformLastError();
            return false;
        }
        _view = new osgUtil::SceneView;
        _view->setDefaults();
        _view->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
        _view->setLightingMode(osgUtil::SceneView::NO_SCENEVIEW_LIGHT);
        _view->getState()->setContextID(osg::ContextData::createNewContextID());
        _view->setViewport(0, 0, Size, Size);
        _view->setClearColor(osg::Vec4(0, 0, 0, 1));
        _view->setProjectionMatrixAsOrtho(-1, 1, -1, 1, -10, 10);
        _view->setViewMatrix(osg::Matrix::identity());
        return true;
    }

    ~DrawProbe()
    {
        if (_view && _context && _context->MakeCurrent())
        {
            _view->releaseAllGLObjects();
            _view->flushAllDeletedGLObjects();
        }
        _view = nullptr;
        _context.reset();
    }

    // One frame of the node, finished so that pixels can be read.
    void Draw(osg::Node* node)
    {
        _view->setSceneData(node);
        osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
        stamp->setFrameNumber(_frame++);
        _view->setFrameStamp(stamp.get());
        if (!_extensionsReady)
        {
            _view->getState()->initializeExtensionProcs();
            _extensionsReady = true;
        }
        _view->update();
        _view->cull();
        _view->draw();
        glFinish();
    }

    // The pixel at scene position (x, y) in -1..1.
    std::array<int, 4> PixelAt(float x, float y) const
    {
        const int px = static_cast<int>((x + 1.0f) * 0.5f * Size);
        const int py = static_cast<int>((y + 1.0f) * 0.5f * Size);
        unsigned char rgba[4] = {0, 0, 0, 0};
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(px < Size ? px : Size - 1, py < Size ? py : Size - 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                     rgba);
        return {rgba[0], rgba[1], rgba[2], rgba[3]};
    }

private:
    std::unique_ptr<koGLContext> _context;
    osg::ref_ptr<osgUtil::SceneView> _view;
    bool _extensionsReady = false;
    unsigned int _frame = 0;
};
