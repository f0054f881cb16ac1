// SPDX-License-Identifier: MIT
// Reading and writing a GML structure file of 100,000 buildings (2 or 3 levels of 4 to 8 points,
// walls with windows and doors, materials, tags), plain and gzip-compressed: ReadStructureFile
// beside a bare expat pass with empty handlers over the same bytes (inflated with zlib for the
// gzip file), and the time to write the file. Prints buildings per second and the ratio of the
// reader's time to bare expat's (the goal is at most 1.5). Usage: structure_file_bench [BUILDINGS]
#include "geodata/XMLReader.h"
#include "geodata/koBuilding.h"
#include "geodata/koMaterialDescriptor.h"
#include "geodata/koStructure.h"

#include <expat.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

namespace
{
double SecondsOf(const std::function<void()>& run, int repeats)
{
    double best = 1e30;
    for (int i = 0; i < repeats; ++i)
    {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        if (d.count() < best)
            best = d.count();
    }
    return best;
}

void Generate(koStructureArray& a, int count)
{
    std::mt19937 rng(1021);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const char* materials[] = {"Siding", "Brick", "Stucco"};
    a.GetProjection().SetSimple(true, 32, 6326);
    for (int k = 0; k < count; ++k)
    {
        koBuilding* b = a.CreateBuilding();
        const double cx = 500000.0 + (k % 400) * 30.0, cy = 5000000.0 + (k / 400) * 30.0;
        const int points = 4 + pick(5), levels = 2 + pick(2);
        DLine2 fp(points);
        for (int i = 0; i < points; ++i)
        {
            const double angle = i * 6.283185307179586 / points, r = 8.0 + pick(40) * 0.1;
            fp[i].Set(cx + r * std::cos(angle), cy + r * std::sin(angle));
        }
        for (int l = 0; l < levels; ++l)
        {
            b->SetFootprint(l, fp);
            koLevel* level = b->GetLevel(l);
            level->m_storyCount = l + 1 < levels ? 1 + pick(4) : 1;
            for (int e = 0; e < level->NumEdges(); ++e)
                level->GetEdge(e)->SetElementsFromCounts(l == 0 && e == 0 ? 1 : 0, l + 1 < levels ? 1 + pick(2) : 0,
                                                         materials[pick(3)]);
        }
        b->SetRoofType(pick(4), -1, -1);
        b->AppendTag("name", "house");
        b->AppendTag("id", std::to_string(k).c_str());
        a.PushBack(b);
    }
}

// Bare expat with empty handlers over the file's bytes, read in 8192-byte blocks (inflated when
// compressed).
bool BareExpat(const std::string& path, bool compressed)
{
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetElementHandler(p, [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
    XML_SetCharacterDataHandler(p, [](void*, const XML_Char*, int) {});
    char buf[8192];
    bool ok = true;
    if (compressed)
    {
        gzFile gz = gzopen(path.c_str(), "rb");
        int n;
        while (ok && (n = gzread(gz, buf, sizeof buf)) > 0)
            ok = XML_Parse(p, buf, n, 0) == XML_STATUS_OK;
        gzclose(gz);
    }
    else
    {
        FILE* f = std::fopen(path.c_str(), "rb");
        size_t n;
        while (ok && (n = std::fread(buf, 1, sizeof buf, f)) > 0)
            ok = XML_Parse(p, buf, static_cast<int>(n), 0) == XML_STATUS_OK;
        std::fclose(f);
    }
    ok = ok && XML_Parse(p, buf, 0, 1) == XML_STATUS_OK;
    XML_ParserFree(p);
    return ok;
}
} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    if (!std::freopen("/dev/null", "w", stdout)) // the log's copy on standard output
        return 1;
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/kostructbenchXXXXXX";
    if (!mkdtemp(dir.data()))
        return 1;
    const std::string plain = dir + "/bench.kost", packed = dir + "/bench.kost.gz";

    koMaterialDescriptorArray materials;
    materials.AddPlainDescriptor();
    for (const char* name : {"Siding", "Brick", "Stucco"})
        materials.PushBack(new koMaterialDescriptor(name, "", MDC_TEXTURE, 1, 1, false, false, RGBi()));
    SetGlobalMaterialDescriptors(&materials);

    double writePlain, writePacked;
    {
        koStructureArray a;
        Generate(a, count);
        writePlain = SecondsOf([&] { a.WriteStructureFile(plain.c_str(), false); }, 1);
        writePacked = SecondsOf([&] { a.WriteStructureFile(packed.c_str(), true); }, 1);
    }
    const double mb = static_cast<double>(std::filesystem::file_size(plain)) / 1e6;
    const double mbPacked = static_cast<double>(std::filesystem::file_size(packed)) / 1e6;

    FILE* out = stderr;
    std::fprintf(out, "structure file of %d buildings: %.1f MB plain, %.1f MB gzip\n", count, mb, mbPacked);
    std::fprintf(out, "write: plain %.2f s (%.0f buildings/s), gzip %.2f s (%.0f buildings/s)\n", writePlain,
                 count / writePlain, writePacked, count / writePacked);
    for (int compressed = 0; compressed < 2; ++compressed)
    {
        const std::string& path = compressed ? packed : plain;
        // Best of five, the three runs interleaved so that a busy machine slows each alike; the
        // structures read are not deleted inside the timing.
        int read = 0;
        double reader = 1e30, expat = 1e30, emptyVisitor = 1e30;
        XMLVisitor empty;
        for (int i = 0; i < 5; ++i)
        {
            {
                koStructureArray a;
                const auto t0 = std::chrono::steady_clock::now();
                a.ReadStructureFile(path.c_str());
                const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
                reader = std::min(reader, d.count());
                read = a.GetSize();
            }
            expat = std::min(expat, SecondsOf([&] { BareExpat(path, compressed != 0); }, 1));
            emptyVisitor = std::min(emptyVisitor, SecondsOf([&] { ReadXmlFile(path.c_str(), empty); }, 1));
        }
        std::fprintf(out,
                     "read %s: ReadStructureFile %.2f s (%.0f buildings/s, %d read), bare expat %.2f s "
                     "(%.0f buildings/s), ratio %.2f; ReadXmlFile with an empty visitor %.2f s (ratio %.2f)\n",
                     compressed ? "gzip " : "plain", reader, count / reader, read, expat, count / expat,
                     reader / expat, emptyVisitor, emptyVisitor / expat);
    }
    SetGlobalMaterialDescriptors(nullptr);
    std::filesystem::remove_all(dir);
    return 0;
}
