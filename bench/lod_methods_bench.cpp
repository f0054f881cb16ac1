// SPDX-License-Identifier: MIT
// The dynamic level-of-detail surfaces side by side on the sample terrain's grid (1025 x 1025
// posts, 10 m apart), drawn with OpenGL into a hidden 1024 x 1024 window (run under xvfb-run
// when there is no display): for each method and triangle target, the whole build time
// (InitFromElevation, the target and ConstructCLOD), the time per frame of CullDynamic plus
// RenderDynamic (the drawing calls' CPU side: mean, p50, p95, p99 and maximum; "fin p50" waits for
// the rasteriser too), the triangles per frame, the share of frames within 10% of the target and
// the frames the method needs to come back within 10% after a camera jump, and the screen-space
// error of the drawn surface against the full grid: every 20th frame the surface draws once more
// into an OpenGL feedback buffer in the grid frame, and at every post in view the drawn height is
// compared with the post's, |dh| x H / (2 tan(fovy / 2)) / distance in pixels (maximum, 99th and
// 95th percentile; every post, odd ones too: a mesh of every second post is exact at the even ones). The flight is scripted: 300 frames circling low over the terrain, then a jump to a
// high view turning over the centre for 300 frames. Every figure but the recovery leaves out the
// first frames of each leg (the warm-up). For LrTerrain the kit's own refinement and emission of
// the same mesh (its single-terrain object over the same grid, drawn with the resolution and view
// of the frame into callbacks that only count) is timed beside each frame: "kit ms" and the ratio
// "x kit" of the frame's time to it; the row "LrTerrain, no GL" is the same surface with its
// batches of fans not handed to OpenGL (the driver's share left out). Prints a table, then runs the
// registered benchmarks.
//
// The paged tile surface (koTiledGeom) flies the same flight over the same grid cut into 4 x 4
// ".db" tiles of 257 posts with levels 0 to 2 (written into a temporary folder, untextured), with
// one worker loading tiles: its own table gives the time per frame, the triangles drawn (counted
// by OpenGL) and the vertices the render cache drew, at each vertex target.
//
// A further method is compared by adding its line to kMethods.

// The query functions of the triangle count are declared by the OpenGL headers only with this.
#define GL_GLEXT_PROTOTYPES
#include "geodata/koElevationGrid.h"
#include "platform/koGLContext.h"
#include "scene/koCamera.h"
#include "terrain/BnTerrain.h"
#include "terrain/CustomTerrain.h"
#include "terrain/KwTerrain.h"
#include "lodkit/ministub.h"
#include "terrain/LrTerrain.h"
#include "terrain/koTiledGeom.h"
#include "tools/SampleTerrain.h"
#include "lodkit/database.h"

#include <benchmark/benchmark.h>

#include <osg/GL>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
struct MethodEntry
{
    const char* name;
    std::function<koDynTerrainGeom*()> make;
    bool budget;   // steers its mesh to the triangle target
};

// LrTerrain whose batches of fans are not handed to OpenGL: the surface's own share of a frame
// (the kit's refinement and emission, the collection of the fans), without the driver's.
class UndrawnLrTerrain : public LrTerrain
{
protected:
    ~UndrawnLrTerrain() override = default;
    void DrawFans(const FanBatch&) override {}
};

const MethodEntry kMethods[] = {
    {"LrTerrain (0)", [] { return static_cast<koDynTerrainGeom*>(new LrTerrain); }, true},
    {"LrTerrain, no GL", [] { return static_cast<koDynTerrainGeom*>(new UndrawnLrTerrain); }, true},
    {"KwTerrain (1)", [] { return static_cast<koDynTerrainGeom*>(new KwTerrain); }, false},
    {"BnTerrain (2)", [] { return static_cast<koDynTerrainGeom*>(new BnTerrain); }, true},
    {"CustomTerrain (4)", [] { return static_cast<koDynTerrainGeom*>(new CustomTerrain); }, false},
};
const int kTargets[] = {10000, 50000, 200000};

const int kWindow = 1024;
const float kFovDegrees = 60.0f;   // horizontal and vertical: the camera's aspect is 1
const float kNear = 10.0f;
const float kFar = 100000.0f;
const int kFramesPerLeg = 300;
const int kWarmUp = 30;
const int kErrorEvery = 20;   // frames between screen-error measurements
const int kErrorPostStep = 1; // posts between sampled posts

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

