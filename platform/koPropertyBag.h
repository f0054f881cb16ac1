#pragma once
// The saved properties of an embedded object as a text file the host reads and writes: one
// "name=value" line per property, in the order they were written; blank lines and lines
// starting with "#" are ignored. Backslash, newline, carriage return and tab in a value are
// written as "\\", "\n", "\r" and "\t", so any text survives a save and load. Numbers are
// written in the C notation by the property exchange, whatever the locale.
#include <string>
#include <utility>
#include <vector>

class koPropertyBag
{
public:
    // Replaces the content with the file's. False (content unchanged) when the file cannot be
    // read or holds a line that is not "name=value" or a bad escape; the reason, with the line
    // number, is kept for koPlatformLastError().
    bool Load(const char* utf8Path);
    // Writes the content to a new file beside the path and renames it over the path, so a failed
    // write leaves the old file as it was (koReplacingFile: a symbolic link's target is the file
    // replaced; anything but a regular file is refused). False with the reason kept.
    bool Save(const char* utf8Path) const;

    // The same, on text in memory; the error text is returned.
    bool FromText(const std::string& text, std::string& error);
    std::string ToText() const;

    // False when there is no entry of the name (names compare exactly).
    bool Read(const std::string& name, std::string& value) const;
    // Replaces the entry of the name, or adds it at the end.
    void Write(const std::string& name, const std::string& value);
    bool Remove(const std::string& name);
    void Clear() { _entries.clear(); }
    const std::vector<std::pair<std::string, std::string>>& Entries() const { return _entries; }

private:
    std::vector<std::pair<std::string, std::string>> _entries;
};
