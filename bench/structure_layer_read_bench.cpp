// SPDX-License-Identifier: MIT
// Reading the culture benchmark's lattice of 10,000 buildings (gzip structure file, rectangles
// of two or three stories, gable and hip roofs) into a terrain's structure layer, as the
// terrain's creation does, beside ReadXmlFile with an empty visitor over the same file (the XML
// parser's own share). Prints the best of several reads.
// Usage: structure_layer_read_bench [REPEATS [layer|parser]] (with a third argument, only that read)
#include "BuildingLattice.h"
#include "geodata/XMLReader.h"
#include "terrain/koStructureLayer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace
{
double BestMs(const std::function<void()>& run, int repeats)
{
    double best = 1e30;
    for (int i = 0; i < repeats; ++i)
    {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        const std::chrono::duration<double, std::milli> d = std::chrono::steady_clock::now() - t0;
        best = d.count() < best ? d.count() : best;
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char pattern[] = "/tmp/kolayerreadXXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made)
        return 1;
    const std::string path = std::string(made) + "/Lattice.kost";
    if (!WriteBuildings(path))
    {
        std::fprintf(stderr, "structure_layer_read_bench: cannot write %s\n", path.c_str());
        return 1;
    }
    const std::string only = argc > 2 ? argv[2] : "";
    int read = 0;
    // The layer of one read is deleted before the next one's clock starts.
    double layer = 0.0;
    if (only != "parser")
    {
        layer = 1e30;
        for (int i = 0; i < repeats; ++i)
        {
            std::unique_ptr<koStructureLayer> l;
            layer = std::min(layer, BestMs(
                                        [&] {
                                            l.reset(new koStructureLayer);
                                            l->ReadStructureFile(path.c_str(), nullptr);
                                        },
                                        1));
            read = l->GetSize();
        }
    }
    const double bare = only == "layer" ? 0.0 : BestMs(
        [&] {
            XMLVisitor empty;
            ReadXmlFile(path.c_str(), empty, nullptr);
        },
        repeats);
    std::printf("10,000-building lattice (%.1f kB gzip): into a structure layer %.1f ms (%d read), "
                "empty visitor %.1f ms, ratio %.2f\n",
                std::filesystem::file_size(path) / 1024.0, layer, read, bare, bare > 0 ? layer / bare : 0.0);
    std::filesystem::remove_all(made);
    return 0;
}
