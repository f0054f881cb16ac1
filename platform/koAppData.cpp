/*
 * Finds the per-user and the common configuration folder from environment variables, which are
 * read again on each call. A folder set by the program overrides the environment for the common
 * one; it is the only shared state and is guarded by a mutex.
 */
#include "platform/koAppData.h"

#include <cstdlib>
#include <mutex>

namespace
{
std::mutex g_mutex;
std::string g_common;

std::string WithoutTrailingSlash(std::string s)
{
    // Stops at one character, so the root "/" survives.
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}
} // namespace

std::string koUserAppDataFolder()
{
    std::string xdg = Env("XDG_CONFIG_HOME");
    // A relative path is ignored and the next source is tried.
    if (!xdg.empty() && xdg[0] == '/')
        return WithoutTrailingSlash(xdg);
    std::string home = Env("HOME");
    if (home.empty())
        return "";
    return WithoutTrailingSlash(home) + "/.config";
}

std::string koCommonAppDataFolder()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_common.empty())
            return g_common;
    }
    std::string v = Env("KO_COMMON_APPDATA");
    if (!v.empty())
        return WithoutTrailingSlash(v);
    std::string dirs = Env("XDG_CONFIG_DIRS");
    std::string first = dirs.substr(0, dirs.find(':'));
    if (!first.empty() && first[0] == '/')
        return WithoutTrailingSlash(first);
    return "/etc/xdg";
}

void koSetCommonAppDataFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // An empty folder brings the environment lookup back.
    g_common = WithoutTrailingSlash(folder);
}
