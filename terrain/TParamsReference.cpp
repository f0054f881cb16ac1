// SPDX-License-Identifier: MIT
// The terrain parameter keys as a user reads them, and the Markdown table made from them.
#include "terrain/TParamsReference.h"

#include "terrain/TParams.h"

#include <cstring>

namespace
{
const char* const kUnused = "Not used: read and carried with the other keys, with no effect.";
const char* const kNames = "An absolute name or one with a \"..\" part is refused.";

// Same order as the constructor's table; the optional keys last.
const std::vector<TParamsKeyDoc> kReference = {
    {"Name", "text", "The terrain's name (its engine's name, the log).", ""},
    {"Elevation_Filename", "file",
     "The elevation source under \"Elevation/\": a BT grid (plain or .gz) for \"Surface_Type\" 0, a TIN file for 1, "
     "a tileset description for 2.",
     kNames},
    {"Vertical_Exag", "float", "Vertical exaggeration of the surface and of the culture on it.",
     "Clamped to 0.001 ... 10 (logged); not a number gives 0.001."},
    {"Min_Height", "int", kUnused, ""},
    {"Nav_Style", "int", kUnused, ""},
    {"Nav_Speed", "float", "The flyer's speed, used when the control's own \"NavSpeed\" property is 0.", ""},
    {"Locations_File", "file",
     "Saved viewpoints under \"Locations/\" (root \"locations-file\"); `JumpToNo(n)` moves the camera to "
     "location n, counted from 0 in file order.",
     kNames},
    {"Init_Location", "text", kUnused, ""},
    {"Hither_Distance", "float", kUnused, ""},
    {"Accel", "bool", kUnused, ""},
    {"Allow_Roll", "bool", kUnused, ""},
    {"Surface_Type", "int", "0 elevation grid, 1 TIN, 2 tileset of \".db\" tiles.",
     "Any other value fails the load (\"Unknown surface type N\")."},
    {"LOD_Method", "int",
     "The level-of-detail method of a grid: 0, 1, 2 or 4. Methods 1 and 4 draw with one material (see \"Texture\").",
     "Other values fail the load (\"Unknown LOD method.\"); methods 0 to 2 need a square grid of 2^n + 1 posts a "
     "side."},
    {"Tri_Count", "int", "The triangle target of a grid's dynamic surface.", "Below 1000 counts as 1000."},
    {"Tristrips", "bool", "The dynamic surface draws triangle strips.", ""},
    {"Vert_Count", "int", "The vertex target of the tiled surface.", ""},
    {"Tile_Cache_Size", "int", kUnused, ""},
    {"Tile_Threading", "bool", "The tiled surface loads its tiles on one worker thread.", ""},
    {"Time_On", "bool", "The time runs (sun, moon and stars move); off, it stays at \"Init_Time\".", ""},
    {"Init_Time", "time",
     "The start time: six integers, years since 1900, month 0 to 11, day, hour, minute, second (\"104 2 21 10 0 0\" "
     "is 21 March 2004, 10:00). The sun takes it as the local mean solar time of the terrain's centre.",
     "One number alone is an hour of today."},
    {"Time_Speed", "float", "How much faster than real time the time runs, when \"Time_On\".", ""},
    {"Texture", "int",
     "The ground texture: 0 none, 1 the one image \"Texture_Filename\", 2 the 4 x 4 tiles of \"Texture_4by4\", 3 "
     "derived from the heights and \"Color_Map\".",
     "Other values give no texture. With \"LOD_Method\" 1 or 4, 2 shows only its first tile, stretched over the "
     "terrain (logged)."},
    {"Tile_Size", "int",
     "Texels of one tile of the tiled texture (its whole image is 4 x Tile_Size - 3 wide); also the dynamic "
     "surface's patch size.",
     ""},
    {"Texture_Filename", "file",
     "The single texture under \"GeoSpecific/\"; for a tileset, the texture tileset's description.", kNames},
    {"Base_Texture", "text", "Only old files: the start of \"Texture_4by4\" when that key is missing.", ""},
    {"Texture_Gradual", "bool", "Tiled surface option: its texture arrives gradually.", ""},
    {"MIP_Map", "bool", "The texture materials are mipmapped.", ""},
    {"Request_16_Bit", "bool", "The texture is kept in 16-bit colour.", ""},
    {"Pre-Light", "bool", "The texture is shaded once from the sun's direction.", ""},
    {"PreLight_Factor", "float", "The strength of that shading.", ""},
    {"Cast_Shadows", "bool", "The shading also casts the terrain's shadows.", ""},
    {"Color_Map", "file", "The colour map (heights to colours) of the derived texture (\"Texture\" 3).", kNames},
    {"Texture_Retain", "bool", "The texture's source image stays in memory.", ""},
    {"Detail_Texture", "bool", "A detail texture over the dynamic surface.", ""},
    {"DTexture_Name", "file", "The detail texture's image.", kNames},
    {"DTexture_Scale", "float", "The size of one repeat of the detail texture.", ""},
    {"DTexture_Distance", "float", "The distance over which the detail texture shows.", ""},
    {"Roads", "bool", "Roads from \"Road_File\".", ""},
    {"Road_File", "file", "The road map under \"RoadData/\" (RMF).", kNames},
    {"Highway", "bool", "Highways of the road map are read.", ""},
    {"Paved", "bool", "Paved roads of the road map are read.", ""},
    {"Dirt", "bool", "Dirt roads of the road map are read.", ""},
    {"Road_Height", "float", "Metres the roads lie above the ground.", "Not a number gives 1 m (logged)."},
    {"Road_Distance", "float", "Kilometres within which roads are shown.", ""},
    {"Road_Texture", "bool", "Roads are textured.", ""},
    {"Road_Culture", "bool", "Stop signs and traffic lights at the road map's nodes.", ""},
    {"Trees", "bool", "Plants from \"Tree_File\".", ""},
    {"Tree_File", "file",
     "The plants under \"PlantData/\": a shapefile when the name ends in \"shp\" (any case), else a VF file; both "
     "need \"PlantData/species.xml\".",
     kNames},
    {"Tree_Distance", "int", "Metres within which plants are shown.", ""},
    {"Fog", "bool", "Fog.", ""},
    {"Fog_Distance", "float", "Kilometres at which the fog is whole.", ""},
    {"Fog_Color", "RGB", "The fog's colour; \"-1 -1 -1\" leaves it unset.", ""},
    {"Content_File", "file", "The terrain's content items (root \"kop-content\"), on the data paths.", kNames},
    {"Structure_Distance", "int", "Metres within which structures are shown.", ""},
    {"Structure_Shadows", "bool", "Structures cast shadows on the surface from the sun.", ""},
    {"Shadow_Resolution", "int", "The side of the shadow texture in texels.",
     "Reduced to what the OpenGL can draw into, at most 4096; below 1 or not a number, 1024 (logged)."},
    {"Shadow_Darkness", "float", "How dark the shadows are, 0 (none) to 1 (black).", ""},
    {"PagingStructures", "bool", "Structures are built only as the camera nears them.", ""},
    {"PagingStructureMax", "int", "With paging: the most structures built at a time.", ""},
    {"PagingStructureDist", "int", "With paging: the distance (earth units) within which they are built.", ""},
    {"Trans_Towers", "bool", kUnused, ""},
    {"Tower_File", "file", kUnused, ""},
    {"Vehicles", "bool", kUnused, ""},
    {"Vehicle_Size", "float", kUnused, ""},
    {"Vehicle_Speed", "float", kUnused, ""},
    {"Sky", "bool", "The sky dome with sun, moon and stars.", ""},
    {"Sky_Texture", "file", "The sky's image under \"Sky/\".", kNames},
    {"Ocean_Plane", "bool", "A half-transparent water plane over the terrain's rectangle.", ""},
    {"Ocean_Plane_Level", "float", "The water's height in metres.", ""},
    {"Depress_Ocean", "bool", "Grid posts of height 0 are lowered to \"Depress_Ocean_Level\".", ""},
    {"Depress_Ocean_Level", "float", "The height in metres those posts get.", ""},
    {"Horizon", "bool",
     "The water reaches five terrain widths further each way, over a horizon plane at the lowest height.", ""},
    {"Background_Color", "RGB", "The clear colour behind the terrain.", ""},
    {"Route_Enable", "bool", kUnused, ""},
    {"Route_File", "file", kUnused, ""},
    {"Distance_Tool_Height", "float", kUnused, ""},
    {"HUD_Overlay", "file,x,y",
     "An image drawn over the view, its lower left corner x, y pixels from the view's lower left corner (\"logo.png,10,20\").",
     "Fewer than three comma-separated parts: no overlay (logged). A file that is not found or read: none (logged)."},
    // Read when a file gives them; absent they are false or empty.
    {"Texture_4by4", "file",
     "The tiled texture's image under \"GeoSpecific/\"; missing, it is made from \"Base_Texture\" + (4 x Tile_Size - 3) "
     "+ \".bmp\" (\".jpg\" when \"Texture_Format\" is true).",
     kNames},
    {"ShadeTrue", "bool", "Shading mode of \"Pre-Light\": true shading.", ""},
    {"ShadeQuick", "bool", "Shading mode of \"Pre-Light\": quick shading.", ""},
    {"Allow_Sculpting", "bool", "The elevation grid is kept after the dynamic surface is built.", ""},
    {"Suppress_Surface", "bool", "No texture and no surface are made (creation steps 2 and 3 are skipped).", ""},
};

const int kOptionalKeys = 5;

std::string Cell(const char* text)
{
    return *text ? text : " ";
}
} // namespace

