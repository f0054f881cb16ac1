// SPDX-License-Identifier: MIT
// Feature-set files: the shapefile with its DBF table and ".prj" (read and written through
// shapelib), and the features of an OGR layer.
#include "geodata/koFeatureGeom.h"

#include "geodata/DebugLog.h"
#include "geodata/FileHelpers.h"
#include "geodata/LocaleGuard.h"

#include <ogr_geometry.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
struct ShpCloser
{
    void operator()(SHPInfo* h) const { SHPClose(h); }
};
struct DbfCloser
{
    void operator()(DBFInfo* h) const { DBFClose(h); }
};
using ShpPtr = std::unique_ptr<SHPInfo, ShpCloser>;
using DbfPtr = std::unique_ptr<DBFInfo, DbfCloser>;

struct FeatureDeleter
{
    void operator()(OGRFeature* f) const { OGRFeature::DestroyFeature(f); }
};
using FeaturePtr = std::unique_ptr<OGRFeature, FeatureDeleter>;

// Files for shapelib that know their position: shapelib seeks before every record it reads, and a
// seek to where the file already is then costs no system call.
struct TrackedFile
{
    FILE* fp;
    long long position;
};

TrackedFile* Tracked(SAFile file)
{
    return reinterpret_cast<TrackedFile*>(file);
}

SAFile TrackedOpen(const char* name, const char* access)
{
    FILE* fp = OpenUtf8File(name, access);
    if (!fp)
        return nullptr;
    return reinterpret_cast<SAFile>(new TrackedFile{fp, 0});
}

SAOffset TrackedRead(void* p, SAOffset size, SAOffset count, SAFile file)
{
    TrackedFile* f = Tracked(file);
    const size_t n = std::fread(p, size, count, f->fp);
    f->position += static_cast<long long>(n * size);
    return n;
}

SAOffset TrackedWrite(void* p, SAOffset size, SAOffset count, SAFile file)
{
    TrackedFile* f = Tracked(file);
    const size_t n = std::fwrite(p, size, count, f->fp);
    f->position += static_cast<long long>(n * size);
    return n;
}

SAOffset TrackedSeek(SAFile file, SAOffset offset, int whence)
{
    TrackedFile* f = Tracked(file);
    if (whence == SEEK_SET && static_cast<long long>(offset) == f->position)
        return 0;
    if (fseeko(f->fp, static_cast<off_t>(offset), whence) != 0)
        return static_cast<SAOffset>(-1);
    f->position = ftello(f->fp);
    return 0;
}

SAOffset TrackedTell(SAFile file)
{
    return static_cast<SAOffset>(Tracked(file)->position);
}

int TrackedFlush(SAFile file)
{
    return std::fflush(Tracked(file)->fp);
}

int TrackedClose(SAFile file)
{
    TrackedFile* f = Tracked(file);
    const int result = std::fclose(f->fp);
    delete f;
    return result;
}

void LogShapelibError(const char* message)
{
    GlobalLog.Logf("%s\n", message);
}

const SAHooks& ReadHooks()
{
    static const SAHooks hooks = [] {
        SAHooks h;
        SASetupDefaultHooks(&h);
        h.FOpen = &TrackedOpen;
        h.FRead = &TrackedRead;
        h.FWrite = &TrackedWrite;
        h.FSeek = &TrackedSeek;
        h.FTell = &TrackedTell;
        h.FFlush = &TrackedFlush;
        h.FClose = &TrackedClose;
        h.Error = &LogShapelibError;
        return h;
    }();
    return hooks;
}

// The shapefile name without its four-character extension.
koString BaseName(const char* shapefileName)
{
    const koString name(shapefileName);
    return name.FirstChars(name.GetLength() - 4);
}

