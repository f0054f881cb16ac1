#pragma once
// The event-driven XML reader: a file (plain or gzip-compressed, read alike through a gzip
// stream) is fed to expat in 8192-byte blocks and its events are passed to an XMLVisitor.
// Every failure is thrown as xh_io_exception with the origin "XML Parser" and the location
// (path, line, column); exceptions thrown by the visitor stop the parse and reach the caller.
#include "geodata/ProgressCallback.h"
#include "geodata/XMLVisitor.h"
#include "geodata/xh_throwable.h"

#include <zlib.h>

// Reads the file at a UTF-8 path into the visitor. Returns normally on success, throws on
// failure; the file is closed on every path out. Only regular files are read. With a progress
// callback (its result is ignored), a path that does not end in "gz" reports 0 to 99 by bytes
// read; one that does reports a value cycling through 0 to 99.
void ReadXmlFile(const char* path, XMLVisitor& visitor, ProgressCallback progress = nullptr);

// Reads an open gzip stream into the visitor; the path serves only for error locations. A total
// size of -1 (unknown) makes progress a value cycling through 0 to 99. The stream is not closed.
void ReadXmlStream(gzFile stream, XMLVisitor& visitor, const char* path, long long totalSize,
                   ProgressCallback progress = nullptr);

// Reads a document held in memory into the visitor, as ReadXmlStream does; the path serves only
// for error locations.
void ReadXmlText(const char* text, size_t size, XMLVisitor& visitor, const char* path);
// True when the text is a name that an element of a document can have (as expat reads it), so
// that "<name>" written into a file reads back as the same element name.
bool XmlIsName(const char* name);
