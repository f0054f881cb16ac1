// SPDX-License-Identifier: MIT
// Road networks in 3-D: 10,000 links over a 10 km square of flat ground, built into geometry
// (time and meshes), and frames drawn off screen from a low view in the middle of the network,
// with the 16 x 16 distance-switched cells at a 2 km visible distance and with every cell always
// shown (needs an X display for the frames). Fences: 100 wooden fences of 100 m with wires, built
// and drawn with one mesh per post and with each fence's posts merged into one mesh.
#include "culture/koFence3d.h"
#include "culture/koMaterialDescriptorArray3d.h"
#include "culture/koRoadMap3d.h"
#include "culture/koStructureTerrain.h"
#include "geodata/koHeightField.h"
#include "geodata/koMatrix.h"
#include "scene/koCamera.h"
#include "scene/koGeom.h"
#include "scene/koGroup.h"
#include "scene/koLOD.h"
#include "scene/koScene.h"

#include "BenchScene.h"
#include "platform/koGLContext.h"

#include <benchmark/benchmark.h>

#include <osg/Geode>

namespace
{
// Ground at altitude 0 over a 10,000 m square. Height queries answer at once and succeed even
// outside the extents, so the figures measure the culture geometry and not terrain lookups.
class FlatGround : public koHeightField3d
{
public:
    FlatGround() { InitExtents(1, DRect2(0, 10000, 10000, 0), 0.0f, 0.0f); }
    bool HeightAtEarthPoint(const DPoint2&, float& altitude, bool) const override
    {
        altitude = 0.0f;
        return true;
    }
    bool HeightAtWorldPoint(const FPoint3&, float& altitude, bool, int, FPoint3*) const override
    {
        altitude = 0.0f;
        return true;
    }
    // No ray hits this ground, so nothing that depends on picking can be measured with it.
    bool IntersectRay(const FPoint3&, const FPoint3&, FPoint3&) const override { return false; }
};

// A 100 x 50 grid of nodes 100 m apart joined east and north: 100 x 49 + 99 x 50 = 9,850 links
// plus 150 diagonals, each link with three inner points.
void MakeNetwork(koRoadMap3d& map)
{
    // Nodes are stored row by row, node (r, c) at index r * cols + c. They are all made before any
    // link, because links reach into the next row.
    const int cols = 100, rows = 50;
    std::vector<TNode*> nodes;
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++)
        {
            TNode* n = map.CreateNode();
            // Columns are 100 m apart and rows 200 m, which fills the square: the last node is at
            // (9950, 9850).
            n->position = DPoint2(50.0 + 100.0 * c, 50.0 + 200.0 * r);
            map.AddNode(n);
            nodes.push_back(n);
        }
    int made = 0;
    // Joins two nodes with a five-point line and registers the link at both ends, true marking the
    // start. The running count also deals out the lanes, 1 to 4 in turn.
    auto link = [&](TNode* a, TNode* b) {
        TLink* l = map.CreateLink();
        l->PushBack(a->position);
        // Points at a quarter, half and three quarters, the middle one moved 3 m east. From (50,
        // 50) to (50, 250) they are (50, 100), (53, 150) and (50, 200), so a northward link bends
        // while an eastward one stays straight.
        for (int k = 1; k < 4; k++)
            l->PushBack(a->position + (b->position - a->position) * (k / 4.0) + DPoint2(k == 2 ? 3.0 : 0.0, 0.0));
        l->PushBack(b->position);
        l->lanes = static_cast<unsigned short>(1 + made % 4);
        l->startNode = a;
        l->endNode = b;
        a->AttachLink(l, true);
        b->AttachLink(l, false);
        map.AddLink(l);
        made++;
    };
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++)
        {
            TNode* n = nodes[static_cast<size_t>(r * cols + c)];
            if (c + 1 < cols)
                link(n, nodes[static_cast<size_t>(r * cols + c + 1)]);
            if (r + 1 < rows)
                link(n, nodes[static_cast<size_t>((r + 1) * cols + c)]);
            // Diagonals start at node indexes divisible by 33, such as 0, 33 and 66. Index 99 is
            // in the last column and has no neighbour to the east, so it gets none.
            if (made < 10000 && r + 1 < rows && c + 1 < cols && (r * cols + c) % 33 == 0)
                link(n, nodes[static_cast<size_t>((r + 1) * cols + c + 1)]);
        }
}

