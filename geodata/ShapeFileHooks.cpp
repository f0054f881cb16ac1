// SPDX-License-Identifier: MIT
#include "geodata/ShapeFileHooks.h"

#include "geodata/FileHelpers.h"

namespace
{
// shapelib's own read, write, seek and close work on the stdio stream that this open returns.
SAFile CheckedOpen(const char* name, const char* access)
{
    return reinterpret_cast<SAFile>(OpenUtf8File(name, access));
}
} // namespace

SAHooks* DataFileShapeHooks()
{
    static SAHooks hooks = [] {
        SAHooks h;
        SASetupDefaultHooks(&h);
        h.FOpen = &CheckedOpen;
        return h;
    }();
    return &hooks;
}
