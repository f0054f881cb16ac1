// SPDX-License-Identifier: MIT
#include "tools/SampleStructures.h"

#include "geodata/FileHelpers.h"
#include "geodata/LocaleGuard.h"
#include "geodata/koBuilding.h"
#include "geodata/koFence.h"

#include <shapefil.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <random>
#include <vector>

namespace
{
// Builds a sample village on an elevation grid, along with its materials and the bank profile its
// fences refer to. A search over the grid picks the flattest dry square; the site query and the
// structure maker both use it, so they agree on the place for the same grid. Houses fill a square
// of plots around that point, and fences follow offsets from it. One random generator is passed
// through all the houses, so an extra draw in one changes those that follow.
struct SampleMaterial
{
    const char* name;
    bool colorable;
    const char* source;
    float across, up; // texture repeats per metre
    RGBi colour;
    bool twoSided, blending;
};

// Texture images are looked for on the data paths; the ones the sample names live in Culture/.
const SampleMaterial kMaterials[] = {
    {"Siding", true, "Culture/siding.png", 0.25f, 0.5f, RGBi(), false, false},
    {"Brick", false, "Culture/brick.png", 0.5f, 0.5f, RGBi(176, 80, 64), false, false},
    {"Stucco", true, "Culture/stucco.png", 0.5f, 0.5f, RGBi(), false, false},
    {"Rooftiles", false, "Culture/rooftiles.png", 1.0f, 1.0f, RGBi(160, 64, 48), false, false},
    {"wood", false, "Culture/wood.png", 1.0f, 1.0f, RGBi(140, 100, 60), false, false},
    {"chain-link", false, "Culture/chain-link.png", 0.5f, 0.5f, RGBi(), true, true},
    {"stone", false, "Culture/stone.png", 0.5f, 0.5f, RGBi(160, 160, 152), false, false},
    {"drystone", false, "Culture/drystone.png", 0.5f, 0.5f, RGBi(150, 140, 120), false, false},
    {"privet", false, "Culture/privet.png", 0.5f, 0.5f, RGBi(48, 112, 40), true, false},
    // Fence parts: steel posts and post-top arms, the grass of banks and the three railings.
    {"Steel", false, "Culture/steel.png", 1.0f, 1.0f, RGBi(150, 155, 160), false, false},
    {"grass", false, "Culture/grass.png", 1.0f, 1.0f, RGBi(80, 130, 50), false, false},
    {"railing_pipe", false, "Culture/railing_pipe.png", 1.0f, 0.7f, RGBi(), true, true},
    {"railing_wire", false, "Culture/railing_wire.png", 1.0f, 0.7f, RGBi(), true, true},
    {"railing_eu", false, "Culture/railing_eu.png", 2.0f, 0.7f, RGBi(), true, true},
    {"WindowWall", false, "Culture/windowwall.png", 1.0f, 1.0f, RGBi(), false, false},
    {"Window", false, "Culture/window.png", 1.0f, 1.0f, RGBi(), false, false},
    {"Door", false, "Culture/door.png", 1.0f, 1.0f, RGBi(), false, false},
};

const int kVillageSide = 7;        // plots per row
const double kPlot = 30.0;         // metres per plot
// Half the side of the ground to be checked: 7 * 30 / 2 = 105 m of plots plus a 10 m margin, 115
// m.
const double kSiteHalf = kVillageSide * kPlot / 2.0 + 10.0;

// Height range of the ground over a square; false when part of it has no data or is water.
bool GroundRange(const koElevationGrid& grid, const DPoint2& centre, double half, float& lo, float& hi)
{
    // The range starts inverted so that the first sample sets both ends. After a false return the
    // values are partial and must not be used.
    lo = 1e9f;
    hi = -1e9f;
    // With a half side of 115 m this takes 24 samples per axis, both edges included.
    for (double y = -half; y <= half; y += 10.0)
        for (double x = -half; x <= half; x += 10.0)
        {
            float h;
            // The height is read only once the lookup has succeeded. Ground at or below 2 m counts
            // as water.
            if (!grid.HeightAtEarthPoint(DPoint2(centre.x + x, centre.y + y), h, true) || h <= 2.0f)
                return false;
            lo = std::min(lo, h);
            hi = std::max(hi, h);
        }
    return true;
}

// The flattest dry site of the grid, searched on a 160 m lattice.
bool FindSite(const koElevationGrid& grid, DPoint2& site)
{
    const DRect2& e = grid.GetEarthExtents();
    double best = 1e9;
    // The 400 m margin keeps the 115 m half side inside the grid. On a grid less than 800 m across
    // the loops do not run and the search fails.
    for (double y = e.bottom + 400.0; y <= e.top - 400.0; y += 160.0)
        for (double x = e.left + 400.0; x <= e.right - 400.0; x += 160.0)
        {
            float lo, hi;
            // The strict comparison keeps the first of equally flat sites, counting from the
            // south-west. The caller's point is written only when a site qualifies.
            if (GroundRange(grid, DPoint2(x, y), kSiteHalf, lo, hi) && hi - lo < best)
            {
                best = hi - lo;
                site.Set(x, y);
            }
        }
    return best < 1e9;
}

// Gives one level its windows, wall material and colour; a door goes on edge 0 only, and only when
// asked for.
void SetWalls(koLevel* level, const char* material, const RGBi& colour, bool door, std::mt19937& rng)
{
    const DLine2& fp = level->GetFootprint();
    for (int e = 0; e < level->NumEdges(); ++e)
    {
        // The modulo closes the outline: the last edge runs from the last point back to the first.
        const double length = (fp[(e + 1) % fp.GetSize()] - fp[e]).Length();
        // One window per full 3.5 m, then that number or one less: a 12 m wall counts 3 and gets 2
        // or 3. Walls under 3.5 m get none and draw no random number.
        const int windows = static_cast<int>(length / 3.5);
        level->GetEdge(e)->SetElementsFromCounts(door && e == 0 ? 1 : 0, windows > 0 ? windows - 1 + (rng() % 2) : 0,
                                                 material);
        level->GetEdge(e)->m_color = colour;
    }
}

// Footprint, stories, walls and roof of one building.
koBuilding* MakeBuilding(koStructureArray& a, int index, const DPoint2& centre, std::mt19937& rng)
{
    static const char* const walls[] = {"Siding", "Brick", "Stucco"};
    const RGBi colours[] = {RGBi(230, 220, 200), RGBi(250, 240, 210), RGBi(210, 200, 190), RGBi(240, 230, 230)};
    koBuilding* b = a.CreateBuilding();
    int roof = index % 4; // flat, shed, gable, hip
    // A shed roof gets a fixed 8 and draws nothing; the others draw 25 to 44.
    int slope = roof == 1 ? 8 : 25 + static_cast<int>(rng() % 20);
    // Index 48 is the last of the 49 plots, and 49 is the extra house outside them.
    if (index == 48)
    {
        b->SetCircle(centre, 6.0f); // a round tower with a pointed roof
        roof = 3;
        slope = 50;
    }
    else if (index == 49)
    {
        DLine2 l(6); // an L-shaped house, counter-clockwise
        const double pts[6][2] = {{-9, -8}, {9, -8}, {9, -1}, {-2, -1}, {-2, 8}, {-9, 8}};
        for (int i = 0; i < 6; ++i)
            l[i].Set(centre.x + pts[i][0], centre.y + pts[i][1]);
        b->SetFootprint(0, l);
        roof = 2;
        slope = 35;
    }
    else
    {
        // Widths are 8 to 14 m and depths 7 to 12 m, so even a turned house, at most 18.5 m corner
        // to corner, stays inside its 30 m plot.
        const float width = 8.0f + static_cast<float>(rng() % 7), depth = 7.0f + static_cast<float>(rng() % 6);
        const float turn = (rng() % 3 == 0) ? 0.2f : 0.0f;
        b->SetRectangle(centre, width, depth, turn);
    }
    // The tower has 4 stories, the other houses of the last column 4 to 6, the rest 1 to 3. The
    // tower's index also leaves remainder 6, so it must be tested first.
    const int stories = index == 48 ? 4 : index % 7 == 6 ? 4 + static_cast<int>(rng() % 3) : 1 + static_cast<int>(rng() % 3);
    b->SetStories(stories);
    SetWalls(b->GetLevel(0), walls[index % 3], colours[rng() % 4], true, rng);
    b->SetRoofType(roof, slope, -1);
    // Fetched only after the roof type is set, so that it is the roof level.
    koLevel* top = b->GetLevel(b->NumLevels() - 1);
    const koString* tiles = GetGlobalMaterialDescriptors()->FindSharedName("Rooftiles");
    for (int e = 0; e < top->NumEdges(); ++e)
        if (top->GetEdge(e)->m_slope < 90)
        {
            top->GetEdge(e)->m_material = roof == 0 ? nullptr : tiles;
            top->GetEdge(e)->m_color = roof == 0 ? RGBi(120, 120, 120) : RGBi(160, 64, 48);
        }
    b->DetermineLocalFootprints();
    char name[32];
    std::snprintf(name, sizeof name, "House %d", index + 1);
    b->AppendTag("name", name);
    return b;
}

// The fence comes from the array's factory but joins the array only when the caller pushes it
// back, as with the buildings.
koFence* MakeFence(koStructureArray& a, int preset, const DLine2& path)
{
    koFence* f = a.CreateFence();
    f->ApplyPreset(preset);
    f->m_path = path;
    return f;
}

// A grass bank along the path, its cross-section the sample profile.
koFence* MakeBank(koStructureArray& a, const DLine2& path)
{
    koFence* f = MakeFence(a, FP_BERM, path);
    // Starts from the berm preset's parameters, so all but the connection type and profile keep
    // their preset values.
    FenceParams p = f->m_params;
    p.m_connectType = FCT_PROFILE;
    p.m_connectProfile = kSampleFenceProfile;
    f->AssignParams(p);
    return f;
}
} // namespace