// The left, right, bottom and top planes of the view in world coordinates, outward: a point p
// lies outside a plane when n . p + w > 0 (the convention of the scene's cull planes).
void ViewPlanes(const View& v, float planes[6][4])
{
    FPoint3 f(v.target.x - v.eye.x, v.target.y - v.eye.y, v.target.z - v.eye.z);
    const float fl = std::sqrt(f.x * f.x + f.y * f.y + f.z * f.z);
    f = FPoint3(f.x / fl, f.y / fl, f.z / fl);
    FPoint3 s(-f.z, 0.0f, f.x);
    const float sl = std::sqrt(s.x * s.x + s.z * s.z);
    s = FPoint3(s.x / sl, 0.0f, s.z / sl);
    const FPoint3 u(s.y * f.z - s.z * f.y, s.z * f.x - s.x * f.z, s.x * f.y - s.y * f.x);
    const float t = std::tan(kFovDegrees * 0.5f * (float)M_PI / 180.0f);
    const float k = 1.0f / std::sqrt(1.0f + t * t);
    const FPoint3 side[4] = {FPoint3(-s.x, -s.y, -s.z), s, FPoint3(-u.x, -u.y, -u.z), u};
    for (int i = 0; i < 4; ++i)
    {
        const FPoint3 n((side[i].x - t * f.x) * k, (side[i].y - t * f.y) * k, (side[i].z - t * f.z) * k);
        planes[i][0] = n.x;
        planes[i][1] = n.y;
        planes[i][2] = n.z;
        planes[i][3] = -(n.x * v.eye.x + n.y * v.eye.y + n.z * v.eye.z);
    }
    // Near and far: not used by the surfaces.
    for (int i = 4; i < 6; ++i)
        planes[i][0] = planes[i][1] = planes[i][2] = 0.0f, planes[i][3] = -1.0f;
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
    float planes[6][4] = {};
    std::vector<GLfloat> feedback;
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
    FPoint3 origin;
    context.grid->GridPointToWorld(0, 0, origin, true);
    if (std::fabs(origin.x) > 1e-3f || std::fabs(origin.z) > 1e-3f)
        std::fprintf(stderr, "warning: the grid's south-west post is not at the world origin\n");
    glViewport(0, 0, kWindow, kWindow);
    glEnable(GL_DEPTH_TEST);
    glColor3f(0.8f, 0.8f, 0.8f);
    return true;
}

struct Row
{
    double maxPx = 0, p99Px = 0, p95Px = 0;
    size_t errorSamples = 0; // none for a surface that draws nothing into OpenGL
    double buildMs = 0;
    double meanMs = 0, p50Ms = 0, p95Ms = 0, p99Ms = 0, maxMs = 0, finishMs = 0;
    double meanTriangles = 0;
    int minTriangles = 0, maxTriangles = 0;
    double withinShare = 0;
    double withinReachable = 0; // of the frames whose target could be met
    int unreachable = 0;
    int recovery = -1;
    double kitMs = 0; // the kit's own refine + emit of the same meshes (LrTerrain only), mean
};

// The kit's single-terrain object over the bench grid as LrTerrain builds it, with callbacks that
// only count: the kit's own refinement and emission, for the LrTerrain rows.
long kitVertices = 0;
void KitCountFan() {}
void KitCountVertex(float, float, float) { ++kitVertices; }
short KitElevation(int i, int j, int, void* data)
{
    const koElevationGrid* grid = static_cast<const koElevationGrid*>(data);
    int columns = 0, rows = 0;
    grid->GetGridSize(columns, rows);
    return grid->GetShortPosts()[(size_t)i * rows + (size_t)(rows - 1 - j)];
}

std::unique_ptr<ministub> MakeKitTerrain()
{
    const koElevationGrid& grid = *context.grid;
    int columns = 0, rows = 0;
    grid.GetGridSize(columns, rows);
    int size = columns;
    float spacing = context.stepX;
    const float maxExaggeration = koDynTerrainGeom::kMaxExaggeration;
    auto kit = std::make_unique<ministub>(static_cast<const short*>(nullptr), &size, &spacing,
                                          grid.GetVerticalScale() * maxExaggeration, context.stepZ / context.stepX,
                                          0.0f, 0.0f, 0.0f, &KitCountFan, &KitCountVertex, nullptr, &KitElevation,
                                          const_cast<koElevationGrid*>(&grid), nullptr, 0, 0.0f, 0.0f, 0.0f, nullptr,
                                          nullptr, nullptr, 0.0f, 0.0f, 0.0f, 0.0f, 0);
    if (!kit->valid() || !kit->set_vertical_scale(1.0f / maxExaggeration))
        return nullptr;
    return kit;
}

