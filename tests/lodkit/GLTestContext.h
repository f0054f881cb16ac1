#pragma once
// A current OpenGL context for the kit's GL tests (see GLTestContext.cpp).
class GLTestContext
{
public:
    // Makes the process's test context current; false when no display or context is available.
    static bool MakeCurrent();
};
