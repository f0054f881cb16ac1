// SPDX-License-Identifier: MIT
// Culture-height picks: vertical segments through a field of wrapped boxes (structures) with the
// scene's segment pick, against OpenSceneGraph's line-segment intersector over the same nodes
// with and without kd-trees.
#include "scene/NodeHit.h"
#include "scene/koGeom.h"
#include "scene/koGroup.h"
#include "scene/koMesh.h"
#include "scene/koTransform.h"

#include <benchmark/benchmark.h>

#include <osg/KdTree>
#include <osgUtil/IntersectionVisitor>
#include <osgUtil/LineSegmentIntersector>

#include <vector>

namespace
{
// side x side boxes of 8 x 10 x 8, 20 apart, each a wrapped geometry node under a transform.
koGroup* BuildField(int side)
{
    koGroup* root = new koGroup;
    for (int i = 0; i < side; i++)
    {
        for (int j = 0; j < side; j++)
        {
            koGeom* geom = new koGeom;
            koMesh* box = new koMesh(koMeshBase::TriangleFan, koMeshBase::Normals, 20);
            box->AddBox(FPoint3(8, 10, 8));
            geom->AddMesh(box, -1);
            box->Release();
            koTransform* place = new koTransform;
            place->TranslatePost(FPoint3(i * 20.0f, 0, j * 20.0f));
            place->AddChild(geom);
            root->AddChild(place);
        }
    }
    return root;
}

// A pick point per call, cycling over the field (half of them on a box).
FPoint3 PickPoint(int n, int side)
{
    const int i = n % side, j = (n / side) % side;
    return FPoint3(i * 20.0f + ((n & 1) ? 1.0f : 10.0f), 0, j * 20.0f + 1.0f);
}

void BM_CollectSegmentHits(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    koGroup* root = BuildField(side);
    std::vector<NodeHit> hits;
    int n = 0;
    for (auto _ : state)
    {
        const FPoint3 p = PickPoint(n++, side);
        hits.clear();
        benchmark::DoNotOptimize(
            CollectSegmentHits(root, FPoint3(p.x, 1000, p.z), FPoint3(p.x, -1000, p.z), hits, false, false));
    }
    state.SetLabel(std::to_string(side * side) + " boxes");
    root->DropNative();
}
BENCHMARK(BM_CollectSegmentHits)->Arg(10)->Arg(32)->Arg(100);

void BM_LineSegmentIntersector(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    const bool kdTrees = state.range(1) != 0;
    koGroup* root = BuildField(side);
    if (kdTrees)
    {
        osg::ref_ptr<osg::KdTreeBuilder> builder = new osg::KdTreeBuilder;
        root->GetOsgNode()->accept(*builder);
    }
    int n = 0;
    for (auto _ : state)
    {
        const FPoint3 p = PickPoint(n++, side);
        osg::ref_ptr<osgUtil::LineSegmentIntersector> picker =
            new osgUtil::LineSegmentIntersector(osg::Vec3(p.x, 1000, p.z), osg::Vec3(p.x, -1000, p.z));
        osgUtil::IntersectionVisitor visitor(picker.get());
        root->GetOsgNode()->accept(visitor);
        benchmark::DoNotOptimize(picker->getIntersections().size());
    }
    state.SetLabel(std::to_string(side * side) + (kdTrees ? " boxes, kd-trees" : " boxes"));
    root->DropNative();
}
BENCHMARK(BM_LineSegmentIntersector)->Args({10, 0})->Args({100, 0})->Args({100, 1});
} // namespace

BENCHMARK_MAIN();
