// SPDX-License-Identifier: MIT
#pragma once
// File access for shapelib that opens every file of a shapefile (.shp, .shx, .dbf, ...) through
// the data-file check of OpenUtf8File: a FIFO, device or directory in place of one of them is
// refused at once instead of being waited on. For SHPOpenLL and DBFOpenLL.
#include <shapefil.h>

SAHooks* DataFileShapeHooks();
