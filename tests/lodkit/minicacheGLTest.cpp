// The render cache against a real (software) context: what it records from the tile grid, how
// it replays it (transforms, passes, opacity, prisms, programs) and that a replayed frame looks
// like the frame the kit draws directly.
#include "lodkit/minicache.h"

#include "lodkit/GLTestContext.h"
#include "lodkit/TileTestSupport.h"
#include "lodkit/miniOGL.h"
#include "lodkit/minitile.h"
#include "lodkit/raylists.h"
#include "platform/koGLProc.h"

#include <GL/glext.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
// Fixture giving each test a current GL context and a fixed 64 x 64 view. A test fills a cache in
// one of two ways: Bind() followed by Frame() records a real tile grid, while ScriptCycle() feeds
// the cache by hand so that sizes and counts are known exactly. draw_cached_tiles() then replays
// the result, and the test looks at the pixels, at the returned vertex count or at the GL state
// noted by the hooks.
class MiniCacheGL : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes googletest skip the test body, so nothing below runs without
        // a current context.
        ASSERT_TRUE(_gl.MakeCurrent());
        miniOGL::detect_gl_extensions();
        miniOGL::set_texture_compression(0);
        // Drains errors left by the set-up calls. ExpectCleanState() demands GL_NO_ERROR and would
        // otherwise blame the test for them.
        while (glGetError() != GL_NO_ERROR)
        {
        }
        // A 64 x 64 view of the ground from above: world x to the right, world -z up.
        glViewport(0, 0, 64, 64);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // The view is 68 units wide and the grid 64, so a margin of 2 units stays black on each
        // side and the grid fills about (64 / 68)^2 = 89% of the pixels.
        glOrtho(-34, 34, -34, 34, -1000, 1000);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // Turns (x, y, z) into (x, -z, y): world height becomes eye-space z, so higher ground is
        // nearer the viewer and wins the depth test.
        glRotatef(90, 1, 0, 0);
        glDisable(GL_LIGHTING);
        Clear();
        // The log is a static that outlives the fixture, so entries from an earlier test must be
        // dropped here.
        Hooks() = HookLog();
    }
    void TearDown() override
    {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }

    static void Clear()
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    // 2 x 2 tiles of the given posts, 32 wide, centred on the origin, with hills and textures.
    static float Hills(int i, int j, int c)
    {
        // Stays between 4 and 16, which lets a sea level of 12 cut through the hills. The tile row
        // is not an input, so both rows of tiles get the same shape.
        return 10.0f + 6.0f * std::sin(0.4f * i + c * 6.8f) * std::cos(0.3f * j);
    }
    // Builds the grid empty and then loads the four tiles one by one. With textured false, an
    // empty database goes in place of the texture and the last argument of reload_buffers is 0 as
    // well.
    static std::unique_ptr<minitile> Grid(int posts, bool textured = true,
                                          float (*height)(int, int, int) = &Hills)
    {
        auto grid = std::make_unique<minitile>(nullptr, nullptr, 2, 2, 32.0f, 32.0f, 0.5f, 0.0f,
                                               0.0f, 0.0f);
        const database none;
        for (int r = 0; r < 2; r++)
            for (int c = 0; c < 2; c++)
            {
                database h =
                    HeightBuffer(posts, [&](int i, int j) { return height(i, j, c); });
                database t = RgbBuffer(8, 8);
                for (int y = 0; y < 8; y++)
                    for (int x = 0; x < 8; x++)
                    {
                        // Red rises across the columns and green across the rows over the whole
                        // grid, so a swapped or misplaced tile changes the picture. Blue is never
                        // below 0.3, so even the corner texel with red and green 0 counts as lit
                        // against the black background.
                        const float rgb[3] = {(x + c * 8) / 16.0f, (y + r * 8) / 16.0f,
                                              ((x + y) % 2) ? 0.8f : 0.3f};
                        t.set_rgb(x, y, 0, rgb);
                    }
                EXPECT_EQ(1, grid->reload_buffers(c, r, h, textured ? t : none, none, textured));
                // The grid copies what it takes; the test's own buffers go.
                h.release_data();
                t.release_data();
            }
        return grid;
    }

    // From above; the nearer the eye, the finer the fans.
    static bool Frame(minitile& grid, int update, float eye_height = 30.0f)
    {
        // Looks straight down with world -z up, the same orientation as the matrices from SetUp().
        // The up vector cannot be the usual y axis, because that lies along the viewing direction.
        return grid.draw(2.0f, 0.0f, eye_height, 0.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f, -1.0f, 90.0f,
                         1.0f, 1.0f, 1000.0f, update);
    }

    // Must run before the frame that is to be recorded, and again after DirectFrame(), which
    // removes the grid's callbacks. The layout is taken from the grid itself so that replayed
    // tiles land where the grid has them.
    static void Bind(minicache& cache, minitile& grid, minicache_tile_hook tile = nullptr,
                     minicache_pass_replay_hook replay = nullptr)
    {
        cache.bind_tile_grid(&grid, grid.cols, grid.rows, grid.tile_size_x, grid.tile_size_z,
                             grid.center_x, grid.center_y, grid.center_z, tile, nullptr, nullptr,
                             nullptr, replay, nullptr);
    }

    static std::vector<unsigned char> Pixels()
    {
        // A row is 64 x 4 = 256 bytes, a multiple of the default pack alignment of 4, so the rows
        // are tightly packed.
        std::vector<unsigned char> rgba(64 * 64 * 4);
        glFinish();
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        return rgba;
    }

    // Share of pixels whose colour channels all lie within 2/255.
    static double Agreement(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b)
    {
        // Alpha is ignored. The tests ask for 0.99, which lets at most 40 of the 4096 pixels
        // differ, enough for rounding along edges but not for a missing tile. Both images must
        // have the same size, as the loop is bounded by the first.
        int same = 0;
        for (size_t p = 0; p < a.size(); p += 4)
        {
            bool close = true;
            for (int k = 0; k < 3; k++)
                close = close && std::abs(int(a[p + k]) - int(b[p + k])) <= 2;
            same += close;
        }
        return same / double(a.size() / 4);
    }

    // The frame the kit draws directly (no callbacks, one whole cycle).
    static std::vector<unsigned char> DirectFrame(minitile& grid)
    {
        // Without callbacks the grid draws its fans itself, which gives the reference picture.
        // This also detaches a cache bound earlier.
        grid.set_render_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        Clear();
        EXPECT_TRUE(Frame(grid, 0));
        return Pixels();
    }

    static std::vector<unsigned char> CachedFrame(minicache& cache, minitile& grid, int* drawn)
    {
        Bind(cache, grid);
        EXPECT_TRUE(Frame(grid, 1));
        // Clearing between recording and replay makes sure that the pixels read back come from the
        // replay alone.
        Clear();
        *drawn = cache.draw_cached_tiles();
        return Pixels();
    }

    // What the hooks saw during a replay. In the two-element arrays index 0 is pass 2, the tiles,
    // and index 1 is pass 3, the sea.
    struct HookLog
    {
        std::vector<std::array<float, 3>> diagonals;   // model-view scale per tile
        std::vector<int> sizes;
        GLboolean color[2][4] = {};
        GLboolean depth[2] = {};
        GLboolean blend[2] = {};
        GLboolean texturing[2] = {};
    };
    // The hooks are static functions and are bound with a null user pointer, so they reach their
    // log through this function.
    static HookLog& Hooks()
    {
        static HookLog log;
        return log;
    }
    static void TileHook(int, int, int size, int, int, int, int, void*)
    {
        // OpenGL stores matrices by column, so elements 0, 5 and 10 are the diagonal. They equal
        // the scale only while the matrix holds no rotation; under the quarter turn from SetUp()
        // elements 5 and 10 would come out near 0.
        GLfloat m[16];
        glGetFloatv(GL_MODELVIEW_MATRIX, m);
        Hooks().diagonals.push_back({m[0], m[5], m[10]});
        Hooks().sizes.push_back(size);
    }
    static int ReplayHook(int pass, void*)
    {
        // State is sampled while the pass is being replayed, since the cache puts it back before
        // draw_cached_tiles() returns.
        if (pass == 2 || pass == 3)
        {
            glGetBooleanv(GL_COLOR_WRITEMASK, Hooks().color[pass - 2]);
            glGetBooleanv(GL_DEPTH_WRITEMASK, &Hooks().depth[pass - 2]);
            Hooks().blend[pass - 2] = glIsEnabled(GL_BLEND);
            Hooks().texturing[pass - 2] = glIsEnabled(GL_TEXTURE_2D);
        }
        return 0;
    }

    // Called after a replay to show that nothing leaked into the caller's GL state. Matrix stacks
    // start at depth 1, so a depth of 1 means that each push was matched by a pop.
    static void ExpectCleanState()
    {
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        for (GLenum a : {GL_VERTEX_ARRAY, GL_NORMAL_ARRAY, GL_COLOR_ARRAY, GL_TEXTURE_COORD_ARRAY})
            EXPECT_FALSE(glIsEnabled(a)) << a;
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
        EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        GLint depth = 0;
        glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
        EXPECT_EQ(depth, 1);
        glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &depth);
        EXPECT_EQ(depth, 1);
        GLboolean mask[4];
        glGetBooleanv(GL_COLOR_WRITEMASK, mask);
        EXPECT_TRUE(mask[0] && mask[1] && mask[2] && mask[3]);
    }

    // One scripted cycle: tiles (col, size) in a row, each with one fan of `fan` vertices.
    static void ScriptCycle(minicache& cache, const std::vector<std::array<int, 2>>& tiles,
                            int fan, float heightScale = 1.0f)
    {
        // Passes 1 and 2 open the cycle, the tiles follow, and passes 3 and 4 come before pass 0,
        // which ends the cycle and makes it the one drawn. Leaving out pass 0 would keep the
        // earlier recording on screen.
        cache.record_pass(1, heightScale, 0, 0, 0);
        cache.record_pass(2, heightScale, 0, 0, 0);
        for (const auto& t : tiles)
        {
            // Op 3 starts a tile with column, row and size, op 1 starts a fan and op 2 adds a
            // vertex. The fan header is passed as 0; the cache works out the vertex count itself,
            // which is why a replay can still return the right total.
            cache.record_op(3, float(t[0]), 0.0f, float(t[1]));
            cache.record_op(1, 0, 0, 0);
            for (int v = 0; v < fan; v++)
                cache.record_op(2, float(v % 2), 1.0f, float(v / 2));
        }
        cache.record_pass(3, heightScale, 0, 0, 0);
        cache.record_pass(4, 0.01f, 0, 0, 0);
        cache.record_pass(0, 0.0f, 0, 0, 0);
    }

    // As a member, the context outlives the caches that the tests create as locals, so it still
    // exists when they are destroyed.
    GLTestContext _gl;
};

