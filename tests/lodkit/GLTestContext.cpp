// A small unmapped X window with a legacy (compatibility) GLX context, made once per test
// process. Tests run under Xvfb when there is no display.
#include "lodkit/GLTestContext.h"

#include <GL/glx.h>
#include <X11/Xlib.h>

namespace
{
struct Context
{
    Display* display = nullptr;
    Window window = 0;
    GLXContext context = nullptr;

    Context()
    {
        display = XOpenDisplay(nullptr);
        if (!display)
            return;
        int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8,
                            GLX_BLUE_SIZE, 8, GLX_ALPHA_SIZE, 8, GLX_DEPTH_SIZE, 24, None};
        XVisualInfo* visual = glXChooseVisual(display, DefaultScreen(display), attributes);
        if (!visual)
            return;
        Window root = RootWindow(display, visual->screen);
        XSetWindowAttributes wa{};
        wa.colormap = XCreateColormap(display, root, visual->visual, AllocNone);
        window = XCreateWindow(display, root, 0, 0, 64, 64, 0, visual->depth, InputOutput,
                               visual->visual, CWColormap, &wa);
        context = glXCreateContext(display, visual, nullptr, True);
        XFree(visual);
    }
};
} // namespace

bool GLTestContext::MakeCurrent()
{
    static Context context;
    return context.context && glXMakeCurrent(context.display, context.window, context.context);
}
