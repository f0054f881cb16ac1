// Cost of drawing a recorded tile-grid cycle of about 30,000 fan vertices (the tiled surface's
// target) every frame: from the render cache (client vertex arrays, one glDrawArrays per fan),
// as the same fans in immediate mode (the kit's direct GL path) and as one vertex buffer drawn
// with glMultiDrawArrays. CPU milliseconds per frame, each frame ending with glFinish, and the
// bytes each form holds. Then the ray lists the cache feeds: rays per second and hit agreement
// with the scene graph's line intersector on a kd-tree of the same triangles. Prints a table.
#include "lodkit/minicache.h"
#include "lodkit/miniOGL.h"
#include "lodkit/minitile.h"
#include "lodkit/raylists.h"
#include "platform/koGLContext.h"
#include "platform/koGLProc.h"
#include "platform/koFile.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>
#include <osg/Geometry>
#include <osg/KdTree>
#include <osgUtil/IntersectionVisitor>
#include <osgUtil/LineSegmentIntersector>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace
{
// 65 posts make 64 cells per tile, and 4 tiles of 1000 span -2000 to 2000 on both axes. The ray
// origins further down rely on that span.
const int kCols = 4, kRows = 4, kPosts = 65;
const float kTile = 1000.0f;
const int kWidth = 640, kHeight = 480;

std::unique_ptr<minitile> MakeGrid()
{
    auto grid = std::make_unique<minitile>(nullptr, nullptr, kCols, kRows, kTile, kTile, 1.0f,
                                           0.0f, 0.0f, 0.0f);
    const database none;
    for (int r = 0; r < kRows; r++)
        for (int c = 0; c < kCols; c++)
        {
            database h;
            h.alloc_data(kPosts, kPosts, 1, 1, 1);
            for (int j = 0; j < kPosts; j++)
                for (int i = 0; i < kPosts; i++)
                {
                    // Neighbouring tiles share their edge posts: post 64 of column 0 and post 0 of
                    // column 1 both give x = 64. Stepping by kPosts instead would open a height
                    // gap between them.
                    const float x = float(i + c * (kPosts - 1)), z = float(j + r * (kPosts - 1));
                    // The waves add at most 120 and 30 to either side of 200, so heights stay
                    // between 50 and 350.
                    h.set_value(i, j, 0,
                                200.0f + 120.0f * std::sin(x * 0.05f) * std::cos(z * 0.037f) +
                                    30.0f * std::sin(x * 0.31f + z * 0.17f));
                }
            grid->reload_buffers(c, r, h, none, none, 0);
        }
    return grid;
}

// Runs one refinement of the grid for a fixed position and direction, with the height as the one
// variable. A cache bound to the grid records the fans it emits. Position, direction, field of
// view and clip distances must match those in View, or the drawn picture would not be the one
// refined for.
bool Cycle(minitile& grid, float eye_height)
{
    return grid.draw(2.0f, -1500.0f, eye_height, 1800.0f, 0.5f, -0.35f, -0.8f, 0.0f, 1.0f, 0.0f,
                     60.0f, float(kWidth) / kHeight, 1.0f, 10000.0f, 1);
}

void View(float eye_height)
{
    glViewport(0, 0, kWidth, kHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(60.0, double(kWidth) / kHeight, 1.0, 10000.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // The look-at point is the eye plus the direction passed in Cycle.
    gluLookAt(-1500.0, eye_height, 1800.0, -1500.0 + 0.5, eye_height - 0.35, 1800.0 - 0.8, 0, 1,
              0);
    glDisable(GL_LIGHTING);
}

template <typename Draw>
double MsPerFrame(Draw draw, int frames)
{
    // One untimed draw takes the first-use costs, and the glFinish after it keeps its work out of
    // the measured span. The result is a mean over the frames, with the clear and the finish
    // included.
    draw();
    glFinish();
    const auto t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; f++)
    {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        draw();
        glFinish();
    }
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(t1 - t0).count() / frames;
}

// The recorded fans in world coordinates (the cache's per-tile transform applied), fan by fan.
struct WorldFans
{
    std::vector<float> xyz;
    std::vector<GLint> firsts;
    std::vector<GLsizei> counts;
};

// stretched: with the cache's overlap stretch of large tiles (as drawn), else as the ray lists
// place the fans.
WorldFans Flatten(const minicache& cache, bool stretched)
{
    // Walks the recorded list as a small state machine: op 4 starts a pass, op 3 sets the
    // placement of a tile, and op 1 opens a fan. Each entry has one op byte and three floats.
    // Scales and offsets persist until a later record changes them, so the order of the entries
    // matters.
    WorldFans out;
    const unsigned char* ops = cache.drawn_ops();
    const float* v = cache.drawn_values();
    float sx = 1, sy = 1, sz = 1, ox = 0, oy = 0, oz = 0;
    int pass = 0;
    for (int i = 0; i < cache.op_count(); i++)
    {
        if (ops[i] == 4)
        {
            pass = int(v[3 * i] + 0.5f);
            // The height scale comes with pass 1 and is kept for the fans, which are taken from
            // pass 2.
            if (pass == 1)
                sy = v[3 * i + 1];
        }
        else if (ops[i] == 3)
        {
            // Whole numbers are stored as floats, so adding 0.5 before the cast rounds them and a
            // 2.9999 still reads as 3.
            const int col = int(v[3 * i] + 0.5f), row = int(v[3 * i + 1] + 0.5f);
            const float cells = v[3 * i + 2] - 1.0f;
            // A tile of 65 posts has 64 cells; an overlap of 0.5 would stretch it by 64.5 / 64.
            // The size test comes first, so smaller tiles keep a factor of 1.
            const float m = stretched && v[3 * i + 2] >= cache.overlap_min_size
                                ? (cache.tile_overlap + cells) / cells
                                : 1.0f;
            // The offset is a corner of the tile, not its centre. For column 0 of 4 with tiles of
            // 1000 and centre 0 it is -1500 - 500 = -2000. In z it is the edge with the larger z,
            // because sz is negative and local z runs towards smaller world z.
            ox = (col - (cache.cols - 1) / 2.0f) * cache.tile_size_x + cache.center_x -
                 cache.tile_size_x / 2.0f;
            oy = cache.center_y;
            oz = (row - (cache.rows - 1) / 2.0f) * cache.tile_size_z + cache.center_z +
                 cache.tile_size_z / 2.0f;
            sx = m * cache.tile_size_x / cells;
            sz = -m * cache.tile_size_z / cells;
        }
        else if (ops[i] == 1 && pass == 2)
        {
            const int n = int(v[3 * i] + 0.5f);
            // Counted in vertices, not floats, as glMultiDrawArrays expects.
            out.firsts.push_back(GLint(out.xyz.size() / 3));
            out.counts.push_back(n);
            for (int k = 1; k <= n; k++)
                out.xyz.insert(out.xyz.end(), {v[3 * (i + k)] * sx + ox,
                                               v[3 * (i + k) + 1] * sy + oy,
                                               v[3 * (i + k) + 2] * sz + oz});
            // Steps over the vertex entries. A fan of 5 at entry 10 has its vertices in 11 to 15,
            // and the loop's own increment then moves on to 16.
            i += n;
        }
    }
    return out;
}
} // namespace

int main()
{
    koGLContextOptions options;
    options.visible = false;
    options.width = kWidth;
    options.height = kHeight;
    auto context = koGLContext::Create(options);
    // A current context is needed before the extension check and the GL calls below.
    if (!context || !context->MakeCurrent())
    {
        std::fprintf(stderr, "no OpenGL context: %s\n", koPlatformLastError());
        return 1;
    }
    miniOGL::detect_gl_extensions();
    std::printf("renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));

    // A finer mesh than the grid's default, so that a cycle reaches the tiled surface's target.
    set_grid_min_resolution(40.0f);
    auto grid = MakeGrid();
    minicache cache;
    // The ray comparison at the end dereferences ray_lists(), so the lists are switched on here,
    // before any cycle is recorded.
    cache.set_ray_lists(1);
    cache.bind_tile_grid(grid.get(), kCols, kRows, kTile, kTile, 0, 0, 0);
    // The eye height whose cycle comes nearest 30,000 vertices.
    float eye = 400.0f;
    int best = 0;
    // Steps of 10 percent cover the range in 53 heights. A count of 33000 replaces one of 24000,
    // being 3000 off instead of 6000; on a tie the lower height stays.
    for (float h = 20.0f; h <= 3000.0f; h *= 1.1f)
    {
        Cycle(*grid, h);
        if (std::getenv("KO_BENCH_VERBOSE"))
            std::printf("eye %.0f: %d\n", h, cache.vertex_count());
        if (std::abs(cache.vertex_count() - 30000) < std::abs(best - 30000))
        {
            best = cache.vertex_count();
            eye = h;
        }
    }
    // The sweep left the cache with the recording of its last height, so the chosen one is cycled
    // again before the counts are read.
    Cycle(*grid, eye);
    const int vertices = cache.vertex_count();
    const int fans = cache.fan_count();
    View(eye);

    // Cycle cost: refinement and recording.
    const auto r0 = std::chrono::steady_clock::now();
    const int cycles = 20;
    for (int k = 0; k < cycles; k++)
        Cycle(*grid, eye);
    const double cycleMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - r0).count() /
        cycles;

    const int frames = 60;
    const double cacheMs = MsPerFrame([&] { cache.draw_cached_tiles(); }, frames);
    // One op byte and twelve bytes of floats per entry, and 16 bytes per prism, both taken twice.
    // These are capacities, so the figure is the memory reserved rather than the part in use.
    const long cacheBytes = 2L * cache.op_capacity * (1 + 12) + 2L * cache.prism_capacity * 16;

    // Stretched as the cache draws them, so that the three paths put the same geometry on the
    // screen.
    const WorldFans world = Flatten(cache, true);
    const double immediateMs = MsPerFrame(
        [&] {
            miniOGL::begin_gl_state();
            miniOGL::begin_fans();
            for (size_t f = 0; f < world.firsts.size(); f++)
            {
                miniOGL::begin_fan();
                const float* p = &world.xyz[3 * size_t(world.firsts[f])];
                for (int k = 0; k < world.counts[f]; k++, p += 3)
                    miniOGL::fan_vertex(p[0], p[1], p[2]);
            }
            miniOGL::end_fans();
            miniOGL::end_gl_state();
        },
        frames);

    // Stays negative without the buffer extension, which leaves that row out of the table.
    double vboMs = -1.0;
    long vboBytes = 0;
    if (koHasGLExtension("GL_ARB_vertex_buffer_object"))
    {
        auto gen = reinterpret_cast<PFNGLGENBUFFERSARBPROC>(koGetGLProcAddress("glGenBuffersARB"));
        auto bind = reinterpret_cast<PFNGLBINDBUFFERARBPROC>(koGetGLProcAddress("glBindBufferARB"));
        auto data = reinterpret_cast<PFNGLBUFFERDATAARBPROC>(koGetGLProcAddress("glBufferDataARB"));
        auto erase =
            reinterpret_cast<PFNGLDELETEBUFFERSARBPROC>(koGetGLProcAddress("glDeleteBuffersARB"));
        auto multi = reinterpret_cast<PFNGLMULTIDRAWARRAYSPROC>(koGetGLProcAddress("glMultiDrawArrays"));
        GLuint buffer = 0;
        gen(1, &buffer);
        bind(GL_ARRAY_BUFFER_ARB, buffer);
        data(GL_ARRAY_BUFFER_ARB, GLsizeiptrARB(world.xyz.size() * sizeof(float)), world.xyz.data(),
             GL_STATIC_DRAW_ARB);
        vboMs = MsPerFrame(
            [&] {
                glColor3f(1, 1, 1);
                glEnable(GL_DEPTH_TEST);
                glEnable(GL_CULL_FACE);
                // With a buffer bound, the pointer argument is a byte offset into it, so null
                // means its start.
                glVertexPointer(3, GL_FLOAT, 0, nullptr);
                glEnableClientState(GL_VERTEX_ARRAY);
                multi(GL_TRIANGLE_FAN, world.firsts.data(), world.counts.data(),
                      GLsizei(world.firsts.size()));
                glDisableClientState(GL_VERTEX_ARRAY);
            },
            frames);
        // Unbinding makes later vertex pointers client addresses again.
        bind(GL_ARRAY_BUFFER_ARB, 0);
        erase(1, &buffer);
        // Twelve bytes per vertex and eight per fan: 30000 vertices in 10000 fans would take
        // 440000 bytes.
        vboBytes = long(world.xyz.size() * sizeof(float)) +
                   long(world.firsts.size() * (sizeof(GLint) + sizeof(GLsizei)));
    }

    std::printf("\nrecorded cycle: %d fans, %d fan vertices (eye height %.0f), refine + record "
                "%.2f ms per cycle\n",
                fans, vertices, eye, cycleMs);
    std::printf("%-34s %12s %14s\n", "draw path (640x480, glFinish)", "ms/frame", "bytes held");
    std::printf("%-34s %12.2f %14ld\n", "render cache (vertex arrays)", cacheMs, cacheBytes);
    std::printf("%-34s %12.2f %14d\n", "immediate mode (kit direct path)", immediateMs, 0);
    if (vboMs >= 0)
        std::printf("%-34s %12.2f %14ld\n", "one VBO, glMultiDrawArrays", vboMs, vboBytes);

    // Ray lists against the scene graph's kd-tree intersector on the same terrain triangles.
    const WorldFans placed = Flatten(cache, false);
    osg::ref_ptr<osg::Vec3Array> tri = new osg::Vec3Array;
    for (size_t f = 0; f < placed.firsts.size(); f++)
    {
        const float* p = &placed.xyz[3 * size_t(placed.firsts[f])];
        // A fan of n vertices gives n - 2 triangles around vertex 0; five vertices give 0 1 2, 0 2
        // 3 and 0 3 4.
        for (int k = 2; k < placed.counts[f]; k++)
            for (int m : {0, k - 1, k})
                tri->push_back(osg::Vec3(p[3 * m], p[3 * m + 1], p[3 * m + 2]));
    }
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setVertexArray(tri);
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, GLsizei(tri->size())));
    osg::ref_ptr<osg::KdTreeBuilder> builder = new osg::KdTreeBuilder;
    // The builder needs the vertices and the primitive set in place. Without the tree the
    // intersector would test the triangles one by one.
    geometry->accept(*builder);

    std::mt19937 rng(11);
    std::uniform_real_distribution<float> pos(-2000.0f, 2000.0f), dir(-1.0f, 1.0f);
    const int rays = 2000;
    std::vector<std::array<float, 6>> set(rays);
    // Origins lie over the terrain at 800, above its highest possible 350. Directions point down
    // but may slant up to 45 degrees along each axis, so rays near the border can miss.
    for (auto& r : set)
        r = {pos(rng), 800.0f, pos(rng), dir(rng), -1.0f, dir(rng)};
    std::vector<float> ours(rays);
    const auto q0 = std::chrono::steady_clock::now();
    for (int k = 0; k < rays; k++)
        ours[k] = cache.ray_lists()->shoot(&set[k][0], &set[k][3]);
    const double oursS =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - q0).count();
    int agree = 0, hits = 0;
    const auto o0 = std::chrono::steady_clock::now();
    std::vector<double> theirs(rays);
    for (int k = 0; k < rays; k++)
    {
        const osg::Vec3d s(set[k][0], set[k][1], set[k][2]);
        // The direction is not normalised, so t counts multiples of it. After 2000 of them the
        // segment ends at height -1200, below the terrain. A ratio of 0.25 becomes t = 500, in the
        // same unit as the ray lists' result.
        const osg::Vec3d e = s + osg::Vec3d(set[k][3], set[k][4], set[k][5]) * 2000.0;
        // The intersector and visitor are made anew for each ray, and that cost is part of the
        // measured rate.
        osg::ref_ptr<osgUtil::LineSegmentIntersector> x = new osgUtil::LineSegmentIntersector(s, e);
        osgUtil::IntersectionVisitor visitor(x.get());
        geometry->accept(visitor);
        theirs[k] = x->containsIntersections() ? x->getFirstIntersection().ratio * 2000.0 : -1.0;
    }
    const double theirS =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - o0).count();
    for (int k = 0; k < rays; k++)
    {
        const bool a = ours[k] != raylists_no_hit, b = theirs[k] >= 0.0;
        hits += a;
        // Two misses agree without comparing distances. Two hits must lie within the relative
        // tolerance, which at t = 500 is 0.05.
        agree += a == b && (!a || std::fabs(ours[k] - theirs[k]) <= 1e-4 * theirs[k]);
    }
    std::printf("\n%-34s %12s\n", "ray shooting", "rays/s");
    std::printf("%-34s %12.0f\n", "ray lists (one entry per tile)", rays / oursS);
    std::printf("%-34s %12.0f\n", "osgUtil intersector, kd-tree", rays / theirS);
    std::printf("hits %d of %d rays; agreement %.2f%% (hit or miss, t within 1e-4 relative)\n",
                hits, rays, 100.0 * agree / rays);
    return 0;
}
