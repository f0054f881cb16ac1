// SPDX-License-Identifier: MIT
#include "geodata/DataPaths.h"

#include "geodata/DebugLog.h"
#include "geodata/FileHelpers.h"
#include "geodata/XMLReader.h"
#include "platform/koAppData.h"
#include "platform/koFile.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// Keeps the process-wide list of data folders and turns file names into paths that can be opened.
// ReadDataPathConfig fills the list by running the first config file it can open through
// PathsVisitor, then puts real folders in place of the placeholders. LocateOnDataPaths searches
// whatever list it is given, exact names first and ResolveLoosely after that; LocateNamedDataFile
// checks the name and then searches the shared list. The list has no lock here, so filling or
// replacing it must not overlap a search.
DataPathVector DataPaths;
koString DataPathFileName;

namespace
{
// Collects the text of every "DataPath" element, at any depth, as one data directory.
class PathsVisitor : public XMLVisitor
{
public:
    // Starting over at each opening tag keeps the whitespace between elements out of the entries.
    // A child element inside a DataPath also discards the text before it.
    void StartElement(const char*, const XmlAttributeList&) override { _text.clear(); }
    void CharacterData(const char* s, int length) override { _text.append(s, static_cast<size_t>(length)); }
    void EndElement(const char* name) override
    {
        if (std::strcmp(name, "DataPath") == 0)
            DataPaths.push_back(koString(_text.c_str()));
    }

private:
    std::string _text;
};

bool SameLetters(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
    {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// A data directory joined to a name: one '/' between them when the directory does not end with
// its own separator (a folder written as "/data" works as "/data/" does).
std::string JoinDataPath(const std::string& dir, const std::string& name)
{
    if (dir.empty() || dir.back() == '/' || dir.back() == '\\')
        return dir + name;
    return dir + "/" + name;
}

// base + name, where each component of the name (with '\\' read as '/') is matched ignoring
// letter case against what the directory holds. "" when no such file exists.
std::string ResolveLoosely(const std::string& base, const std::string& name)
{
    namespace fs = std::filesystem;
    // Components are appended straight to the base, so it must be empty or end in '/'; any other
    // base finds nothing.
    if (!base.empty() && base.back() != '/')
        return "";
    std::string rel = name;
    for (char& c : rel)
        if (c == '\\')
            c = '/';
    std::string path = base;
    size_t pos = 0;
    if (base.empty() && !rel.empty() && rel[0] == '/')
    {
        path = "/";
        pos = 1;
    }
    // Each round settles one component. With base "data/", name "Roads\\A.rmf" and
    // "data/roads/a.rmf" on a case-sensitive disk, "data/Roads" is missing, the scan of "data/"
    // finds "roads", and the next round turns "data/roads/A.rmf" into the real path. After the
    // last component pos is rel.size() + 1, which ends the loop.
    while (pos <= rel.size())
    {
        size_t end = rel.find('/', pos);
        if (end == std::string::npos)
            end = rel.size();
        std::string part = rel.substr(pos, end - pos);
        pos = end + 1;
        // Doubled or trailing separators add nothing, while "." and ".." are kept as written,
        // without a directory scan.
        if (part.empty() || part == "." || part == "..")
        {
            if (!part.empty())
                path += part + "/";
            continue;
        }
        std::string exact = path + part;
        std::error_code ec;
        // An exact match wins; the directory is scanned only on a miss. The error_code forms make
        // a folder that cannot be listed end as "not found" instead of an exception.
        if (!fs::exists(exact, ec))
        {
            std::string found;
            fs::directory_iterator it(path.empty() ? std::string(".") : path, ec), endIt;
            for (; !ec && it != endIt; it.increment(ec))
            {
                std::string entry = it->path().filename().string();
                if (SameLetters(entry, part))
                {
                    // The first match in directory order is taken, and that order is unspecified
                    // when two entries differ only in case.
                    found = entry;
                    break;
                }
            }
            if (found.empty())
                return "";
            exact = path + found;
        }
        path = exact;
        if (end < rel.size())
            path += "/";
    }
    // The loop accepts anything that exists, a folder included, so the finished path must still
    // open as a file.
    return CanOpenForReading(path.c_str()) ? path : "";
}
} // namespace

bool IsPlainDataName(const char* name)
{
    if (!name || !*name || name[0] == '/' || name[0] == '\\')
        return false;
    // A drive prefix is refused even without a separator after it, as in "c:a.rmf".
    if (((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) && name[1] == ':')
        return false;
    // A ".." component between separators (either kind) or at either end.
    for (const char* p = name; *p;)
    {
        const char* end = p;
        while (*end && *end != '/' && *end != '\\')
            ++end;
        // Only a component of exactly two dots counts: "a/../b" is refused, "a..b" is accepted.
        if (end - p == 2 && p[0] == '.' && p[1] == '.')
            return false;
        p = *end ? end + 1 : end;
    }
    return true;
}

koString LocateNamedDataFile(const char* prefix, const char* name, koString* refused)
{
    if (refused)
        *refused = koString();
    if (!name || !*name)
        return koString();
    if (!IsPlainDataName(name))
    {
        GlobalLog.Logf("Refusing data file name '%s': it must lie inside the data folders.\n", name);
        return koString();
    }
    // Only the name was checked. The prefix is joined as it stands, so it must bring its own
    // separator: "maps/" and "a.rmf" give "maps/a.rmf".
    const std::string full = std::string(prefix ? prefix : "") + name;
    return LocateOnDataPaths(DataPaths, full.c_str(), refused);
}

DataPathVector& DataPathList()
{
    return DataPaths;
}

void ReplaceDataPaths(const DataPathVector& list)
{
    // DataPathList hands out this very list, so a caller may pass it back; that changes nothing.
    if (&list != &DataPaths)
        DataPaths = list;
}

koString LocateOnDataPaths(const DataPathVector& paths, const char* name)
{
    return LocateOnDataPaths(paths, name, nullptr);
}

koString LocateOnDataPaths(const DataPathVector& paths, const char* name, koString* refused)
{
    if (refused)
        *refused = koString();
    if (!name || !*name)
        return koString();
    // True when the candidate is the file; a candidate that is something else is logged once.
    auto readable = [refused](const char* candidate) {
        if (CanOpenForReading(candidate))
            return true;
        if (koKindOfPath(candidate) == koPathKind::NotRegular)
        {
            GlobalLog.Logf("\t%s: %s\n", candidate, koNotRegularFileText);
            // Keeps the first such candidate only. It can be set even when the search goes on to
            // find the file in a later folder.
            if (refused && refused->IsEmpty())
                *refused = candidate;
        }
        return false;
    };
    // The name as given comes first, so a full path works and a file relative to the current
    // folder wins over the data folders.
    if (readable(name))
        return koString(name);
    // A folder on the list twice is tried once.
    std::vector<std::string> tried;
    for (const koString& dir : paths)
    {
        const std::string candidate = JoinDataPath(dir.c_str(), name);
        if (std::find(tried.begin(), tried.end(), candidate) != tried.end())
            continue;
        tried.push_back(candidate);
        if (readable(candidate.c_str()))
            return koString(candidate.c_str());
    }

    // Names written on other systems: backslashes and letter case that differ from the disk.
    std::string found = ResolveLoosely("", name);
    if (!found.empty())
        return koString(found.c_str());
    // Loose matching starts only after every folder has failed with the exact name, so an exact
    // file in the last folder beats a case variant in the first.
    for (const koString& dir : paths)
    {
        const std::string folder = JoinDataPath(dir.c_str(), "");
        // An empty entry stands for the current folder, which the search with an empty base has
        // just covered.
        if (folder.empty())
            continue;
        found = ResolveLoosely(folder, name);
        if (!found.empty())
            return koString(found.c_str());
    }
    return koString();
}

bool ReadDataPathConfig(const char* userFolder, const char* commonFolder)
{
    std::string user = userFolder ? userFolder : "";
    std::string common = commonFolder ? commonFolder : "";

    // No folder means no candidate: an empty folder would otherwise name "/kop.xml".
    std::vector<std::string> candidates{"kop.xml"};
    if (!user.empty())
        candidates.push_back(user + "/" + "kop.xml");
    if (!common.empty())
        candidates.push_back(common + "/" + "kop.xml");

    std::string file;
    for (const std::string& c : candidates)
    {
        GlobalLog.Logf("Looking for '%s'\n", c.c_str());
        // The first candidate that opens is the only one read; lists in the remaining folders are
        // not merged. Its entries are added to what DataPaths already holds, so a caller that
        // wants only the file's entries clears the list first.
        if (CanOpenForReading(c.c_str()))
        {
            file = c;
            break;
        }
        if (koKindOfPath(c.c_str()) == koPathKind::NotRegular)
            GlobalLog.Logf("\t%s: %s\n", c.c_str(), koNotRegularFileText);
        else
            GlobalLog.Logf("Not found.\n");
    }
    if (file.empty())
        return false;

    GlobalLog.Logf("\tReading datapaths from '%s'\n", file.c_str());
    try
    {
        PathsVisitor visitor;
        ReadXmlFile(file.c_str(), visitor);
    }
    catch (const xh_io_exception& e)
    {
        GlobalLog.Logf(" XML problem: %s\n", e.DisplayText().c_str());
        return false;
    }
    catch (const xh_throwable& e)
    {
        GlobalLog.Logf(" XML problem: %s\n", e.DisplayText().c_str());
        return false;
    }
    // Set only after the whole file has parsed, so a failed read leaves the earlier name in place.
    DataPathFileName = file.c_str();

    // A placeholder whose folder is unknown would turn the entry into a path from the root of
    // the file system: such an entry is dropped.
    for (size_t i = 0; i < DataPaths.size();)
    {
        koString& entry = DataPaths[i];
        bool unresolved = false;
        // The closing brace is part of the search text, so "{appdatacommon}" does not match here.
        if (std::strstr(entry.c_str(), "{appdata}"))
        {
            if (user.empty())
                unresolved = true;
            else
                entry.ReplaceText("{appdata}", user.c_str(), false);
        }
        if (!unresolved && std::strstr(entry.c_str(), "{appdatacommon}"))
        {
            if (common.empty())
                unresolved = true;
            else
                entry.ReplaceText("{appdatacommon}", common.c_str(), false);
        }
        if (unresolved)
        {
            // Logged before the erase, because entry refers to the element about to be removed.
            GlobalLog.Logf("\tNo folder for '%s', data path dropped.\n", entry.c_str());
            DataPaths.erase(DataPaths.begin() + static_cast<long>(i));
            // The erase moved the next entry to index i, so i must not advance.
            continue;
        }
        ++i;
    }

    GlobalLog.Logf("Loaded Datapaths:\n");
    if (DataPaths.empty())
        GlobalLog.Logf("   none.\n");
    for (const koString& entry : DataPaths)
        GlobalLog.Logf("   %s\n", entry.c_str());
    GlobalLog.Logf("\n");
    return true;
}

bool ReadDataPathConfig()
{
    std::string user = koUserAppDataFolder();
    std::string common = koCommonAppDataFolder();
    // An empty string for either folder removes its candidate file and causes entries with its
    // placeholder to be dropped.
    return ReadDataPathConfig(user.c_str(), common.c_str());
}
