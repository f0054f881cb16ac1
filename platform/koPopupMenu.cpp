// SPDX-License-Identifier: MIT
#include "platform/koPopupMenu.h"

#include <cstdio>
#include <mutex>

// The object behind a koHMENU. It lives from koCreatePopupMenu until koDestroyMenu deletes it,
// after which the handle is dangling.
struct koMenuObject
{
    std::vector<koMenuItem> items;
};

namespace
{
// Guards the handler, its context and the count, but not the items of a menu.
std::mutex g_mutex;
koPopupMenuHandler g_handler = nullptr;
void* g_context = nullptr;
int g_tracked = 0;
} // namespace

koHMENU koCreatePopupMenu()
{
    return new koMenuObject;
}

bool koAppendMenu(koHMENU menu, unsigned command, const char* text)
{
    if (!menu)
        return false;
    menu->items.push_back(koMenuItem{command, text ? text : ""});
    return true;
}

bool koDestroyMenu(koHMENU menu)
{
    if (!menu)
        return false;
    delete menu;
    return true;
}

std::vector<koMenuItem> koMenuItems(koHMENU menu)
{
    // Returns a copy, which stays valid after the menu changes or is destroyed.
    return menu ? menu->items : std::vector<koMenuItem>{};
}

void koSetPopupMenuHandler(koPopupMenuHandler handler, void* context)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_handler = handler;
    g_context = context;
}

unsigned koTrackPopupMenu(koHMENU menu, unsigned flags, int x, int y, koHWND owner)
{
    if (!menu)
        return 0;
    koPopupMenuHandler handler;
    void* context;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Counted even when no handler is installed; a null menu has already returned uncounted.
        ++g_tracked;
        handler = g_handler;
        context = g_context;
    }
    if (!handler)
    {
        std::fprintf(stderr, "[popup menu] %zu item(s) at %d, %d: none chosen\n", menu->items.size(), x, y);
        return 0;
    }
    // Runs outside the lock. The items go by reference, so the menu must stay alive until the
    // handler returns.
    return handler(menu->items, x, y, flags, owner, context);
}

int koTrackedMenuCount()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_tracked;
}
