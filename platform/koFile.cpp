/*
 * Opens files with close-on-exec descriptors, tells what a path names, and writes files through a
 * temporary that a rename puts in place of the target. Failed opens and commits leave their reason
 * in one string per thread. Success does not clear that string, so it has meaning only right after
 * a call reports failure. Regular files are opened first and checked through the descriptor. A
 * koReplacingFile is constructed, written through File() and then committed; destroying it without
 * a successful commit removes the temporary and leaves the target alone.
 */
#include "platform/koFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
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
    // A mode that already has the flag is left alone: "rb" becomes "rbe", and "rbe" stays "rbe".
    if (m.find('e') == std::string::npos)
        m += 'e';
    return m;
}

// A stdio stream over the descriptor, which it then owns; null (the descriptor closed) on failure.
FILE* StreamOf(int fd, const char* mode)
{
    FILE* f = ::fdopen(fd, mode);
    if (!f)
    {
        koPlatformSetLastError(std::strerror(errno));
        ::close(fd);
    }
    return f;
}
} // namespace

const char* koPlatformLastError()
{
    // The pointer leads into this thread's string, so it holds only until the thread sets the next
    // error.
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
    // fdopen does not truncate, so the emptying for a "w" mode has to happen here; a mode with 'a'
    // keeps the old contents.
    flags |= std::strchr(mode, 'a') ? O_APPEND : O_TRUNC;
    int fd = ::open(utf8Path, flags, 0644);
    if (fd < 0)
    {
        koPlatformSetLastError(std::strerror(errno));
        return nullptr;
    }
    return StreamOf(fd, mode);
}

bool koIsRegularFile(const char* utf8Path)
{
    struct stat st;
    return utf8Path && ::stat(utf8Path, &st) == 0 && S_ISREG(st.st_mode);
}

const char* const koNotRegularFileText = "not a regular file";

koPathKind koKindOfPath(const char* utf8Path)
{
    struct stat st;
    if (!utf8Path || !*utf8Path)
        return koPathKind::Missing;
    if (::stat(utf8Path, &st) == 0)
        return S_ISREG(st.st_mode) ? koPathKind::Regular : koPathKind::NotRegular;
    // A loop of links exists but leads to no file.
    return errno == ELOOP ? koPathKind::NotRegular : koPathKind::Missing;
}

int koOpenRegularFileDescriptor(const char* utf8Path)
{
    if (!utf8Path || !*utf8Path)
    {
        koPlatformSetLastError("empty path");
        return -1;
    }
    // Non-blocking, so that opening a FIFO with no writer or a device returns at once; the
    // descriptor is checked before anything is read from it.
    const int fd = ::open(utf8Path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        koPlatformSetLastError(errno == ELOOP ? koNotRegularFileText : std::strerror(errno));
        return -1;
    }
    struct stat st;
    // The open descriptor is checked, not the path, so the file that was checked is the one that
    // gets read even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        ::close(fd);
        koPlatformSetLastError(koNotRegularFileText);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

FILE* koOpenRegularFile(const char* utf8Path, const char* mode)
{
    // The descriptor is opened read-only, so update modes such as "r+b" are refused along with "w"
    // and "a".
    if (!mode || mode[0] != 'r' || std::strchr(mode, '+'))
    {
        koPlatformSetLastError("not a read mode");
        return nullptr;
    }
    const int fd = koOpenRegularFileDescriptor(utf8Path);
    return fd < 0 ? nullptr : StreamOf(fd, mode);
}

bool koIsDirectory(const char* utf8Path)
{
    struct stat st;
    return utf8Path && ::stat(utf8Path, &st) == 0 && S_ISDIR(st.st_mode);
}

namespace
{
// The end of the symbolic links at the path (the path itself when it is none); a link that
// leads nowhere yet gives the file it would create. False for a loop or an unreadable link.
bool FollowLinks(const std::string& path, std::string& target)
{
    target = path;
    for (int hop = 0; hop < 40; ++hop)
    {
        struct stat st;
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        std::string link(size_t(PATH_MAX), '\0');
        const ssize_t n = ::readlink(target.c_str(), &link[0], link.size());
        if (n <= 0 || size_t(n) >= link.size())
            return false;
        link.resize(size_t(n));
        // A relative link counts from the directory that holds the link: "/etc/app.conf" linking
        // to "real/app.conf" becomes "/etc/real/app.conf".
        if (link[0] != '/')
        {
            const size_t slash = target.rfind('/');
            link = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + link;
        }
        target = link;
    }
    errno = ELOOP;
    return false;
}
} // namespace

koReplacingFile::koReplacingFile(const char* utf8Path) : _path(utf8Path ? utf8Path : "")
{
    if (_path.empty())
    {
        Fail("empty path");
        return;
    }
    if (!FollowLinks(_path, _target))
    {
        Fail(std::strerror(errno));
        return;
    }
    // mkostemp creates its file with mode 0600, so the mode worked out here is set on the
    // descriptor afterwards.
    mode_t mode = 0644;
    struct stat st;
    if (::stat(_target.c_str(), &st) == 0)
    {
        if (!S_ISREG(st.st_mode))
        {
            Fail("not a regular file");
            return;
        }
        mode = st.st_mode & 07777;
    }
    // The temporary sits in the target's own directory because rename cannot move a file between
    // file systems.
    std::string tmpl = _target + ".XXXXXX";
    const int fd = ::mkostemp(&tmpl[0], O_CLOEXEC);
    if (fd < 0)
    {
        Fail(std::strerror(errno));
        return;
    }
    // Set only once the file exists, and before fdopen can fail, so the destructor removes exactly
    // what was created.
    _temp = tmpl;
    ::fchmod(fd, mode);
    _file = ::fdopen(fd, "wb");
    if (!_file)
    {
        const int err = errno;
        ::close(fd);
        Fail(std::strerror(err));
    }
}

koReplacingFile::~koReplacingFile()
{
    if (_file)
        std::fclose(_file);
    if (!_committed && !_temp.empty())
        ::unlink(_temp.c_str());
}

bool koReplacingFile::Fail(const std::string& reason)
{
    koPlatformSetLastError((_path + ": " + reason).c_str());
    return false;
}

bool koReplacingFile::Commit()
{
    if (!_file)
        return false;
    // Errors of earlier writes show up in ferror, late ones in fflush or fclose; the rename runs
    // only when all three are clear. errno may be 0 for an earlier write error, and EIO then
    // serves as the reason.
    const bool written = std::fflush(_file) == 0 && !std::ferror(_file);
    int err = errno;
    FILE* f = _file;
    // Cleared before fclose so that the destructor does not close the stream again; a second
    // Commit finds null and returns false.
    _file = nullptr;
    if (std::fclose(f) != 0 && written)
        err = errno;
    else if (written)
    {
        if (std::rename(_temp.c_str(), _target.c_str()) == 0)
        {
            _committed = true;
            return true;
        }
        err = errno;
    }
    return Fail(std::strerror(err ? err : EIO));
}
