/*
 * Keeps one host callback with its context and passes it the property pages after filling them.
 */
#include "platform/koPropertyFrame.h"

#include "platform/koPropertyPage.h"

namespace
{
koPropertyFrameHandler g_handler = nullptr;
void* g_context = nullptr;
} // namespace

void koSetPropertyFrameHandler(koPropertyFrameHandler handler, void* context)
{
    g_handler = handler;
    g_context = context;
}

bool koShowPropertyFrame(koHWND owner, const char* caption, const std::vector<koPropertyPage*>& pages)
{
    // Null entries are skipped here but still reach the handler.
    for (koPropertyPage* page : pages)
        if (page)
            page->Activate();
    return g_handler ? g_handler(owner, caption ? caption : "", pages, g_context) : false;
}
