// SPDX-License-Identifier: MIT
#include "geodata/koPlantInstanceArray.h"

#include "geodata/BinaryReader.h"
#include "geodata/DebugLog.h"
#include "geodata/LocaleGuard.h"

#include <shapefil.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// The version number of a VF or RMF header: the text from `from` on, terminated here (the file
// gives no terminator).
double HeaderVersion(const unsigned char* header, size_t size, size_t from)
{
    // At most 15 of the 16 zeroed bytes are overwritten, so the text always ends in a zero. from
    // must not exceed size, since the unsigned difference would wrap.
    char text[16] = {};
    const size_t n = size - from < sizeof text - 1 ? size - from : sizeof text - 1;
    std::memcpy(text, header + from, n);
    return std::atof(text);
}

// The six bytes asked for are the whole header; callers go on to read the version from bytes 2 to
// 5 without another size check.
bool IsVfHeader(const std::vector<unsigned char>& bytes)
{
    return bytes.size() >= 6 && bytes[0] == 'v' && bytes[1] == 'f';
}

// A 16-bit signed length followed by that many bytes; false for a negative length or one that
// runs past the end.
bool TakeText(ByteCursor& in, koString& out)
{
    int16_t length = 0;
    // The sign is tested before the cast to unsigned, which would turn -1 into a huge length.
    if (!in.Get(length) || length < 0 || !in.Holds(static_cast<uint64_t>(length), 1))
        return false;
    // The inner string supplies the terminator that the file lacks. A zero byte within the text
    // ends the result early, but the cursor still moves on by the full length.
    out = koString(std::string(reinterpret_cast<const char*>(in.Here()), static_cast<size_t>(length)).c_str());
    in.Skip(static_cast<size_t>(length));
    return true;
}

// Used for warnings only; a plant of such a height is still stored.
bool IsUnusualHeight(float height)
{
    return height < 0.0001f || height > 100.0f;
}

void LogUnusualHeight(float height)
{
    if (IsUnusualHeight(height))
        GlobalLog.Logf(" Warning: Plant with unusual height of %f\n", height);
}
} // namespace

PlantSpecies::~PlantSpecies() = default;

PlantSpeciesList::~PlantSpeciesList() = default;

// Takes ownership. The returned position is the number that plants store in their species column.
int PlantSpeciesList::AppendSpecies(std::unique_ptr<PlantSpecies> species)
{
    _species.push_back(std::move(species));
    return static_cast<int>(_species.size()) - 1;
}

// The match is exact and case-sensitive, and the first of several equal names wins.
short PlantSpeciesList::SpeciesIndex(const char* name) const
{
    if (!name)
        return -1;
    const size_t length = std::strlen(name);
    // Stops before 65535, which as a short would be -1, the answer for an unknown name. Positions
    // from 32768 up come back negative but distinct, 65534 as -2, so callers must compare with -1
    // and not test the sign.
    for (size_t i = 0; i < _species.size() && i < 0xFFFF; ++i)
    {
        const koString& s = _species[i]->GetName();
        if (s.GetLength() == static_cast<int>(length) && std::memcmp(s.c_str(), name, length) == 0)
            return static_cast<short>(i);
    }
    return -1;
}

// The column numbers are kept because they can change: ReadPlantsFromSHP later points them at
// columns of the table it has read.
koPlantInstanceArray::koPlantInstanceArray()
{
    _sizeField = AppendField("Size", FieldFloat);
    _speciesField = AppendField("Species", FieldShort);
}

koPlantInstanceArray::~koPlantInstanceArray() = default;

int koPlantInstanceArray::AppendPlant(const DPoint2& point, float height, short species)
{
    LogUnusualHeight(height);
    const int index = AddPoint(point);
    // Relies on AddPoint having appended the matching record, which makes the last record the new
    // plant's.
    const int record = NumRecords() - 1;
    PutFloatAt(record, _sizeField, height);
    PutShortAt(record, _speciesField, species);
    return index;
}

