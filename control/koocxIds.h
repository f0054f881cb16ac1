#pragma once
// SPDX-License-Identifier: MIT
// Identifiers of the control module: class ids, ProgIDs, the type library and interface ids, the
// component categories, and the result codes of the entry points. Identifiers are GUID texts
// without braces; registry keys put them in braces.

// Class ids of the control and its three property pages.
#define KOOCX_CLSID_CTRL "3F1C6B2A-8D4E-4B7A-9E21-5C0D7A1B9E01"
#define KOOCX_CLSID_PROPPAGE "3F1C6B2A-8D4E-4B7A-9E21-5C0D7A1B9E02"
#define KOOCX_CLSID_PROPSCREEN "3F1C6B2A-8D4E-4B7A-9E21-5C0D7A1B9E03"
#define KOOCX_CLSID_PROPNAVIGATION "3F1C6B2A-8D4E-4B7A-9E21-5C0D7A1B9E04"
// Type library and the dispatch and event interfaces.
#define KOOCX_LIBID "3F1C6B2A-8D4E-4B7A-9E21-5C0D7A1B9E10"
#define KOOCX_IID_DISPATCH "3F1C6B2A-8D4E-4B7A-9E21-5C0D7A1B9E11"
#define KOOCX_IID_EVENTS "3F1C6B2A-8D4E-4B7A-9E21-5C0D7A1B9E12"
// The interfaces a host asks for.
#define KOOCX_IID_CLASSFACTORY "00000001-0000-0000-C000-000000000046"
#define KOOCX_IID_CONTROL "3F1C6B2A-8D4E-4B7A-9E21-5C0D7A1B9E20"

// The published component categories.
#define KOOCX_CATID_SAFEFORSCRIPTING "7DD95801-9882-11CF-9FA9-00AA006C42C4"
#define KOOCX_CATID_SAFEFORINITIALIZING "7DD95802-9882-11CF-9FA9-00AA006C42C4"

#define KOOCX_PROGID_CTRL "KOOCX.koocxCtrl.1"
#define KOOCX_PROGID_PROPPAGE "KOOCX.koocxPropPage.1"
#define KOOCX_PROGID_PROPSCREEN "koocx.koocxPropScreen"
#define KOOCX_PROGID_PROPNAVIGATION "koocx.koocxPropNavigation"

// The result codes are the platform's (platform/koHResult.h).
#include "platform/koHResult.h"

// Misc status of the control: activate when visible, set client site first, inside-out, can't
// link inside, recompose on resize.
constexpr unsigned KOOCX_MISC_STATUS = 0x20191;
