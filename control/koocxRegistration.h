#pragma once
// SPDX-License-Identifier: MIT
// Self-registration of the module: the type library, the component categories and the class
// factories' registry entries, with the result codes the entry points return.
#include "control/koocxIds.h"

#include <string>

// Registers the category with locale 1033 and the description cut to at most 127 characters.
koHRESULT RegisterComponentCategory(const char* categoryId, const char* description);
// Lists the class as implementing the one category, or removes that listing.
koHRESULT AddClassToCategory(const char* classId, const char* categoryId);
koHRESULT RemoveClassFromCategory(const char* classId, const char* categoryId);

// The type library's registry entries (version 1.0, locale 0).
bool RegisterTypeLibrary();
bool UnregisterTypeLibrary();

// What DllRegisterServer and DllUnregisterServer do: KO_S_OK, KO_SELFREG_E_TYPELIB when the type
// library fails (no factory touched), KO_SELFREG_E_CLASS when a factory fails (earlier ones stay).
koHRESULT koocxRegisterServer();
koHRESULT koocxUnregisterServer();

// The text cut to at most the given number of characters (UTF-8 sequences kept whole).
std::string CutToCharacters(const std::string& text, size_t count);
