/*
 * Keeps the text of each dialog control by id and moves it to and from the object through
 * DoDataExchange, which a derived page supplies. Activate runs the exchange in the load direction
 * and Apply in the save direction. SetItemText changes _texts only, while _shown keeps the texts
 * of the last Activate or successful Apply; IsItemChanged compares the two.
 */
#include "platform/koPropertyPage.h"

#include "platform/koDataExchange.h"
#include "platform/koVariant.h"

#include <algorithm>
#include <cctype>

koPropertyPage::koPropertyPage(koDialogTemplate dialog, std::string caption)
    : _dialog(std::move(dialog)), _caption(std::move(caption))
{
    for (const koDialogItem& item : _dialog.items)
    {
        // Controls with a negative id get no text entry, so GetItemText returns an empty string
        // for them.
        if (item.id < 0)
            continue;
        if (item.kind == koDialogItem::Kind::Trackbar)
            _texts[item.id] = "0";
        else if (item.kind == koDialogItem::Kind::Edit || item.kind == koDialogItem::Kind::DropDownList)
            _texts[item.id] = "";
        else
            _texts[item.id] = item.text;
    }
    _shown = _texts;
}

koPropertyPage::~koPropertyPage() = default;

std::string koPropertyPage::GetItemText(int id) const
{
    auto it = _texts.find(id);
    return it == _texts.end() ? std::string() : it->second;
}

bool koPropertyPage::SetItemText(int id, const std::string& text)
{
    const koDialogItem* item = _dialog.Find(id);
    if (!item)
        return false;
    switch (item->kind)
    {
    case koDialogItem::Kind::Edit:
        // An empty text passes, since all_of holds on an empty range.
        if (item->digitsOnly &&
            !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
            return false;
        break;
    case koDialogItem::Kind::DropDownList:
        if (std::find(item->items.begin(), item->items.end(), text) == item->items.end())
            return false;
        break;
    case koDialogItem::Kind::Trackbar:
    {
        int pos = 0;
        if (!koParseInt32(text, pos) || pos < 0 || pos > 100)
            return false;
        break;
    }
    default: return false;
    }
    _texts[id] = text;
    _dirty = true;
    return true;
}

void koPropertyPage::Activate()
{
    koDataExchange dx(this, false);
    DoDataExchange(&dx);
    _dirty = false;
    _message.clear();
    _shown = _texts;
}

bool koPropertyPage::IsItemChanged(int id) const
{
    auto shown = _shown.find(id);
    return GetItemText(id) != (shown == _shown.end() ? std::string() : shown->second);
}

bool koPropertyPage::Apply()
{
    koDataExchange dx(this, true);
    DoDataExchange(&dx);
    _message = dx.Message();
    // A refusal leaves _dirty and _shown as they were, so edited controls still count as changed
    // on the next Apply.
    if (dx.Failed())
        return false;
    _dirty = false;
    _shown = _texts;
    return true;
}
