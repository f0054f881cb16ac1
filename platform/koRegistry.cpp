// SPDX-License-Identifier: MIT
#include "platform/koRegistry.h"

#include "platform/koIniFile.h"

#include <cstdlib>
#include <mutex>
#include <strings.h>

namespace
{
std::mutex g_mutex;
// Guarded by g_mutex; empty means the path comes from the environment.
std::string g_override;

// The pointer may lead into name's own buffer, so name must outlive its use.
const char* DefaultName(const std::string& name)
{
    return name.empty() ? "@" : name.c_str();
}

bool LoadStore(koIniFile& ini)
{
    return ini.Load(koRegistryFile());
}
} // namespace

std::string koRegistryFile()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_override.empty())
            return g_override;
    }
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored and HOME is tried instead.
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/koocx/registry.ini";
    const char* home = std::getenv("HOME");
    if (home && *home)
        return std::string(home) + "/.local/share/koocx/registry.ini";
    return "";
}

void koSetRegistryFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_override = path;
}

// Loads the whole store, changes one entry and writes everything back. A failed load returns
// before Save, so the file is not overwritten from an incomplete store.
bool koRegSetValue(const std::string& key, const std::string& name, const std::string& value)
{
    koIniFile ini;
    if (key.empty() || !LoadStore(ini))
        return false;
    ini.Set(key, DefaultName(name), value);
    return ini.Save(koRegistryFile());
}

bool koRegCreateKey(const std::string& key)
{
    koIniFile ini;
    if (key.empty() || !LoadStore(ini))
        return false;
    // An existing key counts as success and the file is not written.
    if (ini.HasSection(key))
        return true;
    // A section with no entries: Set then Remove leaves it in place.
    ini.Set(key, "@", "");
    ini.Remove(key, "@");
    return ini.Save(koRegistryFile());
}

bool koRegGetValue(const std::string& key, const std::string& name, std::string& value)
{
    koIniFile ini;
    return LoadStore(ini) && ini.Get(key, DefaultName(name), value);
}

bool koRegKeyExists(const std::string& key)
{
    koIniFile ini;
    if (!LoadStore(ini))
        return false;
    if (ini.HasSection(key))
        return true;
    // A key that only has subkeys exists as well.
    const std::string prefix = key + "\\";
    // The backslash in the prefix makes "A\B" count for the key "A", but not "AB".
    for (const std::string& s : ini.Sections())
        if (s.size() > prefix.size() && strncasecmp(s.c_str(), prefix.c_str(), prefix.size()) == 0)
            return true;
    return false;
}

bool koRegDeleteKey(const std::string& key)
{
    koIniFile ini;
    if (key.empty() || !LoadStore(ini))
        return false;
    // Nothing removed means the key was not there, so the file is left alone.
    if (ini.RemoveSection(key, true) == 0)
        return false;
    return ini.Save(koRegistryFile());
}

bool koRegDeleteValue(const std::string& key, const std::string& name)
{
    koIniFile ini;
    if (!LoadStore(ini) || !ini.Remove(key, DefaultName(name)))
        return false;
    return ini.Save(koRegistryFile());
}

// Deeper sections count too: "CLSID\X\Y" yields "X" for the key "CLSID", even without a section
// "CLSID\X". A name met again in another letter case is dropped and the first spelling stays. A
// failed load gives an empty list, the same as a key without subkeys.
std::vector<std::string> koRegSubKeys(const std::string& key)
{
    std::vector<std::string> names;
    koIniFile ini;
    if (!LoadStore(ini))
        return names;
    const std::string prefix = key + "\\";
    for (const std::string& s : ini.Sections())
    {
        if (s.size() <= prefix.size() || strncasecmp(s.c_str(), prefix.c_str(), prefix.size()) != 0)
            continue;
        std::string rest = s.substr(prefix.size());
        // find gives npos for a direct subkey, and substr then keeps the whole rest.
        rest = rest.substr(0, rest.find('\\'));
        bool seen = false;
        for (const std::string& n : names)
            seen = seen || strcasecmp(n.c_str(), rest.c_str()) == 0;
        if (!seen)
            names.push_back(rest);
    }
    return names;
}
