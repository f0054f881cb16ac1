// Error reports of the terrain kit.
#include "lodkit/minierror.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace
{
// Written once by the host before it creates kit objects; atomic so that a worker thread's report
// never sees a torn pointer.
std::atomic<error_handler> handlerSlot{nullptr};

std::string ReportText(const char* file, int line)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, " at line %d!", line);
    return std::string("fatal error in <") + (file ? file : "") + ">" + buf;
}

void WriteLocation(const char* kind, const char* file, int line)
{
    // One write per text; stderr is unbuffered, and the two texts
    // form one line.
    std::fprintf(stderr, "%s", kind);
    std::fprintf(stderr, " in <%s> at line %d!\n", file ? file : "", line);
}
} // namespace

kit_fatal::kit_fatal(const char* file_, int line_)
    : std::runtime_error(ReportText(file_, line_)), file(file_), line(line_)
{
}

void register_error_handler(error_handler handler)
{
    handlerSlot.store(handler, std::memory_order_release);
}

void report_error(const char* file, int line)
{
    WriteLocation("fatal error", file, line);
    if (error_handler h = handlerSlot.load(std::memory_order_acquire))
        h(file, line, 1);
    throw kit_fatal(file, line);
}

void report_warning(const char* file, int line)
{
    WriteLocation("warning", file, line);
    if (error_handler h = handlerSlot.load(std::memory_order_acquire))
        h(file, line, 0);
}

void report_load_warning(const char* name, const char* file, int line)
{
    std::fprintf(stderr, "unable to load %s!\n", name ? name : "");
    report_warning(file, line);
}
