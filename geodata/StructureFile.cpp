// SPDX-License-Identifier: MIT
// Reading structure files of both forms and writing the GML form.
#include "geodata/StructureFile.h"

#include "geodata/DebugLog.h"
#include "geodata/FileHelpers.h"
#include "geodata/LocaleGuard.h"
#include "geodata/XMLReader.h"
#include "geodata/koBuilding.h"
#include "geodata/koFence.h"
#include "geodata/koMaterialDescriptor.h"
#include "geodata/koStructure.h"
#include "platform/koHexDigit.h"

#include <cpl_conv.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>

namespace
{
// Turns structure files into the koStructure objects of a koStructureArray and writes them back as
// GML. ReadStructureFile looks at the first bytes and picks one of two visitors, state machines
// driven by the parser's events, which build a structure and hand it to the array when its element
// ends. A second path indexes GML text first: IndexStructureText finds the span and extent of each
// structure, and ReadIndexedStructure later parses one span as a small document through the same
// StructVisitorGML. The scan functions repeat that visitor's states and limits, so a change to one
// side needs the same change on the other.
bool StartsWithT(const char* value)
{
    return value && value[0] == 't';
}

bool Is(const char* a, const char* b)
{
    return std::strcmp(a, b) == 0;
}

// Every attribute, in the file's order (the parser refuses a name given twice).
template <class F> void ForEachAttribute(const XmlAttributeList& atts, F&& f)
{
    const int n = atts.Count();
    for (int i = 0; i < n; ++i)
        if (const char* name = atts.NameAt(i))
            if (const char* value = atts.ValueAt(i))
                f(name, value);
}


// "%f, %f" into two floats; a number that is missing reads 0.
void ReadFloatPair(const char* text, float out[2])
{
    // sscanf leaves an unread number untouched, hence the zeros: "3" gives 3 and 0, and so does "3
    // 4", because the comma is required.
    float a = 0.0f, b = 0.0f;
    std::sscanf(text, "%f, %f", &a, &b);
    out[0] = a;
    out[1] = b;
}

// strtod's number at p, end set past it (to p when there is none). The plain decimal numbers
// files hold are converted without strtod's locale and multi-precision work, to the same
// nearest double; anything else (blanks, '+', hexadecimal, infinities, out of range) is
// strtod's.
double ReadDouble(const char* p, const char** end)
{
    // from_chars needs an end pointer, so q runs over the characters a decimal number can hold.
    // For "1.5,2" it stops at the comma, which is also where end is left.
    const char* q = p;
    while ((*q >= '0' && *q <= '9') || *q == '.' || *q == '-' || *q == '+' || *q == 'e' || *q == 'E')
        ++q;
    const char* first = p + (*p == '-');
    // A digit must come first because from_chars takes neither blanks nor '+'. The test for x
    // sends "0x1F" to strtod, since from_chars would read its 0 and stop.
    if (*first >= '0' && *first <= '9' && *q != 'x' && *q != 'X')
    {
        double v;
        const std::from_chars_result r = std::from_chars(p, q, v);
        // An out-of-range number is an error here and falls through to strtod, which has its own
        // results for overflow and underflow.
        if (r.ec == std::errc())
        {
            *end = r.ptr;
            return v;
        }
    }
    char* e;
    const double v = std::strtod(p, &e);
    *end = e;
    return v;
}

// atof's value of the text.
double ReadNumber(const char* text)
{
    const char* end;
    return ReadDouble(text, &end);
}

// A missing attribute leaves out as it was, so defaults set earlier survive; an attribute without
// a number stores 0.
void ReadFloat(const XmlAttributeList& atts, const char* name, float& out)
{
    if (const char* v = atts.ValueOf(name))
        out = static_cast<float>(ReadNumber(v));
}

// One "x,y" pair at p (as "%lf,%lf"); false when there is none.
bool ReadCommaPair(const char* p, DPoint2& out)
{
    const char* end;
    const double x = ReadDouble(p, &end);
    // The comma must follow the first number directly; blanks after it are accepted, as strtod
    // skips them. out is changed only when both numbers were read.
    if (end == p || *end != ',')
        return false;
    const char* q = end + 1;
    const double y = ReadDouble(q, &end);
    if (end == q)
        return false;
    out.Set(x, y);
    return true;
}

// Every pair of a "gml:coordinates" text: a pair at the start, then one after each blank.
void ReadCoordinatePairs(const char* text, DLine2& out, size_t maxPairs)
{
    const char* p = text;
    DPoint2 pt;
    // The limit counts the points already in out, not just those of this call. Reading stops at
    // the first text that is not a pair and keeps the pairs before it.
    while (out.GetSize() < static_cast<int>(maxPairs) && ReadCommaPair(p, pt))
    {
        if (out.PushBack(pt) < 0)
            return;
        // Only a space leads to the next pair; one that follows just a newline is not found.
        p = std::strchr(p, ' ');
        if (!p)
            return;
        ++p;
    }
}

// The older form's "coords": at most count pairs "x y", each followed by a blank; only the
// pairs present are read, whatever count says.
DLine2 ReadBlankPairs(const char* text, int count)
{
    DLine2 points;
    const char* p = text;
    for (int i = 0; p && i < count; ++i)
    {
        char* end;
        const double x = std::strtod(p, &end);
        if (end == p)
            break;
        const char* q = end;
        const double y = std::strtod(q, &end);
        if (end == q || points.PushBack(DPoint2(x, y)) < 0)
            break;
        // Two blanks lead to the next pair, the one between x and y and the one after y: in "1 2 3
        // 4" p moves from 1 to 2 and then to 3. When no blank is left p becomes null and ends the
        // outer loop.
        for (int blanks = 0; p && blanks < 2; ++blanks)
        {
            p = std::strchr(p, ' ');
            if (p)
                ++p;
        }
    }
    return points;
}

// "%lf %lf" into the point: the numbers that are missing leave its coordinates as they were.
bool ReadPointAttribute(const XmlAttributeList& atts, const char* name, DPoint2& out)
{
    const char* v = atts.ValueOf(name);
    if (!v)
        return false;
    // True says only that the attribute is there, not that it held numbers.
    std::sscanf(v, "%lf %lf", &out.x, &out.y);
    return true;
}

// "%f" of a text: the value is changed only when the text starts with a number.
void ReadNumberText(const std::string& text, float& out)
{
    std::sscanf(text.c_str(), "%f", &out);
}

// A data name (model file, profile, facade) from the file: refused when it could reach outside
// the data folders.
bool AcceptDataName(const char* what, const char* value)
{
    // A refused name is logged, and the callers then leave out the assignment or the tag, so
    // reading goes on without it.
    if (!value || !*value || IsSafeDataName(value)) // an empty name names nothing to open
        return true;
    GlobalLog.Logf("Structure file: %s '%s' refused (absolute or with '..').\n", what, value ? value : "");
    return false;
}

// The connection type of a GML "Connect" element's "Type" text: a number, "none", "wire", or a
// material name (type 2). A number outside 0..3 counts as 0.
int ConnectTypeFromText(const char* type, FenceParams& params)
{
    // A missing type means no connection. The first character decides between number and word: "2"
    // gives type 2, "7" is logged and gives no connection, and a word other than "none" and "wire"
    // is kept as the material.
    if (!type)
        return FCT_NONE;
    if (type[0] >= '0' && type[0] <= '9')
    {
        const long n = std::strtol(type, nullptr, 10);
        if (n < FCT_NONE || n > FCT_PROFILE)
        {
            GlobalLog.Logf("Structure file: connect type %s is not known; no connection.\n", type);
            return FCT_NONE;
        }
        return static_cast<int>(n);
    }
    if (Is(type, "none"))
        return FCT_NONE;
    if (Is(type, "wire"))
        return FCT_WIRE;
    // A side effect on the caller's record; StartFencePart reads the "Material" attribute after
    // this call, so that attribute wins.
    params.m_connectMaterial = type;
    return FCT_SURFACE;
}

// Returns the name held by the global descriptor table, not a copy. A name the table lacks is
// added as a plain white material, so an edge can refer to a material that nobody has described.
const koString* SharedMaterialName(const char* name)
{
    koMaterialDescriptorArray* global = GetGlobalMaterialDescriptors();
    if (const koString* shared = global->FindSharedName(name))
        return shared;
    auto* d = new koMaterialDescriptor(name, "", MDC_PLAIN, -1.0f, -1.0f, false, false, RGBi(255, 255, 255));
    // The table holds the descriptor once PushBack succeeds; on failure it is still ours to
    // delete, and the caller gets null.
    if (global->PushBack(d) < 0)
    {
        delete d;
        return nullptr;
    }
    return d->GetName();
}
} // namespace