// Calls get once for each i from 0 to n - 1, in order, on either path, so get may count or log as
// it goes; it returns false to leave a plant out.
template <typename Get>
void koPlantInstanceArray::AppendPlants(int n, Get get)
{
    Field* size = GetField(_sizeField);
    Field* species = GetField(_speciesField);
    const int base = GetEntityCount();
    // The columns are the array's own float and short ones (a shapefile read may have pointed
    // them elsewhere): then everything is sized once and written in place (the fresh room not
    // cleared first), and cut back to the plants made.
    DPoint2* points = nullptr;
    float* heights = nullptr;
    short* kinds = nullptr;
    if (size->type == FieldFloat && species->type == FieldShort && n >= 0)
    {
        // Points and records must be equally long before they grow, or the new rows of the three
        // arrays would not line up.
        MatchRecordsToEntities();
        points = _points.AppendUnset(n);
        // Each column grows only if the one before it did, so kinds being set means that all three
        // have room.
        heights = points ? size->floats.AppendUnset(n) : nullptr;
        kinds = heights ? species->shorts.AppendUnset(n) : nullptr;
        if (!kinds)
        {
            // Takes back whatever part did grow; the plants then go in one by one below, and get
            // has not been called yet.
            _points.Resize(base);
            MatchRecordsToEntities();
        }
    }
    if (!kinds)
    {
        // Decoding everything first puts any messages from get ahead of the height warnings, in
        // the same order as on the direct path.
        std::vector<Decoded> plants;
        Decoded d;
        for (int i = 0; i < n; ++i)
            if (get(i, d))
                plants.push_back(d);
        for (const Decoded& p : plants)
            AppendPlant(p.point, p.height, p.species);
        return;
    }
    // Heights to warn about wait here until the arrays are consistent again.
    std::vector<float> unusual;
    int made = 0;
    Decoded d;
    for (int i = 0; i < n; ++i)
    {
        // made does not advance for a refused plant, so the rows stay without gaps: five records
        // with one refused fill four rows, and the fifth is cut off below.
        if (!get(i, d))
            continue;
        if (IsUnusualHeight(d.height))
            unusual.push_back(d.height);
        points[made] = d.point;
        heights[made] = d.height;
        kinds[made] = d.species;
        ++made;
    }
    _points.Resize(base + made);
    MatchRecordsToEntities();
    for (float height : unusual)
        LogUnusualHeight(height);
}

// Reads through the stored column numbers, so it also serves columns taken over from a shapefile,
// which may have other types.
void koPlantInstanceArray::PlantAt(int index, float& height, short& species) const
{
    height = FloatAt(index, _sizeField);
    species = ShortAt(index, _speciesField);
}

// Loads the points first, then the attribute table, and finally makes the table's own Size and
// Species columns the ones in use. When the table is missing or unsuitable it returns false with
// the points already loaded.
bool koPlantInstanceArray::ReadPlantsFromSHP(const char* path)
{
    if (!path)
        return false;
    // Through the position-keeping files (they check the file as the data-file hooks do).
    SHPHandle shp = OpenSHPForReading(path);
    if (!shp)
        return false;
    LoadGeomFromSHP(shp, nullptr);
    SHPClose(shp);
    // One record per plant, whatever the table gives.
    MatchRecordsToEntities();
    // Columns numbered from here on come from the table; the name search must start here or it
    // would find the array's own Size and Species.
    const int ownFields = NumFields();
    if (!LoadDataFromDBF(path, nullptr))
        return false;
    // The DBF's columns follow the array's own two.
    int size = -1, species = -1;
    for (int i = ownFields; i < NumFields(); ++i)
    {
        // Case is ignored, and the first column of a name wins if the table repeats it.
        if (size < 0 && strcasecmp(GetField(i)->name.c_str(), "Size") == 0)
            size = i;
        if (species < 0 && strcasecmp(GetField(i)->name.c_str(), "Species") == 0)
            species = i;
    }
    if (size < 0 || species < 0)
        return false;
    // Done before the array's own columns are removed, so that on failure the two column numbers
    // still refer to existing columns.
    if (!MakeNumeric(*GetField(size), path) || !MakeNumeric(*GetField(species), path))
        return false;
    // The columns made before the table (the array's own, empty) go: the set holds the table's
    // columns alone, so that a shapefile written from it has one "Size" and one "Species".
    for (int i = ownFields - 1; i >= 0; --i)
    {
        // Taking the pointer out of the list and freeing the column are separate steps. Counting
        // down leaves the positions still to be visited unchanged.
        Field* own = _fields[i];
        _fields.RemoveValue(own);
        delete own;
    }
    // Removing the leading columns shifts the rest down: with two own columns, a Size found at 3
    // is now at 1.
    _sizeField = size - ownFields;
    _speciesField = species - ownFields;
    return true;
}

