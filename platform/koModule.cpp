// SPDX-License-Identifier: MIT
#include "platform/koModule.h"

#include "platform/koFile.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>

koModuleHandle koLoadModule(const char* path)
{
    if (!path || !*path)
    {
        koPlatformSetLastError("empty module path");
        return nullptr;
    }
    // RTLD_NOW resolves the undefined functions here, so a missing one fails the load and not a
    // later call.
    void* handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
    {
        const char* e = ::dlerror();
        koPlatformSetLastError(e ? e : "module cannot be loaded");
    }
    return static_cast<koModuleHandle>(handle);
}

void* koModuleSymbol(koModuleHandle module, const char* name)
{
    if (!module || !name)
        return nullptr;
    ::dlerror();
    // The dlerror call before this drops any older message, so the text read below belongs to this
    // lookup.
    void* symbol = ::dlsym(module, name);
    if (!symbol)
    {
        const char* e = ::dlerror();
        koPlatformSetLastError(e ? e : "symbol not found");
    }
    return symbol;
}

std::string koModulePathOfAddress(const void* address)
{
    Dl_info info;
    // Unlike most C calls, dladdr returns 0 on failure.
    if (!address || ::dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname)
        return "";
    char resolved[PATH_MAX];
    // The loader may know the module by a relative or linked name; if that cannot be resolved, it
    // is returned unchanged.
    if (::realpath(info.dli_fname, resolved))
        return resolved;
    return info.dli_fname;
}

std::string koExecutablePath()
{
    char resolved[PATH_MAX];
    if (::realpath("/proc/self/exe", resolved))
        return resolved;
    return "";
}
