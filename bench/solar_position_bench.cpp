// SPDX-License-Identifier: MIT
// The sun position runs whenever the simulated time changes (once a frame at high time speeds):
// the cost of one full computation, rise, transit and set included (they compute the geocentric
// sun three more times), for minutes spread over a year.
#include "geodata/SolarPosition.h"

#include <benchmark/benchmark.h>

namespace
{
void BM_ComputeSolarPosition(benchmark::State& state)
{
    int step = 0;
    SolarPosition s;
    for (auto _ : state)
    {
        int minute = (step++ * 37) % (365 * 24 * 60);
        int day = minute / (24 * 60);
        ComputeSolarPosition(s, -105.1786f, 39.742476f, 2004, 1 + day / 31 % 12, 1 + day % 28,
                             minute / 60 % 24, minute % 60, 0, -7.0f, 1830.14f);
        benchmark::DoNotOptimize(s.azimuth);
    }
}
BENCHMARK(BM_ComputeSolarPosition);
} // namespace

BENCHMARK_MAIN();
