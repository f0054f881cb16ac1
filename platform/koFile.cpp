#include "platform/koFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
thread_local std::string t_lastError;

// Adds the close-on-exec flag ("e", a glibc extension) to a stdio mode.
std::string CloexecMode(const char* mode)
{
    std::string m = mode ? mode : "r";
    if (m.find('e') == std::string::npos)
        m += 'e';
    return m;
}
} // namespace

const char* koPlatformLastError()
{
    return t_lastError.c_str();
}

void koPlatformSetLastError(const char* text)
{
    t_lastError = text ? text : "";
}

FILE* koOpenFile(const char* utf8Path, const char* mode)
{
    if (!utf8Path || !*utf8Path || !mode)
    {
        koPlatformSetLastError("empty path");
        return nullptr;
    }
    FILE* f = std::fopen(utf8Path, CloexecMode(mode).c_str());
    if (!f)
        koPlatformSetLastError(std::strerror(errno));
    return f;
}

FILE* koOpenFileNoFollow(const char* utf8Path, const char* mode)
{
    if (!utf8Path || !*utf8Path || !mode)
    {
        koPlatformSetLastError("empty path");
        return nullptr;
    }
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    flags |= std::strchr(mode, 'a') ? O_APPEND : O_TRUNC;
    int fd = ::open(utf8Path, flags, 0644);
    if (fd < 0)
    {
        koPlatformSetLastError(std::strerror(errno));
        return nullptr;
    }
    FILE* f = ::fdopen(fd, mode);
    if (!f)
    {
        koPlatformSetLastError(std::strerror(errno));
        ::close(fd);
    }
    return f;
}

bool koIsRegularFile(const char* utf8Path)
{
    struct stat st;
    return utf8Path && ::stat(utf8Path, &st) == 0 && S_ISREG(st.st_mode);
}

bool koIsDirectory(const char* utf8Path)
{
    struct stat st;
    return utf8Path && ::stat(utf8Path, &st) == 0 && S_ISDIR(st.st_mode);
}
