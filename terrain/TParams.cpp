// SPDX-License-Identifier: MIT
// Terrain parameters: key table, file reading with the conversion of older keys, and the XML
// form of the layers, animation paths and scenarios.
#include "terrain/TParams.h"

#include "geodata/DebugLog.h"
#include "geodata/UtcTime.h"
#include "geodata/XMLReader.h"
#include "geodata/LocaleGuard.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace
{
// Both pointers refer to string literals, so the table owns nothing. Numbers and booleans are kept
// as text too, and the typed getters parse them on each call.
struct KeyDefault
{
    const char* name;
    const char* value;
};

// The keys of a parameter set in their fixed order, with their defaults.
const KeyDefault kDefaults[TParams::NumDefaultKeys] = {
    {"Name", ""},
    {"Elevation_Filename", ""},
    {"Vertical_Exag", "1.0"},
    {"Min_Height", "20"},
    {"Nav_Style", "0"},
    {"Nav_Speed", "100"},
    {"Locations_File", ""},
    {"Init_Location", ""},
    {"Hither_Distance", "5"},
    {"Accel", "false"},
    {"Allow_Roll", "false"},
    {"Surface_Type", "0"},
    {"LOD_Method", "0"},
    {"Tri_Count", "10000"},
    {"Tristrips", "true"},
    {"Vert_Count", "20000"},
    {"Tile_Cache_Size", "80"},
    {"Tile_Threading", "false"},
    {"Time_On", "false"},
    {"Init_Time", "104 2 21 10 0 0"},
    {"Time_Speed", "1"},
    {"Texture", "0"},
    {"Tile_Size", "512"},
    {"Texture_Filename", ""},
    {"Base_Texture", ""},
    {"Texture_Gradual", "false"},
    {"MIP_Map", "false"},
    {"Request_16_Bit", "true"},
    {"Pre-Light", "true"},
    {"PreLight_Factor", "1.0"},
    {"Cast_Shadows", "false"},
    {"Color_Map", ""},
    {"Texture_Retain", "true"},
    {"Detail_Texture", "false"},
    {"DTexture_Name", ""},
    {"DTexture_Scale", "1"},
    {"DTexture_Distance", "1000"},
    {"Roads", "false"},
    {"Road_File", ""},
    {"Highway", "true"},
    {"Paved", "true"},
    {"Dirt", "true"},
    {"Road_Height", "2"},
    {"Road_Distance", "2"},
    {"Road_Texture", "true"},
    {"Road_Culture", "false"},
    {"Trees", "false"},
    {"Tree_File", "2000"},
    {"Tree_Distance", "5000"},
    {"Fog", "false"},
    {"Fog_Distance", "50"},
    {"Fog_Color", "-1 -1 -1"},
    {"Content_File", ""},
    {"Structure_Distance", "1000"},
    {"Structure_Shadows", "false"},
    {"Shadow_Resolution", "1024"},
    {"Shadow_Darkness", "0.8"},
    {"PagingStructures", "false"},
    {"PagingStructureMax", "2000"},
    {"PagingStructureDist", "2000"},
    {"Trans_Towers", "false"},
    {"Tower_File", ""},
    {"Vehicles", "false"},
    {"Vehicle_Size", "1"},
    {"Vehicle_Speed", "1"},
    {"Sky", "true"},
    {"Sky_Texture", ""},
    {"Ocean_Plane", "false"},
    {"Ocean_Plane_Level", "-20"},
    {"Depress_Ocean", "false"},
    {"Depress_Ocean_Level", "-40"},
    {"Horizon", "false"},
    {"Background_Color", "0 0 0"},
    {"Route_Enable", "false"},
    {"Route_File", ""},
    {"Distance_Tool_Height", "5"},
    {"HUD_Overlay", ""},
};

// Keys of older file versions that nothing reads any more.
const char* const kObsoleteKeys[] = {
    "Labels", "LabelFile", "Label_Field", "Label_Height", "Label_Size", "Overlay", "Num_Tiles", "Pixel_Error",
};

// Writes an element whose text is a name, escaped so that any name reads back unchanged.
void WriteNameElement(FILE* fp, const char* indent, const char* element, const koString& name)
{
    // The indent and the escaped name go out through fputs, so a percent sign in a name is written
    // as it is and never read as a format.
    std::fputs(indent, fp);
    std::fprintf(fp, "<%s>", element);
    std::fputs(XmlEscape(name).c_str(), fp);
    std::fprintf(fp, "</%s>\n", element);
}
// The integer at the start of a text (0 when there is none), held to the range of int.
int LeadingInt(const std::string& text)
{
    // strtoll stops at the first character that is no digit and saturates on overflow, so the two
    // comparisons below hold for digit strings of any length: "12px" gives 12 and "99999999999"
    // gives INT_MAX.
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}
} // namespace