// Converts a text column in place. The values are all parsed before the field is changed, so one
// bad record leaves the column as it was.
bool koPlantInstanceArray::MakeNumeric(Field& field, const char* path) const
{
    if (field.type == FieldString)
    {
        // strtod takes the decimal sign from the current locale, hence the guard.
        LocaleGuard guard;
        const int n = static_cast<int>(field.strings.size());
        koArray<double> values;
        values.Resize(n);
        bool whole = true;
        for (int r = 0; r < n; ++r)
        {
            const char* text = field.strings[static_cast<size_t>(r)].c_str();
            char* end = nullptr;
            const double v = std::strtod(text, &end);
            // Padding after the number is skipped, so that it does not count as stray text in the
            // test below.
            while (end && (*end == ' ' || *end == '\t'))
                ++end;
            // Text such as 12abc stops the parse before the terminator and is refused, as are
            // infinities and NaN, which strtod would accept.
            if (end == text || !end || *end != '\0' || !std::isfinite(v))
            {
                GlobalLog.Logf("Plant file '%s': field '%s' of record %d holds '%s', which is not a number.\n", path,
                               field.name.c_str(), r, text);
                return false;
            }
            values[r] = v;
            // The range test makes the later cast to int well defined. One fraction turns the
            // whole column into doubles; a column without records counts as whole.
            whole = whole && v == std::trunc(v) && v >= INT_MIN && v <= INT_MAX;
        }
        field.strings.clear();
        field.width = 0; // widened to what the values need when written
        if (whole)
        {
            // Whole numbers (a species index, a height in whole metres) stay an integer column.
            field.type = FieldInt;
            field.decimals = 0;
            field.ints.Resize(n);
            for (int r = 0; r < n; ++r)
                field.ints[r] = static_cast<int>(values[r]);
            return true;
        }
        field.type = FieldDouble;
        field.decimals = 12; // a double column's; the text column had none, and fractions were cut when written
        field.doubles = values;
        return true;
    }
    if (field.type == FieldShort || field.type == FieldInt || field.type == FieldFloat || field.type == FieldDouble)
        return true;
    GlobalLog.Logf("Plant file '%s': field '%s' does not hold numbers.\n", path, field.name.c_str());
    return false;
}

bool koPlantInstanceArray::ReadVFFile(const char* path)
{
    GlobalLog.Logf("Reading VF file '%s'\n", path ? path : "");
    // Version 2 files name their species, and the names can only be turned into indices through a
    // list.
    if (!_speciesList)
    {
        GlobalLog.Print(" can't read, because there are no known species.\n");
        return false;
    }
    LocaleGuard guard;
    std::vector<unsigned char> bytes;
    if (!ReadUtf8FileBytes(path, bytes) || !IsVfHeader(bytes))
        return false;
    // The older layouts differ from the header on, so the other reader starts over from the file.
    if (HeaderVersion(bytes.data(), 6, 2) < 2.0)
        return ReadOldVFFile(path);

    ByteCursor in(bytes);
    in.Skip(6);
    koString wkt;
    if (!TakeText(in, wkt))
    {
        GlobalLog.Print(" VF file: the projection runs past the end of the file.\n");
        return false;
    }
    // An unusable projection is only logged; the plants are still read.
    if (!wkt.IsEmpty() && GetProjection().importFromWkt(wkt.c_str()) != OGRERR_NONE)
        GlobalLog.Print(" VF file: the projection is not understood.\n");

    int32_t speciesCount = 0;
    // Each table entry takes at least its 2-byte length.
    if (!in.Get(speciesCount) || speciesCount < 0 || !in.Holds(static_cast<uint64_t>(speciesCount), 2))
    {
        GlobalLog.Print(" VF file: the species table does not fit the file.\n");
        return false;
    }
    // Translates the file's species numbers into those of the list, with -1 for a name the list
    // lacks. For a table of Oak and Fir and a list holding only Fir, it becomes -1, 0.
    std::vector<short> mapped(static_cast<size_t>(speciesCount));
    int unknown = 0;
    for (int32_t s = 0; s < speciesCount; ++s)
    {
        koString name;
        if (!TakeText(in, name))
        {
            GlobalLog.Print(" VF file: a species name runs past the end of the file.\n");
            return false;
        }
        mapped[static_cast<size_t>(s)] = _speciesList->SpeciesIndex(name.c_str());
        if (mapped[static_cast<size_t>(s)] == -1)
        {
            GlobalLog.Logf("  Unknown species: %s\n", name.c_str());
            ++unknown;
        }
    }
    if (unknown)
        GlobalLog.Logf("Warning: %d unknown species encountered in VF table\n", unknown);

    int32_t count = 0;
    double ox = 0.0, oy = 0.0;
    if (!in.Get(count) || count < 0 || !in.Get(ox) || !in.Get(oy))
    {
        GlobalLog.Print(" VF file: the plant count or origin is missing.\n");
        return false;
    }
    // A record takes 12 bytes: two 4-byte float offsets, a 2-byte height and a 2-byte species
    // number.
    const bool whole = in.Holds(static_cast<uint64_t>(count), 12);
    // In a file cut short only complete records are read: 100 bytes left give 8 plants. They are
    // kept, although the method returns false in the end.
    const int32_t present = whole ? count : static_cast<int32_t>(in.Remaining() / 12);
    // One pass over the records: those whose species is out of range or unknown give no plant.
    int ignored = 0;
    // Points into bytes, which must stay unchanged while the records are decoded.
    const unsigned char* records = in.Here();
    // Inlined: a call per record costs as much as the decoding.
    AppendPlants(present, [&](int i, Decoded& plant) __attribute__((always_inline)) {
        // A cursor for each record finds it by its index and not by what was read before, so
        // leaving early for a bad species cannot put later records out of step.
        ByteCursor record(records + size_t(i) * 12, 12);
        float dx = 0, dy = 0;
        int16_t height = 0, species = 0;
        record.Get(dx);
        record.Get(dy);
        record.Get(height);
        record.Get(species);
        if (species < 0 || species > speciesCount - 1)
        {
            GlobalLog.Logf(" Warning: species index %d out of range [0..%d]\n", species, speciesCount - 1);
            return false;
        }
        const short index = mapped[static_cast<size_t>(species)];
        if (index == -1)
        {
            ++ignored;
            return false;
        }
        // Offsets are added to the origin in double precision, and heights go from centimetres to
        // metres: 1250 becomes 12.5.
        plant = Decoded{DPoint2(ox + dx, oy + dy), height * 0.01f, index};
        return true;
    });
    if (ignored)
        GlobalLog.Logf("Warning: %d/%d instances were ignored because of unknown species.\n", ignored, count);
    if (!whole)
    {
        GlobalLog.Logf(" VF file: %d plants announced, the file holds %d.\n", count, present);
        return false;
    }
    return true;
}

