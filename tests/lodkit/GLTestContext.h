#pragma once
// A current OpenGL context for one of the kit's GL tests: a compatibility context on a hidden
// window, made through the platform layer, current while the object lives and released with it.
// (A pbuffer drawable made the leak checker's exit scan crash now and then after drawing.) Tests
// run under Xvfb when there is no display.
#include "platform/koGLContext.h"

#include <GL/gl.h>

#include <memory>

class GLTestContext
{
public:
    // Creates the context and makes it current; false when no display or context is available.
    bool MakeCurrent()
    {
        koGLContextOptions options;
        options.kind = koGLContextOptions::Kind::Window;
        options.visible = false;
        options.width = 64;
        options.height = 64;
        _context = koGLContext::Create(options);
        return _context && _context->MakeCurrent();
    }

    ~GLTestContext()
    {
        if (_context)
        {
            glFinish();
            _context.reset();
        }
    }

private:
    std::unique_ptr<koGLContext> _context;
};
