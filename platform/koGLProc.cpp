// OpenGL procedure lookup through GLX.
#include "platform/koGLProc.h"

#include <GL/glx.h>

void* koGetGLProcAddress(const char* name)
{
    if (!name || !*name)
        return nullptr;
    return reinterpret_cast<void*>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
}