// The bank fence holds this file name rather than the points, so the profile shapefile has to be
// saved under the same name.
const char* const kSampleFenceProfile = "SampleBank.shp";

FLine2 SampleFenceProfile()
{
    FLine2 line;
    // A symmetric mound, 6 m wide at the foot and 1.5 m high in the middle.
    for (const FPoint2& p : {FPoint2(3.0f, 0.0f), FPoint2(1.5f, 1.1f), FPoint2(0.0f, 1.5f), FPoint2(-1.5f, 1.1f),
                             FPoint2(-3.0f, 0.0f)})
        line.PushBack(p);
    return line;
}

bool WriteSampleFenceProfile(const char* utf8Path)
{
    SHPHandle shp = SHPCreate(utf8Path, SHPT_ARC);
    if (!shp)
        return false;
    const FLine2 profile = SampleFenceProfile();
    std::vector<double> x, y;
    for (const FPoint2& p : profile)
    {
        x.push_back(p.x);
        y.push_back(p.y);
    }
    SHPObject* line = SHPCreateSimpleObject(SHPT_ARC, profile.GetSize(), x.data(), y.data(), nullptr);
    // Index -1 appends a new shape. The null test comes first, so a failed creation is not
    // written, and the handle is still closed below.
    const bool ok = line && SHPWriteObject(shp, -1, line) >= 0;
    if (line)
        SHPDestroyObject(line);
    SHPClose(shp);
    return ok;
}

