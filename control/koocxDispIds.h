#pragma once
// Member numbers of the control's dispatch interface _Dkoocx and of its event interface
// _DkoocxEvents, with the type library's names for both interfaces.
#define KOOCX_DISPATCH_NAME "_Dkoocx"
#define KOOCX_DISPATCH_HELP "Dispatch interface for koocx Control"
#define KOOCX_EVENTS_NAME "_DkoocxEvents"
#define KOOCX_EVENTS_HELP "Event interface for koocx Control"

enum DkoocxDispId : int
{
    DISPID_CLEARCOLOR = 1,
    DISPID_STEREO = 2,
    DISPID_TERRAINFILE = 12,
    DISPID_TERRAINPATHS = 13,
    DISPID_SRC = 14,
    DISPID_LOCALSRC = 15,
    DISPID_FULLSCREEN = 16,
    DISPID_POSITIONX = 18,
    DISPID_POSITIONY = 19,
    DISPID_POSITIONZ = 20,
    DISPID_NAVSPEED = 21,
    DISPID_CONTEXTMENU = 22,
    DISPID_JUMPTONO = 30,
    DISPID_RESETVIEW = 31,
    DISPID_ABOUTBOX = -552,
    DISPID_READYSTATE = -525,
};

enum DkoocxEventId : int
{
    DISPID_KEYPRESS = -603,
    DISPID_READYSTATECHANGE = -609,
};

// Version of the persisted property layout (1.0).
constexpr unsigned KOOCX_PERSIST_VERSION = 0x10000;
// Default of ClearColor: red 0x33, green 0x33, blue 0x66 (OLE colour 0x00BBGGRR).
constexpr unsigned KOOCX_DEFAULT_CLEARCOLOR = 0x663333;
