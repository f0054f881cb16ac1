#pragma once
// SPDX-License-Identifier: MIT
// A small INI file: "[section]" lines followed by "name=value" lines, sections and names matched
// ignoring ASCII letter case (as the profile and registry files they stand in for are), order
// kept. Lines that are neither (comments starting with ';' or '#', blank or malformed lines) are
// skipped on reading. Saving writes a temporary file next to the target and renames it over the
// target, so a reader never sees half a file.
#include <string>
#include <utility>
#include <vector>

class koIniFile
{
public:
    // Reads the file, replacing the contents. A missing file gives an empty store and true; false
    // when the file exists but cannot be read (the contents are then empty).
    bool Load(const std::string& path);
    // Writes the store, creating missing parent folders (mode 0700). False on failure, with the
    // reason in koPlatformLastError().
    bool Save(const std::string& path) const;

    bool Get(const std::string& section, const std::string& name, std::string& value) const;
    void Set(const std::string& section, const std::string& name, const std::string& value);
    // False when there was no such entry.
    bool Remove(const std::string& section, const std::string& name);

    bool HasSection(const std::string& section) const;
    // Removes the section; with subSections also every section whose name starts with
    // section + separator. Returns the number of sections removed.
    int RemoveSection(const std::string& section, bool subSections = false, char separator = '\\');
    // Section names in file order.
    std::vector<std::string> Sections() const;
    // Entries of one section in order (empty for a missing section).
    std::vector<std::pair<std::string, std::string>> Entries(const std::string& section) const;

private:
    struct Section
    {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    Section* Find(const std::string& section);
    const Section* Find(const std::string& section) const;

    std::vector<Section> _sections;
};
