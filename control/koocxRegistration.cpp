// SPDX-License-Identifier: MIT
#include "control/koocxRegistration.h"

#include "control/koOleObjectFactory.h"

#include "platform/koComponentCategories.h"
#include "platform/koRegistry.h"

std::string CutToCharacters(const std::string& text, size_t count)
{
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue; // continuation byte of the character before
        // The cut falls on the first byte of the character after the last one kept, so no sequence
        // is split: bytes 61 C3 A9 62 with count 2 stop at i = 3 and keep three bytes.
        if (chars == count)
            return text.substr(0, i);
        ++chars;
    }
    return text;
}

koHRESULT RegisterComponentCategory(const char* categoryId, const char* description)
{
    std::unique_ptr<koComponentCategories> manager = koComponentCategories::Create();
    if (!manager)
        return KO_E_FAIL;
    // A null description is registered as an empty text, since a std::string must not be built
    // from null.
    return manager->RegisterCategory(categoryId, 1033, CutToCharacters(description ? description : "", 127))
               ? KO_S_OK
               : KO_E_FAIL;
}

koHRESULT AddClassToCategory(const char* classId, const char* categoryId)
{
    std::unique_ptr<koComponentCategories> manager = koComponentCategories::Create();
    if (!manager)
        return KO_E_FAIL;
    return manager->AddClass(classId, categoryId) ? KO_S_OK : KO_E_FAIL;
}

koHRESULT RemoveClassFromCategory(const char* classId, const char* categoryId)
{
    std::unique_ptr<koComponentCategories> manager = koComponentCategories::Create();
    if (!manager)
        return KO_E_FAIL;
    return manager->RemoveClass(classId, categoryId) ? KO_S_OK : KO_E_FAIL;
}

namespace
{
const std::string kLibKey = "TypeLib\\{" KOOCX_LIBID "}";

std::string ModuleFolder()
{
    std::string path = koModuleFileName();
    size_t slash = path.rfind('/');
    // A module name without a slash gives an empty folder, which is then written as HELPDIR.
    return slash == std::string::npos ? "" : path.substr(0, slash);
}
} // namespace

bool RegisterTypeLibrary()
{
    const std::string version = kLibKey + "\\1.0";
    bool ok = koRegSetValue(version, "", "koocx ActiveX Control module");
    // From here on each write runs only while ok holds: the first failure skips the remaining
    // writes, and the entries already written stay.
    ok = ok && koRegSetValue(version + "\\0\\linux", "", koModuleFileName());
    ok = ok && koRegSetValue(version + "\\FLAGS", "", "0");
    ok = ok && koRegSetValue(version + "\\HELPDIR", "", ModuleFolder());
    const struct
    {
        const char* iid;
        const char* name;
    } interfaces[] = {{KOOCX_IID_DISPATCH, "_Dkoocx"}, {KOOCX_IID_EVENTS, "_DkoocxEvents"}};
    for (const auto& i : interfaces)
    {
        const std::string key = std::string("Interface\\{") + i.iid + "}";
        ok = ok && koRegSetValue(key, "", i.name);
        ok = ok && koRegSetValue(key + "\\TypeLib", "", "{" KOOCX_LIBID "}");
        ok = ok && koRegSetValue(key + "\\TypeLib", "Version", "1.0");
    }
    return ok;
}

bool UnregisterTypeLibrary()
{
    // A key that does not exist counts as removed, so unregistering twice, or after a registration
    // that stopped halfway, still succeeds.
    bool ok = !koRegKeyExists(kLibKey) || koRegDeleteKey(kLibKey);
    for (const char* iid : {KOOCX_IID_DISPATCH, KOOCX_IID_EVENTS})
    {
        const std::string key = std::string("Interface\\{") + iid + "}";
        // The removal stands to the left of "&& ok" so that it is tried even after an earlier key
        // failed; swapping the operands would leave the later interface keys behind.
        ok = (!koRegKeyExists(key) || koRegDeleteKey(key)) && ok;
    }
    return ok;
}

koHRESULT koocxRegisterServer()
{
    if (!RegisterTypeLibrary())
        return KO_SELFREG_E_TYPELIB;
    // A failure here does not undo the type library entries written above.
    if (!koOleObjectFactory::UpdateRegistryAll(true))
        return KO_SELFREG_E_CLASS;
    return KO_S_OK;
}

koHRESULT koocxUnregisterServer()
{
    // A failure here returns before the factories run, so the class entries stay registered; keys
    // removed by this attempt do not block a repeated call.
    if (!UnregisterTypeLibrary())
        return KO_SELFREG_E_TYPELIB;
    if (!koOleObjectFactory::UpdateRegistryAll(false))
        return KO_SELFREG_E_CLASS;
    return KO_S_OK;
}
