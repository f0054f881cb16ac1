// SPDX-License-Identifier: MIT
#pragma once
// The two XML forms of structure files: the GML form (root "StructureCollection") and the older
// form (root "structures-file"). Each is read by a visitor that makes its structures through the
// target array's factories and appends each one when its element ends; a visitor destroyed before
// that (a malformed file) deletes the structure it was filling. Element and attribute names are
// compared exactly; "gml:" is part of a name.
#include "geodata/MathTypes.h"
#include "geodata/RGBi.h"
#include "geodata/XMLVisitor.h"

#include <cstddef>
#include <string>
#include <vector>

class koBuilding;
class koEdge;
class koFence;
class koLevel;
class koString;
class koStructInstance;
class koStructure;
class koStructureArray;

// Three decimal numbers ("%hd %hd %hd"); missing ones are 0.
RGBi ParseColorDecimal(const char* text);
// Three two-digit hexadecimal numbers at offsets 0, 2 and 4 ("ff8000" is (255, 128, 0)); a
// component not present in the text is 0, one of a single digit that digit, one that is not
// hexadecimal 0.
RGBi ParseColorHex(const char* text);

class StructVisitorGML : public XMLVisitor
{
public:
    explicit StructVisitorGML(koStructureArray* target);
    ~StructVisitorGML() override;

    void BeginDocument() override { m_state = 0; }
    void EndDocument() override { m_state = 0; }
    void StartElement(const char* name, const XmlAttributeList& atts) override;
    void EndElement(const char* name) override;
    void CharacterData(const char* s, int length) override
    {
        // Inside a level's list of edges, and inside an edge, no text is ever used.
        if (m_state != 3 && m_state != 5)
            m_text.append(s, static_cast<size_t>(length));
    }

private:
    void StartBuildingPart(const char* name, const XmlAttributeList& atts);
    void StartFencePart(const char* name, const XmlAttributeList& atts);
    void EndBuildingPart(const char* name);
    void AppendCurrent(); // the current structure goes to the array
    const koString* MaterialNamed(const char* name);

    std::string m_text;
    int m_state = 0;
    koStructureArray* m_target;
    koStructure* m_current = nullptr; // not yet appended; owned by the visitor until it is
    koBuilding* m_building = nullptr;
    koStructInstance* m_instance = nullptr;
    koFence* m_fence = nullptr;
    koLevel* m_level = nullptr;
    koEdge* m_edge = nullptr;
    int m_levelCounter = 0;
    int m_edgeCounter = 0;
    std::string m_lastMaterialText;
    const koString* m_lastMaterial = nullptr;
};

class StructureVisitor : public XMLVisitor
{
public:
    explicit StructureVisitor(koStructureArray* target);
    ~StructureVisitor() override;

    void BeginDocument() override;
    void EndDocument() override { BeginDocument(); }
    void StartElement(const char* name, const XmlAttributeList& atts) override;
    void EndElement(const char* name) override;
    void CharacterData(const char* s, int length) override;

    struct Context
    {
        koStructure* structure; // null for contexts without one
        const char* type;       // "top", "structures", "structure", "shapes", "dummy"
        RGBi wallColor;
    };

private:
    void Push(koStructure* structure, const char* type);
    void StartStructurePart(Context& context, const char* name, const XmlAttributeList& atts);
    void StartShape(koBuilding* building, const char* name, const XmlAttributeList& atts);
    void ClearContexts();

    std::string m_text;
    std::vector<Context> m_contexts;    // the depth is their number
    std::vector<bool> m_elementPushed;  // per open element: whether it pushed a context
    koStructureArray* m_target;
};

// A GML structure file looked at without parsing its structures: where each structure element
// lies in the text and the earth extent its parsed structure will have, so that a caller can
// file structures by place and parse each one only when it is needed.
struct StructureFileIndex
{
    struct Entry
    {
        int kind = 0;                // ST_BUILDING, ST_FENCE or ST_INSTANCE
        size_t begin = 0, end = 0;   // the element's bytes in the text
        bool hasExtent = false;      // GetBoundingRect's result once parsed
        DRect2 extent;
        // What the paging sorts by: a building's first footprint, when it has a level (its area
        // centroid), a placed model's location, a fence's path.
        bool hasLevel = false;
        DPoint2 reference;
        DLine2 path;
    };
    std::string text;       // the whole file, uncompressed
    size_t rootEnd = 0;     // end of the root's start tag (declaration and namespace declarations)
    size_t headEnd = 0;     // start of the first structure element
    std::vector<Entry> entries;
    std::vector<std::string> materials; // edge material names, in the order the file first uses them
};

// Reads the file and indexes it. False when the file cannot be read or holds anything the quick
// look does not handle (the older form, comments, entities in coordinates, anything unusual):
// then it is to be read whole with koStructureArray::ReadStructureFile.
bool IndexStructureFile(const char* path, StructureFileIndex& index);
// Indexes a text held in memory (as IndexStructureFile, without the file).
bool IndexStructureText(StructureFileIndex& index);
// Reads what comes before the first structure (the projection, any other element) into the
// array and makes the shared names of the edge materials, as the whole read would. False,
// logged, on a malformed head.
bool ReadStructureFileHead(koStructureArray* target, const StructureFileIndex& index);
// Parses one indexed structure with the target's factories; the caller owns the result. Null,
// logged, when the element does not parse or yields no structure.
koStructure* ReadIndexedStructure(koStructureArray* factories, const StructureFileIndex& index, size_t entry);