RGBi ParseColorDecimal(const char* text)
{
    // Numbers that are missing stay 0: "255 128" gives (255, 128, 0), and a null text gives black.
    short r = 0, g = 0, b = 0;
    if (text)
        std::sscanf(text, "%hd %hd %hd\n", &r, &g, &b);
    return RGBi(r, g, b);
}

// Worked example: "ff8000" gives (255, 128, 0), and the shorter "ff8" gives (255, 8, 0), its lone
// last digit being read as a number of its own.
RGBi ParseColorHex(const char* text)
{
    short c[3] = {0, 0, 0};
    // Each component is read from its two characters alone ("%2hx" on them), so the text is
    // never read past its end; one that holds no number is 0.
    for (int i = 0; text && i < 3; ++i)
    {
        // The second character is looked at only when the first is a digit; if the first is the
        // terminating zero, the next one lies past the text.
        const int high = koHexDigit(text[2 * i]), low = high < 0 ? -1 : koHexDigit(text[2 * i + 1]);
        if (low >= 0) // two hexadecimal digits, as nearly every file has them
        {
            c[i] = static_cast<short>(16 * high + low);
            continue;
        }
        char digits[3] = {text[2 * i], 0, 0};
        if (!digits[0])
            break;
        digits[1] = text[2 * i + 1];
        char* end;
        const long v = std::strtol(digits, &end, 16);
        c[i] = end == digits ? 0 : static_cast<short>(v);
        // The text ended in the middle of a pair, so the next component would start past its end.
        if (!digits[1])
            break;
    }
    return RGBi(c[0], c[1], c[2]);
}

// ---- GML form

StructVisitorGML::StructVisitorGML(koStructureArray* target) : m_target(target) {}

// Frees a structure whose end tag was not reached, for example when the parser threw. Finished
// ones belong to the target, and m_current is null again by then.
StructVisitorGML::~StructVisitorGML()
{
    delete m_current;
}

// Remembers one name, which serves runs of equal materials without a search of the table. A failed
// lookup leaves m_lastMaterial null and is tried again the next time.
const koString* StructVisitorGML::MaterialNamed(const char* name)
{
    // Files name few materials many times over.
    if (m_lastMaterial && m_lastMaterialText == name)
        return m_lastMaterial;
    m_lastMaterial = SharedMaterialName(name);
    m_lastMaterialText = name;
    return m_lastMaterial;
}

// Hands the finished structure to the target, or deletes it when the array cannot take it. The
// other pointers refer to that same structure or to parts of it, so they are all cleared with it,
// and the state returns to the level of the collection.
void StructVisitorGML::AppendCurrent()
{
    if (m_current && m_target->PushBack(m_current) < 0)
        delete m_current;
    m_current = nullptr;
    m_building = nullptr;
    m_instance = nullptr;
    m_fence = nullptr;
    m_level = nullptr;
    m_edge = nullptr;
    m_state = 1;
}

void StructVisitorGML::StartElement(const char* name, const XmlAttributeList& atts)
{
    // Text counts from the latest start tag, so an end tag sees the text of its own element when
    // nothing is nested in it.
    m_text.clear();
    // States: 0 before the root, 1 in the collection, 2 building, 3 level, 4 footprint, 5 edge, 10
    // fence, 11 path, 20 placed model, 21 location. An element that a state does not know leaves
    // the state unchanged.
    switch (m_state)
    {
    case 0:
        if (Is(name, "StructureCollection"))
            m_state = 1;
        return;
    case 1:
        if (Is(name, "Building"))
        {
            // m_building is the typed view of m_current; the visitor owns the object until
            // AppendCurrent.
            m_building = m_target->CreateBuilding();
            m_current = m_building;
            m_levelCounter = 0;
            m_state = 2;
        }
        else if (Is(name, "Linear"))
        {
            m_fence = m_target->CreateFence();
            m_current = m_fence;
            m_fence->m_params.Reset();
            // The height of the whole fence sets both the posts and the top of the connection; a
            // "Posts" or "Connect" element that follows may replace either one.
            if (const char* v = atts.ValueOf("Height"))
                m_fence->m_params.m_postHeight = m_fence->m_params.m_connectTop = static_cast<float>(ReadNumber(v));
            m_state = 10;
        }
        else if (Is(name, "Imported"))
        {
            m_instance = m_target->CreateInstance();
            m_current = m_instance;
            m_state = 20;
        }
        else
            return;
        // Reached for the three structure kinds alone, since other names returned above.
        if (const char* v = atts.ValueOf("ElevationOffset"))
            m_current->SetElevationOffset(static_cast<float>(ReadNumber(v)));
        if (const char* v = atts.ValueOf("Absolute"))
            m_current->SetAbsolute(StartsWithT(v));
        return;
    case 2:
    case 3:
    case 5:
        StartBuildingPart(name, atts);
        return;
    case 10:
        StartFencePart(name, atts);
        return;
    case 20:
        if (Is(name, "Location"))
            m_state = 21;
        return;
    default:
        return;
    }
}

