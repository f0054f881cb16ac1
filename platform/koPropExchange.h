#pragma once
// The exchange of an object's persisted properties with a property bag, in one of three
// directions: loading them from the bag, saving them to it, or resetting them to their
// defaults (a new object with no saved state). The object lists its properties once, in one
// function, with the PX_ calls below; the direction decides what each call does:
//   load:  the bag's value when it has the entry and the value reads as the property's type,
//          otherwise the default (a bad value is recorded in Errors());
//   save:  the value is written (numbers in the C notation, bools "true"/"false", colours as
//          0xRRGGBB-style hexadecimal);
//   reset: the default.
#include <string>
#include <vector>

class koDataPathProperty;
class koPropertyBag;

class koPropExchange
{
public:
    enum class Mode
    {
        Load,
        Save,
        Reset,
    };

    // The bag may be null for Reset.
    koPropExchange(Mode mode, koPropertyBag* bag);

    Mode GetMode() const { return _mode; }
    bool IsLoading() const { return _mode != Mode::Save; }
    koPropertyBag* Bag() const { return _bag; }

    // Exchanges the "_Version" entry: saving writes the version; loading reads the saved one
    // (the current version when there is none). Returns the version the properties were saved
    // with, for the caller's conversion of older layouts.
    unsigned ExchangeVersion(unsigned version);

    // Load only: the value text of the entry, false when the bag has none.
    bool ReadText(const char* name, std::string& text) const;
    void WriteText(const char* name, const std::string& text);

    void AddError(const std::string& text) { _errors.push_back(text); }
    // Entries that were present but did not read (the default was taken for each).
    const std::vector<std::string>& Errors() const { return _errors; }

private:
    Mode _mode;
    koPropertyBag* _bag;
    std::vector<std::string> _errors;
};

bool PX_Bool(koPropExchange* px, const char* name, bool& value, bool defaultValue);
bool PX_Long(koPropExchange* px, const char* name, int& value, int defaultValue);
bool PX_Color(koPropExchange* px, const char* name, unsigned& value, unsigned defaultValue);
bool PX_Float(koPropExchange* px, const char* name, float& value, float defaultValue);
bool PX_Double(koPropExchange* px, const char* name, double& value, double defaultValue);
bool PX_String(koPropExchange* px, const char* name, std::string& value, const std::string& defaultValue);
// Loading opens the saved path (starting its transfer), resetting clears the path, saving
// writes the path. A saved path that the property refuses is recorded in Errors().
bool PX_DataPath(koPropExchange* px, const char* name, koDataPathProperty& property);
