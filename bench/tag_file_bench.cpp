// Cost of reading tag and parameter files against a bare expat parse of the same file: files of
// 10^4, 10^5 and 10^6 distinct tags (every one unknown to the set, the worst case for lookups),
// read into a koTagArray through TagVisitor and into a TParams, and a gzip file of blanks.
// The figures to watch: time per tag stays flat as the files grow (linear loading), and the
// readers' time over bare expat's.
#include "geodata/TagVisitor.h"
#include "geodata/XMLReader.h"
#include "geodata/koTagArray.h"
#include "terrain/TParams.h"

#include <benchmark/benchmark.h>
#include <expat.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace
{
struct Files
{
    std::string dir;
    std::map<int, std::string> tags; // tag count -> file
    std::string blanks;

    Files()
    {
        char tmpl[] = "/tmp/kotagbenchXXXXXX";
        dir = mkdtemp(tmpl) ? tmpl : "/tmp";
        for (int n : {10000, 100000, 1000000})
        {
            const std::string path = dir + "/tags" + std::to_string(n) + ".xml";
            FILE* f = std::fopen(path.c_str(), "wb");
            std::fputs("<?xml version=\"1.0\"?>\n<Terrain_Parameters>\n", f);
            for (int i = 0; i < n; ++i)
                std::fprintf(f, "\t<Key_%d>value %d</Key_%d>\n", i, i, i);
            std::fputs("</Terrain_Parameters>\n", f);
            std::fclose(f);
            tags[n] = path;
        }
        // About 2 MB compressed, 2 GB of blanks inside the root element.
        blanks = dir + "/blanks.xml.gz";
        gzFile g = gzopen(blanks.c_str(), "wb9");
        gzputs(g, "<Terrain_Parameters><Name>x</Name>");
        const std::string chunk(1 << 20, ' ');
        for (int i = 0; i < 2048; ++i)
            gzwrite(g, chunk.data(), static_cast<unsigned>(chunk.size()));
        gzputs(g, "</Terrain_Parameters>\n");
        gzclose(g);
    }
    ~Files() { std::filesystem::remove_all(dir); }
};

Files& Data()
{
    static Files f;
    return f;
}

long long g_events = 0;
void BareStart(void*, const XML_Char*, const XML_Char**) { ++g_events; }
void BareEnd(void*, const XML_Char*) {}
void BareChars(void*, const XML_Char*, int n) { g_events += n; }

// Bare expat over the file through zlib in 8192-byte blocks, as the reader reads it.
void BareExpat(const std::string& path)
{
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetElementHandler(p, BareStart, BareEnd);
    XML_SetCharacterDataHandler(p, BareChars);
    gzFile g = gzopen(path.c_str(), "rb");
    char buf[8192];
    int n;
    while ((n = gzread(g, buf, sizeof buf)) > 0)
        XML_Parse(p, buf, n, XML_FALSE);
    gzclose(g);
    XML_Parse(p, nullptr, 0, XML_TRUE);
    XML_ParserFree(p);
}

void Report(benchmark::State& state, int tags)
{
    state.counters["tags_per_s"] = benchmark::Counter(tags, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_BareExpat(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::string& path = Data().tags[n];
    for (auto _ : state)
        BareExpat(path);
    Report(state, n);
}

void BM_TagArray(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::string& path = Data().tags[n];
    for (auto _ : state)
    {
        koTagArray tags;
        TagVisitor v(&tags);
        ReadXmlFile(path.c_str(), v);
        benchmark::DoNotOptimize(tags.NumTags());
    }
    Report(state, n);
}

void BM_TParams(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::string& path = Data().tags[n];
    for (auto _ : state)
    {
        TParams params;
        params.ReadXML(path.c_str());
        benchmark::DoNotOptimize(params.NumTags());
    }
    Report(state, n);
}

void BM_BlanksBareExpat(benchmark::State& state)
{
    for (auto _ : state)
        BareExpat(Data().blanks);
}

void BM_BlanksTParams(benchmark::State& state)
{
    for (auto _ : state)
    {
        TParams params;
        params.ReadXML(Data().blanks.c_str());
        benchmark::DoNotOptimize(params.NumTags());
    }
}
} // namespace

BENCHMARK(BM_BareExpat)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TagArray)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TParams)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlanksBareExpat)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BlanksTParams)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