// Times the kit's own draw of the mesh LrTerrain drew with this resolution and view.
double KitFrameMs(ministub& kit, const LrTerrain& lr, float resolution)
{
    const koElevationGrid& grid = *context.grid;
    int columns = 0, rows = 0;
    grid.GetGridSize(columns, rows);
    const FRect2& w = grid.GetWorldExtents();
    const float centreX = w.left + (float)(columns / 2) * context.stepX;
    const float centreZ = w.bottom - (float)(rows / 2) * context.stepZ;
    const FPoint3& e = lr.GetEye();
    const FPoint3& d = lr.GetViewDirection();
    const FPoint3& u = lr.GetUp();
    const double start = NowMs();
    kit.draw_frame(resolution, e.x - centreX, e.y, e.z - centreZ, d.x, d.y, d.z, u.x, u.y, u.z, lr.GetFieldOfViewY(),
                   lr.GetAspect(), kNear, kFar);
    return NowMs() - start;
}

long kitFans = 0;
void KitCountFanToo() { ++kitFans; }

// The most triangles LrTerrain could draw in its last frame's view: the kit's mesh at the
// largest resolution, counted.
int LrMostTriangles(ministub& kit, const LrTerrain& lr)
{
    kitVertices = kitFans = 0;
    kit.begin_fan = &KitCountFanToo;
    KitFrameMs(kit, lr, LrTerrain::kMaxResolution);
    kit.begin_fan = &KitCountFan;
    return (int)(kitVertices - 2 * kitFans);
}

// The most triangles BnTerrain could draw from this eye: its tree at the smallest frame
// variance (a second surface over the same grid, never drawn, so that it never adapts).
int BnMostTriangles(BnTerrain& probe, const FPoint3& eye)
{
    probe.SetFrameVariance(BnTerrain::kMinFrameVariance);
    probe.TessellateFromEye(eye);
    std::vector<int> drawn;
    probe.CollectTriangles(drawn, false);
    return (int)(drawn.size() / 3);
}

