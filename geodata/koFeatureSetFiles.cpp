// SPDX-License-Identifier: MIT
// Feature-set files: the shapefile with its DBF table and ".prj" (read and written through
// shapelib), and the features of an OGR layer.
#include "geodata/koFeatureGeom.h"

#include "geodata/DebugLog.h"
#include "geodata/FileHelpers.h"
#include "geodata/LocaleGuard.h"

#include <cpl_error.h>
#include <cpl_string.h>
#include <ogr_geometry.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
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

// The encodings of the dBASE language driver ids that tables declare in their header.
const char* EncodingOfLanguageDriver(int ldid)
{
    struct Driver
    {
        int id;
        const char* encoding;
    };
    static const Driver drivers[] = {
        {1, "CP437"},      {2, "CP850"},   {3, "CP1252"},  {4, "MACINTOSH"}, {8, "CP865"},  {9, "CP437"},
        {10, "CP850"},     {11, "CP437"},  {13, "CP437"},  {14, "CP850"},    {15, "CP437"}, {16, "CP850"},
        {17, "CP437"},     {18, "CP850"},  {19, "CP932"},  {20, "CP850"},    {21, "CP437"}, {22, "CP850"},
        {23, "CP865"},     {24, "CP437"},  {25, "CP437"},  {26, "CP850"},    {27, "CP437"}, {28, "CP863"},
        {29, "CP850"},     {31, "CP852"},  {34, "CP852"},  {35, "CP852"},    {36, "CP860"}, {37, "CP850"},
        {38, "CP866"},     {55, "CP850"},  {64, "CP852"},  {77, "CP936"},    {78, "CP949"}, {79, "CP950"},
        {80, "CP874"},     {87, "ISO-8859-1"}, {88, "CP1252"}, {89, "CP1252"}, {100, "CP852"}, {101, "CP866"},
        {102, "CP865"},    {103, "CP861"}, {104, "CP895"}, {105, "CP620"},   {106, "CP737"}, {107, "CP857"},
        {108, "CP863"},    {120, "CP950"}, {121, "CP949"}, {122, "CP936"},   {123, "CP932"}, {124, "CP874"},
        {134, "CP737"},    {135, "CP852"}, {136, "CP857"}, {150, "MAC-CYRILLIC"}, {151, "MAC-CENTRALEUROPE"},
        {152, "MACGREEK"}, {200, "CP1250"}, {201, "CP1251"}, {202, "CP1254"}, {203, "CP1253"}, {204, "CP1257"},
    };
    for (const Driver& d : drivers)
        if (d.id == ldid)
            return d.encoding;
    return "";
}

// The encoding of a table's texts from the code page it declares: "LDID/<id>" from its header,
// or the text of the ".cpg" beside it ("UTF-8", "1252", "88591", "ISO-8859-15", "CP1251", ...).
// "" when it declares none, or UTF-8, so that the texts are taken as they are.
std::string DbfEncoding(const char* codePage)
{
    if (!codePage)
        return std::string();
    std::string text(codePage);
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto trim = [](std::string& t) {
        const size_t first = t.find_first_not_of(" \t\r\n");
        const size_t last = t.find_last_not_of(" \t\r\n");
        t = first == std::string::npos ? std::string() : t.substr(first, last - first + 1);
    };
    trim(text);
    if (text.compare(0, 5, "LDID/") == 0)
        return EncodingOfLanguageDriver(std::atoi(text.c_str() + 5));
    if (text.compare(0, 4, "ANSI") == 0)
    {
        text = text.substr(4);
        trim(text);
    }
    if (text.empty() || text == "UTF-8" || text == "UTF8")
        return std::string();
    if (text.compare(0, 4, "8859") == 0)
    {
        std::string part = text.substr(4);
        if (!part.empty() && (part[0] == '-' || part[0] == '_'))
            part = part.substr(1);
        return "ISO-8859-" + part;
    }
    if (text.find_first_not_of("0123456789") == std::string::npos)
        return "CP" + text;
    return text;
}

bool IsAscii(const char* text)
{
    for (; *text; ++text)
        if (static_cast<unsigned char>(*text) >= 0x80)
            return false;
    return true;
}

// Recodes the texts of one table into UTF-8, the system's encoding of every text.
class DbfTextDecoder
{
public:
    explicit DbfTextDecoder(DBFHandle hDBF) : _encoding(DbfEncoding(hDBF ? DBFGetCodePage(hDBF) : nullptr))
    {
        if (_encoding.empty())
            return;
        // An encoding the converter does not know leaves the texts as they are, said once.
        CPLPushErrorHandler(CPLQuietErrorHandler);
        CPLErrorReset();
        char* probe = CPLRecode("\xe9", _encoding.c_str(), CPL_ENC_UTF8);
        const bool known = CPLGetLastErrorType() == CE_None;
        CPLFree(probe);
        CPLErrorReset();
        CPLPopErrorHandler();
        if (!known)
        {
            GlobalLog.Logf("  The table's code page '%s' is not known; its texts are read as they are.\n",
                           DBFGetCodePage(hDBF));
            _encoding.clear();
        }
    }

    koString Decode(const char* text) const
    {
        if (!text)
            return koString("");
        if (_encoding.empty() || IsAscii(text))
            return koString(text);
        char* utf8 = CPLRecode(text, _encoding.c_str(), CPL_ENC_UTF8);
        koString result(utf8 ? utf8 : "");
        CPLFree(utf8);
        return result;
    }

private:
    std::string _encoding;
};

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

