// SPDX-License-Identifier: MIT
// Structure grids and shadows: the paged grid's cull test over every cell, the queue sorted from
// the camera with 1,000 to 100,000 queued structures, the paging engine's tick, and the
// structure-shadow pass at 1024 and 2048 pixels over 10,000 boxes (needs an X display).
#include "geodata/LocalCoordConverter.h"
#include "geodata/koStructure.h"
#include "BenchScene.h"
#include "platform/koGLContext.h"
#include "scene/StructureShadowsOSG.h"
#include "scene/koCamera.h"
#include "scene/koGroup.h"
#include "scene/koScene.h"
#include "scene/koTransform.h"
#include "terrain/koLodGrid.h"

#include <benchmark/benchmark.h>

#include <osg/Geode>
#include <osg/Geometry>

#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr float kSide = 12800.0f; // metres, 128 cells of 100 m

// n placed models spread over the grid, each built as an empty transform.
class Models : public koPagedStructureSource
{
public:
    explicit Models(int n)
    {
        // The fixed seed gives the same layout on each run. Locations stay a metre inside the
        // field, from 1 to 12,799, clear of its outer edges.
        std::mt19937 random(7);
        std::uniform_real_distribution<double> along(1.0, kSide - 1.0);
        for (int i = 0; i < n; ++i)
        {
            auto* s = new koStructInstance;
            s->m_location = DPoint2(along(random), along(random));
            _structures.emplace_back(s);
        }
        _nodes.assign(static_cast<size_t>(n), nullptr);
    }
    // Drops the nodes still built. Indices whose slot is already null are skipped by
    // ReleasePagedNode.
    ~Models() override
    {
        for (size_t i = 0; i < _nodes.size(); ++i)
            ReleasePagedNode(static_cast<int>(i));
    }
    int NumPagedStructures() const override { return static_cast<int>(_structures.size()); }
    const koStructure* PagedStructure(int i) const override { return _structures[i].get(); }
    bool IsPagingShown() const override { return true; }
    bool HasPagedNode(int i) const override { return _nodes[i] != nullptr; }
    // Overwrites the slot without looking at it, so an index that holds a node has to be released
    // before it is built again.
    koNode* BuildPagedNode(int i) override { return _nodes[i] = new koTransform; }
    koNode* PagedNode(int i) const override { return _nodes[i]; }
    // Detaches the node from its parents before dropping it, and nulls the slot so that a second
    // call does nothing.
    void ReleasePagedNode(int i) override
    {
        if (!_nodes[i])
            return;
        osg::ref_ptr<osg::Node> native = _nodes[i]->GetOsgNode();
        // Walks a copy of the parent list, because removeChild edits the node's own list during
        // the loop.
        for (osg::Group* parent : osg::Node::ParentList(native->getParents()))
            parent->removeChild(native.get());
        native = nullptr;
        _nodes[i]->DropNative();
        _nodes[i] = nullptr;
    }

private:
    // Owns the structures. _nodes runs parallel to it by index and holds raw pointers, null where
    // nothing is built.
    std::vector<std::unique_ptr<koStructure>> _structures;
    std::vector<koNode*> _nodes;
};

struct PagedSetup
{
    explicit PagedSetup(int n) : models(n)
    {
        previous = SceneInstance()->GetCamera();
        camera = new koCamera;
        // The middle of the field, (6400, 100, -6400): the grid runs from z = 0 down to z =
        // -12,800.
        camera->SetTranslation(FPoint3(kSide * 0.5f, 100.0f, -kSide * 0.5f));
        SceneInstance()->SetCamera(camera);
        grid = new koPagedStructureLodGrid;
        grid->SetupGrid(FPoint3(0, 0, 0), FPoint3(kSide, 0, -kSide), 128, 1e9f, nullptr);
        LocalCoordConverter metres;
        metres.Configure(1, DRect2(0.0, kSide, kSide, 0.0));
        grid->SetConverter(metres);
        // The grid is handed the address of models and an index, so models has to outlive it.
        for (int i = 0; i < n; ++i)
            grid->AddStructureToCell(&models, i);
    }
    // The body runs before the members are destroyed, so the grid goes while models still exists.
    // The earlier camera is put back before the bench's own is dropped, which keeps the scene from
    // pointing at a dropped camera.
    ~PagedSetup()
    {
        grid->GetQueue().clear();
        grid->DropNative();
        SceneInstance()->SetCamera(previous);
        camera->DropNative();
    }
    void CullAll()
    {
        // Visits 128 x 128 = 16,384 positions, passing over those without a cell.
        for (int a = 0; a < 128; ++a)
            for (int b = 0; b < 128; ++b)
                if (koPagedStructureLOD* cell = grid->PagedCellAt(a, b))
                    benchmark::DoNotOptimize(cell->CheckVisible(10.0f, true));
    }
    Models models;
    koPagedStructureLodGrid* grid = nullptr;
    koCamera* camera = nullptr;
    koCamera* previous = nullptr;
};

