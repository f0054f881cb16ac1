// SPDX-License-Identifier: MIT
// The ASCII DXF reader. Entity and table readers end at the code-0 group that starts the next
// item and hand it back (PushBack), so that their caller reads it again with the same line number.
#include "geodata/DxfReader.h"

#include "geodata/DebugLog.h"
#include "geodata/FileHelpers.h"
#include "geodata/LocaleGuard.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{
// A parse error raised inside the reader and caught by Read.
struct DxfError
{
    const char* message;
};

[[noreturn]] void Raise(const char* message)
{
    throw DxfError{message};
}

// Compares with ASCII characters only, so the bytes of a UTF-8 name are not taken for space,
// whatever the locale.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// [begin, end) of the text with white space stripped at both ends.
void Strip(const std::string& text, const char*& begin, const char*& end)
{
    begin = text.data();
    end = begin + text.size();
    while (begin < end && IsSpace(*begin))
        ++begin;
    while (end > begin && IsSpace(end[-1]))
        --end;
}

// An optional sign then decimal digits; the empty text passes (and reads as 0).
bool IsIntegerText(const char* begin, const char* end)
{
    // This test is needed before ToInt: "12a" is refused here, whereas strtol would read it as 12.
    if (begin < end && (*begin == '+' || *begin == '-'))
        ++begin;
    for (; begin < end; ++begin)
        if (*begin < '0' || *begin > '9')
            return false;
    return true;
}

// strtol stops at the limits of long and the two tests narrow that to int, so 3000000000 gives
// INT_MAX whether long has 32 or 64 bits. Text without digits gives 0.
int ToInt(const char* text)
{
    errno = 0;
    const long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

double ToDouble(const koString& text)
{
    return std::strtod(text.c_str(), nullptr);
}

// Layer colours of the DXF colour numbers 1 to 7; every other number is grey.
void ColourFor(int number, DxfLayerRecord& layer)
{
    static const short colours[7][3] = {{255, 0, 0},   {255, 255, 0}, {0, 255, 0},    {0, 255, 255},
                                        {0, 0, 255},   {255, 0, 255}, {255, 255, 255}};
    if (number >= 1 && number <= 7)
    {
        layer.red = colours[number - 1][0];
        layer.green = colours[number - 1][1];
        layer.blue = colours[number - 1][2];
    }
    else
        layer.red = layer.green = layer.blue = 128;
}
} // namespace

// Layers already in the caller's list are indexed first, so a name met in the file resolves to the
// existing layer. When a name occurs twice, emplace keeps the first index.
DxfReader::DxfReader(const char* fileName, std::vector<DxfEntityRecord>& entities, std::vector<DxfLayerRecord>& layers)
    : _entities(&entities), _layers(&layers), _fileName(fileName)
{
    for (size_t i = 0; i < layers.size(); ++i)
        _layerByName.emplace(layers[i].name.c_str(), static_cast<int>(i));
}

DxfReader::~DxfReader()
{
    if (_file)
        std::fclose(_file);
}

bool DxfReader::Read(ProgressCallback progress)
{
    if (_fileName.IsEmpty())
        return false;
    // The position, line count and pushed-back group are reset, so a further Read starts from the
    // top of the file, though it appends to the lists again.
    _lineNumber = 0;
    _hasPending = false;
    _buffer.resize(1 << 16);
    _bufferPos = _bufferEnd = 0;
    _consumed = 0;
    _file = OpenUtf8File(_fileName.c_str(), "r");
    if (!_file)
        return false;
    _groupCounter = 0;
    // The size is the divisor of the progress percentage, so an empty file, or a stream that
    // cannot seek, ends here with false and sets no error text.
    if (fseeko(_file, 0, SEEK_END) != 0 || (_fileSize = ftello(_file)) < 1 || fseeko(_file, 0, SEEK_SET) != 0)
    {
        std::fclose(_file);
        _file = nullptr;
        return false;
    }

    LocaleGuard guard; // coordinates are written with a decimal point
    bool ok = true;
    try
    {
        DxfGroup group;
        // Each pass handles one section. Running out of groups between sections ends the loop just
        // as an EOF group does, and the result is still true.
        while (ReadGroup(group))
        {
            if (group.code != 0)
                Raise("Expecting section, but none encountered.");
            if (group.value == "EOF")
                break;
            if (group.value != "SECTION")
                Raise("Expecting section, but none encountered.");
            if (!ReadGroup(group))
                Raise("Unexpected end of file found.");
            if (group.code != 2)
                Raise("Expecting section type, but none encountered.");
            if (group.value == "TABLES")
                ReadTables();
            else if (group.value == "ENTITIES")
                ReadEntities(progress);
            else
                SkipSection();
        }
    }
    catch (const DxfError& error)
    {
        // _lineNumber is the last line read: for an unreadable code that is the code line itself,
        // for a group of the wrong kind its value line.
        _errorText.Sprintf("DXF Parse Error: %s\nLine = %d\n", error.message, _lineNumber);
        ok = false;
    }
    catch (const std::bad_alloc&)
    {
        _errorText.Sprintf("DXF Parse Error: Unknown parse error.\nLine = %d\n", _lineNumber);
        ok = false;
    }
    std::fclose(_file);
    _file = nullptr;
    return ok;
}

