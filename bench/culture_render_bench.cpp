// SPDX-License-Identifier: MIT
// Culture drawn: the sample terrain with 10,000 generated buildings (a 100 x 100 lattice over
// the whole grid, gable and hip roofs) built by creation steps 1 to 5, drawn in a hidden
// 1024 x 1024 window. Each variant flies a scripted low pass (60 frames, 30 m above the ground,
// 3 km diagonally across the terrain) and then holds a high view (40 frames, 9000 m above the
// centre, 35 degrees down). Per frame (medians): wall time up to glFinish, the engines' share,
// the cull + draw CPU time of the drawing thread, the glFinish wait, draw calls (the scene
// view's drawables) and mesh triangles (the self-drawn surface's own triangles apart).
// Variants: the terrain without structures, no grid (every cell shown), the simple grid, the
// paged grid, and the simple grid with shadows at 1024 and 2048 pixels (with the time of one
// shadow pass). Per variant also step 5 (with its structure-file read and the filing into the
// grid) and the release of the terrain.
//
// Goals: in the low pass the simple grid makes at most 1/10 of the draw calls of no grid in at
// most half its time; the high view of every grid variant stays within 10% of the terrain
// without structures; the paged step 5 takes at most 1/5 of the simple one.
//
// Run under a display: xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/culture_render_bench
// [NAME] (with NAME only the variants whose names hold it, without the verdicts).
#include "BuildingLattice.h"
#include "geodata/DataPaths.h"
#include "geodata/DebugLog.h"
#include "geodata/koBuilding.h"
#include "geodata/koHeightField.h"
#include "geodata/koStructure.h"
#include "platform/koDebugOutput.h"
#include "platform/koGLContext.h"
#include "scene/StructureShadowsOSG.h"
#include "scene/koCamera.h"
#include "scene/koScene.h"
#include "terrain/koDynTerrainGeom.h"
#include "terrain/koLodGrid.h"
#include "terrain/koTerrain.h"
#include "terrain/koTerrainScene.h"

#include <osg/GL>
#include <osgUtil/SceneView>
#include <osgUtil/Statistics>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int kSide = 1024;
constexpr int kLowFrames = 60;
constexpr int kHighFrames = 40;

double Ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

std::string DataFolder()
{
    std::error_code ec;
    const auto exe = std::filesystem::canonical("/proc/self/exe", ec);
    return (exe.parent_path().parent_path().parent_path() / "data").string() + "/";
}

// The log's lines counted, not printed; the moment step 5 begins is noted.
class StepClock : public DebugLogSink
{
public:
    void Write(const char* text, size_t length) override
    {
        const auto now = Clock::now();
        auto starts = [text, length](const char* head) {
            const size_t n = std::strlen(head);
            return length >= n && std::strncmp(text, head, n) == 0;
        };
        if (added != Clock::time_point() && next == Clock::time_point())
            next = now;
        if (starts("Step5\n"))
            step5 = now;
        else if (starts("LoadStructuresFromXML"))
            read = now;
        else if (starts("CreateStructures, "))
            create = now;
        else if (create != Clock::time_point() && added == Clock::time_point() &&
                 (starts("\tSuccessfully created") || starts("\tAppending")))
            added = now;
    }
    Clock::time_point step5, read, create, added, next;
};

struct Variant
{
    const char* name;
    bool structures;
    float distance; // 0: the terrain's "Structure_Distance"
    bool paging;
    int shadows; // shadow texture size, 0 for none
};

// Per-frame figures of one view; each is reported as its median over the frames, which the
// other work of a shared machine disturbs less than a mean.
struct Frames
{
    std::vector<double> wall, engines, cpu, finish, drawables, triangles, surface;
};

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Triangles of the drawn meshes in the scene view's last draw list.
double MeshTriangles(const osgUtil::Statistics& stats)
{
    double n = 0;
    for (const auto& entry : stats.getPrimitiveValueMap())
    {
        const double prims = entry.second.first, vertices = entry.second.second;
        switch (entry.first)
        {
        case GL_TRIANGLES:
            n += vertices / 3;
            break;
        case GL_TRIANGLE_STRIP:
        case GL_TRIANGLE_FAN:
        case GL_POLYGON:
        case GL_QUAD_STRIP:
            n += std::max(0.0, vertices - 2 * prims);
            break;
        case GL_QUADS:
            n += vertices / 2;
            break;
        default:
            break;
        }
    }
    return n;
}