// Draws the same frame twice, first into a RenderLog and then into the cache, and compares the
// two. Equal counts alone could hide a misplaced header, so the recorded ops are also walked one
// by one.
TEST_F(MiniCacheGL, RecordsExactlyWhatTheGridEmits)
{
    auto grid = Grid(17);
    RenderLog::Current().Clear();
    grid->set_render_callbacks(&RenderLog::BeginFan, &RenderLog::FanVertex, nullptr,
                               &RenderLog::TilePass, nullptr, &RenderLog::Pass);
    ASSERT_TRUE(Frame(*grid, 1));
    const RenderLog emitted = RenderLog::Current();
    // Guards against a comparison of two nearly empty recordings, which would pass without proving
    // much.
    ASSERT_GT(emitted.vertices, 1000);

    minicache cache;
    EXPECT_EQ(cache.draw_cached_tiles(), 0) << "nothing recorded yet";
    Bind(cache, *grid);
    ASSERT_TRUE(Frame(*grid, 1));
    EXPECT_EQ(cache.fan_count(), emitted.fans);
    EXPECT_EQ(cache.vertex_count(), emitted.vertices);
    // Every fan header counts exactly the vertex entries that follow it.
    const unsigned char* ops = cache.drawn_ops();
    // Each op is one byte with three floats beside it, so the values of op i start at 3 * i.
    const float* values = cache.drawn_values();
    int fans = 0, vertices = 0, tiles = 0, passes = 0;
    for (int i = 0; i < cache.op_count(); i++)
    {
        if (ops[i] == 1)
        {
            const int n = static_cast<int>(values[3 * i]);
            for (int k = 1; k <= n; k++)
                ASSERT_EQ(ops[i + k], 2);
            // The check inside the loop catches a count that is too large; this one catches a
            // count that is too small, where another vertex would follow the fan.
            ASSERT_TRUE(i + n + 1 == cache.op_count() || ops[i + n + 1] != 2);
            fans++;
            vertices += n;
            // Moves to the fan's last vertex, and the loop's own increment then steps past it. The
            // tile and pass tests below see a vertex op here and add nothing.
            i += n;
        }
        tiles += ops[i] == 3;
        passes += ops[i] == 4;
    }
    EXPECT_EQ(fans, emitted.fans);
    EXPECT_EQ(vertices, emitted.vertices);
    EXPECT_EQ(tiles, static_cast<int>(emitted.tilePasses.size()));
    EXPECT_EQ(passes, 5);   // 1, 2, 3, 4 and the cycle's end (its start ended the other buffer)
    Clear();
    EXPECT_EQ(cache.draw_cached_tiles(), emitted.vertices);
    ExpectCleanState();
}

