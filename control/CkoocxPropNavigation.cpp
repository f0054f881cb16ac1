/*
 * Builds the page that edits the control's speed. The constructor hands a ready-made dialog layout
 * to the base class, and DoDataExchange then moves the value between edit 201, _speed and the
 * NavSpeed property.
 */
#include "control/CkoocxPropNavigation.h"

#include "control/koocxIds.h"

#include "platform/koDataExchange.h"

// DialogTemplate is static because it runs here before the base class has been constructed.
CkoocxPropNavigation::CkoocxPropNavigation() : koocxPropertyPageBase(DialogTemplate(), "Navigation")
{
    (void)_rotation;
    (void)_pan;
}

const char* CkoocxPropNavigation::GetClassId() const
{
    return KOOCX_CLSID_PROPNAVIGATION;
}

void CkoocxPropNavigation::DoDataExchange(koDataExchange* dx)
{
    DDP_Text(dx, 201, _speed, "NavSpeed");
    DDX_Text(dx, 201, _speed);
    // The range check follows the transfer, so it tests the value just taken from the edit.
    DDV_MinMaxFloat(dx, _speed, 0.001f, 1000.0f);
    DDP_PostProcessing(dx);
}

koDialogTemplate CkoocxPropNavigation::DialogTemplate()
{
    using K = koDialogItem::Kind;
    koDialogTemplate d;
    d.id = 217;
    d.cx = 250;
    d.cy = 110;
    d.font = "MS Shell Dlg";
    d.fontSize = 8;
    d.Add(233, K::GroupBox, "Sensivity", 6, 0, 240, 66);
    d.Add(-1, K::Static, "Velocity", 12, 12, 48, 10);
    d.Add(-1, K::Static, "Rotation", 12, 31, 48, 10);
    d.Add(-1, K::Static, "Pan", 12, 49, 48, 10);
    d.Add(234, K::Trackbar, "", 60, 12, 126, 12);
    d.Add(235, K::Trackbar, "", 60, 31, 126, 12);
    d.Add(236, K::Trackbar, "", 60, 49, 126, 12);
    d.Add(201, K::Edit, "", 192, 12, 48, 12);
    d.Add(202, K::Edit, "", 192, 31, 48, 12);
    d.Add(203, K::Edit, "", 192, 49, 48, 12);
    // Runs after the last Add, so every item gets its style from its kind.
    for (koDialogItem& item : d.items)
    {
        item.autoHScroll = item.kind == K::Edit;
        item.noTicks = item.kind == K::Trackbar;
    }
    return d;
}