void StructVisitorGML::StartBuildingPart(const char* name, const XmlAttributeList& atts)
{
    if (m_state == 2)
    {
        if (!Is(name, "Level"))
            return;
        // The local footprints are made once, at the building's end: per level they would cost
        // time growing with the square of the number of levels.
        m_level = m_building->CreateLevel(false);
        // The state moves on even without a level, so that the elements inside it are still
        // matched with their ends; the code for those elements tests m_level.
        if (m_level)
        {
            ReadFloat(atts, "FloorHeight", m_level->m_storyHeight);
            if (const char* v = atts.ValueOf("StoryCount"))
                m_level->m_storyCount = std::atoi(v);
        }
        m_edgeCounter = 0;
        m_state = 3;
    }
    else if (m_state == 3)
    {
        if (Is(name, "Footprint"))
            m_state = 4;
        else if (Is(name, "Edge"))
        {
            // Edges are matched with the footprint's edges by their order in the file, so the
            // footprint has to come first in its level. A surplus edge gets null: its content is
            // ignored, but its tags are still followed.
            m_edge = m_level && m_edgeCounter < m_level->NumEdges() ? m_level->GetEdge(m_edgeCounter) : nullptr;
            if (m_edge)
            {
                m_edge->m_elements.Resize(0); // emptied, its storage kept for the elements to come
                // One pass over the attributes: edges are the file's most frequent elements.
                const char* facade = nullptr;
                ForEachAttribute(atts, [&](const char* n, const char* v) {
                    if (Is(n, "Material"))
                        m_edge->m_material = MaterialNamed(v);
                    else if (Is(n, "Color"))
                        m_edge->m_color = ParseColorHex(v);
                    else if (Is(n, "Slope"))
                        m_edge->m_slope = std::atoi(v);
                    else if (Is(n, "EaveLength"))
                        m_edge->m_eaveLength = static_cast<float>(ReadNumber(v));
                    else if (Is(n, "Facade"))
                        facade = v;
                });
                // A refused facade leaves the edge's facade as it was.
                if (facade && AcceptDataName("facade", facade))
                    m_edge->m_facade = facade;
            }
            m_state = 5;
        }
    }
    else if (m_state == 5 && Is(name, "EdgeElement"))
    {
        // Attributes that are absent keep the defaults of EdgeElement, and an element of a surplus
        // edge is read and dropped.
        EdgeElement e;
        ForEachAttribute(atts, [&e](const char* n, const char* v) {
            if (Is(n, "Type"))
                e.m_type = EdgeElementTypeFromText(v);
            else if (Is(n, "Begin"))
                e.m_begin = static_cast<float>(ReadNumber(v));
            else if (Is(n, "End"))
                e.m_end = static_cast<float>(ReadNumber(v));
        });
        if (m_edge)
        {
            // Most edges hold one element, which fits the storage kept; more make room for four.
            koArray<EdgeElement>& elements = m_edge->m_elements;
            if (elements.GetSize() == elements.GetCapacity() && elements.GetCapacity() < 4)
                elements.Reserve(4);
            elements.PushBack(e);
        }
    }
}

void StructVisitorGML::StartFencePart(const char* name, const XmlAttributeList& atts)
{
    FenceParams& p = m_fence->m_params;
    if (Is(name, "Path"))
        m_state = 11;
    else if (Is(name, "Posts"))
    {
        const char* type = atts.ValueOf("Type");
        // A missing type turns the posts to "none", whereas missing numbers below keep the values
        // already in the record.
        p.m_postType = type ? type : "none";
        ReadFloat(atts, "Spacing", p.m_postSpacing);
        ReadFloat(atts, "Height", p.m_postHeight);
        if (const char* v = atts.ValueOf("Size"))
            ReadFloatPair(v, p.m_postSize);
        if (const char* v = atts.ValueOf("Extension"))
            p.m_postExtension = v;
    }
    else if (Is(name, "Connect"))
    {
        // Type comes before Material on purpose: a type that is a material name sets the material,
        // and an explicit attribute then replaces it.
        p.m_connectType = ConnectTypeFromText(atts.ValueOf("Type"), p);
        if (const char* v = atts.ValueOf("Material"))
            p.m_connectMaterial = v;
        ReadFloat(atts, "Top", p.m_connectTop);
        ReadFloat(atts, "Bottom", p.m_connectBottom);
        ReadFloat(atts, "Width", p.m_connectWidth);
        if (const char* v = atts.ValueOf("Slope"))
            p.m_connectSlope = static_cast<short>(std::atoi(v));
        if (const char* v = atts.ValueOf("ConstantTop"))
            p.m_constantTop = StartsWithT(v);
        if (const char* v = atts.ValueOf("Profile"))
            if (AcceptDataName("fence profile", v))
                p.m_connectProfile = v;
    }
}

void StructVisitorGML::EndBuildingPart(const char* name)
{
    switch (m_state)
    {
    case 5:
        if (Is(name, "Edge"))
        {
            // Counts surplus edges too, so the position always equals the number of edges closed
            // in this level.
            ++m_edgeCounter;
            m_edge = nullptr;
            m_state = 3;
        }
        break;
    case 4:
        if (Is(name, "gml:coordinates"))
        {
            if (m_level)
            {
                // A pair holds one comma, so their number bounds the points: "0,0 10,0 10,5" has
                // three. The cap of a million limits only the memory reserved in advance, not the
                // points that are read.
                size_t commas = 0;
                for (char c : m_text)
                    commas += c == ',';
                DLine2 fp;
                fp.Reserve(static_cast<int>(commas < 1000000 ? commas : 1000000));
                ReadCoordinatePairs(m_text.c_str(), fp, commas);
                m_level->SetFootprint(fp);
            }
        }
        else if (Is(name, "Footprint"))
            m_state = 3;
        break;
    case 3:
        if (Is(name, "Level"))
        {
            ++m_levelCounter;
            m_level = nullptr;
            m_state = 2;
        }
        break;
    case 2:
        if (Is(name, "Building"))
        {
            // Must come before AppendCurrent, which clears m_building. The levels were created
            // without local footprints, so this call makes them for the whole building.
            m_building->DetermineLocalFootprints();
            AppendCurrent();
        }
        else
            m_building->AppendTag(name, m_text.c_str());
        break;
    default:
        break;
    }
}