TEST_F(MiniCacheGL, IncrementalCycleKeepsThePreviousBufferDrawn)
{
    auto grid = Grid(17);
    minicache cache;
    Bind(cache, *grid);
    // The grid's first cycle is always whole; the next ones are spread over about five frames.
    ASSERT_TRUE(Frame(*grid, 5, 100.0f));
    // Pass 0 means that the grid is between cycles, so the recording is complete and has become
    // the drawn one.
    ASSERT_EQ(grid->pass, 0);
    const int first = cache.vertex_count();
    ASSERT_GT(first, 0);
    EXPECT_EQ(cache.draw_cached_tiles(), first);
    int frames = 0;
    do
    {
        // While the grid is inside a cycle, the replay must keep returning the first count. The
        // limit of 50 frames keeps a cycle that never finishes from hanging the test.
        ASSERT_TRUE(Frame(*grid, 5, 30.0f));   // a nearer eye: more vertices
        ++frames;
        if (grid->pass != 0)
        {
            EXPECT_EQ(cache.draw_cached_tiles(), first) << "frame " << frames;
        }
    } while (grid->pass != 0 && frames < 50);
    // Shows that the cycle really was spread out; if it ended in one frame, the check inside the
    // loop would never have run.
    EXPECT_GT(frames, 2);
    EXPECT_GT(cache.vertex_count(), first);
    EXPECT_EQ(cache.draw_cached_tiles(), cache.vertex_count());

    // A scripted second cycle half-way: the first one stays drawn; its end switches.
    minicache scripted;
    // No grid is bound to this cache, so its layout is set by hand.
    scripted.cols = 2;
    scripted.rows = 1;
    ScriptCycle(scripted, {{0, 17}}, 4);
    EXPECT_EQ(scripted.draw_cached_tiles(), 4);
    // The second cycle has a fan of 6 vertices against 4 in the first, so the returned count tells
    // which buffer was drawn. It stays 4 even after pass 4 and becomes 6 only with pass 0.
    scripted.record_pass(1, 1.0f, 0, 0, 0);
    scripted.record_pass(2, 1.0f, 0, 0, 0);
    scripted.record_op(3, 1, 0, 17);
    scripted.record_op(1, 0, 0, 0);
    for (int v = 0; v < 6; v++)
        scripted.record_op(2, float(v % 2), 1.0f, float(v / 2));
    EXPECT_EQ(scripted.draw_cached_tiles(), 4);
    scripted.record_pass(3, 1.0f, 0, 0, 0);
    scripted.record_pass(4, 0.0f, 0, 0, 0);
    EXPECT_EQ(scripted.draw_cached_tiles(), 4);
    scripted.record_pass(0, 0.0f, 0, 0, 0);
    EXPECT_EQ(scripted.draw_cached_tiles(), 6);
    ExpectCleanState();
}

