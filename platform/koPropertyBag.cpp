/*
 * Holds named text values in a list and turns it into "name=value" lines and back. Load reads a
 * whole file and hands it to FromText, which parses into a local list and takes it over only when
 * every line was good; Save writes what ToText returns to a replacing file and commits it last.
 * Escape and Unescape are inverses, so a value with line breaks still takes one line. Lookups scan
 * the list from the front, which keeps the entries in order. FromText returns its error as text,
 * and Load puts the path before it.
 */
#include "platform/koPropertyBag.h"

#include "platform/koFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::string Escape(const std::string& value)
{
    std::string out;
    out.reserve(value.size());
    for (char c : value)
    {
        switch (c)
        {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c; break;
        }
    }
    return out;
}

// Undoes Escape. A lone backslash at the end or an unknown letter after one fails, and out then
// holds the part decoded so far.
bool Unescape(const std::string& text, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i)
    {
        char c = text[i];
        if (c != '\\')
        {
            out += c;
            continue;
        }
        if (++i == text.size())
            return false;
        switch (text[i])
        {
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: return false;
        }
    }
    return true;
}

bool ValidName(const std::string& name)
{
    // A leading '#' would read back as a comment line, and '=' in a name would move the split
    // between name and value.
    if (name.empty() || name[0] == '#')
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == '=' || c == 0x7f)
            return false;
    return true;
}
} // namespace

bool koPropertyBag::FromText(const std::string& text, std::string& error)
{
    std::vector<std::pair<std::string, std::string>> entries;
    size_t pos = 0;
    int lineNo = 0;
    while (pos < text.size())
    {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        // When the last line has no newline, end is the text size and pos steps past it, which
        // ends the loop.
        pos = end + 1;
        ++lineNo;
        // Escape writes a carriage return as text, so a raw one here belongs to a CRLF line
        // ending.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#')
            continue;
        // The first '=' splits the line: "a=b=c" gives the name "a" and the value "b=c".
        size_t eq = line.find('=');
        std::string name = eq == std::string::npos ? line : line.substr(0, eq);
        std::string value;
        if (eq == std::string::npos || !ValidName(name))
        {
            error = "line " + std::to_string(lineNo) + ": not a name=value line";
            return false;
        }
        if (line.find('\0') != std::string::npos || !Unescape(line.substr(eq + 1), value))
        {
            error = "line " + std::to_string(lineNo) + ": bad escape in the value of \"" + name + "\"";
            return false;
        }
        // A repeated name keeps its first position but takes the later value.
        bool replaced = false;
        for (auto& e : entries)
            if (e.first == name)
            {
                e.second = value;
                replaced = true;
            }
        if (!replaced)
            entries.emplace_back(name, value);
    }
    // Reached only when all lines parsed, so a failure above leaves the old entries in place.
    _entries = std::move(entries);
    return true;
}

std::string koPropertyBag::ToText() const
{
    std::string out;
    for (const auto& e : _entries)
        out += e.first + "=" + Escape(e.second) + "\n";
    return out;
}

bool koPropertyBag::Load(const char* utf8Path)
{
    if (!utf8Path || !*utf8Path)
    {
        koPlatformSetLastError("property bag: no file name");
        return false;
    }
    if (!koIsRegularFile(utf8Path))
    {
        koPlatformSetLastError((std::string(utf8Path) + ": not a readable file").c_str());
        return false;
    }
    FILE* f = koOpenFile(utf8Path, "rb");
    if (!f)
        return false;
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    // The loop ends both at end of file and on an error; ferror tells them apart and must be asked
    // before the file is closed.
    bool readError = std::ferror(f) != 0;
    std::fclose(f);
    if (readError)
    {
        koPlatformSetLastError((std::string(utf8Path) + ": read error").c_str());
        return false;
    }
    std::string error;
    if (!FromText(text, error))
    {
        koPlatformSetLastError((std::string(utf8Path) + ": " + error).c_str());
        return false;
    }
    return true;
}

bool koPropertyBag::Save(const char* utf8Path) const
{
    if (!utf8Path || !*utf8Path)
    {
        koPlatformSetLastError("property bag: no file name");
        return false;
    }
    koReplacingFile out(utf8Path);
    if (!out.File())
        return false;
    const std::string text = "# koocx properties\n" + ToText();
    // Returning without Commit leaves the old file in place.
    if (std::fwrite(text.data(), 1, text.size(), out.File()) != text.size())
    {
        koPlatformSetLastError((std::string(utf8Path) + ": " + std::strerror(errno)).c_str());
        return false;
    }
    return out.Commit();
}

bool koPropertyBag::Read(const std::string& name, std::string& value) const
{
    for (const auto& e : _entries)
        if (e.first == name)
        {
            value = e.second;
            return true;
        }
    return false;
}

void koPropertyBag::Write(const std::string& name, const std::string& value)
{
    for (auto& e : _entries)
        if (e.first == name)
        {
            e.second = value;
            return;
        }
    _entries.emplace_back(name, value);
}

bool koPropertyBag::Remove(const std::string& name)
{
    for (auto it = _entries.begin(); it != _entries.end(); ++it)
        if (it->first == name)
        {
            _entries.erase(it);
            return true;
        }
    return false;
}
