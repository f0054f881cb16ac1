#pragma once
// SPDX-License-Identifier: MIT
// An ordered list of name/value text pairs with case-insensitive lookup (first match wins), typed
// getters and setters and a simple XML form (one element per tag, the value as its text).
// Terrain parameters, content items and structures are tag arrays: they keep every setting they
// read and write it back unchanged. Numbers are always read and written in the C locale.
#include "geodata/RGBi.h"
#include "geodata/koString.h"

#include <cstdint>
#include <cstdio>
#include <vector>

struct koTag
{
    koString name;
    koString value;
};

class koTagArray
{
public:
    koTagArray() = default;
    koTagArray(const koTagArray& other) = default;
    koTagArray(koTagArray&& other) = default;
    virtual ~koTagArray();

    // Offered a name that is not in the list by the setters and by TagVisitor. True when a derived
    // class took the value (no tag is added then); the base declines.
    virtual bool HandleUnknownTag(const char* name, const char* value);
    // Called by WriteXML after the tags; a derived class writes further elements here.
    virtual void WriteExtraXML(FILE* fp);

    // Lookups go through an index of the first tag of each name, so reading a file of n tags
    // costs O(n). A tag's name is its key: change values through these pointers, never names.
    koTag* FindTag(const char* name);
    const koTag* FindTag(const char* name) const;
    koTag* TagAt(int i) { return &_tags[i]; } // no bounds check
    const koTag* TagAt(int i) const { return &_tags[i]; }
    int NumTags() const { return static_cast<int>(_tags.size()); }

    // The value's characters, or null; when absent and not suppressed, a warning is logged.
    const char* GetValueString(const char* name, bool suppressWarning = false) const;
    bool GetValueString(const char* name, koString& out) const;
    bool GetValueBool(const char* name) const;   // first character 't' or '1'
    int GetValueInt(const char* name) const;     // 0 when absent
    float GetValueFloat(const char* name) const; // 0.0 when absent
    RGBi GetValueRGBi(const char* name) const;   // (-1, -1, -1) unless three numbers
    // The out-parameter forms write only when the tag exists (RGBi: when three numbers were
    // read) and return whether they did.
    bool GetValueBool(const char* name, bool& out) const;
    bool GetValueInt(const char* name, int& out) const;
    bool GetValueFloat(const char* name, float& out) const;
    bool GetValueRGBi(const char* name, RGBi& out) const;

    // Appends without looking for an existing tag.
    void AppendTag(const char* name, const char* value);
    void AppendTag(const koTag& tag);
    // Replaces the value of the first matching tag; otherwise offers the pair to
    // HandleUnknownTag and, when declined, appends it (with a warning unless suppressed).
    void SetValueString(const char* name, const char* value, bool suppressWarning = false);
    void SetValueBool(const char* name, bool value, bool suppressWarning = false);
    void SetValueInt(const char* name, int value, bool suppressWarning = false);
    void SetValueFloat(const char* name, float value, bool suppressWarning = false); // "%f"
    void EraseTag(const char* name);
    void RemoveAllTags();

    koTagArray& operator=(const koTagArray& other);
    koTagArray& operator=(koTagArray&& other) = default;

    // Every tag as "<name>escaped value</name>" on its own line after indent tabs, then
    // WriteExtraXML. Writes nothing and returns false (logged) when CanWriteXML is false, so
    // that what is written always reads back as the same tags.
    bool WriteXML(FILE* fp, int indent);
    // True when every name is an XML name and every value text that XML can hold (see
    // XmlCanHoldText); otherwise the first offending tag is logged. A derived class that
    // writes extra elements checks them too.
    virtual bool CanWriteXML() const;

protected:
    std::vector<koTag> _tags;

private:
    void IndexTag(int i) const;
    void BuildIndex() const;
    int FindIndex(const char* name) const;

    // Open-addressed table of tag positions + 1 (0: empty slot), hashed by the case-folded name;
    // it holds the first tag of each name. Built on the first lookup, kept up to date by
    // appends; erasing a tag drops it until the next lookup.
    mutable std::vector<int32_t> _index;
    mutable bool _indexed = false;
};

// True when an element of that name with that text can be written and read back unchanged;
// otherwise logs why and returns false.
bool CanWriteXMLElement(const char* name, const char* text);