// Adds the entities of one OGR geometry to the set of the class that fits it; returns how many.
// A set of 2-D points takes points, one of 2-D or 3-D polylines takes line strings and the
// members of multi-line strings, and a polygon set polygons and the members of multi-polygons;
// coordinates without z take z 0 in a 3-D set, and a 2-D set drops z. Any other geometry adds
// nothing.
int AddOgrGeometry(koFeatureSet& set, const OGRGeometry* geometry)
{
    const OGRwkbGeometryType flat = wkbFlatten(geometry->getGeometryType());
    if (flat == wkbPoint)
    {
        const auto* p = geometry->toPoint();
        if (auto* points = dynamic_cast<koFeatureSetPoint2D*>(&set))
        {
            points->AddPoint(DPoint2(p->getX(), p->getY()));
            return 1;
        }
        if (auto* points = dynamic_cast<koFeatureSetPoint3D*>(&set))
        {
            points->AddPoint(DPoint3(p->getX(), p->getY(), p->getZ()));
            return 1;
        }
        return 0;
    }
    if (flat == wkbLineString || flat == wkbMultiLineString)
    {
        std::vector<const OGRLineString*> members;
        if (flat == wkbLineString)
            members.push_back(geometry->toLineString());
        else
            for (const OGRLineString* member : *geometry->toMultiLineString())
                if (member)
                    members.push_back(member);
        if (auto* lines = dynamic_cast<koFeatureSetLineString*>(&set))
        {
            for (const OGRLineString* member : members)
                lines->AddPolyline(LineFromOgr(member));
            return static_cast<int>(members.size());
        }
        if (auto* lines = dynamic_cast<koFeatureSetLineString3D*>(&set))
        {
            for (const OGRLineString* member : members)
            {
                DLine3 out;
                out.Reserve(member->getNumPoints());
                for (int k = 0; k < member->getNumPoints(); ++k)
                    out.PushBack(DPoint3(member->getX(k), member->getY(k), member->getZ(k)));
                lines->AddPolyline(out);
            }
            return static_cast<int>(members.size());
        }
        return 0;
    }
    auto* polygons = dynamic_cast<koFeatureSetPolygon*>(&set);
    if (!polygons)
        return 0;
    if (flat == wkbPolygon)
        return AddOgrPolygon(*polygons, geometry->toPolygon()) ? 1 : 0;
    if (flat == wkbMultiPolygon)
    {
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
    const DbfTextDecoder decoder(hDBF);
    const int count = DBFGetFieldCount(hDBF);
    for (int k = 0; k < count; ++k)
    {
        char name[XBASE_FLDNAME_LEN_READ + 1] = {};
        int width = 0, decimals = 0;
        const DBFFieldType type = DBFGetFieldInfo(hDBF, k, name, &width, &decimals);
        const FieldType columnType = ColumnTypeForDbf(type);
        const int column = AppendField(decoder.Decode(name).c_str(), columnType, width);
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
    const DbfTextDecoder decoder(hDBF);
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
                field.strings[static_cast<size_t>(e)] = decoder.Decode(DBFReadStringAttribute(hDBF, r, k));
                break;
            }
            case FieldBool: field.bools[e] = LogicalIsTrue(DBFReadLogicalAttribute(hDBF, r, k)); break;
            default: break;
            }
        }
    }
}

namespace
{
// Fills an int column from record first on with 64-bit values; when one of them does not fit an
// int, the column becomes a double column (of integral values, without decimals).
void StoreWideIntegers(Field& field, int first, const std::vector<long long>& values)
{
    const bool fit = std::all_of(values.begin(), values.end(), [](long long v) {
        return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
    });
    if (fit)
    {
        for (size_t i = 0; i < values.size(); ++i)
            field.ints[first + static_cast<int>(i)] = static_cast<int>(values[i]);
        return;
    }
    const int count = field.ValueCount();
    field.type = FieldDouble;
    field.decimals = 0;
    field.width = std::max(field.width, 20);
    field.ints.Resize(0);
    field.ResizeValues(count);
    for (size_t i = 0; i < values.size(); ++i)
        field.doubles[first + static_cast<int>(i)] = static_cast<double>(values[i]);
}
} // namespace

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

    // A 64-bit integer field is read whole first: its column holds ints when every value fits
    // one, doubles otherwise.
    struct Source
    {
        int column;
        int ogrField;
        bool wide;
        std::vector<long long> values; // of a wide field, from the first record read on
    };
    std::vector<Source> sources;
    for (int j = 0; j < fieldCount; ++j)
    {
        const OGRFieldDefn* fd = definition->GetFieldDefn(j);
        int type = -1;
        switch (fd->GetType())
        {
        case OFTInteger:
        case OFTInteger64: type = FieldInt; break;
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
            sources.push_back({column, j, fd->GetType() == OFTInteger64, {}});
        }
    }
    const int firstRecord = NumRecords();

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
            for (Source& s : sources)
            {
                Field& field = *_fields[s.column];
                if (s.wide)
                {
                    s.values.push_back(feature->GetFieldAsInteger64(s.ogrField));
                    continue;
                }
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
    for (const Source& s : sources)
        if (s.wide)
            StoreWideIntegers(*_fields[s.column], firstRecord, s.values);
    return true;
}

bool koFeatureSet::WriteDataToDBF(const char* shapefileName) const
{
    LocaleGuard guard; // shapelib formats numbers with printf
    if (!shapefileName || std::strlen(shapefileName) < 4)
        return false;
    RemoveSidecars(shapefileName, ".dbf");
    RemoveSidecars(shapefileName, ".cpg");
    if (_fields.GetSize() == 0)
        return true; // no table: nothing beside the shapes could pair with the wrong shape
    const koString dbfName = DbfFileNameFor(shapefileName);
    // The texts are UTF-8, and the table says so (in a ".cpg" beside it).
    DbfPtr dbf(DBFCreateEx(LocalStringFromUtf8(dbfName.c_str()).c_str(), "UTF-8"));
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
