// SPDX-License-Identifier: MIT
#include "geodata/koFence.h"

#include "geodata/DebugLog.h"
#include "geodata/ShapeFileHooks.h"

#include <shapefil.h>

#include <memory>

namespace
{
// Supplies the settings that describe a fence and reads a connection profile from a shapefile into
// a line. A new fence has its parameters reset and then loaded from one row of a fixed table;
// later preset changes take the same route, so only the profile name survives from earlier
// settings. Questions about the fence's extent are answered from its path alone, without post size
// or connection width. The shapefile reader does not touch the fence objects, and small deleters
// release its handles on each return.
struct PresetRow
{
    const char* postType;
    // Spacing comes before height here, the reverse of FenceParams; swapping two values in a row
    // would still compile.
    float spacing, height, size;
    const char* extension;
    int connectType;
    const char* material;
    float top, bottom, width;
    short slope;
};

// The row position is the preset number, so rows must keep the order of the FP_ constants: preset
// 7, FP_BERM, picks the grass row, with bottom -1.0 and slope 60.
const PresetRow kPresets[FP_NUM_PRESETS] = {
    {"wood", 2.5f, 1.2f, 0.13f, "none", FCT_WIRE, "none", 1.1f, 0.5f, 0.0f, 90},
    {"steel", 2.5f, 1.2f, 0.05f, "none", FCT_WIRE, "none", 1.1f, 0.5f, 0.0f, 90},
    {"steel", 3.0f, 2.0f, 0.05f, "none", FCT_SURFACE, "chain-link", 2.0f, 0.0f, 0.0f, 90},
    {"steel", 3.0f, 2.0f, 0.05f, "double", FCT_SURFACE, "chain-link", 2.0f, 0.0f, 0.0f, 90},
    {"none", 1.0f, 1.0f, 0.0f, "none", FCT_SURFACE, "drystone", 1.5f, 0.0f, 0.3f, 90},
    {"none", 1.0f, 1.0f, 0.0f, "none", FCT_SURFACE, "stone", 1.5f, 0.0f, 0.3f, 90},
    {"none", 1.0f, 1.0f, 0.0f, "none", FCT_SURFACE, "privet", 1.5f, 0.0f, 0.5f, 90},
    {"none", 1.0f, 1.0f, 0.0f, "none", FCT_SURFACE, "grass", 1.5f, -1.0f, 1.0f, 60},
    {"none", 1.0f, 1.0f, 0.0f, "none", FCT_SURFACE, "railing_pipe", 0.7f, 0.0f, 0.0f, 90},
    {"none", 1.0f, 1.0f, 0.0f, "none", FCT_SURFACE, "railing_wire", 0.7f, 0.0f, 0.0f, 90},
    {"none", 1.0f, 1.0f, 0.0f, "none", FCT_SURFACE, "railing_eu", 0.7f, 0.0f, 0.0f, 90},
};

struct ShpCloser
{
    void operator()(SHPInfo* h) const { SHPClose(h); }
};
struct ShapeDestroyer
{
    void operator()(SHPObject* o) const { SHPDestroyObject(o); }
};
} // namespace

FenceParams::FenceParams()
{
    Reset();
}

void FenceParams::Reset()
{
    m_postType = "none";
    m_postHeight = 1.0f;
    m_postSpacing = 1.0f;
    m_postSize[0] = m_postSize[1] = 0.0f;
    m_postExtension = "none";
    m_connectType = FCT_NONE;
    m_connectMaterial = "none";
    m_connectTop = 1.0f;
    m_connectBottom = 0.0f;
    m_connectWidth = 0.0f;
    m_connectSlope = 90;
    m_constantTop = false;
}

void FenceParams::ApplyPreset(int preset)
{
    // Needed even before a valid row is copied, because the table has no column for m_constantTop.
    Reset();
    if (preset < 0 || preset >= FP_NUM_PRESETS)
        return;
    const PresetRow& row = kPresets[preset];
    m_postType = row.postType;
    m_postSpacing = row.spacing;
    m_postHeight = row.height;
    m_postSize[0] = m_postSize[1] = row.size;
    m_postExtension = row.extension;
    m_connectType = row.connectType;
    m_connectMaterial = row.material;
    m_connectTop = row.top;
    m_connectBottom = row.bottom;
    m_connectWidth = row.width;
    m_connectSlope = row.slope;
}

koFence::koFence()
{
    m_kind = ST_FENCE;
    m_params.ApplyPreset(FP_WOOD);
}

koFence::~koFence() = default;

bool koFence::GetBoundingRect(DRect2& rect) const
{
    if (m_path.IsEmpty())
        return false;
    // Starts inside out, low edges at 1e9 and high edges at -1e9, so the first path point sets all
    // four; starting from zeros would pull the origin into the result.
    rect.SetRect(1e9, -1e9, -1e9, 1e9);
    rect.GrowToInclude(m_path);
    return true;
}

bool koFence::LiesInsideRect(const DRect2& rect) const
{
    return rect.Encloses(m_path);
}

void koFence::AssignParams(const FenceParams& params)
{
    m_params = params;
}

void koFence::ReloadProfile() {}

bool LoadProfileFromSHP(const char* path, FLine2& line)
{
    if (!path)
        return false;
    std::unique_ptr<SHPInfo, ShpCloser> shp(SHPOpenLL(path, "rb", DataFileShapeHooks()));
    if (!shp)
        return false;
    int entities = 0, shapeType = 0;
    SHPGetInfo(shp.get(), &entities, &shapeType, nullptr, nullptr);
    // The Z and M polyline types have codes of their own and are refused here.
    if (entities < 1 || shapeType != SHPT_ARC)
        return false;
    // Declared after shp, so the shape is destroyed before the file is closed.
    std::unique_ptr<SHPObject, ShapeDestroyer> shape(SHPReadObject(shp.get(), 0));
    if (!shape)
    {
        GlobalLog.Logf("Fence profile %s: the first shape cannot be read.\n", path);
        return false;
    }
    // A null shape reads as an object without vertices and gives an empty line with a true result.
    const int n = shape->nVertices > 0 ? shape->nVertices : 0;
    FLine2 points;
    if (!points.Resize(n))
        return false;
    for (int i = 0; i < n; ++i)
        points[i].Set(static_cast<float>(shape->padfX[i]), static_cast<float>(shape->padfY[i]));
    // The points are moved over only now, which keeps the caller's line unchanged on the failures
    // above.
    line = std::move(points);
    return true;
}
