#pragma once
// SPDX-License-Identifier: MIT
// The log capture of every test folder (tests/support/LogCapture.h), under the scene tests' name.
#include "support/LogCapture.h"

using LogCapture = kotest::LogCapture;
