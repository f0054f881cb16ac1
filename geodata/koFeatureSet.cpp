// SPDX-License-Identifier: MIT
// Attribute columns and the record side of a feature set; the file readers and writers are in
// koFeatureSetFiles.cpp.
#include "geodata/koFeatureSet.h"

#include "geodata/DebugLog.h"

#include <climits>
#include <cmath>
#include <strings.h>

namespace
{
// Row i of the table below belongs to FieldType code i, so its rows must stay in the enum's order.
struct FieldDefaults
{
    int width;
    int decimals;
};

// Width and decimals of each type code; the string width is the caller's.
const FieldDefaults kDefaults[6] = {{1, 0}, {6, 0}, {10, 0}, {8, 6}, {12, 12}, {0, 0}};

// Low 16 bits in two's complement.
short LowBits(int value)
{
    // Going through unsigned keeps the masking well defined for negative values: 70000 gives 4464
    // and 40000 gives -25536.
    return static_cast<short>(static_cast<unsigned short>(static_cast<unsigned int>(value) & 0xffffu));
}
} // namespace

int ClampDoubleToInt(double value)
{
    // NaN fails both range comparisons below, so without this test it would reach the cast, which
    // is undefined for it.
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    // Only values strictly inside the int range get here; the fraction is dropped toward zero, so
    // -2.9 gives -2.
    return static_cast<int>(value);
}

// The width and decimals stay 0 until AppendField sets them, and the value lists start empty.
Field::Field(const char* fieldName, int fieldType)
    : type(fieldType), width(0), decimals(0), name(fieldName)
{
}

int Field::AppendDefault()
{
    switch (type)
    {
    case FieldBool: return bools.PushBack(false);
    case FieldShort: return shorts.PushBack(0);
    case FieldInt: return ints.PushBack(0);
    case FieldFloat: return floats.PushBack(0.0f);
    case FieldDouble: return doubles.PushBack(0.0);
    case FieldString: strings.emplace_back(); return static_cast<int>(strings.size()) - 1;
    default: return -1;
    }
}

// Sizes only the list that the current type selects. Code that changes the type of a filled column
// must empty the old list itself and then call this, as StoreWideIntegers does.
void Field::ResizeValues(int n)
{
    if (n < 0)
        n = 0;
    switch (type)
    {
    case FieldBool: bools.Resize(n); break;
    case FieldShort: shorts.Resize(n); break;
    case FieldInt: ints.Resize(n); break;
    case FieldFloat: floats.Resize(n); break;
    case FieldDouble: doubles.Resize(n); break;
    case FieldString: strings.resize(static_cast<size_t>(n)); break;
    default: break;
    }
}

int Field::ValueCount() const
{
    switch (type)
    {
    case FieldBool: return bools.GetSize();
    case FieldShort: return shorts.GetSize();
    case FieldInt: return ints.GetSize();
    case FieldFloat: return floats.GetSize();
    case FieldDouble: return doubles.GetSize();
    case FieldString: return static_cast<int>(strings.size());
    default: return 0;
    }
}

void Field::SetFromInt(int record, int value)
{
    switch (type)
    {
    case FieldShort: shorts[record] = LowBits(value); break;
    case FieldInt: ints[record] = value; break;
    case FieldFloat: floats[record] = static_cast<float>(value); break;
    case FieldDouble: doubles[record] = static_cast<double>(value); break;
    default: break;
    }
}

void Field::SetFromDouble(int record, double value)
{
    switch (type)
    {
    // Clamping comes first, then the cut: 70000.9 becomes 70000 and is stored as 4464, while 1e12
    // becomes INT_MAX, whose low 16 bits read as -1.
    case FieldShort: shorts[record] = LowBits(ClampDoubleToInt(value)); break;
    case FieldInt: ints[record] = ClampDoubleToInt(value); break;
    case FieldFloat: floats[record] = static_cast<float>(value); break;
    case FieldDouble: doubles[record] = value; break;
    default: break;
    }
}

