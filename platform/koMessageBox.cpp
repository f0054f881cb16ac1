// SPDX-License-Identifier: MIT
#include "platform/koMessageBox.h"

#include <cstdio>
#include <mutex>

namespace
{
// Guards the handler, its context and the journal.
std::mutex g_mutex;
koMessageBoxHandler g_handler = nullptr;
void* g_context = nullptr;
std::vector<std::string> g_journal;
} // namespace

void koSetMessageBoxHandler(koMessageBoxHandler handler, void* context)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_handler = handler;
    g_context = context;
}

int koMessageBox(koHWND owner, const char* text, const char* caption, unsigned type)
{
    koMessageBoxHandler handler;
    void* context;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Recorded before the handler runs, with null text kept as an empty entry.
        g_journal.push_back(text ? text : "");
        handler = g_handler;
        context = g_context;
    }
    // Called on copies taken under the lock, after its release, so a handler may itself open a box
    // or read the journal without deadlock.
    if (handler)
        return handler(owner, text ? text : "", caption ? caption : "", type, context);
    std::fprintf(stderr, "[message box] %s\n", text ? text : "");
    // The low four bits select the buttons; higher bits do not affect the answer.
    return (type & 0xf) == KO_MB_YESNO ? KO_IDYES : KO_IDOK;
}

std::vector<std::string> koMessageBoxJournal()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_journal;
}

void koClearMessageBoxJournal()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_journal.clear();
}