// Joins pieces until a line end arrives, so a line may straddle two fills of the buffer or be
// longer than it. The line end stays in the text, and ReadGroup strips it later. A last line
// without one is still returned; false means nothing was left.
bool DxfReader::NextTextLine(std::string& line)
{
    line.clear();
    for (;;)
    {
        if (_bufferPos == _bufferEnd)
        {
            _bufferPos = 0;
            _bufferEnd = std::fread(_buffer.data(), 1, _buffer.size(), _file);
            if (_bufferEnd == 0)
                return !line.empty();
        }
        const char* start = _buffer.data() + _bufferPos;
        const size_t available = _bufferEnd - _bufferPos;
        const void* newline = std::memchr(start, '\n', available);
        const size_t take = newline ? static_cast<size_t>(static_cast<const char*>(newline) - start) + 1 : available;
        line.append(start, take);
        _bufferPos += take;
        // Counts the bytes handed out, not the up to 65536 read ahead, so the percentage follows
        // the parse.
        _consumed += static_cast<long long>(take);
        if (newline)
            return true;
    }
}

bool DxfReader::ReadGroup(DxfGroup& group)
{
    if (_hasPending)
    {
        _hasPending = false;
        group = _pending;
        _lineNumber += 2;
        return true;
    }
    // The end of the file is a normal end only before a code line; after one, the missing value is
    // an error.
    if (!NextTextLine(_line))
        return false;
    ++_lineNumber;
    const char* begin = nullptr;
    const char* end = nullptr;
    Strip(_line, begin, end);
    if (!IsIntegerText(begin, end))
        Raise("Non-numeric code encountered.");
    // The code is converted before the next NextTextLine, which overwrites _line and with it what
    // begin and end point to. A blank code line counts as 0.
    group.code = begin == end ? 0 : ToInt(std::string(begin, end).c_str());

    if (!NextTextLine(_line))
        Raise("Unexpected end of line encountered.");
    ++_lineNumber;
    Strip(_line, begin, end);
    const int length = static_cast<int>(end - begin);
    if (length == 0)
        group.value.ResetToEmpty();
    else
    {
        // The value's buffer is reused from group to group.
        group.value.PrepareOverwrite(length);
        char* out = group.value.WritableBuffer(length);
        std::memcpy(out, begin, static_cast<size_t>(length));
        out[length] = '\0';
        group.value.UpdateLength();
    }
    return true;
}

void DxfReader::PushBack(const DxfGroup& group)
{
    _pending = group;
    _hasPending = true;
    _lineNumber -= 2;
}

void DxfReader::SkipSection()
{
    DxfGroup group;
    while (ReadGroup(group))
        if (group.code == 0 && group.value == "ENDSEC")
            return;
    Raise("Unable to find end of section.");
}

void DxfReader::ReadTables()
{
    DxfGroup group;
    while (ReadGroup(group))
    {
        // The header of the layer table gives LAYER under code 2 and is passed over here; the
        // entries themselves come under code 0 and go to ReadLayerEntry.
        if (group.code != 0)
            continue;
        if (group.value == "ENDSEC")
            return;
        if (group.value == "LAYER")
            ReadLayerEntry();
    }
}

void DxfReader::ReadLayerEntry()
{
    DxfLayerRecord layer;
    ColourFor(7, layer); // an entry without a colour number is white, the DXF default
    DxfGroup group;
    while (ReadGroup(group))
    {
        if (group.code == 0)
        {
            // The entry is complete only when the next item begins, so it is stored here. A
            // repeated name still gets its own record, but emplace leaves the name pointing at the
            // first.
            _layers->push_back(layer);
            _layerByName.emplace(layer.name.c_str(), static_cast<int>(_layers->size()) - 1);
            PushBack(group);
            return;
        }
        if (group.code == 2)
            layer.name = group.value;
        else if (group.code == 62)
            ColourFor(ToInt(group.value.c_str()), layer);
    }
}

