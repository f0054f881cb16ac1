// Building geometry on the sample terrain: 10,000 generated buildings of four kinds (flat-roofed
// houses, windowed blocks, leaning stories, 5- to 12-edge roofs from the straight skeleton) built
// on the sample grid through the terrain's structure interface. Per kind: the time per 1,000
// buildings, the skeleton's share (the roofs built alone), meshes per building, and the shared
// material count before and after. The goal: all of it in at most the time of the sample
// terrain's creation steps 1 to 4, measured in the same run.
#include "culture/koBuilding3d.h"
#include "culture/koMaterialDescriptorArray3d.h"
#include "geodata/DataPaths.h"
#include "geodata/DebugLog.h"
#include "geodata/LocalCoordConverter.h"
#include "scene/koGeom.h"
#include "scene/koMaterialArray.h"
#include "terrain/koTerrain.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// This thread's CPU time: on a loaded machine it is steadier than the wall clock.
double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Three steps up from the executable: /x/build/bench/buildings_bench gives /x, then /x/data/.
// Callers append relative names directly, so the closing slash is needed. If the link cannot be
// resolved the path is empty and the result is the relative "data/".
std::string DataFolder()
{
    std::error_code ec;
    const auto exe = std::filesystem::canonical("/proc/self/exe", ec);
    return (exe.parent_path().parent_path().parent_path() / "data").string() + "/";
}

// A regular polygon of n corners, counter-clockwise seen from above, about the centre.
DLine2 Polygon(const DPoint2& c, int n, double radius, double turn)
{
    DLine2 line;
    for (int i = 0; i < n; i++)
    {
        // Corner 0 lies at the angle turn, and the first corner is not repeated at the end. Four
        // corners at radius 7 make a square with sides of about 9.9 m.
        const double a = turn + 2 * M_PI * i / n;
        line.PushBack(DPoint2(c.x + radius * std::cos(a), c.y + radius * std::sin(a)));
    }
    return line;
}

// Adds a level on top: the footprint is set at the index one past the last level, and the level
// that creates is then fetched as the new last one.
void AddLevel(koBuilding& b, const DLine2& points, int stories, float height)
{
    b.SetFootprint(b.NumLevels(), points);
    koLevel* level = b.GetLevel(b.NumLevels() - 1);
    level->m_storyCount = stories;
    level->m_storyHeight = height;
}

// The values index KindNames and drive the loop in main, so both must keep this order and
// KindCount must stay last.
enum Kind
{
    Flat,
    Windowed,
    Leaning,
    Roofed,
    KindCount
};
const char* const KindNames[KindCount] = {"flat-roofed house", "windowed block", "leaning stories",
                                          "5-12-edge roof"};

// Makes one building about c without building its geometry, which main times separately. The index
// i varies the turn or the number of corners, so buildings of a kind are not all alike.
std::unique_ptr<koBuilding3d> MakeBuilding(Kind kind, const DPoint2& c, int i)
{
    auto b = std::make_unique<koBuilding3d>();
    switch (kind)
    {
    case Flat:
    {
        const DLine2 box = Polygon(c, 4, 7, 0.1 * (i % 7));
        AddLevel(*b, box, 2, 3.0f);
        AddLevel(*b, box, 1, 1.0f);
        // Level 1 is the roof here; slope 0 on all four edges makes it flat.
        for (int e = 0; e < 4; e++)
            b->GetLevel(1)->GetEdge(e)->m_slope = 0;
        break;
    }
    case Windowed:
    {
        // Four, five or six corners in turn, so the edge loops below ask the level for its count.
        const DLine2 box = Polygon(c, 4 + i % 3, 12, 0.2);
        AddLevel(*b, box, 3, 3.0f);
        // Edge 0 gets a first count of 1 and the others 0; the second count is 3 on every edge.
        for (int e = 0; e < b->GetLevel(0)->NumEdges(); e++)
            b->GetLevel(0)->GetEdge(e)->SetElementsFromCounts(e == 0 ? 1 : 0, 3, "Siding");
        AddLevel(*b, box, 1, 1.0f);
        for (int e = 0; e < b->GetLevel(1)->NumEdges(); e++)
            b->GetLevel(1)->GetEdge(e)->m_slope = 0;
        break;
    }
    case Leaning:
    {
        const DLine2 box = Polygon(c, 4, 8, 0.3);
        AddLevel(*b, box, 1, 3.0f);
        AddLevel(*b, box, 2, 2.5f);
        // Slopes of 70, 75, 80 and 85 degrees, so the four sides of the upper level lean
        // differently.
        for (int e = 0; e < 4; e++)
            b->GetLevel(1)->GetEdge(e)->m_slope = 70 + (e * 5);
        break;
    }
    default:
    {
        // 5 to 12 corners: i = 0 gives 5, i = 7 gives 12, and i = 8 starts again at 5.
        const DLine2 outline = Polygon(c, 5 + i % 8, 9, 0.05 * (i % 5));
        AddLevel(*b, outline, 2, 3.0f);
        AddLevel(*b, outline, 1, 3.0f);
        for (int e = 0; e < b->GetLevel(1)->NumEdges(); e++)
        {
            koEdge* edge = b->GetLevel(1)->GetEdge(e);
            edge->m_slope = 30;
            edge->m_material = InternMaterialName("Rooftiles");
        }
        break;
    }
    }
    // Comes after the levels are in place, since it works on their footprints.
    b->DetermineLocalFootprints();
    return b;
}
} // namespace