// The file beside a shapefile with the given lower-case extension, or its upper-case form when
// only that exists ("ROADS.SHP" beside "ROADS.DBF"). The lower-case name when neither exists.
koString SidecarName(const char* shapefileName, const char* lowerExtension)
{
    const koString lower = BaseName(shapefileName) + lowerExtension;
    if (CanOpenForReading(lower.c_str()))
        return lower;
    std::string upper(lowerExtension);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const koString other = BaseName(shapefileName) + upper.c_str();
    if (CanOpenForReading(other.c_str()))
        return other;
    return lower;
}

FieldType ColumnTypeForDbf(DBFFieldType type)
{
    switch (type)
    {
    case FTString: return FieldString;
    case FTInteger: return FieldInt;
    case FTDouble: return FieldDouble;
    case FTLogical: return FieldBool;
    default: return static_cast<FieldType>(6); // invalid: becomes an int column of width 1
    }
}

// DBF logicals: one character, T/t/Y/y true, anything else (F, N, ?, blank) false.
bool LogicalIsTrue(const char* text)
{
    if (!text)
        return false;
    while (*text == ' ')
        ++text;
    return *text == 'T' || *text == 't' || *text == 'Y' || *text == 'y';
}

void ReportProgress(ProgressCallback progress, long long done, long long total)
{
    if (!progress || total <= 0)
        return;
    long long percent = done * 100 / total;
    progress(static_cast<int>(std::clamp(percent, 0LL, 100LL)));
}

// A ring of OGR points: every point, the last dropped when it repeats the first in x and y.
DLine2 RingFromOgr(const OGRLinearRing* ring)
{
    DLine2 line;
    if (!ring)
        return line;
    int n = ring->getNumPoints();
    if (n > 1 && ring->getX(0) == ring->getX(n - 1) && ring->getY(0) == ring->getY(n - 1))
        --n;
    line.Reserve(n);
    for (int k = 0; k < n; ++k)
        line.PushBack(DPoint2(ring->getX(k), ring->getY(k)));
    return line;
}

// Adds one polygon; false (nothing added) for a polygon without exterior ring.
bool AddOgrPolygon(koFeatureSetPolygon& set, const OGRPolygon* polygon)
{
    if (!polygon || !polygon->getExteriorRing())
        return false;
    DRingPolygon2 rings;
    rings.push_back(RingFromOgr(polygon->getExteriorRing()));
    for (int r = 0; r < polygon->getNumInteriorRings(); ++r)
        rings.push_back(RingFromOgr(polygon->getInteriorRing(r)));
    set.AddPolygon(rings);
    return true;
}

DLine2 LineFromOgr(const OGRLineString* line)
{
    DLine2 out;
    const int n = line->getNumPoints();
    out.Reserve(n);
    for (int k = 0; k < n; ++k)
        out.PushBack(DPoint2(line->getX(k), line->getY(k)));
    return out;
}