void StructVisitorGML::EndElement(const char* name)
{
    switch (m_state)
    {
    case 1:
        // The projection is taken over as soon as its element ends, straight into the target.
        if (Is(name, "SRS"))
            m_target->GetProjection().ImportText("wkt", m_text.c_str());
        break;
    case 2:
    case 3:
    case 4:
    case 5:
        EndBuildingPart(name);
        break;
    case 10:
        // Posts and Connect need nothing at their ends, because their attributes were taken at the
        // start tag.
        if (Is(name, "Linear"))
            AppendCurrent();
        break;
    case 11:
        // The text's length serves as the limit; a pair takes at least three characters, so
        // well-formed text does not reach it.
        if (Is(name, "gml:coordinates"))
            ReadCoordinatePairs(m_text.c_str(), m_fence->m_path, m_text.size());
        else if (Is(name, "Path"))
            m_state = 10;
        break;
    case 20:
        if (Is(name, "Imported"))
            AppendCurrent();
        else if (Is(name, "Rotation"))
            ReadNumberText(m_text, m_instance->m_rotation);
        else if (Is(name, "Scale"))
            ReadNumberText(m_text, m_instance->m_scale);
        else if (!Is(name, "filename") || AcceptDataName("model file", m_text.c_str()))
            m_instance->AppendTag(name, m_text.c_str());
        break;
    case 21:
        if (Is(name, "gml:coordinates"))
        {
            DPoint2 pt;
            // A text that is not a pair leaves the location unchanged.
            if (ReadCommaPair(m_text.c_str(), pt))
                m_instance->m_location = pt;
        }
        else if (Is(name, "Location"))
            m_state = 20;
        break;
    default:
        break;
    }
}

// ---- Older form

StructureVisitor::StructureVisitor(koStructureArray* target) : m_target(target) {}

StructureVisitor::~StructureVisitor()
{
    ClearContexts();
}

// A "shapes" context holds the same pointer as the "structure" context below it, so deleting by
// type frees each unfinished structure once.
void StructureVisitor::ClearContexts()
{
    for (Context& c : m_contexts)
        if (c.structure && Is(c.type, "structure"))
            delete c.structure;
    m_contexts.clear();
    m_elementPushed.clear();
}

// Drops whatever an earlier document left open before the new one starts.
void StructureVisitor::BeginDocument()
{
    ClearContexts();
}

// Works on the flag that StartElement has just added, so it may be called only after that push.
// The wall colour starts as white.
void StructureVisitor::Push(koStructure* structure, const char* type)
{
    m_contexts.push_back(Context{structure, type, RGBi(255, 255, 255)});
    m_elementPushed.back() = true;
    m_text.clear();
}

// Appends, because a parser may deliver one text in several pieces. Text outside a known structure
// is dropped here.
void StructureVisitor::CharacterData(const char* s, int length)
{
    if (!m_contexts.empty() && m_contexts.back().structure)
        m_text.append(s, static_cast<size_t>(length));
}

void StructureVisitor::StartElement(const char* name, const XmlAttributeList& atts)
{
    // Depth counts contexts, not XML elements: an element that pushes no context leaves the depth
    // as it is for its children.
    const size_t depth = m_contexts.size();
    // One flag per open element tells EndElement whether that element opened a context which it
    // must close again.
    m_elementPushed.push_back(false);
    if (depth == 0)
    {
        // Another root name ends the parse with an exception.
        if (!Is(name, "structures-file"))
            throw xh_io_exception(std::string("Root element name is ") + name + "; expected structures-file",
                                  "XML Reader");
        Push(nullptr, "top");
        return;
    }
    if (depth == 1)
    {
        // Only the projection is taken: the terrain's own converter is not this file's to change.
        if (Is(name, "coordinates"))
        {
            const char* type = atts.ValueOf("type");
            const char* value = atts.ValueOf("value");
            if (type && value)
                m_target->GetProjection().ImportText(type, value);
        }
        else
            Push(nullptr, Is(name, "structures") ? "structures" : "dummy");
        return;
    }
    if (depth == 2)
    {
        // An unknown or missing type leaves this null but is still pushed, so the element's whole
        // content is skipped until its end tag.
        koStructure* s = nullptr;
        if (Is(name, "structure"))
        {
            const char* type = atts.ValueOf("type");
            if (type && Is(type, "building"))
                s = m_target->CreateBuilding();
            else if (type && Is(type, "linear"))
                s = m_target->CreateFence();
            else if (type && Is(type, "instance"))
                s = m_target->CreateInstance();
            Push(s, "structure");
        }
        else
            Push(nullptr, "dummy");
        return;
    }
    Context& top = m_contexts.back();
    if (!top.structure)
        return;
    if (depth == 3)
        StartStructurePart(top, name, atts);
    else if (depth == 4 && top.structure->GetKind() == ST_BUILDING && Is(top.type, "shapes"))
        StartShape(static_cast<koBuilding*>(top.structure), name, atts);
}

// context refers to an entry of m_contexts, and Push may move those entries. Nothing may use the
// reference after a Push; the "shapes" branch keeps to this by making it the last step.
void StructureVisitor::StartStructurePart(Context& context, const char* name, const XmlAttributeList& atts)
{
    koStructure* s = context.structure;
    switch (s->GetKind())
    {
    case ST_BUILDING:
    {
        auto* b = static_cast<koBuilding*>(s);
        if (Is(name, "height"))
        {
            if (const char* v = atts.ValueOf("stories"))
                b->SetStories(std::atoi(v));
        }
        else if (Is(name, "walls"))
        {
            if (const char* v = atts.ValueOf("color"))
                context.wallColor = ParseColorDecimal(v);
        }
        else if (Is(name, "shapes"))
            Push(b, "shapes");
        else if (Is(name, "roof"))
        {
            // The wall colour waits in the context until the roof element, so a "walls" element
            // counts only when it comes earlier. Without one the walls are set to white.
            b->SetColor(0, context.wallColor);
            if (const char* v = atts.ValueOf("type"))
            {
                // The position in this list is the roof type number handed to SetRoofType, so the
                // order matters. Any other text leaves the roof as it was.
                static const char* const types[] = {"flat", "shed", "gable", "hip"};
                for (int i = 0; i < 4; ++i)
                    if (Is(v, types[i]))
                        b->SetRoofType(i, -1, -1);
            }
            if (const char* v = atts.ValueOf("color"))
                b->SetColor(1, ParseColorDecimal(v));
        }
        break;
    }
    case ST_FENCE:
    {
        auto* f = static_cast<koFence*>(s);
        if (Is(name, "points"))
        {
            const char* num = atts.ValueOf("num");
            const char* coords = atts.ValueOf("coords");
            if (num && coords)
            {
                // num is an upper limit: the pairs present are taken even when it promises more.
                DLine2 points = ReadBlankPairs(coords, std::atoi(num));
                for (const DPoint2& p : points)
                    f->m_path.PushBack(p);
            }
        }
        else if (Is(name, "height"))
            ReadFloat(atts, "abs", f->m_params.m_postHeight);
        else if (Is(name, "posts"))
        {
            // The preset is applied first, so the size and spacing the file gives are written over
            // it. A type other than "wood" or "steel" gets the steel wire preset.
            if (const char* v = atts.ValueOf("type"))
                f->ApplyPreset(Is(v, "wood") ? FP_WOOD : Is(v, "steel") ? FP_CHAINLINK : FP_STEEL_WIRE);
            if (const char* v = atts.ValueOf("size"))
                ReadFloatPair(v, f->m_params.m_postSize);
            ReadFloat(atts, "spacing", f->m_params.m_postSpacing);
        }
        break;
    }
    case ST_INSTANCE:
    {
        auto* inst = static_cast<koStructInstance*>(s);
        // Children other than the placement become tags at their end, so the text gathered so far
        // is cleared for them here.
        if (Is(name, "placement"))
        {
            ReadPointAttribute(atts, "location", inst->m_location);
            if (const char* v = atts.ValueOf("rotation"))
                std::sscanf(v, "%f", &inst->m_rotation);
        }
        else
            m_text.clear();
        break;
    }
    default:
        break;
    }
}

