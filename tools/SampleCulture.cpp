// SPDX-License-Identifier: MIT
#include "tools/SampleCulture.h"
#include "tools/SampleStructures.h"

#include "geodata/koElevationGrid.h"
#include "geodata/koPlantInstanceArray.h"
#include "geodata/koRoadMap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace
{
const char* const kSpecies[] = {"Scots pine", "Norway spruce", "European beech", "Silver birch"};

struct Ground
{
    const koElevationGrid& grid;
    int columns = 0, rows = 0;
    DRect2 extent;

    explicit Ground(const koElevationGrid& g) : grid(g)
    {
        grid.GetGridSize(columns, rows);
        extent = grid.GetEarthExtents();
    }
    // Height at an earth point, or a negative value outside the grid.
    float At(double x, double y) const
    {
        float h = -1.0f;
        if (!grid.HeightAtEarthPoint(DPoint2(x, y), h))
            return -1.0f;
        return h;
    }
};

// Distance from the point to the segment a-b.
double SegmentDistance(const DPoint2& p, const DPoint2& a, const DPoint2& b)
{
    const DPoint2 ab = b - a;
    const double l2 = ab.x * ab.x + ab.y * ab.y;
    double t = l2 > 0.0 ? ((p.x - a.x) * ab.x + (p.y - a.y) * ab.y) / l2 : 0.0;
    t = std::max(0.0, std::min(1.0, t));
    const DPoint2 q(a.x + t * ab.x - p.x, a.y + t * ab.y - p.y);
    return std::sqrt(q.x * q.x + q.y * q.y);
}

bool NearRoad(const koRoadMap* roads, const DPoint2& p, double clearance)
{
    if (!roads)
        return false;
    for (const TLink* l = roads->GetFirstLink(); l; l = l->next)
        for (int i = 0; i + 1 < l->GetSize(); ++i)
            if (SegmentDistance(p, (*l)[i], (*l)[i + 1]) < clearance)
                return true;
    return false;
}

// A grove of broadleaves in a ring around the village, on dry ground and off the roads.
void AddVillageGrove(const Ground& ground, koPlantInstanceArray& plants, const koRoadMap* roads, std::mt19937& rng)
{
    DPoint2 site;
    double half = 0.0;
    if (!FindVillageSite(ground.grid, site, half))
        return;
    std::uniform_real_distribution<double> angle(0.0, 2.0 * M_PI);
    std::uniform_real_distribution<double> radius(half + 20.0, half + 170.0);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int added = 0;
    for (int tries = 0; tries < 4000 && added < 300; ++tries)
    {
        const double a = angle(rng), r = radius(rng);
        const DPoint2 p(std::round((site.x + r * std::cos(a)) * 100.0) / 100.0,
                        std::round((site.y + r * std::sin(a)) * 100.0) / 100.0);
        if (ground.At(p.x, p.y) <= 3.0f || NearRoad(roads, p, 12.0))
            continue;
        const short species = unit(rng) < 0.5f ? 2 : 3;
        plants.AppendPlant(p, std::round((8.0f + 10.0f * unit(rng)) * 100.0f) / 100.0f, species);
        ++added;
    }
}

// A crossing of two paved roads just south of the village, each arm ending on dry ground.
TNode* AddVillageCrossing(const Ground& ground, koRoadMap& roads, int& nodeId, int& linkId)
{
    DPoint2 site;
    double half = 0.0;
    if (!FindVillageSite(ground.grid, site, half))
        return nullptr;
    const DPoint2 centre(site.x, site.y - half - 55.0);
    if (ground.At(centre.x, centre.y) <= 2.0f)
        return nullptr;
    TNode* crossing = roads.CreateNode();
    crossing->id = nodeId++;
    crossing->position = centre;
    roads.AddNode(crossing);
    // North into the village's south edge, east, south and west.
    const DPoint2 arms[4] = {DPoint2(0.0, 45.0), DPoint2(95.0, 0.0), DPoint2(0.0, -100.0), DPoint2(-110.0, 0.0)};
    for (const DPoint2& arm : arms)
    {
        const DPoint2 end = centre + arm;
        if (ground.At(end.x, end.y) <= 2.0f)
            continue;
        TNode* node = roads.CreateNode();
        node->id = nodeId++;
        node->position = end;
        roads.AddNode(node);
        TLink* link = roads.CreateLink();
        link->id = linkId++;
        link->PushBack(centre);
        link->PushBack(DPoint2((centre.x + end.x) / 2, (centre.y + end.y) / 2));
        link->PushBack(end);
        link->surfaceType = 5;
        link->lanes = 2;
        link->width = link->lanes * link->laneWidth;
        link->startNode = crossing;
        link->endNode = node;
        crossing->AttachLink(link, true);
        node->AttachLink(link, false);
        roads.AddLink(link);
    }
    return crossing->ConnectionCount() >= 3 ? crossing : nullptr;
}
// Says which file could not be written, and why when its folder is missing; gives false.
bool Unwritten(const std::string& path)
{
    std::error_code ec;
    const bool folder = std::filesystem::is_directory(std::filesystem::path(path).parent_path(), ec);
    std::fprintf(stderr, "kosampleculture: cannot write %s: %s\n", path.c_str(),
                 folder ? "it cannot be created or written" : "its folder does not exist");
    return false;
}
} // namespace

