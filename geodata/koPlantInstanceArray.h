// SPDX-License-Identifier: MIT
#pragma once
// Vegetation: plant instances at earth points, each with a height in metres ("Size") and a
// species ("Species", an index into a list of known species). The array is a point feature set
// whose records carry those two fields, so plants come from a shapefile with its DBF table as well
// as from the binary VF format:
//   version 1.0 / 1.1: "vf" + version text (6 bytes), UTM flag (1 byte), zone, datum, count N
//     (int32 each), then N records of float (1.0) or double (1.1) x and y, float height, uint16
//     species index and 2 unused bytes;
//   version 2: "vf" + version text, int16 WKT length and the WKT, int32 species count S and S
//     names (int16 length + bytes), int32 count N, double origin x and y, then N records of float
//     x and y offsets, int16 height in centimetres and int16 species table index.
// All values little-endian.
//
// The VF readers check every count against what the file holds: a file that ends early is a
// failed read (the plants before its end stay in the set), never a set of made-up plants.
#include "geodata/koFeatureGeom.h"
#include "geodata/koString.h"

#include <memory>
#include <vector>

// One known plant species. The 3-D side derives from it to keep the species' appearances.
class PlantSpecies
{
public:
    explicit PlantSpecies(const char* name = "") : _name(name ? name : "") {}
    virtual ~PlantSpecies();

    const koString& GetName() const { return _name; }
    void SetName(const char* name) { _name = name ? name : ""; }

private:
    koString _name;
};

// The ordered list of known species, owning its species.
class PlantSpeciesList
{
public:
    PlantSpeciesList() = default;
    virtual ~PlantSpeciesList();
    PlantSpeciesList(const PlantSpeciesList&) = delete;
    PlantSpeciesList& operator=(const PlantSpeciesList&) = delete;

    // Appends a species (taking it); returns its index.
    int AppendSpecies(std::unique_ptr<PlantSpecies> species);
    int AppendSpecies(const char* name) { return AppendSpecies(std::make_unique<PlantSpecies>(name)); }
    int NumSpecies() const { return static_cast<int>(_species.size()); }
    PlantSpecies* GetSpecies(int i) { return _species[static_cast<size_t>(i)].get(); }
    const PlantSpecies* GetSpecies(int i) const { return _species[static_cast<size_t>(i)].get(); }
    // The index of the first species whose name equals the text exactly (byte for byte), as a
    // 16-bit value; 0xFFFF (-1) when none matches.
    short SpeciesIndex(const char* name) const;

private:
    std::vector<std::unique_ptr<PlantSpecies>> _species;
};

class koPlantInstanceArray : public koFeatureSetPoint2D
{
public:
    koPlantInstanceArray();
    ~koPlantInstanceArray() override;

    // The known species (not owned); null at construction.
    void SetSpeciesList(PlantSpeciesList* list) { _speciesList = list; }
    PlantSpeciesList* GetSpeciesList() const { return _speciesList; }
    int SizeField() const { return _sizeField; }
    int SpeciesField() const { return _speciesField; }

    // Appends a plant; a height outside 0.0001..100 m is kept and logged. Returns its index.
    int AppendPlant(const DPoint2& point, float height, short species);
    void PlantAt(int index, float& height, short& species) const;

    // Points from the shapefile and the "Size" and "Species" columns from its DBF table (names
    // compared ignoring case); one record per point. Columns that hold their numbers as text
    // (as tables converted from a spreadsheet do) are read as numbers. False when the shapefile
    // does not open, or when the DBF is missing, lacks either column or holds a value in one of
    // them that is not a number (logged; the points are loaded then).
    bool ReadPlantsFromSHP(const char* path);
    // A VF file of any version; refused before it is opened when there is no species list.
    bool ReadVFFile(const char* path);
    // Versions 1.0 and 1.1.
    bool ReadOldVFFile(const char* path);

    // Writes a VF file of version 1.0, 1.1 or 2.0 (species indices as they are; version 2 names
    // them from the species list, which it then needs). False for another version, a missing
    // list for version 2, a projection or name beyond the format's 16-bit lengths, or a failed
    // write.
    bool WriteVFFile(const char* path, float version = 2.0f) const;

private:
    // A text column becomes a double column of its values; false (logged) when a value is not a
    // number, or when the column is a bool column.
    bool MakeNumeric(Field& field, const char* path) const;

    struct Decoded
    {
        DPoint2 point;
        float height;
        short species;
    };
    // Appends the plants of many records at once (the VF readers' path), as AppendPlant would
    // one by one: get(i, plant) decodes record i of n, false when it gives no plant (it may log
    // why; the unusual heights are logged after all the records).
    template <typename Get>
    void AppendPlants(int n, Get get);

    PlantSpeciesList* _speciesList = nullptr;
    int _sizeField = -1;
    int _speciesField = -1;
};
