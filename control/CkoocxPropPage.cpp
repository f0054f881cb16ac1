/*
 * Supplies a page with a fixed text and no editable fields: the constructor passes the layout to
 * the base class, and the data exchange has no field of its own to transfer.
 */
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
    d.Add(-1, koDialogItem::Kind::Static,
          "TODO: Place controls to manipulate properties of koocx Control on this dialog.", 7, 25, 229, 16);
    return d;
}