class Bench
{
public:
    explicit Bench(koScene* scene) : _scene(scene) {}

    struct Result
    {
        Frames low, high;
        double step5 = 0, read = 0, add = 0, shadowPass = 0, release = 0;
        int built = 0; // paged: structures built at the end
    };

    Result Run(const Variant& v, const std::string& dataFolder)
    {
        Result r;
        koTerrainScene terrains;
        _scene->SetRootGroup(terrains.BeginTerrainScene());
        auto* t = new koTerrain;
        if (!t->LoadParamFile((dataFolder + "Terrains/Sample.xml").c_str()))
        {
            std::fprintf(stderr, "culture_render_bench: the sample terrain file does not load\n");
            std::exit(1);
        }
        TParams& p = t->GetParams();
        // The sample's own structure layers give way to the lattice.
        p._layers.erase(std::remove_if(p._layers.begin(), p._layers.end(),
                                       [](const koTagArray& layer) {
                                           const char* type = layer.GetValueString("Type", true);
                                           return type && std::strcmp(type, "Structure") == 0;
                                       }),
                        p._layers.end());
        if (v.structures)
        {
            koTagArray layer;
            layer.SetValueString("Type", "Structure", true);
            layer.SetValueString("Filename", "Bench.kost", true); // under "BuildingData/"
            p._layers.push_back(layer);
        }
        if (v.distance > 0)
            p.SetValueFloat("Structure_Distance", v.distance);
        p.SetValueBool("PagingStructures", v.paging);
        p.SetValueBool("Structure_Shadows", v.shadows > 0);
        if (v.shadows > 0)
            p.SetValueInt("Shadow_Resolution", v.shadows);
        p.SetValueBool("Time_On", false);
        terrains.AddTerrain(t);
        StepClock clock;
        {
            ScopedLogSink sink(GlobalLog, clock);
            if (!terrains.CreateTerrain(t))
            {
                std::fprintf(stderr, "culture_render_bench: %s: %s\n", v.name, t->GetErrorText().c_str());
                std::exit(1);
            }
            const auto end = Clock::now();
            r.step5 = Ms(clock.step5, end);
            if (v.structures)
            {
                // The structure file read, then its structures built into the grid (or, paged,
                // only filed in their cells).
                r.read = Ms(clock.read, clock.create);
                // Paged, the structures are filed after the line that announces it.
                if (v.paging)
                    r.add = Ms(clock.added, clock.next != Clock::time_point() ? clock.next : end);
                else
                    r.add = Ms(clock.create, clock.added);
            }
            terrains.ActivateTerrain(t);
        }
        if (CStructureShadowsOSG* shadows = _scene->GetShadows())
        {
            // Each pass redrawn from scratch, finished.
            const int passes = 5;
            const auto start = Clock::now();
            for (int i = 0; i < passes; ++i)
                shadows->UpdateShadowCamera();
            glFinish();
            r.shadowPass = Ms(start, Clock::now()) / passes;
        }

        koHeightField3d* field = t->GetHeightField();
        auto ground = [field](double east, double north) {
            FPoint3 g;
            field->EarthToGroundPoint(DPoint2(kCorner.x + east, kCorner.y + north), g);
            return g;
        };
        koCamera* camera = _scene->GetCamera();
        // The low pass: south-west to north-east through the middle of the terrain.
        for (int f = -3; f < kLowFrames; ++f)
        {
            const double along = 3000.0 + 3000.0 * std::max(f, 0) / kLowFrames;
            FPoint3 eye = ground(along, along);
            eye.y += 30.0f;
            FPoint3 ahead = ground(along + 400.0, along + 400.0);
            ahead.y = std::max(ahead.y, eye.y - 40.0f);
            Frame(camera, eye, ahead, f >= 0 ? &r.low : nullptr, t);
        }
        // The high view over the centre.
        const FPoint3 centre = ground(kGridSide / 2, kGridSide / 2);
        const float back = 9000.0f / std::tan(35.0f * static_cast<float>(M_PI) / 180.0f);
        const FPoint3 eye(centre.x, centre.y + 9000.0f, centre.z + back);
        for (int f = -3; f < kHighFrames; ++f)
            Frame(camera, eye, centre, f >= 0 ? &r.high : nullptr, t);
        if (t->GetPagingEngine())
            r.built = t->GetPagingEngine()->NumBuilt();

        _scene->SetRootGroup(nullptr);
        const auto release = Clock::now();
        terrains.CleanupScene();
        r.release = Ms(release, Clock::now());
        return r;
    }

private:
    void Frame(koCamera* camera, const FPoint3& eye, const FPoint3& target, Frames* into, koTerrain* t)
    {
        camera->ResetMatrix();
        camera->SetTranslation(eye);
        camera->AimAt(target, true);
        const auto start = Clock::now();
        _scene->AdvanceTimer();
        _scene->TickEngines(_scene->GetEngineRoot());
        const auto ticked = Clock::now();
        const double cpu0 = ThreadCpuMs();
        _scene->DrawWindow(_scene->GetWindow(0));
        const double cpu = ThreadCpuMs() - cpu0;
        const auto drawn = Clock::now();
        glFinish();
        const auto finished = Clock::now();
        if (!into)
            return;
        osgUtil::Statistics stats;
        stats.setType(osgUtil::Statistics::STAT_PRIMS);
        _scene->GetSceneView()->getStats(stats);
        into->wall.push_back(Ms(start, finished));
        into->engines.push_back(Ms(start, ticked));
        into->cpu.push_back(cpu);
        into->finish.push_back(Ms(drawn, finished));
        into->drawables.push_back(stats.numDrawables);
        into->triangles.push_back(MeshTriangles(stats));
        into->surface.push_back(t->GetDynamicSurface() ? t->GetDynamicSurface()->GetTriangleCount() : 0);
    }

