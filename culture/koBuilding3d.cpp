// SPDX-License-Identifier: MIT
#include "culture/koBuilding3d.h"

#include "culture/FelkelStraightSkeleton.h"
#include "culture/CultureDataNames.h"
#include "culture/koMaterialDescriptorArray3d.h"
#include "culture/koStructureTerrain.h"
#include "geodata/DebugLog.h"
#include "geodata/PolygonTriangulator.h"
#include "geodata/koHeightField.h"
#include "geodata/koMatrix.h"
#include "scene/koGeom.h"
#include "scene/koMaterialArray.h"
#include "scene/koMesh.h"
#include "scene/koMeshFactory.h"
#include "scene/koTransform.h"

#include <algorithm>
#include <cmath>

namespace
{
// Turns a building's levels into meshes grouped by material and primitive, and puts them under a
// scene node. BuildNode sets up the shared materials and calls CreateGeometry, which checks and
// normalises all levels through MakeLevelOutline, plans the mesh sizes, builds walls and roofs
// level by level, and hands the meshes to the geom. The builders share _meshes, _lookups and
// _plan, which serve a single build: the plan has to be filled before a mesh is first asked for,
// and the lookups must be dropped together with the meshes they point at. Most builders take
// outlines that run clockwise in x-z, with the building to the right of an edge.
constexpr float kDegreesToRadians = 0.017453292f;
// Stories of one level beyond this are not drawn: a level 100 km high is a data error.
constexpr int kMaxStories = 1000;

// The addresses of these names go into the plan and the lookups as keys, so planning and building
// must both pass the same object, such as &WindowWallName, for a planned size to be found again.
const koString PlainName("Plain");
const koString WindowWallName("WindowWall");
const koString WindowName("Window");
const koString DoorName("Door");

bool Finite(const FPoint3& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// A wall quad holds bottom start, bottom end, top start, top end. This goes up the start side by
// the fraction f; f may exceed 1, which CreateRegularLevelWalls uses to stretch a one-story quad
// over all the stories.
FPoint3 QuadP(const FLine3& q, float f)
{
    return q[0] + (q[2] - q[0]) * f;
}

// The same climb on the end side of the quad, from corner 1 to corner 3.
FPoint3 QuadQ(const FLine3& q, float f)
{
    return q[1] + (q[3] - q[1]) * f;
}

// Maps 0..255 to 0..1: the factor is 1/255, so 255 becomes 1. MakeFelkelRoof turns the result back
// into the same integers.
RGBf ToFloat(const RGBi& c)
{
    return RGBf(c.r * 0.003921569f, c.g * 0.003921569f, c.b * 0.003921569f);
}

// The UV scale of a descriptor (metres per repeat), (1, 1) without one or without a texture.
FPoint2 UvScale(const koString* material, const RGBi& colour)
{
    // A null name stands for "Plain", as in FindMatMeshUncached, so scale and mesh belong to the
    // same material.
    const koString* name = material ? material : &PlainName;
    const koMaterialDescriptor* d = SharedStructureMaterials.FindDescriptor(name, ToFloat(colour), -1);
    FPoint2 s(1.0f, 1.0f);
    // Texture coordinates are divided by this scale, so zero, negative, NaN and infinite values
    // are passed over and the axis keeps its 1.
    if (d && d->m_uvScale[0] > 0.0f && std::isfinite(d->m_uvScale[0]))
        s.x = d->m_uvScale[0];
    if (d && d->m_uvScale[1] > 0.0f && std::isfinite(d->m_uvScale[1]))
        s.y = d->m_uvScale[1];
    return s;
}

// A piece of four corners in fan order, with one normal and four texture coordinates.
void AddPiece(koMesh* mesh, const FPoint3 (&p)[4], const FPoint3& n, const FPoint2 (&uv)[4])
{
    mesh->AddFanOfFour(p, n, uv);
}

// Both bottom corners come first, then both top corners, each pair from start to end. To go round
// the quad, callers therefore take the corners as 0, 1, 3, 2.
FLine3 MakeQuad(const FPoint3& a, const FPoint3& b, const FPoint3& c, const FPoint3& d)
{
    FLine3 q;
    q.PushBack(a);
    q.PushBack(b);
    q.PushBack(c);
    q.PushBack(d);
    return q;
}
// The unit normal in x-z of the edge a->b of a normalised outline, pointing inwards (to the
// right of the edge); false for an edge of no length.
bool InwardNormal(const FPoint3& a, const FPoint3& b, double& nx, double& nz)
{
    // Turns the edge direction a quarter to the right: for an edge from (0, 0) to (0, 10) in (x,
    // z) this gives (10, 0), so inside is towards +x. Converting to double first keeps the
    // subtraction from rounding to float.
    nx = double(b.z) - a.z;
    nz = -(double(b.x) - a.x);
    const double length = std::sqrt(nx * nx + nz * nz);
    // Written as a negation so that a NaN length is refused together with zero.
    if (!(length > 0.0))
        return false;
    nx /= length;
    nz /= length;
    return true;
}
} // namespace

// Translates an edge index of the level's data into the index used for drawing. Reversal maps edge
// e to n - 1 - e, so with four edges 0 becomes 3. Indices outside the drawn edges give -1, which
// matches no edge in the wall loops.
int LevelOutline::DrawnEdge(int e) const
{
    if (e < 0 || e >= Count())
        return -1;
    return reversed ? Count() - 1 - e : e;
}

// Tests the angle at each of the four corners by the dot product of its two sides. Heights are
// ignored, and a side without length makes the answer false.
bool IsRectangleXZ(const FLine3& outline)
{
    if (outline.GetSize() != 4)
        return false;
    for (int c = 0; c < 4; c++)
    {
        const FPoint3& p = outline[c];
        const FPoint3& a = outline[(c + 3) % 4];
        const FPoint3& b = outline[(c + 1) % 4];
        const double ux = double(a.x) - p.x, uz = double(a.z) - p.z, vx = double(b.x) - p.x, vz = double(b.z) - p.z;
        const double lu = std::sqrt(ux * ux + uz * uz), lv = std::sqrt(vx * vx + vz * vz);
        // Dividing by both lengths makes the dot product the cosine of the corner, so the limit is
        // a cosine of 1e-4 whatever the size of the outline.
        if (!(lu > 0.0) || !(lv > 0.0) || std::fabs(ux * vx + uz * vz) > 1e-4 * lu * lv)
            return false;
    }
    return true;
}

// Intersects the planes of three consecutive edges at a time and keeps the lowest meeting that is
// not below the eaves. For a 10 by 20 rectangle with slopes of 45 degrees the meetings lie at 5
// and 10, so the height is 5. When nothing meets, height is left untouched and the result is
// false.
bool RoofHeightFromSlopes(const LevelOutline& level, float& height)
{
    const FLine3& outline = level.outline;
    const int n = level.Count();
    // Each edge's plane as a row (a, b, c | d) of a x + b z + c h = d: a sloped plane rises by
    // tan(slope) per metre inwards (to the right of the edge in x-z), a vertical one is h-free.
    struct Row
    {
        double a, b, c, d;
        bool vertical;
    };
    std::vector<Row> rows;
    for (int e = 0; e < n; e++)
    {
        const FPoint3& p = outline[e];
        double nx, nz;
        if (!InwardNormal(p, outline[(e + 1) % n], nx, nz))
            return false;
        const int slope = level.edges[size_t(e)]->m_slope;
        const double offset = nx * p.x + nz * p.z;
        // The tangent has no usable value at 90 degrees, so a vertical edge gives the plane
        // through its own line instead: the height coefficient is 0 and the row fixes x and z
        // alone.
        if (slope == 90)
            rows.push_back(Row{nx, nz, 0.0, offset, true});
        else
        {
            const double t = std::tan(slope * double(kDegreesToRadians));
            rows.push_back(Row{t * nx, t * nz, -1.0, t * offset, false});
        }
    }
    bool found = false;
    double lowest = 1e10;
    for (int i = 0; i < n; i++)
    {
        const Row& r0 = rows[size_t(i)];
        const Row& r1 = rows[size_t((i + 1) % n)];
        const Row& r2 = rows[size_t((i + 2) % n)];
        // Three vertical planes say nothing about height, as all their h coefficients are 0.
        if (r0.vertical && r1.vertical && r2.vertical)
            continue;
        // Cramer's rule for the height.
        auto det = [](double a0, double b0, double c0, double a1, double b1, double c1, double a2, double b2, double c2) {
            return a0 * (b1 * c2 - c1 * b2) - b0 * (a1 * c2 - c1 * a2) + c0 * (a1 * b2 - b1 * a2);
        };
        // A determinant near zero means that the three planes have no single common point, for
        // instance because two of them are parallel.
        const double d = det(r0.a, r0.b, r0.c, r1.a, r1.b, r1.c, r2.a, r2.b, r2.c);
        if (std::fabs(d) < 1e-9)
            continue;
        // The numerator has the constants d in place of the height column, as Cramer's rule asks
        // for the third unknown.
        const double h = det(r0.a, r0.b, r0.d, r1.a, r1.b, r1.d, r2.a, r2.b, r2.d) / d;
        if (std::isfinite(h) && h >= 0.0 && h < lowest)
        {
            lowest = h;
            found = true;
        }
    }
    if (found)
        height = float(lowest);
    return found;
}

// Fills out with the points and edges in drawing order, picks the form of the level and settles
// its story height. False means the level cannot be drawn, and out may then be half filled. The
// outline keeps pointers to the level and its edges, so the level must outlive it and its edges
// must not be replaced meanwhile.
bool MakeLevelOutline(const koLevel& level, LevelOutline& out, bool roofLevel)
{
    out = LevelOutline();
    out.level = &level;
    const int points = level.m_localFootprint.GetSize();
    // Edges and points pair up by index; extra ones of either are not drawn.
    const int n = std::min(points, level.NumEdges());
    if (n < 3)
        return false;
    for (int i = 0; i < n; i++)
    {
        // The builders dereference the edges and compute with the points unchecked, so a null edge
        // or a NaN or infinite coordinate has to be stopped here.
        if (!Finite(level.m_localFootprint[i]) || !level.GetEdge(i))
            return false;
        out.outline.PushBack(level.m_localFootprint[i]);
        out.edges.push_back(level.GetEdge(i));
    }
    PolyChecker checker;
    // Wall normals, inward normals and the roof code rely on this direction, so a counterclockwise
    // footprint is turned round before anything else reads it.
    if (!checker.IsClockwiseXZ(out.outline))
    {
        // Reverse points and edges together: point k is old point (n - k) mod n, and edge k (from
        // point k to k + 1) is old edge n - 1 - k.
        FLine3 points2;
        std::vector<const koEdge*> edges2;
        for (int k = 0; k < n; k++)
        {
            // With n = 4 the points become 0, 3, 2, 1 and the edges 3, 2, 1, 0: the new first edge
            // runs from old point 0 to old point 3, which is old edge 3 walked backwards.
            points2.PushBack(out.outline[(n - k) % n]);
            edges2.push_back(out.edges[n - 1 - k]);
        }
        out.outline = points2;
        out.edges = edges2;
        // DrawnEdge needs this to translate indices, and CreateEdgeWalls to lay the elements in
        // mirrored order.
        out.reversed = true;
    }
    // The order of the tests decides: one horizontal edge makes the whole level a flat roof even
    // if other edges slope, and regular walls are recognised before slopes are looked at.
    if (level.AnyEdgeHorizontal())
        out.form = LevelForm::FlatRoof;
    else if (level.IsRegular())
        out.form = LevelForm::RegularWalls;
    else if (level.AnyEdgeSloped() && (n > 4 || (roofLevel && n == 4 && !IsRectangleXZ(out.outline))))
        out.form = LevelForm::SkeletonRoof; // a rectangle's story walls meet at the top; no other four edges do
    else
        out.form = LevelForm::StoryWalls;
    out.storyHeight = level.m_storyHeight;
    if (roofLevel && out.form == LevelForm::StoryWalls && level.AnyEdgeSloped())
    {
        // A roof over a rectangle: its walls end where they meet (beyond, they would cross), and
        // a roof without a usable height of its own rises that high. Walls that stop below their
        // meeting get a flat top.
        float meet = 0.0f;
        // A meeting at height 0 does not count, as a roof that high would have no volume.
        const bool meets = RoofHeightFromSlopes(out, meet) && meet > 0.0f;
        const bool given = out.storyHeight > 0.0f && std::isfinite(out.storyHeight);
        // With a meeting at 5, a given height of 8 is cut to 5, a given 3 stays, and a missing or
        // unusable height becomes 5.
        if (meets && (!given || out.storyHeight > meet))
            out.storyHeight = meet;
        // A height of 3 under a meeting at 5 leaves an opening, so a flat top is added. The 1e-4
        // margin stops rounding from adding one where the walls do meet.
        out.capped = !meets || out.storyHeight < meet - 1e-4f;
    }
    // Only walls are measured in stories: a roof's story height is its height (0 for a flat one).
    const bool walls = out.form == LevelForm::RegularWalls || out.form == LevelForm::StoryWalls;
    // The height test is negated so that NaN fails too. Later code multiplies by these values and
    // loops over the story count without checking again.
    if (walls && (!(out.storyHeight > 0.0f) || !std::isfinite(out.storyHeight) || level.m_storyCount < 1 ||
                  level.m_storyCount > kMaxStories))
        return false;
    return true;
}

koBuilding3d::~koBuilding3d()
{
    ReleaseNode();
}

// Null after a failed build, since BuildNode drops the old geom before it makes a new one.
koNode* koBuilding3d::GetVisualNode() const
{
    return _geom;
}

// Gives back the reference held by each list entry. The lookups go as well, because they hold
// plain pointers to the same meshes and would be left dangling.
void koBuilding3d::ClearMeshes()
{
    for (MatMesh& m : _meshes)
        if (m.mesh)
            m.mesh->Release();
    _meshes.clear();
    ForgetLookups();
}

// Forgets the answers and sizes of one build without touching the meshes themselves.
void koBuilding3d::ForgetLookups()
{
    _lookups.clear();
    _plan.clear();
}

// Adds to the entry for the same name pointer, colour and primitive, or starts a new one. Repeated
// calls sum up, so different levels can contribute to one mesh before it is reserved.
void koBuilding3d::Plan(const koString* material, const RGBi& colour, int primitive, int vertices, int indices,
                        int runs)
{
    for (Planned& p : _plan)
        if (p.name == material && p.colour == colour && p.primitive == primitive)
        {
            p.vertices += vertices;
            p.indices += indices;
            p.runs += runs;
            return;
        }
    _plan.push_back(Planned{material, colour, primitive, vertices, indices, runs});
}

// Counts what AddFlatPolygon will add, so the two have to be changed together.
void koBuilding3d::PlanFlatPolygon(const LevelOutline& level)
{
    const int n = level.outline.GetSize();
    if (level.edges.empty() || n < 3)
        return;
    const koEdge& first = *level.edges[0];
    // Up to four corners are shared between the triangles: a quad takes 4 vertices and 6 indices.
    // A larger outline is cut into n - 2 triangles with vertices of their own, so 6 corners take
    // 12 of each.
    const int corners = n <= 4 ? n : 3 * (n - 2);
    Plan(first.m_material, first.m_color, koMeshBase::Triangles, corners, n <= 4 ? 3 * (n - 2) : corners, 0);
}

void koBuilding3d::PlanLevel(const LevelOutline& level)
{
    // The counts follow the level builders below: every wall, window and door piece is a fan of
    // four vertices. Pieces without area are left out when built, so the counts are an upper
    // bound; facades and edit markers (meshes of their own, or rare) are not counted.
    const koLevel& data = *level.level;
    if (level.form == LevelForm::FlatRoof)
    {
        PlanFlatPolygon(level);
        return;
    }
    const int fan = koMeshBase::TriangleFan;
    if (level.form == LevelForm::RegularWalls)
    {
        // One piece per edge whatever the number of stories, as CreateRegularLevelWalls stretches
        // a single fan over the whole level.
        for (const koEdge* edge : level.edges)
            if (edge->m_facade.IsEmpty())
                Plan(&WindowWallName, edge->m_color, fan, 4, 4, 1);
        return;
    }
    if (level.form == LevelForm::SkeletonRoof)
        return; // the roof's faces are counted once the skeleton has made them
    // One polygon for the floor that CreateGeometry lays under the walls, and a second of the same
    // size when the level gets a flat top.
    PlanFlatPolygon(level);
    if (level.capped)
        PlanFlatPolygon(level);
    for (const koEdge* edge : level.edges)
    {
        if (!edge->m_facade.IsEmpty())
            continue;
        int walls = 0, windows = 0, doors = 0;
        for (int i = 0; i < edge->NumElements(); i++)
            switch (edge->GetElement(i).m_type)
            {
            case WFT_WALL:
                walls += 1;
                break;
            // AddWindow makes a pane plus wall below and above it.
            case WFT_WINDOW:
                walls += 2;
                windows += 1;
                break;
            // AddDoor makes the door leaf plus wall above it.
            case WFT_DOOR:
                walls += 1;
                doors += 1;
                break;
            default:
                break;
            }
        // The pieces repeat on each story: two wall elements and one window give 4 wall pieces,
        // which over 3 stories is 12 fans with 48 vertices, besides 3 panes with 12.
        const int stories = data.m_storyCount;
        for (auto [name, count] : {std::make_pair(edge->m_material, walls), std::make_pair(&WindowName, windows),
                                   std::make_pair(&DoorName, doors)})
            if (count > 0)
                Plan(name, edge->m_color, fan, 4 * count * stories, 4 * count * stories, count * stories);
    }
}

// Undoes a build but keeps the container, so that a rebuild can hang the new geom under the same
// node. The geom leaves the container before it is dropped, or the container would still list it.
void koBuilding3d::DropGeometry()
{
    if (_geom)
    {
        if (_container)
            _container->RemoveChild(_geom);
        _geom->DropNative();
        _geom = nullptr;
    }
    ClearMeshes();
}

// The result points into _lookups, so it is good only until the next entry is added or the list is
// cleared.
koBuilding3d::Lookup* koBuilding3d::FindLookup(const koString* material, const RGBi& colour, int primitive)
{
    for (Lookup& l : _lookups)
        if (l.name == material && l.colour == colour && l.primitive == primitive)
            return &l;
    return nullptr;
}

koMesh* koBuilding3d::FindMatMesh(const koString* material, const RGBi& colour, int primitive)
{
    // The pieces of a building ask for the same few (name, colour, primitive) again and again:
    // the answers of this build are kept beside the mesh list.
    if (const Lookup* known = FindLookup(material, colour, primitive))
        return known->mesh;
    // The plan is applied just once per key, because later requests return from the lookup above.
    // Sizes planned after this point would be ignored, which is why MakeFelkelRoof reserves
    // directly for keys already asked for.
    koMesh* mesh = FindMatMeshUncached(material, colour, primitive);
    _lookups.push_back(Lookup{material, colour, primitive, mesh, FPoint2()});
    for (const Planned& p : _plan)
        if (p.name == material && p.colour == colour && p.primitive == primitive)
        {
            mesh->Reserve(p.vertices, p.indices, p.runs);
            break;
        }
    return mesh;
}

// Keeps scales in the same list as the meshes, with kUvScaleLookup in the primitive's place. That
// value must differ from the real primitives, or FindMatMesh would return the null mesh stored
// here.
FPoint2 koBuilding3d::MaterialUvScale(const koString* material, const RGBi& colour)
{
    if (const Lookup* known = FindLookup(material, colour, kUvScaleLookup))
        return known->scale;
    const FPoint2 scale = UvScale(material, colour);
    _lookups.push_back(Lookup{material, colour, kUvScaleLookup, nullptr, scale});
    return scale;
}

// Finds the mesh by material index, not by name, so two names that resolve to the same material
// and primitive share one mesh. A new mesh is owned by _meshes.
koMesh* koBuilding3d::FindMatMeshUncached(const koString* material, const RGBi& colour, int primitive)
{
    const RGBf c = ToFloat(colour);
    int index;
    int flags;
    // Line strips serve the edit markers: they take the highlight material in the given colour
    // whatever name was passed, and carry neither normals nor texture coordinates.
    if (primitive == koMeshBase::LineStrip)
    {
        index = SharedStructureMaterials.GetMaterialIndex(HighlightMaterialName, c, -1);
        flags = 0;
    }
    else
    {
        index = SharedStructureMaterials.GetMaterialIndex(material ? *material : PlainName, c, -1);
        // A name without materials (unknown, or a texture that is missing) is drawn in "Plain".
        if (index < 0)
            index = SharedStructureMaterials.GetMaterialIndex(PlainName, c, -1);
        flags = koMeshBase::Normals | koMeshBase::TexCoords;
    }
    for (const MatMesh& m : _meshes)
        if (m.material == index && m.primitive == primitive)
            return m.mesh;
    MatMesh m;
    m.material = index;
    m.primitive = primitive;
    // A planned mesh is sized by its plan when it is first asked for; others start small.
    bool planned = false;
    for (const Planned& p : _plan)
        planned = planned || (p.name == material && p.colour == colour && p.primitive == primitive);
    // A planned mesh may start at 0 because FindMatMesh reserves its full size as soon as it gets
    // the pointer back.
    m.mesh = new koMesh(primitive, flags, planned ? 0 : 40, BufferMesh());
    _meshes.push_back(m);
    return m.mesh;
}

// Null while the list is empty, so the first mesh is made without a companion and later ones are
// constructed with a pointer to the first.
const koMesh* koBuilding3d::BufferMesh() const
{
    return _meshes.empty() ? nullptr : _meshes.front().mesh;
}

// The unit normal at corner b, or the zero vector when the points lie on one line. Callers tell
// the two apart by testing the squared length against 0.5. For bottom start (0, 0, 0), bottom end
// (1, 0, 0) and top end (1, 1, 0) it gives (0, 0, 1), which is the outer side of a clockwise
// outline.
FPoint3 koBuilding3d::PlaneNormal(const FPoint3& a, const FPoint3& b, const FPoint3& c)
{
    FPoint3 n = (c - b).CrossProduct(a - b);
    const float length = n.Length();
    return length > 0.0f ? n / length : n;
}

// Draws the strip of a quad between the height fractions b and t. A window wall is textured by
// counts, with span repeats across and t up; other walls by metres over the material's scale, and
// they ignore span, which callers pass as -1.
void koBuilding3d::AddWallSection(const koEdge& edge, bool windowWall, const FLine3& quad, float b, float t,
                                  float span)
{
    const FPoint3 A = QuadP(quad, b), B = QuadQ(quad, b), C = QuadP(quad, t), D = QuadQ(quad, t);
    const FPoint3 n = PlaneNormal(A, B, D);
    if (!(n.LengthSquared() > 0.5f) || !Finite(n))
        return; // no area: nothing to draw
    koMesh* mesh = FindMatMesh(windowWall ? &WindowWallName : edge.m_material, edge.m_color, koMeshBase::TriangleFan);
    FPoint2 uv[4];
    if (windowWall)
    {
        // A level with 4 windows along the edge and 3 stories runs from 0 to 4 and from 0 to 3, so
        // one repeat of the texture covers one window on one story.
        uv[0] = FPoint2(0, 0);
        uv[1] = FPoint2(span, 0);
        uv[2] = FPoint2(span, t);
        uv[3] = FPoint2(0, t);
    }
    else
    {
        FPoint3 u = B - A;
        const float length = u.Length();
        u = length > 0.0f ? u / length : u;
        // The cross product of the outward normal and the direction along the wall points up
        // within the wall's own plane, so a leaning wall is measured along its surface and not by
        // its vertical height.
        const FPoint3 w = n.CrossProduct(u);
        const float top = (D - A).Dot(w);
        uv[0] = FPoint2(0, 0);
        // Projecting all corners onto the same two axes keeps the texture unsheared where the top
        // is shorter than the bottom. A 6 m bottom with a scale of 2 ends at u = 3.
        uv[1] = FPoint2((B - A).Dot(u), 0);
        uv[2] = FPoint2((D - A).Dot(u), top);
        uv[3] = FPoint2((C - A).Dot(u), top);
        const FPoint2 s = MaterialUvScale(edge.m_material, edge.m_color);
        for (FPoint2& p : uv)
        {
            p.x /= s.x;
            p.y /= s.y;
        }
    }
    // A fan has to go round the outline, so the top corners swap places: D, above the end, comes
    // before C.
    const FPoint3 p[4] = {A, B, D, C};
    AddPiece(mesh, p, n, uv);
}

// A door stands on the floor, so the element's begin is not used. Above its top the edge's own
// wall continues; when the door fills the whole height that strip has no area and AddWallSection
// drops it.
void koBuilding3d::AddDoor(const koEdge& edge, const EdgeElement& element, const FLine3& quad)
{
    const float t = std::clamp(element.m_end, 0.0f, 1.0f);
    const FPoint3 p[4] = {QuadP(quad, 0), QuadQ(quad, 0), QuadQ(quad, t), QuadP(quad, t)};
    const FPoint3 n = PlaneNormal(p[0], p[1], p[2]);
    if (n.LengthSquared() > 0.5f && Finite(n))
    {
        static const FPoint2 uv[4] = {FPoint2(0, 0), FPoint2(1, 0), FPoint2(1, 1), FPoint2(0, 1)};
        AddPiece(FindMatMesh(&DoorName, edge.m_color, koMeshBase::TriangleFan), p, n, uv);
    }
    AddWallSection(edge, false, quad, t, 1.0f, -1);
}

// Splits the height into wall, pane and wall. With a begin of 0.3 and an end of 0.8 the wall
// covers 0 to 0.3 and 0.8 to 1, and the pane what lies between.
void koBuilding3d::AddWindow(const koEdge& edge, const EdgeElement& element, const FLine3& quad)
{
    float b = std::clamp(element.m_begin, 0.0f, 1.0f);
    float t = std::clamp(element.m_end, 0.0f, 1.0f);
    // The pieces assume begin below end, so reversed data is put in order first.
    if (t < b)
        std::swap(b, t);
    AddWallSection(edge, false, quad, 0, b, -1);
    AddWallSection(edge, false, quad, t, 1.0f, -1);
    const FPoint3 p[4] = {QuadP(quad, b), QuadQ(quad, b), QuadQ(quad, t), QuadP(quad, t)};
    const FPoint3 n = PlaneNormal(p[0], p[1], p[2]);
    // Leaves out the pane alone: the wall strips have already been added, which is right for a
    // window whose begin equals its end.
    if (!(n.LengthSquared() > 0.5f) || !Finite(n))
        return;
    static const FPoint2 uv[4] = {FPoint2(0, 0), FPoint2(1, 0), FPoint2(1, 1), FPoint2(0, 1)};
    AddPiece(FindMatMesh(&WindowName, edge.m_color, koMeshBase::TriangleFan), p, n, uv);
}

// Draws a white frame one unit out from the wall, four lines joining it to the wall's corners, and
// a red frame just inside the white one. For a wall without area the normal is zero, which is
// finite, so the marker then lies on the wall itself.
void koBuilding3d::AddEdgeMarker(const koEdge& edge, const FLine3& quad)
{
    (void)edge;
    const FPoint3 r[4] = {quad[0], quad[1], quad[3], quad[2]};
    FPoint3 n = PlaneNormal(quad[0], quad[1], quad[3]);
    if (!Finite(n))
        return;
    koMesh* white = FindMatMesh(&PlainName, RGBi(255, 255, 255), koMeshBase::LineStrip);
    // The fifth vertex repeats the first, which closes the strip into a ring.
    int ring[5];
    for (int k = 0; k < 5; k++)
        ring[k] = white->AddVertex(r[k % 4] + n);
    white->AddShortFan(ring[0], ring[1], ring[2], ring[3], ring[4]);
    for (int k = 0; k < 4; k++)
    {
        const int a = white->AddVertex(r[k]);
        const int b = white->AddVertex(r[k] + n);
        white->AddLine(a, b);
    }
    // The red frame sits slightly nearer to the wall, so the two rings do not cover each other.
    n *= 0.95f;
    koMesh* red = FindMatMesh(&PlainName, RGBi(255, 0, 0), koMeshBase::LineStrip);
    for (int k = 0; k < 5; k++)
        ring[k] = red->AddVertex(r[k % 4] + n);
    red->AddShortFan(ring[0], ring[1], ring[2], ring[3], ring[4]);
}

// False means that no material was found for the picture, and callers then build the edge as an
// ordinary wall. A wall without area still returns true, as the fallback would have nothing to
// draw either.
bool koBuilding3d::AddFacade(const koEdge& edge, const FLine3& quad, int repeat)
{
    const koString path = LocateDataName((koString("BuildingModels/") + edge.m_facade).c_str());
    const int material = path.IsEmpty() ? -1 : SharedStructureMaterials.GetFacadeMaterial(path);
    if (material < 0)
    {
        GlobalLog.Logf(" Couldn't find facade texture '%s'\n", edge.m_facade.c_str());
        return false;
    }
    const FPoint3 n = PlaneNormal(quad[0], quad[1], quad[3]);
    if (!(n.LengthSquared() > 0.5f) || !Finite(n))
        return true; // found, but the wall has no area: nothing to draw
    MatMesh m;
    m.material = material;
    m.primitive = koMeshBase::TriangleFan;
    // The facade gets a mesh of its own, which bypasses the lookups and the plan; that is why
    // PlanLevel does not count edges with a facade.
    m.mesh = new koMesh(koMeshBase::TriangleFan, koMeshBase::Normals | koMeshBase::TexCoords, 6, BufferMesh());
    _meshes.push_back(m);
    const FPoint3 p[4] = {quad[0], quad[1], quad[3], quad[2]};
    // The picture spans the width once and repeats upwards, once per story when the quad covers
    // several.
    const FPoint2 uv[4] = {FPoint2(0, 0), FPoint2(1, 0), FPoint2(1, float(repeat)), FPoint2(0, float(repeat))};
    AddPiece(m.mesh, p, n, uv);
    return true;
}

// Lays a horizontal polygon in the first drawn edge's material, at the heights the outline
// carries. Texture coordinates come from x and z, so neighbouring polygons of one material line
// up.
void koBuilding3d::AddFlatPolygon(const FLine3& outline, const LevelOutline& level)
{
    if (level.edges.empty() || outline.GetSize() < 3)
        return;
    const koEdge& first = *level.edges[0];
    koMesh* mesh = FindMatMesh(first.m_material, first.m_color, koMeshBase::Triangles);
    const FPoint2 s = MaterialUvScale(first.m_material, first.m_color);
    const FPoint3 up(0, 1, 0);
    const int n = outline.GetSize();
    if (n <= 4)
    {
        int i[4] = {0, 0, 0, 0};
        for (int k = 0; k < n; k++)
            i[k] = mesh->AddVertexWithNormalUV(outline[k], up, FPoint2(outline[k].x / s.x, outline[k].z / s.y));
        // Splits a quad along the diagonal from corner 0 to corner 2, with shared vertices.
        mesh->AddTri(i[0], i[1], i[2]);
        if (n > 3)
            mesh->AddTri(i[2], i[3], i[0]);
        return;
    }
    FLine2 plan, triangles;
    for (const FPoint3& p : outline)
        plan.PushBack(FPoint2(p.x, p.z));
    PolygonTriangulator::Triangulate2D(plan, triangles);
    // The triangulator works in two dimensions and returns no heights, so the first corner's
    // height serves for the whole polygon.
    const float y = outline[0].y;
    for (int t = 0; t + 2 < triangles.GetSize(); t += 3)
    {
        int i[3];
        for (int k = 0; k < 3; k++)
        {
            const FPoint2& c = triangles[t + k];
            i[k] = mesh->AddVertexWithNormalUV(FPoint3(c.x, y, c.y), up, FPoint2(c.x / s.x, c.y / s.y));
        }
        // The last two corners are swapped to turn the triangulator's winding round; the roof
        // faces in MakeFelkelRoof do the same.
        mesh->AddTri(i[0], i[2], i[1]);
    }
}

// Builds one wall per edge over all stories at once. The quad describes a single story, and the
// upper fraction passed to AddWallSection is the story count, so 3 stories of 3 m reach 9 m.
void koBuilding3d::CreateRegularLevelWalls(const LevelOutline& level, float base, int markedEdge)
{
    const koLevel& data = *level.level;
    const int E = level.Count();
    const float story = level.storyHeight;
    const int stories = data.m_storyCount;
    FLine3 bottom = level.outline;
    for (int i = 0; i < E; i++)
        bottom[i].y = base;
    for (int e = 0; e < E; e++)
    {
        const koEdge& edge = *level.edges[e];
        const int next = (e + 1) % E;
        FPoint3 topE = bottom[e] + FPoint3(0, story, 0), topN = bottom[next] + FPoint3(0, story, 0);
        FLine3 quad = MakeQuad(bottom[e], bottom[next], topE, topN);
        if (!edge.m_facade.IsEmpty())
        {
            // A facade needs the real top: the quad already covers one story, so it rises by the
            // remaining stories - 1.
            const FPoint3 raise(0, (stories - 1) * story, 0);
            quad[2] = topE + raise;
            quad[3] = topN + raise;
            if (AddFacade(edge, quad, stories))
                continue;
            // Without a facade the quad must be one story high again, because the wall below
            // multiplies it by the story count.
            quad[2] = topE;
            quad[3] = topN;
        }
        AddWallSection(edge, true, quad, 0, float(stories), float(edge.CountElementsOfType(WFT_WINDOW)));
        // Marks each story separately. Moving the quad up is harmless here, as the wall has
        // already been added.
        if (e == markedEdge)
            for (int s = 0; s < stories; s++)
            {
                AddEdgeMarker(edge, quad);
                for (int k = 0; k < 4; k++)
                    quad[k].y += story;
            }
    }
}

// Moves each corner up along the line in which the planes of its two edges meet, by exactly one
// story in height. Corners between two vertical edges go straight up, and the whole top stays
// level if the bottom was.
void koBuilding3d::ComputeStoryTop(const LevelOutline& level, const FLine3& bottom, FLine3& top)
{
    const int E = level.Count();
    const float story = level.storyHeight;
    top = bottom;
    for (int c = 0; c < E; c++)
    {
        const int prev = (c + E - 1) % E;
        const int prevSlope = level.edges[prev]->m_slope;
        const int slope = level.edges[c]->m_slope;
        const FPoint3 rise(0, story, 0);
        top[c] = bottom[c] + rise;
        if (prevSlope == 90 && slope == 90)
            continue;
        FPoint3 a = bottom[prev] - bottom[c], b = bottom[(c + 1) % E] - bottom[c];
        // An edge without length has no direction to turn a plane about, so the corner keeps its
        // vertical rise.
        if (!(a.Length() > 0.0f) || !(b.Length() > 0.0f))
            continue;
        a.ScaleToUnitLength();
        b.ScaleToUnitLength();
        FMat4x4 ra, rb;
        // The angles have opposite signs because a runs back along the previous edge while b runs
        // forward along this one; both turn the upward vector into the normal of their edge's
        // plane.
        ra.SetRotation(a, -prevSlope * kDegreesToRadians);
        rb.SetRotation(b, slope * kDegreesToRadians);
        FPoint3 na, nb;
        ra.TransformDirection(FPoint3(0, 1, 0), na);
        rb.TransformDirection(FPoint3(0, 1, 0), nb);
        // The cross product of the normals runs along the meeting line but may point either way,
        // so it is flipped to point upwards.
        FPoint3 d = na.CrossProduct(nb);
        if (d.y < 0)
            d = -d;
        // Parallel planes (or nearly so) have no meeting line: the corner stays vertical.
        if (!(d.y > 1e-4f * d.Length()) || !Finite(d))
            continue;
        // Scales the direction until its vertical part equals the story: for d = (0.5, 0.5, 0.5)
        // and a story of 3 the corner moves by (3, 3, 3).
        top[c] = bottom[c] + d * (story / d.y);
    }
}

// Lays the edge's elements side by side for one story, walking along bottom and top together. A
// facade that is found replaces all of them.
void koBuilding3d::CreateEdgeWalls(const LevelOutline& level, const FLine3& bottom, const FLine3& top, int e,
                                   bool marked)
{
    const int E = level.Count();
    const koEdge& edge = *level.edges[e];
    const int next = (e + 1) % E;
    FLine3 quad = MakeQuad(bottom[e], bottom[next], top[e], top[next]);
    FPoint3 ub = bottom[next] - bottom[e], ut = top[next] - top[e];
    const float L = ub.Length(), K = ut.Length();
    if (L > 0.0f)
        ub /= L;
    if (K > 0.0f)
        ut /= K;
    // Comes before the element loop, which overwrites the quad piece by piece.
    if (marked)
        AddEdgeMarker(edge, quad);
    if (!edge.m_facade.IsEmpty() && AddFacade(edge, quad, 1))
        return;
    // A zero-length edge has no wall to lay out.
    if (!(L > 0.0f) || !std::isfinite(L))
        return;
    // A negative width is a share of what the fixed widths leave. On a 10 m edge with 4 m fixed
    // and shares summing to -3, an element of -1 gets 6 * (-1 / -3) = 2 m and one of -2 gets 4 m.
    const float fixed = edge.SumFixedWidths();
    const float shares = edge.SumProportionalWidths();
    // Fixed widths longer than the edge leave nothing to share, not a negative rest.
    const float remaining = std::max(0.0f, L - fixed);
    float used = 0.0f;
    // The elements run from the data edge's first corner: on a reversed level that is the drawn
    // edge's end, so they are laid in reverse order.
    const int count = edge.NumElements();
    for (int i = 0; i < count && used < L; i++)
    {
        const EdgeElement& element = edge.GetElement(level.reversed ? count - 1 - i : i);
        float w = element.m_width >= 0.0f ? element.m_width
                                          : (shares < 0.0f ? remaining * (element.m_width / shares) : 0.0f);
        // Elements wider than what is left of the edge stop at its end.
        w = std::clamp(std::isfinite(w) ? w : 0.0f, 0.0f, L - used);
        used += w;
        quad[1] = quad[0] + ub * w;
        // The top advances in proportion to its own length, so both sides end together: with a 10
        // m bottom and a 6 m top, an element of 5 m takes 3 m of the top.
        quad[3] = quad[2] + ut * (w * K / L);
        switch (element.m_type)
        {
        case WFT_WALL:
        {
            float b = std::clamp(element.m_begin, 0.0f, 1.0f), t = std::clamp(element.m_end, 0.0f, 1.0f);
            if (t < b)
                std::swap(b, t);
            AddWallSection(edge, false, quad, b, t, -1);
            break;
        }
        case WFT_WINDOW:
            AddWindow(edge, element, quad);
            break;
        case WFT_DOOR:
            AddDoor(edge, element, quad);
            break;
        default:
            break;
        }
        // The end of this element becomes the start of the next one.
        quad[0] = quad[1];
        quad[2] = quad[3];
    }
}

// Tells whether b lies on a straight line between a and c, within 1 degree and seen from above.
// Coinciding neighbours give false.
bool koBuilding3d::IsStraightAngle(const FPoint3& a, const FPoint3& b, const FPoint3& c)
{
    FPoint3 u = a - b, v = c - b;
    u.y = v.y = 0;
    if (!(u.Length() > 0.0f) || !(v.Length() > 0.0f))
        return false;
    u.ScaleToUnitLength();
    v.ScaleToUnitLength();
    // Rounding can push the product of two unit vectors slightly past 1, where acos would return
    // NaN.
    const float cosine = std::clamp(u.Dot(v), -1.0f, 1.0f);
    return std::fabs(std::acos(cosine) * 57.295776f - 180.0f) < 1.0f;
}

namespace
{
// Snaps slopes to what the roof code distinguishes: 89 stays, 90 and above become vertical, and 0
// or less becomes flat.
int ClampSlope(int s)
{
    return s > 89 ? 90 : (s < 1 ? 0 : s);
}

// Compares coordinates exactly, so it depends on the triangulator returning the corners it was
// given unchanged. On -1 the caller gives up the roof.
int FindVertex(const FPoint3& p, const FLine3& points, const std::vector<int>& indices)
{
    for (int i = 0; i < points.GetSize(); i++)
        if (points[i] == p)
            return indices[i];
    GlobalLog.Print("FindVertex - vertex not found\n");
    return -1;
}

// One roof face, kept until every face is made.
struct RoofFace
{
    const koString* material = nullptr;
    RGBi colour;
    FLine3 points;
    FPoint3 normal;
    std::vector<FPoint2> uv;
    std::vector<int> triangles; // positions in points, three per triangle, in drawing order
};
} // namespace

namespace
{
// The walk around one roof face: its eave's material and colour and its points, each (x, height
// above the eaves, z), from the eave's start up around the face and down to the eave's end.
struct FaceWalk
{
    const koString* material = nullptr;
    RGBf colour;
    std::vector<SkelPoint> points;
};

// A shed: one sloped edge, every other one a wall, over an outline that lies wholly on the
// sloped edge's inner side. Its roof is that edge's plane over the whole footprint and the walls
// rise to it, which is what the skeleton gives whenever it can (walls that shut part of the
// footprint off from the one eave leave it no roof); the faces are made here directly.
bool ShedWalks(const LevelOutline& level, std::vector<FaceWalk>& walks)
{
    const FLine3& outline = level.outline;
    const int n = outline.GetSize();
    int sloped = -1;
    for (int e = 0; e < n; e++)
    {
        const int s = ClampSlope(level.edges[size_t(e)]->m_slope);
        if (s == 90)
            continue;
        // A second sloped edge or a flat one means this is no shed, and the skeleton has to make
        // the roof.
        if (s == 0 || sloped >= 0)
            return false;
        sloped = e;
    }
    PolyChecker checker;
    if (sloped < 0 || !checker.IsSimpleXZ(outline))
        return false;
    const FPoint3& a = outline[sloped];
    const FPoint3& b = outline[(sloped + 1) % n];
    double nx, nz;
    if (!InwardNormal(a, b, nx, nz))
        return false;
    // Metres of height per metre inwards from the eave: about 0.577 at 30 degrees, so a point 4 m
    // in is lifted by 2.31 m.
    const double rise = std::tan(ClampSlope(level.edges[size_t(sloped)]->m_slope) * double(kDegreesToRadians));
    std::vector<SkelPoint> lifted;
    for (int i = 0; i < n; i++)
    {
        // The distance of the corner from the eave's line, positive on the inner side.
        const double d = nx * (double(outline[i].x) - a.x) + nz * (double(outline[i].z) - a.z);
        if (d < -TolerantNumber::EPS)
            return false; // behind the eave: no plane of it covers that
        lifted.push_back(SkelPoint(outline[i].x, std::max(0.0, d) * rise, outline[i].z));
    }
    walks.clear();
    for (int j = 0; j < n; j++)
    {
        FaceWalk walk;
        walk.material = level.edges[size_t(j)]->m_material;
        walk.colour = ToFloat(level.edges[size_t(j)]->m_color);
        const int next = (j + 1) % n;
        const SkelPoint start(outline[j].x, 0, outline[j].z), end(outline[next].x, 0, outline[next].z);
        // The sloped face takes the lifted corners backwards from the eave's start. With n = 4 and
        // j = 1 that is 1, 0, 3, 2, so the last point is the eave's end, as MakeFelkelRoof
        // expects. The other edges get upright faces; where such a wall touches the eave its
        // lifted point equals the ground point and is dropped later.
        if (j == sloped)
            for (int k = 0; k < n; k++)
                walk.points.push_back(lifted[size_t((j - k + n) % n)]);
        else
            walk.points = {start, lifted[size_t(j)], lifted[size_t(next)], end};
        walks.push_back(std::move(walk));
    }
    return true;
}
} // namespace

// Returns the roof's height above its eaves, or -1 on failure. Faces come from ShedWalks or else
// from the straight skeleton, are cleaned, textured and triangulated, and enter the meshes at the
// very end. CreateGeometry can therefore lay a flat roof after a failure without removing
// anything.
float koBuilding3d::MakeFelkelRoof(const LevelOutline& level)
{
    const FLine3& outline = level.outline;
    const int n = outline.GetSize();
    PolyChecker checker;
    if (n < 3 || !checker.IsClockwiseXZ(outline))
        return -1.0f;
    std::vector<FaceWalk> walks;
    if (!ShedWalks(level, walks))
    {
        ContourList contours(1);
        Contour& contour = contours[0];
        for (int i = 0; i < n; i++)
        {
            const FPoint3& cur = outline[i];
            const FPoint3& next = outline[(i + 1) % n];
            const FPoint3& prev = outline[(i + n - 1) % n];
            const koEdge& edge = *level.edges[i];
            const int s = ClampSlope(edge.m_slope);
            const int sp = ClampSlope(level.edges[(i + n - 1) % n]->m_slope);
            const RGBf colour = ToFloat(edge.m_color);
            // Two edges in one line with different slopes would have parallel eaves and no corner
            // between them, so a link 1 cm long is put in. It goes inwards when the previous slope
            // is the smaller and outwards otherwise, and in both cases the link carries the
            // smaller slope.
            if (s != sp && IsStraightAngle(prev, cur, next))
            {
                float dx = next.x - cur.x, dz = next.z - cur.z;
                const float length = std::sqrt(dx * dx + dz * dz);
                if (length > 0.0f)
                {
                    dx /= length;
                    dz /= length;
                }
                ContourEdge step = sp < s ? ContourEdge(SkelPoint(cur.x + 0.01 * dz, 0, cur.z - 0.01 * dx), sp * kDegreesToRadians)
                                          : ContourEdge(SkelPoint(cur.x - 0.01 * dz, 0, cur.z + 0.01 * dx), s * kDegreesToRadians);
                step.material = edge.m_material;
                step.colour = colour;
                contour.push_back(step);
            }
            // A contour point describes the edge that starts at it, so it takes this edge's slope,
            // material and colour.
            ContourEdge corner(SkelPoint(cur.x, 0, cur.z), s * kDegreesToRadians);
            corner.material = edge.m_material;
            corner.colour = colour;
            contour.push_back(corner);
        }
        koStraightSkeleton skeleton;
        if (skeleton.BuildSkeleton(contours).empty())
            return -1.0f;
        const std::list<SkelArc> arcs = skeleton.CompleteWingedEdgeStructure(contours);
        if (arcs.empty())
            return -1.0f;
        const Contour& c = contours[0];
        const int m = int(c.size());
        std::vector<const SkelVertex*> walk;
        for (int j = 0; j < m; j++)
        {
            // A contour edge without an arc of its own has no face, so it is skipped without
            // failing the roof.
            const SkelArc* eave = FindEaveArc(arcs, c[j].point, c[(j + 1) % m].point);
            if (!eave)
                continue;
            if (!WalkSkeletonFace(*eave, arcs.size(), walk))
            {
                GlobalLog.Print("MakeFelkelRoof - Roof geometry too complex - giving up\n");
                return -1.0f;
            }
            FaceWalk face;
            face.material = c[j].material;
            face.colour = c[j].colour;
            for (const SkelVertex* v : walk)
                face.points.push_back(v->point);
            walks.push_back(std::move(face));
        }
    }
    // Skeleton heights count from the eaves, and the eaves lie at the height stored in the
    // footprint, not at the base that CreateGeometry sums up.
    const float base = outline[0].y;
    float roofHeight = 0.0f;
    std::vector<RoofFace> faces;
    for (const FaceWalk& walk : walks)
    {
        RoofFace face;
        face.material = walk.material;
        // Must give back the edge's original integers, since the colour is part of the mesh key:
        // 128 becomes 128.5 and is cut to 128, and 255 becomes 255.999 and is cut to 255.
        face.colour = RGBi(short(walk.colour.r * 255.999f), short(walk.colour.g * 255.999f),
                           short(walk.colour.b * 255.999f));
        // A point the face already holds, within the skeleton's tolerance, is dropped: points a
        // hair apart (a split's pair of vertices, events at one height) would leave the ear
        // clipper corners of no area that it cannot cut off.
        std::vector<SkelPoint> kept;
        for (const SkelPoint& v : walk.points)
        {
            const FPoint3 p(float(v.x), base + float(v.y), float(v.z));
            if (!Finite(p))
                return -1.0f;
            // The tolerant comparison ignores differences that are mere noise from the skeleton.
            if (TolerantNumber(v.y) > TolerantNumber(roofHeight))
                roofHeight = float(v.y);
            const bool repeated = std::any_of(kept.begin(), kept.end(), [&v](const SkelPoint& q) { return q == v; });
            if (!repeated)
            {
                kept.push_back(v);
                face.points.PushBack(p);
            }
        }
        const int k = face.points.GetSize();
        if (k < 3)
            continue; // a zero-area face
        const FPoint3& p0 = face.points[0];
        // The first point is the eave's start and the last its end, so the normal comes from the
        // eave and the first side going up, and points out of the roof.
        const FPoint3 normal = PlaneNormal(face.points[1], p0, face.points[k - 1]);
        if (!(normal.LengthSquared() > 0.5f) || !Finite(normal))
            continue;
        face.normal = normal;
        // The texture runs along the eave and, at right angles to it, up the slope, both measured
        // in metres from the eave's start.
        FPoint3 u = face.points[k - 1] - p0;
        u.ScaleToUnitLength();
        const FPoint3 w = normal.CrossProduct(u);
        const FPoint2 s = MaterialUvScale(face.material, face.colour);
        for (const FPoint3& p : face.points)
            face.uv.push_back(FPoint2(u.Dot(p - p0) / s.x, w.Dot(p - p0) / s.y));
        // Lay the face flat to cut it into triangles; a face that is already horizontal stays.
        FLine3 flat = face.points;
        const float h = std::sqrt(normal.x * normal.x + normal.z * normal.z);
        if (h > 1e-6f)
            for (FPoint3& p : flat)
            {
                const FPoint3 q = p;
                // A rotation that carries the normal onto the y axis. All points of the face end
                // up at one height, and x and z hold its true shape, with lengths and winding
                // kept.
                p = FPoint3(normal.x * normal.y / h * q.x - h * q.y + normal.y * normal.z / h * q.z,
                            normal.x * q.x + normal.y * q.y + normal.z * q.z,
                            -normal.z / h * q.x + normal.x / h * q.z);
            }
        FLine3 triangles;
        PolygonTriangulator::TriangulateXZ(flat, triangles);
        std::vector<int> positions(static_cast<size_t>(k), 0);
        for (int i = 0; i < k; i++)
            positions[size_t(i)] = i;
        for (int t = 0; t + 2 < triangles.GetSize(); t += 3)
        {
            // The triangles come back as coordinates of the flattened face, so they are looked up
            // there; the positions found are equally valid for the points in space.
            const int a = FindVertex(triangles[t], flat, positions);
            const int b = FindVertex(triangles[t + 1], flat, positions);
            const int d = FindVertex(triangles[t + 2], flat, positions);
            if (a < 0 || b < 0 || d < 0)
                return -1.0f;
            face.triangles.insert(face.triangles.end(), {a, d, b});
        }
        faces.push_back(std::move(face));
    }
    // Every face made: only now do they go into the meshes, so a failed roof leaves nothing.
    // Each mesh is first sized for all the faces it takes: through the plan when it is not yet
    // asked for, directly when it already is.
    struct Size
    {
        koMesh* mesh;
        int vertices;
        int indices;
    };
    std::vector<Size> sizes;
    for (const RoofFace& face : faces)
    {
        const int vertices = face.points.GetSize(), indices = int(face.triangles.size());
        const Lookup* asked = FindLookup(face.material, face.colour, koMeshBase::Triangles);
        if (!asked)
        {
            Plan(face.material, face.colour, koMeshBase::Triangles, vertices, indices, 0);
            continue;
        }
        // Different keys can share one mesh, so sizes are summed per mesh and each is reserved
        // once.
        auto known = std::find_if(sizes.begin(), sizes.end(), [asked](const Size& s) { return s.mesh == asked->mesh; });
        if (known == sizes.end())
            known = sizes.insert(sizes.end(), Size{asked->mesh, 0, 0});
        known->vertices += vertices;
        known->indices += indices;
    }
    for (const Size& size : sizes)
        size.mesh->Reserve(size.vertices, size.indices);
    for (const RoofFace& face : faces)
    {
        koMesh* mesh = FindMatMesh(face.material, face.colour, koMeshBase::Triangles);
        std::vector<int> index;
        // Faces do not share vertices, because each needs its own normal and texture coordinates.
        for (int i = 0; i < face.points.GetSize(); i++)
            index.push_back(mesh->AddVertexWithNormalUV(face.points[i], face.normal, face.uv[size_t(i)]));
        for (size_t t = 0; t + 2 < face.triangles.size(); t += 3)
            mesh->AddTri(index[size_t(face.triangles[t])], index[size_t(face.triangles[t + 1])],
                         index[size_t(face.triangles[t + 2])]);
    }
    return roofHeight;
}

// Sets the origin that BuildNode moves the container to; the meshes are built relative to it.
// Without a height field x and z stay 0.
void koBuilding3d::ComputeGroundCenter(const koHeightField3d* heightField)
{
    float base = FindLowestBaseAltitude(heightField);
    DPoint2 c(0, 0);
    GetExtentCenter(c);
    _center = FPoint3(0, 0, 0);
    if (heightField)
    {
        heightField->GetConverter().EarthToGround(c, _center.x, _center.z);
        // No footprint point over ground: the centre's own ground, else 0.
        float ground = 0.0f;
        if (base - m_elevationOffset >= 1e9f)
            base = (heightField->HeightAtWorldPoint(_center, ground, false, 0) ? ground : 0.0f) + m_elevationOffset;
    }
    else
        base = m_elevationOffset;
    // An absolute elevation is used as the altitude itself, and the ground found above is ignored.
    _center.y = m_absolute ? m_elevationOffset : base;
}

// Works in phases: place the centre, check all levels, plan the sizes, build from the bottom up,
// hand over. On success _geom is overwritten, so an earlier geom must have been dropped before the
// call, as BuildNode does.
bool koBuilding3d::CreateGeometry(const koHeightField3d* heightField)
{
    ComputeGroundCenter(heightField);
    if (m_levels.IsEmpty())
        return false;
    {
        PolyChecker checker;
        const FLine3& first = m_levels[0]->m_localFootprint;
        if (first.GetSize() < 3 || !checker.IsSimpleXZ(first))
            return false;
    }
    // With -1 left in place, no level or edge matches and nothing is marked.
    int markedLevel = -1, markedEdge = -1;
    GetValueInt("level", markedLevel);
    GetValueInt("edge", markedEdge);
    std::vector<LevelOutline> levels(static_cast<size_t>(NumLevels()));
    // The last level counts as a roof when there are at least two, so a single level keeps its
    // walls as given.
    for (int i = 0; i < NumLevels(); i++)
        if (!MakeLevelOutline(*m_levels[i], levels[size_t(i)], NumLevels() >= 2 && i == NumLevels() - 1))
        {
            GlobalLog.Logf("Building level %d cannot be drawn (outline or stories)\n", i);
            ClearMeshes(); // a failed building leaves no meshes behind
            return false;
        }
    ForgetLookups();
    // The whole building is planned before the first mesh is asked for, because a mesh takes its
    // planned size at the first request.
    for (const LevelOutline& level : levels)
        PlanLevel(level);
    float base = 0.0f;
    for (int i = 0; i < NumLevels(); i++)
    {
        const koLevel& data = *m_levels[i];
        const LevelOutline& level = levels[size_t(i)];
        const int E = level.Count();
        // The stored index refers to the data's edge order, which may be the reverse of the drawn
        // one.
        const int marked = i == markedLevel ? level.DrawnEdge(markedEdge) : -1;
        if (level.form == LevelForm::FlatRoof)
            AddFlatPolygon(level.outline, level);
        else if (level.form == LevelForm::RegularWalls)
        {
            CreateRegularLevelWalls(level, base, marked);
            base += data.m_storyCount * level.storyHeight;
        }
        else if (level.form == LevelForm::SkeletonRoof)
        {
            const float h = MakeFelkelRoof(level);
            if (h < 0.0f)
            {
                // The failed roof added nothing to the meshes, so the flat one can go in directly;
                // base stays as it was.
                GlobalLog.Print("Failed to make Felkel roof - reverting to flat roof\n");
                AddFlatPolygon(level.outline, level);
            }
            else
                base += h;
        }
        else
        {
            AddFlatPolygon(level.outline, level);
            FLine3 bottom = level.outline, top;
            for (int s = 0; s < data.m_storyCount; s++)
            {
                // Each story starts from the level's own footprint, not from the top of the story
                // below; only the height advances, by one story height per turn.
                for (int k = 0; k < E; k++)
                    bottom[k].y = base;
                ComputeStoryTop(level, bottom, top);
                for (int e = 0; e < E; e++)
                    CreateEdgeWalls(level, bottom, top, e, e == marked);
                base += level.storyHeight;
            }
            // The top left over from the last story closes the level; with no stories there would
            // be none to use.
            if (level.capped && data.m_storyCount > 0)
                AddFlatPolygon(top, level);
        }
    }
    _geom = new koGeom;
    _geom->SetNodeName("building-geom");
    _geom->SetMaterials(SharedStructureMaterials.GetMaterials());
    for (MatMesh& m : _meshes)
    {
        // The geom takes the mesh, and the reference held by the list is then released.
        _geom->AddMesh(m.mesh, m.material);
        m.mesh->Release();
        m.mesh = nullptr;
    }
    _meshes.clear(); // the node holds them now
    ForgetLookups();
    if (_highlight && _container)
    {
        // The old sphere no longer fits the new geometry, so it is replaced, keeping whether it
        // was shown.
        const bool shown = _highlight->IsShown();
        _container->RemoveChild(_highlight);
        _highlight->DropNative();
        FSphere sphere;
        _geom->ComputeBoundSphere(sphere, false);
        _highlight = CreateBoundSphereGeom(sphere, 24);
        _container->AddChild(_highlight);
        _highlight->SetShown(shown);
    }
    return true;
}

// Builds or rebuilds the node. An existing container is reused, so whatever refers to it stays
// valid. On failure the container remains, without a geom.
bool koBuilding3d::BuildNode(koStructureTerrain* terrain)
{
    // Must come first, because the builders look up their materials in the shared array.
    InitializeSharedMaterials();
    if (_container)
        DropGeometry();
    else
    {
        _container = new koTransform;
        _container->SetNodeName("building container");
    }
    if (!CreateGeometry(terrain ? terrain->GetStructureHeightField() : nullptr))
    {
        ClearMeshes();
        return false;
    }
    _container->AddChild(_geom);
    // The vertices are relative to the centre, so this translation puts the building in its place
    // on the terrain.
    _container->SetTranslation(_center);
    return true;
}

// Without a container there can still be meshes in the list, which are released. Otherwise the
// geom goes first and then the container.
void koBuilding3d::ReleaseNode()
{
    if (!_container)
    {
        ClearMeshes();
        return;
    }
    DropGeometry();
    DropContainer();
    // The sphere hung under the container that was just dropped, so the pointer must not be used
    // again.
    _highlight = nullptr;
}

// Makes the sphere when it is first switched on, which needs a finished build; before that the
// call does nothing. Switching off merely hides it, and CreateGeometry refits it on a rebuild.
void koBuilding3d::SetHighlight(bool on)
{
    if (on && !_highlight && _geom && _container)
    {
        FSphere sphere;
        _geom->ComputeBoundSphere(sphere, false);
        _highlight = CreateBoundSphereGeom(sphere, 24);
        _container->AddChild(_highlight);
    }
    if (_highlight)
        _highlight->SetShown(on);
}