void Field::GetAsShort(int record, short& out) const
{
    switch (type)
    {
    case FieldBool: out = bools[record] ? 1 : 0; break;
    case FieldShort: out = shorts[record]; break;
    case FieldInt: out = LowBits(ints[record]); break;
    case FieldFloat: out = LowBits(ClampDoubleToInt(floats[record])); break;
    case FieldDouble: out = LowBits(ClampDoubleToInt(doubles[record])); break;
    default: break;
    }
}

void Field::GetAsFloat(int record, float& out) const
{
    switch (type)
    {
    case FieldBool: out = bools[record] ? 1.0f : 0.0f; break;
    case FieldShort: out = static_cast<float>(shorts[record]); break;
    case FieldInt: out = static_cast<float>(ints[record]); break;
    case FieldFloat: out = floats[record]; break;
    case FieldDouble: out = static_cast<float>(doubles[record]); break;
    default: break;
    }
}

void Field::FormatValue(int record, koString& out) const
{
    switch (type)
    {
    case FieldBool: out = bools[record] ? "true" : "false"; break;
    case FieldShort: out.Sprintf("%d", static_cast<int>(shorts[record])); break;
    case FieldInt: out.Sprintf("%d", ints[record]); break;
    // "%f" prints six digits after the point, so 0.0000001 comes out as "0.000000".
    case FieldFloat: out.Sprintf("%f", static_cast<double>(floats[record])); break;
    case FieldDouble: out.Sprintf("%lf", doubles[record]); break;
    case FieldString: out = strings[static_cast<size_t>(record)]; break;
    default: break;
    }
}

koFeatureSet::koFeatureSet() = default;

koFeatureSet::~koFeatureSet()
{
    DiscardFields();
}

// Leaves the flags alone, so NumRecords still reports the old count afterwards.
void koFeatureSet::DiscardFields()
{
    for (int i = 0; i < _fields.GetSize(); ++i)
    {
        delete _fields[i];
        // Cleared so that the owning array holds no dangling pointer when it is shrunk below.
        _fields[i] = nullptr;
    }
    _fields.Resize(0);
}

// Adds no entity itself; it has to be paired with the addition of exactly one, or record i no
// longer belongs to entity i.
void koFeatureSet::AppendRecord()
{
    for (int i = 0; i < _fields.GetSize(); ++i)
        _fields[i]->AppendDefault();
    _flags.PushBack(0);
}

// LoadFromSHP calls this last, because reading the geometry adds entities without records and
// there may be no DBF table to fill them.
void koFeatureSet::MatchRecordsToEntities()
{
    const int n = GetEntityCount();
    for (int i = 0; i < _fields.GetSize(); ++i)
        _fields[i]->ResizeValues(n);
    _flags.Resize(n);
}

int koFeatureSet::AppendField(const char* fieldName, int fieldType, int fieldWidth)
{
    Field* field = nullptr;
    // A bad type still yields a column. ReadDBFRecords finds its first column by subtracting the
    // table's field count from the number of columns, so a skipped field would shift the others.
    if (fieldType < FieldBool || fieldType > FieldString)
    {
        GlobalLog.Logf("Attempting to add field '%s' of type 'invalid', adding an integer field instead.\n",
                       fieldName);
        field = new Field(fieldName, FieldInt);
        field->width = 1;
        field->decimals = 0;
    }
    else
    {
        field = new Field(fieldName, fieldType);
        field->width = fieldType == FieldString ? fieldWidth : kDefaults[fieldType].width;
        field->decimals = kDefaults[fieldType].decimals;
    }
    const int index = _fields.PushBack(field);
    // The array did not take the pointer, so the field is still owned here.
    if (index < 0)
    {
        delete field;
        return -1;
    }
    // Gives entities that already exist a default cell, so columns may be added before or after
    // the geometry.
    field->ResizeValues(GetEntityCount());
    return index;
}

