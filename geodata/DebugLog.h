// SPDX-License-Identifier: MIT
#pragma once
// The process-wide printf-style log. Every message goes, in this order, to the log file (flushed
// at once, so the log survives a crash of the host), to the debugger output and to standard
// output (or the console stream the host chose, koSetLogConsole). Messages carry their own "\n";
// nothing is added. Before Open, and after the log is closed at process exit, messages still
// reach the debugger output and standard output. A sink may be installed beside these outputs
// (a test capturing the log).
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <mutex>

#include "geodata/koString.h"

// Receives every message of a log, after the file, the debugger output and standard output.
// Write runs under the log's lock, on the thread that logs: it must not log itself.
class DebugLogSink
{
public:
    virtual void Write(const char* text, size_t length) = 0;

protected:
    ~DebugLogSink() = default;
};

class DebugLog
{
public:
    constexpr DebugLog() = default;
    ~DebugLog();
    DebugLog(const DebugLog&) = delete;
    DebugLog& operator=(const DebugLog&) = delete;

    // Opens (replacing) the log file, binary mode. A symbolic link at the file name is not
    // followed: the open fails instead. A failed open is not reported; an older log file of
    // this object is closed first.
    void Open(const char* fileName);
    void Close();
    bool IsOpen() const;

    void Print(const char* text);
    void PutChar(char c);
    // Formats into 2048 bytes: a longer message is cut to 2047 characters, the last of them the
    // message's closing "\n" when it has one.
    void Logf(const char* format, ...) KO_PRINTF_FORMAT(2, 3);
    void VLogf(const char* format, va_list args);
    // A detail line (one per window message or frame, say): formatted as Logf, written to the
    // log file and the sink only, never to the debugger output or the console, which keep what
    // a user must see.
    void Detailf(const char* format, ...) KO_PRINTF_FORMAT(2, 3);

    // Installs sink (not owned; null removes it) and returns the one it replaces.
    DebugLogSink* SetSink(DebugLogSink* sink);

private:
    void WriteLocked(const char* text, size_t length, bool detail = false);
    // Formats into buffer (2048 bytes) as Logf describes; false for no text.
    static bool Format(char* buffer, const char* format, va_list args);

    FILE* _file = nullptr;
    DebugLogSink* _sink = nullptr;
    mutable std::mutex _mutex; // worker-thread callbacks may log beside the user-interface thread
};

// The one log of the process; usable from the first moment of process start.
extern DebugLog GlobalLog;

// Installs a sink on a log for the life of the object, then puts back the one it replaced.
// Scopes nest: each must end before the ones made before it.
class ScopedLogSink
{
public:
    ScopedLogSink(DebugLog& log, DebugLogSink& sink) : _log(log), _previous(log.SetSink(&sink)) {}
    ~ScopedLogSink() { _log.SetSink(_previous); }
    ScopedLogSink(const ScopedLogSink&) = delete;
    ScopedLogSink& operator=(const ScopedLogSink&) = delete;

private:
    DebugLog& _log;
    DebugLogSink* _previous;
};
