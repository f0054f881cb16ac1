// SPDX-License-Identifier: MIT
// Registration and unregistration of the module: registry entries, component categories, the
// result codes, and the factories in load order.
#include "ControlTestSupport.h"

#include "control/koOleObjectFactory.h"
#include "control/koocxRegistration.h"

#include "platform/koComponentCategories.h"

// Checks the module's registration from outside: the tests call its four exported entry points and
// the category helpers, then read the registry, the component categories and the factory list to
// see the effect. Each test runs in a new temporary folder set up by the fixture. Registration
// walks the list of factories, so a factory object that is alive during a test changes the
// outcome, which the failure test uses on purpose. The last test follows one control from class
// object to release and watches when the module may be unloaded.
extern "C" koHRESULT DllRegisterServer();
extern "C" koHRESULT DllUnregisterServer();
extern "C" koHRESULT DllGetClassObject(const char* clsid, const char* iid, void** object);
extern "C" koHRESULT DllCanUnloadNow();

namespace
{
const std::string kCtrlKey = "CLSID\\{" KOOCX_CLSID_CTRL "}";

// Constructing one is enough to make DllRegisterServer fail, and registration succeeds again once
// it is destroyed. Keep instances in a narrow scope: one left alive would also break the test that
// expects exactly four factories.
class FailingFactory : public koOleObjectFactory
{
public:
    FailingFactory() : koOleObjectFactory("0000-FAIL", false, "") {}
    bool UpdateRegistry(bool) override { return false; }

protected:
    void* CreateObject(const char*) override { return nullptr; }
};
} // namespace

using Registration = TempHome;

TEST_F(Registration, RegisterThenUnregisterKeepsTheCategories)
{
    ASSERT_EQ(DllRegisterServer(), KO_S_OK);
    std::string v;
    ASSERT_TRUE(koRegGetValue(kCtrlKey + "\\InprocServer32", "", v));
    // Only a slash is looked for, because the module's path differs from machine to machine.
    EXPECT_NE(v.find('/'), std::string::npos);
    ASSERT_TRUE(koRegGetValue(KOOCX_PROGID_CTRL "\\CLSID", "", v));
    EXPECT_EQ(v, "{" KOOCX_CLSID_CTRL "}");
    ASSERT_TRUE(koRegGetValue(kCtrlKey + "\\MiscStatus\\1", "", v));
    // Decimal text of 0x20191 (131072 + 401), the value the factory test expects from
    // CkoocxCtrl::MiscStatus(), so the two expectations change together.
    EXPECT_EQ(v, "131473");
    EXPECT_TRUE(koRegKeyExists("CLSID\\{" KOOCX_CLSID_PROPNAVIGATION "}\\InprocServer32"));
    ASSERT_TRUE(koRegGetValue("CLSID\\{" KOOCX_CLSID_PROPSCREEN "}", "", v));
    EXPECT_EQ(v, "koocx Screen Property Page");
    ASSERT_TRUE(koComponentCategories::Description(KOOCX_CATID_SAFEFORSCRIPTING, 1033, v));
    EXPECT_EQ(v, "Controls that are safely scriptable");
    // The control claims no safety for scripts and saved data.
    EXPECT_FALSE(koComponentCategories::ClassImplements(KOOCX_CLSID_CTRL, KOOCX_CATID_SAFEFORSCRIPTING));

    // A listing made by an older registration is removed by unregistering; the categories stay.
    ASSERT_EQ(AddClassToCategory(KOOCX_CLSID_CTRL, KOOCX_CATID_SAFEFORINITIALIZING), KO_S_OK);
    // Proves the listing exists first; otherwise the check after unregistering would pass even if
    // nothing had been removed.
    EXPECT_TRUE(koComponentCategories::ClassImplements(KOOCX_CLSID_CTRL, KOOCX_CATID_SAFEFORINITIALIZING));
    ASSERT_EQ(DllUnregisterServer(), KO_S_OK);
    EXPECT_FALSE(koRegKeyExists(kCtrlKey));
    EXPECT_FALSE(koRegKeyExists(KOOCX_PROGID_CTRL));
    EXPECT_FALSE(koRegKeyExists("CLSID\\{" KOOCX_CLSID_PROPPAGE "}"));
    EXPECT_TRUE(koComponentCategories::Description(KOOCX_CATID_SAFEFORINITIALIZING, 1033, v));
    EXPECT_EQ(v, "Controls safely initializable from persistent data");
    EXPECT_FALSE(koComponentCategories::ClassImplements(KOOCX_CLSID_CTRL, KOOCX_CATID_SAFEFORINITIALIZING));
}

