// SPDX-License-Identifier: MIT
#pragma once
// Small file helpers used by every reader and writer: opening by UTF-8 path, plain or
// gzip-compressed, testing that a data file can be read, file-name extensions, and formatted
// output to a plain or gzip target.
#include <cstdio>
#include <zlib.h>

#include "geodata/koString.h"

// Opens a file by UTF-8 path with a stdio mode. A path that is not valid UTF-8 is not opened.
// Returns null on failure.
FILE* OpenUtf8File(const char* path, const char* mode);

// Opens a file that may be gzip-compressed ("rb"/"r": reads a compressed file decompressed and any
// other file unchanged; "wb": writes compressed). The stream owns its own descriptor: gzclose
// closes it, and nothing else needs closing. Returns null on failure.
gzFile OpenUtf8GzFile(const char* path, const char* mode);

// True when the path names a regular file that can be opened for reading (a directory is not a
// readable data file).
bool CanOpenForReading(const char* path);

// Size in bytes of the file at the UTF-8 path as stored (a compressed file's compressed size), or
// -1 when it cannot be opened or measured.
long long FileSizeOf(const char* path);

// The name with the extension of its file part (from its last '.') replaced by extension, which
// brings its own '.'; a file part without '.' gets the extension appended. A dot in a directory
// name is never taken for the extension.
koString WithNewExtension(const char* name, const char* extension);

// Removes, in place, the last extension of the file part, or with all every extension (the name is
// cut at the first '.' of the file part). A dot in a directory name is left alone.
void StripExtension(koString& name, bool all);

// The extension of the file part with its dot: from the last '.', or with full from the first
// '.'; "" when the file part has none (a name ending in '/' has none).
koString ExtensionOf(const char* name, bool full);

// Where an XML writer sends its text. The writer that sets it up owns both streams and closes them.
struct OutputTarget
{
    bool compressed = false; // true: gzfile, false: file
    FILE* file = nullptr;
    gzFile gzfile = nullptr;
};

// printf-style output to the target; returns the number of characters written (negative on a
// formatting or write error). Compressed output is written whole, however long.
int PrintToTarget(OutputTarget& target, const char* format, ...) KO_PRINTF_FORMAT(2, 3);
