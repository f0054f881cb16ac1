// SPDX-License-Identifier: MIT
// The OpenGL context over X11 and GLX 1.3: a frame-buffer configuration chosen by hand from
// the offered ones, a window made with its visual (X cannot change a window's pixel format
// later) or a pbuffer, and a legacy-created context, which is a compatibility-profile context.
// X protocol errors during creation are caught and kept as the platform's last error. Contexts
// share one display connection per display name, kept open for the life of the process: an X
// server resets when its last client leaves, and a connection closed and reopened at once would
// meet the server in the middle of its reset.
#include "platform/koGLContext.h"

#include "platform/koFile.h"

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace
{
// X error handlers are process-wide; creation swaps one in under this lock and records the
// first error it sees.
std::mutex g_errorMutex;
// 0 means no error since the trap was set. It is reset and read while an XErrorTrap holds
// g_errorMutex.
int g_lastXError = 0;

// Runs inside Xlib while a trap is set. Only the first error is kept, since later ones are often
// just its consequences, and returning lets the program go on where Xlib's default handler would
// end it.
int RecordXError(Display* display, XErrorEvent* event)
{
    if (!g_lastXError)
    {
        // An error code of 0 is stored as -1 so that the flag still reads as "an error arrived".
        g_lastXError = event->error_code ? event->error_code : -1;
        char text[256] = {0};
        XGetErrorText(display, event->error_code, text, sizeof(text) - 1);
        std::string msg = "X error: ";
        msg += text;
        koPlatformSetLastError(msg.c_str());
    }
    return 0;
}

// Catches X errors for the length of a scope. X reports errors asynchronously, so each end of the
// scope is marked by an XSync. The lock is a member: it is taken before the constructor's body and
// released after the destructor's body, so the handler is swapped and restored under it. A second
// trap on the same thread would lock the mutex twice, so traps must not be nested.
class XErrorTrap
{
public:
    explicit XErrorTrap(Display* display) : _display(display), _lock(g_errorMutex)
    {
        // Errors of requests made before the trap go to the handler that was there before, not to
        // this one.
        XSync(_display, False);
        g_lastXError = 0;
        _previous = XSetErrorHandler(RecordXError);
    }
    ~XErrorTrap()
    {
        // Errors still on their way must arrive while RecordXError is installed; after the next
        // line they would reach the previous handler.
        XSync(_display, False);
        XSetErrorHandler(_previous);
    }
    // True when an X error arrived since the trap was set (the request queue is flushed first).
    bool Failed()
    {
        XSync(_display, False);
        return g_lastXError != 0;
    }

private:
    Display* _display;
    std::lock_guard<std::mutex> _lock;
    int (*_previous)(Display*, XErrorEvent*) = nullptr;
};

// Finds or opens the connection for a display name. The mutex is held throughout, the waits
// included, so two threads cannot open the same display twice. A failure is not remembered, and
// the next call tries again.
Display* SharedDisplay(const char* name)
{
    static std::mutex mutex;
    // Allocated and never deleted, so the map is not destroyed at exit while other static objects
    // may still release contexts.
    static std::map<std::string, Display*>* displays = new std::map<std::string, Display*>;
    std::lock_guard<std::mutex> lock(mutex);
    const std::string key = name ? name : "";
    auto found = displays->find(key);
    if (found != displays->end())
        return found->second;
    // XInitThreads has to run before the first connection is opened; the static makes it run once.
    static bool threadsInitialised = XInitThreads() != 0;
    (void)threadsInitialised;
    // A server in the middle of a reset refuses connections for a moment.
    Display* display = nullptr;
    // Ten attempts with 100 ms before each but the first: an unreachable display is given up after
    // about 0.9 seconds of waiting.
    for (int attempt = 0; attempt < 10 && !display; ++attempt)
    {
        if (attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        display = XOpenDisplay(name);
    }
    if (display)
        (*displays)[key] = display;
    return display;
}

// Gives 0 when the query fails, because the result is not checked and value keeps its start value.
int Attrib(Display* display, GLXFBConfig config, int attribute)
{
    int value = 0;
    glXGetFBConfigAttrib(display, config, attribute, &value);
    return value;
}

void Fail(const char* text)
{
    koPlatformSetLastError(text);
}
} // namespace

// Owns the server-side objects of one context but not the display connection, which is shared. A
// window context fills window, colormap and glxWindow; a pbuffer context fills only pbuffer.
struct koGLContext::Impl
{
    Display* display = nullptr;
    GLXFBConfig config = nullptr;
    GLXContext context = nullptr;
    Window window = 0;
    Colormap colormap = 0;
    GLXWindow glxWindow = 0;
    GLXPbuffer pbuffer = 0;
    int width = 0;
    int height = 0;

    // The GLX drawable, which for a window is the GLXWindow and not the id of the X window under
    // it.
    GLXDrawable Drawable() const { return pbuffer ? pbuffer : glxWindow; }

    // Releases whatever has been created, so it also serves a context that Create gave up halfway.
    // The order runs from user to used: the context, then the GLX drawable, then the X window it
    // wraps, then the colormap the window refers to. The reset at the end makes a second call
    // return at the display check.
    void Destroy()
    {
        if (!display)
            return;
        // Only the calling thread's current context is looked at here.
        if (context && glXGetCurrentContext() == context)
            glXMakeContextCurrent(display, None, None, nullptr);
        if (context)
            glXDestroyContext(display, context);
        if (glxWindow)
            glXDestroyWindow(display, glxWindow);
        if (pbuffer)
            glXDestroyPbuffer(display, pbuffer);
        if (window)
            XDestroyWindow(display, window);
        if (colormap)
            XFreeColormap(display, colormap);
        // Wait until the server has done it: the parent window may belong to another connection,
        // which could otherwise destroy it (and this window with it) first.
        XSync(display, False);
        *this = Impl();
    }
};

koGLContext::koGLContext() : _impl(new Impl) {}

koGLContext::~koGLContext()
{
    _impl->Destroy();
}

// Each early return destroys result, whose destructor releases what was made up to then. The trap
// is declared later than result and so ends first: that clean-up runs under the previous X error
// handler, where a request for an id the server never created could end the process. The failure
// branches therefore zero the id that failed before they return.
std::unique_ptr<koGLContext> koGLContext::Create(const koGLContextOptions& options)
{
    if (options.width < 1 || options.height < 1)
    {
        Fail("invalid context size");
        return nullptr;
    }
    std::unique_ptr<koGLContext> result(new koGLContext);
    Impl& impl = *result->_impl;
    result->_kind = options.kind;

    impl.display = SharedDisplay(options.displayName);
    if (!impl.display)
    {
        Fail("cannot open the X display");
        return nullptr;
    }
    Display* dpy = impl.display;
    const int screen = DefaultScreen(dpy);

    int glxMajor = 0, glxMinor = 0;
    // Frame-buffer configurations, pbuffers and GLX windows came with GLX 1.3: 1.2 is refused,
    // 1.3, 1.4 and 2.0 pass.
    if (!glXQueryVersion(dpy, &glxMajor, &glxMinor) || glxMajor < 1 ||
        (glxMajor == 1 && glxMinor < 3))
    {
        Fail("GLX 1.3 is not available on this display");
        return nullptr;
    }

    const bool pbuffer = options.kind == koGLContextOptions::Kind::Pbuffer;
    // The colour and depth sizes are minimums, while double buffering and stereo must match
    // exactly. GLX_DONT_CARE is an unsigned all-ones value and needs the cast to stand in a list
    // of int.
    const int wanted[] = {
        GLX_X_RENDERABLE, pbuffer ? static_cast<int>(GLX_DONT_CARE) : True,
        GLX_DRAWABLE_TYPE, pbuffer ? GLX_PBUFFER_BIT : GLX_WINDOW_BIT,
        GLX_RENDER_TYPE, GLX_RGBA_BIT,
        GLX_DOUBLEBUFFER, True,
        GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8,
        GLX_DEPTH_SIZE, 1,
        GLX_STEREO, options.stereo ? True : False,
        None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(dpy, screen, wanted, &count);

    // Exactly 24 colour bits, the deepest depth buffer (32 preferred), a window visual of the
    // screen's own depth when there is a choice, and the fewest stencil bits.
    int best = -1;
    int bestScore = -1;
    for (int i = 0; i < count; ++i)
    {
        GLXFBConfig c = configs[i];
        // The request above also lets deeper channels through, such as 10 bits, so exactly 8 is
        // checked here.
        if (Attrib(dpy, c, GLX_RED_SIZE) != 8 || Attrib(dpy, c, GLX_GREEN_SIZE) != 8 ||
            Attrib(dpy, c, GLX_BLUE_SIZE) != 8 || !Attrib(dpy, c, GLX_DOUBLEBUFFER))
            continue;
        if (options.stereo && !Attrib(dpy, c, GLX_STEREO))
            continue;
        // Depth counts 100 a bit, and the other points add up to 18 at most, so one more depth bit
        // outweighs them. A 24-bit depth buffer on the screen's own depth scores 2418 without
        // stencil and 2410 with 8 stencil bits; a 32-bit one scores at least 3200.
        int score = Attrib(dpy, c, GLX_DEPTH_SIZE) * 100;
        if (!pbuffer)
        {
            XVisualInfo* vi = glXGetVisualFromFBConfig(dpy, c);
            if (!vi)
                continue;
            if (vi->depth == DefaultDepth(dpy, screen))
                score += 10;
            XFree(vi);
        }
        score += 8 - std::min(8, Attrib(dpy, c, GLX_STENCIL_SIZE));
        // A tie keeps the earlier configuration, and so the order glXChooseFBConfig returned.
        if (score > bestScore)
        {
            bestScore = score;
            best = i;
        }
    }
    if (best < 0)
    {
        if (configs)
            XFree(configs);
        Fail(options.stereo ? "no stereo RGBA pixel format with a depth buffer is offered"
                            : "no double-buffered RGBA pixel format with a depth buffer is offered");
        return nullptr;
    }
    impl.config = configs[best];
    // Frees only the array; the chosen configuration handle stays valid.
    XFree(configs);

    koGLPixelFormat& f = result->_format;
    // Read back from the configuration, since it may offer more than was asked for: the depth
    // request was only 1 bit.
    f.redBits = Attrib(dpy, impl.config, GLX_RED_SIZE);
    f.greenBits = Attrib(dpy, impl.config, GLX_GREEN_SIZE);
    f.blueBits = Attrib(dpy, impl.config, GLX_BLUE_SIZE);
    f.alphaBits = Attrib(dpy, impl.config, GLX_ALPHA_SIZE);
    f.depthBits = Attrib(dpy, impl.config, GLX_DEPTH_SIZE);
    f.stencilBits = Attrib(dpy, impl.config, GLX_STENCIL_SIZE);
    f.doubleBuffered = Attrib(dpy, impl.config, GLX_DOUBLEBUFFER) != 0;
    f.stereo = Attrib(dpy, impl.config, GLX_STEREO) != 0;

    XErrorTrap trap(dpy);
    if (pbuffer)
    {
        const int attribs[] = {GLX_PBUFFER_WIDTH, options.width, GLX_PBUFFER_HEIGHT,
                               options.height, GLX_PRESERVED_CONTENTS, True, None};
        impl.pbuffer = glXCreatePbuffer(dpy, impl.config, attribs);
        if (!impl.pbuffer || trap.Failed())
        {
            // When an X error was recorded, its text is already the last error and says more than
            // the general one.
            if (!g_lastXError)
                Fail("cannot create the pbuffer");
            impl.pbuffer = 0;
            return nullptr;
        }
    }
    else
    {
        XVisualInfo* vi = glXGetVisualFromFBConfig(dpy, impl.config);
        const Window parent = options.parentWindow ? static_cast<Window>(options.parentWindow)
                                                   : RootWindow(dpy, vi->screen);
        // A window whose visual differs from its parent's cannot inherit the parent's colormap, so
        // one is made for the chosen visual.
        impl.colormap = XCreateColormap(dpy, RootWindow(dpy, vi->screen), vi->visual, AllocNone);
        XSetWindowAttributes swa = {};
        swa.colormap = impl.colormap;
        // Without an explicit border pixel the border is copied from the parent, and X refuses the
        // window with BadMatch when the depths differ.
        swa.border_pixel = 0;
        // With no background the server does not paint over the window before the next drawn
        // frame, which avoids flicker.
        swa.background_pixmap = None;
        swa.event_mask = options.selectInput
                              ? ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask |
                                    ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                                    FocusChangeMask
                              : NoEventMask;
        impl.window = XCreateWindow(dpy, parent, 0, 0, options.width, options.height, 0, vi->depth,
                                    InputOutput, vi->visual,
                                    CWColormap | CWBorderPixel | CWBackPixmap | CWEventMask, &swa);
        XFree(vi);
        // XCreateWindow returns an id before the server has seen the request, so only the trap can
        // tell whether the window exists.
        if (trap.Failed())
        {
            impl.window = 0;
            return nullptr;
        }
        if (options.title && !options.parentWindow)
            XStoreName(dpy, impl.window, options.title);
        impl.glxWindow = glXCreateWindow(dpy, impl.config, impl.window, nullptr);
        if (!impl.glxWindow || trap.Failed())
        {
            if (!g_lastXError)
                Fail("cannot create the GLX window");
            impl.glxWindow = 0;
            return nullptr;
        }
        if (options.visible)
            XMapWindow(dpy, impl.window);
    }

    impl.context = glXCreateNewContext(dpy, impl.config, GLX_RGBA_TYPE, nullptr, True);
    if (!impl.context || trap.Failed())
    {
        if (!g_lastXError)
            Fail("cannot create the OpenGL context");
        impl.context = nullptr;
        return nullptr;
    }
    // Stored for GetSize, which has no X window to ask in the case of a pbuffer.
    impl.width = options.width;
    impl.height = options.height;
    return result;
}

bool koGLContext::MakeCurrent()
{
    const GLXDrawable d = _impl->Drawable();
    if (!glXMakeContextCurrent(_impl->display, d, d, _impl->context))
    {
        Fail("cannot make the OpenGL context current");
        return false;
    }
    return true;
}

// Clears whatever context is current on this thread, even if it is not this one.
bool koGLContext::ReleaseCurrent()
{
    if (!glXMakeContextCurrent(_impl->display, None, None, nullptr))
    {
        Fail("cannot release the OpenGL context");
        return false;
    }
    return true;
}

bool koGLContext::IsCurrent() const
{
    return _impl->context && glXGetCurrentContext() == _impl->context;
}

void koGLContext::SwapBuffers()
{
    // glxWindow stays 0 for a pbuffer, which makes this call do nothing there.
    if (_impl->glxWindow)
        glXSwapBuffers(_impl->display, _impl->glxWindow);
}

bool koGLContext::Resize(int width, int height)
{
    if (!_impl->window || width < 1 || height < 1)
        return false;
    XResizeWindow(_impl->display, _impl->window, static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
    // Xlib only queues the request; the flush sends it without waiting for the server to carry it
    // out.
    XFlush(_impl->display);
    _impl->width = width;
    _impl->height = height;
    return true;
}

// Asks the server for a window's size, because a user or window manager can change it without
// Resize. The stored size answers for a pbuffer or when the query fails.
void koGLContext::GetSize(int& width, int& height) const
{
    width = _impl->width;
    height = _impl->height;
    if (_impl->window)
    {
        XWindowAttributes attrs;
        if (XGetWindowAttributes(_impl->display, _impl->window, &attrs))
        {
            width = attrs.width;
            height = attrs.height;
        }
    }
}

void* koGLContext::NativeDisplay() const
{
    return _impl->display;
}

unsigned long koGLContext::NativeDrawable() const
{
    return _impl->Drawable();
}

unsigned long koGLContext::NativeWindow() const
{
    return _impl->window;
}
