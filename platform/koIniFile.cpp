// SPDX-License-Identifier: MIT
#include "platform/koIniFile.h"

#include "platform/koFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Names match without regard to case. The sizes are compared first because strncasecmp looks at
// a.size() characters only, and "Key" would otherwise equal "KeyName".
bool SameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Creates the missing directories above the last component, open to the owner only. The search
// starts at 1 to skip a leading slash: "/a/b/c.ini" makes "/a" and "/a/b". One that already exists
// is no failure.
bool MakeParents(const std::string& path)
{
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1))
    {
        std::string dir = path.substr(0, pos);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        {
            koPlatformSetLastError((dir + ": " + std::strerror(errno)).c_str());
            return false;
        }
    }
    return true;
}
} // namespace

// The pointer leads into _sections and is good only until a section is added or removed.
koIniFile::Section* koIniFile::Find(const std::string& section)
{
    for (Section& s : _sections)
        if (SameName(s.name, section))
            return &s;
    return nullptr;
}

const koIniFile::Section* koIniFile::Find(const std::string& section) const
{
    return const_cast<koIniFile*>(this)->Find(section);
}

// Replaces all sections held so far. A missing file counts as an empty one and succeeds. Comments,
// blank lines and lines that are neither header nor entry are dropped, so a later Save does not
// write them back.
bool koIniFile::Load(const std::string& path)
{
    _sections.clear();
    if (::access(path.c_str(), F_OK) != 0)
        return true;
    std::ifstream in(path, std::ios::binary);
    // A directory can be opened for reading too, so an open stream alone does not prove that this
    // is a file.
    if (!in || !koIsRegularFile(path.c_str()))
    {
        koPlatformSetLastError((path + ": cannot be read").c_str());
        return false;
    }
    std::string line;
    Section* current = nullptr;
    while (std::getline(in, line))
    {
        std::string t = Trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#')
            continue;
        if (t[0] == '[')
        {
            size_t close = t.rfind(']');
            // In "[ab]" close is 3 and the name is the 2 characters from 1. "[]" has close at 1
            // and is refused; entries after a refused header are skipped until the next good one.
            if (close == std::string::npos || close < 2)
            {
                current = nullptr;
                continue;
            }
            std::string name = t.substr(1, close - 1);
            // A header that occurs again continues the section already held.
            current = Find(name);
            if (!current)
            {
                _sections.push_back(Section{name, {}});
                current = &_sections.back();
            }
            continue;
        }
        // The first '=' divides the line, so "a=b=c" gives the name "a" and the value "b=c".
        size_t eq = t.find('=');
        if (!current || eq == std::string::npos || eq == 0)
            continue;
        std::string name = Trim(t.substr(0, eq));
        std::string value = Trim(t.substr(eq + 1));
        if (name.empty())
            continue;
        Set(current->name, name, value);
        current = Find(current->name); // Set may have moved the vector
    }
    return true;
}

// Writes the whole text to a temporary beside the file and renames it over the path, so readers
// see the old contents or the new, not half of them.
bool koIniFile::Save(const std::string& path) const
{
    if (path.empty() || !MakeParents(path))
        return false;
    std::ostringstream out;
    for (const Section& s : _sections)
    {
        out << '[' << s.name << "]\n";
        for (const auto& e : s.entries)
            out << e.first << '=' << e.second << '\n';
        out << '\n';
    }
    const std::string text = out.str();
    const std::string temp = path + ".tmp";
    FILE* f = koOpenFileNoFollow(temp.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first so that the stream is closed even after a short write; it also writes
    // out the buffer, so its result counts.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0)
    {
        koPlatformSetLastError((path + ": " + std::strerror(errno)).c_str());
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

// When nothing is found value is left untouched, so a caller can put a default in it beforehand.
bool koIniFile::Get(const std::string& section, const std::string& name, std::string& value) const
{
    const Section* s = Find(section);
    if (!s)
        return false;
    for (const auto& e : s->entries)
        if (SameName(e.first, name))
        {
            value = e.second;
            return true;
        }
    return false;
}

// Adds the section when it is missing. An existing entry keeps its place and the spelling of its
// name; only the value changes.
void koIniFile::Set(const std::string& section, const std::string& name, const std::string& value)
{
    Section* s = Find(section);
    if (!s)
    {
        _sections.push_back(Section{section, {}});
        s = &_sections.back();
    }
    for (auto& e : s->entries)
        if (SameName(e.first, name))
        {
            e.second = value;
            return;
        }
    s->entries.emplace_back(name, value);
}

bool koIniFile::Remove(const std::string& section, const std::string& name)
{
    Section* s = Find(section);
    if (!s)
        return false;
    for (auto it = s->entries.begin(); it != s->entries.end(); ++it)
        if (SameName(it->first, name))
        {
            // The section stays even when this was its last entry, and Save still writes its
            // header.
            s->entries.erase(it);
            return true;
        }
    return false;
}

bool koIniFile::HasSection(const std::string& section) const
{
    return Find(section) != nullptr;
}

// With section "App" and separator '/', the prefix is "App/": "app/Recent" goes when subSections
// is set, while "Application" stays. Returns the number of sections removed.
int koIniFile::RemoveSection(const std::string& section, bool subSections, char separator)
{
    const std::string prefix = section + separator;
    int removed = 0;
    for (auto it = _sections.begin(); it != _sections.end();)
    {
        bool match = SameName(it->name, section) ||
                     (subSections && it->name.size() > prefix.size() &&
                      strncasecmp(it->name.c_str(), prefix.c_str(), prefix.size()) == 0);
        if (match)
        {
            it = _sections.erase(it);
            ++removed;
        }
        else
            ++it;
    }
    return removed;
}

std::vector<std::string> koIniFile::Sections() const
{
    std::vector<std::string> names;
    for (const Section& s : _sections)
        names.push_back(s.name);
    return names;
}

std::vector<std::pair<std::string, std::string>> koIniFile::Entries(const std::string& section) const
{
    const Section* s = Find(section);
    // An unknown section gives the same empty list as one without entries; HasSection tells them
    // apart.
    return s ? s->entries : std::vector<std::pair<std::string, std::string>>{};
}
