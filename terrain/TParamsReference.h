#pragma once
// SPDX-License-Identifier: MIT
// The user's reference of the terrain parameter keys: for every key of TParams, in the table's
// order, its kind, meaning and the values refused or clamped, then the keys the terrain reads only
// when a file gives them. The README's key reference is generated from it (tools/ koparams), and
// a test keeps the two alike.
#include <string>
#include <vector>

struct TParamsKeyDoc
{
    const char* name;
    const char* kind;    // text, file, bool, int, float, RGB, time, or file,x,y
    const char* meaning; // what the key does; "Not used." for keys read and carried only
    const char* limits;  // values refused or clamped, "" for none
};

// The constructor's keys in their order (TParams::DefaultKeyName), then the optional ones.
const std::vector<TParamsKeyDoc>& TParamsKeyReference();
// How many of the reference's entries are keys without a constructor default.
int TParamsOptionalKeyCount();

// The Markdown text of the reference (one table, the optional keys at its end): what the README
// holds between the two marker lines below.
std::string TParamsReferenceMarkdown();
extern const char* const kTParamsReferenceBegin;
extern const char* const kTParamsReferenceEnd;

// The text with the part between the marker lines replaced by the reference; false when the
// markers are not there, in order, each on a line of its own.
bool ReplaceTParamsReference(const std::string& text, std::string& out);
