// SPDX-License-Identifier: MIT
// Scene-layer timings: the exact-name search over a large native model (the search walks the
// native tree and wraps only its hit) against a plain node visitor, and whole frames of a scene
// of many quads drawn through the scene into an off-screen context (needs an X display).
#include "scene/koGroup.h"
#include "scene/koNativeNode.h"
#include "scene/koScene.h"
#include "scene/koTransform.h"
#include "scene/koWindow.h"

#include "BenchScene.h"
#include "platform/koGLContext.h"

#include <benchmark/benchmark.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/NodeVisitor>

#include <cstdlib>
#include <string>

namespace
{
// A wrapped group over a native tree of about n nodes, ten children per group; the node named
// "target" is the last leaf.
koGroup* BuildModel(int n)
{
    koGroup* root = new koGroup;
    osg::ref_ptr<osg::Group> model = new osg::Group;
    int made = 0;
    std::vector<osg::Group*> level{model.get()};
    while (made < n)
    {
        std::vector<osg::Group*> next;
        for (osg::Group* g : level)
        {
            for (int i = 0; i < 10 && made < n; ++i, ++made)
            {
                osg::ref_ptr<osg::Group> child = new osg::Group;
                child->setName("part" + std::to_string(made));
                g->addChild(child.get());
                next.push_back(child.get());
            }
        }
        level.swap(next);
    }
    level.back()->setName("target");
    root->AddChild(koNode::WrapNative(model.get()));
    return root;
}

class FindByName : public osg::NodeVisitor
{
public:
    explicit FindByName(const std::string& name) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), _name(name) {}
    void apply(osg::Node& node) override
    {
        if (!_hit && node.getName() == _name)
            _hit = &node;
        if (!_hit)
            traverse(node);
    }
    std::string _name;
    osg::Node* _hit = nullptr;
};

// FindDescendant looks only below group wrappers (the model's root here), so it wraps nothing
// and stays flat; FindByNativeName and a plain visitor walk the whole native tree.
void BM_FindDescendant(benchmark::State& state)
{
    koGroup* root = BuildModel(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(root->FindDescendant("target"));
    root->DropNative();
}
BENCHMARK(BM_FindDescendant)->Range(1000, 100000);

void BM_FindByNativeName(benchmark::State& state)
{
    koGroup* root = BuildModel(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(root->FindByNativeName("target", true));
    root->DropNative();
}
BENCHMARK(BM_FindByNativeName)->Range(1000, 100000);

void BM_PlainNodeVisitor(benchmark::State& state)
{
    koGroup* root = BuildModel(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        FindByName v("target");
        root->GetOsgNode()->accept(v);
        benchmark::DoNotOptimize(v._hit);
    }
    root->DropNative();
}
BENCHMARK(BM_PlainNodeVisitor)->Range(1000, 100000);

osg::ref_ptr<osg::Geode> Quad(float x, float y)
{
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    v->push_back(osg::Vec3(x, y, 0));
    v->push_back(osg::Vec3(x + 0.5f, y, 0));
    v->push_back(osg::Vec3(x + 0.5f, y + 0.5f, 0));
    v->push_back(osg::Vec3(x, y + 0.5f, 0));
    g->setVertexArray(v.get());
    g->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(g.get());
    return geode;
}

// Frames of n transformed quads, 640 x 480, through UpdateFrame.
void BM_DrawFrame(benchmark::State& state)
{
    const auto context = MakeBenchScene(state, 640, 480);
    if (!context)
        return;
    koScene* scene = SceneInstance();
    koGroup* root = new koGroup;
    const int n = static_cast<int>(state.range(0));
    for (int i = 0; i < n; ++i)
    {
        koTransform* t = new koTransform;
        t->TranslatePost(FPoint3(float(i % 40) - 20.0f, float(i / 40 % 30) - 15.0f, -40.0f));
        t->AddChild(new koNativeNode(Quad(0, 0).get()));
        root->AddChild(t);
    }
    scene->SetRootGroup(root);
    for (auto _ : state)
    {
        scene->UpdateFrame();
        glFinish();
    }
    scene->SetRootGroup(nullptr);
    root->DropNative();
    scene->Shutdown();
}
BENCHMARK(BM_DrawFrame)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