const char* const kTParamsReferenceBegin = "<!-- terrain parameter keys: made by koparams from the code, do not edit -->";
const char* const kTParamsReferenceEnd = "<!-- end of the terrain parameter keys -->";

const std::vector<TParamsKeyDoc>& TParamsKeyReference()
{
    return kReference;
}

int TParamsOptionalKeyCount()
{
    return kOptionalKeys;
}

std::string TParamsReferenceMarkdown()
{
    std::string md;
    md += "| key | kind | default | meaning | refused or clamped |\n";
    md += "|---|---|---|---|---|\n";
    const int declared = static_cast<int>(kReference.size()) - kOptionalKeys;
    for (int i = 0; i < static_cast<int>(kReference.size()); ++i)
    {
        const TParamsKeyDoc& k = kReference[size_t(i)];
        std::string value;
        if (i < declared)
        {
            const char* v = TParams::DefaultKeyValue(i);
            value = v && *v ? std::string("\"") + v + "\"" : "(empty)";
        }
        else
            value = "(absent)";
        md += std::string("| \"") + k.name + "\" | " + k.kind + " | " + value + " | " + Cell(k.meaning) + " | " +
              Cell(k.limits) + " |\n";
    }
    return md;
}

bool ReplaceTParamsReference(const std::string& text, std::string& out)
{
    const std::string begin = std::string(kTParamsReferenceBegin) + "\n";
    const std::string end = std::string("\n") + kTParamsReferenceEnd;
    const size_t b = text.find(begin);
    if (b == std::string::npos || (b > 0 && text[b - 1] != '\n'))
        return false;
    const size_t from = b + begin.size();
    const size_t e = text.find(end, from > 0 ? from - 1 : 0);
    if (e == std::string::npos || e + 1 < from)
        return false;
    out = text.substr(0, from) + TParamsReferenceMarkdown() + text.substr(e + 1);
    return true;
}