// ---------------------------------------------------------------------------------------------

ScenarioParams::ScenarioParams()
{
    AppendTag("Scenario_Name", "");
}

ScenarioParams::~ScenarioParams() = default;

// Tests the same elements that WriteExtraXML puts out, without writing anything. An element added
// to one method has to be added to the other.
bool ScenarioParams::CanWriteXML() const
{
    if (!koTagArray::CanWriteXML())
        return false;
    for (const koString& name : _activeLayers)
        if (!CanWriteXMLElement("ActiveLayer", name))
            return false;
    return true;
}

void ScenarioParams::WriteExtraXML(FILE* fp)
{
    for (const koString& name : _activeLayers)
        WriteNameElement(fp, "\t\t", "ActiveLayer", name);
}

// ---------------------------------------------------------------------------------------------

TParams::TParams()
{
    // The table is sized by NumDefaultKeys: surplus entries fail to compile, but missing ones
    // would be null pointers handed to AppendTag here. Change the constant and the table together.
    for (const KeyDefault& key : kDefaults)
        AppendTag(key.name, key.value);
}

TParams::~TParams() = default;

// The index is the position in the fixed key order; outside 0 to NumDefaultKeys - 1 the result is
// null.
const char* TParams::DefaultKeyName(int i)
{
    return (i >= 0 && i < NumDefaultKeys) ? kDefaults[i].name : nullptr;
}

const char* TParams::DefaultKeyValue(int i)
{
    return (i >= 0 && i < NumDefaultKeys) ? kDefaults[i].value : nullptr;
}

bool TParams::Read(const char* path)
{
    return ReadXML(path);
}

// Parses the file into a copy, rewrites older keys there and only then replaces this set. The
// visitor appends layers, animation paths and scenarios to the lists that the copy starts with.
bool TParams::ReadXML(const char* path)
{
    LocaleGuard cLocale(LC_NUMERIC);
    GlobalLog.Logf("\tReading TParams from '%s'\n", path);
    // Must precede the copy: the final assignment replaces this set with the copy, which would
    // otherwise bring the previous message back after a successful read.
    _readProblem.clear();

    // Read into a copy, so that a file failing halfway leaves this set as it was.
    TParams staged(*this);
    {
        // The visitor holds a pointer to the copy, so the inner block ends its life before the
        // copy is moved from.
        TParamsVisitor visitor(&staged);
        try
        {
            ReadXmlFile(path, visitor, nullptr);
        }
        catch (const xh_throwable& e)
        {
            GlobalLog.Logf(" XML problem: %s\n", e.DisplayText().c_str());
            // One line: "message at file, line L, column C".
            for (const char c : e.DisplayText())
            {
                // A run of line breaks becomes a single space, and none is put at the start: "bad
                // tag\n\nat x" turns into "bad tag at x".
                if (c != '\n')
                    _readProblem += c;
                else if (!_readProblem.empty() && _readProblem.back() != ' ')
                    _readProblem += ' ';
            }
            // The copy is dropped here, so _readProblem is all that a failed read changes in this
            // set.
            return false;
        }
    }

    staged.ConvertLegacyInitTime();

    // Only a set without the combined file name gets one built from the older keys. Texture_Format
    // picks the extension, so it is erased after that.
    if (!staged.FindTag("Texture_4by4"))
    {
        // The side of the 4 x 4 tiled texture in 64 bits: no tile size can overflow it.
        koString name = koString(staged.GetValueString("Base_Texture", true));
        // Four tiles of n posts that share their edge posts span 4(n - 1) + 1 = 4n - 3 posts: a
        // Tile_Size of 512 gives 2045, so the base name "area" becomes "area2045" plus the
        // extension.
        name += std::to_string(4LL * staged.GetValueInt("Tile_Size") - 3).c_str();
        name += staged.GetValueBool("Texture_Format") ? ".jpg" : ".bmp";
        staged.SetValueString("Texture_4by4", name, true);
        staged.EraseTag("Texture_Format");
    }

    for (const char* key : kObsoleteKeys)
        staged.EraseTag(key);

    // A true Is_TIN overrides whatever Surface_Type the file gave; a false one leaves it alone.
    // The old key goes in both cases.
    if (staged.GetValueBool("Is_TIN"))
        staged.SetValueInt("Surface_Type", 1, true);
    staged.EraseTag("Is_TIN");

    if (const koTag* tag = staged.FindTag("Filename"))
    {
        // Copied out before the set call, because tag points into the array that the call may
        // extend. The older key wins over an Elevation_Filename in the same file, even when its
        // value is empty.
        koString value = tag->value;
        staged.SetValueString("Elevation_Filename", value, true);
        staged.EraseTag("Filename");
    }
    if (const koTag* tag = staged.FindTag("Single_Texture"))
    {
        // Copied for the same reason as the elevation name above.
        koString value = tag->value;
        staged.SetValueString("Texture_Filename", value, true);
        staged.EraseTag("Single_Texture");
    }

    *this = std::move(staged);
    return true;
}

