#pragma once
// SPDX-License-Identifier: MIT
// Popup menus that return at once. Tracking a menu asks the host's handler which command to take
// (there is no menu loop); without a handler nothing is chosen (0).
#include <string>
#include <vector>

typedef struct koWindowObject* koHWND;

struct koMenuItem
{
    unsigned command = 0;
    std::string text;
};

typedef struct koMenuObject* koHMENU;

koHMENU koCreatePopupMenu();
bool koAppendMenu(koHMENU menu, unsigned command, const char* text);
bool koDestroyMenu(koHMENU menu);
std::vector<koMenuItem> koMenuItems(koHMENU menu);

// The host's handler: (menu items, screen x, y, flags, owner) -> chosen command or 0.
typedef unsigned (*koPopupMenuHandler)(const std::vector<koMenuItem>& items, int x, int y,
                                       unsigned flags, koHWND owner, void* context);
void koSetPopupMenuHandler(koPopupMenuHandler handler, void* context);

// Shows the menu at screen position x, y and returns the chosen command (0: none).
unsigned koTrackPopupMenu(koHMENU menu, unsigned flags, int x, int y, koHWND owner);
// Number of menus tracked since start (for tests and the host's journal).
int koTrackedMenuCount();
