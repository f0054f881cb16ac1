// The kit's OpenGL wrapper against a real (software) context.
#include "lodkit/miniOGL.h"

#include "lodkit/GLTestContext.h"
#include "lodkit/KitTestSupport.h"
#include "platform/koFile.h"
#include "platform/koGLProc.h"

#include <GL/glext.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace
{
// Runs miniOGL's texture, state and fan calls in a current GL context and judges them by plain GL
// queries as well as by their return values. Gamma, brightness, texture bits and compression are
// set through static calls, so SetUp puts them back to neutral before each fixture test. The
// texture tests build a tiny image, read level 0 back through Read or Level0 and delete the name.
// The state tests choose host values, run a begin_gl_state and end_gl_state pair and compare.
// Requests that must be refused go through RaisesFatal.
class MiniOGL : public ::testing::Test
{
protected:
    // The order matters: detection is fatal without a current context, so MakeCurrent comes first
    // and its ASSERT ends the setup if it fails.
    void SetUp() override
    {
        ASSERT_TRUE(_gl.MakeCurrent()) << koPlatformLastError();
        miniOGL::detect_gl_extensions();
        miniOGL::set_texture_compression(0);
        miniOGL::set_texture_gamma(1.0f);
        miniOGL::set_texture_brightness(0.0f);
        miniOGL::set_texture_bits(24);
        // glGetError hands out one recorded error per call, so it is repeated until none is left.
        // Tests that end by expecting GL_NO_ERROR then see just the errors of their own calls.
        while (glGetError() != GL_NO_ERROR)
        {
        }
    }

    // The count is the byte size of the whole level in the asked format: a 2 x 2 image needs 4 for
    // GL_LUMINANCE and 16 for GL_RGBA. A smaller count would let GL write past the vector.
    static std::vector<unsigned char> Read(int name, GLenum format, int count)
    {
        std::vector<unsigned char> pixels(static_cast<size_t>(count));
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(name));
        // The default pack alignment of 4 would place the second row of a 2-pixel luminance image
        // at offset 4, outside a 4-byte buffer. With 1 the rows are packed tightly.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, format, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return pixels;
    }

    // Leaves texture 0 bound, as Read does, so a test that checks the host's binding has to do so
    // before calling it.
    static GLint Level0(int name, GLenum what)
    {
        GLint value = 0;
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(name));
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, what, &value);
        glBindTexture(GL_TEXTURE_2D, 0);
        return value;
    }

    // googletest makes a new fixture object for each test, so this member is constructed before
    // SetUp and destroyed after TearDown, and no test inherits the context object of another.
    GLTestContext _gl;
};
} // namespace

