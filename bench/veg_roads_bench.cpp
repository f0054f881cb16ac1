// SPDX-License-Identifier: MIT
// Vegetation and road files: 10^6 plants as a VF file (version 2) through ReadVFFile beside a bare
// fread that decodes the 12-byte records into a vector; the same plants as a shapefile with its
// DBF through ReadPlantsFromSHP beside OGR's Shapefile driver reading every point and both
// fields; and an RMF map of 100,000 links beside a bare fread of the file. At the end the ratios
// are printed beside their goals (repeat the runs, --benchmark_repetitions=5, for medians).
#include "GoalRatios.h"
#include "geodata/BinaryReader.h"
#include "geodata/koPlantInstanceArray.h"
#include "geodata/koRoadMap.h"

#include <benchmark/benchmark.h>
#include <cpl_conv.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace
{
// Sets the number of plants written and also the count each read must return; BM_FreadVFRecords
// derives the offset of the first record from it.
constexpr int kPlants = 1000000;
// An upper bound for the link loop. The lattice gives 2 * 223 * 224 = 99,904 links, so the bound
// is not reached.
constexpr int kLinks = 100000;

// Writes every input file once into a fresh temporary folder and removes the folder at the end.
// The species list is kept here because BM_ReadVFFile hands its address to each array it fills.
struct Files
{
    std::string folder, vf, shp, rmf;
    PlantSpeciesList species;

    Files()
    {
        CPLSetConfigOption("CPL_DEBUG", "OFF");
        // mkdtemp replaces the six X in place, so the pattern has to be a writable string and
        // holds the real folder name afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "kovegbench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
        vf = folder + "/plants.vf";
        shp = folder + "/plants.shp";
        rmf = folder + "/roads.rmf";
        for (const char* name : {"Oak", "Pine", "Birch", "Beech", "Spruce"})
            species.AppendSpecies(name);

        // The fixed seed repeats the same positions from run to run, which keeps timings
        // comparable.
        std::mt19937 rng(9);
        std::uniform_real_distribution<double> u(0.0, 10000.0);
        koPlantInstanceArray plants;
        plants.SetSpeciesList(&species);
        plants.GetProjection().SetSimple(true, 32, 6326);
        plants.ReserveEntities(kPlants);
        // Sizes cycle from 2.00 to 26.99 and species through the five indices of the list: plant 7
        // gets size 2.07 and species 2.
        for (int i = 0; i < kPlants; ++i)
            plants.AppendPlant(DPoint2(500000.0 + u(rng), 5000000.0 + u(rng)), 2.0f + float(i % 2500) / 100.0f,
                               static_cast<short>(i % 5));
        if (!plants.WriteVFFile(vf.c_str(), 2.0f) || !plants.SaveToSHP(shp.c_str()))
            std::abort();

        // Roads on a lattice: node (i, j) linked east and north, 5 points per link.
        koRoadMap map;
        map.GetProjection().SetSimple(true, 32, 6326);
        const int side = 224; // 2 * 223 * 224 links, about 100,000
        // Indexed as i + j * side, the same number as the node's id, so the link loop finds both
        // end nodes without a search.
        std::vector<TNode*> nodes(side * side);
        for (int j = 0; j < side; ++j)
            for (int i = 0; i < side; ++i)
            {
                TNode* n = map.CreateNode();
                n->id = i + j * side;
                n->position = DPoint2(i * 100.0, j * 100.0);
                map.AddNode(n);
                nodes[i + j * side] = n;
            }
        int id = 0;
        for (int j = 0; j < side && id < kLinks; ++j)
            for (int i = 0; i < side && id < kLinks; ++i)
                for (int k = 0; k < 2; ++k)
                {
                    // k = 0 goes east and k = 1 north. The last column and the last row have no
                    // such neighbour and are skipped: node (223, 0) gets only its north link, to
                    // node 223 + 1 * 224 = 447.
                    const int ni = i + (k == 0), nj = j + (k == 1);
                    if (ni >= side || nj >= side || id >= kLinks)
                        continue;
                    TLink* l = map.CreateLink();
                    l->id = id++;
                    TNode* a = nodes[i + j * side];
                    TNode* b = nodes[ni + nj * side];
                    // Quarter steps from a to b, with the odd points raised by 1 so that the link
                    // is not a straight line: from (0, 0) to (100, 0) the points are (0, 0), (25,
                    // 1), (50, 0), (75, 1) and (100, 0).
                    for (int p = 0; p < 5; ++p)
                        l->PushBack(DPoint2(a->position.x + (b->position.x - a->position.x) * p / 4.0,
                                            a->position.y + (b->position.y - a->position.y) * p / 4.0 + (p % 2)));
                    l->startNode = a;
                    l->endNode = b;
                    // The link is attached to both of its nodes; the flag is true at the start
                    // node and false at the end node.
                    a->AttachLink(l, true);
                    b->AttachLink(l, false);
                    map.AddLink(l);
                }
        if (!map.WriteRoadFile(rmf.c_str()))
            std::abort();
    }
    ~Files()
    {
        // The overload with an error code reports failure without throwing, which matters in a
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

Files& Fixture()
{
    // Built on the first call and shared from then on. The benchmarks call this before their
    // timing loop, so writing the files is not measured.
    static Files files;
    return files;
}

void BM_ReadVFFile(benchmark::State& state)
{
    Files& f = Fixture();
    for (auto _ : state)
    {
        // Made anew in every pass, so each read starts from an empty array and its destruction is
        // part of the measured time.
        koPlantInstanceArray plants;
        plants.SetSpeciesList(&f.species);
        if (!plants.ReadVFFile(f.vf.c_str()) || plants.GetEntityCount() != kPlants)
            state.SkipWithError("read failed");
    }
    // The counter is multiplied by the iterations and divided by the time: a pass of 50 ms shows
    // as 20 million plants per second.
    state.counters["plants/s"] = benchmark::Counter(kPlants, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadVFFile)->Unit(benchmark::kMillisecond);

// Two floats and two 16-bit integers make 12 bytes without padding, so one record can be copied
// over it whole.
struct BareRecord
{
    float dx, dy;
    int16_t cm, species;
};

void BM_FreadVFRecords(benchmark::State& state)
{
    Files& f = Fixture();
    for (auto _ : state)
    {
        std::vector<unsigned char> bytes;
        ReadUtf8FileBytes(f.vf.c_str(), bytes);
        // The records are the last 12 x N bytes.
        const size_t start = bytes.size() - size_t(kPlants) * 12;
        std::vector<BareRecord> records(kPlants);
        // Copied with memcpy because a record's place in the byte buffer need not be aligned for a
        // float.
        for (int i = 0; i < kPlants; ++i)
            std::memcpy(&records[i], bytes.data() + start + size_t(i) * 12, 12);
        benchmark::DoNotOptimize(records.data());
    }
    state.counters["plants/s"] = benchmark::Counter(kPlants, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FreadVFRecords)->Unit(benchmark::kMillisecond);

void BM_ReadPlantsFromSHP(benchmark::State& state)
{
    Files& f = Fixture();
    for (auto _ : state)
    {
        koPlantInstanceArray plants;
        if (!plants.ReadPlantsFromSHP(f.shp.c_str()) || plants.GetEntityCount() != kPlants)
            state.SkipWithError("read failed");
    }
    state.counters["plants/s"] = benchmark::Counter(kPlants, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadPlantsFromSHP)->Unit(benchmark::kMillisecond);

void BM_OgrShapefilePlants(benchmark::State& state)
{
    Files& f = Fixture();
    // Drivers have to be registered before Open can find one; this is done once, outside the timed
    // loop.
    GDALAllRegister();
    for (auto _ : state)
    {
        GDALDatasetUniquePtr ds(GDALDataset::Open(f.shp.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
        OGRLayer* layer = ds ? ds->GetLayer(0) : nullptr;
        if (!layer)
        {
            state.SkipWithError("OGR cannot open the shapefile");
            break;
        }
        // The field indices are looked up once per pass, which spares a search by name for each
        // feature.
        const int size = layer->GetLayerDefn()->GetFieldIndex("Size");
        const int species = layer->GetLayerDefn()->GetFieldIndex("Species");
        double sum = 0;
        int n = 0;
        for (auto& feature : layer)
        {
            const OGRPoint* p = feature->GetGeometryRef()->toPoint();
            // Adding up the coordinate and both fields forces OGR to decode them, and the sum goes
            // to DoNotOptimize so that the loop is kept.
            sum += p->getX() + feature->GetFieldAsDouble(size) + feature->GetFieldAsInteger(species);
            ++n;
        }
        benchmark::DoNotOptimize(sum);
        if (n != kPlants)
            state.SkipWithError("OGR read a different count");
    }
    state.counters["plants/s"] = benchmark::Counter(kPlants, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_OgrShapefilePlants)->Unit(benchmark::kMillisecond);

void BM_ReadRoadFile(benchmark::State& state)
{
    Files& f = Fixture();
    for (auto _ : state)
    {
        koRoadMap map;
        if (!map.ReadRoadFile(f.rmf.c_str(), true, true, true))
            state.SkipWithError("read failed");
    }
    state.counters["links/s"] = benchmark::Counter(kLinks, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadRoadFile)->Unit(benchmark::kMillisecond);

// Loads the bytes without parsing them, so the ratio shows what building the road map costs on top
// of file access.
void BM_FreadRoadFile(benchmark::State& state)
{
    Files& f = Fixture();
    for (auto _ : state)
    {
        std::vector<unsigned char> bytes;
        ReadUtf8FileBytes(f.rmf.c_str(), bytes);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["links/s"] = benchmark::Counter(kLinks, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FreadRoadFile)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Passed as the reporter of the run, so the ratios can be printed only after the benchmarks
    // have finished. The road pair is printed without a goal.
    GoalRatios reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("time ratios (per read; below 1 is faster):\n");
    reporter.Print("BM_ReadVFFile", "BM_FreadVFRecords", 2.0);
    reporter.Print("BM_ReadPlantsFromSHP", "BM_OgrShapefilePlants", 1.0);
    reporter.Print("BM_ReadRoadFile", "BM_FreadRoadFile");
    benchmark::Shutdown();
    return 0;
}
