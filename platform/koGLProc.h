#pragma once
// SPDX-License-Identifier: MIT
// OpenGL extension procedures by name. A driver may hand out an address for any name, known or
// not, so a caller checks that the extension is offered (koHasGLExtension) before it fetches
// and calls the extension's procedures.

using koGLProc = void (*)();

// The address of an OpenGL procedure by name, or null. Meaningful only for an extension the
// current context offers.
koGLProc koGetGLProcAddress(const char* name);

// True when the name is one whole entry of the space-separated extension list (null list or
// empty name: false).
bool koExtensionInList(const char* extensionList, const char* name);

// True when the context current on this thread offers the extension (false without a current
// context).
bool koHasGLExtension(const char* name);
