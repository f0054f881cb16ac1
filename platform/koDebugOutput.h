#pragma once
// Debugger output. There is no debugger channel here: the text goes to standard error, and only
// when enabled (koSetDebugOutputEnabled, or KO_DEBUG_OUTPUT=1 in the environment).
void koOutputDebugString(const char* text);
void koSetDebugOutputEnabled(bool enabled);
bool koDebugOutputEnabled();
