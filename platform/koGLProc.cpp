// SPDX-License-Identifier: MIT
// Extension procedures through GLX.
#include "platform/koGLProc.h"

#include <GL/gl.h>
#include <GL/glx.h>

#include <cstring>

koGLProc koGetGLProcAddress(const char* name)
{
    if (!name || !*name)
        return nullptr;
    return glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name));
}

// Only whole entries count: in "GL_EXT_texture3D GL_EXT_texture" the name "GL_EXT_texture" is
// first found before "3D" and passed over, then matched at the end.
bool koExtensionInList(const char* extensionList, const char* name)
{
    if (!extensionList || !name || !*name || std::strchr(name, ' '))
        return false;
    const size_t len = std::strlen(name);
    const char* p = extensionList;
    while ((p = std::strstr(p, name)) != nullptr)
    {
        const bool startOk = p == extensionList || p[-1] == ' ';
        const bool endOk = p[len] == ' ' || p[len] == '\0';
        if (startOk && endOk)
            return true;
        // Skipping the whole match loses nothing: the name has no space, so no entry can start
        // inside it.
        p += len;
    }
    return false;
}

bool koHasGLExtension(const char* name)
{
    // glGetString needs a current context.
    if (!glXGetCurrentContext())
        return false;
    const char* list = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    return koExtensionInList(list, name);
}
