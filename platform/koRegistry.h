#pragma once
// SPDX-License-Identifier: MIT
// The class registry: a tree of keys ("CLSID\{...}\InprocServer32", "KOOCX.koocxCtrl.1\CLSID")
// holding named string values, kept in one INI file per user: $XDG_DATA_HOME/koocx/registry.ini
// (else $HOME/.local/share/koocx/registry.ini). Each key is one section named by its full path;
// the key's default value has the empty name (written "@"). Key paths and value names are matched
// ignoring letter case. Every call reads the file and every change writes it back, so several
// processes see each other's registrations.
#include <string>
#include <vector>

// The registry file in use.
std::string koRegistryFile();
// Uses another file (empty: back to the default).
void koSetRegistryFile(const std::string& path);

// Creates the key when missing and stores the value (name "" = the key's default value).
// False when the file cannot be read or written (reason in koPlatformLastError()).
bool koRegSetValue(const std::string& key, const std::string& name, const std::string& value);
// Creates the key (no value). False when the file cannot be written.
bool koRegCreateKey(const std::string& key);
// False when the key or the value is missing.
bool koRegGetValue(const std::string& key, const std::string& name, std::string& value);
bool koRegKeyExists(const std::string& key);
// Removes the key with all its values and subkeys. False when it did not exist or the file
// cannot be written.
bool koRegDeleteKey(const std::string& key);
bool koRegDeleteValue(const std::string& key, const std::string& name);
// Names of the direct subkeys (last path component), in file order.
std::vector<std::string> koRegSubKeys(const std::string& key);
