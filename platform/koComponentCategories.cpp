// SPDX-License-Identifier: MIT
#include "platform/koComponentCategories.h"

#include "platform/koFile.h"
#include "platform/koIniFile.h"
#include "platform/koRegistry.h"

#include <cstdio>

namespace
{
// The braces are added here, so callers pass bare ids.
std::string CategoryKey(const std::string& category)
{
    return "Component Categories\\{" + category + "}";
}

std::string ListingKey(const std::string& classId, const std::string& category)
{
    return "CLSID\\{" + classId + "}\\Implemented Categories\\{" + category + "}";
}

// Lowercase hexadecimal without prefix or padding: 1033 becomes "409". RegisterCategory and
// Description must share this form to find the same value.
std::string LocaleName(unsigned locale)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%x", locale);
    return text;
}
} // namespace

// Proves the registry file usable by loading it and saving it back, and returns null if either
// step fails. Only the empty path sets an error text here.
std::unique_ptr<koComponentCategories> koComponentCategories::Create()
{
    // The manager needs a registry it can write: try the file as it stands.
    const std::string path = koRegistryFile();
    koIniFile ini;
    if (path.empty() || !ini.Load(path) || !ini.Save(path))
    {
        if (path.empty())
            koPlatformSetLastError("no registry file");
        return nullptr;
    }
    return std::unique_ptr<koComponentCategories>(new koComponentCategories);
}

bool koComponentCategories::RegisterCategory(const std::string& category, unsigned locale,
                                             const std::string& description)
{
    return koRegSetValue(CategoryKey(category), LocaleName(locale), description);
}

// The key's existence is the whole listing; no value is stored under it, and ClassImplements tests
// just for the key.
bool koComponentCategories::AddClass(const std::string& classId, const std::string& category)
{
    return koRegCreateKey(ListingKey(classId, category));
}

bool koComponentCategories::RemoveClass(const std::string& classId, const std::string& category)
{
    // Removing a listing that is not there succeeds, as it does with the system's manager.
    if (!koRegKeyExists(ListingKey(classId, category)))
        return true;
    // Deletes the listing of this one category; the key path names both the class and the
    // category.
    return koRegDeleteKey(ListingKey(classId, category));
}

bool koComponentCategories::Description(const std::string& category, unsigned locale, std::string& description)
{
    // Looks up exactly the given locale, with no fallback to another one here.
    return koRegGetValue(CategoryKey(category), LocaleName(locale), description);
}

bool koComponentCategories::ClassImplements(const std::string& classId, const std::string& category)
{
    return koRegKeyExists(ListingKey(classId, category));
}