TEST_F(MiniCacheGL, SceneGraphArraysAndBufferObjectsAreLeftAsFound)
{
    if (!koHasGLExtension("GL_ARB_vertex_buffer_object"))
        GTEST_SKIP() << "no buffer objects";
    auto gen = reinterpret_cast<PFNGLGENBUFFERSARBPROC>(koGetGLProcAddress("glGenBuffersARB"));
    auto bind = reinterpret_cast<PFNGLBINDBUFFERARBPROC>(koGetGLProcAddress("glBindBufferARB"));
    auto data = reinterpret_cast<PFNGLBUFFERDATAARBPROC>(koGetGLProcAddress("glBufferDataARB"));
    auto erase =
        reinterpret_cast<PFNGLDELETEBUFFERSARBPROC>(koGetGLProcAddress("glDeleteBuffersARB"));
    auto grid = Grid(17);
    // The reference is taken before any foreign state is set, so only the replay is exposed to it.
    const std::vector<unsigned char> direct = DirectFrame(*grid);
    minicache cache;
    Bind(cache, *grid);
    ASSERT_TRUE(Frame(*grid, 1));

    // What a scene graph may leave behind: a bound array buffer, a colour array sourced from
    // it and a vertex pointer of its own.
    GLuint buffer = 0;
    gen(1, &buffer);
    bind(GL_ARRAY_BUFFER_ARB, buffer);
    const float junk[12] = {};
    // The buffer holds three RGBA colours, all zero. If the replay left this colour array enabled,
    // it would take its colours from here and read past the end for later vertices.
    data(GL_ARRAY_BUFFER_ARB, sizeof(junk), junk, GL_STATIC_DRAW_ARB);
    glColorPointer(4, GL_FLOAT, 0, nullptr);
    glEnableClientState(GL_COLOR_ARRAY);
    // With a buffer bound, the null pointer means offset 0 in that buffer, and GL remembers the
    // buffer along with the pointer. The replay therefore has to restore both, not just the
    // binding.
    glVertexPointer(3, GL_FLOAT, 0, nullptr);
    Clear();
    EXPECT_GT(cache.draw_cached_tiles(), 0);
    EXPECT_GE(Agreement(direct, Pixels()), 0.99);
    GLint bound = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING_ARB, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), buffer);
    EXPECT_TRUE(glIsEnabled(GL_COLOR_ARRAY));
    EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
    // Starts at -1 so that a query which writes nothing cannot pass for a match.
    GLint vertexBuffer = -1;
    glGetIntegerv(GL_VERTEX_ARRAY_BUFFER_BINDING_ARB, &vertexBuffer);
    EXPECT_EQ(static_cast<GLuint>(vertexBuffer), buffer) << "the vertex pointer is put back";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // ExpectCleanState() is not used here because the colour array is meant to stay on. The array
    // is switched off before its buffer is deleted.
    glDisableClientState(GL_COLOR_ARRAY);
    bind(GL_ARRAY_BUFFER_ARB, 0);
    erase(1, &buffer);
}