void AddSampleSpecies(PlantSpeciesList& list)
{
    for (const char* name : kSpecies)
        list.AppendSpecies(name);
}

void MakeSamplePlants(const koElevationGrid& grid, koPlantInstanceArray& plants, int count, const koRoadMap* roads)
{
    const Ground ground(grid);
    plants.SetProjection(grid.GetProjection());
    std::mt19937 rng(4242);
    std::uniform_real_distribution<double> ux(ground.extent.left, ground.extent.right);
    std::uniform_real_distribution<double> uy(ground.extent.bottom, ground.extent.top);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Conifers higher up, broadleaves lower; heights 4 to 30 m.
    for (int tries = 0; tries < count * 40 && plants.GetEntityCount() < count; ++tries)
    {
        const double x = ux(rng), y = uy(rng);
        const float h = ground.At(x, y);
        if (h < 250.0f || h > 900.0f)
            continue;
        const float up = (h - 250.0f) / 650.0f;
        short species;
        if (unit(rng) < up)
            species = unit(rng) < 0.6f ? 0 : 1;
        else
            species = unit(rng) < 0.5f ? 2 : 3;
        const float height = std::round((4.0f + 26.0f * unit(rng) * (1.0f - 0.5f * up)) * 100.0f) / 100.0f;
        plants.AppendPlant(DPoint2(std::round(x * 100.0) / 100.0, std::round(y * 100.0) / 100.0), height, species);
    }
    AddVillageGrove(ground, plants, roads, rng);
}

