#pragma once
// SPDX-License-Identifier: MIT
// An OpenGL rendering context and the drawable it renders into: a window (child of a given
// parent window, or a top-level window) or an off-screen pbuffer. The pixel format is fixed:
// double-buffered RGBA with 8 bits per colour channel, the deepest depth buffer offered (32
// bits when available), optionally stereo; the context is a compatibility-profile context, so
// immediate-mode drawing works. No window-system type appears in this interface: the native
// display and drawable are handed out as opaque values for the window layer.
#include <memory>

struct koGLContextOptions
{
    enum class Kind
    {
        Window,   // an X window made with the chosen visual
        Pbuffer,  // an off-screen drawable, never shown
    };
    Kind kind = Kind::Window;
    int width = 640;
    int height = 480;
    // Native parent window for a Window (0: the screen's root window).
    unsigned long parentWindow = 0;
    // Map (show) the window once created.
    bool visible = true;
    // Ask for a stereo (quad-buffer) format; creation fails when none is offered.
    bool stereo = false;
    // Display to connect to (null: the DISPLAY environment variable).
    const char* displayName = nullptr;
    // Window title for a top-level window (null: none).
    const char* title = nullptr;
    // Select input and structure events on the window. Off, the window takes no events of its
    // own: pointer and key events pass to the parent window, whose owner handles them.
    bool selectInput = true;
};

// What the chosen pixel format offers.
struct koGLPixelFormat
{
    int redBits = 0, greenBits = 0, blueBits = 0, alphaBits = 0;
    int depthBits = 0;
    int stencilBits = 0;
    bool doubleBuffered = false;
    bool stereo = false;
};

class koGLContext
{
public:
    // Opens the display, chooses the pixel format, creates the drawable and the context.
    // Returns null on failure and keeps the reason for koPlatformLastError(). The context is
    // not made current.
    static std::unique_ptr<koGLContext> Create(const koGLContextOptions& options);

    // Releases the context (made not current first when it is current on this thread) and the
    // drawable. The display connection stays open for other contexts on the same display.
    ~koGLContext();

    koGLContext(const koGLContext&) = delete;
    koGLContext& operator=(const koGLContext&) = delete;

    // Makes the context current on the calling thread with its drawable. False on failure.
    bool MakeCurrent();
    // Leaves no context current on the calling thread.
    bool ReleaseCurrent();
    // True when this context is current on the calling thread.
    bool IsCurrent() const;
    // Shows the back buffer (a window); nothing for a pbuffer.
    void SwapBuffers();

    // Resizes the window (a pbuffer keeps its size). False for a pbuffer or a size below 1.
    bool Resize(int width, int height);
    // The drawable's current size in pixels.
    void GetSize(int& width, int& height) const;

    const koGLPixelFormat& PixelFormat() const { return _format; }
    koGLContextOptions::Kind Kind() const { return _kind; }

    // The native display connection (an X Display*) and drawable (window or pbuffer id).
    void* NativeDisplay() const;
    unsigned long NativeDrawable() const;
    // The native window for event handling (0 for a pbuffer).
    unsigned long NativeWindow() const;

private:
    koGLContext();
    struct Impl;
    std::unique_ptr<Impl> _impl;
    koGLPixelFormat _format;
    koGLContextOptions::Kind _kind = koGLContextOptions::Kind::Window;
};
