// SPDX-License-Identifier: MIT
// The OpenGL context on the test display (Xvfb under scripts/test): creation of each drawable
// kind, the pixel format, clearing and reading pixels back, extension lookups.
#include "platform/koGLContext.h"
#include "platform/koGLProc.h"

#include "platform/koFile.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// One drawable to create; name appears in the failure trace, so that a failed check in the loop
// can be told apart.
struct KindCase
{
    const char* name;
    koGLContextOptions::Kind kind;
    bool visible;
};

// Clears the back buffer to a colour and reads the pixel at the centre.
std::vector<unsigned char> ClearAndRead(int width, int height, float r, float g, float b)
{
    glViewport(0, 0, width, height);
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glFinish();
    std::vector<unsigned char> pixel(4, 0);
    // The picture is read from the back buffer before any swap, because the content of that buffer
    // is undefined after SwapBuffers.
    glReadBuffer(GL_BACK);
    // Alignment 1 keeps padding out of the rows. A single RGBA pixel is 4 bytes and would fit the
    // default of 4 as well, but a wider read in a smaller format might not.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // For 64 by 48 this reads the pixel at (32, 24), counted from the lower left corner.
    glReadPixels(width / 2, height / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    return pixel;
}
} // namespace

TEST(koGLContext, EachKindClearsAndReadsBack)
{
    const KindCase cases[] = {
        {"visible window", koGLContextOptions::Kind::Window, true},
        {"hidden window", koGLContextOptions::Kind::Window, false},
        {"pbuffer", koGLContextOptions::Kind::Pbuffer, false},
    };
    for (const KindCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        koGLContextOptions options;
        options.kind = c.kind;
        options.visible = c.visible;
        options.width = 64;
        options.height = 48;
        // The context belongs to this pass of the loop and is destroyed at its end, before the
        // next kind is created.
        std::unique_ptr<koGLContext> ctx = koGLContext::Create(options);
        ASSERT_TRUE(ctx) << koPlatformLastError();

        const koGLPixelFormat& f = ctx->PixelFormat();
        // The sum is checked, not the single channels: 8 + 8 + 8 gives 24. Alpha is left out.
        EXPECT_EQ(f.redBits + f.greenBits + f.blueBits, 24);
        EXPECT_TRUE(f.doubleBuffered);
        EXPECT_GE(f.depthBits, 24);
        EXPECT_FALSE(f.stereo);

        // Create does not make the context current, so MakeCurrent has to come before the first GL
        // call.
        EXPECT_FALSE(ctx->IsCurrent());
        ASSERT_TRUE(ctx->MakeCurrent()) << koPlatformLastError();
        EXPECT_TRUE(ctx->IsCurrent());

        GLint depthBits = 0;
        // Asks GL itself for the depth size, to compare it with what PixelFormat reports. This
        // needs the current context.
        glGetIntegerv(GL_DEPTH_BITS, &depthBits);
        EXPECT_EQ(depthBits, f.depthBits);

        std::vector<unsigned char> px = ClearAndRead(64, 48, 1.0f, 0.0f, 0.0f);
        EXPECT_EQ(px[0], 255);
        EXPECT_EQ(px[1], 0);
        EXPECT_EQ(px[2], 0);
        // A second colour proves that the pixel is fresh: red must fall from 255 to 0 while blue
        // rises to 255.
        px = ClearAndRead(64, 48, 0.0f, 0.0f, 1.0f);
        EXPECT_EQ(px[0], 0);
        EXPECT_EQ(px[2], 255);
        ctx->SwapBuffers();

        int w = 0, h = 0;
        ctx->GetSize(w, h);
        EXPECT_EQ(w, 64);
        EXPECT_EQ(h, 48);
        const bool window = c.kind == koGLContextOptions::Kind::Window;
        // A pbuffer has no native window, yet NativeDrawable below must be nonzero for both kinds.
        EXPECT_EQ(ctx->NativeWindow() != 0, window);
        // A window can be resized, a pbuffer refuses. The refused width of 0 on the next line must
        // not disturb the size either, so a window ends at 80 by 60 and a pbuffer stays at 64 by
        // 48.
        EXPECT_EQ(ctx->Resize(80, 60), window);
        EXPECT_FALSE(ctx->Resize(0, 60));
        ctx->GetSize(w, h);
        EXPECT_EQ(w, window ? 80 : 64);
        EXPECT_EQ(h, window ? 60 : 48);
        EXPECT_NE(ctx->NativeDrawable(), 0u);

        EXPECT_TRUE(ctx->ReleaseCurrent());
        EXPECT_FALSE(ctx->IsCurrent());
    }
}