TEST(MiniOGLNoContext, DetectionWithoutContextIsFatal)
{
    // A fresh process without a current context: the report is made, and the process lives.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process, whose failed expectations would not reach the parent.
    // The result therefore travels as the exit code: 0 when the fatal report was raised, 1 when it
    // was not.
    EXPECT_EXIT(
        {
            const bool fatal = RaisesFatal("miniOGL", [] { miniOGL::detect_gl_extensions(); });
            std::exit(fatal ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Each row feeds four luminance pixels through one gamma and brightness pair and expects exact
// bytes back, so rounding and clamping are pinned as well as the curve.
TEST_F(MiniOGL, GammaAndBrightnessTable)
{
    struct Case
    {
        float gamma, brightness;
        unsigned char in[4], out[4];
    };
    // Gamma 2 takes the square root of the normalized value: 64 gives 255 * sqrt(64 / 255) =
    // 127.7, stored as 128. Brightness -0.5 stretches the upper half, so 200 becomes (200 - 127.5)
    // * 2 = 145 and 127 falls to 0. Brightness 0.5 doubles, so 100 becomes 200 and 128 is clamped
    // to 255. A gamma of -1 leaves the pixels as they were.
    const Case cases[] = {
        {1.0f, 0.0f, {0, 64, 128, 255}, {0, 64, 128, 255}},
        {2.0f, 0.0f, {0, 64, 16, 255}, {0, 128, 64, 255}},
        {1.0f, -0.5f, {0, 127, 200, 255}, {0, 0, 145, 255}},
        {1.0f, 0.5f, {0, 100, 128, 255}, {0, 200, 255, 255}},
        {-1.0f, 0.0f, {0, 64, 128, 255}, {0, 64, 128, 255}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "gamma " << c.gamma << " brightness " << c.brightness);
        miniOGL::set_texture_gamma(c.gamma);
        miniOGL::set_texture_brightness(c.brightness);
        // The size goes in by pointer and a build may rewrite it, so each pass starts with fresh
        // variables.
        int w = 2, h = 2;
        const int name = miniOGL::build_texture(c.in, &w, &h, 1, 0, 0, 0, 0);
        ASSERT_GT(name, 0);
        const std::vector<unsigned char> got = Read(name, GL_LUMINANCE, 4);
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(got[k], c.out[k]) << k;
        miniOGL::delete_texture(name);
    }
}

// Alpha is decided after the gamma step. With gamma 0.25 a channel is raised to the fourth power,
// so 1 becomes about 0.00000006 and rounds to 0, while 200 becomes about 96 and keeps its pixel
// opaque. Bytes 3, 7, 11 and 15 are the alphas of the four pixels.
TEST_F(MiniOGL, ThirtyTwoBitRgbGetsAlphaFromBlack)
{
    // Gamma 0.25 maps 1 to black, so that pixel turns transparent too.
    miniOGL::set_texture_gamma(0.25f);
    const unsigned char rgb[12] = {0, 0, 0, 1, 0, 0, 255, 255, 255, 0, 0, 200};
    int w = 2, h = 2;
    const int name = miniOGL::build_texture(rgb, &w, &h, 3, 32, 0, 0, 0);
    const std::vector<unsigned char> rgba = Read(name, GL_RGBA, 16);
    EXPECT_EQ(rgba[3], 0);
    EXPECT_EQ(rgba[7], 0);
    EXPECT_EQ(rgba[11], 255);
    EXPECT_EQ(rgba[15], 255);
    EXPECT_EQ(Level0(name, GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA);
    miniOGL::delete_texture(name);
}

// The internal format follows from both the channel count and the bit setting: images with alpha
// are stored as GL_RGBA at 24 bits and as GL_RGB5_A1 at 16, and plain luminance stays
// GL_LUMINANCE.
TEST_F(MiniOGL, InternalFormatsByTextureBits)
{
    // Sixteen bytes fill a 2 x 2 RGBA image; the other kinds read a shorter prefix of 12, 8 or 4
    // bytes.
    const unsigned char pixels[16] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160};
    struct Case
    {
        const char* name;
        int bits;
        int kind;   // 0 luminance-alpha, 1 RGB, 2 RGBA, 3 luminance
        GLint format;
    };
    const Case cases[] = {
        {"LA 24 as 32", 24, 0, GL_RGBA}, {"RGBA 24 as 32", 24, 2, GL_RGBA}, {"RGB 24", 24, 1, GL_RGB},
        {"RGB 8", 8, 1, GL_R3_G3_B2},    {"RGBA 16", 16, 2, GL_RGB5_A1},  {"luminance", 24, 3, GL_LUMINANCE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Has to precede the build, since the format is picked when the texture is made.
        miniOGL::set_texture_bits(c.bits);
        int w = 2, h = 2;
        int name = 0;
        switch (c.kind)
        {
        case 0: name = miniOGL::build_luminance_alpha_texture(pixels, &w, &h); break;
        case 1: name = miniOGL::build_rgb_texture(pixels, &w, &h, 0, 0, 0); break;
        case 2: name = miniOGL::build_rgba_texture(pixels, &w, &h, 1, 0, 0); break;
        default: name = miniOGL::build_luminance_texture(pixels, &w, &h); break;
        }
        ASSERT_GT(name, 0);
        EXPECT_EQ(Level0(name, GL_TEXTURE_INTERNAL_FORMAT), c.format);
        miniOGL::delete_texture(name);
    }
}

// The width 3 is not a power of two, so the mipmap path has to rescale and report the new width
// through the pointer. Whether it goes to 2 or 4 is left open.
TEST_F(MiniOGL, MipmapBuilderReportsTheRescaledSize)
{
    std::vector<unsigned char> rgb(3 * 2 * 3, 100);
    int w = 3, h = 2;
    const int name = miniOGL::build_rgb_texture(rgb.data(), &w, &h, 1, 0, 0);
    ASSERT_GT(name, 0);
    EXPECT_NE(w, 3);
    // A power of two shares no bit with its predecessor: 4 & 3 is 0, whereas 3 & 2 is 2.
    EXPECT_EQ(w & (w - 1), 0);
    EXPECT_EQ(h, 2);
    miniOGL::delete_texture(name);
}

// Alpha is 255 minus the mask byte, so mask 100 gives 155 and mask 1 gives 254. The colour
// survives under full transparency: byte 4 is the red of the second pixel, whose alpha is 0, and
// it still holds 4.
TEST_F(MiniOGL, MaskedTextureAlphaIsTheComplement)
{
    const unsigned char rgb[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const unsigned char mask[4] = {0, 255, 100, 1};
    int w = 2, h = 2;
    const int name = miniOGL::build_masked_texture(rgb, mask, &w, &h);
    const std::vector<unsigned char> rgba = Read(name, GL_RGBA, 16);
    EXPECT_EQ(rgba[3], 255);
    EXPECT_EQ(rgba[7], 0);
    EXPECT_EQ(rgba[11], 155);
    EXPECT_EQ(rgba[15], 254);
    EXPECT_EQ(rgba[4], 4);
    miniOGL::delete_texture(name);
}

// Stands in for a host program that has its own texture bound while the kit builds one. Mipmaps
// are requested because small levels have rows that are no multiple of 4 bytes, such as 6 bytes
// for two RGB pixels, which tempts a builder to change the unpack alignment.
TEST_F(MiniOGL, BuildsLeaveTheBoundTextureAndUnpackStateAlone)
{
    GLuint host = 0;
    glGenTextures(1, &host);
    glBindTexture(GL_TEXTURE_2D, host);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const unsigned char rgb[8 * 8 * 3] = {};
    int w = 8, h = 8;
    const int name = miniOGL::build_rgb_texture(rgb, &w, &h, 1, 0, 0);
    GLint bound = 0, alignment = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(bound, static_cast<GLint>(host));
    EXPECT_EQ(alignment, 4);

    // Compression to DXT1 works in a texture of its own.
    unsigned char* dxt = nullptr;
    int bytes = 0;
    // S3TC is an optional extension, so this part runs just where the context offers it.
    if (miniOGL::has_s3tc())
    {
        ASSERT_EQ(miniOGL::compress_rgb_image(rgb, 8, 8, &dxt, &bytes), 1);
        // DXT1 packs each 4 x 4 block into 8 bytes, and an 8 x 8 image has four blocks: 4 * 8 =
        // 32.
        EXPECT_EQ(bytes, 32);
        // Queried before the Level0 calls below, which would replace the host's binding with 0.
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(bound, static_cast<GLint>(host));
        int cw = 8, ch = 8;
        // For compressed input the last argument carries the byte length, which compress_rgb_image
        // has just reported.
        const int compressed = miniOGL::build_rgb_texture(dxt, &cw, &ch, 0, 1, bytes);
        EXPECT_EQ(Level0(compressed, GL_TEXTURE_COMPRESSED_ARB), GL_TRUE);
        EXPECT_EQ(Level0(compressed, GL_TEXTURE_INTERNAL_FORMAT), GL_COMPRESSED_RGB_S3TC_DXT1_EXT);
        miniOGL::delete_texture(compressed);
        // The compressed buffer belongs to the caller and is released with free, not delete.
        std::free(dxt);
    }
    miniOGL::delete_texture(name);
    glDeleteTextures(1, &host);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Binding a 3D texture also switches GL_TEXTURE_3D on, and binding name 0 switches it off again,
// so callers need no glEnable of their own.
TEST_F(MiniOGL, ThreeDimensionalTexture)
{
    ASSERT_TRUE(miniOGL::has_texture_3d());
    const unsigned char voxels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    int w = 2, h = 2, d = 2;
    const int name = miniOGL::build_3d_texture(voxels, &w, &h, &d, 1);
    ASSERT_GT(name, 0);
    EXPECT_EQ(d, 2);
    miniOGL::bind_3d_texture(name);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_3D));
    miniOGL::bind_3d_texture(0);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_3D));
    miniOGL::delete_texture(name);
}

// Each request breaks one rule: a side of 1, a null size pointer, 5 components, null pixels, a
// masked image of height 1, a volume of depth 1 and a volume with 2 components. The pixel array is
// larger than any of these images.
TEST_F(MiniOGL, InvalidTextureRequestsAreFatal)
{
    const unsigned char pixels[64] = {};
    int one = 1, two = 2;
    EXPECT_TRUE(RaisesFatal("miniOGL", [&] {
        int w = 1, h = 2;
        miniOGL::build_texture(pixels, &w, &h, 3, 24, 0, 0, 0);
    }));
    EXPECT_TRUE(RaisesFatal("miniOGL", [&] { miniOGL::build_texture(pixels, nullptr, &two, 3, 24, 0, 0, 0); }));
    EXPECT_TRUE(RaisesFatal("miniOGL", [&] {
        int w = 2, h = 2;
        miniOGL::build_texture(pixels, &w, &h, 5, 24, 0, 0, 0);
    }));
    EXPECT_TRUE(RaisesFatal("miniOGL", [&] {
        int w = 2, h = 2;
        miniOGL::build_texture(nullptr, &w, &h, 3, 24, 0, 0, 0);
    }));
    EXPECT_TRUE(RaisesFatal("miniOGL", [&] {
        int w = 2;
        miniOGL::build_masked_texture(pixels, pixels, &w, &one);
    }));
    if (miniOGL::has_texture_3d())
    {
        EXPECT_TRUE(RaisesFatal("miniOGL", [&] {
            int w = 2, h = 2, d = 1;
            miniOGL::build_3d_texture(pixels, &w, &h, &d, 1);
        }));
        EXPECT_TRUE(RaisesFatal("miniOGL", [&] {
            int w = 2, h = 2, d = 2;
            miniOGL::build_3d_texture(pixels, &w, &h, &d, 2);
        }));
    }
    // Starting at -1 keeps a query that writes nothing from passing. A binding of 0 shows that the
    // refused requests left no texture bound.
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
}

TEST_F(MiniOGL, BindTextureClampsAndGeneratesCoordinates)
{
    const unsigned char rgb[4 * 4 * 3] = {};
    int w = 4, h = 4;
    const int name = miniOGL::build_rgb_texture(rgb, &w, &h, 0, 0, 0);
    // Reads the texture that is bound at that moment, so it relies on bind_texture leaving its
    // texture bound.
    auto wrap = [] {
        GLint s = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &s);
        return s;
    };
    // A nonzero size selects clamping, and a grid size of 1 asks for no generated coordinates.
    miniOGL::bind_texture(name, w, h, 1, 0);
    EXPECT_EQ(wrap(), miniOGL::has_edge_clamp() ? GL_CLAMP_TO_EDGE : GL_CLAMP);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_S));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));

    miniOGL::bind_texture(name, w, h, 5, 0);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_GEN_S));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_GEN_T));
    GLfloat plane[4];
    // GL computes s as the plane's dot product with the vertex, here plane[0] * i + plane[3]. For
    // a width of 4, s runs from 0.125 at post 0 to 0.875 at post 4, which keeps samples off the
    // texture's border.
    glGetTexGenfv(GL_S, GL_OBJECT_PLANE, plane);
    // Post 0 on the first texel centre, post 4 on the last.
    EXPECT_FLOAT_EQ(plane[3], 0.5f / 4);
    EXPECT_FLOAT_EQ(plane[0] * 4 + plane[3], 1.0f - 0.5f / 4);
    glGetTexGenfv(GL_T, GL_OBJECT_PLANE, plane);
    // The t coordinate begins at the far end, 0.875 for row 0, because rows run opposite to t.
    EXPECT_FLOAT_EQ(plane[3], 1.0f - 0.5f / 4);

    // Without a size the same texture is switched back to repeating, so the wrap mode follows the
    // latest bind rather than the build.
    miniOGL::bind_texture(name, 0, 0, 0, 0);
    EXPECT_EQ(wrap(), GL_REPEAT);
    miniOGL::bind_texture(0, 0, 0, 0, 0);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_S));
    miniOGL::delete_texture(name);
}

