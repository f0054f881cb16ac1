#pragma once
// SPDX-License-Identifier: MIT
// Which control module the viewer runs: the class registry may name another build's module than
// the one built beside the viewer (two clones on one machine), which would then run silently.
#include <string>

// The module built beside this viewer ("libkoocx.so" in the viewer's folder).
std::string koModuleBesideViewer();
// Prints "koview: control module PATH" on standard error, and a warning when the module is not the
// one beside this viewer.
void koReportControlModule(const std::string& module);