// Draws the surface once more into a feedback buffer with the grid frame mapped onto the window
// (x the column, y the height, depth the row), then compares the drawn height at every sampled
// post in view with the grid's. Appends the errors in pixels.
void MeasureScreenError(koDynTerrainGeom* surface, const View& v, std::vector<double>& errors)
{
    const koElevationGrid& grid = *context.grid;
    int columns = 0, rows = 0;
    grid.GetGridSize(columns, rows);
    float lo = 0.0f, hi = 0.0f;
    grid.GetHeightRange(lo, hi);
    const float yMin = lo - 100.0f, yMax = hi + 100.0f;
    if (context.feedback.empty())
        context.feedback.resize((size_t)1 << 24);
    GLint count = -1;
    for (int attempt = 0; attempt < 3 && count < 0; ++attempt)
    {
        glFeedbackBuffer((GLsizei)context.feedback.size(), GL_3D, context.feedback.data());
        glRenderMode(GL_FEEDBACK);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        glOrtho(0.0, columns - 1, yMin, yMax, -1.0, rows);
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
        glScalef(1.0f, 1.0f, -1.0f);
        surface->RenderDynamic();
        glPopMatrix();
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        count = glRenderMode(GL_RENDER);
        if (count < 0)
            context.feedback.resize(context.feedback.size() * 4);
    }
    if (count < 0)
        return;
    const int side = (columns - 1) / kErrorPostStep + 1, sideRows = (rows - 1) / kErrorPostStep + 1;
    std::vector<float> drawn((size_t)side * sideRows, NAN);
    auto toGrid = [&](const GLfloat* w, float& x, float& y, float& z) {
        x = w[0] / kWindow * (columns - 1);
        y = yMin + w[1] / kWindow * (yMax - yMin);
        z = w[2] * (rows + 1) - 1.0f;
    };
    auto triangle = [&](const GLfloat* a, const GLfloat* b, const GLfloat* c) {
        float ax, ay, az, bx, by, bz, cx, cy, cz;
        toGrid(a, ax, ay, az);
        toGrid(b, bx, by, bz);
        toGrid(c, cx, cy, cz);
        const float area = (bx - ax) * (cz - az) - (bz - az) * (cx - ax);
        if (std::fabs(area) < 1e-6f)
            return;
        const int i0 = std::max(0, (int)std::ceil(std::min({ax, bx, cx}) / kErrorPostStep - 1e-3f));
        const int i1 = std::min(side - 1, (int)std::floor(std::max({ax, bx, cx}) / kErrorPostStep + 1e-3f));
        const int j0 = std::max(0, (int)std::ceil(std::min({az, bz, cz}) / kErrorPostStep - 1e-3f));
        const int j1 = std::min(sideRows - 1, (int)std::floor(std::max({az, bz, cz}) / kErrorPostStep + 1e-3f));
        for (int j = j0; j <= j1; ++j)
            for (int i = i0; i <= i1; ++i)
            {
                const float px = (float)(i * kErrorPostStep), pz = (float)(j * kErrorPostStep);
                const float wa = ((bx - px) * (cz - pz) - (bz - pz) * (cx - px)) / area;
                const float wb = ((cx - px) * (az - pz) - (cz - pz) * (ax - px)) / area;
                const float wc = 1.0f - wa - wb;
                const float eps = -1e-4f;
                if (wa < eps || wb < eps || wc < eps)
                    continue;
                drawn[(size_t)j * side + i] = wa * ay + wb * by + wc * cy;
            }
    };
    for (GLint k = 0; k < count;)
    {
        const GLint token = (GLint)context.feedback[(size_t)k];
        if (token == GL_POLYGON_TOKEN)
        {
            const int n = (int)context.feedback[(size_t)k + 1];
            const GLfloat* first = &context.feedback[(size_t)k + 2];
            for (int t = 1; t + 1 < n; ++t)
                triangle(first, first + 3 * t, first + 3 * (t + 1));
            k += 2 + 3 * n;
        }
        else if (token == GL_LINE_TOKEN || token == GL_LINE_RESET_TOKEN)
            k += 7;
        else if (token == GL_POINT_TOKEN || token == GL_BITMAP_TOKEN || token == GL_DRAW_PIXEL_TOKEN ||
                 token == GL_COPY_PIXEL_TOKEN)
            k += 4;
        else
            k += 2; // pass-through
    }
    const float focal = kWindow / (2.0f * std::tan(kFovDegrees * 0.5f * (float)M_PI / 180.0f));
    for (int j = 0; j < sideRows; ++j)
        for (int i = 0; i < side; ++i)
        {
            const float h = drawn[(size_t)j * side + i];
            if (std::isnan(h))
                continue;
            FPoint3 p;
            grid.GridPointToWorld(i * kErrorPostStep, j * kErrorPostStep, p, true);
            bool inside = true;
            for (int q = 0; q < 4 && inside; ++q)
                inside = context.planes[q][0] * p.x + context.planes[q][1] * p.y + context.planes[q][2] * p.z +
                             context.planes[q][3] <= 0.0f;
            const float dx = p.x - v.eye.x, dy = p.y - v.eye.y, dz = p.z - v.eye.z;
            const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (!inside || d < kNear)
                continue;
            errors.push_back(std::fabs(h - p.y) * focal / d);
        }
}

