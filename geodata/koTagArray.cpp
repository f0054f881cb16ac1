// SPDX-License-Identifier: MIT
#include "geodata/koTagArray.h"

#include "geodata/DebugLog.h"
#include "geodata/XMLReader.h"
#include "platform/koLocale.h"

#include <climits>
#include <cstdlib>

namespace
{
// Folds only the 26 ASCII capitals, so bytes above 127 pass unchanged. NameHash and SameName must
// both fold through this function, or two names that compare equal could start their probes at
// different slots.
char Folded(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Case-insensitive comparison with ASCII folding only, whatever the locale.
bool SameName(const char* a, const char* b)
{
    for (;; ++a, ++b)
    {
        // When one name is shorter, its terminator differs from the other's character here, so
        // neither pointer runs past its end.
        if (Folded(*a) != Folded(*b))
            return false;
        if (!*a)
            return true;
    }
}

// FNV-1a over the case-folded name.
uint64_t NameHash(const char* name)
{
    uint64_t h = 1469598103934665603ull;
    // The cast keeps a byte above 127 from being sign-extended and flipping the upper bits of the
    // hash where char is signed.
    for (; *name; ++name)
        h = (h ^ static_cast<unsigned char>(Folded(*name))) * 1099511628211ull;
    return h;
}

bool ReadRGBi(const char* text, RGBi& out)
{
    int r, g, b;
    // All three numbers must be read before out is touched: "10 20" gives 2 and leaves the
    // caller's colour as it was.
    if (std::sscanf(text, "%d %d %d", &r, &g, &b) != 3)
        return false;
    out = RGBi(static_cast<short>(r), static_cast<short>(g), static_cast<short>(b));
    return true;
}

// The leading integer as atoi reads it, held to the range of int instead of overflowing.
int ReadInt(const char* text)
{
    // strtoll stops at the range of long long, so the tests below also hold for longer digit
    // strings. "3000000000" becomes 2147483647, "12abc" becomes 12 and text without a leading
    // number becomes 0.
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

float ReadFloat(const char* text)
{
    // atof takes its decimal point from the locale: under one with a decimal comma, "1.5" would be
    // read as 1.
    LocaleGuard c;
    return static_cast<float>(std::atof(text));
}
} // namespace

koTagArray::~koTagArray() = default;

bool koTagArray::HandleUnknownTag(const char*, const char*)
{
    return false;
}

void koTagArray::WriteExtraXML(FILE*) {}

// Enters tag i in the table. Tags must come in rising order, because the first one entered under a
// name is the one lookups find. The masking needs a table size that is a power of two.
void koTagArray::IndexTag(int i) const
{
    // At most half full, so that probes stay short.
    if (static_cast<size_t>(i + 1) * 2 > _index.size())
    {
        // The rebuild covers tag i as well, since it is already in _tags. With 16 slots the ninth
        // tag leads here (9 * 2 > 16), and the new table has 64.
        BuildIndex();
        return;
    }
    const size_t mask = _index.size() - 1;
    const char* name = _tags[i].name.c_str();
    for (size_t slot = NameHash(name) & mask;; slot = (slot + 1) & mask)
    {
        const int32_t held = _index[slot];
        if (held == 0)
        {
            _index[slot] = i + 1;
            return;
        }
        if (SameName(_tags[held - 1].name.c_str(), name))
            return; // an earlier tag of the same name stays first
    }
}

void koTagArray::BuildIndex() const
{
    // At least four slots per tag: 5 tags ask for 20, so the size becomes 32. IndexTag asks for
    // only two per tag, so the calls below cannot start another rebuild.
    size_t size = 16;
    while (size < _tags.size() * 4)
        size *= 2;
    _index.assign(size, 0);
    _indexed = true;
    for (int i = 0; i < static_cast<int>(_tags.size()); ++i)
        IndexTag(i);
}

// Walks the slots from the name's hash until the name or an empty slot turns up. The table is at
// most half full, so an empty slot exists and the loop ends.
int koTagArray::FindIndex(const char* name) const
{
    if (!name)
        return -1;
    if (!_indexed)
        BuildIndex();
    const size_t mask = _index.size() - 1;
    for (size_t slot = NameHash(name) & mask;; slot = (slot + 1) & mask)
    {
        const int32_t held = _index[slot];
        if (held == 0)
            return -1;
        if (SameName(_tags[held - 1].name.c_str(), name))
            return held - 1;
    }
}

koTag* koTagArray::FindTag(const char* name)
{
    const int i = FindIndex(name);
    // The pointer leads into the vector, so appending or erasing tags can invalidate it.
    return i < 0 ? nullptr : &_tags[i];
}

const koTag* koTagArray::FindTag(const char* name) const
{
    const int i = FindIndex(name);
    return i < 0 ? nullptr : &_tags[i];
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
    // "true" and "1" give true. The comparison is case-sensitive, so "True" gives false, as does
    // an empty value.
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
    // Without an index nothing is done here; the next lookup then enters every tag in one pass.
    if (_indexed)
        IndexTag(static_cast<int>(_tags.size()) - 1);
}

void koTagArray::AppendTag(const koTag& tag)
{
    _tags.push_back(tag);
    if (_indexed)
        IndexTag(static_cast<int>(_tags.size()) - 1);
}

void koTagArray::SetValueString(const char* name, const char* value, bool suppressWarning)
{
    // An existing tag is changed in place, so it keeps its position and the index stays valid.
    if (koTag* t = FindTag(name))
    {
        t->value = value;
        return;
    }
    // Asked before the warning and the append, so a value that a derived class takes causes
    // neither.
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
        LocaleGuard c;
        // The longest result is a sign, 39 digits, the point, six decimals and the terminator, 48
        // bytes in all.
        std::snprintf(buf, sizeof buf, "%f", static_cast<double>(value));
    }
    SetValueString(name, buf, suppressWarning);
}

void koTagArray::EraseTag(const char* name)
{
    const int i = FindIndex(name ? name : "");
    if (i < 0)
        return;
    // Only the first tag of the name goes; a later duplicate is what the next lookup finds.
    _tags.erase(_tags.begin() + i);
    // Every later tag moved down by one: the index is rebuilt by the next lookup.
    _indexed = false;
}

void koTagArray::RemoveAllTags()
{
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    std::vector<koTag>().swap(_tags);
    std::vector<int32_t>().swap(_index);
    _indexed = false;
}

koTagArray& koTagArray::operator=(const koTagArray& other)
{
    if (this != &other)
    {
        _tags = other._tags;
        // The index holds positions, not pointers, so a copy of it fits the copied tags.
        _index = other._index;
        _indexed = other._indexed;
    }
    return *this;
}

bool koTagArray::CanWriteXML() const
{
    for (const koTag& t : _tags)
        if (!CanWriteXMLElement(t.name.c_str(), t.value.c_str()))
            return false;
    return true;
}

bool koTagArray::WriteXML(FILE* fp, int indent)
{
    // The whole list is checked before the first byte goes out, so a refusal leaves no partial
    // output. The check is virtual, so a derived class's own conditions count here too.
    if (!fp || !CanWriteXML())
        return false;
    for (const koTag& t : _tags)
    {
        for (int i = 0; i < indent; ++i)
            std::fputc('\t', fp);
        koString escaped = XmlEscape(t.value.c_str());
        std::fprintf(fp, "<%s>%s</%s>\n", t.name.c_str(), escaped.c_str(), t.name.c_str());
    }
    WriteExtraXML(fp);
    return true;
}

bool CanWriteXMLElement(const char* name, const char* text)
{
    if (!XmlIsName(name))
    {
        GlobalLog.Logf("\tCannot write the tag '%s': its name is no XML name.\n", name ? name : "");
        return false;
    }
    if (!XmlCanHoldText(text))
    {
        GlobalLog.Logf("\tCannot write the tag '%s': its value holds characters that XML cannot.\n", name);
        return false;
    }
    return true;
}
