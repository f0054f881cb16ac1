// SPDX-License-Identifier: MIT
#include "geodata/ByteOrder.h"

#include <cstdint>
#include <cstring>

namespace
{
// Converts arrays between byte orders by reversing each element in place. Resolve turns the
// machine code into a concrete order found by probing memory, so SwapArrayBytes can compare the
// two orders and skip equal ones; GzReadSwapped applies it to what gzread delivered.
int MachineOrder()
{
    const uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1 ? BO_LittleEndian : BO_BigEndian;
}

int Resolve(int order)
{
    return order == BO_Machine ? MachineOrder() : order;
}
} // namespace

int ElementSizeOf(int elementType)
{
    switch (elementType)
    {
    case 0:
        return 2;
    case 1:
    case 2:
    case 3:
        return 4;
    case 4:
        return 8;
    default:
        return 1;
    }
}

double SwapDouble(double d)
{
    unsigned char b[8];
    std::memcpy(b, &d, 8);
    for (int i = 0; i < 4; ++i)
    {
        unsigned char t = b[i];
        b[i] = b[7 - i];
        b[7 - i] = t;
    }
    std::memcpy(&d, b, 8);
    return d;
}

void SwapArrayBytes(void* items, int elementType, int count, int fileOrder, int wantedOrder)
{
    const int size = ElementSizeOf(elementType);
    if (size == 1 || count <= 0 || Resolve(fileOrder) == Resolve(wantedOrder))
        return;
    unsigned char* p = static_cast<unsigned char*>(items);
    for (int n = 0; n < count; ++n, p += size)
    {
        for (int i = 0; i < size / 2; ++i)
        {
            unsigned char t = p[i];
            p[i] = p[size - 1 - i];
            p[size - 1 - i] = t;
        }
    }
}

int GzReadSwapped(void* items, int elementType, int count, gzFile file, int fileOrder, int wantedOrder)
{
    if (count <= 0)
        return 0;
    const int size = ElementSizeOf(elementType);
    const long long bytes = (long long)count * size;
    // gzread returns its count as an int, so a larger request is refused before reading: 268435456
    // doubles are 2147483648 bytes, one too many.
    if (bytes > 0x7fffffffLL)
        return -1;
    int got = gzread(file, items, (unsigned)bytes);
    if (got < 0)
        return got;
    // Whole elements only: 10 bytes of a 4-byte type give 2, and the 2 bytes left over stay
    // unswapped in items.
    int elements = got / size;
    SwapArrayBytes(items, elementType, elements, fileOrder, wantedOrder);
    return elements;
}
