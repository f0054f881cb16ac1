/*
 * Builds up a dialog's list of controls and looks them up by id.
 */
#include "platform/koDialogTemplate.h"

const char* koDialogItem::KindName(Kind k)
{
    switch (k)
    {
    case Kind::Static: return "static";
    case Kind::GroupBox: return "group box";
    case Kind::Edit: return "edit";
    case Kind::DropDownList: return "drop-down list";
    case Kind::Trackbar: return "trackbar";
    case Kind::Button: return "button";
    }
    return "?";
}

const koDialogItem* koDialogTemplate::Find(int itemId) const
{
    // Negative ids mark items without an id, so they are never matched.
    if (itemId < 0)
        return nullptr;
    for (const koDialogItem& item : items)
        if (item.id == itemId)
            return &item;
    return nullptr;
}

koDialogItem& koDialogTemplate::Add(int itemId, koDialogItem::Kind kind, const char* text, int x, int y, int cx,
                                    int cy)
{
    koDialogItem item;
    item.id = itemId;
    item.kind = kind;
    item.text = text ? text : "";
    item.x = x;
    item.y = y;
    item.cx = cx;
    item.cy = cy;
    items.push_back(item);
    // The reference points into the vector, so finish the item's settings before the next Add,
    // which may move the items.
    return items.back();
}