    koScene* _scene;
};

void Print(const char* name, const char* view, const Frames& f)
{
    std::printf("%-22s %-5s %7.2f ms %7.2f ms %7.2f ms %7.2f ms %9.0f %10.0f %8.0f\n", name, view, Median(f.wall),
                Median(f.engines), Median(f.cpu), Median(f.finish), Median(f.drawables), Median(f.triangles),
                Median(f.surface));
}

const char* Verdict(bool met)
{
    return met ? "met" : "MISSED";
}
// The goals, from the variants in the order of main's table.
void PrintVerdicts(const Variant* variants, const Bench::Result* results, int count)
{
    const Bench::Result &alone = results[0], &none = results[1], &simple = results[2], &paged = results[3];
    const double lowCalls = Median(simple.low.drawables) / std::max(1.0, Median(none.low.drawables));
    const double lowTime = Median(simple.low.wall) / std::max(1e-9, Median(none.low.wall));
    std::printf("\nlow pass, simple / no grid: draw calls %.3f (goal <= 0.1: %s), time %.3f (goal <= 0.5: %s)\n",
                lowCalls, Verdict(lowCalls <= 0.1), lowTime, Verdict(lowTime <= 0.5));
    // The terrain's own drawing is in both: what the structures add to it, and the CPU alone.
    const double base = Median(alone.low.wall);
    std::printf("  over the terrain alone (%.2f ms): simple %+.2f ms, no grid %+.2f ms; cull + draw CPU %.3f\n", base,
                Median(simple.low.wall) - base, Median(none.low.wall) - base,
                Median(simple.low.cpu) / std::max(1e-9, Median(none.low.cpu)));
    // Without a grid everything is drawn from afar too: the goal is the grids'.
    for (int i = 2; i < count; ++i)
    {
        const double ratio = Median(results[i].high.wall) / std::max(1e-9, Median(alone.high.wall));
        std::printf("high view, %s / terrain alone: %.3f (goal <= 1.10: %s)\n", variants[i].name, ratio,
                    Verdict(ratio <= 1.10));
    }
    const double step5 = paged.step5 / std::max(1e-9, simple.step5);
    std::printf("step 5, paged / simple: %.3f (goal <= 0.2: %s)\n", step5, Verdict(step5 <= 0.2));
}
} // namespace