TEST_F(MiniCacheGL, LargeTilesAreStretchedToHideCracks)
{
    minicache cache;
    cache.bind_tile_grid(nullptr, 2, 1, 32.0f, 32.0f, 0, 0, 0, &TileHook, nullptr, nullptr,
                         nullptr, nullptr, nullptr);
    // Removes the view rotation so that TileHook() reads pure scales from the diagonal.
    glLoadIdentity();
    ScriptCycle(cache, {{0, 17}, {1, 33}}, 4, 0.5f);
    EXPECT_EQ(cache.draw_cached_tiles(), 8);
    ASSERT_EQ(Hooks().diagonals.size(), 2u);
    // A tile of 17 posts has 16 cells, so one cell is 32 / 16 = 2 units wide. The z scale is
    // negative because post rows run towards world -z.
    EXPECT_FLOAT_EQ(Hooks().diagonals[0][0], 32.0f / 16.0f);
    EXPECT_FLOAT_EQ(Hooks().diagonals[0][1], 0.5f);
    EXPECT_FLOAT_EQ(Hooks().diagonals[0][2], -32.0f / 16.0f);
    // The tile of 33 posts is drawn 32.02 wide instead of 32, so it overlaps its neighbours
    // slightly and covers the gaps where different resolutions meet.
    EXPECT_FLOAT_EQ(Hooks().diagonals[1][0], 32.02f / 32.0f);
    EXPECT_FLOAT_EQ(Hooks().diagonals[1][2], -32.02f / 32.0f);
    ExpectCleanState();
}

