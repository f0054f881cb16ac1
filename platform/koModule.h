#pragma once
// SPDX-License-Identifier: MIT
// Loadable modules (shared libraries): loading by path, symbol lookup, and the path of the module
// that holds a given address. A loaded module is never unloaded: the libraries it carries keep
// process-wide state that must outlive every caller.
#include <string>

typedef struct koModuleObject* koModuleHandle;

// Loads the module (its symbols stay local to it). Null on failure, with the reason in
// koPlatformLastError().
koModuleHandle koLoadModule(const char* path);
// The address of an exported symbol, or null.
void* koModuleSymbol(koModuleHandle module, const char* name);
// The full path of the module (or program) whose code or data holds the address; "" if unknown.
std::string koModulePathOfAddress(const void* address);
// The full path of the running program ("" if unknown).
std::string koExecutablePath();
