// SPDX-License-Identifier: MIT
// koString against std::string: copies (one count increment against a heap copy), appends (the
// string never reserves spare room, so appending one character at a time reallocates every
// time) and formatting.
#include "geodata/koString.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
// Runs the same copy, append and format work on koString and on its standard counterpart, in pairs
// whose loops match so that their times compare directly. The text has 49 characters, too long for
// the inline buffer of the common std::string implementations, so the standard copy has to
// allocate.
const char* kText = "Culture/Buildings/roof_textures/slate_grey_01.png";

void BM_koStringCopy(benchmark::State& state)
{
    koString s(kText);
    for (auto _ : state)
    {
        koString c(s);
        benchmark::DoNotOptimize(c.c_str());
    }
}
BENCHMARK(BM_koStringCopy);

void BM_StdStringCopy(benchmark::State& state)
{
    std::string s(kText);
    for (auto _ : state)
    {
        std::string c(s);
        benchmark::DoNotOptimize(c.data());
    }
}
BENCHMARK(BM_StdStringCopy);

void BM_koStringAppendChar(benchmark::State& state)
{
    for (auto _ : state)
    {
        // A new string each pass makes the appends start from empty.
        koString s;
        for (int i = 0; i < state.range(0); ++i)
            s += "x";
        benchmark::DoNotOptimize(s.c_str());
    }
    // Items are characters appended, so a rate that falls as the length grows shows the cost of
    // each append rising.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_koStringAppendChar)->Range(64, 16384);

void BM_StdStringAppendChar(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::string s;
        for (int i = 0; i < state.range(0); ++i)
            s += "x";
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdStringAppendChar)->Range(64, 16384);

void BM_koStringSprintf(benchmark::State& state)
{
    koString s;
    for (auto _ : state)
    {
        // The result is 60 characters long, the text followed by /1234/5.250. The same string
        // object is formatted into on every pass.
        s.Sprintf("%s/%d/%.3f", kText, 1234, 5.25);
        benchmark::DoNotOptimize(s.c_str());
    }
}
BENCHMARK(BM_koStringSprintf);

void BM_Snprintf(benchmark::State& state)
{
    // Holds the 60 characters and the terminator with room to spare, so nothing is cut off.
    char buf[256];
    for (auto _ : state)
    {
        std::snprintf(buf, sizeof buf, "%s/%d/%.3f", kText, 1234, 5.25);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_Snprintf);
} // namespace

BENCHMARK_MAIN();