// Adds the entities of one OGR geometry to the set; returns how many.
int AddOgrGeometry(koFeatureSet& set, const OGRGeometry* geometry)
{
    const unsigned int type = static_cast<unsigned int>(geometry->getGeometryType());
    if (type == static_cast<unsigned int>(wkbPoint))
    {
        auto* points = dynamic_cast<koFeatureSetPoint2D*>(&set);
        if (!points)
            return 0;
        const auto* p = geometry->toPoint();
        points->AddPoint(DPoint2(p->getX(), p->getY()));
        return 1;
    }
    if (type == static_cast<unsigned int>(wkbPoint25D))
    {
        auto* points = dynamic_cast<koFeatureSetPoint3D*>(&set);
        if (!points)
            return 0;
        const auto* p = geometry->toPoint();
        points->AddPoint(DPoint3(p->getX(), p->getY(), p->getZ()));
        return 1;
    }
    if (type == static_cast<unsigned int>(wkbLineString))
    {
        auto* lines = dynamic_cast<koFeatureSetLineString*>(&set);
        if (!lines)
            return 0;
        lines->AddPolyline(LineFromOgr(geometry->toLineString()));
        return 1;
    }
    if (type == static_cast<unsigned int>(wkbLineString25D))
    {
        auto* lines = dynamic_cast<koFeatureSetLineString3D*>(&set);
        if (!lines)
            return 0;
        const auto* line = geometry->toLineString();
        DLine3 out;
        out.Reserve(line->getNumPoints());
        for (int k = 0; k < line->getNumPoints(); ++k)
            out.PushBack(DPoint3(line->getX(k), line->getY(k), line->getZ(k)));
        lines->AddPolyline(out);
        return 1;
    }
    if (type == static_cast<unsigned int>(wkbPolygon))
    {
        auto* polygons = dynamic_cast<koFeatureSetPolygon*>(&set);
        return polygons && AddOgrPolygon(*polygons, geometry->toPolygon()) ? 1 : 0;
    }
    if (type == static_cast<unsigned int>(wkbMultiLineString))
    {
        auto* lines = dynamic_cast<koFeatureSetLineString*>(&set);
        if (!lines)
            return 0;
        int added = 0;
        for (const OGRLineString* member : *geometry->toMultiLineString())
            if (member)
            {
                lines->AddPolyline(LineFromOgr(member));
                ++added;
            }
        return added;
    }
    if (type == static_cast<unsigned int>(wkbMultiPolygon))
    {
        auto* polygons = dynamic_cast<koFeatureSetPolygon*>(&set);
        if (!polygons)
            return 0;
        int added = 0;
        for (const OGRPolygon* member : *geometry->toMultiPolygon())
            if (AddOgrPolygon(*polygons, member))
                ++added;
        return added;
    }
    return 0;
}

// Numbers in a DBF column are written "%*.*f"; the width that holds every value of a numeric
// column with the given decimals.
template <class Values>
int NumberWidth(const Values& values, int count, int decimals)
{
    int width = 1;
    char text[512];
    for (int i = 0; i < count; ++i)
    {
        const double v = static_cast<double>(values[i]);
        if (!std::isfinite(v))
            continue;
        const int n = std::snprintf(text, sizeof text, "%.*f", decimals, v);
        width = std::max(width, n);
    }
    return width;
}

// The DBF form of a column: field type, width and decimals that hold all its values.
struct DbfColumn
{
    DBFFieldType type;
    int width;
    int decimals;
};

constexpr int kMaxDbfWidth = 254;

DbfColumn DbfColumnFor(const Field& field, int records)
{
    switch (field.type)
    {
    case FieldBool: return {FTLogical, 1, 0};
    // Integers get the width their values need: readers take numeric fields of 10 characters
    // and more for doubles, so the default width 10 would not read back as an integer column.
    case FieldShort: return {FTInteger, NumberWidth(field.shorts, records, 0), 0};
    case FieldInt: return {FTInteger, NumberWidth(field.ints, records, 0), 0};
    case FieldFloat:
    case FieldDouble:
    {
        int decimals = std::min(std::max(field.decimals, 0), 15);
        const int needed = field.type == FieldFloat ? NumberWidth(field.floats, records, decimals)
                                                     : NumberWidth(field.doubles, records, decimals);
        int width = std::max(field.width, needed);
        width = std::max(width, decimals + 2);
        return {FTDouble, std::min(kMaxDbfWidth, width), decimals};
    }
    case FieldString:
    default:
    {
        int width = std::max(field.width, 1);
        for (int i = 0; i < records && field.type == FieldString; ++i)
            width = std::max(width, field.strings[static_cast<size_t>(i)].GetLength());
        return {FTString, std::min(kMaxDbfWidth, width), 0};
    }
    }
}

