#pragma once
// The layout of a dialog as its resource describes it: size in dialog units, font, and the
// controls with their ids, kinds, texts and rectangles. Property pages are built from these.
#include <string>
#include <vector>

struct koDialogItem
{
    enum class Kind
    {
        Static,
        GroupBox,
        Edit,
        DropDownList,
        Trackbar,
        Button,
    };
    int id = -1; // -1 for texts without an id
    Kind kind = Kind::Static;
    std::string text;
    int x = 0, y = 0, cx = 0, cy = 0;
    std::vector<std::string> items; // a list's initial items
    bool digitsOnly = false;        // an edit that accepts digits only
    bool rightAligned = false;
    bool autoHScroll = false;
    bool noTicks = false; // a trackbar without tick marks

    static const char* KindName(Kind k);
};

struct koDialogTemplate
{
    int id = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    std::string caption;
    std::string font;
    int fontSize = 8;
    std::vector<koDialogItem> items;

    const koDialogItem* Find(int itemId) const;
    // Appends an item of the kind with its id (-1: none), text and box in dialog units; returns it
    // for the rest of its settings.
    koDialogItem& Add(int itemId, koDialogItem::Kind kind, const char* text, int x, int y, int cx, int cy);
};