// Turns an Init_Time that holds just an hour into the full text form. The default "104 2 21 10 0
// 0" has a second number and is left as it is, while "14" becomes a time at 14:00:00.
void TParams::ConvertLegacyInitTime()
{
    const char* text = GetValueString("Init_Time", true);
    if (!text)
        return;
    // Exactly one leading number (as "%d %d" would scan it), read without overflow.
    char* end = nullptr;
    const long long first = std::strtoll(text, &end, 10);
    if (end == text)
        return;
    const char* rest = end;
    // Only the end pointer matters here: if it moves, a second number follows the first and the
    // text is already in the full form.
    std::strtoll(rest, &end, 10);
    if (end != rest)
        return;
    if (first < INT_MIN || first > INT_MAX)
        return; // no hour that a time can hold

    UtcTime today;
    // An hour that the setter refuses leaves the old text in place.
    if (today.SetHourMinuteSecond(static_cast<int>(first), 0, 0))
        SetValueString("Init_Time", today.FormatText(), true);
}

// The stored number is cast as it stands, so a caller can receive a value that matches no
// enumerator. GetTextureMode checks its range instead.
koLodMethod TParams::GetLodMethod() const
{
    return static_cast<koLodMethod>(GetValueInt("LOD_Method"));
}

koTextureMode TParams::GetTextureMode() const
{
    const int mode = GetValueInt("Texture");
    return mode >= 0 && mode <= 3 ? static_cast<koTextureMode>(mode) : koTextureMode::None;
}

koSurfaceType TParams::GetSurfaceType() const
{
    return static_cast<koSurfaceType>(GetValueInt("Surface_Type"));
}

// Expects "file,x,y". The outputs are assigned only after three parts have been found, so they
// stay untouched when the result is false.
bool TParams::GetHudOverlay(koString& file, int& x, int& y) const
{
    const char* text = GetValueString("HUD_Overlay", true);
    if (!text || !*text)
        return false;

    // Split at commas; empty parts (runs of commas, leading commas) do not count.
    std::vector<std::string> parts;
    const std::string value(text);
    size_t start = 0;
    // With no comma left, start ends up one past the size and stops the loop. "hud.png,,10,-5,9"
    // yields "hud.png", "10" and "-5"; the empty part is skipped and the fourth never read.
    while (start <= value.size() && parts.size() < 3)
    {
        size_t comma = value.find(',', start);
        if (comma == std::string::npos)
            comma = value.size();
        if (comma > start)
            parts.push_back(value.substr(start, comma - start));
        start = comma + 1;
    }
    if (parts.size() < 3)
        return false;
    file = parts[0].c_str();
    // A part without a leading number counts as 0 and does not make the call fail.
    x = LeadingInt(parts[1]);
    y = LeadingInt(parts[2]);
    return true;
}

// One unwritable name in a nested layer, path or scenario refuses the whole set.
bool TParams::CanWriteXML() const
{
    if (!koTagArray::CanWriteXML())
        return false;
    for (const koTagArray& layer : _layers)
        if (!layer.CanWriteXML())
            return false;
    for (const koString& path : _animPaths)
        if (!CanWriteXMLElement("AnimPath", path))
            return false;
    for (const ScenarioParams& scenario : _scenarios)
        if (!scenario.CanWriteXML())
            return false;
    return true;
}