bool koPlantInstanceArray::ReadOldVFFile(const char* path)
{
    std::vector<unsigned char> bytes;
    if (!ReadUtf8FileBytes(path, bytes) || !IsVfHeader(bytes))
        return false;
    // Narrowed to float so that it can equal 1.1f; the double 1.1 is a different number.
    const float version = static_cast<float>(HeaderVersion(bytes.data(), 6, 2));
    ByteCursor in(bytes);
    in.Skip(6);
    uint8_t utm = 0;
    int32_t zone = 0, datum = 0, count = 0;
    if (!in.Get(utm) || !in.Get(zone) || !in.Get(datum) || !in.Get(count) || count < 0)
        return false;
    size_t recordSize;
    // Both layouts end in a 4-byte height, a 2-byte species and 2 spare bytes; the coordinates
    // before them are two floats in the 16-byte record and two doubles in the 24-byte one.
    if (version == 1.0f)
        recordSize = 16;
    else if (version == 1.1f)
        recordSize = 24;
    else
        return false;
    if (utm)
        GetProjection().SetToUTM(zone);
    GetProjection().ChangeDatum(datum);

    const bool whole = in.Holds(static_cast<uint64_t>(count), recordSize);
    const int32_t present = whole ? count : static_cast<int32_t>(in.Remaining() / recordSize);
    std::vector<Decoded> decoded;
    decoded.reserve(static_cast<size_t>(present));
    // -1 means that there is no list to check against; species numbers are then stored as they
    // come.
    const int known = _speciesList ? _speciesList->NumSpecies() : -1;
    for (int32_t i = 0; i < present; ++i)
    {
        double x = 0, y = 0;
        if (recordSize == 16)
        {
            float fx = 0, fy = 0;
            in.Get(fx);
            in.Get(fy);
            x = fx;
            y = fy;
        }
        else
        {
            in.Get(x);
            in.Get(y);
        }
        float height = 0;
        uint16_t species = 0;
        in.Get(height);
        in.Get(species);
        // These two bytes are what WriteVFFile fills with zero; without the skip each following
        // record would be read two bytes early.
        in.Skip(2);
        // With a species list, an index it does not have names no species.
        if (known >= 0 && species >= known)
        {
            GlobalLog.Logf(" Warning: species index %d out of range [0..%d]\n", species, known - 1);
            continue;
        }
        // The cast keeps the 16 bits and the writer casts back, so 40000 is held as -25536 and
        // written as 40000 again.
        decoded.push_back({DPoint2(x, y), height, static_cast<short>(species)});
    }
    AppendPlants(static_cast<int>(decoded.size()), [&](int k, Decoded& plant) {
        plant = decoded[static_cast<size_t>(k)];
        return true;
    });
    if (!whole)
    {
        GlobalLog.Logf(" VF file: %d plants announced, the file holds %d.\n", count, present);
        return false;
    }
    return true;
}

