// SPDX-License-Identifier: MIT
#include "geodata/DebugLog.h"

#include "platform/koDebugOutput.h"
#include "platform/koFile.h"

#include <cstring>
#include <vector>

// Constant-initialised (constexpr constructor), so it works before any dynamic initialisation;
// its destructor closes the file at process exit.
DebugLog GlobalLog;

DebugLog::~DebugLog()
{
    Close();
}

// The file already open is closed before the name is looked at, so a null name, or one for which
// Utf8ToWide gives a negative result, leaves the log without a file.
void DebugLog::Open(const char* fileName)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_file)
    {
        std::fclose(_file);
        _file = nullptr;
    }
    koWideString check;
    if (!fileName || Utf8ToWide(check, fileName) < 0)
        return;
    _file = koOpenFileNoFollow(fileName, "wb");
}

void DebugLog::Close()
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_file)
    {
        std::fclose(_file);
        _file = nullptr;
    }
}

bool DebugLog::IsOpen() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _file != nullptr;
}

// Runs with _mutex already held by the caller. The mutex is not recursive, so nothing here may
// call a public method of the log. The text must end with a null as well as match length, because
// the debugger output is given no length.
void DebugLog::WriteLocked(const char* text, size_t length, bool detail)
{
    if (_file)
    {
        std::fwrite(text, 1, length, _file);
        std::fflush(_file);
    }
    if (!detail)
    {
        koOutputDebugString(text);
        if (FILE* console = koLogConsole())
            std::fwrite(text, 1, length, console);
    }
    if (_sink)
        _sink->Write(text, length);
}

DebugLogSink* DebugLog::SetSink(DebugLogSink* sink)
{
    // Messages are written under the same lock, so once this returns no thread is still inside the
    // replaced sink's Write through this log.
    std::lock_guard<std::mutex> lock(_mutex);
    DebugLogSink* previous = _sink;
    _sink = sink;
    return previous;
}

void DebugLog::Print(const char* text)
{
    if (!text)
        return;
    std::lock_guard<std::mutex> lock(_mutex);
    WriteLocked(text, std::strlen(text));
}

void DebugLog::PutChar(char c)
{
    const char text[2] = {c, 0};
    std::lock_guard<std::mutex> lock(_mutex);
    WriteLocked(text, 1);
}

bool DebugLog::Format(char* buffer, const char* format, va_list args)
{
    if (!format)
        return false;
    const size_t size = 2048;
    va_list again;
    // The first vsnprintf uses up args, so the second pass over a long message needs its own copy,
    // taken beforehand.
    va_copy(again, args);
    const int length = std::vsnprintf(buffer, size, format, args);
    // A 3000-character message leaves 2047 characters and the null in buffer; if its last
    // character is a line end, index 2046 becomes one too. A message of 2047 characters still fits
    // whole.
    if (length >= int(size))
    {
        // Cut: a message that ends its line still does, so the next one starts on its own.
        std::vector<char> whole(size_t(length) + 1);
        std::vsnprintf(whole.data(), whole.size(), format, again);
        if (whole[size_t(length) - 1] == '\n')
            buffer[size - 2] = '\n';
    }
    va_end(again);
    return length >= 0;
}

void DebugLog::VLogf(const char* format, va_list args)
{
    char buffer[2048];
    if (Format(buffer, format, args))
        Print(buffer);
}

void DebugLog::Detailf(const char* format, ...)
{
    char buffer[2048];
    va_list args;
    va_start(args, format);
    const bool made = Format(buffer, format, args);
    va_end(args);
    if (!made)
        return;
    std::lock_guard<std::mutex> lock(_mutex);
    WriteLocked(buffer, std::strlen(buffer), true);
}

void DebugLog::Logf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VLogf(format, args);
    va_end(args);
}