void StructureVisitor::StartShape(koBuilding* b, const char* name, const XmlAttributeList& atts)
{
    DPoint2 point(0.0, 0.0);
    if (Is(name, "rect"))
    {
        // A reference point alone gives a 10 by 10 rectangle; a "size" then replaces it. Without a
        // reference point the sized rectangle lies at the origin.
        if (ReadPointAttribute(atts, "ref_point", point))
            b->SetRectangle(point, 10.0f, 10.0f, 0.0f);
        float rotation = 0.0f;
        ReadFloat(atts, "rot", rotation);
        if (const char* v = atts.ValueOf("size"))
        {
            float size[2];
            ReadFloatPair(v, size);
            b->SetRectangle(point, size[0], size[1], rotation);
        }
    }
    else if (Is(name, "circle"))
    {
        // The same pattern as the rectangle: radius 10 until a "radius" attribute replaces it.
        if (ReadPointAttribute(atts, "ref_point", point))
            b->SetCircle(point, 10.0f);
        if (const char* v = atts.ValueOf("radius"))
            b->SetCircle(point, static_cast<float>(ReadNumber(v)));
    }
    else if (Is(name, "poly"))
    {
        const char* num = atts.ValueOf("num");
        const char* coords = atts.ValueOf("coords");
        if (num && coords)
            b->SetFootprint(0, ReadBlankPairs(coords, std::atoi(num)));
    }
}

void StructureVisitor::EndElement(const char* name)
{
    if (m_elementPushed.empty())
        return;
    const bool pushed = m_elementPushed.back();
    m_elementPushed.pop_back();
    if (pushed && !m_contexts.empty())
    {
        // Copied, since pop_back destroys the entry while its structure is still needed.
        Context top = m_contexts.back();
        m_contexts.pop_back();
        // The target takes the finished structure; one it cannot take is deleted here, as the
        // context that held it is already gone.
        if (Is(top.type, "structure") && top.structure)
        {
            if (m_target->PushBack(top.structure) < 0)
                delete top.structure;
        }
        else if (Is(top.type, "shapes"))
            static_cast<koBuilding*>(top.structure)->AddWindowsAndFlatRoof();
        return;
    }
    // Three contexts are the root, the list and the structure, so this is an element inside a
    // structure that opened no context. Its text becomes a tag of a placed model; the placement is
    // left out, as its attributes were read at the start tag.
    if (m_contexts.size() == 3)
    {
        koStructure* s = m_contexts.back().structure;
        if (s && s->GetKind() == ST_INSTANCE && !Is(name, "placement") &&
            (!Is(name, "filename") || AcceptDataName("model file", m_text.c_str())))
            s->AppendTag(name, m_text.c_str());
    }
}

// ---- The array's file operations

bool koStructureArray::ReadStructureFile(const char* path, ProgressCallback progress)
{
    LocaleGuard guard;
    // This first opening only reads the head; the file is closed again, and ReadXmlFile then gets
    // the path. zlib's gzread also passes uncompressed files through.
    gzFile gz = OpenUtf8GzFile(path, "r");
    if (!gz)
        return false;
    m_fileName = path;
    char head[37] = {0};
    const int got = gzread(gz, head, 36);
    gzclose(gz);
    // The older form is known by its root name at one of two fixed offsets. The byte counts ensure
    // that the compared part was really read: 24 + 10 = 34 and 26 + 10 = 36. Everything else goes
    // to the GML visitor.
    const bool older = got >= 34 && (std::memcmp(head + 24, "structures", 10) == 0 ||
                                     (got >= 36 && std::memcmp(head + 26, "structures", 10) == 0));
    try
    {
        if (older)
        {
            StructureVisitor visitor(this);
            ReadXmlFile(path, visitor, progress);
        }
        else
        {
            StructVisitorGML visitor(this);
            ReadXmlFile(path, visitor, progress);
        }
    }
    catch (const xh_throwable& e)
    {
        // Structures that ended before the error stay in the array, because the visitors append
        // them one by one. The visitor's destructor has already freed the unfinished one.
        GlobalLog.Logf("XML Error: %s\n", e.DisplayText().c_str());
        return false;
    }
    catch (const std::bad_alloc&)
    {
        GlobalLog.Logf("XML Error: out of memory reading %s\n", path);
        return false;
    }
    return true;
}

