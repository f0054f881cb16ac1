#pragma once
// SPDX-License-Identifier: MIT
// The component-categories manager: categories with a description per locale, and the classes
// listed as implementing them, kept in the class registry (platform/koRegistry.h) under
// "Component Categories\{category}" and "CLSID\{class}\Implemented Categories\{category}".
// Identifiers are the brace-less GUID texts.
#include <memory>
#include <string>

class koComponentCategories
{
public:
    // Null when the registry cannot be written (the manager is then unusable).
    static std::unique_ptr<koComponentCategories> Create();

    // Registers (or renames) the category for the locale; the description is stored as given.
    bool RegisterCategory(const std::string& category, unsigned locale, const std::string& description);
    bool AddClass(const std::string& classId, const std::string& category);
    bool RemoveClass(const std::string& classId, const std::string& category);

    // Lookups for the registered state.
    static bool Description(const std::string& category, unsigned locale, std::string& description);
    static bool ClassImplements(const std::string& classId, const std::string& category);

private:
    koComponentCategories() = default;
};
