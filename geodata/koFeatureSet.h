// SPDX-License-Identifier: MIT
#pragma once
// A feature set: the in-memory form of a vector data file. Entities of one geometry kind (the
// five classes of koFeatureGeom.h) and beside them a table of attribute records held column by
// column (Field), one record per entity, each with a flag byte (bit 0: selected). Record i
// belongs to entity i: every operation that adds or removes entities keeps the columns and the
// flags at the entity count.
//
// Shapefiles go through shapelib; the caller of LoadGeomFromSHP/WriteGeomToSHP opens and closes
// the handle. OGR sources are read through a layer the loader opened (koFeatureLoader.h).
#include "geodata/MathTypes.h"
#include "geodata/ProgressCallback.h"
#include "geodata/koArray.h"
#include "geodata/koProjection.h"
#include "geodata/koString.h"
#include "geodata/koTagArray.h"

#include <shapefil.h>

#include <vector>

class OGRCoordinateTransformation;
class OGRLayer;

// The value type of a column, stored as an int.
enum FieldType
{
    FieldBool = 0,
    FieldShort = 1,
    FieldInt = 2,
    FieldFloat = 3,
    FieldDouble = 4,
    FieldString = 5,
};

// One attribute column. Only the value list of the column's type is used; value i belongs to
// record i. No operation checks the record index: callers pass indices below the value count.
class Field
{
public:
    Field(const char* fieldName, int fieldType);
    ~Field() = default;

    // Appends false, 0, 0, 0.0f, 0.0 or "" and returns its index; -1 when the list cannot grow
    // or the type code is not 0 to 5.
    int AppendDefault();
    // Sets the number of values to n; new cells are false, 0 or "".
    void ResizeValues(int n);
    // Number of values of the list of the column's type.
    int ValueCount() const;

    // int: the value; short: its low 16 bits; float and double: converted. Bool and string
    // columns are left unchanged.
    void SetFromInt(int record, int value);
    // double: the value; float: rounded; int: truncated toward zero, clamped to the int range
    // (NaN gives 0); short: the same int, then cut to its low 16 bits. Bool and string columns
    // are left unchanged.
    void SetFromDouble(int record, double value);
    // bool 0 or 1; short the value; int its low 16 bits; float and double truncated (clamped to
    // the int range, NaN 0), then cut to 16 bits; a string column leaves the output untouched.
    void GetAsShort(int record, short& out) const;
    // bool 0.0 or 1.0; short, int converted; float the value; double rounded; a string column
    // leaves the output untouched.
    void GetAsFloat(int record, float& out) const;
    // "true"/"false", "%d", "%f", "%lf" or the string itself.
    void FormatValue(int record, koString& out) const;

    int type;     // a FieldType code
    int width;    // DBF width in characters
    int decimals; // DBF digits after the point
    koString name;
    koArray<bool> bools;
    koArray<short> shorts;
    koArray<int> ints;
    koArray<float> floats;
    koArray<double> doubles;
    std::vector<koString> strings;
};

// The C++ conversion of a double to int is undefined out of range: values beyond the int range
// are clamped, NaN gives 0.
int ClampDoubleToInt(double value);

class koFeatureSet
{
public:
    koFeatureSet();
    virtual ~koFeatureSet();
    koFeatureSet(const koFeatureSet&) = delete;
    koFeatureSet& operator=(const koFeatureSet&) = delete;

    // --- Geometry, implemented by each geometry class (koFeatureGeom.h) ---

    // Replaces (point classes) or extends (the others) the entities with the shapes of an open
    // shapefile. Records and columns are left to the caller (LoadFromSHP).
    virtual void LoadGeomFromSHP(SHPHandle hSHP, ProgressCallback progress) = 0;
    virtual int GetEntityCount() const = 0;
    virtual void ReserveEntities(int n) = 0;
    // Extent of all entities; false, with the rectangle untouched, when no entity has a
    // coordinate.
    virtual bool GetBoundingRect(DRect2& rect) const = 0;
    // Adds the offset to x and y of every coordinate; with selectedOnly only selected entities.
    virtual void OffsetGeometry(const DPoint2& offset, bool selectedOnly) = 0;
    // Transforms x and y of every coordinate in place, one point per call; true when every
    // coordinate transformed.
    virtual bool TransformGeometry(OGRCoordinateTransformation* transform, ProgressCallback progress) = 0;
    // Appends copies of the other set's entities (those it holds when the call begins) and one
    // default record for each; false, with nothing changed, for a set of another class.
    virtual bool AppendFromSet(const koFeatureSet& other) = 0;
    // Total number of polyline vertices (0 but for the polyline classes).
    virtual int CountVertices() const { return 0; }
    // True when the entity lies strictly inside the rectangle.
    virtual bool EntityLiesInsideRect(int entity, const DRect2& rect) const = 0;
    virtual void CopyGeometry(int from, int to) = 0;
    // Appends every entity to an open shapefile of the class's shape type.
    virtual void WriteGeomToSHP(SHPHandle hSHP, ProgressCallback progress) const = 0;
    // Sets the number of entities (new ones empty, or points at (0, 0)); the records follow.
    virtual void SetEntityCount(int n) = 0;
    // The shapefile shape type the class reads and writes (SHPT_POINT, ...).
    virtual int ShapeType() const = 0;

