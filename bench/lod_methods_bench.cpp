// SPDX-License-Identifier: MIT
// The dynamic level-of-detail surfaces side by side on the sample terrain's grid (1025 x 1025
// posts, 10 m apart), drawn with OpenGL into a hidden 1024 x 1024 window (run under xvfb-run
// when there is no display): for each method and triangle target, the build time, the time per
// frame of CullDynamic plus RenderDynamic (the drawing calls' CPU side; "fin p50" waits for the
// rasteriser too), the triangles per frame, the share of frames within 10% of the target and
// the frames the method needs to come back within 10% after a camera jump. The flight is
// scripted: 300 frames circling low over the terrain, then a jump to a high view turning over
// the centre for 300 frames. Prints a table, then runs the registered benchmarks.
//
// A further method is compared by adding its line to kMethods.
#include "geodata/koElevationGrid.h"
#include "platform/koGLContext.h"
#include "scene/koCamera.h"
#include "terrain/CustomTerrain.h"
#include "terrain/LrTerrain.h"
#include "tools/SampleTerrain.h"

#include <benchmark/benchmark.h>

#include <osg/GL>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace
{
struct MethodEntry
{
    const char* name;
    std::function<koDynTerrainGeom*()> make;
    bool budget;   // steers its mesh to the triangle target
};

const MethodEntry kMethods[] = {
    {"LrTerrain (0)", [] { return static_cast<koDynTerrainGeom*>(new LrTerrain); }, true},
    {"CustomTerrain (4)", [] { return static_cast<koDynTerrainGeom*>(new CustomTerrain); }, false},
};
const int kTargets[] = {10000, 50000, 200000};

const int kWindow = 1024;
const float kFovDegrees = 60.0f;   // horizontal and vertical: the camera's aspect is 1
const float kNear = 10.0f;
const float kFar = 100000.0f;
const int kFramesPerLeg = 300;
const int kWarmUp = 30;

double NowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

struct View
{
    FPoint3 eye, target;
};

// The scripted flight over a grid of the given world width (world frame: x east, z = -north).
std::vector<View> MakeFlight(const koElevationGrid& grid, float width)
{
    std::vector<View> views;
    auto ground = [&](float x, float z) {
        float h = 0.0f;
        grid.HeightAtWorldPoint(FPoint3(x, 0.0f, z), h, true);
        return h;
    };
    const float cx = 0.5f * width, cz = -0.5f * width;
    for (int f = 0; f < kFramesPerLeg; ++f)
    {
        // Low circle, looking 2 km ahead and down to the ground there.
        const float a = 2.0f * (float)M_PI * f / kFramesPerLeg;
        const float r = 0.35f * width;
        const float x = cx + r * std::cos(a), z = cz + r * std::sin(a);
        const float tx = x - 2000.0f * std::sin(a), tz = z + 2000.0f * std::cos(a);
        views.push_back({FPoint3(x, ground(x, z) + 300.0f, z), FPoint3(tx, ground(tx, tz), tz)});
    }
    for (int f = 0; f < kFramesPerLeg; ++f)
    {
        // High view from the south-west, turning slowly over the centre.
        const float a = 0.5f * (float)M_PI * f / kFramesPerLeg;
        const float x = cx - 0.6f * width * std::cos(a), z = cz + 0.6f * width * std::sin(a);
        views.push_back({FPoint3(x, 3000.0f, z), FPoint3(cx, 0.0f, cz)});
    }
    return views;
}

// The camera placed at the eye looking at the target, and the OpenGL matrices for it with the
// terrain's scaling transform (grid frame to world frame).
void ApplyView(koCamera* camera, const View& v, float stepX, float stepZ, float exaggeration)
{
    camera->ResetMatrix();
    camera->SetTranslation(v.eye);
    camera->AimAt(v.target, true);

    FPoint3 f(v.target.x - v.eye.x, v.target.y - v.eye.y, v.target.z - v.eye.z);
    const float fl = std::sqrt(f.x * f.x + f.y * f.y + f.z * f.z);
    f = FPoint3(f.x / fl, f.y / fl, f.z / fl);
    FPoint3 s(f.y * 0.0f - f.z * 1.0f, f.z * 0.0f - f.x * 0.0f, f.x * 1.0f - f.y * 0.0f);   // f x (0, 1, 0)
    const float sl = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
    s = FPoint3(s.x / sl, s.y / sl, s.z / sl);
    const FPoint3 u(s.y * f.z - s.z * f.y, s.z * f.x - s.x * f.z, s.x * f.y - s.y * f.x);
    const GLfloat m[16] = {s.x, u.x, -f.x, 0, s.y, u.y, -f.y, 0, s.z, u.z, -f.z, 0, 0, 0, 0, 1};
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const double t = kNear * std::tan(kFovDegrees * 0.5 * M_PI / 180.0);
    glFrustum(-t, t, -t, t, kNear, kFar);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(m);
    glTranslatef(-v.eye.x, -v.eye.y, -v.eye.z);
    glScalef(stepX, exaggeration, -stepZ);
}

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t k = std::min(values.size() - 1, (size_t)(p * (values.size() - 1) + 0.5));
    return values[k];
}

