#pragma once
// SPDX-License-Identifier: MIT
// One mouse event as the control delivers it to the engines.

struct MouseEventRecord
{
    enum Type
    {
        Move = 0,
        ButtonDown = 1,
        ButtonUp = 2,
    };
    enum Button
    {
        NoButton = 0,
        Left = 1,
        Right = 2,
        Middle = 4,
    };
    enum Flags
    {
        Shift = 1,
        Control = 2,
    };

    int type = Move;
    int button = NoButton; // 0 for a move
    int x = 0;             // window pixels, y grows downwards
    int y = 0;
    int flags = 0;
};
