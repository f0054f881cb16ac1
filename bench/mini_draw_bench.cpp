// Per-frame cost of the level-of-detail core's landscape draw: refinement plus fan emission into
// an empty callback, against emitting the full grid (2 (n - 1)^2 triangles) into the same
// callback. Resolutions are chosen per view so that the drawn mesh's largest screen error is
// about 1, 2 and 4 pixels (1024 x 768, 60 degrees). Prints a table, then runs the registered
// benchmarks.
#include "lodkit/mini.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
const int kScreenHeight = 768;
const float kFovy = 60.0f;
const float kAspect = 4.0f / 3.0f;
const float kExtent = 32768.0f;   // world width of every grid, metres
const float kScale = 0.1f;        // height units are decimetres

// Counters of the empty callback.
long fanCount = 0;
long vertexCount = 0;
void CountFan() { ++fanCount; }
void CountVertex(float, float, float) { ++vertexCount; }
// Read through volatile pointers, so that the full-grid loop calls them as the kit does.
begin_fan_callback volatile countFan = &CountFan;
fan_vertex_callback volatile countVertex = &CountVertex;

// Capture for the screen-error measure.
std::vector<float> captured;
std::vector<size_t> fanStarts;
void CaptureFan() { fanStarts.push_back(captured.size()); }
void CaptureVertex(float x, float y, float z)
{
    captured.push_back(x);
    captured.push_back(y);
    captured.push_back(z);
}

// Hilly terrain defined over world metres, so that both grids sample the same landscape.
double TerrainHeight(double x, double z)
{
    double h = 0, amplitude = 900, frequency = 1.0 / 9000;
    for (int octave = 0; octave < 9; octave++)
    {
        h += amplitude * std::sin(x * frequency + octave * 1.3) * std::cos(z * frequency * 1.1 - octave * 0.7);
        amplitude *= 0.45;
        frequency *= 2.1;
    }
    return h;
}

struct Map
{
    short** heights = nullptr;
    unsigned char** d2 = nullptr;
    int size = 0;
    float spacing = 0;

    explicit Map(int n)
    {
        std::vector<short> grid(static_cast<size_t>(n) * n);
        const double step = kExtent / (n - 1);
        for (int j = 0; j < n; j++)
            for (int i = 0; i < n; i++)
                grid[i + static_cast<size_t>(j) * n] = static_cast<short>(
                    std::lround(TerrainHeight(i * step, j * step) / kScale));
        mini::set_lod_parameters(9.0f, 100.0f, 0.25f, 0.1f, 8);
        mini::state.sea_level = mini_no_value;
        size = n;
        spacing = static_cast<float>(step);
        heights = mini::init_map(grid.data(), &d2, &size, &spacing, kScale, 1.0f, nullptr, nullptr, 0);
    }
    ~Map()
    {
        Select();
        mini::release_map();
    }
    void Select()
    {
        mini::select_map(heights, d2, size, spacing, kScale, 0, 0, 0, 0, 1.0f, 0, 0, 0, nullptr,
                         nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0);
    }
};

struct View
{
    const char* name;
    float eye[3];
    float dir[3];
    bool aboveGround;   // eye height counted from the ground below it
};

const View kViews[] = {
    {"low", {2000, 150, 3000}, {0, -0.15f, -1}, true},
    {"high", {-8000, 4000, 8000}, {8000, -4000, -8000}, false},
    {"across", {0, 500, 16000}, {0.1f, -0.05f, -1}, true},
};

void EyeOf(const View& v, float eye[3])
{
    eye[0] = v.eye[0];
    eye[1] = v.eye[1];
    eye[2] = v.eye[2];
    if (v.aboveGround)
    {
        const float ground = mini::surface_height(eye[0], eye[2]);
        eye[1] += ground == mini_no_value ? 0.0f : ground;
    }
}

void DrawFrame(const View& v, const float eye[3], float res, begin_fan_callback begin,
               fan_vertex_callback vertex)
{
    mini::draw_landscape(res, eye[0], eye[1], eye[2], eye[0], eye[1], eye[2], v.dir[0], v.dir[1],
                         v.dir[2], 0, 1, 0, kFovy, kAspect, 1.0f, 60000.0f, begin, vertex, nullptr,
                         nullptr, 0);
}