bool koStructureArray::WriteStructureFile(const char* path, bool compressed) const
{
    // Must run before the path is opened: mode "wb" empties the file, and that may be the very
    // file the structures were read from.
    ReadPendingStructures();
    LocaleGuard guard;
    OutputTarget target;
    target.compressed = compressed;
    if (compressed)
        target.gzfile = OpenUtf8GzFile(path, "wb");
    else
        target.file = OpenUtf8File(path, "wb");
    if (!target.file && !target.gzfile)
    {
        GlobalLog.Logf("Couldn't write structure file %s\n", path ? path : "");
        return false;
    }
    // Once false, ok stays false. In the later steps it stands last in the condition, so the
    // remaining output and the closing still take place.
    bool ok = PrintToTarget(target, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                    "<StructureCollection xmlns=\"http://www.opengis.net/gml\" "
                                    "xmlns:gml=\"http://www.opengis.net/gml\">\n") > 0;
    if (!m_projection.IsEmpty())
    {
        char* wkt = nullptr;
        // exportToWkt allocates the text; CPLFree releases it and accepts null when the export
        // failed.
        if (m_projection.exportToWkt(&wkt) == OGRERR_NONE && wkt)
            ok = PrintToTarget(target, "\t<SRS>%s</SRS>\n", XmlEscape(wkt).c_str()) > 0 && ok;
        CPLFree(wkt);
    }
    for (const koStructure* s : *this)
        if (s)
            s->WriteXmlElement(target);
    ok = PrintToTarget(target, "</StructureCollection>\n") > 0 && ok;
    // Closing writes out buffered data, so its result counts as much as the printing before it.
    // The stream's error flag must be read before fclose, which ends the stream.
    if (compressed)
        ok = gzclose(target.gzfile) == Z_OK && ok;
    else
    {
        ok = !std::ferror(target.file) && ok;
        ok = std::fclose(target.file) == 0 && ok;
    }
    if (!ok)
        GlobalLog.Logf("Couldn't write structure file %s\n", path);
    return ok;
}

// ---- Indexing a GML file without parsing its structures

namespace
{
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// These are the names StructVisitorGML opens a structure for in state 1; the two lists must stay
// the same.
bool IsStructureName(const std::string& name)
{
    return name == "Building" || name == "Linear" || name == "Imported";
}

// One tag of the text, '<' at `at`.
struct Tag
{
    bool end = false;         // "</name>"
    bool selfClosing = false; // "<name ... />"
    std::string name;
    size_t attsBegin = 0, attsEnd = 0; // the attribute text of a start tag
    size_t after = 0;                  // past '>'
};

// False for anything but a plain start or end tag (comments, CDATA, declarations,
// instructions, a tag without its end).
bool ReadTag(const std::string& t, size_t at, Tag& tag)
{
    const size_t n = t.size();
    size_t i = at + 1;
    // Comments, CDATA, declarations and instructions end the indexing here, since a '<' inside
    // them need not be a tag.
    if (i >= n || t[i] == '!' || t[i] == '?')
        return false;
    tag.end = t[i] == '/';
    if (tag.end)
        ++i;
    const size_t nameBegin = i;
    while (i < n && !IsBlank(t[i]) && t[i] != '/' && t[i] != '>' && t[i] != '<' && t[i] != '=' && t[i] != '"' &&
           t[i] != '\'')
        ++i;
    if (i == nameBegin || i >= n)
        return false;
    tag.name.assign(t, nameBegin, i - nameBegin);
    tag.attsBegin = i;
    char quote = 0;
    // Quotes are followed so that a '>' inside a value does not end the tag, as in <a b="x>y">. A
    // '<' before the end is refused, inside quotes or not.
    for (; i < n; ++i)
    {
        const char c = t[i];
        if (quote)
        {
            if (c == quote)
                quote = 0;
            else if (c == '<')
                return false;
        }
        else if (c == '"' || c == '\'')
        {
            if (tag.end)
                return false;
            quote = c;
        }
        else if (c == '<')
            return false;
        else if (c == '>')
            break;
    }
    if (i >= n)
        return false;
    tag.attsEnd = i;
    // The slash directly before '>' is cut from the attribute text. For <Level/> the name stops at
    // the slash and the attribute range becomes empty.
    tag.selfClosing = !tag.end && i > tag.attsBegin && t[i - 1] == '/';
    if (tag.selfClosing)
        --tag.attsEnd;
    tag.after = i + 1;
    return true;
}

// The value of one attribute of a start tag. False when the attributes cannot be read plainly
// (a value with an entity, a blank other than a space, or a byte beyond ASCII: expat would give
// another text); found tells whether the attribute is there.
bool PlainAttribute(const std::string& t, const Tag& tag, const char* wanted, std::string& value, bool& found)
{
    // A true result with found false means that the attribute is absent. The loop runs on after a
    // match so that it can notice a second one.
    found = false;
    size_t i = tag.attsBegin;
    while (true)
    {
        while (i < tag.attsEnd && IsBlank(t[i]))
            ++i;
        if (i >= tag.attsEnd)
            return true;
        const size_t nameBegin = i;
        while (i < tag.attsEnd && !IsBlank(t[i]) && t[i] != '=')
            ++i;
        const std::string name(t, nameBegin, i - nameBegin);
        while (i < tag.attsEnd && IsBlank(t[i]))
            ++i;
        if (i >= tag.attsEnd || t[i] != '=')
            return false;
        ++i;
        while (i < tag.attsEnd && IsBlank(t[i]))
            ++i;
        if (i >= tag.attsEnd || (t[i] != '"' && t[i] != '\''))
            return false;
        const char quote = t[i++];
        const size_t valueBegin = i;
        while (i < tag.attsEnd && t[i] != quote)
            ++i;
        if (i >= tag.attsEnd)
            return false;
        if (name == wanted)
        {
            // Only the wanted value is tested; values of other attributes do not matter to the
            // index.
            for (size_t k = valueBegin; k < i; ++k)
            {
                const unsigned char c = static_cast<unsigned char>(t[k]);
                if (c == '&' || c == '\t' || c == '\r' || c == '\n' || c >= 0x80)
                    return false;
            }
            if (found)
                return false; // given twice: expat refuses the file
            value.assign(t, valueBegin, i - valueBegin);
            found = true;
        }
        ++i;
    }
}

// Follows one structure element as StructVisitorGML would, for what decides its extent (the
// footprints of its levels, a fence's path, a placed model's location) and its edge materials.
struct StructureScan
{
    int state = 0; // the visitor's states: 2-5 building, 10-11 fence, 20-21 placed model
    std::vector<DLine2> levels;
    int edgeCounter = 0;
    DLine2 path;
    DPoint2 location;
    bool collecting = false; // inside a "gml:coordinates" whose text counts
    // Offset just past the start tag of the coordinates; it has a meaning only while collecting is
    // true.
    size_t textBegin = 0;
};

// False means that the text is not one this scan can follow, and IndexStructureText then gives up
// the whole index.
bool ScanStart(const std::string& t, const Tag& tag, StructureScan& s, StructureFileIndex& index)
{
    if (s.collecting)
        return false; // an element inside the coordinates
    const std::string& name = tag.name;
    switch (s.state)
    {
    case 2:
        if (name == "Level")
        {
            s.levels.emplace_back();
            s.edgeCounter = 0;
            s.state = 3;
        }
        break;
    case 3:
        if (name == "Footprint")
            s.state = 4;
        else if (name == "Edge")
        {
            std::string material;
            bool found = false;
            if (!PlainAttribute(t, tag, "Material", material, found))
                return false;
            // An edge beyond the footprint's points has no counterpart in the level, and the
            // visitor ignores its material, so the index does the same. State 3 is entered only
            // after a level was added, so back() is valid.
            if (found && s.edgeCounter < s.levels.back().GetSize())
            {
                // The list keeps each name once, in the order of first use.
                bool known = false;
                for (const std::string& m : index.materials)
                    known = known || m == material;
                if (!known)
                    index.materials.push_back(material);
            }
            s.state = 5;
        }
        break;
    case 10:
        if (name == "Path")
            s.state = 11;
        break;
    case 20:
        if (name == "Location")
            s.state = 21;
        break;
    default:
        break;
    }
    // Coordinates count in a footprint, a path or a location; elsewhere they are passed over.
    if (name == "gml:coordinates" && (s.state == 4 || s.state == 11 || s.state == 21))
    {
        s.collecting = true;
        s.textBegin = tag.after;
    }
    return true;
}

bool ScanEnd(const std::string& t, const std::string& name, size_t textEnd, StructureScan& s)
{
    std::string text;
    // A start tag inside the coordinates was refused, so this end tag is their own. textEnd is the
    // '<' of that tag, or the end of a self-closing tag, which gives an empty text.
    if (s.collecting)
    {
        s.collecting = false;
        text.assign(t, s.textBegin, textEnd - s.textBegin);
        if (text.find('&') != std::string::npos || text.find('\r') != std::string::npos)
            return false; // expat would hand another text
    }
    switch (s.state)
    {
    case 5:
        if (name == "Edge")
        {
            ++s.edgeCounter;
            s.state = 3;
        }
        break;
    case 4:
        if (name == "gml:coordinates")
        {
            // The same comma limit as in EndBuildingPart, so that the index and the real read end
            // up with the same points.
            size_t commas = 0;
            for (char c : text)
                commas += c == ',';
            DLine2 fp;
            fp.Reserve(static_cast<int>(commas < 1000000 ? commas : 1000000));
            ReadCoordinatePairs(text.c_str(), fp, commas);
            s.levels.back() = fp;
        }
        else if (name == "Footprint")
            s.state = 3;
        break;
    case 3:
        if (name == "Level")
            s.state = 2;
        break;
    case 11:
        if (name == "gml:coordinates")
            ReadCoordinatePairs(text.c_str(), s.path, text.size());
        else if (name == "Path")
            s.state = 10;
        break;
    case 21:
        if (name == "gml:coordinates")
        {
            // As in the visitor, a text that is not a pair keeps the location found before.
            DPoint2 pt;
            if (ReadCommaPair(text.c_str(), pt))
                s.location = pt;
        }
        else if (name == "Location")
            s.state = 20;
        break;
    default:
        break;
    }
    return true;
}

void FinishEntry(const StructureScan& s, StructureFileIndex::Entry& e)
{
    // Starts inside out, with the low sides high and the high sides low, so the first point
    // included sets all four.
    DRect2 r(1e9, -1e9, -1e9, 1e9);
    e.hasExtent = false;
    if (e.kind == ST_BUILDING)
    {
        e.hasLevel = !s.levels.empty();
        // The reference point of a building comes from its first level, whatever the others look
        // like.
        if (e.hasLevel)
            e.reference = s.levels.front().AreaCentroid();
        for (const DLine2& fp : s.levels)
        {
            r.GrowToInclude(fp);
            // Levels with an empty footprint add nothing; if all are empty, hasExtent stays false
            // and the entry's extent is left alone.
            e.hasExtent = e.hasExtent || !fp.IsEmpty();
        }
    }
    else if (e.kind == ST_FENCE)
    {
        r.GrowToInclude(s.path);
        e.hasExtent = !s.path.IsEmpty();
        e.path = s.path;
    }
    else
    {
        // A placed model is known by its location alone, so its extent is a rectangle of no size
        // at that point.
        r.SetRect(s.location.x, s.location.y, s.location.x, s.location.y);
        e.reference = s.location;
        e.hasExtent = true;
    }
    if (e.hasExtent)
        e.extent = r;
}
} // namespace

