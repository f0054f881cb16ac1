// SPDX-License-Identifier: MIT
// Plant instances: VF files of every version written byte by byte, the species checks, the
// shapefile reader, and round trips through the writers.
#include "geodata/koPlantInstanceArray.h"

#include "geodata/BinaryReader.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <shapefil.h>

#include <string>
#include <strings.h>

namespace
{
// A version 2 file: the species names, then records of (dx, dy, cm, table index).
struct V2Record
{
    // Offsets from the origin stored in the file header, not positions.
    float dx, dy;
    // The height in whole centimetres, and an index into the file's own name table, which need not
    // match the order of the species list in memory.
    int16_t cm, species;
};

// Writes, in order: the version tag, the projection length, the species count and names, the plant
// count, the origin as two doubles, then 12 bytes per record. A declared count of 0 or more
// replaces the true one in the header, which lets a test announce more plants than follow.
std::vector<unsigned char> Version2(const std::vector<std::string>& species, const std::vector<V2Record>& records,
                                    int32_t declared = -1)
{
    ByteWriter w;
    // The length is given by hand because the closing zero byte belongs to the tag. The projection
    // length therefore starts at byte 6, where a later test patches it.
    w.PutBytes("vf2.0\0", 6);
    w.Put<int16_t>(0); // no projection
    w.Put(static_cast<int32_t>(species.size()));
    for (const std::string& s : species)
    {
        // Names are stored with a 16-bit length in front and no closing zero.
        w.Put(static_cast<int16_t>(s.size()));
        w.PutBytes(s.data(), s.size());
    }
    w.Put(declared >= 0 ? declared : static_cast<int32_t>(records.size()));
    w.Put(1000.0);
    w.Put(2000.0);
    for (const V2Record& r : records)
    {
        w.Put(r.dx);
        w.Put(r.dy);
        w.Put(r.cm);
        w.Put(r.species);
    }
    return w.bytes;
}

std::string Save(const kotest::TempDir& dir, const char* name, const std::vector<unsigned char>& bytes)
{
    ByteWriter w;
    w.bytes = bytes;
    const std::string path = dir.File(name);
    // EXPECT and not ASSERT, since a gtest ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_TRUE(w.WriteTo(path.c_str()));
    return path;
}

// A list with Oak at 0 and Pine at 1. Tests declare it before the arrays that are handed its
// address, so it outlives them.
struct Species
{
    PlantSpeciesList list;
    Species()
    {
        list.AppendSpecies("Oak");
        list.AppendSpecies("Pine");
    }
};
} // namespace

TEST(koPlantInstanceArray, Version2RecordsAreOffsetsFromTheOriginInCentimetres)
{
    kotest::TempDir dir;
    Species s;
    koPlantInstanceArray plants;
    // Has to come before the read, which refuses to start without a species list.
    plants.SetSpeciesList(&s.list);
    // The table order is Pine, Birch, Oak, so an index from the file must be matched by name to
    // reach the right entry in the list.
    const std::string path = Save(dir, "a.vf", Version2({"Pine", "Birch", "Oak"},
                                                         {{1.5f, -2.0f, 150, 0},
                                                          {0, 0, 300, 2},
                                                          {0, 0, 100, 1},  // Birch: unknown
                                                          {0, 0, 100, 3},  // out of the table
                                                          {0, 0, 100, -1}}));
    // Opened before the read, so that the warnings checked below are caught.
    kotest::LogCapture log;
    ASSERT_TRUE(plants.ReadVFFile(path.c_str()));
    // Three of the five records are dropped: the one naming Birch and the two whose index is
    // outside the table.
    ASSERT_EQ(plants.GetEntityCount(), 2);
    float height;
    short species;
    plants.PlantAt(0, height, species);
    // 150 centimetres become 1.5 metres.
    EXPECT_FLOAT_EQ(height, 1.5f);
    EXPECT_EQ(species, 1); // Pine in the list
    // The origin is (1000, 2000) and the offset (1.5, -2), which gives (1001.5, 1998).
    EXPECT_DOUBLE_EQ(plants.GetPoint(0).x, 1001.5);
    EXPECT_DOUBLE_EQ(plants.GetPoint(0).y, 1998.0);
    plants.PlantAt(1, height, species);
    // Index 2 in the file's table is Oak, which is entry 0 in the list.
    EXPECT_EQ(species, 0);
    const std::string text = log.Text();
    EXPECT_NE(text.find("  Unknown species: Birch\n"), std::string::npos);
    EXPECT_NE(text.find("Warning: 1 unknown species encountered in VF table\n"), std::string::npos);
    EXPECT_NE(text.find(" Warning: species index 3 out of range [0..2]\n"), std::string::npos);
    EXPECT_NE(text.find(" Warning: species index -1 out of range [0..2]\n"), std::string::npos);
    // The count covers only the Birch record. The two indices outside the table have warnings of
    // their own and are not part of the 1.
    EXPECT_NE(text.find("Warning: 1/5 instances were ignored because of unknown species.\n"), std::string::npos);
}

