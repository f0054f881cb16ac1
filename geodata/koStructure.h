// SPDX-License-Identifier: MIT
#pragma once
// Structures placed on a terrain (buildings, fences, placed models) as plain geographic data in
// earth coordinates of the terrain's coordinate system, and the structure array: the structures
// of one structure file with its projection and name. Every structure is a tag array, so the
// free-form attributes of a structure file travel with it. The array makes its structures through
// virtual factories, which the 3-D array overrides to make structures that can build geometry.
#include "geodata/FileHelpers.h"
#include "geodata/MathTypes.h"
#include "geodata/ProgressCallback.h"
#include "geodata/koArray.h"
#include "geodata/koProjection.h"
#include "geodata/koString.h"
#include "geodata/koTagArray.h"

class koBuilding;
class koFence;

// The kind of a structure, fixed by its concrete class.
enum
{
    ST_BUILDING = 0,
    ST_FENCE = 1,
    ST_INSTANCE = 2,
    ST_NONE = 3 // set by the base constructor and again by the base destructor
};

class Selectable
{
public:
    bool IsSelected() const { return m_selected; }
    void Select(bool selected) { m_selected = selected; }

protected:
    bool m_selected = false;
};

class koStructure : public koTagArray, public Selectable
{
public:
    koStructure();
    ~koStructure() override;

    // The 2-D earth extent; false when the structure has none.
    virtual bool GetBoundingRect(DRect2& rect) const = 0;
    // True when the structure lies strictly inside the rectangle.
    virtual bool LiesInsideRect(const DRect2& rect) const = 0;
    // Writes the structure as one element of the GML structure file; the flag is not used.
    virtual void WriteXmlElement(OutputTarget& target, bool flag = false) const = 0;

    // One "\t\t<name>value</name>\n" line per tag, in tag order, the value XML-escaped. A tag whose
    // name is not an XML name, or is one the reader takes as part of the structure, is left out
    // (logged), so that it can neither break the file nor be read back as something else.
    void WriteTagElements(OutputTarget& target) const;

    int GetKind() const { return m_kind; }
    float GetElevationOffset() const { return m_elevationOffset; }
    void SetElevationOffset(float offset) { m_elevationOffset = offset; }
    bool GetAbsolute() const { return m_absolute; }
    void SetAbsolute(bool absolute) { m_absolute = absolute; }

protected:
    // Writes ' ElevationOffset="%.2f"' and ' Absolute="true"' when they apply.
    void WriteElevationAttributes(OutputTarget& target) const;

    int m_kind = ST_NONE;
    float m_elevationOffset = 0.0f; // metres above ground, or the height itself when absolute
    bool m_absolute = false;
};

// A structure that places an external 3-D model, named by its "filename" or "itemname" tag.
class koStructInstance : public koStructure
{
public:
    koStructInstance();
    ~koStructInstance() override;

    // The degenerate rectangle at the location; always true.
    bool GetBoundingRect(DRect2& rect) const override;
    bool LiesInsideRect(const DRect2& rect) const override;
    void WriteXmlElement(OutputTarget& target, bool flag = false) const override;
    // The plain 2-D distance from the point to the location; the radius is not used here.
    virtual double PointDistance(const DPoint2& point, float maxRadius) const;

    DPoint2 m_location;     // earth position of the model's origin
    float m_rotation = 0.0f; // about the vertical axis, radians
    float m_scale = 1.0f;
};

// The structures of one structure file; it owns and deletes them.
class koStructureArray : public koArray<koStructure*>
{
public:
    koStructureArray();
    ~koStructureArray() override;
    koStructureArray(const koStructureArray&) = delete;
    koStructureArray& operator=(const koStructureArray&) = delete;

    // Empty here; the 3-D array releases that structure's scene node.
    virtual void ReleaseStructureNode(int index);
    // Configures BuildingConverter with the units of the array's projection, then a new empty
    // building. The caller appends it when complete.
    virtual koBuilding* CreateBuilding();
    virtual koFence* CreateFence();
    virtual koStructInstance* CreateInstance();
    // Records the building, level and edge being edited (a null building too).
    virtual void MarkEditedEdge(koBuilding* building, int level, int edge);

    // Reads a structure file of either form, plain or gzip-compressed, appending its structures.
    // False when the file cannot be opened (nothing logged, nothing changed) or is malformed
    // (logged; the structures read before the error stay).
    bool ReadStructureFile(const char* path, ProgressCallback progress = nullptr);
    // Writes every structure as a GML structure file ("StructureCollection" with the projection
    // as "SRS"), gzip-compressed when asked. False (logged) when the file cannot be written.
    bool WriteStructureFile(const char* path, bool compressed) const;
    // An array that holds some structures not yet read from their file (as placeholders) reads
    // them all in; the plain array holds every structure read.
    virtual void ReadPendingStructures() const {}

    koProjection& GetProjection() { return m_projection; }
    const koProjection& GetProjection() const { return m_projection; }
    const koString& GetFileName() const { return m_fileName; }
    void SetFileName(const char* name) { m_fileName = name; }
    koBuilding* GetEditedBuilding() const { return m_editedBuilding; }
    int GetEditedLevel() const { return m_editedLevel; }
    int GetEditedEdge() const { return m_editedEdge; }

protected:
    // Deletes the structures first..last; the edited-building record is cleared when it names
    // one of them.
    void DisposeItems(int first, int last) override;

    koProjection m_projection;
    koString m_fileName;
    koBuilding* m_editedBuilding = nullptr;
    int m_editedLevel = 0;
    int m_editedEdge = 0;
};

// Names taken from structure data and later joined to a data-path prefix (model files, fence
// profiles, facade images): false for an empty name, an absolute one ('/' or '\\' first, or a
// drive letter), and one with a ".." component.
bool IsSafeDataName(const char* name);

// Writes a point list as "x,y" pairs (each "%.9lg") separated by single blanks.
void WriteCoordinatePairs(OutputTarget& target, const DLine2& points);
