#pragma once
// Debugger output. There is no debugger channel here: the text goes to standard error, and only
// when enabled (koSetDebugOutputEnabled, or KO_DEBUG_OUTPUT=1 in the environment).
void koOutputDebugString(const char* text);
void koSetDebugOutputEnabled(bool enabled);
bool koDebugOutputEnabled();

#include <cstdio>
// The console copy of the process log: standard output unless the host chose another stream
// (null: no console copy). A host whose standard output carries results of its own sends the
// log to standard error.
void koSetLogConsole(FILE* stream);
FILE* koLogConsole();
