/*
 * Lays out a page of six number edits and one drop-down list, each with a label beside it. The
 * layout is built once per page, by the constructor, and goes to the base class together with the
 * page's title. The data exchange names none of these controls, so no text typed here reaches a
 * member.
 */
#include "control/CkoocxPropScreen.h"

#include "control/koocxIds.h"

#include "platform/koDataExchange.h"

CkoocxPropScreen::CkoocxPropScreen() : koocxPropertyPageBase(DialogTemplate(), "View") {}

const char* CkoocxPropScreen::GetClassId() const
{
    return KOOCX_CLSID_PROPSCREEN;
}

void CkoocxPropScreen::DoDataExchange(koDataExchange* dx)
{
    DDP_PostProcessing(dx);
}

koDialogTemplate CkoocxPropScreen::DialogTemplate()
{
    using K = koDialogItem::Kind;
    koDialogTemplate d;
    d.id = 103;
    d.cx = 250;
    d.cy = 110;
    d.font = "MS Sans Serif";
    d.fontSize = 8;
    d.Add(229, K::GroupBox, "Screen Settings", 5, 5, 240, 60);
    d.Add(214, K::Static, "Screen Left", 10, 17, 55, 10);
    d.Add(211, K::Edit, "", 70, 15, 45, 12);
    d.Add(217, K::Static, "Screen Right", 125, 17, 55, 10);
    d.Add(205, K::Edit, "", 185, 15, 45, 12);
    d.Add(215, K::Static, "Screen Bottom", 10, 32, 55, 10);
    d.Add(212, K::Edit, "", 70, 30, 45, 12);
    d.Add(218, K::Static, "ScreenTop", 125, 32, 55, 10);
    d.Add(210, K::Edit, "", 185, 30, 45, 12);
    d.Add(216, K::Static, "Screen Distance", 10, 47, 55, 10);
    d.Add(213, K::Edit, "", 70, 45, 45, 12);
    d.Add(219, K::Static, "Screen Aspect", 125, 47, 55, 10);
    // The choices are filled in on the item that Add hands back.
    d.Add(209, K::DropDownList, "", 185, 45, 57, 28).items = {"FREE", "LOCK_TO_HORIZONTAL", "LOCK_TO_VERTICAL"};
    for (koDialogItem& item : d.items)
    {
        // Labels, the group box and the list keep their default styles.
        if (item.kind == K::Edit)
        {
            item.rightAligned = true;
            item.digitsOnly = true;
            item.autoHScroll = true;
        }
    }
    return d;
}