// Writes cell r of a column; false when the value did not fit.
bool WriteDbfCell(DBFHandle dbf, int r, int k, const Field& field)
{
    switch (field.type)
    {
    case FieldBool: return DBFWriteLogicalAttribute(dbf, r, k, field.bools[r] ? 'T' : 'F') != 0;
    case FieldShort: return DBFWriteIntegerAttribute(dbf, r, k, field.shorts[r]) != 0;
    case FieldInt: return DBFWriteIntegerAttribute(dbf, r, k, field.ints[r]) != 0;
    case FieldFloat:
    case FieldDouble:
    {
        const double v = field.type == FieldFloat ? static_cast<double>(field.floats[r]) : field.doubles[r];
        if (!std::isfinite(v))
            return DBFWriteNULLAttribute(dbf, r, k) != 0;
        return DBFWriteDoubleAttribute(dbf, r, k, v) != 0;
    }
    case FieldString: return DBFWriteStringAttribute(dbf, r, k, field.strings[static_cast<size_t>(r)].c_str()) != 0;
    default: return DBFWriteNULLAttribute(dbf, r, k) != 0;
    }
}

// Copies cell from of a column into cell to.
void CopyCell(Field& field, int from, int to)
{
    switch (field.type)
    {
    case FieldBool: field.bools[to] = field.bools[from]; break;
    case FieldShort: field.shorts[to] = field.shorts[from]; break;
    case FieldInt: field.ints[to] = field.ints[from]; break;
    case FieldFloat: field.floats[to] = field.floats[from]; break;
    case FieldDouble: field.doubles[to] = field.doubles[from]; break;
    case FieldString: field.strings[static_cast<size_t>(to)] = field.strings[static_cast<size_t>(from)]; break;
    default: break;
    }
}

void RemoveSidecars(const char* shapefileName, const char* lowerExtension)
{
    for (int pass = 0; pass < 2; ++pass)
    {
        const koString name = SidecarName(shapefileName, lowerExtension);
        if (CanOpenForReading(name.c_str()))
            std::remove(name.c_str());
    }
}
} // namespace

SHPHandle koFeatureSet::OpenSHPForReading(const char* fileName)
{
    if (!fileName)
        return nullptr;
    return SHPOpenLL(LocalStringFromUtf8(fileName).c_str(), "rb", const_cast<SAHooks*>(&ReadHooks()));
}

bool koFeatureSet::LoadFromSHP(const char* fileName, ProgressCallback progress)
{
    GlobalLog.Logf(" LoadFromSHP '%s': ", fileName);
    ShpPtr shp(OpenSHPForReading(fileName));
    if (!shp)
    {
        GlobalLog.Print("Couldn't open.\n");
        return false;
    }
    GlobalLog.Print("Opened.\n");
    LoadGeomFromSHP(shp.get(), progress);
    shp.reset();

    _fileName = fileName;
    const koString prj = SidecarName(fileName, ".prj");
    if (CanOpenForReading(prj.c_str()))
        _projection.LoadFromPrj(prj.c_str());
    LoadDataFromDBF(fileName, progress);
    MatchRecordsToEntities();
    return true;
}

bool koFeatureSet::LoadDataFromDBF(const char* shapefileName, ProgressCallback progress)
{
    LocaleGuard guard;
    GlobalLog.Print(" LoadDataFromDBF\n");
    const int entities = GetEntityCount();
    for (int i = 0; i < _fields.GetSize(); ++i)
        _fields[i]->ResizeValues(entities);

    if (!shapefileName || std::strlen(shapefileName) < 4)
        return false;
    const koString dbfName = SidecarName(shapefileName, ".dbf");
    DbfPtr dbf(DBFOpenLL(LocalStringFromUtf8(dbfName.c_str()).c_str(), "rb", const_cast<SAHooks*>(&ReadHooks())));
    if (!dbf)
        return false;
    ReadDBFFields(dbf.get());
    ReadDBFRecords(dbf.get(), progress);
    return true;
}

void koFeatureSet::ReadDBFFields(DBFHandle hDBF)
{
    const int count = DBFGetFieldCount(hDBF);
    for (int k = 0; k < count; ++k)
    {
        char name[XBASE_FLDNAME_LEN_READ + 1] = {};
        int width = 0, decimals = 0;
        const DBFFieldType type = DBFGetFieldInfo(hDBF, k, name, &width, &decimals);
        const FieldType columnType = ColumnTypeForDbf(type);
        const int column = AppendField(name, columnType, width);
        if (column >= 0 && columnType <= FieldString)
            _fields[column]->width = width;
    }
}

