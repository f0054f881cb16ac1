// SPDX-License-Identifier: MIT
#include "scene/OsgMsgTrap.h"

#include "geodata/DebugLog.h"

// Forwards each character to GlobalLog; eof logs nothing yet returns a non-eof value, meaning
// success.
OsgMsgTrap::int_type OsgMsgTrap::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    GlobalLog.PutChar(traits_type::to_char_type(c));
    return c;
}
