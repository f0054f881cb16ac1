// SPDX-License-Identifier: MIT
#include "geodata/koStructure.h"

#include "geodata/DataPaths.h"
#include "geodata/DebugLog.h"
#include "geodata/LocalCoordConverter.h"
#include "geodata/LocaleGuard.h"
#include "geodata/koBuilding.h"
#include "geodata/koFence.h"

#include <cmath>
#include <cstring>

namespace
{
// Bytes from 0x80 up are accepted unchecked, so multi-byte UTF-8 letters can appear in a name. The
// parameter is unsigned because a plain char may be signed, and such bytes would then be negative
// and fail the comparison.
bool IsNameStart(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

bool IsNameChar(unsigned char c)
{
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Null and the empty string are both rejected, the latter because its terminating zero is no start
// character. "lot-2" passes, while "2lot" fails on its digit and "lot 2" on its space.
bool IsXmlName(const char* name)
{
    if (!name || !IsNameStart(static_cast<unsigned char>(*name)))
        return false;
    for (const char* p = name + 1; *p; ++p)
        if (!IsNameChar(static_cast<unsigned char>(*p)))
            return false;
    return true;
}

// Element names the GML reader takes as part of a structure of that kind: a tag of that name
// would be read back as something else.
bool IsReservedTagName(int kind, const char* name)
{
    // Tags are written as direct children of the structure's element, so names used deeper down,
    // such as Edge inside Level, need no entry here.
    static const char* const building[] = {"Building", "Level", nullptr};
    static const char* const instance[] = {"Imported", "Location", "Rotation", "Scale", nullptr};
    static const char* const fence[] = {"Linear", "Path", "Posts", "Connect", nullptr};
    // Any kind other than building or instance falls through to the fence list.
    const char* const* list = kind == ST_BUILDING ? building : kind == ST_INSTANCE ? instance : fence;
    // The nullptr at the end of each list stops the loop. The match is exact in case, so "level"
    // is allowed on a building.
    for (; *list; ++list)
        if (std::strcmp(*list, name) == 0)
            return true;
    return false;
}
} // namespace

bool IsSafeDataName(const char* name)
{
    return IsPlainDataName(name);
}

// Writes "x,y" pairs with a space before each one but the first, for example "1,2 3.5,4", and
// nothing for an empty line. The callers hold a LocaleGuard, since a decimal comma could not be
// told from the comma between x and y.
void WriteCoordinatePairs(OutputTarget& target, const DLine2& points)
{
    for (int i = 0; i < points.GetSize(); ++i)
        PrintToTarget(target, i ? " %.9lg,%.9lg" : "%.9lg,%.9lg", points[i].x, points[i].y);
}

// ---- koStructure

koStructure::koStructure() = default;

koStructure::~koStructure()
{
    m_kind = ST_NONE;
}

// A tag that fails the checks is logged and skipped, and the rest are still written. The outcome
// depends on m_kind, because the reserved names differ by kind.
void koStructure::WriteTagElements(OutputTarget& target) const
{
    for (int i = 0; i < NumTags(); ++i)
    {
        const koTag* tag = TagAt(i);
        const char* name = tag->name.c_str();
        if (!IsXmlName(name) || IsReservedTagName(m_kind, name))
        {
            GlobalLog.Logf("Structure tag '%s' is not written: not usable as an element name.\n", name);
            continue;
        }
        // The name goes out unescaped, which works because IsXmlName has already ruled out markup
        // characters and spaces; the value may hold anything and is escaped. The temporary from
        // XmlEscape lives until the end of the statement, so its pointer stays valid during the
        // call.
        PrintToTarget(target, "\t\t<%s>%s</%s>\n", name, XmlEscape(tag->value.c_str()).c_str(), name);
    }
}

// Must be called while the start tag is still open, before its ">" is written. Each attribute
// brings its own leading space, and default values add nothing.
void koStructure::WriteElevationAttributes(OutputTarget& target) const
{
    if (m_elevationOffset != 0.0f)
        PrintToTarget(target, " ElevationOffset=\"%.2f\"", m_elevationOffset);
    if (m_absolute)
        PrintToTarget(target, " Absolute=\"true\"");
}

// ---- koStructInstance

koStructInstance::koStructInstance()
{
    // WriteTagElements chooses the reserved names by this value; with a kind it does not know, an
    // instance would be checked against the fence names.
    m_kind = ST_INSTANCE;
}

koStructInstance::~koStructInstance() = default;

// The rectangle is the location alone, with zero width and height; scale and rotation do not
// enlarge it.
bool koStructInstance::GetBoundingRect(DRect2& rect) const
{
    rect.SetRect(m_location.x, m_location.y, m_location.x, m_location.y);
    return true;
}

// All four comparisons are strict, so a location on the border counts as outside. Even the
// rectangle from GetBoundingRect does not contain its own instance.
bool koStructInstance::LiesInsideRect(const DRect2& rect) const
{
    return rect.left < m_location.x && m_location.x < rect.right && rect.bottom < m_location.y &&
           m_location.y < rect.top;
}

double koStructInstance::PointDistance(const DPoint2& point, float) const
{
    return (point - m_location).Length();
}

void koStructInstance::WriteXmlElement(OutputTarget& target, bool) const
{
    LocaleGuard guard; // numbers in the C locale whatever the caller's
    PrintToTarget(target, "\t<Imported");
    WriteElevationAttributes(target);
    PrintToTarget(target, ">\n\t\t<Location>\n\t\t\t<gml:coordinates>%.9lg,%.9lg</gml:coordinates>\n"
                          "\t\t</Location>\n",
                  m_location.x, m_location.y);
    // Rotation 0 and scale 1 are left out, so a reader has to assume these values when the
    // elements are absent.
    if (m_rotation != 0.0f)
        PrintToTarget(target, "\t\t<Rotation>%g</Rotation>\n", m_rotation);
    if (m_scale != 1.0f)
        PrintToTarget(target, "\t\t<Scale>%g</Scale>\n", m_scale);
    WriteTagElements(target);
    PrintToTarget(target, "\t</Imported>\n");
}

// ---- koFence and koBuilding writers

void koFence::WriteXmlElement(OutputTarget& target, bool) const
{
    LocaleGuard guard; // numbers in the C locale whatever the caller's
    PrintToTarget(target, "\t<Linear>\n\t\t<Path>\n\t\t\t<gml:coordinates>");
    WriteCoordinatePairs(target, m_path);
    PrintToTarget(target, "</gml:coordinates>\n\t\t</Path>\n");
    const FenceParams& p = m_params;
    // The text "none" marks an unset post type, and the whole Posts element is then dropped,
    // spacing, height and size included.
    if (p.m_postType != "none")
    {
        PrintToTarget(target, "\t\t<Posts Type=\"%s\" Spacing=\"%.2f\" Height=\"%.2f\" Size=\"%.2f,%.2f\"",
                      XmlEscape(p.m_postType).c_str(), p.m_postSpacing, p.m_postHeight, p.m_postSize[0],
                      p.m_postSize[1]);
        if (p.m_postExtension != "none")
            PrintToTarget(target, " Extension=\"%s\"", XmlEscape(p.m_postExtension).c_str());
        PrintToTarget(target, " />\n");
    }
    if (p.m_connectType != FCT_NONE)
    {
        // The connect type is stored as its number, so renumbering the FCT_ constants would change
        // the meaning of files already written.
        PrintToTarget(target, "\t\t<Connect Type=\"%d\"", p.m_connectType);
        // A profile is drawn in its material too: without it the fence would read back bare.
        if ((p.m_connectType == FCT_SURFACE || p.m_connectType == FCT_PROFILE) && p.m_connectMaterial != "none")
            PrintToTarget(target, " Material=\"%s\"", XmlEscape(p.m_connectMaterial).c_str());
        if (p.m_connectType == FCT_SURFACE)
        {
            // Top is written even when it is 0, whereas Bottom, Width and Slope appear only when
            // they differ from 0, 0 and 90.
            PrintToTarget(target, " Top=\"%.2f\"", p.m_connectTop);
            if (p.m_connectBottom != 0.0f)
                PrintToTarget(target, " Bottom=\"%.2f\"", p.m_connectBottom);
            if (p.m_connectWidth != 0.0f)
                PrintToTarget(target, " Width=\"%.2f\"", p.m_connectWidth);
            if (p.m_connectSlope != 90)
                PrintToTarget(target, " Slope=\"%d\"", p.m_connectSlope);
        }
        if (p.m_connectType == FCT_PROFILE && p.m_connectProfile != "none")
            PrintToTarget(target, " Profile=\"%s\"", XmlEscape(p.m_connectProfile).c_str());
        if (p.m_constantTop)
            PrintToTarget(target, " ConstantTop=\"true\"");
        PrintToTarget(target, " />\n");
    }
    WriteTagElements(target);
    PrintToTarget(target, "\t</Linear>\n");
}

void koBuilding::WriteXmlElement(OutputTarget& target, bool) const
{
    LocaleGuard guard; // numbers in the C locale whatever the caller's
    PrintToTarget(target, "\t<Building");
    WriteElevationAttributes(target);
    PrintToTarget(target, ">\n");
    for (const koLevel* level : m_levels)
    {
        PrintToTarget(target,
                      "\t\t<Level FloorHeight=\"%f\" StoryCount=\"%d\">\n"
                      "\t\t\t<Footprint>\n\t\t\t\t<gml:MultiPolygon>\n\t\t\t\t\t<gml:polygonMember>\n"
                      "\t\t\t\t\t\t<gml:Polygon>\n\t\t\t\t\t\t\t<gml:outerBoundaryIs>\n"
                      "\t\t\t\t\t\t\t\t<gml:LinearRing>\n\t\t\t\t\t\t\t\t\t<gml:coordinates>",
                      level->m_storyHeight, level->m_storyCount);
        // The ring holds the footprint points as stored; the first point is not repeated at the
        // end to close it.
        WriteCoordinatePairs(target, level->m_footprint);
        PrintToTarget(target, "</gml:coordinates>\n\t\t\t\t\t\t\t\t</gml:LinearRing>\n"
                              "\t\t\t\t\t\t\t</gml:outerBoundaryIs>\n\t\t\t\t\t\t</gml:Polygon>\n"
                              "\t\t\t\t\t</gml:polygonMember>\n\t\t\t\t</gml:MultiPolygon>\n"
                              "\t\t\t</Footprint>\n");
        for (const koEdge* edge : level->m_edges)
        {
            PrintToTarget(target, "\t\t\t<Edge");
            // The material is a pointer that may be null, and the edge then gets no Material
            // attribute.
            if (edge->m_material)
                PrintToTarget(target, " Material=\"%s\"", XmlEscape(edge->m_material->c_str()).c_str());
            // The masks keep each component to two hex digits, so the colour always has six: 255,
            // 128, 0 gives "ff8000".
            PrintToTarget(target, " Color=\"%02x%02x%02x\"", edge->m_color.r & 0xff, edge->m_color.g & 0xff,
                          edge->m_color.b & 0xff);
            if (edge->m_slope != 90)
                PrintToTarget(target, " Slope=\"%d\"", edge->m_slope);
            if (edge->m_eaveLength != 0.0f)
                PrintToTarget(target, " EaveLength=\"%f\"", edge->m_eaveLength);
            if (!edge->m_facade.IsEmpty())
                PrintToTarget(target, " Facade=\"%s\"", XmlEscape(edge->m_facade).c_str());
            PrintToTarget(target, ">\n");
            for (const EdgeElement& e : edge->m_elements)
            {
                PrintToTarget(target, "\t\t\t\t<EdgeElement Type=\"%s\"", EdgeElementTypeText(e.m_type));
                // An element without Begin and End runs from 0 to 1. The test uses the unrounded
                // value, so an end of 0.9999 is still written, as "1.000".
                if (e.m_begin != 0.0f)
                    PrintToTarget(target, " Begin=\"%.3f\"", e.m_begin);
                if (e.m_end != 1.0f)
                    PrintToTarget(target, " End=\"%.3f\"", e.m_end);
                PrintToTarget(target, "/>\n");
            }
            PrintToTarget(target, "\t\t\t</Edge>\n");
        }
        PrintToTarget(target, "\t\t</Level>\n");
    }
    // Tags follow the levels as their siblings, which is why "Level" is a reserved name for a
    // building.
    WriteTagElements(target);
    PrintToTarget(target, "\t</Building>\n");
}

// ---- koStructureArray

koStructureArray::koStructureArray() : m_fileName("Untitled.kost") {}

koStructureArray::~koStructureArray()
{
    // Runs in the destructor body, while the members of this object, m_editedBuilding among them,
    // still exist.
    Empty();
}

// Deletes the structures from first to last, both included; the indexes are not checked, and a
// range with last below first does nothing. The slots stay in the array as null pointers.
void koStructureArray::DisposeItems(int first, int last)
{
    for (int i = first; i <= last; ++i)
    {
        // The edit mark is dropped before the delete so that it never points at a freed building.
        // Level and edge keep their old numbers, so they mean something only while
        // m_editedBuilding is set.
        if (_data[i] && _data[i] == m_editedBuilding)
            m_editedBuilding = nullptr;
        delete _data[i];
        // With the slot null, disposing of the same range again deletes nothing twice.
        _data[i] = nullptr;
    }
}

void koStructureArray::ReleaseStructureNode(int) {}

// Besides creating the building, this sets up BuildingConverter with the units of this array's
// projection, and does so before the constructor runs. The building is not added to the array
// here, so the caller has to store or delete it.
koBuilding* koStructureArray::CreateBuilding()
{
    BuildingConverter.Configure(m_projection.UnitsCode(), DRect2(0.0, 1.0, 1.0, 0.0));
    return new koBuilding;
}

koFence* koStructureArray::CreateFence()
{
    return new koFence;
}

koStructInstance* koStructureArray::CreateInstance()
{
    return new koStructInstance;
}

// Keeps a plain pointer without taking ownership, and checks neither the indexes nor whether the
// building is in this array. DisposeItems clears the mark only when it meets the building in one
// of its slots.
void koStructureArray::MarkEditedEdge(koBuilding* building, int level, int edge)
{
    m_editedBuilding = building;
    m_editedLevel = level;
    m_editedEdge = edge;
}
