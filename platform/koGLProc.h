#pragma once
// Lookup of OpenGL procedures by name for the context that is current on the calling thread.

// Address of the named OpenGL procedure, or null when the window system knows none. Some drivers
// answer with an address for any name, so callers look a procedure up only after the context's
// extension string has shown that it exists.
void* koGetGLProcAddress(const char* name);
