// SPDX-License-Identifier: MIT
#include "platform/koProfile.h"

#include "platform/koAppData.h"
#include "platform/koIniFile.h"

std::string koProfileFile(const std::string& module)
{
    const std::string folder = koUserAppDataFolder();
    // Both callers below take the empty path as failure, before any file is touched.
    if (folder.empty() || module.empty())
        return "";
    return folder + "/" + module + "/" + module + ".ini";
}

std::string koGetProfileString(const std::string& module, const std::string& section,
                               const std::string& entry, const std::string& defaultValue)
{
    const std::string path = koProfileFile(module);
    koIniFile ini;
    std::string value;
    // A missing file still loads as an empty store, so it reaches the default through Get.
    if (path.empty() || !ini.Load(path) || !ini.Get(section, entry, value))
        return defaultValue;
    return value;
}

bool koWriteProfileString(const std::string& module, const std::string& section,
                          const std::string& entry, const std::string& value)
{
    const std::string path = koProfileFile(module);
    koIniFile ini;
    // Save writes the whole store, so the file is read first to keep its other entries. An
    // unreadable file stops here instead of being replaced.
    if (path.empty() || !ini.Load(path))
        return false;
    ini.Set(section, entry, value);
    return ini.Save(path);
}
