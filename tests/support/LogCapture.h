#pragma once
// SPDX-License-Identifier: MIT
// Collects what the process log receives while the object lives (through a scoped sink on the
// log), so that a test can check the messages without reading a log file back.
#include "geodata/DebugLog.h"

#include <mutex>
#include <string>

namespace kotest
{
class LogCapture : private DebugLogSink
{
public:
    explicit LogCapture(DebugLog& log = GlobalLog) : _scope(log, *this) {}

    // Everything logged since the capture began.
    std::string Text() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _text;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _text.clear();
    }

private:
    void Write(const char* text, size_t length) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _text.append(text, length);
    }

    mutable std::mutex _mutex;
    std::string _text;
    ScopedLogSink _scope; // last: installed once the text is ready, removed first
};
} // namespace kotest