TEST(koGLContext, CompatibilityProfileDrawsImmediateMode)
{
    koGLContextOptions options;
    options.kind = koGLContextOptions::Kind::Pbuffer;
    options.width = 32;
    options.height = 32;
    std::unique_ptr<koGLContext> ctx = koGLContext::Create(options);
    ASSERT_TRUE(ctx) << koPlatformLastError();
    ASSERT_TRUE(ctx->MakeCurrent());

    glViewport(0, 0, 32, 32);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // With both matrices at identity the vertex coordinates run from -1 to 1 across the viewport.
    // The quad from -0.5 to 0.5 then covers pixels 8 to 24 of 32, since (-0.5 + 1) / 2 * 32 is 8.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glColor3f(0.0f, 1.0f, 0.0f);
    // glBegin and the matrix calls above exist in the compatibility profile but not in a core one,
    // so drawing this way shows which profile was created.
    glBegin(GL_QUADS);
    glVertex2f(-0.5f, -0.5f);
    glVertex2f(0.5f, -0.5f);
    glVertex2f(0.5f, 0.5f);
    glVertex2f(-0.5f, 0.5f);
    glEnd();
    glFinish();
    // GL keeps an error until it is asked for, so this one check covers the calls above. It must
    // stand after glEnd, as glGetError is not allowed between glBegin and glEnd.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    unsigned char centre[4] = {0}, corner[4] = {0};
    // Pixel (16, 16) lies inside the quad and (1, 1) outside it, so green must be 255 in the first
    // and 0 in the second.
    glReadPixels(16, 16, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, centre);
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, corner);
    EXPECT_EQ(centre[1], 255);
    EXPECT_EQ(corner[1], 0);
}

// One options object is used throughout. Each bad field is put right before the next one is
// spoiled, so a refusal has a single cause.
TEST(koGLContext, RefusesBadRequests)
{
    koGLContextOptions options;
    options.width = 0;
    EXPECT_FALSE(koGLContext::Create(options));
    EXPECT_STRNE(koPlatformLastError(), "");

    options.width = 16;
    options.height = 16;
    options.displayName = ":-no-such-display";
    EXPECT_FALSE(koGLContext::Create(options));
    EXPECT_STRNE(koPlatformLastError(), "");

    // A parent window that does not exist: the X error is caught, not fatal.
    options.displayName = nullptr;
    options.parentWindow = 0x7ffffff0ul;
    EXPECT_FALSE(koGLContext::Create(options));
    EXPECT_NE(std::string(koPlatformLastError()).find("X error"), std::string::npos)
        << koPlatformLastError();

    options.parentWindow = 0;
    options.stereo = true; // the software renderer offers no stereo format
    std::unique_ptr<koGLContext> stereo = koGLContext::Create(options);
    // Both outcomes are accepted, as they depend on the renderer: a context that is given must
    // really be stereo, and a refusal must leave an error text.
    if (stereo)
        EXPECT_TRUE(stereo->PixelFormat().stereo);
    else
        EXPECT_STRNE(koPlatformLastError(), "");
}

TEST(koGLContext, TwoContextsSwitchCurrent)
{
    koGLContextOptions options;
    options.kind = koGLContextOptions::Kind::Pbuffer;
    options.width = 8;
    options.height = 8;
    std::unique_ptr<koGLContext> a = koGLContext::Create(options);
    std::unique_ptr<koGLContext> b = koGLContext::Create(options);
    ASSERT_TRUE(a && b) << koPlatformLastError();
    ASSERT_TRUE(a->MakeCurrent());
    // A thread has one current context, so making b current displaces a without a release.
    ASSERT_TRUE(b->MakeCurrent());
    EXPECT_FALSE(a->IsCurrent());
    EXPECT_TRUE(b->IsCurrent());
    b.reset(); // destroying the current context leaves none current
    EXPECT_FALSE(a->IsCurrent());
    // Destroying b must not harm a, which can be made current again.
    ASSERT_TRUE(a->MakeCurrent());
    EXPECT_TRUE(a->IsCurrent());
}

TEST(koGLProc, ExtensionListMatchesWholeNames)
{
    struct Case
    {
        const char* list;
        const char* name;
        bool expected;
    };
    // Names match only as whole words between spaces. In "GL_A GL_AB" the search for GL_AB must
    // get past the shorter name, and GL_ARB_multitexture must not be found inside
    // GL_ARB_multitexture_x. A name containing a space, an empty name and a null list give false.
    const Case cases[] = {
        {"GL_ARB_multitexture GL_EXT_blend_minmax", "GL_ARB_multitexture", true},
        {"GL_ARB_multitexture GL_EXT_blend_minmax", "GL_EXT_blend_minmax", true},
        {"GL_ARB_multitexture_x GL_EXT_blend_minmax", "GL_ARB_multitexture", false},
        {"xGL_ARB_multitexture", "GL_ARB_multitexture", false},
        {"GL_A GL_AB", "GL_AB", true},
        {"GL_A GL_B", "GL_A GL_B", false},
        {"GL_A", "", false},
        {nullptr, "GL_A", false},
        {"", "GL_A", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(koExtensionInList(c.list, c.name), c.expected);
    }
}

TEST(koGLProc, LooksUpProceduresOfOfferedExtensions)
{
    // This holds only while no context is current on this thread, so it must come before
    // MakeCurrent, and earlier tests must have destroyed theirs.
    EXPECT_FALSE(koHasGLExtension("GL_ARB_multitexture")); // no current context
    koGLContextOptions options;
    options.kind = koGLContextOptions::Kind::Pbuffer;
    options.width = 8;
    options.height = 8;
    std::unique_ptr<koGLContext> ctx = koGLContext::Create(options);
    ASSERT_TRUE(ctx) << koPlatformLastError();
    ASSERT_TRUE(ctx->MakeCurrent());
    EXPECT_FALSE(koHasGLExtension("GL_no_such_extension"));
    // An assertion that stops the test, since the lookup of glActiveTextureARB below makes sense
    // only if the extension is offered.
    ASSERT_TRUE(koHasGLExtension("GL_ARB_multitexture"));
    EXPECT_NE(koGetGLProcAddress("glActiveTextureARB"), nullptr);
    EXPECT_EQ(koGetGLProcAddress(""), nullptr);
}
