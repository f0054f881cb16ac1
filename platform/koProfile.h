#pragma once
// SPDX-License-Identifier: MIT
// The module profile: per-user settings of a module kept as an INI file,
// $XDG_CONFIG_HOME/<module>/<module>.ini (else $HOME/.config/...), read like an application's
// profile strings: a section, an entry and a default for what is missing.
#include <string>

// The profile file of the module ("" when no user folder is known).
std::string koProfileFile(const std::string& module);
// The entry's text, or the default when the file, the section or the entry is missing.
std::string koGetProfileString(const std::string& module, const std::string& section,
                               const std::string& entry, const std::string& defaultValue);
// Stores the entry. False when the file cannot be written.
bool koWriteProfileString(const std::string& module, const std::string& section,
                          const std::string& entry, const std::string& value);
