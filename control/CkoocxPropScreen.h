#pragma once
// The "View" property page (dialog 103): screen settings that are shown but bound to nothing;
// editing them changes nothing in the control.
#include "control/koocxPropertyPageBase.h"

class CkoocxPropScreen : public koocxPropertyPageBase
{
public:
    using CkoocxPropScreenFactory = koocxPropertyPageBase::Factory<CkoocxPropScreen>;

    CkoocxPropScreen();
    const char* GetClassId() const override;
    // The framework's property post-processing only, as the General page.
    void DoDataExchange(koDataExchange* dx) override;

    static koDialogTemplate DialogTemplate();
};