// Entities may name a layer that no table entry described; it is then added with a fixed colour.
// The reader only appends to the list, so indexes already stored in entities stay right.
int DxfReader::LayerIndex(const koString& name)
{
    const auto found = _layerByName.find(name.c_str());
    if (found != _layerByName.end())
        return found->second;
    DxfLayerRecord layer;
    layer.name = name;
    layer.red = 240;
    layer.green = 200;
    layer.blue = 220;
    _layers->push_back(layer);
    const int index = static_cast<int>(_layers->size()) - 1;
    _layerByName.emplace(name.c_str(), index);
    return index;
}

// Known items go to their reader, which hands back the code-0 group that ended it, so this loop
// sees that group next; a polyline closed by SEQEND hands back nothing. Groups with other codes
// are ignored here: they follow a SEQEND or belong to an unknown entity.
void DxfReader::ReadEntities(ProgressCallback progress)
{
    DxfGroup group;
    for (;;)
    {
        if (!ReadGroup(group))
            Raise("Unable to find end of section.");
        if (group.code == 0)
        {
            if (group.value == "ENDSEC")
                return;
            if (group.value == "POLYLINE")
                ReadPolyline();
            else if (group.value == "POINT")
                ReadPoint(false);
            else if (group.value == "LINE")
                ReadLine();
            else if (group.value == "LWPOLYLINE")
                ReadLwPolyline();
            else if (group.value == "3DFACE")
                Read3DFace();
            else if (group.value == "TEXT")
                ReadPoint(true);
            else
                GlobalLog.Logf("Unknown ent type: %s\n", group.value.c_str());
        }
        // Counts passes of this loop: a known entity is one pass however many groups it holds,
        // while each group of an unknown one is a pass.
        if (++_groupCounter >= 200)
        {
            _groupCounter = 0;
            if (progress)
            {
                const int percent = static_cast<int>(_consumed * 100 / _fileSize);
                if (progress(percent))
                    Raise("Cancelled by user.");
            }
        }
    }
}

void DxfReader::ReadPoint(bool text)
{
    DxfEntityRecord entity;
    bool haveLayer = false, haveX = false, haveY = false;
    DPoint3 p;
    DxfGroup group;
    while (ReadGroup(group))
    {
        switch (group.code)
        {
        case 0:
            // A point is stored only with a layer, x and y; z is optional. One lacking any of the
            // three is dropped without a message.
            if (haveLayer && haveX && haveY)
            {
                entity.type = 0;
                entity.points.push_back(p);
                _entities->push_back(std::move(entity));
            }
            PushBack(group);
            return;
        case 1:
            if (text)
                entity.text = group.value;
            break;
        case 8: entity.layer = LayerIndex(group.value); haveLayer = true; break;
        case 10: p.x = ToDouble(group.value); haveX = true; break;
        case 20: p.y = ToDouble(group.value); haveY = true; break;
        case 30: p.z = ToDouble(group.value); break;
        default: break;
        }
    }
    Raise("Unable to find end of point entity.");
}

void DxfReader::ReadLine()
{
    DxfEntityRecord entity;
    double c[6] = {};
    unsigned seen = 0; // bit k: coordinate k read (10, 20, 30, 11, 21, 31)
    bool haveLayer = false;
    DxfGroup group;
    while (ReadGroup(group))
    {
        int k = -1;
        switch (group.code)
        {
        case 0:
            // 0x3f is all six bits, so both ends need x, y and z: without code 31, seen is 0x1f
            // and the line is dropped.
            if (haveLayer && seen == 0x3f)
            {
                entity.type = 1;
                entity.points.emplace_back(c[3], c[4], c[5]);
                entity.points.emplace_back(c[0], c[1], c[2]);
                _entities->push_back(std::move(entity));
            }
            PushBack(group);
            return;
        case 8: entity.layer = LayerIndex(group.value); haveLayer = true; break;
        case 10: k = 0; break;
        case 20: k = 1; break;
        case 30: k = 2; break;
        case 11: k = 3; break;
        case 21: k = 4; break;
        case 31: k = 5; break;
        default: break;
        }
        if (k >= 0)
        {
            c[k] = ToDouble(group.value);
            seen |= 1u << k;
        }
    }
    Raise("Unable to find end of polyline entity.");
}

