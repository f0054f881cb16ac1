/*
 * Keeps two process-wide settings in atomics: whether debug text goes to standard error, and which
 * stream serves as the log console.
 */
#include "platform/koDebugOutput.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
std::atomic<int> g_enabled{-1}; // -1: not decided yet, read from the environment
std::atomic<bool> g_consoleChosen{false};
std::atomic<FILE*> g_console{nullptr};

bool ReadEnv()
{
    const char* v = std::getenv("KO_DEBUG_OUTPUT");
    // Unset, empty and exactly "0" mean off; other text, even "00", means on. The answer is
    // cached, so later environment changes have no effect.
    return v && std::strcmp(v, "0") != 0 && *v;
}
} // namespace

bool koDebugOutputEnabled()
{
    int e = g_enabled.load(std::memory_order_relaxed);
    if (e < 0)
    {
        e = ReadEnv() ? 1 : 0;
        g_enabled.store(e, std::memory_order_relaxed);
    }
    return e == 1;
}

void koSetDebugOutputEnabled(bool enabled)
{
    g_enabled.store(enabled ? 1 : 0, std::memory_order_relaxed);
}

void koOutputDebugString(const char* text)
{
    if (text && koDebugOutputEnabled())
        std::fputs(text, stderr);
}

void koSetLogConsole(FILE* stream)
{
    g_console.store(stream, std::memory_order_relaxed);
    // Stored after the stream with release order, so a reader that sees the flag also sees the
    // stream.
    g_consoleChosen.store(true, std::memory_order_release);
}

FILE* koLogConsole()
{
    return g_consoleChosen.load(std::memory_order_acquire) ? g_console.load(std::memory_order_relaxed) : stdout;
}
