#pragma once
// Files by UTF-8 path. On this system paths are byte strings, so a UTF-8 path is opened as it
// stands; descriptors are opened close-on-exec so that no child process inherits them.
#include <cstdio>
#include <string>

// Opens a file with a stdio mode ("rb", "wb", ...). Returns null on failure and keeps the reason
// for koPlatformLastError().
FILE* koOpenFile(const char* utf8Path, const char* mode);

// Opens a file for writing without following a symbolic link at the last path component
// (the file is created when missing and truncated otherwise). Returns null on failure.
FILE* koOpenFileNoFollow(const char* utf8Path, const char* mode);

// True when the path names an existing regular file (a directory or device is not one).
bool koIsRegularFile(const char* utf8Path);

// What a path names, symbolic links followed: a regular file, nothing, or something else (a
// directory, FIFO, device, socket, or a loop of links).
enum class koPathKind
{
    Missing,
    Regular,
    NotRegular
};
koPathKind koKindOfPath(const char* utf8Path);

// The reason koPlatformLastError() gives when a data file is refused because it is not a
// regular file.
extern const char* const koNotRegularFileText;

// Opens an existing regular file for reading (symbolic links followed), with a stdio read mode
// ("r", "rb"). A FIFO, device, directory, socket or link loop is refused at once, never waited
// on, with the reason koNotRegularFileText; other failures keep the system's reason. Returns
// null on failure.
FILE* koOpenRegularFile(const char* utf8Path, const char* mode);
// The same as a descriptor (close-on-exec, blocking reads), or -1.
int koOpenRegularFileDescriptor(const char* utf8Path);

// True when the path names an existing directory.
bool koIsDirectory(const char* utf8Path);

// The text of the last failure of a platform call on this thread ("" when none).
const char* koPlatformLastError();
void koPlatformSetLastError(const char* text);

// A file written under a temporary name beside its target and renamed over the target when it is
// complete, so that a failed or cut-off write leaves the old file as it was. The target is the
// path or, when the path is a symbolic link, the file the links lead to (the link stays a
// link). Only regular files are replaced: a path naming a directory, a device, a FIFO or a
// socket is refused. The new file keeps the old one's permissions (0644 for a new file).
class koReplacingFile
{
public:
    // Opens the temporary file; File() is null, with the reason kept for
    // koPlatformLastError(), when the target is refused or cannot be written beside.
    explicit koReplacingFile(const char* utf8Path);
    // Removes the temporary file unless it was committed.
    ~koReplacingFile();
    koReplacingFile(const koReplacingFile&) = delete;
    koReplacingFile& operator=(const koReplacingFile&) = delete;

    FILE* File() const { return _file; }
    // Closes the file and renames it over the target. False with the reason kept.
    bool Commit();

private:
    bool Fail(const std::string& reason);

    std::string _path;
    std::string _target;
    std::string _temp;
    FILE* _file = nullptr;
    bool _committed = false;
};