TEST_F(MiniCacheGL, OpacityZeroWritesNeitherColourNorDepth)
{
    minicache cache;
    cache.bind_tile_grid(nullptr, 1, 1, 32.0f, 32.0f, 0, 0, 0, nullptr, nullptr, nullptr,
                         nullptr, &ReplayHook, nullptr);
    cache.set_opacity(0.0f);
    ScriptCycle(cache, {{0, 17}}, 4);
    cache.draw_cached_tiles();
    const HookLog& h = Hooks();
    // During the tile pass all writes are masked off while blending is on. The checks on index 1
    // show that the masks are open again by the sea pass, so an invisible terrain does not take
    // the sea with it.
    EXPECT_FALSE(h.color[0][0] || h.color[0][1] || h.color[0][2] || h.color[0][3]);
    EXPECT_FALSE(h.depth[0]);
    EXPECT_TRUE(h.blend[0]);
    EXPECT_TRUE(h.color[1][0] && h.color[1][1] && h.color[1][2] && h.color[1][3]);
    EXPECT_TRUE(h.depth[1]);
    ExpectCleanState();
}

TEST_F(MiniCacheGL, SeaIsNotDrawnWithTheLastTilesTexture)
{
    auto grid = Grid(17);
    grid->set_sea_level(12.0f);
    minicache cache;
    Bind(cache, *grid, nullptr, &ReplayHook);
    ASSERT_TRUE(Frame(*grid, 1));
    Clear();
    EXPECT_GT(cache.draw_cached_tiles(), 0);
    EXPECT_FALSE(Hooks().texturing[1]);
    // The setting acts at replay time, so the same recording is drawn again without another frame
    // from the grid.
    cache.set_sea_textured(1);
    Clear();
    cache.draw_cached_tiles();
    EXPECT_TRUE(Hooks().texturing[1]) << "a textured sea keeps the tile textures";
    ExpectCleanState();
}

TEST_F(MiniCacheGL, SeaHooksRunOutsideTheKitsBracket)
{
    // The starting values are the wrong answers on purpose: if the sea hook never ran, arrays
    // would still be true and depth 0, and the checks below would fail.
    struct Seen
    {
        int sea = 0, after = 0;
        GLboolean arrays = GL_TRUE;
        GLint depth = 0;
    } seen;
    minicache cache;
    cache.bind_tile_grid(nullptr, 1, 1, 32.0f, 32.0f, 0, 0, 0);
    // Lambdas without captures convert to plain function pointers, so the results travel through
    // the user pointer. The object must live until the replay is over.
    cache.set_sea_hooks(
        [](void* d) {
            Seen& s = *static_cast<Seen*>(d);
            s.sea++;
            s.arrays = glIsEnabled(GL_VERTEX_ARRAY);
            glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &s.depth);
        },
        [](void* d) { static_cast<Seen*>(d)->after++; }, &seen);
    ScriptCycle(cache, {{0, 17}}, 4);
    EXPECT_EQ(cache.draw_cached_tiles(), 4);
    EXPECT_EQ(seen.sea, 1);
    EXPECT_EQ(seen.after, 1);
    EXPECT_FALSE(seen.arrays);
    EXPECT_EQ(seen.depth, 1);
    ExpectCleanState();
}

// One prism setup and the alpha it should give.
struct PrismCase
{
    float thickness, fog, factor, alpha;
};

TEST_F(MiniCacheGL, PrismAlphaFollowsThicknessAndFog)
{
    // The alpha is thickness / (fog x factor x 255), capped at 0.9. With fog 0.01 and factor 0.5
    // the divisor is 1.275: thickness 2 gives 1.57 and is capped, thickness 0.5 gives 0.392. A
    // zero fog or factor makes the divisor 0, and the cap is used instead.
    const PrismCase cases[] = {
        {2.0f, 0.01f, 0.5f, 0.9f},            // the largest opacity caps it
        {0.5f, 0.01f, 0.5f, 0.5f / 1.275f},   // thickness over fog x factor x 255
        {0.0f, 0.0f, 0.5f, 0.9f},             // fog 0 would divide by zero
        {1.0f, 0.01f, 0.0f, 0.9f},
    };
    minicache cache;
    for (const PrismCase& c : cases)
    {
        // One triangle of three vertices with four floats each; the third float is the thickness,
        // the same at all corners so that the alpha does not depend on which vertex came last.
        const float v[12] = {0, 0, c.thickness, 0, 1, 0, c.thickness, 0, 0, 0, c.thickness, 1};
        EXPECT_EQ(cache.draw_prisms(v, 1, c.fog, 1, c.factor, 1, 1, 1, 0.9f), 3);
        GLfloat colour[4];
        // The current colour survives the end of drawing, so it can be read back here, but only
        // before the next draw_prisms() call.
        glGetFloatv(GL_CURRENT_COLOR, colour);
        EXPECT_NEAR(colour[3], c.alpha, 1e-5f) << c.thickness << " " << c.fog;
        EXPECT_EQ(cache.draw_prisms(v, 1, c.fog, 0, c.factor, 1, 1, 1, 0.9f), 2);
        EXPECT_EQ(cache.draw_prisms(v, 1, c.fog, 7, c.factor, 1, 1, 1, 0.9f), 0);
    }
    ExpectCleanState();
}

