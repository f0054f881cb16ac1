#pragma once
// The "Navigation" property page (dialog 217): edit 201 is linked to the control's NavSpeed
// and accepts 0.001 to 1000; the trackbars and the other two edits are bound to nothing.
#include "control/koocxPropertyPageBase.h"

class CkoocxPropNavigation : public koocxPropertyPageBase
{
public:
    using CkoocxPropNavigationFactory = koocxPropertyPageBase::Factory<CkoocxPropNavigation>;

    CkoocxPropNavigation();
    const char* GetClassId() const override;
    void DoDataExchange(koDataExchange* dx) override;

    static koDialogTemplate DialogTemplate();

    float Speed() const { return _speed; }

private:
    float _speed = 0.0f;
    int _rotation = 0;
    int _pan = 0;
};