// Fills the map and returns its geometry. The visible distance and the fitted heights are set on
// the map before GenerateGeometry, which comes last and takes no distance of its own.
koGroup* BuildRoads(koRoadMap3d& map, const FlatGround& ground, float distance)
{
    MakeNetwork(map);
    map.AssignLinkTextures();
    map.FitToHeightField(&ground);
    map.ComputeNodeOutlines();
    map.SetVisibleDistance(distance);
    return map.GenerateGeometry(false, nullptr);
}

// Expects the roads as a group of distance-switched cells, each with its geometry as first child.
// Children of another type fail the cast and are skipped.
int CountMeshes(koGroup* roads)
{
    int meshes = 0;
    for (int i = 0; i < roads->ChildCount(); i++)
        if (auto* cell = dynamic_cast<koLOD*>(roads->ChildAt(static_cast<unsigned int>(i))))
            if (auto* geom = dynamic_cast<koGeom*>(cell->ChildAt(0)))
                meshes += geom->MeshCount();
    return meshes;
}

void BM_BuildRoads(benchmark::State& state)
{
    FlatGround ground;
    int links = 0, meshes = 0;
    for (auto _ : state)
    {
        // A new map in each pass, so making the network, counting the meshes and freeing it all
        // are timed as well. The native side of the roads is dropped while the map still exists.
        koRoadMap3d map;
        koGroup* roads = BuildRoads(map, ground, 2000.0f);
        links = map.LinkCount();
        meshes = CountMeshes(roads);
        roads->DropNative();
    }
    state.counters["links"] = links;
    state.counters["meshes"] = meshes;
}
BENCHMARK(BM_BuildRoads)->Unit(benchmark::kMillisecond)->Iterations(3);

// Counts the drawables a culling pass would keep: those of cells within their range.
int DrawnMeshes(koGroup* roads, const FPoint3& eye, float distance)
{
    int drawn = 0;
    for (int i = 0; i < roads->ChildCount(); i++)
        if (auto* cell = dynamic_cast<koLOD*>(roads->ChildAt(static_cast<unsigned int>(i))))
        {
            // Only the distance from the eye to the cell's centre is tested, not the view
            // direction, so cells behind the camera count too. The result is an upper limit on
            // what the range switch lets through.
            const osg::Vec3 c = cell->GetOsgLOD()->getCenter();
            const float d = (osg::Vec3(eye.x, eye.y, eye.z) - c).length();
            if (d < distance)
                if (auto* geom = dynamic_cast<koGeom*>(cell->ChildAt(0)))
                    drawn += geom->MeshCount();
        }
    return drawn;
}

void BM_DrawRoads(benchmark::State& state)
{
    const bool cells = state.range(0) != 0;
    koGLContextOptions options;
    options.kind = koGLContextOptions::Kind::Pbuffer;
    options.width = 640;
    options.height = 480;
    // Declared ahead of the map and ground, so it is destroyed after them and the context outlives
    // what was drawn with it.
    auto context = koGLContext::Create(options);
    if (!context || !context->MakeCurrent())
    {
        state.SkipWithError("no OpenGL context (no X display?)");
        return;
    }
    koScene* scene = SceneInstance();
    scene->Setup(false, 0);
    scene->ResizeWindow(640, 480, nullptr);
    FlatGround ground;
    koRoadMap3d map;
    // Both variants build the same cells; a range of 1e9 simply puts every one of them within
    // reach.
    const float distance = cells ? 2000.0f : 1e9f;
    koGroup* roads = BuildRoads(map, ground, distance);
    koGroup* root = new koGroup;
    root->AddChild(roads);
    scene->SetRootGroup(root);
    koCamera* camera = scene->GetCamera();
    // 30 m above the middle of the square. The target is about 780 m away, so the view is only
    // some 2 degrees below the horizontal and looks along the network.
    const FPoint3 eye(5000.0f, 30.0f, -5000.0f);
    camera->SetTranslation(eye);
    camera->AimAt(FPoint3(5500.0f, 0.0f, -5600.0f), true);
    camera->SetNearPlane(1.0f);
    camera->SetFarPlane(20000.0f);
    for (auto _ : state)
    {
        scene->UpdateFrame();
        // Waits until OpenGL has finished, so an iteration holds the whole frame and not just the
        // issuing of its commands.
        glFinish();
    }
    state.counters["meshes"] = CountMeshes(roads);
    state.counters["meshes_in_range"] = DrawnMeshes(roads, eye, distance);
    // The scene lets go of the root before it is dropped, and shuts down last. The counters above
    // need the roads, so they are read first.
    scene->SetRootGroup(nullptr);
    root->DropNative();
    scene->Shutdown();
}
BENCHMARK(BM_DrawRoads)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The least a fence needs to be built on: flat ground and no content managers. The ground is
// mutable because the const getter hands out a non-const pointer.
class FlatTerrain : public koStructureTerrain
{
public:
    koHeightField3d* GetStructureHeightField() const override { return &ground; }
    koContentManager3d* GetTerrainContentManager() override { return nullptr; }
    koContentManager3d* GetSharedContentManager() override { return nullptr; }
    mutable FlatGround ground;
};