// Fills the entries, materials, rootEnd and headEnd from index.text. After a false result these
// may be partly filled and must not be used.
bool IndexStructureText(StructureFileIndex& index)
{
    const std::string& t = index.text;
    const size_t n = t.size();
    index.entries.clear();
    index.materials.clear();
    size_t i = 0;
    if (n >= 3 && std::memcmp(t.data(), "\xEF\xBB\xBF", 3) == 0)
        i = 3;
    if (t.compare(i, 5, "<?xml") == 0)
    {
        const size_t close = t.find("?>", i);
        if (close == std::string::npos)
            return false;
        const std::string declaration(t, i, close - i);
        // The scan compares raw bytes, so a declared encoding other than UTF-8, in capitals or
        // small letters, is refused.
        if (declaration.find("encoding") != std::string::npos && declaration.find("UTF-8") == std::string::npos &&
            declaration.find("utf-8") == std::string::npos)
            return false;
        i = close + 2;
    }
    while (i < n && IsBlank(t[i]))
        ++i;
    Tag tag;
    if (i >= n || t[i] != '<' || !ReadTag(t, i, tag) || tag.end || tag.selfClosing || tag.name != "StructureCollection")
        return false;
    // Everything up to here is copied in front of each part by Document, so the parts keep the
    // root's own attributes.
    index.rootEnd = tag.after;
    index.headEnd = std::string::npos;

    std::vector<std::string> open; // elements open below the root
    StructureScan scan;
    StructureFileIndex::Entry entry;
    bool inStructure = false;
    i = index.rootEnd;
    while (true)
    {
        const size_t lt = t.find('<', i);
        if (lt == std::string::npos)
            return false; // the root never ends
        if (!ReadTag(t, lt, tag))
            return false;
        i = tag.after;
        if (tag.end)
        {
            if (open.empty())
            {
                // Only the root is left to be closed. After its end tag nothing but blanks may
                // follow.
                if (tag.name != "StructureCollection" || inStructure)
                    return false;
                for (size_t k = i; k < n; ++k)
                    if (!IsBlank(t[k]))
                        return false;
                break;
            }
            if (open.back() != tag.name)
                return false;
            open.pop_back();
            if (inStructure)
            {
                // The scan must see the end tag before the entry is finished, because the tag may
                // complete a level or a path.
                if (!ScanEnd(t, tag.name, lt, scan))
                    return false;
                if (open.empty())
                {
                    // The visitor recognises a structure's end tag only in these three states. In
                    // any other it would read on, so such text cannot be cut into parts.
                    if (scan.state != 2 && scan.state != 10 && scan.state != 20)
                        return false;
                    // The span runs from the '<' of the start tag to just past the '>' of the end
                    // tag, so begin and end cut out the whole element.
                    entry.end = i;
                    FinishEntry(scan, entry);
                    index.entries.push_back(entry);
                    inStructure = false;
                }
            }
            continue;
        }
        if (open.empty())
        {
            if (IsStructureName(tag.name))
            {
                scan = StructureScan();
                entry = StructureFileIndex::Entry();
                entry.begin = lt;
                entry.kind = tag.name == "Building" ? ST_BUILDING : tag.name == "Linear" ? ST_FENCE : ST_INSTANCE;
                scan.state = entry.kind == ST_BUILDING ? 2 : entry.kind == ST_FENCE ? 10 : 20;
                // The head ends where the first structure begins; what stands before it, such as
                // the projection, is read by ReadStructureFileHead.
                if (index.headEnd == std::string::npos)
                    index.headEnd = lt;
                // A self-closing structure is complete at once and must not go onto the stack of
                // open elements.
                if (tag.selfClosing)
                {
                    entry.end = tag.after;
                    FinishEntry(scan, entry);
                    index.entries.push_back(entry);
                    continue;
                }
                inStructure = true;
            }
            else if (index.headEnd != std::string::npos)
                return false; // something else after the first structure: read whole
        }
        else if (inStructure)
        {
            // The same name nested, or a structure inside a structure, is left to the whole read.
            if (IsStructureName(tag.name) || tag.name == "StructureCollection")
                return false;
            // The visitor matches end tags by name alone, so a nested element of the same name
            // would close the outer one too early.
            for (const std::string& o : open)
                if (o == tag.name)
                    return false;
            if (!ScanStart(t, tag, scan, index))
                return false;
            // A self-closing element gets both events, as the parser would send them; passing
            // tag.after makes its text empty.
            if (tag.selfClosing && !ScanEnd(t, tag.name, tag.after, scan))
                return false;
        }
        if (!tag.selfClosing)
            open.push_back(tag.name);
    }
    // No structure was found, so the head runs up to the root's end tag, the last '<' in the text.
    if (index.headEnd == std::string::npos)
        index.headEnd = t.rfind('<');
    return true;
}

