#pragma once
// The "General" property page (dialog 200): a placeholder text; it changes nothing.
#include "control/koocxPropertyPageBase.h"

class CkoocxPropPage : public koocxPropertyPageBase
{
public:
    using CkoocxPropPageFactory = koocxPropertyPageBase::Factory<CkoocxPropPage>;

    CkoocxPropPage();
    const char* GetClassId() const override;
    // The framework's property post-processing only.
    void DoDataExchange(koDataExchange* dx) override;

    static koDialogTemplate DialogTemplate();
};