// The screen error in pixels of the drawn mesh: the vertical difference between mesh and post
// seen at the post's depth, over the posts the mesh covers; its 99th percentile (the largest
// errors sit on steep slopes, where the roughness measure discounts them by design).
double ScreenError(Map& map, const View& v, const float eye[3], float res)
{
    captured.clear();
    fanStarts.clear();
    DrawFrame(v, eye, res, &CaptureFan, &CaptureVertex);
    fanStarts.push_back(captured.size());
    const double len = std::sqrt(double(v.dir[0]) * v.dir[0] + double(v.dir[1]) * v.dir[1] + double(v.dir[2]) * v.dir[2]);
    const double d[3] = {v.dir[0] / len, v.dir[1] / len, v.dir[2] / len};
    const double pixelsPerRadian = kScreenHeight / 2.0 / std::tan(kFovy / 2 * 0.017453292519943295);
    const int c = (map.size - 1) / 2;
    std::vector<float> errors;
    for (size_t f = 0; f + 1 < fanStarts.size(); f++)
    {
        const float* fan = captured.data() + fanStarts[f];
        const size_t n = (fanStarts[f + 1] - fanStarts[f]) / 3;
        for (size_t k = 2; k < n; k++)
        {
            const float* p[3] = {fan, fan + 3 * (k - 1), fan + 3 * k};
            const int i0 = static_cast<int>(std::min({p[0][0], p[1][0], p[2][0]}));
            const int i1 = static_cast<int>(std::max({p[0][0], p[1][0], p[2][0]}));
            const int j0 = static_cast<int>(std::min({p[0][2], p[1][2], p[2][2]}));
            const int j1 = static_cast<int>(std::max({p[0][2], p[1][2], p[2][2]}));
            const double ax = p[1][0] - p[0][0], az = p[1][2] - p[0][2];
            const double bx = p[2][0] - p[0][0], bz = p[2][2] - p[0][2];
            const double det = ax * bz - az * bx;
            for (int i = i0; i <= i1; i++)
                for (int j = j0; j <= j1; j++)
                {
                    const double px = i - p[0][0], pz = j - p[0][2];
                    const double s = (px * bz - pz * bx) / det, t = (ax * pz - az * px) / det;
                    if (s < 0 || t < 0 || s + t > 1)
                        continue;
                    const double y = p[0][1] + s * (p[1][1] - p[0][1]) + t * (p[2][1] - p[0][1]);
                    const double wx = (i - c) * double(map.spacing) - eye[0];
                    const double wz = (c - j) * double(map.spacing) - eye[2];
                    const double wy = map.heights[i][j] * double(kScale) - eye[1];
                    const double depth = wx * d[0] + wy * d[1] + wz * d[2];
                    if (depth < 10)
                        continue;
                    const double error = std::fabs(y - map.heights[i][j]) * kScale / depth * pixelsPerRadian;
                    errors.push_back(static_cast<float>(error));
                }
        }
    }
    if (errors.empty())
        return 0;
    const size_t k = errors.size() * 99 / 100;
    std::nth_element(errors.begin(), errors.begin() + k, errors.end());
    return errors[k];
}

// The resolution whose screen error is about the target (bisection on its logarithm).
float ResolutionFor(Map& map, const View& v, const float eye[3], double pixels)
{
    double lo = 0, hi = std::log(1e14);
    for (int step = 0; step < 20; step++)
    {
        const double mid = (lo + hi) / 2;
        if (ScreenError(map, v, eye, static_cast<float>(std::exp(mid))) > pixels)
            lo = mid;
        else
            hi = mid;
    }
    return static_cast<float>(std::exp(hi));
}