void koFeatureSet::ReadDBFRecords(DBFHandle hDBF, ProgressCallback progress)
{
    const int fieldCount = DBFGetFieldCount(hDBF);
    const int records = DBFGetRecordCount(hDBF);
    const int firstColumn = _fields.GetSize() - fieldCount;
    if (firstColumn < 0 || records <= 0)
        return;
    const int entities = GetEntityCount();
    for (int e = 0; e < entities; ++e)
    {
        if (progress && e % 16 == 0)
            ReportProgress(progress, e, entities);
        // An entity takes the record of its own shape: a multi-part line gives several entities of
        // one record, a skipped polygon shape none.
        int r = ShapeIndexOf(e);
        if (r < 0)
            r = e;
        if (r >= records)
            continue;
        const bool sameAsPrevious = e > 0 && ShapeIndexOf(e - 1) == r;
        for (int k = 0; k < fieldCount; ++k)
        {
            Field& field = *_fields[firstColumn + k];
            if (sameAsPrevious)
            {
                CopyCell(field, e - 1, e); // the next part of one multi-part shape
                continue;
            }
            switch (field.type)
            {
            case FieldInt: field.ints[e] = DBFReadIntegerAttribute(hDBF, r, k); break;
            case FieldDouble: field.doubles[e] = DBFReadDoubleAttribute(hDBF, r, k); break;
            case FieldString:
            {
                const char* text = DBFReadStringAttribute(hDBF, r, k);
                field.strings[static_cast<size_t>(e)] = text ? text : "";
                break;
            }
            case FieldBool: field.bools[e] = LogicalIsTrue(DBFReadLogicalAttribute(hDBF, r, k)); break;
            default: break;
            }
        }
    }
}

bool koFeatureSet::LoadFromOGR(OGRLayer* layer, ProgressCallback progress)
{
    GlobalLog.Print(" LoadFromOGR\n");
    if (!layer)
        return true;
    OGRFeatureDefn* definition = layer->GetLayerDefn();
    long long total = layer->GetFeatureCount(TRUE);
    const int fieldCount = definition ? definition->GetFieldCount() : 0;

    bool haveProjection = false;
    auto takeProjection = [&](const OGRSpatialReference* srs) {
        OGRSpatialReference& base = _projection;
        base = *srs;
        _projection.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        haveProjection = true;
    };
    if (const OGRSpatialReference* srs = layer->GetSpatialRef())
        takeProjection(srs);

    struct Source
    {
        int column;
        int ogrField;
    };
    std::vector<Source> sources;
    for (int j = 0; j < fieldCount; ++j)
    {
        const OGRFieldDefn* fd = definition->GetFieldDefn(j);
        int type = -1;
        switch (fd->GetType())
        {
        case OFTInteger: type = FieldInt; break;
        case OFTReal: type = FieldDouble; break;
        case OFTString: type = FieldString; break;
        default: break;
        }
        if (type < 0)
            continue;
        const int column = AppendField(fd->GetNameRef(), type, fd->GetWidth());
        if (column >= 0)
        {
            _fields[column]->width = fd->GetWidth();
            sources.push_back({column, j});
        }
    }

    if (total > 0)
        ReserveEntities(static_cast<int>(std::min<long long>(total, 1 << 16))); // a count read from a header is not trusted with more
    layer->ResetReading();
    long long done = 0;
    for (FeaturePtr feature(layer->GetNextFeature()); feature; feature.reset(layer->GetNextFeature()))
    {
        ReportProgress(progress, done, total);
        const OGRGeometry* geometry = feature->GetGeometryRef();
        if (!geometry)
            continue;
        if (!haveProjection && geometry->getSpatialReference())
            takeProjection(geometry->getSpatialReference());
        const int before = NumRecords();
        const int added = AddOgrGeometry(*this, geometry);
        for (int r = before; r < NumRecords(); ++r)
            for (const Source& s : sources)
            {
                Field& field = *_fields[s.column];
                switch (field.type)
                {
                case FieldInt: field.ints[r] = feature->GetFieldAsInteger(s.ogrField); break;
                case FieldDouble: field.doubles[r] = feature->GetFieldAsDouble(s.ogrField); break;
                case FieldString: field.strings[static_cast<size_t>(r)] = feature->GetFieldAsString(s.ogrField); break;
                default: break;
                }
            }
        done += added;
        if (added > 1)
            total += added - 1;
    }
    return true;
}