TEST_F(MiniOGL, BracketRestoresTheStateItChanged)
{
    // The two cases are complements, so each capability is restored once from on and once from
    // off.
    struct Case
    {
        bool blending, culling, depthTest;
    };
    for (const Case& c : {Case{true, false, false}, Case{false, true, true}})
    {
        SCOPED_TRACE(c.blending);
        auto set = [](GLenum cap, bool on) { on ? glEnable(cap) : glDisable(cap); };
        set(GL_BLEND, c.blending);
        set(GL_CULL_FACE, c.culling);
        set(GL_DEPTH_TEST, c.depthTest);
        // These values differ from GL's defaults, so an end_gl_state that merely reset to defaults
        // would fail the comparisons.
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
        glDepthFunc(GL_GREATER);
        glFrontFace(GL_CW);
        glCullFace(GL_FRONT);
        glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
        glDepthMask(GL_FALSE);
        glMatrixMode(GL_PROJECTION);
        GLuint host = 0;
        glGenTextures(1, &host);
        glBindTexture(GL_TEXTURE_2D, host);
        glEnable(GL_TEXTURE_2D);

        miniOGL::begin_gl_state();
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
        // These calls change state beyond what begin_gl_state sets up, so the closing call must
        // bring back more than its counterpart altered.
        miniOGL::enable_max_blending();
        miniOGL::write_no_color();
        miniOGL::disable_depth_write();
        miniOGL::bind_texture(0, 0, 0, 0, 0);
        miniOGL::select_modelview_matrix();
        miniOGL::end_gl_state();

        EXPECT_EQ(glIsEnabled(GL_BLEND) == GL_TRUE, c.blending);
        EXPECT_EQ(glIsEnabled(GL_CULL_FACE) == GL_TRUE, c.culling);
        EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST) == GL_TRUE, c.depthTest);
        GLint value = 0;
        glGetIntegerv(GL_BLEND_SRC, &value);
        EXPECT_EQ(value, GL_SRC_ALPHA);
        glGetIntegerv(GL_BLEND_DST, &value);
        EXPECT_EQ(value, GL_ONE);
        // The host left the blend equation at its default, GL_FUNC_ADD, so this detects a max
        // equation that outlives the bracket.
        glGetIntegerv(GL_BLEND_EQUATION_RGB, &value);
        EXPECT_EQ(value, GL_FUNC_ADD);
        glGetIntegerv(GL_DEPTH_FUNC, &value);
        EXPECT_EQ(value, GL_GREATER);
        glGetIntegerv(GL_FRONT_FACE, &value);
        EXPECT_EQ(value, GL_CW);
        glGetIntegerv(GL_CULL_FACE_MODE, &value);
        EXPECT_EQ(value, GL_FRONT);
        // GL writes four booleans for the colour mask and one for the depth mask, so one array
        // serves both queries.
        GLboolean mask[4];
        glGetBooleanv(GL_COLOR_WRITEMASK, mask);
        EXPECT_TRUE(mask[0] && !mask[1] && mask[2] && !mask[3]);
        glGetBooleanv(GL_DEPTH_WRITEMASK, mask);
        EXPECT_FALSE(mask[0]);
        glGetIntegerv(GL_MATRIX_MODE, &value);
        EXPECT_EQ(value, GL_PROJECTION);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
        EXPECT_EQ(value, static_cast<GLint>(host));
        EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

        glDisable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, 0);
        glDeleteTextures(1, &host);
    }
    glMatrixMode(GL_MODELVIEW);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
}

