// SPDX-License-Identifier: MIT
#pragma once
// Fences and walls: posts along a path at a regular spacing and a connection between them (wires,
// a panel or wall surface, or a profile extruded along the path), with eleven presets for the
// usual kinds, and the reader of connection profiles from shapefiles.
#include "geodata/koStructure.h"

// Connection kinds.
enum
{
    FCT_NONE = 0,
    FCT_WIRE = 1,
    FCT_SURFACE = 2, // the connect material between bottom and top
    FCT_PROFILE = 3  // the connect profile extruded along the path
};

// Presets of FenceParams::ApplyPreset.
enum
{
    FP_WOOD = 0,
    FP_STEEL_WIRE = 1,
    FP_CHAINLINK = 2,
    FP_SECURITY = 3,
    FP_DRYSTONE = 4,
    FP_STONE = 5,
    FP_PRIVET = 6,
    FP_BERM = 7,
    FP_RAILING_PIPE = 8,
    FP_RAILING_WIRE = 9,
    FP_RAILING_EU = 10,
    FP_NUM_PRESETS = 11
};

struct FenceParams
{
    FenceParams();

    // Every field but the connect profile to: no posts ("none", 1 m high, every 1 m, size 0),
    // no extension, no connection (material "none", top 1, bottom 0, width 0, slope 90), top not
    // constant.
    void Reset();
    // Reset, then the preset of that number; outside 0..10 the reset values stay.
    void ApplyPreset(int preset);

    koString m_postType;
    float m_postHeight;
    float m_postSpacing;
    float m_postSize[2]; // x, y
    koString m_postExtension; // "none", "left", "right", "double"
    int m_connectType;
    koString m_connectMaterial;
    float m_connectTop;
    float m_connectBottom;
    float m_connectWidth;
    short m_connectSlope;
    bool m_constantTop;
    koString m_connectProfile; // profile shapefile for connect type 3
};

class koFence : public koStructure
{
public:
    // Wooden posts 1.2 m high every 2.5 m, 0.13 x 0.13, wires from 0.5 m to 1.1 m.
    koFence();
    ~koFence() override;

    bool GetBoundingRect(DRect2& rect) const override;
    bool LiesInsideRect(const DRect2& rect) const override;
    void WriteXmlElement(OutputTarget& target, bool flag = false) const override;
    virtual void AssignParams(const FenceParams& params);
    // Empty here; the 3-D fence reads its connection profile again.
    virtual void ReloadProfile();

    void ApplyPreset(int preset) { m_params.ApplyPreset(preset); }
    FenceParams& GetParams() { return m_params; }
    const FenceParams& GetParams() const { return m_params; }

    DLine2 m_path;
    FenceParams m_params;
};

// Reads the first shape of a polyline shapefile (all parts together) into the line. False,
// the line unchanged, when the file cannot be opened, holds no shape, is not of polylines or its
// first shape cannot be read.
bool LoadProfileFromSHP(const char* path, FLine2& line);
