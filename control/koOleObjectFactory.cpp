// SPDX-License-Identifier: MIT
#include "control/koOleObjectFactory.h"

#include "platform/koModule.h"
#include "platform/koRegistry.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <strings.h>

namespace
{
std::vector<koOleObjectFactory*>& List()
{
    // Made on first use, so that factories constructed by any static initialiser find it.
    static std::vector<koOleObjectFactory*>* list = new std::vector<koOleObjectFactory*>;
    // The vector is never deleted, so factories destroyed while the process exits can still take
    // themselves off it.
    return *list;
}
std::atomic<int> g_objects{0};
std::atomic<int> g_locks{0};

// The id is passed without braces: "ABC" gives CLSID\{ABC}.
std::string ClassKey(const std::string& classId)
{
    return "CLSID\\{" + classId + "}";
}
} // namespace

// Every factory lists itself, which is how Find and UpdateRegistryAll reach it. A null id is
// stored as an empty string.
koOleObjectFactory::koOleObjectFactory(const char* classId, bool multiInstance, const char* progId)
    : _classId(classId ? classId : ""), _progId(progId ? progId : ""), _multiInstance(multiInstance)
{
    List().push_back(this);
}

koOleObjectFactory::~koOleObjectFactory()
{
    auto& l = List();
    l.erase(std::remove(l.begin(), l.end(), this), l.end());
}

// Factories are not reference counted. Release deletes nothing, so a factory's lifetime belongs to
// whoever constructed it.
unsigned koOleObjectFactory::AddRef()
{
    return 1;
}

unsigned koOleObjectFactory::Release()
{
    return 1;
}

koHRESULT koOleObjectFactory::CreateInstance(const char* iid, void** object)
{
    if (!object)
        return KO_E_POINTER;
    *object = CreateObject(iid);
    // Any failure to create the object is reported as a missing interface, since CreateObject
    // returns only a pointer.
    return *object ? KO_S_OK : KO_E_NOINTERFACE;
}

koHRESULT koOleObjectFactory::LockServer(bool lock)
{
    g_locks += lock ? 1 : -1;
    return KO_S_OK;
}

const std::vector<koOleObjectFactory*>& koOleObjectFactory::Factories()
{
    return List();
}

koOleObjectFactory* koOleObjectFactory::Find(const char* classId)
{
    if (!classId)
        return nullptr;
    // Ids match regardless of letter case; among factories with equal ids the one constructed
    // first wins.
    for (koOleObjectFactory* f : List())
        if (strcasecmp(f->_classId.c_str(), classId) == 0)
            return f;
    return nullptr;
}

// Stops at the first factory that fails. Those before it stay updated, and those after it are not
// tried.
bool koOleObjectFactory::UpdateRegistryAll(bool doRegister)
{
    for (koOleObjectFactory* f : List())
        if (!f->UpdateRegistry(doRegister))
            return false;
    return true;
}

bool koOleObjectFactory::CanUnloadNow()
{
    // Both counts matter: a live object still needs the module's code, and a host may hold a lock
    // without any object. An unlock too many does not keep the module loaded.
    return g_objects.load() == 0 && g_locks.load() <= 0;
}

// Must be paired with ObjectDestroyed, or CanUnloadNow gives a wrong answer from then on.
void koOleObjectFactory::ObjectCreated()
{
    ++g_objects;
}

void koOleObjectFactory::ObjectDestroyed()
{
    --g_objects;
}

std::string koModuleFileName()
{
    // The address of a function in this module identifies the module's own file rather than the
    // host program's.
    return koModulePathOfAddress(reinterpret_cast<const void*>(&koModuleFileName));
}

// Each step runs only if those before it succeeded. After a failure the entries already written
// remain; koUnregisterClass removes them.
bool koRegisterControlClass(const std::string& classId, const std::string& progId, const char* typeName,
                            int bitmapId, unsigned miscStatus, const std::string& libId, int major, int minor)
{
    const std::string module = koModuleFileName();
    const std::string key = ClassKey(classId);
    char text[64];
    bool ok = koRegSetValue(key, "", typeName);
    ok = ok && koRegSetValue(key + "\\ProgID", "", progId);
    ok = ok && koRegSetValue(key + "\\InprocServer32", "", module);
    ok = ok && koRegSetValue(key + "\\InprocServer32", "ThreadingModel", "Apartment");
    ok = ok && koRegCreateKey(key + "\\Control");
    ok = ok && koRegCreateKey(key + "\\Insertable");
    // Path and number share one value: bitmap 1 gives the module's path followed by ", 1".
    std::snprintf(text, sizeof(text), ", %d", bitmapId);
    ok = ok && koRegSetValue(key + "\\ToolboxBitmap32", "", module + text);
    ok = ok && koRegSetValue(key + "\\MiscStatus", "", "0");
    std::snprintf(text, sizeof(text), "%u", miscStatus);
    ok = ok && koRegSetValue(key + "\\MiscStatus\\1", "", text);
    ok = ok && koRegSetValue(key + "\\TypeLib", "", "{" + libId + "}");
    std::snprintf(text, sizeof(text), "%d.%d", major, minor);
    ok = ok && koRegSetValue(key + "\\Version", "", text);
    // The programmatic name gets its own key, which leads back to the class id; the ProgID entry
    // above leads the other way.
    ok = ok && koRegSetValue(progId, "", typeName);
    ok = ok && koRegSetValue(progId + "\\CLSID", "", "{" + classId + "}");
    ok = ok && koRegCreateKey(progId + "\\Insertable");
    return ok;
}

// Writes no ProgID, so a page is unregistered with an empty progId.
bool koRegisterPropertyPageClass(const std::string& classId, const char* name)
{
    const std::string key = ClassKey(classId);
    bool ok = koRegSetValue(key, "", name);
    ok = ok && koRegSetValue(key + "\\InprocServer32", "", koModuleFileName());
    ok = ok && koRegSetValue(key + "\\InprocServer32", "ThreadingModel", "Apartment");
    return ok;
}

bool koUnregisterClass(const std::string& classId, const std::string& progId)
{
    // Keys already gone count as removed.
    bool ok = !koRegKeyExists(ClassKey(classId)) || koRegDeleteKey(ClassKey(classId));
    if (!progId.empty())
        ok = (!koRegKeyExists(progId) || koRegDeleteKey(progId)) && ok;
    return ok;
}
