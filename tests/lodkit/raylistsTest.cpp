// The ray-shooting lists: hits on owned-elsewhere triangles and fans, and agreement with the scene
// graph's own line intersector.
#include "lodkit/raylists.h"

#include "lodkit/GLTestContext.h"

#include <gtest/gtest.h>
#include <osg/Geometry>
#include <osg/KdTree>
#include <osgUtil/LineSegmentIntersector>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace
{
// A flat unit square at height y over (0..1, 0..1) in x and z as one fan of 4 vertices.
std::vector<float> SquareFan(float y)
{
    return {4, 0, 0, 0, y, 0, 1, y, 0, 1, y, 1, 0, y, 1};
}

struct RayCase
{
    const char* name;
    std::vector<float> geometry;   // fans unless triangles is set
    int count;
    bool triangles;
    int swap;
    float origin[3];
    float direction[3];
    float expected;   // raylists_no_hit for none
};

const float kNone = raylists_no_hit;

class RayTable : public ::testing::TestWithParam<RayCase>
{
};

TEST_P(RayTable, FirstHit)
{
    const RayCase& c = GetParam();
    std::vector<float> data = c.geometry;
    float* array = data.data();
    raylists lists;
    if (c.triangles)
        lists.add_triangles(&array, 0, c.count, 0, nullptr, nullptr, c.swap);
    else
        lists.add_fans(&array, 0, c.count, 0, nullptr, nullptr, c.swap);
    EXPECT_EQ(lists.shoot(c.origin, c.direction), kNone) << "back list is not shot at";
    lists.swap();
    const float t = lists.shoot(c.origin, c.direction);
    if (c.expected == kNone)
        EXPECT_EQ(t, kNone);
    else
        EXPECT_NEAR(t, c.expected, 1e-5f * c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Raylists, RayTable,
    ::testing::Values(
        RayCase{"EmptyLists", {}, 0, false, 0, {0.5f, 5, 0.5f}, {0, -1, 0}, kNone},
        RayCase{"CountZero", SquareFan(1), 0, false, 0, {0.5f, 5, 0.5f}, {0, -1, 0}, kNone},
        RayCase{"StraightDown", SquareFan(1), 1, false, 0, {0.5f, 5, 0.5f}, {0, -1, 0}, 4.0f},
        // t counts lengths of the direction given, not of a unit vector.
        RayCase{"LongDirection", SquareFan(1), 1, false, 0, {0.5f, 5, 0.5f}, {0, -4, 0}, 1.0f},
        RayCase{"MissesSphere", SquareFan(1), 1, false, 0, {50, 5, 50}, {0, -1, 0}, kNone},
        RayCase{"InsideSphere", SquareFan(1), 1, false, 0, {0.5f, 1.2f, 0.5f}, {0, -1, 0}, 0.2f},
        RayCase{"TriangleBehind", SquareFan(1), 1, false, 0, {0.5f, 5, 0.5f}, {0, 1, 0}, kNone},
        RayCase{"ParallelRay", SquareFan(1), 1, false, 0, {-1, 1, 0.5f}, {1, 0, 0}, kNone},
        // The second triangle (p0, p2, p3) of the 4-vertex fan covers x < z.
        RayCase{"FanSecondTriangle", SquareFan(1), 1, false, 0, {0.2f, 3, 0.8f}, {0, -1, 0}, 2.0f},
        RayCase{"FanOfTwoVertices", {2, 0, 0, 0, 1, 0, 1, 1, 0}, 1, false, 0, {0.5f, 5, 0.1f},
                {0, -1, 0}, kNone},
        // Stored (x, z, y): the same square at height 1.
        RayCase{"SwappedAxes", {4, 0, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1}, 1, false, 1,
                {0.5f, 5, 0.5f}, {0, -1, 0}, 4.0f},
        RayCase{"PlainTriangles", {0, 2, 0, 1, 2, 0, 1, 2, 1, 0, 1, 0, 1, 1, 0, 1, 1, 1}, 2, true,
                0, {0.9f, 5, 0.1f}, {0, -1, 0}, 3.0f},
        RayCase{"SecondFanNearer", {4, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1,
                                    3, 0, 0, 0, 2, 0, 1, 2, 1, 0, 2, 1},
                2, false, 0, {0.3f, 5, 0.6f}, {0, -1, 0}, 3.0f}),
    [](const ::testing::TestParamInfo<RayCase>& info) { return std::string(info.param.name); });

TEST(Raylists, ScaleAndOffsetPlaceTheEntry)
{
    std::vector<float> data = SquareFan(1);
    float* array = data.data();
    const float scale[3] = {10, 2, 10};
    const float offset[3] = {100, 5, 0};
    raylists lists;
    lists.add_fans(&array, 0, 1, 0, scale, offset, 0);
    lists.swap();
    const float o[3] = {105, 20, 5}, d[3] = {0, -1, 0};
    EXPECT_NEAR(lists.shoot(o, d), 13.0f, 1e-4f);   // surface at 1 x 2 + 5
    const raylist_entry* e = lists.front_list();
    ASSERT_NE(e, nullptr);
    EXPECT_FLOAT_EQ(e->center_x, 105.0f);
    EXPECT_FLOAT_EQ(e->radius2, 0.75f * 200.0f);
}

TEST(Raylists, EntryFollowsItsOwnersReallocation)
{
    float* array = static_cast<float*>(std::malloc(15 * sizeof(float)));
    const std::vector<float> fan = SquareFan(1);
    std::copy(fan.begin(), fan.end(), array);
    raylists lists;
    lists.add_fans(&array, 0, 1, 0, nullptr, nullptr, 0);
    lists.swap();
    // The owner moves its array as realloc does (new block, contents copied) and wipes the old
    // block before freeing it: an entry that kept the old block would read an empty fan.
    float* moved = static_cast<float*>(std::malloc(4096 * sizeof(float)));
    ASSERT_NE(moved, nullptr);
    std::copy(array, array + 15, moved);
    float* old = array;
    array = moved;
    std::fill(old, old + 15, 0.0f);
    const float o[3] = {0.5f, 5, 0.5f}, d[3] = {0, -1, 0};
    EXPECT_NEAR(lists.shoot(o, d), 4.0f, 1e-5f);
    std::free(old);
    array[4] = 2.0f;   // the owner's later edits are seen too (vertex 0 raised)
    EXPECT_LT(lists.shoot(o, d), 4.0f);
    std::free(array);
    lists.swap();
    lists.clear();
    EXPECT_EQ(lists.front_list(), nullptr);
}

TEST(Raylists, ClearFreesOnlyTheBackList)
{
    std::vector<float> data = SquareFan(1);
    float* array = data.data();
    raylists lists;
    lists.add_fans(&array, 0, 1, 0, nullptr, nullptr, 0);
    lists.swap();
    lists.add_fans(&array, 0, 1, 0, nullptr, nullptr, 0);
    lists.clear();
    EXPECT_EQ(lists.back_list(), nullptr);
    const float o[3] = {0.5f, 5, 0.5f}, d[3] = {0, -1, 0};
    EXPECT_NEAR(lists.shoot(o, d), 4.0f, 1e-5f);
}

TEST(RaylistsGL, RenderDrawsTheFrontListAsBlackWires)
{
    GLTestContext gl;
    ASSERT_TRUE(gl.MakeCurrent());
    while (glGetError() != GL_NO_ERROR)
    {
    }
    // The unit square scaled to 0 .. 40 in x and z, seen from above over -32 .. 32.
    std::vector<float> data = SquareFan(0);
    float* array = data.data();
    const float scale[3] = {40, 1, 40};
    const float offset[3] = {-20, 0, -20};
    raylists lists;
    lists.add_fans(&array, 0, 1, 0, scale, offset, 0);
    glViewport(0, 0, 64, 64);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-32, 32, -32, 32, -100, 100);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glRotatef(90, 1, 0, 0);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    lists.render();   // the back list is not drawn
    lists.swap();
    lists.render();
    glFinish();
    unsigned char row[64 * 4];
    glReadPixels(0, 32, 64, 1, GL_RGBA, GL_UNSIGNED_BYTE, row);
    int black = 0;
    for (int x = 0; x < 64; x++)
        black += row[4 * x] < 64;
    // The middle row crosses the square's west and east edges and its diagonal.
    EXPECT_GE(black, 3);
    EXPECT_LE(black, 9);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    GLint depth = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
    EXPECT_EQ(depth, 1);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// A height field of n x n posts as fans (two triangles per cell, one fan per cell).
std::vector<float> HeightFieldFans(int n, std::mt19937& rng, int* fans)
{
    std::uniform_real_distribution<float> h(0.0f, 3.0f);
    std::vector<float> height(static_cast<size_t>(n * n));
    for (float& v : height)
        v = h(rng);
    std::vector<float> out;
    *fans = 0;
    for (int j = 0; j + 1 < n; j++)
        for (int i = 0; i + 1 < n; i++)
        {
            const int c[4][2] = {{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}};
            out.insert(out.end(), {4, 0, 0});
            for (const auto& p : c)
                out.insert(out.end(), {float(p[0]), height[p[0] + p[1] * n], float(p[1])});
            ++*fans;
        }
    return out;
}

TEST(Raylists, RandomRaysAgreeWithSceneGraphIntersector)
{
    std::mt19937 rng(7);
    int fans = 0;
    std::vector<float> data = HeightFieldFans(17, rng, &fans);
    float* array = data.data();
    const float scale[3] = {2.0f, 1.5f, 2.0f};
    const float offset[3] = {-16.0f, 1.0f, -16.0f};
    raylists lists;
    lists.add_fans(&array, 0, fans, 0, scale, offset, 0);
    lists.swap();

    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    for (size_t a = 0; a < data.size();)
    {
        const int n = static_cast<int>(data[a]);
        const float* p = &data[a + 3];
        for (int k = 2; k < n; k++)
            for (int m : {0, k - 1, k})
                v->push_back(osg::Vec3(p[3 * m] * scale[0] + offset[0],
                                       p[3 * m + 1] * scale[1] + offset[1],
                                       p[3 * m + 2] * scale[2] + offset[2]));
        a += 3 + 3 * static_cast<size_t>(n);
    }
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    g->setVertexArray(v);
    g->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, static_cast<int>(v->size())));
    osg::ref_ptr<osg::KdTreeBuilder> builder = new osg::KdTreeBuilder;
    g->accept(*builder);
    ASSERT_NE(g->getShape(), nullptr);

    std::uniform_real_distribution<float> pos(-20.0f, 20.0f), dir(-1.0f, 1.0f);
    int agree = 0, grazing = 0, hits = 0;
    const int rays = 10000;
    for (int r = 0; r < rays; r++)
    {
        const float o[3] = {pos(rng), 8.0f + pos(rng) * 0.2f, pos(rng)};
        const float d[3] = {dir(rng), -std::fabs(dir(rng)) - 0.05f, dir(rng)};
        const float t = lists.shoot(o, d);
        const osg::Vec3d start(o[0], o[1], o[2]);
        const osg::Vec3d end = start + osg::Vec3d(d[0], d[1], d[2]) * 100.0;
        osg::ref_ptr<osgUtil::LineSegmentIntersector> x =
            new osgUtil::LineSegmentIntersector(start, end);
        osgUtil::IntersectionVisitor visitor(x.get());
        g->accept(visitor);
        const bool osgHit = x->containsIntersections();
        const double osgT = osgHit ? x->getFirstIntersection().ratio * 100.0 : 0.0;
        const bool ours = t != kNone;
        hits += ours;
        if (ours == osgHit && (!ours || std::fabs(t - osgT) <= 1e-4 * osgT))
            ++agree;
        else
            ++grazing;   // a ray through an edge that one side counts and the other not
    }
    EXPECT_GT(hits, rays / 2);
    EXPECT_LE(grazing, rays / 1000) << agree << " agree";
}
} // namespace