struct Context
{
    std::unique_ptr<koGLContext> gl;
    std::unique_ptr<koElevationGrid> grid;
    std::vector<View> flight;
    float stepX = 10.0f, stepZ = 10.0f;
};
Context context;

bool Prepare()
{
    koGLContextOptions options;
    options.visible = false;
    options.width = kWindow;
    options.height = kWindow;
    context.gl = koGLContext::Create(options);
    if (!context.gl || !context.gl->MakeCurrent())
    {
        std::fprintf(stderr, "lod_methods_bench: no OpenGL context (run under xvfb-run)\n");
        return false;
    }
    context.grid = std::make_unique<koElevationGrid>();
    if (!MakeSampleGrid(*context.grid, 1025))
    {
        std::fprintf(stderr, "lod_methods_bench: the sample grid could not be made\n");
        return false;
    }
    context.grid->PrepareWorld(1.0f);
    const FPoint2 step = context.grid->GetWorldStep();
    context.stepX = step.x;
    context.stepZ = step.y;
    const FRect2& w = context.grid->GetWorldExtents();
    context.flight = MakeFlight(*context.grid, w.right - w.left);
    glViewport(0, 0, kWindow, kWindow);
    glEnable(GL_DEPTH_TEST);
    glColor3f(0.8f, 0.8f, 0.8f);
    return true;
}

struct Row
{
    double buildMs = 0;
    double meanMs = 0, p50Ms = 0, p99Ms = 0, finishMs = 0;
    double meanTriangles = 0;
    int minTriangles = 0, maxTriangles = 0;
    double withinShare = 0;
    int recovery = -1;
};

Row Fly(const MethodEntry& method, int target)
{
    Row row;
    const double t0 = NowMs();
    koDynTerrainGeom* surface = method.make();
    surface->SetOptions(false, 1, 512);
    const int code = surface->InitFromElevation(context.grid.get(), 1.0f);
    row.buildMs = NowMs() - t0;
    if (code != 0)
    {
        std::fprintf(stderr, "%s: InitFromElevation returned %d\n", method.name, code);
        surface->DropNative();
        return row;
    }
    surface->SetTriangleTarget(target);
    koCamera* camera = new koCamera;
    camera->SetFieldOfView(kFovDegrees * (float)M_PI / 180.0f);
    camera->SetNearPlane(kNear);
    camera->SetFarPlane(kFar);

    std::vector<double> frameMs, finishMs;
    std::vector<int> triangles;
    for (size_t f = 0; f < context.flight.size(); ++f)
    {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        ApplyView(camera, context.flight[f], context.stepX, context.stepZ, 1.0f);
        const double start = NowMs();
        surface->CullDynamic(camera);
        surface->RenderDynamic();
        const double drawn = NowMs();
        glFinish();
        frameMs.push_back(drawn - start);
        finishMs.push_back(NowMs() - start);
        triangles.push_back(surface->GetTriangleCount());
        if (f == 0)
            if (LrTerrain* lr = dynamic_cast<LrTerrain*>(surface))
            {
                // The camera the kit culls with must be the one OpenGL draws with.
                const View& v = context.flight[f];
                FPoint3 d(v.target.x - v.eye.x, v.target.y - v.eye.y, v.target.z - v.eye.z);
                const float l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
                const FPoint3& g = lr->GetViewDirection();
                if (std::fabs(g.x - d.x / l) + std::fabs(g.y - d.y / l) + std::fabs(g.z - d.z / l) > 1e-3f)
                    std::fprintf(stderr, "warning: the camera's direction differs from the drawn view's\n");
            }
    }

    std::vector<double> steady, steadyFinish;
    long sum = 0;
    int within = 0, counted = 0;
    row.minTriangles = triangles.empty() ? 0 : triangles[0];
    for (size_t f = 0; f < triangles.size(); ++f)
    {
        const bool warm = (int)(f % kFramesPerLeg) >= kWarmUp;
        if (!warm)
            continue;
        steady.push_back(frameMs[f]);
        steadyFinish.push_back(finishMs[f]);
        sum += triangles[f];
        row.minTriangles = std::min(row.minTriangles, triangles[f]);
        row.maxTriangles = std::max(row.maxTriangles, triangles[f]);
        ++counted;
        within += std::abs(triangles[f] - target) <= target / 10;
    }
    for (size_t f = kFramesPerLeg; f < triangles.size(); ++f)
        if (std::abs(triangles[f] - target) <= target / 10)
        {
            row.recovery = (int)(f - kFramesPerLeg);
            break;
        }
    double total = 0;
    for (double v : steady)
        total += v;
    row.meanMs = steady.empty() ? 0 : total / steady.size();
    row.p50Ms = Percentile(steady, 0.5);
    row.p99Ms = Percentile(steady, 0.99);
    row.finishMs = Percentile(steadyFinish, 0.5);
    row.meanTriangles = counted ? (double)sum / counted : 0;
    row.withinShare = counted ? 100.0 * within / counted : 0;
    camera->DropNative();
    surface->DropNative();
    return row;
}

