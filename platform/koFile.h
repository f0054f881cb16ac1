#pragma once
// Files by UTF-8 path. On this system paths are byte strings, so a UTF-8 path is opened as it
// stands; descriptors are opened close-on-exec so that no child process inherits them.
#include <cstdio>

// Opens a file with a stdio mode ("rb", "wb", ...). Returns null on failure and keeps the reason
// for koPlatformLastError().
FILE* koOpenFile(const char* utf8Path, const char* mode);

// Opens a file for writing without following a symbolic link at the last path component
// (the file is created when missing and truncated otherwise). Returns null on failure.
FILE* koOpenFileNoFollow(const char* utf8Path, const char* mode);

// True when the path names an existing regular file (a directory or device is not one).
bool koIsRegularFile(const char* utf8Path);

// True when the path names an existing directory.
bool koIsDirectory(const char* utf8Path);

// The text of the last failure of a platform call on this thread ("" when none).
const char* koPlatformLastError();
void koPlatformSetLastError(const char* text);