// Builds the whole file in memory and writes it in one go, so a refusal along the way leaves
// nothing on disk. Versions other than 1.0, 1.1 and 2.0 are refused, and 2.0 also needs a species
// list for its name table.
bool koPlantInstanceArray::WriteVFFile(const char* path, float version) const
{
    LocaleGuard guard;
    ByteWriter out;
    const int n = GetEntityCount();
    if (version == 1.0f || version == 1.1f)
    {
        // Five characters and the explicit zero make up the six header bytes that the readers
        // skip.
        out.PutBytes(version == 1.0f ? "vf1.0\0" : "vf1.1\0", 6);
        const int zone = GetProjection().IsProjected() ? GetProjection().UTMZone() : 0;
        out.Put<uint8_t>(zone != 0 ? 1 : 0);
        out.Put<int32_t>(zone);
        out.Put<int32_t>(GetProjection().DatumCode());
        out.Put<int32_t>(n);
        for (int i = 0; i < n; ++i)
        {
            float height;
            short species;
            PlantAt(i, height, species);
            const DPoint2& p = GetPoint(i);
            if (version == 1.0f)
            {
                // Version 1.0 stores absolute coordinates as floats, which near 4,500,000 are 0.5
                // apart; version 1.1 keeps the doubles.
                out.Put(static_cast<float>(p.x));
                out.Put(static_cast<float>(p.y));
            }
            else
            {
                out.Put(p.x);
                out.Put(p.y);
            }
            out.Put(height);
            out.Put(static_cast<uint16_t>(species));
            out.Put<uint16_t>(0);
        }
        return out.WriteTo(path);
    }
    if (version != 2.0f || !_speciesList)
        return false;
    out.PutBytes("vf2.0\0", 6);
    char* wkt = nullptr;
    koString text;
    if (GetProjection().GetRoot() && GetProjection().exportToWkt(&wkt) == OGRERR_NONE && wkt)
        text = wkt;
    // exportToWkt hands over a buffer that the caller must free with CPLFree, which accepts null;
    // the text has been copied by then.
    CPLFree(wkt);
    // The length is stored as a signed 16-bit number, and the reader refuses a negative one.
    if (text.GetLength() > 32767)
        return false;
    out.Put(static_cast<int16_t>(text.GetLength()));
    out.PutBytes(text.c_str(), static_cast<size_t>(text.GetLength()));
    out.Put(static_cast<int32_t>(_speciesList->NumSpecies()));
    for (int s = 0; s < _speciesList->NumSpecies(); ++s)
    {
        const koString& name = _speciesList->GetSpecies(s)->GetName();
        if (name.GetLength() > 32767)
            return false;
        out.Put(static_cast<int16_t>(name.GetLength()));
        out.PutBytes(name.c_str(), static_cast<size_t>(name.GetLength()));
    }
    DRect2 extent;
    const bool any = n > 0 && GetBoundingRect(extent);
    // An origin near the middle of the plants keeps the float offsets small and so precise. An
    // extent from 500000 to 501001 has its middle at 500500.5, which becomes 500500. Without
    // plants the origin is 0, 0.
    const double ox = any ? std::floor((extent.left + extent.right) / 2) : 0.0;
    const double oy = any ? std::floor((extent.top + extent.bottom) / 2) : 0.0;
    out.Put(static_cast<int32_t>(n));
    out.Put(ox);
    out.Put(oy);
    for (int i = 0; i < n; ++i)
    {
        float height;
        short species;
        PlantAt(i, height, species);
        const DPoint2& p = GetPoint(i);
        out.Put(static_cast<float>(p.x - ox));
        out.Put(static_cast<float>(p.y - oy));
        // Rounds to the nearest centimetre, so 12.346 becomes 1235. The clamp below keeps the
        // value within 16 bits, which limits a stored height to 327.67.
        const double cm = std::floor(height * 100.0 + 0.5);
        out.Put(static_cast<int16_t>(cm < -32768 ? -32768 : (cm > 32767 ? 32767 : cm)));
        // The list index can be written as it is, because the name table above was written in list
        // order.
        out.Put(static_cast<int16_t>(species));
    }
    return out.WriteTo(path);
}
