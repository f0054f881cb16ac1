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
    auto add = [&d](int id, K kind, const char* text, int x, int y, int cx, int cy) -> koDialogItem& {
        koDialogItem item;
        item.id = id;
        item.kind = kind;
        item.text = text;
        item.x = x;
        item.y = y;
        item.cx = cx;
        item.cy = cy;
        if (kind == K::Edit)
        {
            item.rightAligned = true;
            item.digitsOnly = true;
            item.autoHScroll = true;
        }
        d.items.push_back(item);
        return d.items.back();
    };
    add(229, K::GroupBox, "Screen Settings", 5, 5, 240, 60);
    add(214, K::Static, "Screen Left", 10, 17, 55, 10);
    add(211, K::Edit, "", 70, 15, 45, 12);
    add(217, K::Static, "Screen Right", 125, 17, 55, 10);
    add(205, K::Edit, "", 185, 15, 45, 12);
    add(215, K::Static, "Screen Bottom", 10, 32, 55, 10);
    add(212, K::Edit, "", 70, 30, 45, 12);
    add(218, K::Static, "ScreenTop", 125, 32, 55, 10);
    add(210, K::Edit, "", 185, 30, 45, 12);
    add(216, K::Static, "Screen Distance", 10, 47, 55, 10);
    add(213, K::Edit, "", 70, 45, 45, 12);
    add(219, K::Static, "Screen Aspect", 125, 47, 55, 10);
    add(209, K::DropDownList, "", 185, 45, 57, 28).items = {"FREE", "LOCK_TO_HORIZONTAL", "LOCK_TO_VERTICAL"};
    return d;
}
