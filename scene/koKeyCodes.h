#pragma once
// SPDX-License-Identifier: MIT
// The key codes of the scene's key-state table and the modifier flags of its key events: what the
// control makes of the platform's virtual keys (control/KOCapture.cpp) and what the flyers read.
// Mouse buttons and their flags are MouseEventRecord's.

namespace koKey
{
constexpr int LButton = 301;
constexpr int RButton = 302;
constexpr int Cancel = 303;
constexpr int MButton = 304;
constexpr int Clear = 305;
constexpr int Shift = 306;
constexpr int Menu = 307; // Alt
constexpr int Control = 308;
constexpr int Pause = 310;
constexpr int Capital = 311;
constexpr int End = 312;
constexpr int Home = 313;
constexpr int Left = 314;
constexpr int Up = 315;
constexpr int Right = 316;
constexpr int Down = 317;
constexpr int Select = 318;
constexpr int Print = 319;
constexpr int Execute = 320;
constexpr int Snapshot = 321;
constexpr int Insert = 322;
constexpr int Help = 323;
constexpr int Numpad0 = 324;  // to Numpad0 + 9
constexpr int Multiply = 334; // the numeric keypad's operators follow in virtual-key order
constexpr int F1 = 340;       // to F1 + 11
constexpr int NumLock = 364;
constexpr int Scroll = 365;
constexpr int PageUp = 366;
constexpr int PageDown = 367;
} // namespace koKey

// Modifier flags of a key event.
namespace koKeyModifier
{
constexpr int Shift = 1;
constexpr int Control = 2;
constexpr int Alt = 4;
} // namespace koKeyModifier
