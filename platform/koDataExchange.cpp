/*
 * Moves float values between a property page's edits and the properties of its object, in the
 * direction fixed when the exchange is built. When loading, DDP_Text fills the member from the
 * property and DDX_Text then shows it. When saving, DDP_Text only notes the member, DDX_Text and
 * DDV_MinMaxFloat parse and check it, and DDP_PostProcessing writes it. So DDP_Text comes before
 * DDX_Text for the same member, and DDP_PostProcessing comes last.
 */
#include "platform/koDataExchange.h"

#include "platform/koDispatch.h"
#include "platform/koLocale.h"
#include "platform/koPropertyPage.h"
#include "platform/koVariant.h"

#include <cstdio>

koDataExchange::koDataExchange(koPropertyPage* page, bool saveAndValidate)
    : m_bSaveAndValidate(saveAndValidate), _page(page)
{
}

void koDataExchange::Fail(const std::string& message)
{
    // The first message is kept, so a later refusal cannot hide the one that stopped the run.
    if (_failed)
        return;
    _failed = true;
    _message = message;
}

std::string koDataExchange::GetText(int id) const
{
    return _page->GetItemText(id);
}

void koDataExchange::SetText(int id, const std::string& text)
{
    _page->_texts[id] = text;
}

std::string koFormatDialogFloat(float value)
{
    LocaleGuard c;
    char buf[64];
    // Six significant digits: 1234567 becomes 1.23457e+06.
    std::snprintf(buf, sizeof buf, "%.6g", double(value));
    return buf;
}

void DDX_Text(koDataExchange* dx, int id, float& value)
{
    if (dx->Failed())
        return;
    if (!dx->m_bSaveAndValidate)
    {
        dx->SetText(id, koFormatDialogFloat(value));
        return;
    }
    dx->lastControlUnchanged = !dx->Page()->IsItemChanged(id);
    if (dx->lastControlUnchanged)
        return;
    // The conversion goes into a separate variant, so a refused text leaves the caller's value as
    // it was.
    koVariant in = koVariant::FromString(dx->GetText(id)), out;
    if (koFailed(in.ChangeType(koVariant::Type::Float, out)))
    {
        dx->Fail("Enter a number.");
        return;
    }
    value = out.floatValue;
}

void DDV_MinMaxFloat(koDataExchange* dx, float value, float minValue, float maxValue)
{
    if (dx->Failed() || !dx->m_bSaveAndValidate || dx->lastControlUnchanged)
        return;
    if (value < minValue || value > maxValue)
        dx->Fail("Enter a number between " + koFormatDialogFloat(minValue) + " and " + koFormatDialogFloat(maxValue) +
                 ".");
}

void DDP_Text(koDataExchange* dx, int id, float& member, const char* propertyName)
{
    if (dx->Failed())
        return;
    koDispatch* object = dx->Page()->Object();
    if (dx->m_bSaveAndValidate)
    {
        // The address is noted, not the value, because DDX_Text has yet to parse the text; the
        // member must stay alive until DDP_PostProcessing has read it.
        dx->pending.push_back({propertyName, &member, id});
        return;
    }
    if (!object)
        return;
    int dispid = 0;
    koVariant value, f;
    if (koSucceeded(object->GetIDOfName(propertyName, dispid)) && koSucceeded(object->GetProperty(dispid, value)) &&
        koSucceeded(value.ChangeType(koVariant::Type::Float, f)))
        member = f.floatValue;
}

void DDP_PostProcessing(koDataExchange* dx)
{
    if (dx->Failed() || !dx->m_bSaveAndValidate)
        return;
    koDispatch* object = dx->Page()->Object();
    for (const koDataExchange::PendingProperty& p : dx->pending)
    {
        if (!dx->Page()->IsItemChanged(p.id))
            continue;
        int dispid = 0;
        // A page without an object fails here, but only once a changed control needs it.
        koHRESULT hr = object ? object->GetIDOfName(p.name.c_str(), dispid) : KO_E_POINTER;
        if (koSucceeded(hr))
            hr = object->PutProperty(dispid, koVariant::FromFloat(*p.member));
        if (koFailed(hr))
        {
            dx->Fail("Unable to set property " + p.name + ": " + koDispatch::ResultText(hr));
            return;
        }
    }
    dx->pending.clear();
}
