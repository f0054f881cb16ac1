#pragma once
// SPDX-License-Identifier: MIT
// Message boxes that return at once. There is no modal loop: the text goes to the host's handler
// (when one is installed) or to standard error, and the answer is the handler's, or OK (the
// first button) without one. Every box shown is also kept in a journal the host can read.
#include "platform/koWinMsg.h"

#include <string>
#include <vector>

typedef struct koWindowObject* koHWND;

// The host's handler: (owner window, text, caption, button type) -> answer (KO_IDOK, ...).
typedef int (*koMessageBoxHandler)(koHWND owner, const char* text, const char* caption,
                                   unsigned type, void* context);
void koSetMessageBoxHandler(koMessageBoxHandler handler, void* context);

int koMessageBox(koHWND owner, const char* text, const char* caption = "", unsigned type = KO_MB_OK);

// Texts of the boxes shown since the last clear, oldest first.
std::vector<std::string> koMessageBoxJournal();
void koClearMessageBoxJournal();