TEST_F(MiniOGL, BracketUnbindsBufferObjectsAndSelectsUnitZero)
{
    // Buffer objects and multitexturing are fetched at run time as untyped entry points, hence the
    // function types and the casts.
    typedef void (*GenBuffers)(GLsizei, GLuint*);
    typedef void (*BindBuffer)(GLenum, GLuint);
    typedef void (*ActiveTexture)(GLenum);
    auto genBuffers = reinterpret_cast<GenBuffers>(koGetGLProcAddress("glGenBuffersARB"));
    auto bindBuffer = reinterpret_cast<BindBuffer>(koGetGLProcAddress("glBindBufferARB"));
    auto activeTexture = reinterpret_cast<ActiveTexture>(koGetGLProcAddress("glActiveTextureARB"));
    GLuint buffer = 0;
    genBuffers(1, &buffer);
    // A buffer left bound would make GL read client array pointers as offsets into it, and an
    // active unit other than 0 would receive the kit's texture calls. The bracket must neutralize
    // both and then put them back.
    bindBuffer(GL_ARRAY_BUFFER, buffer);
    activeTexture(GL_TEXTURE1);

    miniOGL::begin_gl_state();
    GLint value = -1;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &value);
    EXPECT_EQ(value, 0);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
    EXPECT_EQ(value, GL_TEXTURE0);
    miniOGL::end_gl_state();

    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &value);
    EXPECT_EQ(value, static_cast<GLint>(buffer));
    glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
    EXPECT_EQ(value, GL_TEXTURE1);
    activeTexture(GL_TEXTURE0);
    bindBuffer(GL_ARRAY_BUFFER, 0);
}

