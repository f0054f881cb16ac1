#include "control/CkoocxPropPage.h"

#include "control/koocxIds.h"

#include "platform/koDataExchange.h"

CkoocxPropPage::CkoocxPropPage() : koocxPropertyPageBase(DialogTemplate(), "General") {}

const char* CkoocxPropPage::GetClassId() const
{
    return KOOCX_CLSID_PROPPAGE;
}

void CkoocxPropPage::DoDataExchange(koDataExchange* dx)
{
    DDP_PostProcessing(dx);
}

koDialogTemplate CkoocxPropPage::DialogTemplate()
{
    koDialogTemplate d;
    d.id = 200;
    d.cx = 250;
    d.cy = 62;
    d.font = "MS Sans Serif";
    d.fontSize = 8;
    koDialogItem text;
    text.kind = koDialogItem::Kind::Static;
    text.text = "TODO: Place controls to manipulate properties of koocx Control on this dialog.";
    text.x = 7;
    text.y = 25;
    text.cx = 229;
    text.cy = 16;
    d.items.push_back(text);
    return d;
}
