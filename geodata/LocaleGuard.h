#pragma once
// SPDX-License-Identifier: MIT
// The readers' scoped numeric locale is the platform layer's LocaleGuard.
#include "platform/koLocale.h"