    // --- Records and columns ---

    // Deletes every column.
    void DiscardFields();
    // One default value in every column, then a flag byte 0.
    void AppendRecord();
    // Appends a column with the defaults of its type and one value per entity; the width
    // argument is used only for FieldString. Returns its index, or -1.
    int AppendField(const char* fieldName, int fieldType, int fieldWidth = 0);
    // Index of the first column named so (ignoring case), or -1.
    int FieldIndex(const char* fieldName) const;
    // The text form of a cell; a bad column index is logged and leaves out unchanged.
    void FormatValue(int record, int column, koString& out) const;
    void PutShortAt(int record, int column, short value);
    void PutFloatAt(int record, int column, double value);
    // 0 for a string column.
    short ShortAt(int record, int column) const;
    float FloatAt(int record, int column) const;

    int NumFields() const { return _fields.GetSize(); }
    Field* GetField(int i) { return _fields[i]; }
    const Field* GetField(int i) const { return _fields[i]; }
    int NumRecords() const { return _flags.GetSize(); }
    bool IsSelected(int record) const { return (_flags[record] & 1) != 0; }
    void Select(int record, bool on);
    unsigned char GetFlags(int record) const { return _flags[record]; }
    void SetFlags(int record, unsigned char flags) { _flags[record] = flags; }

    // Sizes every column and the record flags to the entity count: new cells are defaults,
    // records beyond the entities are dropped.
    void MatchRecordsToEntities();

    int GetGeomType() const { return _geomType; }
    koProjection& GetProjection() { return _projection; }
    const koProjection& GetProjection() const { return _projection; }
    void SetProjection(const koProjection& projection) { _projection = projection; }
    const koString& GetFilename() const { return _fileName; }
    void SetFilename(const char* fileName) { _fileName = fileName; }
    koTagArray& GetProperties() { return _properties; }
    const koTagArray& GetProperties() const { return _properties; }

    // --- Files (koFeatureSetFiles.cpp) ---

    // Reads the shapefile's geometry into this set, then its ".prj" and its DBF table; one
    // record flag per entity. False when the shapefile does not open.
    bool LoadFromSHP(const char* fileName, ProgressCallback progress = nullptr);
    // Opens a shapefile (UTF-8 name) for reading through files that know their position, so
    // that the seek before each record costs no system call when the records follow each other;
    // null when it does not open. The caller closes it (SHPClose).
    static SHPHandle OpenSHPForReading(const char* fileName);
    // Reads the DBF beside the shapefile (".dbf" or ".DBF") into new columns, its texts (and
    // field names) recoded to UTF-8 from the code page the table declares (its language driver
    // id or a ".cpg" beside it). False when there is none.
    bool LoadDataFromDBF(const char* shapefileName, ProgressCallback progress = nullptr);
    void ReadDBFFields(DBFHandle hDBF);
    // Each entity takes the record of the shape it was read from.
    void ReadDBFRecords(DBFHandle hDBF, ProgressCallback progress = nullptr);
    // Reads every feature of the layer; always true.
    bool LoadFromOGR(OGRLayer* layer, ProgressCallback progress = nullptr);

    // Writes the whole set as a shapefile: ".shp"/".shx" geometry, the ".dbf" table (UTF-8,
    // declared in a ".cpg") and, when the set has a projection, the ".prj". False (logged) when a
    // file cannot be written.
    bool SaveToSHP(const char* fileName, ProgressCallback progress = nullptr) const;
    // Writes the columns and records as the DBF beside the shapefile name. Column widths are
    // widened where the values need it, so that no value is cut.
    bool WriteDataToDBF(const char* shapefileName) const;

    // The shape each entity was read from (by LoadGeomFromSHP), or -1 for entities made
    // otherwise. A multi-part polyline gives several entities of one shape; a skipped polygon
    // shape gives none.
    int ShapeIndexOf(int entity) const;

protected:
    // For the shapefile readers: entity e came from shape s.
    void NoteShapeIndex(int entity, int shape);
    void ClearShapeIndices() { _shapeOfEntity.Empty(); }

    int _geomType = 100; // wkbNone
    koArray<unsigned char> _flags;
    koOwningArray<Field> _fields;
    koProjection _projection;
    koString _fileName;
    koTagArray _properties;

private:
    koArray<int> _shapeOfEntity;
};

// The name of a shapefile shape type code ("POINT", "ARC", ..., "Unknown").
koString ShapeTypeName(int shapeType);
// The shapefile name without its last four characters, followed by ".dbf".
koString DbfFileNameFor(const char* shapefileName);