// 100 fences of 100 m (wooden posts every 2.5 m, three wires) in ten rows of ten, 20 m apart.
std::vector<std::unique_ptr<koFence3d>> BuildFences(FlatTerrain& terrain, bool merged)
{
    std::vector<std::unique_ptr<koFence3d>> fences;
    for (int i = 0; i < 100; i++)
    {
        auto f = std::make_unique<koFence3d>();
        f->ApplyPreset(FP_WOOD);
        f->SetMergedPosts(merged);
        // Ten to a row, 120 m apart for 100 m fences, which leaves gaps of 20 m. Fence 37 is
        // column 7, row 3 and starts at (5240, 5060).
        const DPoint2 start(4400.0 + 120.0 * (i % 10), 5000.0 + 20.0 * (i / 10));
        f->m_path.PushBack(start);
        f->m_path.PushBack(start + DPoint2(100.0, 0.0));
        // Builds with the settings made so far, so the preset, the merging choice and the path all
        // have to come first.
        f->BuildNode(&terrain);
        fences.push_back(std::move(f));
    }
    return fences;
}

// Only for fences that have been built, since it uses their geometry nodes unchecked.
int CountFenceMeshes(const std::vector<std::unique_ptr<koFence3d>>& fences)
{
    int meshes = 0;
    for (const auto& f : fences)
        meshes += f->GetGeometryNode()->MeshCount();
    return meshes;
}

// Arg: 1 merged posts, 0 one mesh per post.
void BM_BuildFences(benchmark::State& state)
{
    FlatTerrain terrain;
    int meshes = 0;
    for (auto _ : state)
    {
        // The fences are destroyed at the end of each pass, so that is timed with the building.
        // The shared materials are released once, after the loop.
        auto fences = BuildFences(terrain, state.range(0) != 0);
        meshes = CountFenceMeshes(fences);
    }
    state.counters["meshes"] = meshes;
    ReleaseSharedMaterials();
}
BENCHMARK(BM_BuildFences)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_DrawFences(benchmark::State& state)
{
    auto context = MakeBenchScene(state, 640, 480);
    // MakeBenchScene has already marked the benchmark as skipped with its reason.
    if (!context)
        return;
    koScene* scene = SceneInstance();
    FlatTerrain terrain;
    auto fences = BuildFences(terrain, state.range(0) != 0);
    koGroup* root = new koGroup;
    for (const auto& f : fences)
        root->AddChild(f->GetGeometryNode());
    scene->SetRootGroup(root);
    koCamera* camera = scene->GetCamera();
    // World z is minus the northing, so the rows at 5000 to 5180 north lie at z -5000 to -5180,
    // and the target at -5090 is their middle. From 150 m up and 240 m back the camera looks down
    // about 32 degrees.
    camera->SetTranslation(FPoint3(5000.0f, 150.0f, -4850.0f));
    camera->AimAt(FPoint3(5000.0f, 0.0f, -5090.0f), true);
    camera->SetNearPlane(1.0f);
    camera->SetFarPlane(5000.0f);
    for (auto _ : state)
    {
        scene->UpdateFrame();
        glFinish();
    }
    state.counters["meshes"] = CountFenceMeshes(fences);
    // Taken apart from the top: the scene drops the root, then the fences go, then the root, and
    // the shared materials only once no fence is left. The context is destroyed on return, after
    // Shutdown.
    scene->SetRootGroup(nullptr);
    fences.clear();
    root->DropNative();
    ReleaseSharedMaterials();
    scene->Shutdown();
}
BENCHMARK(BM_DrawFences)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);
} // namespace

BENCHMARK_MAIN();
