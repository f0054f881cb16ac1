#pragma once
// A current OpenGL context for the kit's GL tests: one off-screen compatibility context per test
// process, made through the platform layer. Tests run under Xvfb when there is no display.
#include "platform/koGLContext.h"

#include <memory>

class GLTestContext
{
public:
    // Makes the process's test context current; false when no display or context is available.
    static bool MakeCurrent()
    {
        static std::unique_ptr<koGLContext> context = [] {
            koGLContextOptions options;
            options.kind = koGLContextOptions::Kind::Pbuffer;
            options.width = 64;
            options.height = 64;
            return koGLContext::Create(options);
        }();
        return context && context->MakeCurrent();
    }
};