void MakeSampleMaterials(koMaterialDescriptorArray& materials)
{
    materials.AddPlainDescriptor();
    for (const SampleMaterial& m : kMaterials)
        materials.PushBack(new koMaterialDescriptor(m.name, m.source,
                                                    m.colorable ? MDC_COLORABLE_TEXTURE : MDC_TEXTURE, m.across,
                                                    m.up, m.twoSided, m.blending, m.colour));
}

bool WriteMaterialsFile(const koMaterialDescriptorArray& materials, const char* utf8Path)
{
    // Needed before the first %g, which follows the locale's decimal sign: with a comma, a scale
    // of 0.25, 0.5 would read "0,25, 0,5".
    LocaleGuard guard;
    FILE* f = OpenUtf8File(utf8Path, "wb");
    if (!f)
        return false;
    std::fprintf(f, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MaterialDescriptorArray>\n");
    for (const koMaterialDescriptor* d : materials)
    {
        // The file holds textured descriptors only; "Plain" is built in.
        if (!d->GetName() || (d->m_colorKind != MDC_TEXTURE && d->m_colorKind != MDC_COLORABLE_TEXTURE))
            continue;
        std::fprintf(f, "\t<MaterialDescriptor Name=\"%s\"", XmlEscape(d->GetName()->c_str()).c_str());
        if (d->m_colorKind == MDC_COLORABLE_TEXTURE)
            std::fprintf(f, " Colorable=\"true\"");
        if (d->m_type != 0)
            std::fprintf(f, " Type=\"%d\"", d->m_type);
        std::fprintf(f, " Source=\"%s\" Scale=\"%g, %g\"", XmlEscape(d->m_source).c_str(), d->m_uvScale[0],
                     d->m_uvScale[1]);
        // Written only when it differs from the default colour. The masks hold each part to two
        // hex digits: 176, 80, 64 gives "b0 50 40".
        if (d->m_color != RGBi())
            std::fprintf(f, " RGB=\"%02x %02x %02x\"", d->m_color.r & 0xff, d->m_color.g & 0xff,
                         d->m_color.b & 0xff);
        if (d->m_twoSided)
            std::fprintf(f, " TwoSided=\"true\"");
        if (d->m_blending)
            std::fprintf(f, " Blending=\"true\"");
        std::fprintf(f, "/>\n");
    }
    std::fprintf(f, "</MaterialDescriptorArray>\n");
    // ferror remembers a failure of any earlier print, while fclose reports one in the final
    // flush; both are needed.
    const bool ok = !std::ferror(f);
    return std::fclose(f) == 0 && ok;
}

bool FindVillageSite(const koElevationGrid& grid, DPoint2& centre, double& half)
{
    // 105 m, the plots without the site margin. It is set even when no site is found, so the
    // return value decides whether the centre can be used.
    half = kVillageSide * kPlot / 2.0;
    return FindSite(grid, centre);
}

bool MakeSampleStructures(const koElevationGrid& grid, koStructureArray& a)
{
    DPoint2 site;
    // Stops before the array is touched, so a failure leaves its contents and projection as they
    // were.
    if (!FindSite(grid, site))
        return false;
    a.GetProjection() = grid.GetProjection();
    // The standard fixes this generator's sequence for a given seed, and the draws use plain
    // remainders instead of library distributions, whose results differ between implementations.
    std::mt19937 rng(1021);
    // Centre of the first plot relative to the site: -(7 - 1) * 30 / 2 = -90, so the centres run
    // from -90 to 90.
    const double origin = -(kVillageSide - 1) * kPlot / 2.0;
    int index = 0;
    for (int row = 0; row < kVillageSide; ++row)
        for (int col = 0; col < kVillageSide; ++col, ++index)
        {
            const DPoint2 centre(site.x + origin + col * kPlot, site.y + origin + row * kPlot);
            a.PushBack(MakeBuilding(a, index, centre, rng));
        }
    // The index is 49 here, which selects the L-shaped house. It stands at x = -135, 30 m west of
    // the plots' edge.
    a.PushBack(MakeBuilding(a, index, DPoint2(site.x + origin - 1.5 * kPlot, site.y), rng));

    // Fences along the plot borders: the streets between the rows are left open.
    const double edge = kVillageSide * kPlot / 2.0;
    // Points are given relative to the site centre and shifted to earth coordinates here.
    auto line = [&](std::initializer_list<DPoint2> pts) {
        DLine2 l;
        for (const DPoint2& p : pts)
            l.PushBack(DPoint2(site.x + p.x, site.y + p.y));
        return l;
    };
    const double h = kPlot / 2.0;
    // Two sides of the first plot: from (-105, -105) to (-75, -105), then up to (-75, -90).
    a.PushBack(MakeFence(a, FP_WOOD, line({{origin - h, origin - h}, {origin + h, origin - h}, {origin + h, origin}})));
    a.PushBack(MakeFence(a, FP_WOOD, line({{origin + 2 * kPlot - h, origin + h}, {origin + 2 * kPlot + h, origin + h}})));
    a.PushBack(MakeFence(a, FP_CHAINLINK, line({{edge, -edge}, {edge, 0.0}})));
    // Starts 10 m north of where the chain-link fence ends, leaving an opening on the east side.
    a.PushBack(MakeFence(a, FP_SECURITY, line({{edge, 10.0}, {edge, edge}})));
    // The middle point bows 4 m outward, to 109 m, still within the 115 m that the site search
    // checked.
    a.PushBack(MakeFence(a, FP_STONE, line({{-edge, edge}, {0.0, edge + 4.0}, {edge, edge}})));
    a.PushBack(MakeFence(a, FP_DRYSTONE, line({{-edge, -edge}, {-edge, -h}})));
    a.PushBack(MakeFence(a, FP_PRIVET, line({{-edge + 8.0, -edge}, {edge, -edge}})));
    a.PushBack(MakeFence(a, FP_PRIVET, line({{origin + 4 * kPlot - h, origin + 3 * kPlot + h},
                                             {origin + 5 * kPlot + h, origin + 3 * kPlot + h}})));
    // A grass bank along the village's west side, between the dry-stone and the stone wall.
    a.PushBack(MakeBank(a, line({{-edge, h}, {-edge, edge - 6.0}})));
    return true;    return true;
}

// For an array that was empty before the village was made, the kinds add up to 59: 50 buildings
// and 9 fences, the bank among them.
int CountStructures(const koStructureArray& structures, int kind)
{
    int n = 0;
    for (const koStructure* s : structures)
        if (s->GetKind() == kind)
            ++n;
    return n;
}
