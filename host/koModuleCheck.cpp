// SPDX-License-Identifier: MIT
#include "host/koModuleCheck.h"

#include "platform/koModule.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

std::string koModuleBesideViewer()
{
    const std::string exe = koExecutablePath();
    const size_t slash = exe.rfind('/');
    // Keeps the slash: "/opt/ko/koview" has its last one at 7, so the first 8 characters,
    // "/opt/ko/", are the folder.
    return slash == std::string::npos ? "libkoocx.so" : exe.substr(0, slash + 1) + "libkoocx.so";
}

void koReportControlModule(const std::string& module)
{
    std::fprintf(stderr, "koview: control module %s\n", module.c_str());
    const std::string beside = koModuleBesideViewer();
    std::error_code ec;
    // Compares the files themselves, not the spelling, so a symbolic link to the same module
    // passes. With ec a missing file gives false instead of throwing, and the warning is printed.
    if (!std::filesystem::equivalent(module, beside, ec))
        std::fprintf(stderr,
                     "koview: warning: the registered control module %s is not the one beside this viewer (%s); "
                     "run koview --register to use this build's\n",
                     module.c_str(), beside.c_str());
}
