#pragma once
// SPDX-License-Identifier: MIT
// The system's progress callback: given a percentage 0..100. Loaders that allow it treat a
// true result as a request to stop.
typedef bool (*ProgressCallback)(int percent);