void DxfReader::ReadPolyline()
{
    DxfEntityRecord entity;
    entity.type = 1;
    bool haveLayer = false;
    DxfGroup group;
    // Captures by reference, so it stores the entity as filled by the time of the call. It moves
    // the entity out, which is why both callers return without touching it again.
    auto finish = [&] {
        if (haveLayer && !entity.points.empty())
            _entities->push_back(std::move(entity));
    };
    while (ReadGroup(group))
    {
        if (group.code == 0)
        {
            if (group.value == "VERTEX")
            {
                // ReadVertex consumes the vertex's own groups, its layer included, so the polyline
                // keeps the layer from its own header. The item after the vertex is handed back
                // for the next pass.
                ReadVertex(entity);
                continue;
            }
            if (group.value == "SEQEND")
            {
                finish();
                return;
            }
            // Any other item ends a polyline that lacks its SEQEND; the item is read again.
            finish();
            PushBack(group);
            return;
        }
        if (group.code == 8)
        {
            entity.layer = LayerIndex(group.value);
            haveLayer = true;
        }
        else if (group.code == 70)
            entity.type = (ToInt(group.value.c_str()) & 1) ? 2 : 1;
    }
    Raise("Unable to find end of polyline entity.");
}

void DxfReader::ReadVertex(DxfEntityRecord& polyline)
{
    DPoint3 p;
    bool haveX = false, haveY = false;
    DxfGroup group;
    while (ReadGroup(group))
    {
        switch (group.code)
        {
        case 0:
            if (haveX && haveY)
                polyline.points.push_back(p);
            PushBack(group);
            return;
        case 10: p.x = ToDouble(group.value); haveX = true; break;
        case 20: p.y = ToDouble(group.value); haveY = true; break;
        case 30: p.z = ToDouble(group.value); break;
        default: break;
        }
    }
    Raise("Unable to find end of vertex entity.");
}

void DxfReader::ReadLwPolyline()
{
    DxfEntityRecord entity;
    entity.type = 1;
    bool haveLayer = false;
    // Groups 38 (elevation) and 70 (flags) are optional and default to 0.
    double elevation = 0.0;
    // Code 10 opens a vertex and code 20 completes the oldest one still waiting, so 10=1, 20=2,
    // 10=3, 20=4 gives (1, 2) and (3, 4). A 20 with no vertex waiting is ignored. hasY must stay
    // as long as the points, one flag for each.
    size_t nextWithoutY = 0; // vertices before this one have their y
    std::vector<bool> hasY;
    DxfGroup group;
    while (ReadGroup(group))
    {
        switch (group.code)
        {
        case 0:
            if (haveLayer && !entity.points.empty())
            {
                // The elevation is applied only now because group 38 may come after the vertices.
                for (size_t k = 0; k < entity.points.size(); ++k)
                    if (hasY[k])
                        entity.points[k].z = elevation;
                _entities->push_back(std::move(entity));
            }
            PushBack(group);
            return;
        case 8: entity.layer = LayerIndex(group.value); haveLayer = true; break;
        case 10:
            entity.points.emplace_back(ToDouble(group.value), 0.0, 0.0);
            hasY.push_back(false);
            break;
        case 20:
            if (nextWithoutY < entity.points.size())
            {
                entity.points[nextWithoutY].y = ToDouble(group.value);
                hasY[nextWithoutY++] = true;
            }
            break;
        case 38: elevation = ToDouble(group.value); break;
        // Only the lowest bit decides: flags 129 give a closed polyline, 128 an open one.
        case 70: entity.type = (ToInt(group.value.c_str()) & 1) ? 2 : 1; break;
        default: break;
        }
    }
    Raise("Unable to find end of lwpolyline entity.");
}

void DxfReader::Read3DFace()
{
    DxfEntityRecord entity;
    DPoint3 corner[4];
    bool haveLayer = false;
    DxfGroup group;
    while (ReadGroup(group))
    {
        const int code = group.code;
        if (code == 0)
        {
            if (haveLayer)
            {
                entity.type = 3;
                // Three corners are stored in any case and the fourth only if it differs from the
                // third, since DXF writes a triangle by repeating its third corner.
                entity.points.assign(corner, corner + 3);
                if (corner[3] != corner[2])
                    entity.points.push_back(corner[3]);
                _entities->push_back(std::move(entity));
            }
            PushBack(group);
            return;
        }
        // In the coordinate codes the last digit is the corner and the tens are the axis: 21 sets
        // y of corner[1], 32 sets z of corner[2].
        if (code == 8)
        {
            entity.layer = LayerIndex(group.value);
            haveLayer = true;
        }
        else if (code >= 10 && code <= 13)
            corner[code - 10].x = ToDouble(group.value);
        else if (code >= 20 && code <= 23)
            corner[code - 20].y = ToDouble(group.value);
        else if (code >= 30 && code <= 33)
            corner[code - 30].z = ToDouble(group.value);
    }
    Raise("Unable to find end of polyline entity.");
}
