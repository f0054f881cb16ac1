// SPDX-License-Identifier: MIT
#include "culture/CultureDataNames.h"

#include "geodata/DataPaths.h"
#include "geodata/koStructure.h"
#include "scene/ModelCache.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

koString LocateDataName(const char* name)
{
    if (!name || !IsSafeDataName(name) || std::strstr(name, "://") || std::strchr(name, ':'))
        return koString();
    const DataPathVector none;
    std::vector<std::string> tried; // a folder on the list twice is tried once
    for (const koString& path : DataPaths)
    {
        koString joined = path;
        const char* p = path.c_str();
        size_t n = std::strlen(p);
        // The separator is added only where it is missing, so "data" and "data/" both give
        // "data/a.txt" and count as one folder in tried.
        if (n && p[n - 1] != '/' && p[n - 1] != '\\')
            joined += "/";
        joined += name;
        if (std::find(tried.begin(), tried.end(), joined.c_str()) != tried.end())
            continue;
        tried.emplace_back(joined.c_str());
        // The name already carries its data path, so an empty path list is passed along. The first
        // hit wins, which makes the order of DataPaths the search priority.
        koString found = LocateOnDataPaths(none, joined.c_str());
        if (!found.IsEmpty())
            return found;
    }
    return koString();
}

koString LocateModelName(const char* name)
{
    // The format is checked before any path is searched.
    if (!name || !IsAllowedModelName(name))
        return koString();
    return LocateDataName(name);
}
