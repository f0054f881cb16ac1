#pragma once
// SPDX-License-Identifier: MIT
// One render window as the scene sees it: its clear colour and its size in pixels.

class koWindow
{
public:
    float clearRed = 0.2f;
    float clearGreen = 0.2f;
    float clearBlue = 0.4f;
    int width = 0;
    int height = 0;

    void SetClearColor(float r, float g, float b)
    {
        clearRed = r;
        clearGreen = g;
        clearBlue = b;
    }
};
