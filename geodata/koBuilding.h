// SPDX-License-Identifier: MIT
#pragma once
// Buildings as they would be drawn in plan: a stack of levels, each a footprint polygon in earth
// coordinates with a story count and story height; each side of a footprint is an edge with the
// wall's colour, material, slope and elements (wall, gap, post, window, door). With two or more
// levels the topmost is the roof level: its edge slopes give the roof shape and its story height
// the roof's height. Local footprints are in BuildingConverter coordinates with the origin at the
// building's own centre.
#include "geodata/RGBi.h"
#include "geodata/koStructure.h"

class koHeightField;

// Element types along an edge.
enum
{
    WFT_BAD = 0,
    WFT_WALL = 1,
    WFT_GAP = 2,
    WFT_POST = 3,
    WFT_WINDOW = 4,
    WFT_DOOR = 5
};

struct EdgeElement
{
    int m_type = WFT_WALL;
    float m_width = -1.0f; // positive: metres; negative: share of the length left by fixed widths
    float m_begin = 0.0f;  // bottom, fraction of the story height
    float m_end = 1.0f;    // top, fraction of the story height
};

// "Wall" 1, "Gap" 2, "Post" 3, "Window" 4, "Door" 5 (exact case), anything else 0.
int EdgeElementTypeFromText(const char* text);
// The writer's text of a type: Wall, Gap, Post, Window, Door, otherwise "Bad Value".
const char* EdgeElementTypeText(int type);

// Doors or windows per edge are capped at this many: a wall 6 km long has this many windows.
constexpr int kMaxOpeningsPerEdge = 1000;

class koEdge
{
public:
    // Red, slope 90, no eave, no elements, no facade, the material "Plain" when the global
    // descriptor array has it.
    koEdge();
    explicit koEdge(const koString* material); // the same with that material
    ~koEdge();
    koEdge(const koEdge&) = default;
    koEdge& operator=(const koEdge&) = default;

    // Wall; then window, wall per window; then door, wall per door. The material becomes the
    // global array's shared name (null when absent). Counts below 0 count as 0, above
    // kMaxOpeningsPerEdge as that.
    void SetElementsFromCounts(int doors, int windows, const char* materialName);
    int CountElementsOfType(int type) const;
    float SumFixedWidths() const;        // widths > 0
    float SumProportionalWidths() const; // widths < 0 (a negative number or 0)
    int NumElements() const { return m_elements.GetSize(); }
    const EdgeElement& GetElement(int i) const { return m_elements[i]; }

    RGBi m_color;
    int m_slope = 90;        // degrees from the horizontal: 90 wall, 0 flat
    float m_eaveLength = 0.0f;
    const koString* m_material = nullptr; // shared with the descriptors, never owned
    koArray<EdgeElement> m_elements;
    koString m_facade;
};

class koLevel
{
public:
    koLevel();
    ~koLevel();
    koLevel(const koLevel&) = delete;
    koLevel& operator=(const koLevel&) = delete;

    void DeleteEdges();
    // n new edges with one wall element and the material "Siding" each.
    void RebuildEdges(int n);
    // Copies the points; the edges are rebuilt only when the number of points changes.
    void SetFootprint(const DLine2& footprint);
    const DLine2& GetFootprint() const { return m_footprint; }
    const FLine3& GetLocalFootprint() const { return m_localFootprint; }
    // The local footprint from BuildingConverter, y = the base height.
    void DetermineLocalFootprint(float baseHeight);
    // Plane of face i: a x + b y + c z + d = 0 in local coordinates.
    void GetEdgePlane(int i, float plane[4]) const;
    // True when the earth footprint turns left at point i.
    bool IsCornerConvex(int i) const;
    // Roof height from the face planes; true when one was found (the story height is set).
    bool DetermineHeightFromSlopes();
    // Edge slopes for a roof: 0 flat, 1 shed, 2 gable, 3 hip (slope in degrees).
    void SetRoofType(int type, int slope);
    bool AnyEdgeSloped() const;
    bool AnyEdgeHorizontal() const;
    bool IsRegular() const;

    int NumEdges() const { return m_edges.GetSize(); }
    koEdge* GetEdge(int i) { return m_edges[i]; }
    const koEdge* GetEdge(int i) const { return m_edges[i]; }

    int m_storyCount = 1;
    float m_storyHeight = 3.0f;
    koArray<koEdge*> m_edges;
    DLine2 m_footprint;
    FLine3 m_localFootprint;
};

class koBuilding : public koStructure
{
public:
    koBuilding();
    ~koBuilding() override;

    void DeleteLevels();
    // Appends a level of 1 story of 3 m without footprint, then DetermineLocalFootprints unless
    // asked not to (a reader that runs it once when the building is complete). Null when the
    // level cannot be appended.
    koLevel* CreateLevel(bool determineLocalFootprints = true);
    // Distributes n stories over the levels below the roof; n below 1 is ignored.
    void SetStories(int n);
    // Footprint of a level (a new level when index equals the number of levels); an index
    // beyond that is ignored.
    void SetFootprint(int level, const DLine2& footprint);
    // Level 0 as a rectangle turned by rotation radians (-1 meaning 0) about its centre.
    void SetRectangle(const DPoint2& centre, float width, float depth, float rotation = 0.0f);
    // Level 0 as a 20-point circle.
    void SetCircle(const DPoint2& centre, float radius);
    // Roof shape of a level (-1: the last); slope -1 gives 4 for a shed and 15 otherwise.
    void SetRoofType(int type, int slope, int level = -1);
    // which 0: every edge with slope >= 90; 1: every edge with slope < 90.
    void SetColor(int which, const RGBi& color);
    // Default detail of the older structure file: windows every full 6 m, a flat roof level.
    void AddWindowsAndFlatRoof();
    // Moves BuildingConverter's origin to the building's centre (for degrees also its scale to
    // the building's own latitude) and fills every level's local footprint.
    void DetermineLocalFootprints();
    bool GetExtentCenter(DPoint2& centre) const;
    // Lowest ground height under the first level's footprint points plus the elevation offset;
    // points where the height field has no answer are skipped; 1e9 plus the offset when none
    // answers.
    float FindLowestBaseAltitude(const koHeightField* heightField) const;

    // False without levels or without any footprint point.
    bool GetBoundingRect(DRect2& rect) const override;
    bool LiesInsideRect(const DRect2& rect) const override;
    void WriteXmlElement(OutputTarget& target, bool flag = false) const override;

    int NumLevels() const { return m_levels.GetSize(); }
    koLevel* GetLevel(int i) { return m_levels[i]; }
    const koLevel* GetLevel(int i) const { return m_levels[i]; }

    koArray<koLevel*> m_levels; // bottom level first; owned
};
