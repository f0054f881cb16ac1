/*
 * Moves properties one at a time between variables and a bag that is read and written as text, in
 * the direction the mode gives. Most PX_ functions only supply a parse and a format step to the
 * shared Exchange template, which goes through ReadText and WriteText. PX_DataPath has its own
 * switch, because its value is an object that opens a path. A text that does not read is added to
 * the error list and reported by the return value, so the caller can go on with its other
 * properties.
 */
#include "platform/koPropExchange.h"

#include "platform/koDataPathProperty.h"
#include "platform/koPropertyBag.h"
#include "platform/koVariant.h"

#include <cstdio>

koPropExchange::koPropExchange(Mode mode, koPropertyBag* bag) : _mode(mode), _bag(bag)
{
    // Without a bag, Load turns into Reset, so properties get their defaults. Save stays Save, and
    // WriteText then drops each value.
    if (!_bag)
        _mode = mode == Mode::Save ? Mode::Save : Mode::Reset;
}

bool koPropExchange::ReadText(const char* name, std::string& text) const
{
    return _mode == Mode::Load && _bag && _bag->Read(name, text);
}

void koPropExchange::WriteText(const char* name, const std::string& text)
{
    if (_mode == Mode::Save && _bag)
        _bag->Write(name, text);
}

unsigned koPropExchange::ExchangeVersion(unsigned version)
{
    if (_mode == Mode::Save)
    {
        // The longest text, 0x with eight digits and the terminator, takes 11 bytes.
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%X", version);
        WriteText("_Version", buf);
        return version;
    }
    std::string text;
    // Also taken when resetting, as ReadText fails outside Load; the current version is then
    // returned.
    if (!ReadText("_Version", text))
        return version;
    int v = 0;
    if (!koParseInt32(text, v))
    {
        AddError("_Version: \"" + text + "\" is not a version number");
        return version;
    }
    return unsigned(v);
}

namespace
{
// Shared shape of the typed exchanges: parse reads a text into the value (false when it does
// not read), format writes the value as text.
template <typename T, typename Parse, typename Format>
bool Exchange(koPropExchange* px, const char* name, T& value, const T& defaultValue, Parse parse, Format format)
{
    // False means that an entry was present but did not parse. A missing entry is no error: it
    // gives the default and true.
    switch (px->GetMode())
    {
    case koPropExchange::Mode::Save: px->WriteText(name, format(value)); return true;
    case koPropExchange::Mode::Reset: value = defaultValue; return true;
    case koPropExchange::Mode::Load:
    {
        std::string text;
        if (!px->ReadText(name, text))
        {
            value = defaultValue;
            return true;
        }
        // Parsed into a separate variable, so a failed parse cannot leave a partial result in the
        // caller's value.
        T read{};
        if (!parse(text, read))
        {
            px->AddError(std::string(name) + ": \"" + text + "\" does not read; the default is taken");
            value = defaultValue;
            return false;
        }
        value = read;
        return true;
    }
    }
    // Not reached with the three modes, which all return above.
    return false;
}
} // namespace

bool PX_Bool(koPropExchange* px, const char* name, bool& value, bool defaultValue)
{
    return Exchange(px, name, value, defaultValue, koParseBool,
                    [](bool v) { return std::string(v ? "true" : "false"); });
}

bool PX_Long(koPropExchange* px, const char* name, int& value, int defaultValue)
{
    return Exchange(px, name, value, defaultValue, koParseInt32, [](int v) { return std::to_string(v); });
}

bool PX_Color(koPropExchange* px, const char* name, unsigned& value, unsigned defaultValue)
{
    // Reads through a signed int and casts the bits to unsigned. Writing pads to at least six
    // digits: 255 becomes 0x0000FF, while a value above 0xFFFFFF takes up to eight.
    return Exchange(
        px, name, value, defaultValue,
        [](const std::string& t, unsigned& v) {
            int i = 0;
            if (!koParseInt32(t, i))
                return false;
            v = unsigned(i);
            return true;
        },
        [](unsigned v) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "0x%06X", v);
            return std::string(buf);
        });
}

bool PX_Float(koPropExchange* px, const char* name, float& value, float defaultValue)
{
    return Exchange(
        px, name, value, defaultValue,
        [](const std::string& t, float& v) {
            // The text is converted by the variant's ChangeType, and a failed conversion counts as
            // a text that does not read.
            koVariant in = koVariant::FromString(t), out;
            if (koFailed(in.ChangeType(koVariant::Type::Float, out)))
                return false;
            v = out.floatValue;
            return true;
        },
        koFormatFloat);
}

bool PX_Double(koPropExchange* px, const char* name, double& value, double defaultValue)
{
    return Exchange(px, name, value, defaultValue, koParseDouble, koFormatDouble);
}

bool PX_String(koPropExchange* px, const char* name, std::string& value, const std::string& defaultValue)
{
    return Exchange(
        px, name, value, defaultValue,
        [](const std::string& t, std::string& v) {
            // Any text is accepted, so loading a string cannot fail; the default serves only for a
            // missing entry.
            v = t;
            return true;
        },
        [](const std::string& v) { return v; });
}

bool PX_DataPath(koPropExchange* px, const char* name, koDataPathProperty& property)
{
    switch (px->GetMode())
    {
    case koPropExchange::Mode::Save: px->WriteText(name, property.GetPath()); return true;
    case koPropExchange::Mode::Reset: property.ResetData(); return true;
    case koPropExchange::Mode::Load:
    {
        std::string path;
        // A missing entry leaves the property as it was, whereas Exchange would assign a default.
        if (!px->ReadText(name, path))
            return true;
        if (!property.Open(path))
        {
            // Records the property's own reason for the refusal, prefixed with the entry name.
            px->AddError(std::string(name) + ": " + property.LastError());
            return false;
        }
        return true;
    }
    }
    return false;
}
