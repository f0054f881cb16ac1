// SPDX-License-Identifier: MIT
#pragma once
// Finding files named by data (structure files, content files, material files) on the data paths
// only: the name must be relative, without "..", without a URL scheme, and is joined to each data
// path in turn; the current directory is never searched.
#include "geodata/koString.h"

// The first data-path file for the name, or "" when the name is refused or nothing is found.
koString LocateDataName(const char* name);
// The same, and the name must also be a model format that the model loader reads.
koString LocateModelName(const char* name);
