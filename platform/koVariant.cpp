/*
 * Converts text, numbers and typed values into one another. The koParse functions trim blanks,
 * demand that the whole text be used and leave the output alone on failure; from_chars and
 * to_chars keep the number formats free of the locale. A koVariant has one field per type, and its
 * type tells which one counts. ChangeType takes the simple cases first, then brings the source to
 * a double and narrows it to the target, with the parse functions reading the strings.
 */
#include "platform/koVariant.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <strings.h>

namespace
{
std::string Trim(const std::string& text)
{
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    size_t e = text.find_last_not_of(" \t\r\n");
    return text.substr(b, e - b + 1);
}
} // namespace

bool koParseDouble(const std::string& text, double& value)
{
    std::string t = Trim(text);
    const char* first = t.c_str();
    const char* last = first + t.size();
    // from_chars does not take a leading '+', so it is skipped here.
    if (first != last && *first == '+')
        ++first;
    if (first == last)
        return false;
    double v = 0.0;
    auto res = std::from_chars(first, last, v);
    // Text left over, as in "12px", and a spelled-out "inf" or "nan" are refused.
    if (res.ec != std::errc() || res.ptr != last || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

bool koParseInt32(const std::string& text, int& value)
{
    std::string t = Trim(text);
    const char* first = t.c_str();
    const char* last = first + t.size();
    bool negative = false;
    if (first != last && (*first == '+' || *first == '-'))
    {
        negative = *first == '-';
        ++first;
    }
    int base = 10;
    // Needs something after the prefix: a bare "0x" stays decimal, stops at the 'x' and fails
    // below.
    if (last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X'))
    {
        base = 16;
        first += 2;
    }
    if (first == last)
        return false;
    // The sign is already taken, so the magnitude is read as unsigned; a second sign, as in "--5",
    // fails.
    unsigned long long v = 0;
    auto res = std::from_chars(first, last, v, base);
    if (res.ec != std::errc() || res.ptr != last)
        return false;
    if (negative)
    {
        // 0x80000000 is the magnitude of the smallest int, so "-2147483648" passes and
        // "-2147483649" does not.
        if (v > 0x80000000ull)
            return false;
        value = int(-(long long)v);
        return true;
    }
    if (v > 0xFFFFFFFFull)
        return false;
    // Values above 0x7FFFFFFF keep their 32 bits: "0xFFFFFFFF" becomes -1.
    value = int(unsigned(v));
    return true;
}

bool koParseBool(const std::string& text, bool& value)
{
    std::string t = Trim(text);
    if (strcasecmp(t.c_str(), "true") == 0)
    {
        value = true;
        return true;
    }
    if (strcasecmp(t.c_str(), "false") == 0)
    {
        value = false;
        return true;
    }
    double d = 0.0;
    if (!koParseDouble(t, d))
        return false;
    value = d != 0.0;
    return true;
}

std::string koFormatDouble(double value)
{
    // The shortest form of a double takes at most 24 characters, so the result needs no check.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

// Formatting as a float matters: 0.1f gives "0.1", while the same value widened to double would
// give "0.10000000149011612".
std::string koFormatFloat(float value)
{
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

koVariant koVariant::FromBool(bool b)
{
    koVariant v;
    v.type = Type::Bool;
    v.boolValue = b;
    return v;
}

koVariant koVariant::FromInt(int i)
{
    koVariant v;
    v.type = Type::Int;
    v.intValue = i;
    return v;
}

koVariant koVariant::FromFloat(float f)
{
    koVariant v;
    v.type = Type::Float;
    v.floatValue = f;
    return v;
}

koVariant koVariant::FromDouble(double d)
{
    koVariant v;
    v.type = Type::Double;
    v.doubleValue = d;
    return v;
}

koVariant koVariant::FromString(const std::string& s)
{
    koVariant v;
    v.type = Type::String;
    v.stringValue = s;
    return v;
}

const char* koVariant::TypeName(Type t)
{
    switch (t)
    {
    case Type::Empty: return "empty";
    case Type::Bool: return "bool";
    case Type::Int: return "int";
    case Type::Float: return "float";
    case Type::Double: return "double";
    case Type::String: return "string";
    }
    return "?";
}

std::string koVariant::ToText() const
{
    switch (type)
    {
    case Type::Empty: return std::string();
    case Type::Bool: return boolValue ? "true" : "false";
    case Type::Int: return std::to_string(intValue);
    case Type::Float: return koFormatFloat(floatValue);
    case Type::Double: return koFormatDouble(doubleValue);
    case Type::String: return stringValue;
    }
    return std::string();
}

koHRESULT koVariant::ChangeType(Type target, koVariant& result) const
{
    if (type == target)
    {
        result = *this;
        return KO_S_OK;
    }
    // An empty value converts only to Empty, which was handled above.
    if (type == Type::Empty)
        return KO_DISP_E_TYPEMISMATCH;
    if (target == Type::String)
    {
        result = FromString(ToText());
        return KO_S_OK;
    }
    if (target == Type::Empty)
    {
        result = koVariant();
        return KO_S_OK;
    }

    // Every source as a double (or a bool), then narrowed to the target.
    double d = 0.0;
    switch (type)
    {
    case Type::Bool: d = boolValue ? -1.0 : 0.0; break; // the script hosts' true is -1
    case Type::Int: d = intValue; break;
    case Type::Float: d = floatValue; break;
    case Type::Double: d = doubleValue; break;
    case Type::String:
        if (target == Type::Bool)
        {
            bool b = false;
            if (!koParseBool(stringValue, b))
                return KO_DISP_E_TYPEMISMATCH;
            result = FromBool(b);
            return KO_S_OK;
        }
        if (target == Type::Int)
        {
            // Tried first for hexadecimal and colour texts: "0xFF" gives 255 here, though
            // koParseDouble refuses it. A text such as "2.6" falls through and is rounded to 3
            // below.
            int i = 0;
            if (koParseInt32(stringValue, i))
            {
                result = FromInt(i);
                return KO_S_OK;
            }
        }
        if (!koParseDouble(stringValue, d))
            return KO_DISP_E_TYPEMISMATCH;
        break;
    default: return KO_DISP_E_TYPEMISMATCH;
    }

    switch (target)
    {
    case Type::Bool: result = FromBool(d != 0.0); return KO_S_OK;
    case Type::Int:
    {
        // In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives
        // 4.
        double r = std::nearbyint(d);
        // Written as a negated range test so that NaN, which fails both comparisons, also ends in
        // overflow.
        if (!(r >= double(std::numeric_limits<int>::min()) && r <= double(std::numeric_limits<int>::max())))
            return KO_DISP_E_OVERFLOW;
        result = FromInt(int(r));
        return KO_S_OK;
    }
    case Type::Float:
        if (std::fabs(d) > double(std::numeric_limits<float>::max()))
            return KO_DISP_E_OVERFLOW;
        result = FromFloat(float(d));
        return KO_S_OK;
    case Type::Double: result = FromDouble(d); return KO_S_OK;
    default: return KO_DISP_E_TYPEMISMATCH;
    }
}