int main()
{
    // The log writes to standard output; the figures go to standard error.
    if (!std::freopen("/dev/null", "w", stdout))
        return 1;
    ReplaceDataPaths({koString(DataFolder().c_str())});
    const std::string params = DataFolder() + "Terrains/Sample.xml";

    koTerrain terrain;
    const auto stepsStart = Clock::now();
    const double stepsCpuStart = ThreadCpuSeconds();
    bool made = terrain.LoadParamFile(params.c_str());
    terrain.CreateRootGroup();
    // The && chain stops at the first step that fails, so no later step runs on a half-made
    // terrain.
    made = made && terrain.CreationStep1() && terrain.CreationStep2() && terrain.CreationStep3() &&
           terrain.CreationStep4();
    const double steps = Seconds(stepsStart);
    const double stepsCpu = ThreadCpuSeconds() - stepsCpuStart;
    // The height field is checked too, because its extents place the buildings.
    if (!made || !terrain.GetHeightField())
    {
        std::fprintf(stderr, "the sample terrain was not made from %s (run scripts/setup)\n", params.c_str());
        return 1;
    }
    std::fprintf(stderr, "sample terrain, creation steps 1-4: %.3f s\n", steps);

    InitializeSharedMaterials();
    const DRect2 extents = terrain.GetHeightField()->GetEarthExtents();
    BuildingConverter.Configure(1, DRect2(0, 1, 1, 0));
    const int perKind = 2500;
    const int perRow = 100;
    double total = 0, totalCpu = 0;
    int materialsBefore = -1;
    for (int k = 0; k < KindCount; k++)
    {
        std::vector<std::unique_ptr<koBuilding3d>> buildings;
        buildings.reserve(perKind);
        for (int i = 0; i < perKind; i++)
        {
            // The numbering runs on across the kinds, so no two buildings share a place: kind 1
            // starts at n = 2500, which is row 25. Each kind fills 25 rows of the 100 x 100
            // lattice.
            const int n = k * perKind + i;
            // The 0.5 centres a building in its cell, and n / perRow is an integer division giving
            // the row. For n = 2537 that is column 37, row 25: 37.5 % across and 25.5 % up the
            // extents.
            const DPoint2 c(extents.left + (extents.right - extents.left) * (0.5 + n % perRow) / perRow,
                            extents.bottom + (extents.top - extents.bottom) * (0.5 + n / perRow) / perRow);
            buildings.push_back(MakeBuilding(Kind(k), c, i));
        }
        // The clocks start once the buildings of this kind have been made, so only BuildNode and
        // the mesh count are timed.
        const auto start = Clock::now();
        const double cpuStart = ThreadCpuSeconds();
        int built = 0;
        long meshes = 0;
        for (auto& b : buildings)
            if (b->BuildNode(&terrain))
            {
                ++built;
                meshes += b->GetGeometryNode()->MeshCount();
            }
        const double seconds = Seconds(start);
        total += seconds;
        totalCpu += ThreadCpuSeconds() - cpuStart;
        // The -1 marks the count as not yet taken, so it is read once, after the first kind.
        if (materialsBefore < 0)
            materialsBefore = SharedStructureMaterials.GetMaterials()->GetSize();
        // The roofs alone: the skeleton and the faces it gives.
        double roofSeconds = 0;
        // A second run over level 1, the roof level, after the build's clock has stopped, so it
        // adds nothing to the total. Making the outline is included in the roof time.
        if (k == Roofed)
        {
            const auto roofStart = Clock::now();
            for (auto& b : buildings)
            {
                LevelOutline level;
                if (MakeLevelOutline(*b->GetLevel(1), level))
                    b->MakeFelkelRoof(level);
            }
            roofSeconds = Seconds(roofStart);
        }
        // Scaled by the number attempted, not the number built: 0.5 s for 2,500 buildings prints
        // as 200 ms per 1,000. Meshes are averaged over those built, with 0 when there are none.
        std::fprintf(stderr, "%-18s %5d built of %d: %7.1f ms per 1,000, %.2f meshes per building", KindNames[k], built,
                    perKind, 1000.0 * seconds * 1000.0 / perKind, built ? double(meshes) / built : 0.0);
        if (k == Roofed)
            std::fprintf(stderr, ", skeleton roofs alone %.1f ms per 1,000 (%.0f %% of the build)",
                        1000.0 * roofSeconds * 1000.0 / perKind, 100.0 * roofSeconds / seconds);
        std::fprintf(stderr, "\n");
        // Nodes are released outside the timed part, before the next kind is made.
        for (auto& b : buildings)
            b->ReleaseNode();
    }
    std::fprintf(stderr, "all 10,000 buildings: %.3f s (goal: at most the %.3f s of steps 1-4: %s)\n", total, steps,
                total <= steps ? "met" : "not met");
    std::fprintf(stderr, "CPU time of this thread: buildings %.3f s, steps 1-4 %.3f s (%.2fx, goal 1.0x)\n", totalCpu,
                stepsCpu, stepsCpu > 0 ? totalCpu / stepsCpu : 0.0);
    std::fprintf(stderr, "shared materials: %d after the first kind, %d after all\n", materialsBefore,
                SharedStructureMaterials.GetMaterials()->GetSize());
    // Comes after the last material count is printed and after the buildings have gone out of
    // scope.
    ReleaseSharedMaterials();
    return 0;
}
