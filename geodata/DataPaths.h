#pragma once
// SPDX-License-Identifier: MIT
// The data paths: the ordered list of data directories on which every data file is found by
// trying the name unchanged and then each directory joined to the name, in list order. An entry
// that does not end with its own separator is joined to the name with one "/". The list is read at
// start-up from the data-path file "kop.xml" and may be extended or replaced by the host.
// Used on the user-interface thread only.
#include "geodata/koString.h"

#include <vector>

typedef std::vector<koString> DataPathVector;

// The process-wide list, and the path of the data-path file that was read ("" until one was).
extern DataPathVector DataPaths;
extern koString DataPathFileName;

DataPathVector& DataPathList();
void ReplaceDataPaths(const DataPathVector& list);

// The first candidate that is a readable regular file: the name itself, then each entry + name
// in list order; "" when the name is empty or nothing is found. When no candidate exists as
// written, the same candidates are tried once more with '\\' read as '/' and letter case ignored
// in the name's own components (data written on other systems), still in the same order.
// A candidate that exists but is no regular file (a directory, FIFO, device or link loop) is
// logged as "not a regular file" and passed over; refused, when given, receives the first such
// candidate ("" when there was none).
koString LocateOnDataPaths(const DataPathVector& paths, const char* name);
koString LocateOnDataPaths(const DataPathVector& paths, const char* name, koString* refused);

// True for a name that a data file (a terrain file, a structure file) may give for another data
// file: not empty, relative (no leading '/' or '\\', no drive letter) and without a ".."
// component, so that it stays inside the data folders it is joined to.
bool IsPlainDataName(const char* name);

// prefix + name on DataPathList (), for a name that a data file gives: "" with a log line when
// the name is not a plain data name, else LocateOnDataPaths with refused as there.
koString LocateNamedDataFile(const char* prefix, const char* name, koString* refused = nullptr);

// Reads the data-path file into DataPaths (appending): "kop.xml" in the current directory, else
// in the user folder, else in the common folder (an empty or null folder is skipped). "{appdata}"
// and "{appdatacommon}" in an entry stand for the two folders. Returns true when a file was found
// and parsed; a malformed file is logged and keeps the entries read before the error.
bool ReadDataPathConfig(const char* userFolder, const char* commonFolder);
// The same with this system's folders: the user's and the common application-data folders.
bool ReadDataPathConfig();