TEST_F(MiniCacheGL, ReplayedFrameMatchesTheDirectFrame)
{
    auto grid = Grid(17);
    const std::vector<unsigned char> direct = DirectFrame(*grid);
    int lit = 0;
    for (size_t p = 0; p < direct.size(); p += 4)
        lit += direct[p] + direct[p + 1] + direct[p + 2] > 0;
    // Two black frames would agree perfectly, so the reference must first show that more than half
    // of the 4096 pixels are lit.
    ASSERT_GT(lit, 64 * 64 / 2) << "the grid covers the view";

    minicache cache;
    int drawn = 0;
    const std::vector<unsigned char> cached = CachedFrame(cache, *grid, &drawn);
    EXPECT_GT(drawn, 0);
    EXPECT_GE(Agreement(direct, cached), 0.99);
    ExpectCleanState();
}

TEST_F(MiniCacheGL, BuiltInProgramsDrawTheSameFrame)
{
    minicache cache;
    if (!cache.programs_supported())
        GTEST_SKIP() << "no ARB vertex and fragment programs";
    auto grid = Grid(17);
    const std::vector<unsigned char> direct = DirectFrame(*grid);
    cache.set_vertex_program_enabled(1);
    cache.set_fragment_program_enabled(1);
    int drawn = 0;
    const std::vector<unsigned char> cached = CachedFrame(cache, *grid, &drawn);
    EXPECT_NE(cache.vertex_program().id, 0u);
    EXPECT_NE(cache.fragment_program().id, 0u);
    EXPECT_GE(Agreement(direct, cached), 0.99);
    ExpectCleanState();
    EXPECT_FALSE(glIsEnabled(GL_VERTEX_PROGRAM_ARB));
    EXPECT_FALSE(glIsEnabled(GL_FRAGMENT_PROGRAM_ARB));

    EXPECT_EQ(cache.vertex_program().compilations, 1);

    // A text of our own is compiled once; the same text set again is not compiled again.
    cache.set_vertex_program(minicache::builtin_vertex_program());
    CachedFrame(cache, *grid, &drawn);
    EXPECT_EQ(cache.vertex_program().compilations, 2);
    EXPECT_NE(cache.vertex_program().id, 0u);
    cache.set_vertex_program(minicache::builtin_vertex_program());
    const std::vector<unsigned char> again = CachedFrame(cache, *grid, &drawn);
    EXPECT_EQ(cache.vertex_program().compilations, 2);
    EXPECT_GE(Agreement(direct, again), 0.99);
}

TEST_F(MiniCacheGL, BrokenProgramWarnsAndTheFrameStillDraws)
{
    minicache cache;
    if (!cache.programs_supported())
        GTEST_SKIP() << "no ARB vertex and fragment programs";
    auto grid = Grid(17);
    const std::vector<unsigned char> direct = DirectFrame(*grid);
    // The header is valid and the instruction is not, so the text fails when it is compiled, and
    // the cache is left with program id 0 and must draw without it.
    cache.set_vertex_program("!!ARBvp1.0\nNOT AN INSTRUCTION;\nEND\n");
    cache.set_vertex_program_enabled(1);
    KitReports reports;
    int drawn = 0;
    const std::vector<unsigned char> cached = CachedFrame(cache, *grid, &drawn);
    const std::string text = reports.Stop();
    // One warning for the whole frame, not one for each tile or fan.
    EXPECT_EQ(reports.Warnings(), 1) << text;
    EXPECT_NE(text.find("program error at position"), std::string::npos) << text;
    EXPECT_EQ(cache.vertex_program().id, 0u);
    EXPECT_GE(Agreement(direct, cached), 0.99);
    ExpectCleanState();
}