// Median seconds of a frame of f over a number of frames.
template <typename F>
double FrameSeconds(F f, int frames)
{
    std::vector<double> times;
    for (int k = 0; k < frames; k++)
    {
        const auto start = std::chrono::steady_clock::now();
        f();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Every cell of the grid as one fan of two triangles, through the same callbacks.
void EmitFullGrid(const Map& map, begin_fan_callback begin, fan_vertex_callback vertex)
{
    for (int i = 0; i + 1 < map.size; i++)
    {
        const short* a = map.heights[i];
        const short* b = map.heights[i + 1];
        for (int j = 0; j + 1 < map.size; j++)
        {
            begin();
            vertex(float(i), a[j], float(j));
            vertex(float(i + 1), b[j], float(j));
            vertex(float(i + 1), b[j + 1], float(j + 1));
            vertex(float(i), a[j + 1], float(j + 1));
        }
    }
}

void PrintTable()
{
    if (std::getenv("KO_BENCH_ERROR_SCAN"))
    {
        Map map(1025);
        map.Select();
        for (const View& v : kViews)
        {
            float eye[3];
            EyeOf(v, eye);
            for (double res = 1; res < 1e15; res *= 10)
            {
                const double e = ScreenError(map, v, eye, float(res));
                std::printf("%s res %g: error %.2f px, %zu triangles\n", v.name, res, e, captured.size() / 3 - 2 * (fanStarts.size() - 1));
            }
        }
    }
    std::printf("Landscape draw per frame: refine + emit into an empty callback, against the full grid\n");
    std::printf("%-6s %-7s %4s %10s %11s %8s %10s %8s\n", "grid", "view", "px", "res", "triangles",
                "of full", "ms/frame", "of full");
    for (int n : {1025, 4097})
    {
        Map map(n);
        map.Select();
        const double fullTriangles = 2.0 * (n - 1) * double(n - 1);
        const double fullSeconds = FrameSeconds([&] { EmitFullGrid(map, countFan, countVertex); }, n > 2000 ? 5 : 15);
        std::printf("%-6d %-7s %4s %10s %11.0f %8s %10.2f %8s\n", n, "full", "-", "-", fullTriangles, "100%",
                    fullSeconds * 1e3, "100%");
        for (const View& v : kViews)
        {
            float eye[3];
            EyeOf(v, eye);
            for (double pixels : {1.0, 2.0, 4.0})
            {
                const float res = ResolutionFor(map, v, eye, pixels);
                fanCount = vertexCount = 0;
                DrawFrame(v, eye, res, &CountFan, &CountVertex);
                const double triangles = double(vertexCount - 2 * fanCount);
                const double seconds = FrameSeconds([&] { DrawFrame(v, eye, res, &CountFan, &CountVertex); }, 25);
                std::printf("%-6d %-7s %4.0f %10.1f %11.0f %7.2f%% %10.3f %7.2f%%\n", n, v.name, pixels, res,
                            triangles, 100.0 * triangles / fullTriangles, seconds * 1e3,
                            100.0 * seconds / fullSeconds);
            }
        }
    }
    std::fflush(stdout);
}

// The registered benchmarks: one frame of the "low" view at about 2 pixels, and the full grid.
void LandscapeFrame(benchmark::State& state)
{
    Map map(static_cast<int>(state.range(0)));
    map.Select();
    const View& v = kViews[0];
    float eye[3];
    EyeOf(v, eye);
    const float res = static_cast<float>(state.range(1));
    for (auto _ : state)
    {
        fanCount = vertexCount = 0;
        DrawFrame(v, eye, res, &CountFan, &CountVertex);
    }
    state.counters["triangles"] = double(vertexCount - 2 * fanCount);
}

void FullGridFrame(benchmark::State& state)
{
    Map map(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        fanCount = vertexCount = 0;
        EmitFullGrid(map, countFan, countVertex);
    }
    state.counters["triangles"] = double(vertexCount - 2 * fanCount);
}
} // namespace

BENCHMARK(LandscapeFrame)->Args({1025, 10000000})->Args({4097, 10000000})->Unit(benchmark::kMillisecond);
BENCHMARK(FullGridFrame)->Arg(1025)->Arg(4097)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    PrintTable();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