TEST_F(MiniOGL, FansAndThePendingErrorWarning)
{
    miniOGL::begin_gl_state();
    miniOGL::begin_fans();
    miniOGL::end_fans();   // no fan begun: no glEnd
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    miniOGL::begin_fan();
    miniOGL::fan_vertex(0, 0, 0);
    miniOGL::fan_vertex(1, 0, 0);
    miniOGL::fan_vertex(0, 1, 0);
    // Starting a second fan without ending the first is allowed. The counts below confirm that
    // both are kept: 2 fans and 3 + 1 = 4 vertices.
    miniOGL::begin_fan();
    miniOGL::fan_vertex(0, 0, 0);
    miniOGL::end_fans();
    EXPECT_EQ(miniOGL::fan_count(), 2);
    EXPECT_EQ(miniOGL::fan_vertex_count(), 4);

    // An error left pending at the end of a pass is a warning; the pass goes on.
    glEnable(0x1234);
    // The log is shared between tests, so it is emptied before the handler goes in. The handler is
    // removed before the checks, so a failed ASSERT cannot leave it registered.
    HandlerLog::Calls().clear();
    register_error_handler(&HandlerLog::Handler);
    testing::internal::CaptureStderr();
    miniOGL::end_gl_state();
    const std::string text = testing::internal::GetCapturedStderr();
    register_error_handler(nullptr);
    EXPECT_NE(text.find("warning in <miniOGL> at line "), std::string::npos) << text;
    // Asserted rather than expected, since the next line indexes the first entry.
    ASSERT_EQ(HandlerLog::Calls().size(), 1u);
    EXPECT_EQ(HandlerLog::Calls()[0].fatal, 0);
}
