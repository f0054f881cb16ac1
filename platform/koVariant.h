#pragma once
// A typed value passed through the dispatch interface of an embedded control: empty, bool,
// 32-bit integer (colours too), 32-bit float, double or UTF-8 text. ChangeType converts between
// the types the way a script host expects ("250" becomes 250.0f for a float property); numbers
// are written and read in the C notation whatever the process locale is.
#include "platform/koHResult.h"

#include <string>

constexpr koHRESULT KO_DISP_E_OVERFLOW = koHRESULT(0x8002000Au);

struct koVariant
{
    enum class Type
    {
        Empty,
        Bool,
        Int,    // 32-bit integer (also colours)
        Float,  // 32-bit float
        Double,
        String, // UTF-8
    };
    Type type = Type::Empty;
    bool boolValue = false;
    int intValue = 0;
    float floatValue = 0.0f;
    double doubleValue = 0.0;
    std::string stringValue;

    static koVariant FromBool(bool b);
    static koVariant FromInt(int i);
    static koVariant FromFloat(float f);
    static koVariant FromDouble(double d);
    static koVariant FromString(const std::string& s);

    // Converts this value to the type; KO_DISP_E_TYPEMISMATCH for a text that is not a number
    // (or not a bool) or an empty value, KO_DISP_E_OVERFLOW for a number outside the target's
    // range. The result is left unchanged on failure.
    koHRESULT ChangeType(Type target, koVariant& result) const;

    // The value as text: "true"/"false", decimal integers, the shortest text that reads back to
    // the same float or double, the string itself; "" for an empty value.
    std::string ToText() const;

    static const char* TypeName(Type t);
};

// Text to number in the C notation: surrounding blanks allowed, nothing else after the number,
// no infinities or NaN. False when the text is not such a number.
bool koParseDouble(const std::string& text, double& value);
// Integers in decimal or with a "0x" prefix in hexadecimal; values up to 0xFFFFFFFF are taken
// (wrapping to negative ints above 0x7FFFFFFF, as colours need).
bool koParseInt32(const std::string& text, int& value);
// "true"/"false" in any letter case, or a number (non-zero is true).
bool koParseBool(const std::string& text, bool& value);
// Shortest round-trip text of a double and of a float, C notation.
std::string koFormatDouble(double value);
std::string koFormatFloat(float value);