// When names repeat, the later columns can be reached only by index.
int koFeatureSet::FieldIndex(const char* fieldName) const
{
    if (!fieldName)
        return -1;
    for (int i = 0; i < _fields.GetSize(); ++i)
        if (strcasecmp(_fields[i]->name.c_str(), fieldName) == 0)
            return i;
    return -1;
}

// Only the column is checked; the record must be below the column's value count.
void koFeatureSet::FormatValue(int record, int column, koString& out) const
{
    if (column < 0 || column >= _fields.GetSize())
    {
        GlobalLog.Logf("FeatureSet '%s' has %d fields, no field %d\n", _fileName.c_str(), _fields.GetSize(), column);
        return;
    }
    _fields[column]->FormatValue(record, out);
}

void koFeatureSet::PutShortAt(int record, int column, short value)
{
    _fields[column]->SetFromInt(record, value);
}

// Takes a double in spite of its name, so a double column keeps full precision; an int column
// given 2.9 stores 2.
void koFeatureSet::PutFloatAt(int record, int column, double value)
{
    _fields[column]->SetFromDouble(record, value);
}

short koFeatureSet::ShortAt(int record, int column) const
{
    // This start value is what a string column returns, since GetAsShort leaves its output
    // untouched there.
    short value = 0;
    _fields[column]->GetAsShort(record, value);
    return value;
}

float koFeatureSet::FloatAt(int record, int column) const
{
    float value = 0.0f;
    _fields[column]->GetAsFloat(record, value);
    return value;
}

// Changes bit 0 alone and keeps the other seven: flags 4 become 5 when selected and 4 again when
// deselected.
void koFeatureSet::Select(int record, bool on)
{
    if (on)
        _flags[record] = static_cast<unsigned char>(_flags[record] | 1u);
    else
        _flags[record] = static_cast<unsigned char>(_flags[record] & ~1u);
}

int koFeatureSet::ShapeIndexOf(int entity) const
{
    // Entities beyond the noted ones give -1 as well; ReadDBFRecords then falls back to the record
    // with the entity's own number.
    if (entity < 0 || entity >= _shapeOfEntity.GetSize())
        return -1;
    return _shapeOfEntity[entity];
}

// Noting shape 0 for entity 3 on an empty list first fills indices 0 to 2 with -1, so the list has
// no gap. Noting an entity again replaces its shape.
void koFeatureSet::NoteShapeIndex(int entity, int shape)
{
    if (entity < 0)
        return;
    // Entities made before the shapefile was read have no shape.
    while (_shapeOfEntity.GetSize() < entity)
        _shapeOfEntity.PushBack(-1);
    _shapeOfEntity.PutAt(entity, shape);
}

// The Z variant of a basic type is its code plus 10 and the M variant its code plus 20, as in 5,
// 15 and 25; 31 stands outside this pattern.
koString ShapeTypeName(int shapeType)
{
    switch (shapeType)
    {
    case 0: return "NULL";
    case 1: return "POINT";
    case 3: return "ARC";
    case 5: return "POLYGON";
    case 8: return "MULTIPOINT";
    case 11: return "POINTZ";
    case 13: return "ARCZ";
    case 15: return "POLYGONZ";
    case 18: return "MULTIPOINTZ";
    case 21: return "POINTM";
    case 23: return "ARCM";
    case 25: return "POLYGONM";
    case 28: return "MULTIPOINTM";
    case 31: return "MULTIPATCH";
    default: return "Unknown";
    }
}

// Cuts four characters without looking at them: "roads.shp" gives "roads.dbf". The name must have
// at least four, which WriteDataToDBF checks before calling. The extension is lower case even
// beside "ROADS.SHP", so the writer first removes an existing table in either case.
koString DbfFileNameFor(const char* shapefileName)
{
    koString name(shapefileName);
    return name.FirstChars(name.GetLength() - 4) + ".dbf";
}