void PrintTable()
{
    std::printf("Dynamic surfaces on the sample grid (1025 x 1025, 10 m), %d frames, %d x %d window, %g degrees\n",
                (int)context.flight.size(), kWindow, kWindow, kFovDegrees);
    std::printf("(times and triangles over the frames after the first %d of each leg; recovery: frames after the "
                "jump until within 10%%)\n",
                kWarmUp);
    std::printf("%-20s %8s %9s %9s %9s %9s %10s %10s %9s %9s %8s %9s\n", "method", "target", "build ms", "mean ms",
                "p50 ms", "p99 ms", "fin p50", "mean tris", "min", "max", "in 10%", "recovery");
    for (const MethodEntry& method : kMethods)
    {
        std::vector<int> targets(std::begin(kTargets), std::end(kTargets));
        if (!method.budget)
            targets = {0};
        for (int target : targets)
        {
            const Row r = Fly(method, target > 0 ? target : 20000);
            char targetText[16], within[16], recovery[16];
            std::snprintf(targetText, sizeof targetText, "%d", target);
            std::snprintf(within, sizeof within, "%.0f%%", r.withinShare);
            std::snprintf(recovery, sizeof recovery, "%d", r.recovery);
            std::printf("%-20s %8s %9.1f %9.2f %9.2f %9.2f %10.2f %10.0f %9d %9d %8s %9s\n", method.name,
                        method.budget ? targetText : "-", r.buildMs, r.meanMs, r.p50Ms, r.p99Ms, r.finishMs,
                        r.meanTriangles, r.minTriangles, r.maxTriangles, method.budget ? within : "-",
                        method.budget && r.recovery >= 0 ? recovery : "-");
        }
    }
    std::fflush(stdout);
}

// One frame of a method at the triangle target 20000 from the first view of the high leg, after
// the resolution search has settled.
void BM_Frame(benchmark::State& state, const MethodEntry* method)
{
    koDynTerrainGeom* surface = method->make();
    surface->SetOptions(false, 1, 512);
    if (surface->InitFromElevation(context.grid.get(), 1.0f) != 0)
    {
        surface->DropNative();
        state.SkipWithError("InitFromElevation failed");
        return;
    }
    surface->SetTriangleTarget(20000);
    koCamera* camera = new koCamera;
    camera->SetFieldOfView(kFovDegrees * (float)M_PI / 180.0f);
    camera->SetNearPlane(kNear);
    camera->SetFarPlane(kFar);
    ApplyView(camera, context.flight[kFramesPerLeg], context.stepX, context.stepZ, 1.0f);
    for (int k = 0; k < 60; ++k)
    {
        surface->CullDynamic(camera);
        surface->RenderDynamic();
    }
    for (auto _ : state)
    {
        surface->CullDynamic(camera);
        surface->RenderDynamic();
    }
    glFinish();
    state.counters["triangles"] = surface->GetTriangleCount();
    camera->DropNative();
    surface->DropNative();
}
} // namespace

int main(int argc, char** argv)
{
    if (!Prepare())
        return 1;
    PrintTable();
    for (const MethodEntry& method : kMethods)
        benchmark::RegisterBenchmark((std::string("BM_Frame/") + method.name).c_str(), BM_Frame, &method)
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    context.grid.reset();
    context.gl.reset();
    return 0;
}
