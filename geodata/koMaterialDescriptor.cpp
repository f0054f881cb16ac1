// SPDX-License-Identifier: MIT
#include "geodata/koMaterialDescriptor.h"

#include "geodata/DataPaths.h"
#include "geodata/DebugLog.h"
#include "geodata/XMLReader.h"
#include "platform/koLocale.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace
{
koMaterialDescriptorArray* g_globalDescriptors = nullptr;

// A missing attribute arrives as null and counts as false; so does any other spelling, such as
// "True" or "1".
bool IsTrue(const char* value)
{
    return value && std::strcmp(value, "true") == 0;
}
} // namespace

// Folds only A to Z, byte by byte, so bytes outside ASCII must match exactly. Neither pointer may
// be null.
bool SameTextIgnoringCase(const char* a, const char* b)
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
        // The bytes are equal here, so a zero means both texts ended together.
        if (!ca)
            return true;
    }
}

const koString* InternMaterialName(const char* name)
{
    // Never destroyed: edges may be read after static destructors have begun.
    static std::mutex* mutex = new std::mutex;
    // The strings are held by pointer, so their addresses survive a rehash of the map. Entries are
    // never erased or replaced, which keeps the returned pointer valid after the lock is released.
    static auto* pool = new std::unordered_map<std::string, std::unique_ptr<koString>>;
    std::lock_guard<std::mutex> lock(*mutex);
    std::unique_ptr<koString>& slot = (*pool)[name ? name : ""];
    if (!slot)
        slot.reset(new koString(name));
    return slot.get();
}

koMaterialDescriptor::koMaterialDescriptor() = default;

koMaterialDescriptor::koMaterialDescriptor(const char* name, const char* source, int colorKind,
                                           float uvScaleX, float uvScaleY, bool twoSided,
                                           bool blending, const RGBi& color)
    : m_colorKind(colorKind), m_source(source), m_color(color), m_twoSided(twoSided),
      m_blending(blending), m_name(InternMaterialName(name))
{
    m_uvScale[0] = uvScaleX;
    m_uvScale[1] = uvScaleY;
}

koMaterialDescriptor::~koMaterialDescriptor() = default;

// Null clears the name, whereas the constructor passes even a null name to the pool.
void koMaterialDescriptor::SetName(const char* name)
{
    m_name = name ? InternMaterialName(name) : nullptr;
}

koMaterialDescriptorArray::~koMaterialDescriptorArray() = default;

// Does not look for an earlier "Plain": a second call appends a second one, sharing the same
// interned name string.
void koMaterialDescriptorArray::AddPlainDescriptor()
{
    PushBack(new koMaterialDescriptor("Plain", "", MDC_COLORABLE, -1.0f, -1.0f, false, false,
                                      RGBi(0, 0, 0)));
}

bool koMaterialDescriptorArray::Load(const char* path)
{
    GlobalLog.Logf("Loading materials from %s\n", path);
    MaterialDescriptorArrayVisitor visitor(this);
    try
    {
        ReadXmlFile(path, visitor);
    }
    catch (const xh_throwable& e)
    {
        GlobalLog.Logf("koMaterialDescriptorArray::Load xml error %s\n", e.DisplayText().c_str());
        return false;
    }
    // GetSize counts the whole array, including "Plain" and whatever was there before this file.
    GlobalLog.Logf(" successfully loaded %d material descriptions.\n", GetSize());
    return true;
}

bool koMaterialDescriptorArray::LoadFromDataPaths()
{
    const char* fileName = "Culture/materials.xml";
    // Added before the search so that it is there even when the file is missing, and ahead of any
    // descriptor of the same name in the file.
    AddPlainDescriptor();
    koString path = LocateOnDataPaths(DataPaths, fileName);
    if (path.IsEmpty())
    {
        GlobalLog.Logf("Couldn't find '%s' on Data paths, building materials will not be available.\n",
                       fileName);
        return false;
    }
    return Load(path);
}

const koString* koMaterialDescriptorArray::FindSharedName(const char* text) const
{
    if (!text)
        return nullptr;
    // Scans in order, so the earliest of several equal names wins. Unnamed descriptors are skipped
    // before the comparison, which cannot take null.
    for (const koMaterialDescriptor* d : *this)
        if (d && d->GetName() && SameTextIgnoringCase(d->GetName()->c_str(), text))
            return d->GetName();
    return nullptr;
}

void MaterialDescriptorArrayVisitor::StartElement(const char* name, const XmlAttributeList& atts)
{
    // Elements are ignored until the root has been seen. The state then stays 1 until the document
    // begins or ends, and depth is not tracked, so descriptors match at any nesting level.
    if (m_state == 0)
    {
        if (std::strcmp(name, "MaterialDescriptorArray") == 0)
            m_state = 1;
        return;
    }
    if (std::strcmp(name, "MaterialDescriptor") != 0 || !m_target)
        return;

    // sscanf reads "%f" with the decimal point of the current locale, so the guard has to stay in
    // scope through the parsing below.
    LocaleGuard c;
    auto* d = new koMaterialDescriptor;
    if (const char* v = atts.ValueOf("Name"))
        d->SetName(v);
    // Otherwise the default kind, MDC_TEXTURE, remains.
    if (IsTrue(atts.ValueOf("Colorable")))
        d->m_colorKind = MDC_COLORABLE_TEXTURE;
    if (const char* v = atts.ValueOf("Type"))
        d->m_type = std::atoi(v);
    if (const char* v = atts.ValueOf("Source"))
        d->m_source = v;
    if (const char* v = atts.ValueOf("Scale"))
    {
        float across = 0.0f, up = 0.0f;
        // "0.5" sets both directions to 0.5; "0.5, 0.25" sets across and up separately. Text
        // without a leading number keeps the default (1, 1).
        int n = std::sscanf(v, "%f, %f", &across, &up);
        if (n == 1)
            d->m_uvScale[0] = d->m_uvScale[1] = across;
        else if (n == 2)
        {
            d->m_uvScale[0] = across;
            d->m_uvScale[1] = up;
        }
    }
    if (const char* v = atts.ValueOf("RGB"))
    {
        unsigned short r = 0, g = 0, b = 0;
        // Two hex digits per channel: "FF8000" gives 255, 128, 0. With fewer than three values the
        // default colour stays.
        if (std::sscanf(v, "%2hx %2hx %2hx", &r, &g, &b) == 3)
            d->m_color = RGBi(static_cast<short>(r), static_cast<short>(g), static_cast<short>(b));
    }
    d->m_twoSided = IsTrue(atts.ValueOf("TwoSided"));
    d->m_blending = IsTrue(atts.ValueOf("Blending"));
    // A negative result means the array did not take the descriptor, so it is still owned here;
    // otherwise the array owns it.
    if (m_target->PushBack(d) < 0)
        delete d;
}

// Stores the pointer only: the previous array is not deleted, and the new one must outlive its use
// as the global. After null, the next GetGlobalMaterialDescriptors call goes back to the fallback
// array.
void SetGlobalMaterialDescriptors(koMaterialDescriptorArray* array)
{
    g_globalDescriptors = array;
}

koMaterialDescriptorArray* GetGlobalMaterialDescriptors()
{
    // The array made here is kept for the life of the process, also once another replaces it.
    static koMaterialDescriptorArray* fallback = nullptr;
    if (!g_globalDescriptors)
    {
        // Made at most once, so a later return to the fallback finds the same array with its
        // earlier contents.
        if (!fallback)
            fallback = new koMaterialDescriptorArray;
        g_globalDescriptors = fallback;
    }
    return g_globalDescriptors;
}
