#pragma once
// SPDX-License-Identifier: MIT
// The one place that marks what libkoocx.so exports. The module is built with hidden visibility:
// only its entry points (the self-registration and class-object functions) are visible to the
// programs that load it.
#define KO_EXPORT __attribute__((visibility("default")))
#define KO_EXPORT_C extern "C" KO_EXPORT
