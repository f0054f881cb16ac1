// SPDX-License-Identifier: MIT
#include "geodata/koTagArray.h"

#include "geodata/DebugLog.h"
#include "platform/koLocale.h"

#include <climits>
#include <cstdlib>

namespace
{
// Case-insensitive comparison with ASCII folding only, whatever the locale.
bool SameName(const char* a, const char* b)
{
    for (;; ++a, ++b)
    {
        unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z')
            ca = static_cast<unsigned char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z')
            cb = static_cast<unsigned char>(cb - 'A' + 'a');
        if (ca != cb)
            return false;
        if (!ca)
            return true;
    }
}

bool ReadRGBi(const char* text, RGBi& out)
{
    int r, g, b;
    if (std::sscanf(text, "%d %d %d", &r, &g, &b) != 3)
        return false;
    out = RGBi(static_cast<short>(r), static_cast<short>(g), static_cast<short>(b));
    return true;
}

// The leading integer as atoi reads it, held to the range of int instead of overflowing.
int ReadInt(const char* text)
{
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

float ReadFloat(const char* text)
{
    koCNumericLocale c;
    return static_cast<float>(std::atof(text));
}
} // namespace

koTagArray::~koTagArray() = default;

bool koTagArray::HandleUnknownTag(const char*, const char*)
{
    return false;
}

void koTagArray::WriteExtraXML(FILE*) {}

koTag* koTagArray::FindTag(const char* name)
{
    if (!name)
        return nullptr;
    for (koTag& t : _tags)
        if (SameName(t.name.c_str(), name))
            return &t;
    return nullptr;
}

const koTag* koTagArray::FindTag(const char* name) const
{
    return const_cast<koTagArray*>(this)->FindTag(name);
}

const char* koTagArray::GetValueString(const char* name, bool suppressWarning) const
{
    const koTag* t = FindTag(name);
    if (t)
        return t->value.c_str();
    if (!suppressWarning)
        GlobalLog.Logf("\tWarning: could not get tag '%s', not found.\n", name ? name : "");
    return nullptr;
}

bool koTagArray::GetValueString(const char* name, koString& out) const
{
    const koTag* t = FindTag(name);
    if (t)
        out = t->value;
    return t != nullptr;
}

bool koTagArray::GetValueBool(const char* name) const
{
    bool v = false;
    GetValueBool(name, v);
    return v;
}

int koTagArray::GetValueInt(const char* name) const
{
    int v = 0;
    GetValueInt(name, v);
    return v;
}

float koTagArray::GetValueFloat(const char* name) const
{
    float v = 0.0f;
    GetValueFloat(name, v);
    return v;
}

RGBi koTagArray::GetValueRGBi(const char* name) const
{
    RGBi v(-1, -1, -1);
    GetValueRGBi(name, v);
    return v;
}

bool koTagArray::GetValueBool(const char* name, bool& out) const
{
    const koTag* t = FindTag(name);
    if (!t)
        return false;
    char c = t->value.IsEmpty() ? '\0' : t->value.GetAt(0);
    out = (c == 't' || c == '1');
    return true;
}

bool koTagArray::GetValueInt(const char* name, int& out) const
{
    const koTag* t = FindTag(name);
    if (!t)
        return false;
    out = ReadInt(t->value.c_str());
    return true;
}

bool koTagArray::GetValueFloat(const char* name, float& out) const
{
    const koTag* t = FindTag(name);
    if (!t)
        return false;
    out = ReadFloat(t->value.c_str());
    return true;
}

bool koTagArray::GetValueRGBi(const char* name, RGBi& out) const
{
    const koTag* t = FindTag(name);
    return t && ReadRGBi(t->value.c_str(), out);
}

void koTagArray::AppendTag(const char* name, const char* value)
{
    _tags.push_back(koTag{koString(name), koString(value)});
}

void koTagArray::AppendTag(const koTag& tag)
{
    _tags.push_back(tag);
}

void koTagArray::SetValueString(const char* name, const char* value, bool suppressWarning)
{
    if (koTag* t = FindTag(name))
    {
        t->value = value;
        return;
    }
    if (HandleUnknownTag(name, value))
        return;
    if (!suppressWarning)
        GlobalLog.Logf("\tWarning: tag %s was not found, creating.\n", name ? name : "");
    AppendTag(name, value);
}

void koTagArray::SetValueBool(const char* name, bool value, bool suppressWarning)
{
    SetValueString(name, value ? "true" : "false", suppressWarning);
}

void koTagArray::SetValueInt(const char* name, int value, bool suppressWarning)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d", value);
    SetValueString(name, buf, suppressWarning);
}

void koTagArray::SetValueFloat(const char* name, float value, bool suppressWarning)
{
    // A float printed with "%f" needs at most 39 digits before the point.
    char buf[64];
    {
        koCNumericLocale c;
        std::snprintf(buf, sizeof buf, "%f", static_cast<double>(value));
    }
    SetValueString(name, buf, suppressWarning);
}

void koTagArray::EraseTag(const char* name)
{
    for (auto it = _tags.begin(); it != _tags.end(); ++it)
        if (SameName(it->name.c_str(), name ? name : ""))
        {
            _tags.erase(it);
            return;
        }
}

void koTagArray::RemoveAllTags()
{
    std::vector<koTag>().swap(_tags);
}

koTagArray& koTagArray::operator=(const koTagArray& other)
{
    if (this != &other)
        _tags = other._tags;
    return *this;
}

void koTagArray::WriteXML(FILE* fp, int indent)
{
    for (const koTag& t : _tags)
    {
        for (int i = 0; i < indent; ++i)
            std::fputc('\t', fp);
        koString escaped = XmlEscape(t.value.c_str());
        std::fprintf(fp, "<%s>%s</%s>\n", t.name.c_str(), escaped.c_str(), t.name.c_str());
    }
    WriteExtraXML(fp);
}
