// SPDX-License-Identifier: MIT
// The module's process-wide objects and its entry points. The objects are defined here, in one
// file, so that they are made in the order written and destroyed in the reverse order: the
// capture registry, the module object, the factory of the control, then those of the Navigation,
// General and View pages. The module object is started once all of them exist.
#include "control/CkoocxApp.h"
#include "control/CkoocxCtrl.h"
#include "control/CkoocxPropNavigation.h"
#include "control/CkoocxPropPage.h"
#include "control/CkoocxPropScreen.h"
#include "control/Capture.h"
#include "control/koExport.h"
#include "control/koOleObjectFactory.h"
#include "control/koocxIds.h"
#include "control/koocxRegistration.h"

namespace
{
struct ModuleStart
{
    ModuleStart() { ControlModule.InitInstance(); }
    ~ModuleStart() { ControlModule.ExitInstance(); }
};
} // namespace

CaptureMap CaptureRegistry;
CkoocxApp ControlModule;
static CkoocxCtrl::CkoocxCtrlFactory ControlFactory;
static CkoocxPropNavigation::CkoocxPropNavigationFactory NavigationPageFactory(
    KOOCX_CLSID_PROPNAVIGATION, KOOCX_PROGID_PROPNAVIGATION, "koocx Navigation Property Page");
static CkoocxPropPage::CkoocxPropPageFactory GeneralPageFactory(KOOCX_CLSID_PROPPAGE, KOOCX_PROGID_PROPPAGE,
                                                                "koocx Property Page");
static CkoocxPropScreen::CkoocxPropScreenFactory ViewPageFactory(KOOCX_CLSID_PROPSCREEN, KOOCX_PROGID_PROPSCREEN,
                                                                 "koocx Screen Property Page");
static ModuleStart Started;

KO_EXPORT_C koHRESULT DllRegisterServer()
{
    return koocxRegisterServer();
}

KO_EXPORT_C koHRESULT DllUnregisterServer()
{
    return koocxUnregisterServer();
}

KO_EXPORT_C koHRESULT DllGetClassObject(const char* clsid, const char* iid, void** object)
{
    if (!object)
        return KO_E_POINTER;
    *object = nullptr;
    koOleObjectFactory* factory = koOleObjectFactory::Find(clsid);
    if (!factory)
        return KO_CLASS_E_CLASSNOTAVAILABLE;
    if (iid && std::string(iid) != KOOCX_IID_CLASSFACTORY)
        return KO_E_NOINTERFACE;
    *object = static_cast<koIClassFactory*>(factory);
    return KO_S_OK;
}

KO_EXPORT_C koHRESULT DllCanUnloadNow()
{
    return koOleObjectFactory::CanUnloadNow() ? KO_S_OK : KO_S_FALSE;
}
