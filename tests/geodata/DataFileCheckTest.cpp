// SPDX-License-Identifier: MIT
// Every reader of data files refuses a FIFO, device, directory or loop of links in place of its
// file at once, with "not a regular file" in the log, and never waits on it.
#include "ShapeFixtures.h"

#include "geodata/DataPaths.h"
#include "geodata/FileHelpers.h"
#include "geodata/koFeatureLoader.h"
#include "geodata/koFeatureSet.h"
#include "geodata/koFence.h"
#include "geodata/koPlantInstanceArray.h"
#include "geodata/koRoadMap.h"
#include "geodata/koStructure.h"
#include "platform/koFile.h"
#include "support/FifoGuard.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

// Opening a FIFO for reading normally blocks until a writer turns up, so a reader that skips the
// check would hang. Each row puts the FIFO at one file that a reader opens, including the index
// and table beside a shapefile, and the guard reports a reader that waited.
TEST(DataFileCheck, EveryReaderRefusesAFifoAtOnce)
{
    using Folder = const kotest::TempDir&;
    // The read function returns whether the data was loaded, so a refusal must come back as false.
    struct Case
    {
        const char* what;
        std::function<void(Folder)> prepare; // the files beside the FIFO, or null
        const char* fifo;                    // the file that is a FIFO, in the folder
        std::function<bool(Folder)> read;
    };
    // Writes a complete shapefile first; the FIFO then takes the place of its index or its table,
    // so nothing else can be the reason for the refusal.
    const auto lineShapefile = [](Folder d) {
        shapetest::WriteShapes(d.File("g.shp"), SHPT_ARC, {shapetest::Parts({{{0, 0}, {1, 1}}})});
        shapetest::WriteIdTable(d.File("g.dbf"), 1);
    };
    // The returned function holds its own copy of the name pointer, which refers to a string
    // literal, so it can be called long after this one has ended.
    const auto features = [](const char* name) {
        return [name](Folder d) {
            koFeatureLoader loader;
            std::unique_ptr<koFeatureSet> set(loader.LoadByExtension(d.File(name).c_str()));
            // A shapefile without its table would load its geometry alone.
            return set != nullptr && set->NumFields() > 0;
        };
    };
    const Case cases[] = {
        {"shapefile", nullptr, "f.shp", features("f.shp")},
        {"drawing", nullptr, "f.dxf", features("f.dxf")},
        {"flight log", nullptr, "f.igc", features("f.igc")},
        {"shapefile index", lineShapefile, "g.shx", features("g.shp")},
        {"shapefile table", lineShapefile, "g.dbf", features("g.shp")},
        {"plant shapefile table",
         [](Folder d) { shapetest::WriteShapes(d.File("p.shp"), SHPT_POINT, {shapetest::Point(1, 2)}); }, "p.dbf",
         [](Folder d) {
             koPlantInstanceArray plants;
             return plants.ReadPlantsFromSHP(d.File("p.shp").c_str());
         }},
        {"fence profile", nullptr, "q.shp",
         [](Folder d) {
             FLine2 line;
             return LoadProfileFromSHP(d.File("q.shp").c_str(), line);
         }},
        {"vegetation file", nullptr, "v.vf",
         [](Folder d) {
             // The species list is declared before the plants that point to it, and so is
             // destroyed after them.
             PlantSpeciesList species;
             species.AppendSpecies("Oak");
             koPlantInstanceArray plants;
             plants.SetSpeciesList(&species);
             return plants.ReadVFFile(d.File("v.vf").c_str());
         }},
        {"road file", nullptr, "r.rmf",
         [](Folder d) {
             koRoadMap map;
             return map.ReadRoadFile(d.File("r.rmf").c_str(), true, true, true);
         }},
        {"structure file", nullptr, "s.kost",
         [](Folder d) {
             koStructureArray structures;
             return structures.ReadStructureFile(d.File("s.kost").c_str());
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        kotest::TempDir dir;
        // Starts as true, so that only a reader that really reports failure passes the check
        // below.
        bool loaded = true;
        kotest::LogCapture log;
        if (c.prepare)
            c.prepare(dir);
        {
            // The guard lives just for the read; the result and the log are checked after it is
            // gone.
            kotest::FifoGuard guard;
            ASSERT_TRUE(guard.Make(dir.File(c.fifo)));
            loaded = c.read(dir);
            EXPECT_FALSE(guard.Fired()) << "the reader waited on the FIFO";
        }
        EXPECT_FALSE(loaded);
        // The message must name the file that is the FIFO, not the one the reader was given: for
        // the index case that is g.shx although g.shp was asked for.
        EXPECT_NE(log.Text().find(dir.File(c.fifo) + ": not a regular file"), std::string::npos) << log.Text();
    }
}

TEST(DataFileCheck, OnlyRegularFilesOpenForReading)
{
    kotest::TempDir dir;
    kotest::FifoGuard guard;
    ASSERT_TRUE(guard.Make(dir.File("fifo")));
    std::ofstream(dir.File("file")) << "data";
    std::filesystem::create_symlink(dir.File("file"), dir.File("link"));
    // The first link points to a name that does not exist yet, which is allowed, and the second
    // closes the loop.
    std::filesystem::create_symlink(dir.File("loop1"), dir.File("loop2"));
    std::filesystem::create_symlink(dir.File("loop2"), dir.File("loop1"));
    // A link to a regular file opens like the file itself. A missing file keeps the system's own
    // message, so it can be told apart from a refused one.
    const struct
    {
        std::string path;
        bool opens;
        const char* reason; // koPlatformLastError () when it does not
    } cases[] = {
        {dir.File("file"), true, ""},
        {dir.File("link"), true, ""},
        {dir.File("fifo"), false, "not a regular file"},
        {"/dev/null", false, "not a regular file"},
        {dir.Path(), false, "not a regular file"},
        {dir.File("loop1"), false, "not a regular file"},
        {dir.File("missing"), false, "No such file or directory"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        // The check and the two open functions must agree on each path, so a reader gets the same
        // answer whichever it uses.
        EXPECT_EQ(CanOpenForReading(c.path.c_str()), c.opens);
        FILE* f = OpenUtf8File(c.path.c_str(), "rb");
        EXPECT_EQ(f != nullptr, c.opens);
        if (f)
            std::fclose(f);
        else
            EXPECT_STREQ(koPlatformLastError(), c.reason);
        gzFile gz = OpenUtf8GzFile(c.path.c_str(), "rb");
        EXPECT_EQ(gz != nullptr, c.opens);
        if (gz)
            gzclose(gz);
    }
    EXPECT_FALSE(guard.Fired());
}

// The first folder has a FIFO under the wanted name and the second a regular file, so the search
// has to go past the first match by name.
TEST(DataFileCheck, DataPathsPassOverWhatIsNoRegularFile)
{
    kotest::TempDir first, second;
    kotest::FifoGuard guard;
    std::filesystem::create_directory(first.File("Elevation"));
    std::filesystem::create_directory(second.File("Elevation"));
    ASSERT_TRUE(guard.Make(first.File("Elevation/a.bt")));
    std::ofstream(second.File("Elevation/a.bt")) << "grid";
    const DataPathVector paths = {koString((first.Path() + "/").c_str()), koString((second.Path() + "/").c_str())};

    kotest::LogCapture log;
    koString refused;
    // The refused path is reported even though the search succeeds in the next folder, so a caller
    // can tell that something was passed over.
    EXPECT_STREQ(LocateOnDataPaths(paths, "Elevation/a.bt", &refused).c_str(), second.File("Elevation/a.bt").c_str());
    EXPECT_STREQ(refused.c_str(), first.File("Elevation/a.bt").c_str());
    EXPECT_NE(log.Text().find(first.File("Elevation/a.bt") + ": not a regular file"), std::string::npos);

    const DataPathVector onlyFirst = {paths[0]};
    EXPECT_TRUE(LocateOnDataPaths(onlyFirst, "Elevation/a.bt", &refused).IsEmpty());
    EXPECT_STREQ(refused.c_str(), first.File("Elevation/a.bt").c_str());
    // The variable still holds the path from the call before, so this shows that a search that
    // refuses nothing clears it.
    EXPECT_TRUE(LocateOnDataPaths(onlyFirst, "Elevation/none.bt", &refused).IsEmpty());
    EXPECT_TRUE(refused.IsEmpty());
    // A folder named twice on the data paths (the control appends its TerrainPaths each time it
    // applies them) is tried, and its refusal logged, once.
    kotest::LogCapture twice;
    const DataPathVector repeated = {paths[0], paths[0]};
    EXPECT_TRUE(LocateOnDataPaths(repeated, "Elevation/a.bt", &refused).IsEmpty());
    const std::string line = first.File("Elevation/a.bt") + ": not a regular file";
    ASSERT_NE(twice.Text().find(line), std::string::npos);
    // Searching again from one character past the first match finds nothing if the line was logged
    // once.
    EXPECT_EQ(twice.Text().find(line, twice.Text().find(line) + 1), std::string::npos) << twice.Text();
    EXPECT_FALSE(guard.Fired());
}
