/*
 * Keeps each page counted as a live object of the module from constructor to destructor, and
 * deletes it when its last reference is released.
 */
#include "control/koocxPropertyPageBase.h"

koocxPropertyPageBase::koocxPropertyPageBase(koDialogTemplate dialog, std::string caption)
    : koPropertyPage(std::move(dialog), std::move(caption))
{
    koOleObjectFactory::ObjectCreated();
}

koocxPropertyPageBase::~koocxPropertyPageBase()
{
    SetObjectControl(nullptr);
    koOleObjectFactory::ObjectDestroyed();
}

unsigned koocxPropertyPageBase::AddRef()
{
    return ++_refs;
}

unsigned koocxPropertyPageBase::Release()
{
    const unsigned left = --_refs;
    if (!left)
        delete this;
    return left;
}

void koocxPropertyPageBase::SetObjectControl(koIControl* control)
{
    // The new control is referenced before the old one is released, so setting the current control
    // again cannot drop its last reference.
    if (control)
        control->AddRef();
    if (_control)
        _control->Release();
    _control = control;
    SetObject(control ? control->GetDispatch() : nullptr);
}
