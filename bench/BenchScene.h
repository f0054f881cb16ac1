#pragma once
// SPDX-License-Identifier: MIT
// The benchmarks' off-screen scene: a pixel buffer of the size made current and the scene set
// up and sized for it; null (the benchmark skipped with the reason) when there is no display.
#include "platform/koGLContext.h"
#include "scene/koScene.h"

#include <benchmark/benchmark.h>

#include <memory>

inline std::unique_ptr<koGLContext> MakeBenchScene(benchmark::State& state, int width, int height)
{
    koGLContextOptions options;
    options.kind = koGLContextOptions::Kind::Pbuffer;
    options.width = width;
    options.height = height;
    auto context = koGLContext::Create(options);
    if (!context || !context->MakeCurrent())
    {
        state.SkipWithError("no OpenGL context (no X display?)");
        return nullptr;
    }
    koScene* scene = SceneInstance();
    scene->Setup(false, 0);
    scene->ResizeWindow(width, height, nullptr);
    return context;
}
