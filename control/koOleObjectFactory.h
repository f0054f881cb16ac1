#pragma once
// SPDX-License-Identifier: MIT
// The class-factory base: one static object per creatable class, with its class id, ProgID and
// registry update. Factories put themselves in one process-wide list at construction (in module
// load order) and leave it at destruction; the module's entry points walk the list.
#include "control/koControlInterface.h"

#include <string>
#include <vector>

class koOleObjectFactory : public koIClassFactory
{
public:
    koOleObjectFactory(const char* classId, bool multiInstance, const char* progId);
    ~koOleObjectFactory() override;

    const std::string& ClassId() const { return _classId; }
    const std::string& ProgId() const { return _progId; }

    // Writes (register true) or removes (false) the class's registry entries.
    virtual bool UpdateRegistry(bool doRegister) = 0;

    // koIClassFactory. Static objects: the counts only track the module's life.
    unsigned AddRef() override;
    unsigned Release() override;
    koHRESULT CreateInstance(const char* iid, void** object) override;
    koHRESULT LockServer(bool lock) override;

    // Every factory in load order.
    static const std::vector<koOleObjectFactory*>& Factories();
    static koOleObjectFactory* Find(const char* classId);
    // UpdateRegistry on every factory in order; false at the first failure (earlier ones stay).
    static bool UpdateRegistryAll(bool doRegister);
    // True when no object made by a factory is alive and no host holds a lock.
    static bool CanUnloadNow();
    // Objects made by the factories keep the module busy while they live.
    static void ObjectCreated();
    static void ObjectDestroyed();

protected:
    // The new object's interface for the iid (null: the class cannot be made).
    virtual void* CreateObject(const char* iid) = 0;

private:
    std::string _classId;
    std::string _progId;
    bool _multiInstance;
};

// Framework registration helpers (registry writes). Paths of keys use the class id in braces.
// The module's own file, as registered under InprocServer32.
std::string koModuleFileName();
bool koRegisterControlClass(const std::string& classId, const std::string& progId, const char* typeName,
                            int bitmapId, unsigned miscStatus, const std::string& libId, int major, int minor);
bool koRegisterPropertyPageClass(const std::string& classId, const char* name);
// Removes the class id's key and, when given, the ProgID's key.
bool koUnregisterClass(const std::string& classId, const std::string& progId);