Row Fly(const MethodEntry& method, int target)
{
    Row row;
    const double t0 = NowMs();
    koDynTerrainGeom* surface = method.make();
    surface->SetOptions(false, 1, 512);
    const int code = surface->InitFromElevation(context.grid.get(), 1.0f);
    if (code != 0)
    {
        std::fprintf(stderr, "%s: InitFromElevation returned %d\n", method.name, code);
        surface->DropNative();
        return row;
    }
    surface->SetTriangleTarget(target);
    surface->ConstructCLOD();
    // The whole build, as the terrain runs it: initialisation, the target and the tree.
    row.buildMs = NowMs() - t0;
    surface->SetCullPlanes(context.planes);
    LrTerrain* lr = dynamic_cast<LrTerrain*>(surface);
    std::unique_ptr<ministub> kit = lr ? MakeKitTerrain() : nullptr;
    std::vector<double> kitMs;
    // Frames whose target no setting of the method could have met (too few triangles even at
    // the finest setting: every triangle in view drawn).
    BnTerrain* bn = dynamic_cast<BnTerrain*>(surface);
    BnTerrain* probe = nullptr;
    if (bn)
    {
        probe = new BnTerrain;
        probe->SetOptions(false, 1, 512);
        probe->InitFromElevation(context.grid.get(), 1.0f);
        probe->SetTriangleTarget(target);
        probe->ConstructCLOD();
        probe->SetCullPlanes(context.planes);
    }
    std::vector<bool> unreachable;
    koCamera* camera = new koCamera;
    camera->SetFieldOfView(kFovDegrees * (float)M_PI / 180.0f);
    camera->SetNearPlane(kNear);
    camera->SetFarPlane(kFar);

    std::vector<double> frameMs, finishMs;
    std::vector<int> triangles;
    std::vector<double> errors;
    for (size_t f = 0; f < context.flight.size(); ++f)
    {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        ApplyView(camera, context.flight[f], context.stepX, context.stepZ, 1.0f);
        ViewPlanes(context.flight[f], context.planes);
        const float resolution = lr ? lr->GetResolution() : 0.0f;
        const double start = NowMs();
        surface->CullDynamic(camera);
        surface->RenderDynamic();
        const double drawn = NowMs();
        glFinish();
        frameMs.push_back(drawn - start);
        finishMs.push_back(NowMs() - start);
        triangles.push_back(surface->GetTriangleCount());
        if (kit)
        {
            kitVertices = 0;
            kitMs.push_back(KitFrameMs(*kit, *lr, resolution));
        }
        bool beyond = false;
        if (method.budget && surface->GetTriangleCount() < target - target / 10)
        {
            if (kit)
                beyond = LrMostTriangles(*kit, *lr) < target - target / 10;
            else if (probe)
                beyond = BnMostTriangles(*probe, context.flight[f].eye) < target - target / 10;
        }
        unreachable.push_back(beyond);
        if ((int)(f % kFramesPerLeg) >= kWarmUp && f % kErrorEvery == 0)
            MeasureScreenError(surface, context.flight[f], errors);
        if (f == 0)
            if (lr)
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
    int within = 0, counted = 0, reachable = 0;
    double kitTotal = 0;
    for (size_t f = 0; f < triangles.size(); ++f)
    {
        const bool warm = (int)(f % kFramesPerLeg) >= kWarmUp;
        if (!warm)
            continue;
        steady.push_back(frameMs[f]);
        steadyFinish.push_back(finishMs[f]);
        sum += triangles[f];
        // The warm frames' extremes, not the first frame's.
        row.minTriangles = counted == 0 ? triangles[f] : std::min(row.minTriangles, triangles[f]);
        row.maxTriangles = counted == 0 ? triangles[f] : std::max(row.maxTriangles, triangles[f]);
        ++counted;
        within += std::abs(triangles[f] - target) <= target / 10;
        reachable += unreachable[f] ? 0 : 1;
        if (f < kitMs.size())
            kitTotal += kitMs[f];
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
    row.p95Ms = Percentile(steady, 0.95);
    row.p99Ms = Percentile(steady, 0.99);
    row.maxMs = Percentile(steady, 1.0);
    row.kitMs = kit && counted ? kitTotal / counted : 0;
    row.finishMs = Percentile(steadyFinish, 0.5);
    row.meanTriangles = counted ? (double)sum / counted : 0;
    row.withinShare = counted ? 100.0 * within / counted : 0;
    row.withinReachable = reachable ? 100.0 * within / reachable : 0;
    row.unreachable = counted - reachable;
    if (probe)
        probe->DropNative();
    row.errorSamples = errors.size();
    row.maxPx = Percentile(errors, 1.0);
    row.p99Px = Percentile(errors, 0.99);
    row.p95Px = Percentile(errors, 0.95);
    camera->DropNative();
    surface->DropNative();
    return row;
}

// The table's methods: those whose name begins with the text given (all when it is empty).
void PrintTable(const std::string& only)
{
    std::printf("Dynamic surfaces on the sample grid (1025 x 1025, 10 m), %d frames, %d x %d window, %g degrees\n",
                (int)context.flight.size(), kWindow, kWindow, kFovDegrees);
    std::printf("(times and triangles over the frames after the first %d of each leg; recovery: frames after the "
                "jump until within 10%%)\n",
                kWarmUp);
    std::printf("(in 10%%: share of the frames within 10%% of the target; beyond: frames whose target no setting of "
                "the method reaches, every triangle in view drawn; of reach: the share within 10%% of the others)\n");
    std::printf("%-18s %7s %8s %8s %7s %7s %7s %7s %8s %9s %7s %7s %7s %6s %8s %8s %7s %7s %7s %7s %7s %7s\n",
                "method", "target", "build ms", "mean ms", "p50 ms", "p95 ms", "p99 ms", "max ms", "fin p50",
                "mean tris", "min", "max", "in 10%", "beyond", "of reach", "recovery", "ms/10k", "max px", "p99 px",
                "p95 px", "kit ms", "x kit");
    for (const MethodEntry& method : kMethods)
    {
        if (std::string(method.name).compare(0, only.size(), only) != 0)
            continue;
        std::vector<int> targets(std::begin(kTargets), std::end(kTargets));
        if (!method.budget)
            targets = {0};
        for (int target : targets)
        {
            const Row r = Fly(method, target > 0 ? target : 20000);
            char targetText[16], within[16], recovery[16], kitText[16], ratioText[16], beyond[16], ofReach[16];
            char maxPx[16] = "-", p99Px[16] = "-", p95Px[16] = "-";
            if (r.errorSamples > 0)
            {
                std::snprintf(maxPx, sizeof maxPx, "%.2f", r.maxPx);
                std::snprintf(p99Px, sizeof p99Px, "%.2f", r.p99Px);
                std::snprintf(p95Px, sizeof p95Px, "%.2f", r.p95Px);
            }
            std::snprintf(beyond, sizeof beyond, "%d", r.unreachable);
            std::snprintf(ofReach, sizeof ofReach, "%.1f%%", r.withinReachable);
            std::snprintf(targetText, sizeof targetText, "%d", target);
            std::snprintf(within, sizeof within, "%.1f%%", r.withinShare);
            std::snprintf(recovery, sizeof recovery, "%d", r.recovery);
            std::snprintf(kitText, sizeof kitText, "%.2f", r.kitMs);
            std::snprintf(ratioText, sizeof ratioText, "%.2f", r.kitMs > 0 ? r.meanMs / r.kitMs : 0.0);
            std::printf("%-18s %7s %8.1f %8.2f %7.2f %7.2f %7.2f %7.2f %8.2f %9.0f %7d %7d %7s %6s %8s %8s %7.3f "
                        "%7s %7s %7s %7s %7s\n",
                        method.name, method.budget ? targetText : "-", r.buildMs, r.meanMs, r.p50Ms, r.p95Ms, r.p99Ms,
                        r.maxMs, r.finishMs, r.meanTriangles, r.minTriangles, r.maxTriangles,
                        method.budget ? within : "-", method.budget ? beyond : "-", method.budget ? ofReach : "-",
                        method.budget && r.recovery >= 0 ? recovery : "-",
                        r.meanTriangles > 0 ? r.meanMs * 10000.0 / r.meanTriangles : 0.0, maxPx, p99Px, p95Px,
                        r.kitMs > 0 ? kitText : "-", r.kitMs > 0 ? ratioText : "-");
        }
    }
    std::fflush(stdout);
}

// ---------------------------------------------------------------- the paged tile surface

const int kTileColumns = 4;
const int kTileLevels = 3;

// Cuts the grid into kTileColumns x kTileColumns tiles of ".db" float heights (levels 0 to 2,
// row 0 the northern one) under dir, with the elevation description beside them and an empty
// texture description. False when the grid does not divide.
bool WriteTileSet(const std::string& dir)
{
    const koElevationGrid& grid = *context.grid;
    int columns = 0, rows = 0;
    grid.GetGridSize(columns, rows);
    const int n = (columns - 1) / kTileColumns + 1;
    if (columns != rows || (columns - 1) % kTileColumns != 0)
        return false;
    std::filesystem::create_directories(dir + "/heights");
    std::filesystem::create_directories(dir + "/colours");
    for (int c = 0; c < kTileColumns; ++c)
        for (int r = 0; r < kTileColumns; ++r)
            for (int level = 0; level < kTileLevels; ++level)
            {
                const int step = 1 << level, m = (n - 1) / step + 1;
                database db;
                db.alloc_data(m, m, 1, 1, 2);
                for (int j = 0; j < m; ++j)
                    for (int i = 0; i < m; ++i)
                        db.set_value(i, j, 0,
                                     grid.HeightAtGridPoint(c * (n - 1) + i * step, rows - 1 - (r * (n - 1) + j * step),
                                                            true));
                std::string name = dir + "/heights/tile." + std::to_string(c) + "-" + std::to_string(r) + ".db";
                if (level > 0)
                    name += std::to_string(level);
                db.write_db_file(name.c_str());
                db.release_data();
            }
    char* wkt = nullptr;
    grid.GetProjection().exportToWkt(&wkt);
    const DRect2& e = grid.GetEarthExtents();
    float lo = 0.0f, hi = 0.0f;
    grid.GetHeightRange(lo, hi);
    auto describe = [&](const std::string& path, int lod0) {
        std::ofstream out(path);
        out.precision(15);
        out << "[TilesetDescription]\nColumns=" << kTileColumns << "\nRows=" << kTileColumns << "\nLOD0_Size=" << lod0
            << "\nExtent_Left=" << e.left << "\nExtent_Right=" << e.right << "\nExtent_Bottom=" << e.bottom
            << "\nExtent_Top=" << e.top << "\nElevation_Min=" << lo << "\nElevation_Max=" << hi << "\nCRS="
            << (wkt ? wkt : "") << "\n";
    };
    describe(dir + "/heights.ini", n);
    describe(dir + "/colours.ini", 256);
    CPLFree(wkt);
    return true;
}

struct TiledRow
{
    double buildMs = 0, meanMs = 0, p50Ms = 0, p95Ms = 0, maxMs = 0, finishMs = 0;
    double meanTriangles = 0, meanVertices = 0, withinShare = 0;
    double withinReachable = 0; // of the frames whose target could be met
    int unreachable = 0;
    int recovery = -1;
    int workerLoads = 0;
};

// The goals of the vertex budget: the share of the reachable frames within 10% of the target,
// and the frames after the jump until within it again.
const double kTiledWithinGoal = 95.0;
const int kTiledRecoveryGoal = 3;

TiledRow FlyTiled(const std::string& dir, int target, bool threading)
{
    TiledRow row;
    const double t0 = NowMs();
    koTiledGeom* surface = new koTiledGeom;
    surface->SetVertexTarget(target);
    if (!surface->LoadTileList((dir + "/heights.ini").c_str(), (dir + "/colours.ini").c_str(), threading, threading))
    {
        std::fprintf(stderr, "koTiledGeom: the tile set did not load\n");
        surface->DropNative();
        return row;
    }
    row.buildMs = NowMs() - t0;
    koCamera* camera = new koCamera;
    camera->SetFieldOfView(kFovDegrees * (float)M_PI / 180.0f);
    camera->SetNearPlane(kNear);
    camera->SetFarPlane(kFar);
    GLuint query = 0;
    glGenQueries(1, &query);
    std::vector<double> frameMs, finishMs;
    double triangles = 0, vertices = 0;
    int counted = 0, within = 0, reachable = 0;
    for (size_t f = 0; f < context.flight.size(); ++f)
    {
        const float resolution = surface->GetResolution();
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // The tiled surface draws in the world frame.
        ApplyView(camera, context.flight[f], 1.0f, -1.0f, 1.0f);
        glBeginQuery(GL_PRIMITIVES_GENERATED, query);
        const double start = NowMs();
        surface->CullDynamic(camera);
        surface->RenderDynamic();
        const double drawn = NowMs();
        glEndQuery(GL_PRIMITIVES_GENERATED);
        glFinish();
        const double finished = NowMs();
        GLuint primitives = 0;
        glGetQueryObjectuiv(query, GL_QUERY_RESULT, &primitives);
        // A frame beyond reach: drawn at the coarsest resolution and still too many vertices,
        // or at the finest and still too few.
        const int n = surface->GetVerticesDrawn();
        const bool inTarget = std::abs(n - target) <= target / 10;
        const bool beyond = (resolution <= koTiledGeom::kMinResolution && n > target + target / 10) ||
                            (resolution >= koTiledGeom::kMaxResolution && n < target - target / 10);
        if ((int)f >= kFramesPerLeg && row.recovery < 0 && (inTarget || beyond))
            row.recovery = (int)f - kFramesPerLeg;
        if ((int)(f % kFramesPerLeg) < kWarmUp)
            continue;
        reachable += beyond ? 0 : 1;
        frameMs.push_back(drawn - start);
        finishMs.push_back(finished - start);
        triangles += primitives;
        vertices += surface->GetVerticesDrawn();
        within += inTarget;
        ++counted;
    }
    glDeleteQueries(1, &query);
    double total = 0;
    for (double v : frameMs)
        total += v;
    row.meanMs = frameMs.empty() ? 0 : total / frameMs.size();
    row.p50Ms = Percentile(frameMs, 0.5);
    row.p95Ms = Percentile(frameMs, 0.95);
    row.maxMs = Percentile(frameMs, 1.0);
    row.finishMs = Percentile(finishMs, 0.5);
    row.meanTriangles = counted ? triangles / counted : 0;
    row.meanVertices = counted ? vertices / counted : 0;
    row.withinShare = counted ? 100.0 * within / counted : 0;
    row.withinReachable = reachable ? 100.0 * within / reachable : 0;
    row.unreachable = counted - reachable;
    row.workerLoads = surface->GetWorkerLoads();
    camera->DropNative();
    surface->DropNative();
    return row;
}

void PrintTiledTable()
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/lod_methods_bench_tiles_" +
                            std::to_string((long)std::chrono::steady_clock::now().time_since_epoch().count());
    if (!WriteTileSet(dir))
    {
        std::fprintf(stderr, "koTiledGeom: the grid does not cut into %d x %d tiles\n", kTileColumns, kTileColumns);
        return;
    }
    std::printf("\nPaged tile surface over the same grid: %d x %d \".db\" tiles of %d posts, levels 0 to %d, one "
                "worker\n",
                kTileColumns, kTileColumns, 1024 / kTileColumns + 1, kTileLevels - 1);
    std::printf("(triangles counted by OpenGL; vertices as the render cache reports them; in 10%%: frames within "
                "10%% of the vertex target)\n");
    std::printf("(beyond: frames drawn at the coarsest resolution with too many vertices, or at the finest with too "
                "few; of reach: the share within 10%% of the others, goal >= %.0f%%; recovery: frames after the jump "
                "until within 10%% or beyond reach, goal <= %d)\n",
                kTiledWithinGoal, kTiledRecoveryGoal);
    std::printf("(worker: tile files the worker loaded; without threading every tile loads on the drawing thread)\n");
    std::printf("%-18s %7s %8s %8s %7s %7s %7s %8s %9s %9s %7s %6s %8s %8s %7s %8s %s\n", "method", "target",
                "build ms", "mean ms", "p50 ms", "p95 ms", "max ms", "fin p50", "mean tris", "mean vert", "in 10%",
                "beyond", "of reach", "recovery", "ms/10k", "worker", "goals");
    const struct
    {
        int target;
        bool threading;
    } rows[] = {{10000, true}, {30000, true}, {50000, true}, {200000, true}, {30000, false}};
    for (const auto& k : rows)
    {
        const TiledRow r = FlyTiled(dir, k.target, k.threading);
        const bool met = r.withinReachable >= kTiledWithinGoal && r.recovery >= 0 && r.recovery <= kTiledRecoveryGoal;
        std::printf("%-18s %7d %8.1f %8.2f %7.2f %7.2f %7.2f %8.2f %9.0f %9.0f %6.1f%% %6d %7.1f%% %8d %7.3f %8d %s\n",
                    k.threading ? "koTiledGeom" : "koTiledGeom (sync)", k.target, r.buildMs, r.meanMs, r.p50Ms,
                    r.p95Ms, r.maxMs, r.finishMs, r.meanTriangles, r.meanVertices, r.withinShare, r.unreachable,
                    r.withinReachable, r.recovery, r.meanTriangles > 0 ? r.meanMs * 10000.0 / r.meanTriangles : 0.0,
                    r.workerLoads, met ? "met" : "MISSED");
    }
    std::fflush(stdout);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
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
    surface->ConstructCLOD();
    ViewPlanes(context.flight[kFramesPerLeg], context.planes);
    surface->SetCullPlanes(context.planes);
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
    // "--table-only NAME": the table's rows of the methods whose name begins with NAME.
    std::string only;
    if (argc >= 3 && std::string(argv[1]) == "--table-only")
    {
        only = argv[2];
        argc = 1;
    }
    if (!Prepare())
        return 1;
    PrintTable(only);
    if (only.empty() || std::string("koTiledGeom").compare(0, only.size(), only) == 0)
        PrintTiledTable();
    if (!only.empty())
        return 0;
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