bool koFeatureSet::WriteDataToDBF(const char* shapefileName) const
{
    LocaleGuard guard; // shapelib formats numbers with printf
    if (!shapefileName || std::strlen(shapefileName) < 4)
        return false;
    RemoveSidecars(shapefileName, ".dbf");
    if (_fields.GetSize() == 0)
        return true; // no table: nothing beside the shapes could pair with the wrong shape
    const koString dbfName = DbfFileNameFor(shapefileName);
    DbfPtr dbf(DBFCreate(LocalStringFromUtf8(dbfName.c_str()).c_str()));
    if (!dbf)
    {
        GlobalLog.Logf("Couldn't create the table %s.\n", dbfName.c_str());
        return false;
    }
    const int records = std::min(NumRecords(), GetEntityCount());
    for (int k = 0; k < _fields.GetSize(); ++k)
    {
        const Field& field = *_fields[k];
        const int count = std::min(records, field.ValueCount());
        const DbfColumn column = DbfColumnFor(field, count);
        if (DBFAddField(dbf.get(), field.name.c_str(), column.type, column.width, column.decimals) < 0)
        {
            GlobalLog.Logf("Couldn't add the field '%s' to the table %s.\n", field.name.c_str(), dbfName.c_str());
            return false;
        }
    }
    bool allFit = true;
    for (int r = 0; r < records; ++r)
        for (int k = 0; k < _fields.GetSize(); ++k)
        {
            const Field& field = *_fields[k];
            if (r < field.ValueCount())
                allFit = WriteDbfCell(dbf.get(), r, k, field) && allFit;
            else
                DBFWriteNULLAttribute(dbf.get(), r, k);
        }
    if (!allFit)
        GlobalLog.Logf("Some values of %s did not fit their DBF fields and were cut.\n", dbfName.c_str());
    return true;
}

bool koFeatureSet::SaveToSHP(const char* fileName, ProgressCallback progress) const
{
    if (!fileName || std::strlen(fileName) < 4)
        return false;
    {
        ShpPtr shp(SHPCreate(LocalStringFromUtf8(fileName).c_str(), ShapeType()));
        if (!shp)
        {
            GlobalLog.Logf("Couldn't create the shapefile %s.\n", fileName);
            return false;
        }
        WriteGeomToSHP(shp.get(), progress);
    }
    if (!WriteDataToDBF(fileName))
        return false;

    RemoveSidecars(fileName, ".prj");
    if (_projection.GetRoot() == nullptr)
        return true;
    char* wkt = nullptr;
    const char* options[] = {"FORMAT=WKT1_ESRI", nullptr};
    if (_projection.exportToWkt(&wkt, options) != OGRERR_NONE || !wkt)
    {
        CPLFree(wkt);
        GlobalLog.Logf("Couldn't write the projection of %s.\n", fileName);
        return false;
    }
    const koString prjName = BaseName(fileName) + ".prj";
    FILE* fp = OpenUtf8File(prjName.c_str(), "wb");
    bool ok = fp && std::fputs(wkt, fp) >= 0;
    if (fp)
        ok = std::fclose(fp) == 0 && ok;
    CPLFree(wkt);
    if (!ok)
        GlobalLog.Logf("Couldn't write the projection file %s.\n", prjName.c_str());
    return ok;
}
