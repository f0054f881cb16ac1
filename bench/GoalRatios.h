#pragma once
// SPDX-License-Identifier: MIT
// A console reporter that keeps each benchmark's time per iteration (the median when the runs
// are repeated), for the ratios a benchmark prints at its end beside the goals they should meet.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class GoalRatios : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            if (run.iterations <= 0 || run.error_occurred)
                continue;
            if (run.run_type == Run::RT_Iteration && !run.repetitions)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Iteration && times.count(run.run_name.str()) == 0)
                times[run.run_name.str()] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                times[run.run_name.str()] = run.GetAdjustedRealTime();
        }
        benchmark::ConsoleReporter::ReportRuns(runs);
    }

    // Prints time(a) / time(b), with the goal (the most it should be) when goal > 0. False when
    // either is missing.
    bool Print(const std::string& a, const std::string& b, double goal = 0.0) const
    {
        const auto x = times.find(a), y = times.find(b);
        if (x == times.end() || y == times.end() || !(y->second > 0))
            return false;
        const double r = x->second / y->second;
        if (goal > 0)
            std::printf("  %-26s / %-26s = %8.2f   goal <= %.2f %s\n", a.c_str(), b.c_str(), r, goal,
                        r <= goal ? "met" : "MISSED");
        else
            std::printf("  %-26s / %-26s = %8.2f\n", a.c_str(), b.c_str(), r);
        return true;
    }

    std::map<std::string, double> times;
};
