// SPDX-License-Identifier: MIT
#include "culture/koMaterialDescriptorArray3d.h"

#include "culture/CultureDataNames.h"
#include "geodata/DebugLog.h"
#include "scene/koMaterial.h"
#include "scene/koMaterialArray.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Turns material descriptors into scene materials and answers requests for a material index. A
// request first brings the array up to date: the fixed materials and colour cube, then the
// materials of the descriptors not yet handled. Only then is the name resolved, first against the
// fixed names, then through the descriptor search. What a descriptor keeps is the index of its
// first material; for a colourable kind the cube offset is added to it. Releasing resets the
// counter and the indices, so the same path builds everything again in a new array.
koMaterialDescriptorArray3d SharedStructureMaterials;
const koString HighlightMaterialName("Highlight");

namespace
{
// Stays true after the shared materials are released, so the descriptors are loaded once while the
// material array can be made many times.
bool SharedInitialized = false;

// Plain Euclidean distance in 0 to 255 units. Black to white gives about 441.7, far below the 1e8
// that the descriptor search starts from.
float ColourDistance(const RGBi& a, const RGBi& b)
{
    float dr = float(a.r - b.r), dg = float(a.g - b.g), db = float(a.b - b.b);
    return std::sqrt(dr * dr + dg * dg + db * db);
}

// The cube's six levels as RGBi components: 63, 102, 140, 179, 217, 255.
int NearestCubeLevel(short value)
{
    // Truncated the same way as ToComponent truncates, so a colour taken from the cube maps back
    // to its own level with distance 0.
    static const short levels[6] = {short(0.25f * 255.999f), short(0.40f * 255.999f), short(0.55f * 255.999f),
                                    short(0.70f * 255.999f), short(0.85f * 255.999f), short(1.0f * 255.999f)};
    int best = 0;
    int bestDistance = std::abs(value - levels[0]);
    // The strict comparison keeps the lower level on a tie: 121 is 19 away from both 102 and 140
    // and gives level 1.
    for (int i = 1; i < 6; i++)
        if (std::abs(value - levels[i]) < bestDistance)
        {
            bestDistance = std::abs(value - levels[i]);
            best = i;
        }
    return best;
}

// Null gives an empty string. The cast to unsigned char is needed because tolower is undefined for
// negative values other than EOF, which a signed char above 127 would become.
std::string LowerCase(const char* text)
{
    std::string s(text ? text : "");
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
} // namespace

namespace
{
// A float component as 0 to 255; components outside 0 to 1 (a file's colour beyond 255) and NaN
// are clamped, never converted out of a short's range.
short ToComponent(float c)
{
    const float v = c * 255.999f;
    // Written as a negated test so that NaN, for which every comparison is false, also ends up
    // here.
    if (!(v > 0.0f))
        return 0;
    // The upper bound is tested before the cast, so 2.0 gives 255, while 0.5 becomes 127.9995 and
    // truncates to 127.
    return v >= 255.0f ? short(255) : short(v);
}
} // namespace

RGBi ToRGBi(const RGBf& c)
{
    return RGBi(ToComponent(c.r), ToComponent(c.g), ToComponent(c.b));
}

koMaterialDescriptorArray3d::koMaterialDescriptorArray3d() = default;

// The array is not released here: at the end of the process the scene library may already be
// gone. A terrain scene releases it through ReleaseSharedMaterials.
koMaterialDescriptorArray3d::~koMaterialDescriptorArray3d() = default;

void koMaterialDescriptorArray3d::InitializeMaterials()
{
    // The array pointer is the guard, so several entry points can call this freely, and a released
    // array is made again on the next call.
    if (_materials)
        return;
    GlobalLog.Print("Initializing MaterialDescriptorArray3d\n");
    static const float levels[6] = {0.25f, 0.40f, 0.55f, 0.70f, 0.85f, 1.0f};
    // Red varies slowest and blue fastest. GetMaterialIndex computes its offset with the same 36,
    // 6, 1 weights, so the two must change together.
    for (int i = 0; i < 6; i++)
        for (int j = 0; j < 6; j++)
            for (int k = 0; k < 6; k++)
                _cube[36 * i + 6 * j + k] = RGBf(levels[i], levels[j], levels[k]);
    _materials = new koMaterialArray;
    if (_materials->GetCapacity() < 500)
        _materials->Reserve(500);
    _highlightWhite = _materials->AddRGBMaterialFromDiffuse(RGBf(1, 1, 1), false, false, true, 1.0f, 0.0f);
    _highlightRed = _materials->AddRGBMaterialFromDiffuse(RGBf(1, 0, 0), false, false, true, 1.0f, 0.0f);
    _highlightYellow = _materials->AddRGBMaterialFromDiffuse(RGBf(1, 1, 0), false, false, true, 1.0f, 0.0f);
    _wire = _materials->AddRGBMaterial(RGBf(0, 0, 0), RGBf(0.4f, 0.4f, 0.4f), false, true, false, 0.6f, 0.0f);
}

// Returns a new material that is not yet in the array; the callers here append it and keep the
// index. Diffuse is 0.7 and ambient 0.4 of the colour, so (1, 0.5, 0) gives a diffuse of (0.7,
// 0.35, 0).
koMaterial* koMaterialDescriptorArray3d::MakeMaterial(const koMaterialDescriptor& descriptor,
                                                      const RGBf& colour) const
{
    koMaterial* m = new koMaterial;
    m->SetDiffuse(colour.r * 0.7f, colour.g * 0.7f, colour.b * 0.7f, 1.0f);
    m->SetAmbient(colour.r * 0.4f, colour.g * 0.4f, colour.b * 0.4f);
    m->SetSpecular(0, 0, 0);
    m->SetCulling(!descriptor.m_twoSided);
    m->SetLighting(true);
    return m;
}

// A texture that can't be found or loaded still yields a material, plain white and lit, so the
// descriptor gets an index either way.
void koMaterialDescriptorArray3d::CreateTextureMaterial(koMaterialDescriptor& descriptor)
{
    koMaterial* m = MakeMaterial(descriptor, RGBf(1, 1, 1));
    koString path = LocateDataName(descriptor.m_source.c_str());
    if (!path.IsEmpty() && m->SetTextureFromFile(path.c_str()))
    {
        m->SetClamp(false);
        if (descriptor.m_blending)
            m->SetTransparent(true, false);
    }
    descriptor.m_materialIndex = _materials->AppendMaterial(m);
}

void koMaterialDescriptorArray3d::CreateColorableTextureMaterials(koMaterialDescriptor& descriptor)
{
    koString path = LocateDataName(descriptor.m_source.c_str());
    // Returning here leaves the descriptor's index as it was. While that is -1, GetMaterialIndex
    // reports -1 for it.
    if (path.IsEmpty())
    {
        GlobalLog.Logf("\n\tMissing texture: %s\n", descriptor.m_source.c_str());
        return;
    }
    for (int n = 0; n < kColorCubeSize; n++)
    {
        koMaterial* m = MakeMaterial(descriptor, _cube[n]);
        if (m->SetTextureFromFile(path.c_str()))
        {
            m->SetMipMap(true);
            m->SetClamp(false);
        }
        // Appended even when the image fails to load, because the 216 materials must stay in one
        // unbroken run for the cube offset to reach the right one.
        int index = _materials->AppendMaterial(m);
        if (n == 0)
            descriptor.m_materialIndex = index;
    }
}

void koMaterialDescriptorArray3d::CreateDescriptorMaterials(koMaterialDescriptor& d)
{
    switch (d.m_colorKind)
    {
    case MDC_PLAIN:
        // Dividing by 255 maps a full component to exactly 1.0.
        d.m_materialIndex = _materials->AppendMaterial(
            MakeMaterial(d, RGBf(d.m_color.r / 255.0f, d.m_color.g / 255.0f, d.m_color.b / 255.0f)));
        break;
    case MDC_COLORABLE:
        for (int n = 0; n < kColorCubeSize; n++)
        {
            int index = _materials->AppendMaterial(MakeMaterial(d, _cube[n]));
            if (n == 0)
                d.m_materialIndex = index;
        }
        break;
    case MDC_TEXTURE:
        CreateTextureMaterial(d);
        break;
    case MDC_COLORABLE_TEXTURE:
        CreateColorableTextureMaterials(d);
        break;
    default:
        break;
    }
}

void koMaterialDescriptorArray3d::CreateMaterials()
{
    InitializeMaterials();
    const bool first = !_created;
    if (first)
        GlobalLog.Print("Creating Materials:\n");
    const auto start = std::chrono::steady_clock::now();
    // Set even for an empty list; from then on the count against the list size decides whether
    // more work is needed.
    _created = true;
    // The counter is a member, so a later call resumes at the first new descriptor. Null entries
    // and failed textures count as handled and are not tried again until a release resets it.
    for (; _createdCount < GetSize(); _createdCount++)
    {
        koMaterialDescriptor* d = GetAt(_createdCount);
        if (!d)
            continue;
        GlobalLog.Logf(" %s,", d->GetName() ? d->GetName()->c_str() : "");
        CreateDescriptorMaterials(*d);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (first)
        GlobalLog.Logf(" done in %.3f seconds.\n", elapsed.count());
}

koMaterialDescriptor* koMaterialDescriptorArray3d::FindDescriptor(const koString* name, const RGBf& colour,
                                                                  int type)
{
    if (!name || IsEmpty())
        return nullptr;
    const RGBi target = ToRGBi(colour);
    // Any change in the list size drops all cached answers, since a new descriptor may be nearer
    // than the one remembered.
    if (_findCacheSize != GetSize())
    {
        _findCache.clear();
        _findCacheSize = GetSize();
    }
    // The key holds the truncated colour and the lower-case name, so requests differing only in
    // case or below one colour step share an entry.
    FindKey key(LowerCase(name->c_str()), target.r, target.g, target.b, type);
    auto hit = _findCache.find(key);
    if (hit != _findCache.end())
        return hit->second;
    koMaterialDescriptor* best = nullptr;
    float bestDistance = 1e8f;
    for (int i = 0; i < GetSize(); i++)
    {
        koMaterialDescriptor* d = GetAt(i);
        if (!d || !d->GetName() || !SameTextIgnoringCase(d->GetName()->c_str(), name->c_str()))
            continue;
        if (type != -1 && d->m_type != type)
            continue;
        float distance = ColourDistance(d->m_color, target);
        // Strictly less, so among equally near descriptors the first in the list wins.
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = d;
        }
    }
    // A null result is stored too, which spares repeated searches for an unknown name.
    _findCache.emplace(key, best);
    return best;
}

int koMaterialDescriptorArray3d::GetMaterialIndex(const koString& name, const RGBf& colour, int type)
{
    if (!_materials || !_created || _createdCount < GetSize())
        CreateMaterials();
    // This name and "Wire" are matched with exact case, unlike descriptor names, and are resolved
    // before any descriptor of the same name.
    if (std::strcmp(name.c_str(), "Highlight") == 0)
    {
        if (colour.r == 1.0f && colour.g == 1.0f && colour.b == 1.0f)
            return _highlightWhite;
        if (colour.r == 1.0f && colour.g == 0.0f && colour.b == 0.0f)
            return _highlightRed;
        // Every colour other than exact white or exact red gets yellow.
        return _highlightYellow;
    }
    if (std::strcmp(name.c_str(), "Wire") == 0)
        return _wire;
    koMaterialDescriptor* d = FindDescriptor(&name, colour, type);
    if (!d)
        return -1;
    // These kinds have one material, so the requested colour only helped choose the descriptor and
    // doesn't tint the result.
    if (d->m_colorKind == MDC_PLAIN || d->m_colorKind == MDC_TEXTURE)
        return d->m_materialIndex;
    if (d->m_materialIndex == -1)
        return -1;
    // The cube is a product of six levels per channel, so its nearest entry (first on ties) is
    // the nearest level (lowest on ties) in each channel.
    const RGBi target = ToRGBi(colour);
    // For (1, 0.5, 0) the target is 255, 127, 0 and the levels are 5, 2, 0, so the offset is 180 +
    // 12 + 0 = 192.
    const int best = 36 * NearestCubeLevel(target.r) + 6 * NearestCubeLevel(target.g) + NearestCubeLevel(target.b);
    return d->m_materialIndex + best;
}

int koMaterialDescriptorArray3d::GetFacadeMaterial(const koString& path)
{
    // Only the array itself is needed here; descriptor materials may be made later, since each
    // descriptor records the index it is given.
    InitializeMaterials();
    auto hit = _facades.find(path.c_str());
    if (hit != _facades.end())
        return hit->second;
    int index = _materials->AddTextureMaterialFromFile(path.c_str(), true, true, false, false, 0.3f, 0.6f, 1.0f,
                                                       0.1f, false, false, false);
    // The index is stored whatever it is, so a path that gave -1 keeps giving -1 until the
    // materials are released.
    _facades.emplace(path.c_str(), index);
    return index;
}

void koMaterialDescriptorArray3d::ReleaseMaterials()
{
    GlobalLog.Logf(" koMaterialDescriptorArray3d::ReleaseMaterials (%p)\n", static_cast<void*>(_materials));
    if (_materials)
    {
        _materials->Release();
        _materials = nullptr;
    }
    // Indices into the released array mean nothing in the next one.
    _created = false;
    _createdCount = 0;
    _highlightWhite = _highlightRed = _highlightYellow = _wire = -1;
    // Without this, a descriptor whose texture is missing at the next build would keep an index
    // into the old array. The descriptors themselves stay, so the search cache can stay too.
    for (int i = 0; i < GetSize(); i++)
        if (koMaterialDescriptor* d = GetAt(i))
            d->m_materialIndex = -1;
    _facades.clear();
}

void InitializeSharedMaterials()
{
    if (SharedInitialized)
    {
        // Makes only the array, cube and fixed materials; descriptor materials follow at the next
        // index request.
        SharedStructureMaterials.InitializeMaterials();
        return;
    }
    SharedInitialized = true;
    SharedStructureMaterials.InitializeMaterials();
    SharedStructureMaterials.LoadFromDataPaths();
    SetGlobalMaterialDescriptors(&SharedStructureMaterials);
}

void ReleaseSharedMaterials()
{
    GlobalLog.Print("ReleaseSharedMaterials\n");
    SharedStructureMaterials.ReleaseMaterials();
}
