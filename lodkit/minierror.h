#pragma once
// Error reports of the terrain kit. Every kit module reports a fatal error or a warning the same
// way: two texts on standard error naming the reporting module and line, then a call of the one
// process-wide error handler that the host may register.
//
// A fatal report does not end the process: after the texts and the handler call it raises
// `kit_fatal`, which unwinds to the kit's entry point. Entry points (the single-terrain wrapper,
// the tile grid and pager, the data cache's worker loop) catch it and fail the operation, so
// that bad data or an odd camera value costs one operation and not the host.
#include <stdexcept>

// Called for every later report with the reporting module's source name, the line of the report
// and 1 for a fatal error or 0 for a warning. Runs on the thread that makes the report.
typedef void (*error_handler)(const char* file, int line, int fatal);

// What a fatal report raises. `file` is the reporting module's source name (a static text) and
// `line` the line of the report; what() gives the report's text without the trailing newline.
class kit_fatal : public std::runtime_error
{
public:
    kit_fatal(const char* file, int line);

    const char* file;
    int line;
};

// Stores the handler, replacing an earlier one; null removes it. The texts on standard error are
// written whether or not a handler is registered.
void register_error_handler(error_handler handler);

// Fatal report: writes "fatal error" and " in <file> at line N!\n" to standard error, calls the
// handler with (file, line, 1) and raises kit_fatal. It never returns.
[[noreturn]] void report_error(const char* file, int line);

// Warning: writes "warning" and " in <file> at line N!\n" to standard error, calls the handler
// with (file, line, 0) and returns; the reporting operation then fails or goes on as it documents.
void report_warning(const char* file, int line);

// Warning for a data file that cannot be read: "unable to load <name>!\n", then as report_warning.
void report_load_warning(const char* name, const char* file, int line);

// Runs op() and catches a kit_fatal raised inside it. Returns true when op() finished and false
// when it was ended by a fatal report (which has already been written and handed to the handler).
// Kit entry points use it to turn a fatal report into a failed operation.
template <typename Op>
bool kit_guard(Op&& op)
{
    try
    {
        op();
        return true;
    }
    catch (const kit_fatal&)
    {
        return false;
    }
}
