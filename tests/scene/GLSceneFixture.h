#pragma once
// SPDX-License-Identifier: MIT
// A test fixture that draws through the scene into a real OpenGL context on the test display
// (Xvfb under scripts/test): a hidden window of Width x Height made current, the scene set up
// and sized, frames drawn with UpdateFrame and the back buffer read back before the swap.
#include "scene/koScene.h"
#include "scene/koWindow.h"

#include "platform/koFile.h"
#include "platform/koGLContext.h"

#include <gtest/gtest.h>

#include <osg/GL>
#include <osgUtil/SceneView>

#include <cmath>

#include <array>
#include <memory>

class GLSceneFixture : public ::testing::Test
{
public:
    static constexpr int Width = 64;
    static constexpr int Height = 48;

protected:
    void SetUp() override
    {
        koGLContextOptions options;
        options.kind = koGLContextOptions::Kind::Window;
        options.visible = false;
        options.width = Width;
        options.height = Height;
        _context = koGLContext::Create(options);
        ASSERT_TRUE(_context) << koPlatformLastError();
        ASSERT_TRUE(_context->MakeCurrent()) << koPlatformLastError();
        _scene = SceneInstance();
        ASSERT_TRUE(_scene->Setup(false, 0));
        _scene->ResizeWindow(Width, Height, nullptr);
    }

    void TearDown() override
    {
        if (_scene)
        {
            _scene->SetRootGroup(nullptr);
            _scene->Shutdown();
        }
        _context.reset();
    }

    // One frame through the scene, finished so that the pixels can be read.
    void DrawFrame()
    {
        _scene->UpdateFrame();
        glFinish();
    }

    // The pixel at (x, y), y from the top as in window coordinates.
    std::array<int, 3> Pixel(int x, int y) const
    {
        unsigned char rgba[4] = {0, 0, 0, 0};
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, Height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return {rgba[0], rgba[1], rgba[2]};
    }

    // The window pixel (from the top) of a world point, as last drawn.
    std::array<int, 2> ToPixel(const FPoint3& p) const
    {
        osg::Vec3 window;
        EXPECT_TRUE(_scene->GetSceneView()->projectObjectIntoWindow(osg::Vec3(p.x, p.y, p.z), window));
        return {int(std::lround(window.x())), Height - 1 - int(std::lround(window.y()))};
    }

    std::unique_ptr<koGLContext> _context;
    koScene* _scene = nullptr;
};