bool IndexStructureFile(const char* path, StructureFileIndex& index)
{
    gzFile gz = OpenUtf8GzFile(path, "r");
    if (!gz)
        return false;
    index.text.clear();
    char block[65536];
    int got;
    // Running out of memory is turned into the negative count that gzread gives on an error, so
    // that both cases close the file and empty the text below.
    try
    {
        while ((got = gzread(gz, block, sizeof block)) > 0)
            index.text.append(block, static_cast<size_t>(got));
    }
    catch (const std::bad_alloc&)
    {
        got = -1;
    }
    gzclose(gz);
    if (got < 0)
    {
        index.text.clear();
        return false;
    }
    try
    {
        return IndexStructureText(index);
    }
    catch (const std::bad_alloc&)
    {
        index = StructureFileIndex(); // too large to index: the whole read decides
        return false;
    }
}

namespace
{
// The root's start tag, a part of the text and the root's end: a document of its own.
std::string Document(const StructureFileIndex& index, size_t begin, size_t end)
{
    std::string doc;
    // The extra 24 bytes leave room for the closing tag of 22 characters.
    doc.reserve(index.rootEnd + (end - begin) + 24);
    doc.append(index.text, 0, index.rootEnd);
    doc.append(index.text, begin, end - begin);
    doc.append("</StructureCollection>");
    return doc;
}

// Makes structures with another array's factories.
class FactoryArray : public koStructureArray
{
public:
    // The visitor appends to this array but creates through the other one, so a structure has the
    // type the real array would give it, while that array's own list stays untouched.
    explicit FactoryArray(koStructureArray* factories) : m_factories(factories) {}
    koBuilding* CreateBuilding() override { return m_factories->CreateBuilding(); }
    koFence* CreateFence() override { return m_factories->CreateFence(); }
    koStructInstance* CreateInstance() override { return m_factories->CreateInstance(); }

private:
    // Borrowed, not owned: it must outlive this array.
    koStructureArray* m_factories;
};
} // namespace

bool ReadStructureFileHead(koStructureArray* target, const StructureFileIndex& index)
{
    LocaleGuard guard;
    try
    {
        // This document holds no structure, just the part before the first one, so the visitor
        // finds no more than the projection in it.
        const std::string doc = Document(index, index.rootEnd, index.headEnd);
        StructVisitorGML visitor(target);
        ReadXmlText(doc.data(), doc.size(), visitor, target->GetFileName().c_str());
        // Enters the names of the whole file into the global table now, in order of first use,
        // although the structures that use them are parsed later or not at all.
        for (const std::string& m : index.materials)
            SharedMaterialName(m.c_str());
    }
    catch (const xh_throwable& e)
    {
        GlobalLog.Logf("XML Error: %s\n", e.DisplayText().c_str());
        return false;
    }
    catch (const std::bad_alloc&)
    {
        GlobalLog.Logf("XML Error: out of memory reading %s\n", target->GetFileName().c_str());
        return false;
    }
    return true;
}

// Parses a single entry and gives it to the caller, who owns it from then on. An index past the
// end, a parse error, a lack of memory or an unexpected count gives null; all but the first are
// logged.
koStructure* ReadIndexedStructure(koStructureArray* factories, const StructureFileIndex& index, size_t entry)
{
    if (entry >= index.entries.size())
        return nullptr;
    const StructureFileIndex::Entry& e = index.entries[entry];
    LocaleGuard guard;
    FactoryArray parsed(factories);
    try
    {
        // begin and end are offsets into index.text, so the text must not have changed since it
        // was indexed.
        const std::string doc = Document(index, e.begin, e.end);
        StructVisitorGML visitor(&parsed);
        ReadXmlText(doc.data(), doc.size(), visitor, factories->GetFileName().c_str());
    }
    catch (const xh_throwable& ex)
    {
        GlobalLog.Logf("XML Error: %s\n", ex.DisplayText().c_str());
        return nullptr;
    }
    catch (const std::bad_alloc&)
    {
        GlobalLog.Logf("XML Error: out of memory reading %s\n", factories->GetFileName().c_str());
        return nullptr;
    }
    // A span holds exactly one structure; another count means that the scan and the visitor
    // disagreed about this text.
    if (parsed.GetSize() != 1 || !parsed.GetAt(0))
    {
        GlobalLog.Logf("XML Error: structure %d of %s did not read back\n", static_cast<int>(entry),
                       factories->GetFileName().c_str());
        return nullptr;
    }
    koStructure* s = parsed.GetAt(0);
    // Empties the slot so that the temporary array no longer refers to the structure when it goes
    // out of scope.
    parsed.SetAt(0, nullptr);
    return s;
}