// Writes without checking names itself; CanWriteXML answers that beforehand. Layers that were read
// from Structure_File elements come out as ordinary Layer elements.
void TParams::WriteExtraXML(FILE* fp)
{
    for (koTagArray& layer : _layers)
    {
        std::fputs("\t<Layer>\n", fp);
        layer.WriteXML(fp, 2);
        std::fputs("\t</Layer>\n", fp);
    }
    for (const koString& path : _animPaths)
        WriteNameElement(fp, "\t", "AnimPath", path);
    for (ScenarioParams& scenario : _scenarios)
    {
        std::fputs("\t<Scenario>\n", fp);
        scenario.WriteXML(fp, 2);
        std::fputs("\t</Scenario>\n", fp);
    }
}

// ---------------------------------------------------------------------------------------------

TParamsVisitor::TParamsVisitor(TParams* params)
    : TagVisitor(params),
      _params(params),
      _structureFileVisible(true),
      _inLayer(false),
      _inScenario(false)
{
}

void TParamsVisitor::StartElement(const char* name, const XmlAttributeList& atts)
{
    // The base class goes first because _depth is tested after it. Layer and Scenario sit at depth
    // 2, their child elements at depth 3.
    TagVisitor::StartElement(name, atts);
    if (_depth != 2)
        return;
    if (std::strcmp(name, "Structure_File") == 0)
    {
        // Reset for each element, so that one hidden structure does not hide the next. Only the
        // exact text "false" hides it.
        _structureFileVisible = true;
        const char* visible = atts.ValueOf("Visible");
        if (visible && std::strcmp(visible, "false") == 0)
            _structureFileVisible = false;
    }
    else if (std::strcmp(name, "Layer") == 0)
    {
        _inLayer = true;
        // The pending layer is reused, so keys of the previous one must go before the new children
        // arrive.
        _pendingLayer.RemoveAllTags();
    }
    else if (std::strcmp(name, "Scenario") == 0)
    {
        // A fresh object drops the previous active layers as well as the tags, and brings back the
        // empty Scenario_Name.
        _pendingScenario = ScenarioParams();
        _inScenario = true;
    }
}

void TParamsVisitor::CharacterData(const char* s, int length)
{
    // Text directly inside a Layer or Scenario, such as the whitespace between its children,
    // belongs to no key and is dropped. The children's own text arrives at depth 3 and passes.
    if (_depth == 2 && (_inLayer || _inScenario))
        return;
    TagVisitor::CharacterData(s, length);
}

// Each branch that handles an element itself bypasses the base class and so must lower _depth;
// without that, every later element would be judged at the wrong depth.
void TParamsVisitor::EndElement(const char* name)
{
    if (_depth == 2 && std::strcmp(name, "Structure_File") == 0)
    {
        // The older Structure_File form becomes a layer of type Structure, with the element's text
        // as its file name.
        koTagArray layer;
        layer.SetValueString("Type", "Structure", true);
        layer.SetValueString("Filename", _text.c_str(), true);
        layer.SetValueString("Visible", _structureFileVisible ? "true" : "false", true);
        _params->_layers.push_back(layer);
        --_depth;
    }
    else if (_depth == 2 && std::strcmp(name, "Layer") == 0)
    {
        _params->_layers.push_back(_pendingLayer);
        _inLayer = false;
        --_depth;
    }
    else if (_depth == 2 && std::strcmp(name, "AnimPath") == 0)
    {
        _params->_animPaths.push_back(koString(_text.c_str()));
        --_depth;
    }
    else if (_depth == 2 && std::strcmp(name, "Scenario") == 0)
    {
        _params->_scenarios.push_back(_pendingScenario);
        _inScenario = false;
        --_depth;
    }
    else if (_depth == 3 && _inLayer)
    {
        _pendingLayer.SetValueString(name, _text.c_str(), true);
        --_depth;
    }
    else if (_depth == 3 && _inScenario)
    {
        // ActiveLayer may occur many times in a scenario, so it is collected in a list; any other
        // child becomes a tag under its element name.
        if (std::strcmp(name, "ActiveLayer") == 0)
            _pendingScenario._activeLayers.push_back(koString(_text.c_str()));
        else
            _pendingScenario.SetValueString(name, _text.c_str(), true);
        --_depth;
    }
    else
    {
        // Everything else goes to the base class, including plain parameters at depth 2 and
        // elements nested deeper than a layer's or scenario's children.
        TagVisitor::EndElement(name);
    }
}