TEST(MiniCache, TexgenParamsMapPostsToTexelCentres)
{
    float p0[4];
    ASSERT_TRUE(minicache::texgen_params(129, 256, 128, p0));
    // The four numbers are scale s, scale t, offset s and offset t. For s, post 0 gives 0.5 / 256
    // and post 128 gives 255 / 256 + 0.5 / 256 = 255.5 / 256, the centres of the first and last
    // texel. For t the scale is negative: post 0 gives 127.5 / 128 and post 128 gives 0.5 / 128.
    EXPECT_FLOAT_EQ(p0[0], 255.0f / (128 * 256));
    EXPECT_FLOAT_EQ(p0[1], -127.0f / (128 * 128));
    EXPECT_FLOAT_EQ(p0[2], 0.5f / 256);
    EXPECT_FLOAT_EQ(p0[3], 1.0f - 0.5f / 128);
    // One post leaves no cell to divide by, and an empty texture has no texel size; both are
    // refused by the return value.
    EXPECT_FALSE(minicache::texgen_params(1, 256, 128, p0));
    EXPECT_FALSE(minicache::texgen_params(129, 0, 0, p0));
}

TEST_F(MiniCacheGL, BadProgramArgumentsRaiseToTheCaller)
{
    minicache cache;
    KitReports reports;
    // Parameter slots run from 0 to 7, so 8 and -1 are the nearest bad values on either side, and
    // 7 is accepted below.
    EXPECT_THROW(cache.set_vertex_program_param(0, 0, 0, 0, 8), kit_fatal);
    EXPECT_THROW(cache.set_fragment_program_param(0, 0, 0, 0, -1), kit_fatal);
    EXPECT_NO_THROW(cache.set_sea_fragment_program_param(1, 2, 3, 4, 7));
    EXPECT_EQ(cache.sea_fragment_program().w[7], 4.0f);
    const unsigned char rgb[4 * 4 * 4] = {};
    EXPECT_THROW(cache.set_fragment_texture(rgb, 1, 4, 3), kit_fatal);
    EXPECT_THROW(cache.set_fragment_texture(rgb, 4, 4, 2), kit_fatal);
    EXPECT_EQ(cache.set_fragment_texture_rgba(rgb, 4, 4), 4);
    EXPECT_GT(cache.fragment_program().texture, 0);
    // A null image is answered with 0 instead of a fatal report, so the total below stays at the
    // four calls that throw.
    EXPECT_EQ(cache.set_sea_fragment_texture(nullptr, 4, 4, 3), 0);
    reports.Stop();
    EXPECT_EQ(reports.Fatals(), 4);
}

TEST_F(MiniCacheGL, RecordedFansFeedTheRayLists)
{
    // Heights on a plane, so that every refinement meets the grid's own heights.
    auto grid = Grid(17, false, [](int i, int j, int c) { return 10.0f + 0.5f * (i + 16 * c) + 0.25f * j; });
    minicache cache;
    // Switched on before the frame, as the lists are built from the fans of the cycle being
    // recorded.
    cache.set_ray_lists(1);
    Bind(cache, *grid);
    ASSERT_TRUE(Frame(*grid, 1));
    ASSERT_NE(cache.ray_lists()->front_list(), nullptr);
    // Straight down onto each tile centre: the grid's own height there.
    for (float x : {-16.0f, 16.0f})
        for (float z : {-16.0f, 16.0f})
        {
            // The small offsets keep the ray off the exact tile centre, where fan edges meet and a
            // hit could fall between triangles. The direction has length 1, so t is a distance and
            // the hit lies at height 200 - t.
            const float o[3] = {x + 0.3f, 200.0f, z + 0.2f}, d[3] = {0, -1, 0};
            const float t = cache.ray_lists()->shoot(o, d);
            ASSERT_LT(t, raylists_no_hit);
            EXPECT_NEAR(200.0f - t, grid->height_at(o[0], o[2]), 0.05f) << x << " " << z;
        }
}
} // namespace
