#pragma once
// SPDX-License-Identifier: MIT
// Byte-order helpers of the binary readers. Element types: 0 a 2-byte value, 1 to 3 4-byte
// values, 4 an 8-byte double; any other type counts 1-byte elements and is never swapped.
// Order codes: 0 little-endian, 1 big-endian, 2 the machine's own order.
#include <zlib.h>

enum ByteOrderCode
{
    BO_LittleEndian = 0,
    BO_BigEndian = 1,
    BO_Machine = 2
};

// A double with its eight bytes reversed.
double SwapDouble(double d);

// Reverses every element's bytes in place when the two orders (2 replaced by the machine's)
// differ; otherwise does nothing.
void SwapArrayBytes(void* items, int elementType, int count, int fileOrder, int wantedOrder);

// Reads count elements with gzread, swaps the whole elements read, and returns their number
// (a partial element is dropped; negative on a read error).
int GzReadSwapped(void* items, int elementType, int count, gzFile file, int fileOrder, int wantedOrder);

// Size in bytes of an element type.
int ElementSizeOf(int elementType);
