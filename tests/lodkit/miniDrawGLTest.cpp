// The landscape draw straight to OpenGL, against a real (software) context: the same fans as
// the callback path, drawn where the map lies and leaving the state as it was.
#include "lodkit/mini.h"

#include "lodkit/GLTestContext.h"
#include "lodkit/KitTestSupport.h"
#include "lodkit/MeshCapture.h"
#include "lodkit/miniOGL.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
template <typename Core>
class MiniDrawGL : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(_gl.MakeCurrent());
        ASSERT_EQ(Core::state.map.size, 0);
        Core::set_lod_parameters(9.0f, 100.0f, 0.25f, 0.1f, 8);
        Core::state.sea_level = mini_no_value;
        while (glGetError() != GL_NO_ERROR)
        {
        }
        // A 64 x 64 view of the ground from above: world x to the right, world -z up.
        glViewport(0, 0, 64, 64);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-40, 40, -40, 40, -1000, 1000);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glRotatef(90, 1, 0, 0);
        glDisable(GL_LIGHTING);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    void TearDown() override
    {
        Core::state.current_callbacks = typename Core::callbacks();
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }

    static void Draw(bool callbacks, int phase = 0)
    {
        Core::draw_landscape(1, 0, 30, 0, 0, 30, 0, 0, -1, 0, 0, 0, -1, 0, 1, 1, 1000,
                             callbacks ? &MeshCapture::BeginFan : nullptr,
                             callbacks ? &MeshCapture::FanVertex : nullptr, nullptr, nullptr, phase);
    }

    static unsigned char Pixel(int x, int y)
    {
        unsigned char rgba[4];
        glFinish();
        glReadBuffer(GL_BACK);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return rgba[0];
    }

    GLTestContext _gl;
};

typedef ::testing::Types<mini, mini_float> Variants;
TYPED_TEST_SUITE(MiniDrawGL, Variants);

TYPED_TEST(MiniDrawGL, DrawsTheSameFansWhereTheMapLies)
{
    typedef HeightOf<TypeParam> Height;
    // A 17 x 17 map 32 wide, centred on world (-10, 0, 0).
    TestMap<TypeParam> map(Grid<Height>(17, [](int i, int j) { return (i * 7 + j * 3) % 5; }), 17, 2.0f);
    map.origin[0] = -10;
    map.Select();
    MeshCapture::Current().Clear();
    this->Draw(true);
    const size_t fans = MeshCapture::Current().fans.size();
    size_t vertices = 0;
    for (const auto& fan : MeshCapture::Current().fans)
        vertices += fan.size();
    ASSERT_GT(fans, 4u);

    this->Draw(false);
    EXPECT_EQ(static_cast<size_t>(miniOGL::fan_count()), fans);
    EXPECT_EQ(static_cast<size_t>(miniOGL::fan_vertex_count()), vertices);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // The map covers world x -26 .. 6 (pixels 11 .. 37), z -16 .. 16 (pixels 19 .. 44); it is
    // counter-clockwise from above, so it survives the back-face culling.
    EXPECT_EQ(this->Pixel(24, 32), 255);
    EXPECT_EQ(this->Pixel(13, 21), 255);
    EXPECT_EQ(this->Pixel(36, 43), 255);
    EXPECT_EQ(this->Pixel(40, 32), 0);
    EXPECT_EQ(this->Pixel(24, 50), 0);
    // The pass leaves the matrix stack and the culling as they were.
    GLint depth = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
    EXPECT_EQ(depth, 1);
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
}

TYPED_TEST(MiniDrawGL, OnlyBeginFanMeansOpenGLAndNoSea)
{
    typedef HeightOf<TypeParam> Height;
    TestMap<TypeParam> map(Grid<Height>(9, [](int, int) { return -5; }), 9, 4.0f);
    map.Select();
    TypeParam::set_sea_level(0.0f);
    MeshCapture::Current().Clear();
    TypeParam::draw_landscape(1, 0, 30, 0, 0, 30, 0, 0, -1, 0, 0, 0, -1, 0, 1, 1, 1000,
                              &MeshCapture::BeginFan, nullptr, nullptr, nullptr, 0);
    EXPECT_TRUE(MeshCapture::Current().fans.empty());
    EXPECT_GT(miniOGL::fan_count(), 0);
    EXPECT_EQ(this->Pixel(32, 32), 255);
}
} // namespace