TEST(koPlantInstanceArray, FilesThatAreRefused)
{
    kotest::TempDir dir;
    Species s;
    // Without a species list nothing is opened (the file does not even exist).
    {
        koPlantInstanceArray plants;
        kotest::LogCapture log;
        EXPECT_FALSE(plants.ReadVFFile(dir.File("missing.vf").c_str()));
        EXPECT_NE(log.Text().find(" can't read, because there are no known species.\n"), std::string::npos);
    }
    std::vector<unsigned char> truncated = Version2({"Oak"}, {{0, 0, 100, 0}, {1, 1, 200, 0}, {2, 2, 300, 0}});
    // A record takes 12 bytes, so cutting 5 leaves 7 bytes of the third one and the two before it
    // whole.
    truncated.resize(truncated.size() - 5);
    std::vector<unsigned char> badLength = Version2({"Oak"}, {});
    // Bytes 6 and 7 hold the 16-bit projection length, and 0xFFFF reads as -1.
    badLength[6] = 0xFF;
    badLength[7] = 0xFF; // projection length -1
    std::vector<unsigned char> v12 = {'v', 'f', '1', '.', '2', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const struct
    {
        const char* name;
        std::vector<unsigned char> bytes;
        // How many plants the array holds after the failed read. A false result does not mean an
        // empty array: records read before the fault stay.
        int plants;
    } cases[] = {
        {"truncated: the plants before the end stay", truncated, 2},
        {"huge count, small file", Version2({"Oak"}, {{0, 0, 100, 0}}, 50000000), 1},
        {"negative projection length", badLength, 0},
        {"version 1.2", v12, 0},
        {"not a VF file", {'x', 'y', '2', '.', '0', 0, 1, 2}, 0},
        {"header only", {'v', 'f', '2', '.', '0', 0}, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh array per case, so the count comes from this file alone.
        koPlantInstanceArray plants;
        plants.SetSpeciesList(&s.list);
        EXPECT_FALSE(plants.ReadVFFile(Save(dir, "bad.vf", c.bytes).c_str()));
        EXPECT_EQ(plants.GetEntityCount(), c.plants);
    }
}

// An odd height causes a warning and nothing else; the plant is still added with the height it was
// given. Both 0 and 120 are reported, while 100 and 0.0001 are not, so 100 itself still counts as
// usual.
TEST(koPlantInstanceArray, UnusualHeightsAreKeptAndLogged)
{
    const struct
    {
        float height;
        bool logged;
    } cases[] = {{0.0f, true}, {120.0f, true}, {0.0001f, false}, {100.0f, false}, {12.5f, false}};
    for (const auto& c : cases)
    {
        koPlantInstanceArray plants;
        kotest::LogCapture log;
        // The return value is the index of the new plant, 0 for the first one. Species 3 is
        // accepted although no list is set.
        EXPECT_EQ(plants.AppendPlant(DPoint2(1, 2), c.height, 3), 0);
        EXPECT_EQ(log.Text().find("Warning: Plant with unusual height") != std::string::npos, c.logged) << c.height;
        float h;
        short sp;
        plants.PlantAt(0, h, sp);
        EXPECT_FLOAT_EQ(h, c.height);
        EXPECT_EQ(sp, 3);
    }
}

TEST(koPlantInstanceArray, WritersRoundTripEveryVersion)
{
    kotest::TempDir dir;
    Species s;
    koPlantInstanceArray plants;
    plants.SetSpeciesList(&s.list);
    // The zone has to travel with the file; the loop below reads it back as 32.
    plants.GetProjection().SetSimple(true, 32, 6326);
    // Species alternate between 0 and 1, both present in the list, so no plant is dropped on
    // reading.
    for (int i = 0; i < 20; ++i)
        plants.AppendPlant(DPoint2(500000.25 + i * 13.5, 5000000.5 + i * 7.25), 0.5f + i * 0.75f,
                           static_cast<short>(i % 2));
    for (float version : {1.0f, 1.1f, 2.0f})
    {
        SCOPED_TRACE(version);
        const std::string path = dir.File("p.vf");
        ASSERT_TRUE(plants.WriteVFFile(path.c_str(), version));
        koPlantInstanceArray back;
        // The reading array needs the list as well, or it would refuse the file.
        back.SetSpeciesList(&s.list);
        ASSERT_TRUE(back.ReadVFFile(path.c_str()));
        ASSERT_EQ(back.GetEntityCount(), 20);
        EXPECT_EQ(back.GetProjection().UTMZone(), 32);
        // Version 1.0 keeps float coordinates (half a metre apart at these northings), version 2
        // float offsets from an origin and centimetres.
        const double tolerance = version == 1.0f ? 0.5 : (version == 1.1f ? 0.0 : 0.001);
        for (int i = 0; i < 20; ++i)
        {
            float h0, h1;
            short s0, s1;
            plants.PlantAt(i, h0, s0);
            back.PlantAt(i, h1, s1);
            // For version 1.1 the tolerance is 0, which demands that positions come back
            // unchanged.
            EXPECT_NEAR(back.GetPoint(i).x, plants.GetPoint(i).x, tolerance);
            EXPECT_NEAR(back.GetPoint(i).y, plants.GetPoint(i).y, tolerance);
            // Version 2 stores whole centimetres, so rounding can move a height by up to 0.005.
            // The other two versions must return it exactly.
            EXPECT_NEAR(h1, h0, version == 2.0f ? 0.005 : 0.0);
            EXPECT_EQ(s1, s0);
        }
    }
    // Only a version the writer knows is accepted; 1.5 lies between two of them and gives false.
    EXPECT_FALSE(plants.WriteVFFile(dir.File("x.vf").c_str(), 1.5f));
}

TEST(koPlantInstanceArray, ShapefilesNeedBothColumns)
{
    kotest::TempDir dir;
    koPlantInstanceArray plants;
    // Plant i stands at x = 10 * i with height 2 + i and species i, so plant 3 must read back as
    // 30, 5 and 3.
    for (int i = 0; i < 5; ++i)
        plants.AppendPlant(DPoint2(i * 10.0, 3.0), 2.0f + i, static_cast<short>(i));
    const std::string path = dir.File("plants.shp");
    ASSERT_TRUE(plants.SaveToSHP(path.c_str()));
    koPlantInstanceArray back;
    ASSERT_TRUE(back.ReadPlantsFromSHP(path.c_str()));
    ASSERT_EQ(back.GetEntityCount(), 5);
    float h;
    short sp;
    back.PlantAt(3, h, sp);
    EXPECT_FLOAT_EQ(h, 5.0f);
    EXPECT_EQ(sp, 3);
    EXPECT_DOUBLE_EQ(back.GetPoint(3).x, 30.0);

    // A DBF without "Species": the points load, the read fails.
    koFeatureSetPoint2D other;
    other.AppendField("Size", FieldFloat);
    for (int i = 0; i < 3; ++i)
        other.AddPoint(DPoint2(i, i));
    const std::string path2 = dir.File("nospecies.shp");
    ASSERT_TRUE(other.SaveToSHP(path2.c_str()));
    koPlantInstanceArray partial;
    EXPECT_FALSE(partial.ReadPlantsFromSHP(path2.c_str()));
    // The points are loaded before the missing column is noticed, so a caller that gets false
    // still holds three plants.
    EXPECT_EQ(partial.GetEntityCount(), 3);
    EXPECT_FALSE(partial.ReadPlantsFromSHP(dir.File("none.shp").c_str()));
}

namespace
{
// A plant shapefile of five points whose "Size" and "Species" columns are text, as a table
// converted from a spreadsheet holds them.
std::string TextColumnPlants(const kotest::TempDir& dir, const char* name, const char* badSize)
{
    // With badSize null all sizes are numbers from 2.5 to 6.5; otherwise it replaces the size of
    // record 2.
    const std::string path = dir.File(std::string(name) + ".shp");
    SHPHandle shp = SHPCreate(path.c_str(), SHPT_POINT);
    DBFHandle dbf = DBFCreate(dir.File(std::string(name) + ".dbf").c_str());
    DBFAddField(dbf, "Size", FTString, 12, 0);
    DBFAddField(dbf, "Species", FTString, 12, 0);
    for (int i = 0; i < 5; ++i)
    {
        double x = i * 10.0, y = 3.0;
        SHPObject* o = SHPCreateSimpleObject(SHPT_POINT, 1, &x, &y, nullptr);
        // A shape index of -1 tells shapelib to append. The object stays ours and must be
        // destroyed after writing.
        SHPWriteObject(shp, -1, o);
        SHPDestroyObject(o);
        // The pointer is tested, not the text, so an empty string still counts as a bad size.
        const std::string size = i == 2 && badSize ? badSize : std::to_string(2 + i) + ".5";
        DBFWriteStringAttribute(dbf, i, 0, size.c_str());
        DBFWriteStringAttribute(dbf, i, 1, std::to_string(i).c_str());
    }
    // shapelib completes the headers on closing, so both files must be closed before they are
    // read.
    SHPClose(shp);
    DBFClose(dbf);
    return path;
}
} // namespace

TEST(koPlantInstanceArray, ShapefileColumnsOfNumbersAsTextAndOneRecordPerPlant)
{
    kotest::TempDir dir;
    koPlantInstanceArray plants;
    ASSERT_TRUE(plants.ReadPlantsFromSHP(TextColumnPlants(dir, "text", nullptr).c_str()));
    ASSERT_EQ(plants.GetEntityCount(), 5);
    // One table record per plant. Adding records once for the points and again for the values
    // would give 10.
    EXPECT_EQ(plants.NumRecords(), 5);
    float h = 0;
    short sp = 0;
    plants.PlantAt(3, h, sp);
    EXPECT_FLOAT_EQ(h, 5.5f);
    EXPECT_EQ(sp, 3);
    // The last plant must be selectable, so selection has to cover all five.
    plants.Select(4, true);
    EXPECT_TRUE(plants.IsSelected(4));

    // Written again, the table keeps a record per plant.
    const std::string again = dir.File("again.shp");
    ASSERT_TRUE(plants.SaveToSHP(again.c_str()));
    DBFHandle dbf = DBFOpen(dir.File("again.dbf").c_str(), "rb");
    ASSERT_NE(dbf, nullptr);
    EXPECT_EQ(DBFGetRecordCount(dbf), 5);
    DBFClose(dbf);

    // A word, an empty cell, and a number followed by other text: the whole cell has to be a
    // number.
    for (const char* bad : {"tall", "", "3 m"})
    {
        SCOPED_TRACE(bad);
        kotest::LogCapture log;
        koPlantInstanceArray refused;
        EXPECT_FALSE(refused.ReadPlantsFromSHP(TextColumnPlants(dir, "bad", bad).c_str()));
        // As with a missing column, the read fails but all points and records remain.
        EXPECT_EQ(refused.GetEntityCount(), 5);
        EXPECT_EQ(refused.NumRecords(), 5);
        // Records are counted from 0, so this is the third plant. The message names the column and
        // quotes the cell.
        EXPECT_NE(log.Text().find("field 'Size' of record 2 holds '" + std::string(bad) + "', which is not a number"),
                  std::string::npos)
            << log.Text();
    }
}

TEST(koPlantInstanceArray, ShapefileReadAndWrittenAgainKeepsItsHeightsAndSpecies)
{
    // Read from a table of text columns, written, read and written again: each time one "Size"
    // and one "Species" column holding every plant's height (with its fraction) and species.
    kotest::TempDir dir;
    std::string path = TextColumnPlants(dir, "text", nullptr);
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        koPlantInstanceArray plants;
        ASSERT_TRUE(plants.ReadPlantsFromSHP(path.c_str()));
        // The next round reads what this one writes: round 0 starts from text columns, round 1
        // from the table saved by round 0.
        path = dir.File("round" + std::to_string(round) + ".shp");
        ASSERT_TRUE(plants.SaveToSHP(path.c_str()));

        koPlantInstanceArray back;
        ASSERT_TRUE(back.ReadPlantsFromSHP(path.c_str()));
        ASSERT_EQ(back.GetEntityCount(), 5);
        for (int i = 0; i < 5; ++i)
        {
            float h = 0;
            // Starts at -1 so that a value left unset cannot pass for species 0.
            short sp = -1;
            back.PlantAt(i, h, sp);
            EXPECT_FLOAT_EQ(h, 2.5f + i) << "plant " << i;
            EXPECT_EQ(sp, i) << "plant " << i;
        }
        DBFHandle dbf = DBFOpen(dir.File("round" + std::to_string(round) + ".dbf").c_str(), "rb");
        ASSERT_NE(dbf, nullptr);
        int sizes = 0, species = 0;
        for (int k = 0; k < DBFGetFieldCount(dbf); ++k)
        {
            // Room for the longest field name shapelib returns, 11 characters, and the closing
            // zero.
            char name[12] = {};
            const DBFFieldType type = DBFGetFieldInfo(dbf, k, name, nullptr, nullptr);
            // Compared ignoring case, so a second column spelled "SIZE" would be counted too.
            sizes += strcasecmp(name, "Size") == 0;
            species += strcasecmp(name, "Species") == 0;
            if (strcasecmp(name, "Species") == 0)
            {
                EXPECT_EQ(type, FTInteger) << "species are whole numbers";
            }
        }
        EXPECT_EQ(sizes, 1);
        EXPECT_EQ(species, 1);
        DBFClose(dbf);
    }
}

TEST(PlantSpeciesList, SpeciesIndexComparesWholeNamesExactly)
{
    PlantSpeciesList list;
    EXPECT_EQ(list.SpeciesIndex("Oak"), -1);
    list.AppendSpecies("Oak");
    list.AppendSpecies("Oak tree");
    // A second "Oak" may be added, but a lookup returns the first match, 0.
    list.AppendSpecies("Oak");
    EXPECT_EQ(list.SpeciesIndex("Oak"), 0);
    EXPECT_EQ(list.SpeciesIndex("Oak tree"), 1);
    // Case matters, a mere beginning such as "Oa" does not match, and null gives -1 just as an
    // unknown name does.
    EXPECT_EQ(list.SpeciesIndex("oak"), -1);
    EXPECT_EQ(list.SpeciesIndex("Oa"), -1);
    EXPECT_EQ(list.SpeciesIndex(nullptr), -1);
}
