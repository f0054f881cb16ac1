#pragma once
// SPDX-License-Identifier: MIT
// What a failed read of a BT grid means, from the reader's error code, in the tools' messages.

// The code is the one koElevationGrid::ReadBTFile sets; -1 (left unset) is a failed allocation.
inline const char* GridReadProblem(int code)
{
    switch (code)
    {
    case 0:
        return "it cannot be opened";
    case 1:
        return "it is not a BT file";
    case 2:
        return "its BT version is not supported";
    case 3:
        return "its projection cannot be read";
    case -1:
        return "there is not enough memory for it";
    default:
        return "it is damaged or cut short";
    }
}