bool MakeSampleRoads(const koElevationGrid& grid, koRoadMap& roads)
{
    const Ground ground(grid);
    roads.DeleteAll();
    roads.GetProjection() = grid.GetProjection();
    // A lattice of candidate nodes, 400 m apart; the nodes are the lowest dry lattice points.
    const double step = 400.0;
    const int nx = static_cast<int>((ground.extent.right - ground.extent.left) / step);
    const int ny = static_cast<int>((ground.extent.top - ground.extent.bottom) / step);
    struct Candidate
    {
        int i, j;
        float h;
    };
    std::vector<Candidate> candidates;
    for (int j = 1; j < ny; ++j)
        for (int i = 1; i < nx; ++i)
        {
            const float h = ground.At(ground.extent.left + i * step, ground.extent.bottom + j * step);
            if (h > 1.0f && h < 400.0f)
                candidates.push_back({i, j, h});
        }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.h != b.h ? a.h < b.h : (a.j != b.j ? a.j < b.j : a.i < b.i);
    });
    if (candidates.size() > 36)
        candidates.resize(36);
    std::vector<TNode*> lattice(static_cast<size_t>(nx * ny), nullptr);
    int id = 1;
    for (const Candidate& c : candidates)
    {
        TNode* node = roads.CreateNode();
        node->id = id++;
        node->position = DPoint2(ground.extent.left + c.i * step, ground.extent.bottom + c.j * step);
        roads.AddNode(node);
        lattice[static_cast<size_t>(c.i + c.j * nx)] = node;
    }
    // Links between lattice neighbours that are both nodes, with a midpoint on the ground.
    int linkId = 1;
    int highwayRow = -1;
    for (const Candidate& c : candidates)
        if (highwayRow < 0 && c.i + 1 < nx && lattice[static_cast<size_t>(c.i + 1 + c.j * nx)])
            highwayRow = c.j;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
        {
            TNode* a = lattice[static_cast<size_t>(i + j * nx)];
            if (!a)
                continue;
            const int di[2] = {1, 0}, dj[2] = {0, 1};
            for (int k = 0; k < 2; ++k)
            {
                if (i + di[k] >= nx || j + dj[k] >= ny)
                    continue;
                TNode* b = lattice[static_cast<size_t>(i + di[k] + (j + dj[k]) * nx)];
                if (!b)
                    continue;
                TLink* link = roads.CreateLink();
                link->id = linkId++;
                link->PushBack(a->position);
                link->PushBack(DPoint2((a->position.x + b->position.x) / 2 + (k ? 15.0 : 0.0),
                                       (a->position.y + b->position.y) / 2 + (k ? 0.0 : 15.0)));
                link->PushBack(b->position);
                if (k == 0 && j == highwayRow)
                {
                    link->highwayNumber = 7;
                    link->surfaceType = 5;
                    link->lanes = 4;
                }
                else
                {
                    link->surfaceType = (link->id % 3 == 0) ? 2 : 5; // every third road is dirt
                    link->lanes = link->surfaceType == 5 ? 2 : 1;
                }
                link->width = link->lanes * link->laneWidth;
                link->startNode = a;
                link->endNode = b;
                a->AttachLink(link, true);
                b->AttachLink(link, false);
                roads.AddLink(link);
            }
        }
    // The two busiest junctions get signal lights and stop signs; the village's crossing, when
    // there is one, takes the signal lights.
    TNode* village = AddVillageCrossing(ground, roads, id, linkId);
    TNode* signals = nullptr;
    TNode* stops = nullptr;
    for (TNode* n = roads.GetFirstNode(); n; n = n->next)
    {
        if (n->ConnectionCount() < 3 || n == village)
            continue;
        if (!signals || n->ConnectionCount() > signals->ConnectionCount())
        {
            stops = signals;
            signals = n;
        }
        else if (!stops || n->ConnectionCount() > stops->ConnectionCount())
            stops = n;
    }
    if (village)
    {
        stops = signals;
        signals = village;
    }
    if (!signals || !stops || roads.LinkCount() < 4)
        return false;
    for (int k = 0; k < signals->ConnectionCount(); ++k)
        signals->GetConnection(k).trafficControl = 1;
    for (int k = 0; k < stops->ConnectionCount(); ++k)
        stops->GetConnection(k).trafficControl = 2;
    // Lattice points that no road reached are dropped; then one node that no road uses.
    roads.RemoveUnusedNodes();
    TNode* lonely = roads.CreateNode();
    lonely->id = id;
    lonely->position = DPoint2((ground.extent.left + ground.extent.right) / 2, ground.extent.bottom + step / 2);
    roads.AddNode(lonely);
    roads.SetExtents(ground.extent);
    return true;
}

bool WriteSampleCulture(const koElevationGrid& grid, const char* dataFolder)
{
    const std::string folder = dataFolder;
    PlantSpeciesList species;
    AddSampleSpecies(species);
    koRoadMap roads;
    if (!MakeSampleRoads(grid, roads))
    {
        std::fprintf(stderr, "kosampleculture: the grid's ground gives no road network of two junctions and four "
                             "links\n");
        return false;
    }
    koPlantInstanceArray plants;
    plants.SetSpeciesList(&species);
    MakeSamplePlants(grid, plants, 3000, &roads);
    const std::string vf = folder + "/PlantData/Sample.vf";
    const std::string shp = folder + "/PlantData/SamplePlants.shp";
    if (!plants.WriteVFFile(vf.c_str(), 2.0f))
        return Unwritten(vf);
    if (!plants.SaveToSHP(shp.c_str()))
        return Unwritten(shp);
    std::printf("kosampleculture: wrote %s and %s (%d plants of %d species)\n", vf.c_str(), shp.c_str(),
                plants.GetEntityCount(), species.NumSpecies());
    const std::string rmf = folder + "/RoadData/Sample.rmf";
    if (!roads.WriteRoadFile(rmf.c_str()))
        return Unwritten(rmf);
    std::printf("kosampleculture: wrote %s (%d nodes, %d links)\n", rmf.c_str(), roads.NodeCount(),
                roads.LinkCount());
    return true;
}