// The cull test of every cell once everything is queued: a comparison each.
void BM_PagedCullTest(benchmark::State& state)
{
    PagedSetup setup(static_cast<int>(state.range(0)));
    // Fills the queue before the clock starts, so the loop times just the repeated test.
    setup.CullAll();
    for (auto _ : state)
        setup.CullAll();
    state.counters["queued"] = static_cast<double>(setup.grid->GetQueue().size());
}
BENCHMARK(BM_PagedCullTest)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_SortQueue(benchmark::State& state)
{
    PagedSetup setup(static_cast<int>(state.range(0)));
    setup.CullAll();
    for (auto _ : state)
        setup.grid->SortQueueByDistance();
}
BENCHMARK(BM_SortQueue)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// One tick of the paging engine: four structures built (and, once full, four released).
void BM_PagingTick(benchmark::State& state)
{
    PagedSetup setup(static_cast<int>(state.range(0)));
    setup.CullAll();
    // Declared after setup and therefore destroyed before it, while the grid it was given still
    // exists.
    koStructurePagingEngine engine(setup.grid, 2000, 1e9f, 4);
    for (auto _ : state)
    {
        engine.Tick();
        // Refills at under two ticks' worth of structures, with the clock stopped. At four taken a
        // tick, 10,000 queued structures reach this after 2,499 ticks, with 4 left.
        if (setup.grid->GetQueue().size() < 8)
        {
            state.PauseTiming();
            engine.ReleaseAll();
            setup.CullAll();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_PagingTick)->Arg(10000)->Unit(benchmark::kMillisecond);

// n boxes of 10 m in one geometry, 30 m apart.
osg::ref_ptr<osg::Geode> Boxes(int n)
{
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    // Rounding down and adding one makes side * side exceed n and keeps the divisor above zero.
    // For 10,000 boxes side is 101, so the last box, 9,999, lands in column 0 of row 99.
    const int side = static_cast<int>(std::sqrt(static_cast<double>(n))) + 1;
    for (int i = 0; i < n; ++i)
    {
        const float x = float(i % side) * 30.0f, z = -float(i / side) * 30.0f;
        // Corners 0 to 3 go round the base and 4 to 7 round the top, with corner k + 4 directly
        // above corner k.
        const osg::Vec3 c[8] = {{x, 0, z},      {x + 10, 0, z},      {x + 10, 0, z - 10},  {x, 0, z - 10},
                                {x, 10, z},     {x + 10, 10, z},     {x + 10, 10, z - 10}, {x, 10, z - 10}};
        // Corners run counter-clockwise seen from outside, so the faces point outward.
        const int faces[6][4] = {{0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}, {4, 5, 6, 7}, {3, 2, 1, 0}};
        for (const auto& f : faces)
            for (int k : f)
                v->push_back(c[k]);
    }
    g->setVertexArray(v.get());
    // Boxes share no vertices: 6 faces of 4 make 24 each, so 10,000 boxes are 240,000 vertices in
    // one draw.
    g->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, static_cast<int>(v->size())));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(g.get());
    return geode;
}

// The shadow pass over 10,000 boxes into a texture of the given size.
void BM_ShadowPass(benchmark::State& state)
{
    // Held until the function returns, so the context outlasts the scene calls below, Shutdown
    // included.
    const auto context = MakeBenchScene(state, 1024, 1024);
    if (!context)
        return;
    koScene* scene = SceneInstance();
    koGroup* root = new koGroup;
    koGroup* caster = new koGroup;
    caster->GetOsgGroup()->addChild(Boxes(10000).get());
    // Stays empty: the only geometry in this scene is the caster's boxes.
    koGroup* receiver = new koGroup;
    root->AddChild(receiver);
    root->AddChild(caster);
    scene->SetRootGroup(root);
    scene->UpdateFrame();
    koTransform* light = new koTransform;
    light->AimAlong(FPoint3(-0.5f, -0.7f, 0.3f), true);
    // The caster's bounding sphere, passed on below, encloses the whole block of boxes.
    const osg::BoundingSphere b = caster->GetOsgNode()->getBound();
    scene->AttachShadows(light, caster, receiver, static_cast<int>(state.range(0)), 0.8f, 1,
                         FSphere(FPoint3(b.center().x(), b.center().y(), b.center().z()), b.radius()));
    CStructureShadowsOSG* shadows = scene->GetShadows();
    for (auto _ : state)
    {
        shadows->UpdateShadowCamera();
        // Waits until the GL commands issued so far have finished, so the time includes the
        // drawing and not just its submission.
        glFinish();
    }
    state.counters["copy_mode"] = shadows && shadows->GetCopyMode() ? 1 : 0;
    // Takes the root out of the scene before dropping it, so the scene does not keep a dropped
    // group.
    scene->SetRootGroup(nullptr);
    root->DropNative();
    light->DropNative();
    scene->Shutdown();
}
BENCHMARK(BM_ShadowPass)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
