#pragma once
// SPDX-License-Identifier: MIT
// A stream buffer without a buffer of its own: every character written to a stream over it goes
// to the debug log. The scene's set-up puts it under standard output and standard error.
#include <streambuf>

class OsgMsgTrap : public std::streambuf
{
protected:
    int_type overflow(int_type c) override;
};