TEST_F(Registration, FailuresGiveTheirCodes)
{
    {
        // A factory that fails after the real ones: they stay registered.
        FailingFactory failing;
        EXPECT_EQ(DllRegisterServer(), KO_SELFREG_E_CLASS);
        EXPECT_TRUE(koRegKeyExists(kCtrlKey + "\\InprocServer32"));
    }
    // The entries of the failed call are still there, so this also covers registering over
    // existing ones.
    EXPECT_EQ(DllRegisterServer(), KO_S_OK);

    // A registry that cannot be written fails at the type library, before any factory.
    std::ofstream(dir + "/blocker") << "x";
    // A regular file stands where the path needs a folder, so the write fails whatever rights the
    // user running the test has.
    koSetRegistryFile(dir + "/blocker/registry.ini");
    EXPECT_EQ(DllRegisterServer(), KO_SELFREG_E_TYPELIB);
    EXPECT_EQ(RegisterComponentCategory("C", "x"), KO_E_FAIL);
    EXPECT_EQ(AddClassToCategory("A", "C"), KO_E_FAIL);
    koSetRegistryFile("");
}

TEST_F(Registration, CategoryDescriptionIsCutTo127Characters)
{
    // The overlong text is shortened without an error: 200 characters go in, the result is still
    // KO_S_OK, and 127 are stored.
    ASSERT_EQ(RegisterComponentCategory("LONG-CAT", std::string(200, 'd').c_str()), KO_S_OK);
    std::string v;
    ASSERT_TRUE(koComponentCategories::Description("LONG-CAT", 1033, v));
    EXPECT_EQ(v, std::string(127, 'd'));
    // Characters, not bytes: a two-byte character is kept whole.
    const std::string accented = std::string(126, 'a') + "\xC3\xA9" + "zz";
    // The input has 129 characters in 130 bytes. Keeping 127 characters gives 128 bytes, ending
    // with both bytes of the accented letter; a cut at 127 bytes would leave half of it.
    EXPECT_EQ(CutToCharacters(accented, 127), std::string(126, 'a') + "\xC3\xA9");
    EXPECT_EQ(CutToCharacters("short", 127), "short");
}

TEST_F(Registration, FactoriesInLoadOrderAndClassObjects)
{
    const auto& f = koOleObjectFactory::Factories();
    // Stops the test on a wrong count, since the lines below index the list up to 3.
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[0]->ClassId(), KOOCX_CLSID_CTRL);
    EXPECT_EQ(f[1]->ClassId(), KOOCX_CLSID_PROPNAVIGATION);
    EXPECT_EQ(f[2]->ClassId(), KOOCX_CLSID_PROPPAGE);
    EXPECT_EQ(f[3]->ClassId(), KOOCX_CLSID_PROPSCREEN);
    EXPECT_EQ(f[0]->ProgId(), KOOCX_PROGID_CTRL);
    // The property pages have an order of their own, different from the load order above.
    EXPECT_EQ(CkoocxCtrl::PropPageIds(),
              (std::vector<std::string>{KOOCX_CLSID_PROPPAGE, KOOCX_CLSID_PROPSCREEN, KOOCX_CLSID_PROPNAVIGATION}));
    EXPECT_EQ(CkoocxCtrl::MiscStatus(), 0x20191u);

    void* object = nullptr;
    EXPECT_EQ(DllGetClassObject("0000-NONE", KOOCX_IID_CLASSFACTORY, &object), KO_CLASS_E_CLASSNOTAVAILABLE);
    ASSERT_EQ(DllGetClassObject(KOOCX_CLSID_CTRL, KOOCX_IID_CLASSFACTORY, &object), KO_S_OK);
    auto* factory = static_cast<koIClassFactory*>(object);
    // Having obtained the class object does not keep the module loaded; only the live control
    // created below does.
    EXPECT_EQ(DllCanUnloadNow(), KO_S_OK);
    void* control = nullptr;
    ASSERT_EQ(factory->CreateInstance(KOOCX_IID_CONTROL, &control), KO_S_OK);
    EXPECT_EQ(DllCanUnloadNow(), KO_S_FALSE);
    // The pointer came back as void* for KOOCX_IID_CONTROL, so it is cast to that same interface.
    // This release gives up the only reference, after which unloading is allowed again.
    static_cast<koIControl*>(control)->Release();
    EXPECT_EQ(DllCanUnloadNow(), KO_S_OK);
    EXPECT_EQ(factory->CreateInstance("0000-OTHER", &control), KO_E_NOINTERFACE);
}