int main(int argc, char** argv)
{
    // With an argument, only the variants whose names hold it (and no verdicts).
    const char* only = argc > 1 ? argv[1] : nullptr;
    // Mesa's software rasteriser draws on this thread, so the CPU time is the drawing's.
    setenv("LP_NUM_THREADS", "0", 0);
    FILE* quiet = std::fopen("/dev/null", "w");
    if (quiet)
        koSetLogConsole(quiet);

    const std::string data = DataFolder();
    if (!std::filesystem::exists(data + "Elevation/Sample.bt.gz"))
    {
        std::fprintf(stderr, "culture_render_bench: run scripts/setup first (no %sElevation/Sample.bt.gz)\n",
                     data.c_str());
        return 1;
    }
    char pattern[] = "/tmp/koculturebenchXXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made)
        return 1;
    const std::string bench = std::string(made) + "/";
    std::filesystem::create_directories(bench + "BuildingData");
    if (!WriteBuildings(bench + "BuildingData/Bench.kost"))
    {
        std::fprintf(stderr, "culture_render_bench: cannot write the buildings\n");
        return 1;
    }
    ReplaceDataPaths({koString(data.c_str()), koString(bench.c_str())});

    koGLContextOptions options;
    options.kind = koGLContextOptions::Kind::Window;
    options.visible = false;
    options.width = options.height = kSide;
    auto context = koGLContext::Create(options);
    if (!context || !context->MakeCurrent())
    {
        std::fprintf(stderr, "culture_render_bench: no OpenGL window (no X display?)\n");
        return 1;
    }
    koScene* scene = SceneInstance();
    scene->Setup(false, 0);
    scene->ResizeWindow(kSide, kSide, nullptr);
    koCamera* camera = scene->GetCamera();
    camera->SetNearPlane(10.0f);
    camera->SetFarPlane(100000.0f);

    const Variant variants[] = {
        {"terrain alone", false, 0, false, 0},  {"no grid", true, 1.0e9f, false, 0},
        {"simple grid", true, 0, false, 0},     {"paged grid", true, 0, true, 0},
        {"simple, shadows 1024", true, 0, false, 1024}, {"simple, shadows 2048", true, 0, false, 2048},
    };
    constexpr int kCount = sizeof variants / sizeof variants[0];
    Bench runner(scene);
    Bench::Result results[kCount];
    std::printf("%d buildings on the sample terrain, %d x %d window; per frame:\n", kLattice * kLattice, kSide,
                kSide);
    std::printf("%-22s %-5s %10s %10s %10s %10s %9s %10s %8s\n", "variant", "view", "wall", "engines", "cull+draw",
                "glFinish", "drawables", "mesh tris", "surface");
    for (int i = 0; i < kCount; ++i)
    {
        if (only && !std::strstr(variants[i].name, only))
            continue;
        results[i] = runner.Run(variants[i], data);
        Print(variants[i].name, "low", results[i].low);
        Print(variants[i].name, "high", results[i].high);
        std::fflush(stdout);
    }
    std::printf("\n%-22s %10s %10s %10s %12s %10s\n", "variant", "step 5", "file read", "into grid", "shadow pass",
                "release");
    for (int i = 0; i < kCount; ++i)
        std::printf("%-22s %7.0f ms %7.0f ms %7.0f ms %9.1f ms %7.0f ms%s\n", variants[i].name, results[i].step5,
                    results[i].read, results[i].add, results[i].shadowPass, results[i].release,
                    variants[i].paging ? (" (" + std::to_string(results[i].built) + " built by the end)").c_str()
                                       : "");

    if (!only)
        PrintVerdicts(variants, results, kCount);

    scene->SetRootGroup(nullptr);
    scene->Shutdown();
    context.reset();
    std::filesystem::remove_all(bench);
    if (quiet)
    {
        koSetLogConsole(nullptr);
        std::fclose(quiet);
    }
    return 0;
}
