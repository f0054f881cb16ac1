// SPDX-License-Identifier: MIT
#include "geodata/FileHelpers.h"

#include "geodata/DebugLog.h"
#include "platform/koFile.h"

#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>

namespace
{
bool IsValidUtf8Path(const char* path)
{
    koWideString check;
    // The converted text is discarded; the conversion serves only as the test. Null and empty
    // paths are refused before it.
    return path && *path && Utf8ToWide(check, path) >= 0;
}

inline bool IsPathSeparator(char c)
{
    return c == '/' || c == '\\' || c == ':';
}

// Index of the last (first == false) or first (first == true) '.' of the file part, or -1.
int FileExtensionDot(const char* name, bool first)
{
    if (!name)
        return -1;
    int dot = -1;
    // Scanning backwards from the end stops at the first separator, so dots in directory names are
    // never reached. In "data.d/a.tar.gz" the last dot is at 12 and the first at 8.
    for (int i = static_cast<int>(std::strlen(name)) - 1; i >= 0; --i)
    {
        const char c = name[i];
        if (IsPathSeparator(c))
            break;
        if (c == '.')
        {
            dot = i;
            if (!first)
                break;
        }
    }
    return dot;
}

bool IsReadMode(const char* mode)
{
    // "r+" also writes, so it does not count as reading and takes the route without the
    // regular-file test.
    return mode && mode[0] == 'r' && !std::strchr(mode, '+');
}

void LogIfNotRegular(const char* path)
{
    // Reads the platform's last error, so it has to be called straight after the failed open.
    // Other failures, such as a missing file, are not logged here.
    if (std::strcmp(koPlatformLastError(), koNotRegularFileText) == 0)
        GlobalLog.Logf("\t%s: %s\n", path, koNotRegularFileText);
}
} // namespace

FILE* OpenUtf8File(const char* path, const char* mode)
{
    if (!mode || !IsValidUtf8Path(path))
        return nullptr;
    if (!IsReadMode(mode))
        return koOpenFile(path, mode);
    FILE* f = koOpenRegularFile(path, mode);
    if (!f)
        LogIfNotRegular(path);
    return f;
}

gzFile OpenUtf8GzFile(const char* path, const char* mode)
{
    if (!mode || !IsValidUtf8Path(path))
        return nullptr;
    if (IsReadMode(mode))
    {
        // The descriptor belongs to the stream from here on: gzclose closes it.
        const int fd = koOpenRegularFileDescriptor(path);
        if (fd < 0)
        {
            LogIfNotRegular(path);
            return nullptr;
        }
        gzFile gz = gzdopen(fd, mode);
        // A failed gzdopen does not take over the descriptor, so it must be closed here or it
        // would leak.
        if (!gz)
            ::close(fd);
        return gz;
    }
    // zlib opens its own descriptor ('e': close-on-exec), so the stream is closed exactly once,
    // by gzclose.
    std::string m = mode;
    if (m.find('e') == std::string::npos)
        m += 'e';
    return gzopen(path, m.c_str());
}

bool CanOpenForReading(const char* path)
{
    if (!IsValidUtf8Path(path))
        return false;
    FILE* f = koOpenRegularFile(path, "r");
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

long long FileSizeOf(const char* path)
{
    // If the seek fails, size keeps its -1; a failing ftell returns -1 itself.
    FILE* f = OpenUtf8File(path, "rb");
    if (!f)
        return -1;
    long long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0)
        size = std::ftell(f);
    std::fclose(f);
    return size;
}

koString WithNewExtension(const char* name, const char* extension)
{
    koString base(name);
    const int dot = FileExtensionDot(name, false);
    // Only the last extension goes: "a/b.tar.gz" with ".txt" becomes "a/b.tar.txt".
    if (dot >= 0)
        base = base.FirstChars(dot);
    base += extension;
    return base;
}

void StripExtension(koString& name, bool all)
{
    const int dot = FileExtensionDot(name.c_str(), all);
    if (dot >= 0)
        name = name.FirstChars(dot);
}

koString ExtensionOf(const char* name, bool full)
{
    const int dot = FileExtensionDot(name, full);
    // A null name also ends here, because FileExtensionDot answers -1 for it.
    if (dot < 0)
        return koString();
    return koString(name + dot);
}

int PrintToTarget(OutputTarget& target, const char* format, ...)
{
    if (!format)
        return -1;
    va_list args;
    va_start(args, format);
    int result = -1;
    if (!target.compressed)
    {
        if (target.file)
            result = std::vfprintf(target.file, format, args);
        va_end(args);
        return result;
    }
    if (!target.gzfile)
    {
        va_end(args);
        return -1;
    }

    char stackBuffer[4096];
    va_list measure;
    va_copy(measure, args);
    // Formatting uses up an argument list, so this pass works on a copy and leaves args fresh for
    // a second pass into the heap buffer.
    const int length = std::vsnprintf(stackBuffer, sizeof stackBuffer, format, measure);
    va_end(measure);
    const char* text = stackBuffer;
    std::unique_ptr<char[]> heapBuffer;
    // length does not count the terminating zero: 4095 characters still fit the stack buffer, 4096
    // need the heap.
    if (length >= 0 && static_cast<size_t>(length) >= sizeof stackBuffer)
    {
        heapBuffer.reset(new char[static_cast<size_t>(length) + 1]);
        std::vsnprintf(heapBuffer.get(), static_cast<size_t>(length) + 1, format, args);
        text = heapBuffer.get();
    }
    va_end(args);
    // Empty text returns 0 without a write, and a formatting error passes on its negative value.
    if (length <= 0)
        return length;
    const int written = gzwrite(target.gzfile, text, static_cast<unsigned>(length));
    // A short write counts as a failure, so a caller never sees a partial count.
    return written == length ? length : -1;
}
