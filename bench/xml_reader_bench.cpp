// Throughput of the XML reader (ReadXmlFile with a visitor) against a bare expat loop over the
// same bytes, for a plain and a gzip-compressed file of about 50 MB generated once per run.
// The figure to watch is the reader's overhead over bare expat.
#include "geodata/XMLReader.h"

#include <benchmark/benchmark.h>
#include <expat.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
struct Fixture
{
    std::string dir, plain, gz;
    long long bytes = 0;

    Fixture()
    {
        char tmpl[] = "/tmp/koxmlbenchXXXXXX";
        dir = mkdtemp(tmpl) ? tmpl : "/tmp";
        plain = dir + "/structures.xml";
        gz = dir + "/structures.xml.gz";
        // A structure file in the manner of the real ones: elements, attributes and numeric text.
        std::string doc = "<?xml version=\"1.0\"?>\n<structures-file>\n";
        char line[256];
        for (int i = 0; doc.size() < 50u * 1024 * 1024; ++i)
        {
            std::snprintf(line, sizeof line,
                          "<structure type=\"building\" id=\"%d\">\n <height>%d.5</height>\n"
                          " <material name=\"brick\" color=\"%d %d %d\"/>\n <footprint>",
                          i, i % 40, i % 255, (i * 3) % 255, (i * 7) % 255);
            doc += line;
            for (int k = 0; k < 6; ++k)
            {
                std::snprintf(line, sizeof line, "%.3f,%.3f ", 500000.0 + i * 1.25 + k, 4100000.0 - i * 0.75 + k);
                doc += line;
            }
            doc += "</footprint>\n</structure>\n";
        }
        doc += "</structures-file>\n";
        bytes = static_cast<long long>(doc.size());
        if (FILE* f = std::fopen(plain.c_str(), "wb"))
        {
            std::fwrite(doc.data(), 1, doc.size(), f);
            std::fclose(f);
        }
        if (gzFile g = gzopen(gz.c_str(), "wb6"))
        {
            gzwrite(g, doc.data(), static_cast<unsigned>(doc.size()));
            gzclose(g);
        }
    }
    ~Fixture() { std::filesystem::remove_all(dir); }
};

Fixture& Data()
{
    static Fixture f;
    return f;
}

// The same small amount of work per event for both contenders.
struct Counts
{
    long long elements = 0, chars = 0;
};

class CountingVisitor : public XMLVisitor
{
public:
    Counts counts;
    void StartElement(const char*, const XmlAttributeList&) override { ++counts.elements; }
    void CharacterData(const char*, int n) override { counts.chars += n; }
};

void BareStart(void* d, const XML_Char*, const XML_Char**) { ++static_cast<Counts*>(d)->elements; }
void BareEnd(void*, const XML_Char*) {}
void BareChars(void* d, const XML_Char*, int n) { static_cast<Counts*>(d)->chars += n; }

// Bare expat: blocks of 8192 bytes straight from the file (plain) or through zlib (gz).
Counts BareExpat(const std::string& path, bool gz)
{
    Counts c;
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetUserData(p, &c);
    XML_SetElementHandler(p, BareStart, BareEnd);
    XML_SetCharacterDataHandler(p, BareChars);
    char buf[8192];
    if (gz)
    {
        gzFile g = gzopen(path.c_str(), "rb");
        int n;
        while ((n = gzread(g, buf, sizeof buf)) > 0)
            XML_Parse(p, buf, n, XML_FALSE);
        gzclose(g);
    }
    else
    {
        FILE* f = std::fopen(path.c_str(), "rb");
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            XML_Parse(p, buf, static_cast<int>(n), XML_FALSE);
        std::fclose(f);
    }
    XML_Parse(p, nullptr, 0, XML_TRUE);
    XML_ParserFree(p);
    return c;
}

void BM_ReadXmlFile(benchmark::State& state, bool gz)
{
    Fixture& d = Data();
    for (auto _ : state)
    {
        CountingVisitor v;
        ReadXmlFile((gz ? d.gz : d.plain).c_str(), v);
        benchmark::DoNotOptimize(v.counts);
    }
    state.SetBytesProcessed(state.iterations() * d.bytes);
}

void BM_BareExpat(benchmark::State& state, bool gz)
{
    Fixture& d = Data();
    for (auto _ : state)
    {
        Counts c = BareExpat(gz ? d.gz : d.plain, gz);
        benchmark::DoNotOptimize(c);
    }
    state.SetBytesProcessed(state.iterations() * d.bytes);
}
} // namespace

BENCHMARK_CAPTURE(BM_ReadXmlFile, plain, false)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_BareExpat, plain, false)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_ReadXmlFile, gzip, true)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_BareExpat, gzip, true)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
