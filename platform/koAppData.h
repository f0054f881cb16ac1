#pragma once
// The user's and the common application-data folders (XDG base directories).
#include <string>

// $XDG_CONFIG_HOME, else $HOME/.config; "" when neither is known. No trailing slash.
std::string koUserAppDataFolder();

// The common folder shared by all users: the one set by koSetCommonAppDataFolder, else
// $KO_COMMON_APPDATA, else the first entry of $XDG_CONFIG_DIRS, else "/etc/xdg". No trailing slash.
std::string koCommonAppDataFolder();
void koSetCommonAppDataFolder(const std::string& folder);
