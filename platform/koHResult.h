#pragma once
// Result codes of the calls between a host and the modules it embeds: a negative value is a
// failure, zero or a positive value a success. The numbers are the ones hosts already know, so a
// logged code means the same thing everywhere.
typedef int koHRESULT;
constexpr koHRESULT KO_S_OK = 0;
constexpr koHRESULT KO_S_FALSE = 1;
constexpr koHRESULT KO_E_NOTIMPL = koHRESULT(0x80004001u);
constexpr koHRESULT KO_E_NOINTERFACE = koHRESULT(0x80004002u);
constexpr koHRESULT KO_E_POINTER = koHRESULT(0x80004003u);
constexpr koHRESULT KO_E_FAIL = koHRESULT(0x80004005u);
constexpr koHRESULT KO_E_ACCESSDENIED = koHRESULT(0x80070005u);
constexpr koHRESULT KO_E_INVALIDARG = koHRESULT(0x80070057u);
constexpr koHRESULT KO_CLASS_E_CLASSNOTAVAILABLE = koHRESULT(0x80040111u);
constexpr koHRESULT KO_SELFREG_E_TYPELIB = koHRESULT(0x80040200u);
constexpr koHRESULT KO_SELFREG_E_CLASS = koHRESULT(0x80040201u);
// Dispatch: no member with that number, or the member is not of the kind asked for.
constexpr koHRESULT KO_DISP_E_MEMBERNOTFOUND = koHRESULT(0x80020003u);
// Dispatch: a value that cannot be converted to the member's type.
constexpr koHRESULT KO_DISP_E_TYPEMISMATCH = koHRESULT(0x80020005u);
// Dispatch: no member with that name.
constexpr koHRESULT KO_DISP_E_UNKNOWNNAME = koHRESULT(0x80020006u);
// Dispatch: a method called with the wrong number of arguments.
constexpr koHRESULT KO_DISP_E_BADPARAMCOUNT = koHRESULT(0x8002000Eu);
// Controls: a read-only property was set, or a write-only one read.
constexpr koHRESULT KO_CTL_E_SETNOTSUPPORTED = koHRESULT(0x800A017Fu);
constexpr koHRESULT KO_CTL_E_GETNOTSUPPORTED = koHRESULT(0x800A018Au);

inline bool koFailed(koHRESULT hr)
{
    return hr < 0;
}
inline bool koSucceeded(koHRESULT hr)
{
    return hr >= 0;
}
