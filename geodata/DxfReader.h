// SPDX-License-Identifier: MIT
#pragma once
// DxfReader: the geometry of an ASCII DXF drawing. Every group is two lines, an integer group
// code and a value. The reader takes the layer table of the TABLES section and the POINT, TEXT,
// LINE, POLYLINE (with its VERTEX entities), LWPOLYLINE and 3DFACE entities of the ENTITIES
// section into two lists that the caller owns; other sections are skipped. Numbers are read under
// the C locale whatever the caller's is. A parse error ends the read with the message and the
// line number in the error text.
#include "geodata/MathTypes.h"
#include "geodata/ProgressCallback.h"
#include "geodata/koString.h"

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

// One group as read: the code and the value line with white space stripped at both ends.
struct DxfGroup
{
    int code = 0;
    koString value;
};

struct DxfLayerRecord
{
    koString name;
    short red = 0, green = 0, blue = 0;
};

struct DxfEntityRecord
{
    std::vector<DPoint3> points;
    // 0 point (POINT, TEXT), 1 open polyline (LINE, open POLYLINE or LWPOLYLINE), 2 closed
    // polyline (group 70 with bit 1), 3 face (3DFACE).
    int type = 0;
    koString text; // group 1 of a TEXT
    int layer = 0; // index in the layer list
};

class DxfReader
{
public:
    // Stores the file name (UTF-8) and the caller's lists; nothing is read yet.
    DxfReader(const char* fileName, std::vector<DxfEntityRecord>& entities, std::vector<DxfLayerRecord>& layers);
    ~DxfReader();
    DxfReader(const DxfReader&) = delete;
    DxfReader& operator=(const DxfReader&) = delete;

    // Reads the whole file, appending to the two lists (what was appended before a failure stays).
    // The progress callback gets the percentage of the file read every 200 groups of the entity
    // section; a true result cancels. False on any failure, with the error text set when the
    // failure happened while parsing.
    bool Read(ProgressCallback progress = nullptr);
    koString GetErrorText() const { return _errorText; }

private:
    bool ReadGroup(DxfGroup& group);
    // The group just read is read again by the next ReadGroup (and its lines counted again).
    void PushBack(const DxfGroup& group);
    bool NextTextLine(std::string& line); // one whole line, its end of line removed
    void SkipSection();
    void ReadTables();
    void ReadLayerEntry();
    int LayerIndex(const koString& name);
    void ReadEntities(ProgressCallback progress);
    void ReadPoint(bool text);
    void ReadLine();
    void ReadPolyline();
    void ReadVertex(DxfEntityRecord& polyline);
    void ReadLwPolyline();
    void Read3DFace();

    std::vector<DxfEntityRecord>* _entities;
    std::vector<DxfLayerRecord>* _layers;
    koString _fileName;
    FILE* _file = nullptr;
    int _lineNumber = 0;
    int _groupCounter = 0;
    long long _fileSize = 0;
    koString _errorText;

    std::string _line;            // the line being parsed
    std::vector<char> _buffer;    // file bytes read ahead of the lines
    size_t _bufferPos = 0, _bufferEnd = 0;
    long long _consumed = 0;      // bytes of the file taken as lines
    DxfGroup _pending;            // a group handed back by PushBack
    bool _hasPending = false;
    std::unordered_map<std::string, int> _layerByName; // first layer of each name
};
