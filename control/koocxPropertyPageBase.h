#pragma once
// What the three property pages of the control share: the page model of the platform layer,
// the host's interface to it (reference counted, attached to one control), and a factory of
// their own that registers the page class under its name string.
#include "control/koControlInterface.h"
#include "control/koOleObjectFactory.h"

#include "platform/koPropertyPage.h"

class koocxPropertyPageBase : public koPropertyPage, public koIPropertyPage
{
public:
    koocxPropertyPageBase(koDialogTemplate dialog, std::string caption);
    ~koocxPropertyPageBase() override;

    unsigned AddRef() override;
    unsigned Release() override;
    koPropertyPage* Page() override { return this; }
    // The page edits the control's properties through its dispatch interface; null detaches.
    void SetObjectControl(koIControl* control) override;

    // The page's class id, as registered.
    virtual const char* GetClassId() const = 0;

    // The factory every page class gets: creates the page for the page interface and registers
    // the class id with the page's name string (no ProgID key is written for pages).
    template <typename Page>
    class Factory : public koOleObjectFactory
    {
    public:
        Factory(const char* classId, const char* progId, const char* name)
            : koOleObjectFactory(classId, false, progId), _name(name)
        {
        }
        bool UpdateRegistry(bool doRegister) override
        {
            return doRegister ? koRegisterPropertyPageClass(ClassId(), _name) : koUnregisterClass(ClassId(), "");
        }

    protected:
        void* CreateObject(const char* iid) override
        {
            if (iid && std::string(iid) != KOOCX_IID_PROPERTYPAGE)
                return nullptr;
            return static_cast<koIPropertyPage*>(new Page);
        }

    private:
        const char* _name;
    };

private:
    unsigned _refs = 1;
    koIControl* _control = nullptr;
};
