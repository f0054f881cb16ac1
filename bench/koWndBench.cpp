// SPDX-License-Identifier: MIT
// The window layer's message costs on the null back-end: a message sent through a chain of
// subclass procedures, and queued messages dispatched by the pump, with windows alive beside it.
#include "platform/koWnd.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
koWNDPROC g_next[8];
int g_depth = 0;

koLRESULT Leaf(koHWND w, unsigned m, koWPARAM wp, koLPARAM lp)
{
    return m == KO_WM_USER ? koLRESULT(wp + 1) : koDefWindowProc(w, m, wp, lp);
}

template <int Level>
koLRESULT Hook(koHWND w, unsigned m, koWPARAM wp, koLPARAM lp)
{
    return koCallWindowProc(g_next[Level], w, m, wp, lp);
}

koWNDPROC HookAt(int level)
{
    static const koWNDPROC hooks[] = {Hook<0>, Hook<1>, Hook<2>, Hook<3>, Hook<4>, Hook<5>, Hook<6>, Hook<7>};
    return hooks[level];
}

// Windows alive beside the one measured: handle checks look them up.
std::vector<koHWND> MakeWindows(int count)
{
    std::vector<koHWND> windows;
    for (int i = 0; i < count; ++i)
        windows.push_back(koCreateWindow(Leaf, nullptr, 0, 0, 10, 10, 0));
    return windows;
}
} // namespace

static void BM_SendThroughSubclassChain(benchmark::State& state)
{
    koInitWindowSystem(koWindowBackend::Null);
    MakeWindows(64);
    koHWND w = koCreateWindow(Leaf, nullptr, 0, 0, 10, 10, 0);
    g_depth = int(state.range(0));
    for (int i = 0; i < g_depth; ++i)
        g_next[i] = koSetWindowProc(w, HookAt(i));
    koWPARAM v = 0;
    for (auto _ : state)
    {
        v = koWPARAM(koSendMessage(w, KO_WM_USER, v, 0));
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
    koShutdownWindowSystem();
}
BENCHMARK(BM_SendThroughSubclassChain)->Arg(0)->Arg(2)->Arg(8);

static void BM_PostAndPump(benchmark::State& state)
{
    koInitWindowSystem(koWindowBackend::Null);
    const std::vector<koHWND> windows = MakeWindows(int(state.range(0)));
    for (auto _ : state)
    {
        for (koHWND w : windows)
            koPostMessage(w, KO_WM_USER, 1, 0);
        benchmark::DoNotOptimize(koPumpMessages(0));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    koShutdownWindowSystem();
}
BENCHMARK(BM_PostAndPump)->Arg(1)->Arg(64)->Arg(1024);

BENCHMARK_MAIN();
