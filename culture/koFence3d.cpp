// SPDX-License-Identifier: MIT
#include "culture/koFence3d.h"

#include "culture/CultureDataNames.h"
#include "culture/koMaterialDescriptorArray3d.h"
#include "culture/koStructureTerrain.h"
#include "geodata/DebugLog.h"
#include "geodata/LocalCoordConverter.h"
#include "geodata/PolygonTriangulator.h"
#include "geodata/koHeightField.h"
#include "geodata/koMatrix.h"
#include "scene/koGeom.h"
#include "scene/koGroup.h"
#include "scene/koMaterialArray.h"
#include "scene/koMesh.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// Turns a fence's path and parameters into the meshes of one geometry node. BuildNode makes or
// empties the node, then CreateFenceGeometry drops the path onto the ground, spaces posts along
// it, and hands the post line to the builders for arms, wires, panels or an extruded profile. The
// builders share the side vectors that offset points sideways from the line, and each passes its
// finished mesh to AddMesh. The ground path and its highest level stay in members after the build,
// because Lift and SetHighlight read them. The node must therefore exist before a builder runs,
// and the ground path must be filled before the highlight is drawn.
const RGBf kWhite(1.0f, 1.0f, 1.0f);
const float kDegrees = 0.017453292f;

// A zero vector comes back as zero instead of being divided by its length, so coinciding points
// give no offset rather than NaN coordinates.
FPoint3 Unit(const FPoint3& v)
{
    const float length = v.Length();
    return length > 0.0f ? v * (1.0f / length) : FPoint3(0, 0, 0);
}

bool Finite(const FPoint3& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// The material of the name (of the type first, when one is given); a name that has no material
// (unknown, or its texture is missing) draws in "Plain" rather than without a material.
int FenceMaterial(const koString& name, int type = -1)
{
    int index = SharedStructureMaterials.GetMaterialIndex(name, kWhite, type);
    // A miss with a given type is tried again with type -1 before "Plain" is used. The result can
    // still be negative when "Plain" has no material either.
    if (index < 0 && type != -1)
        index = SharedStructureMaterials.GetMaterialIndex(name, kWhite, -1);
    if (index < 0)
        index = SharedStructureMaterials.GetMaterialIndex(koString("Plain"), kWhite, -1);
    return index;
}

// Metres along the texture: a length over the scale (the length itself without a scale).
float Repeats(float length, float scale)
{
    // A length of 6 at scale 3 gives 2 repeats. The callers test a vertical scale of -1
    // themselves, before they come here, because it means one stretch of the texture and not a
    // division.
    return scale != 0.0f && std::isfinite(scale) ? length / scale : length;
}
} // namespace

// The segment's direction turned a quarter in the ground plane: a segment along +x gives +z, the
// side that the post extensions call "right". The rise from a to b is left out, so the vector
// stays horizontal, and it is zero when the points differ in height alone.
FPoint3 SegmentSideVector(const FPoint3& a, const FPoint3& b)
{
    return Unit(FPoint3(-(b.z - a.z), 0.0f, b.x - a.x));
}

// Adds the side vectors of the two segments and lengthens the result, so that a strip offset by it
// keeps its width around the corner. At a right-angled corner c is 0, the half angle is 45 degrees
// and the factor is about 1.41. The result is therefore not a unit vector in general.
FPoint3 CornerMiterVector(const FPoint3& prev, const FPoint3& cur, const FPoint3& next, float& factor)
{
    factor = 1.0f;
    const FPoint3 d1 = Unit(cur - prev), d2 = Unit(next - cur);
    // The cosine of the angle between the two segments at cur: -1 when the line runs straight on,
    // 0 at a right angle, 1 when it doubles back.
    const float c = -(d1.x * d2.x + d1.y * d2.y + d1.z * d2.z);
    const FPoint3 v(-(d1.z + d2.z), 0.0f, d1.x + d2.x);
    if (v.Length() < 1e-6f) // a U-turn: the two directions cancel
        return SegmentSideVector(prev, cur);
    const FPoint3 u = Unit(v);
    // Near a straight line the factor would be about 1 anyway. Near a reversal it would pass 8 and
    // grow without bound, throwing the corner far out, so the unit vector is used in both cases.
    if (c <= -0.97f || c >= 0.97f)
        return u;
    factor = 1.0f / std::sin(std::acos(c) / 2.0f);
    return u * factor;
}

// The two end points take the side of their one segment, inner points the mitre of both
// neighbours. A line of fewer than two points, or an index outside it, gives zero.
FPoint3 PointSideVector(const FLine3& points, int i)
{
    const int n = points.GetSize();
    if (n < 2 || i < 0 || i >= n)
        return FPoint3(0, 0, 0);
    if (i == 0)
        return SegmentSideVector(points[0], points[1]);
    if (i == n - 1)
        return SegmentSideVector(points[n - 2], points[n - 1]);
    // Needed for the call but not used further: the returned vector already contains the factor.
    float factor;
    return CornerMiterVector(points[i - 1], points[i], points[i + 1], factor);
}

koFence3d::koFence3d() = default;

koFence3d::~koFence3d()
{
    ReleaseNode();
}

koNode* koFence3d::GetVisualNode() const
{
    return _geometry;
}

// Takes over the caller's reference: after the call the mesh is held by the geometry node alone,
// so a builder must finish filling the mesh first. _geometry must not be null here.
void koFence3d::AddMesh(koMesh* mesh, int materialIndex)
{
    _geometry->AddMesh(mesh, materialIndex);
    mesh->Release();
}

// A rebuild keeps the existing node and replaces its meshes, so the groups that hold the node need
// not be touched. Without a terrain the fence is built at height 0.
bool koFence3d::BuildNode(koStructureTerrain* terrain)
{
    // Read before ClearGeometry, which sets _highlight to null; otherwise a highlighted fence
    // would lose its outline in a rebuild.
    const bool highlighted = _highlight != nullptr;
    if (_geometry)
        ClearGeometry();
    else
    {
        InitializeSharedMaterials();
        _geometry = new koGeom;
        _geometry->SetNodeName("Fence");
        _geometry->SetMaterials(SharedStructureMaterials.GetMaterials());
    }
    CreateFenceGeometry(terrain ? terrain->GetStructureHeightField() : nullptr);
    // Comes after the geometry because the outline is drawn from the new ground path and top
    // level.
    if (highlighted)
        SetHighlight(true);
    _built = true;
    return true;
}

void koFence3d::ClearGeometry()
{
    // Takes the first mesh out until none is left; the break ends the loop if the node refuses to
    // give one up, which would otherwise repeat forever.
    if (_geometry)
        while (_geometry->MeshCount() > 0)
            if (!_geometry->RemoveMesh(_geometry->MeshAt(0)))
                break;
    // The highlight mesh was among those removed, so the pointer must not outlive them.
    _highlight = nullptr;
    _built = false;
}

void koFence3d::ReleaseNode()
{
    if (!_geometry)
        return;
    ClearGeometry();
    // Each removal moves the next parent to place 0. The node is taken out of every group before
    // it is dropped, so that no group keeps a pointer to it.
    while (koGroup* parent = _geometry->ParentAt(0))
        if (!parent->RemoveChild(_geometry))
            break;
    _geometry->DropNative();
    _geometry = nullptr;
}

// Stores the parameters and, if need be, loads the profile; the meshes stay as they are until the
// next BuildNode.
void koFence3d::AssignParams(const FenceParams& params)
{
    // Compared before m_params is overwritten, since the old profile name is lost afterwards.
    const bool reload = params.m_connectType == FCT_PROFILE && params.m_connectProfile != m_params.m_connectProfile;
    m_params = params;
    if (reload)
        LoadConnectProfile();
}

void koFence3d::LoadConnectProfile()
{
    // Remembered even when the file turns out to be missing, so that CreateFenceGeometry does not
    // search for the same name again at each build.
    _profileName = m_params.m_connectProfile;
    const koString path = LocateDataName((koString("BuildingData/") + m_params.m_connectProfile).c_str());
    if (path.IsEmpty() || m_params.m_connectProfile.IsEmpty())
    {
        if (!m_params.m_connectProfile.IsEmpty())
            GlobalLog.Logf("Fence profile '%s' not found.\n", m_params.m_connectProfile.c_str());
        // An empty profile makes AddProfileConnection return without drawing, so the previous
        // profile does not linger under the new name.
        _profile.Empty();
        return;
    }
    if (!LoadProfileFromSHP(path.c_str(), _profile))
        GlobalLog.Logf("Couldn't read fence profile '%s'.\n", path.c_str());
}

// How far a top edge must rise above its usual height to be level along the whole fence: with the
// highest path point at 10 and p at 8, the lift is 2. The thick panel, the profile and the
// highlight use it; posts, wires and the flat panel follow the ground.
float koFence3d::Lift(const FPoint3& p) const
{
    return m_params.m_constantTop ? _topLevel - p.y : 0.0f;
}

// Works in a fixed order: ground path, top level, profile, posts, then whatever hangs between the
// posts. Each step reads what the earlier ones left in the members.
void koFence3d::CreateFenceGeometry(const koHeightField3d* field)
{
    const FenceParams& fp = m_params;
    // The ground path: repeated (or unusable) points dropped, so every segment has a direction.
    _groundPath.Empty();
    for (const DPoint2& earth : m_path)
    {
        FPoint3 p;
        if (field)
            field->EarthToGroundPoint(earth, p, 3, false);
        else
        {
            WorldConverter.EarthToGround(earth, p.x, p.z);
            p.y = 0.0f;
        }
        if (!Finite(p))
            continue;
        const int n = _groundPath.GetSize();
        // Measured in the ground plane against the last point kept, so points that differ in
        // height alone count as repeated. The end of a closed fence may still coincide with its
        // start, as these are not neighbours in the list.
        if (n && std::hypot(p.x - _groundPath[n - 1].x, p.z - _groundPath[n - 1].z) < 1e-4f)
            continue;
        _groundPath.PushBack(p);
    }
    const int n = _groundPath.GetSize();
    _topLevel = -1e8f;
    for (const FPoint3& p : _groundPath)
        _topLevel = std::max(_topLevel, p.y);
    // Catches a profile that AssignParams did not load, for example when the connection type
    // changed but the name did not.
    if (fp.m_connectType == FCT_PROFILE && _profileName != fp.m_connectProfile)
        LoadConnectProfile();

    // Posts.
    _posts.Empty();
    // Without posts the path points themselves carry the connection, with no points added between
    // them.
    if (fp.m_postType == "none")
        _posts = _groundPath;
    else if (n > 0)
    {
        double length = 0.0;
        for (int i = 0; i + 1 < n; i++)
            length += std::hypot(_groundPath[i + 1].x - _groundPath[i].x, _groundPath[i + 1].z - _groundPath[i].z);
        // A spacing of zero, below zero or so small that the fence would get more posts than
        // kMaxFencePosts is widened to the fence's length over that many.
        float spacing = fp.m_postSpacing;
        const float least = static_cast<float>(length / kMaxFencePosts);
        // Written as a negated comparison so that NaN is caught too. For a single point the
        // length, and with it the least spacing, is 0; the segment loop is then skipped and one
        // post is placed.
        if (!(spacing > 0.0f) || !std::isfinite(spacing) || spacing < least)
        {
            GlobalLog.Logf("Fence post spacing %g widened to %g m.\n", double(fp.m_postSpacing), double(least));
            spacing = least;
        }
        for (int i = 0; i + 1 < n; i++)
        {
            const FPoint3& a = _groundPath[i];
            const FPoint3& b = _groundPath[i + 1];
            const float segment = std::hypot(b.x - a.x, b.z - a.z);
            // Rounded down, then spread evenly: a 10 m segment at a spacing of 3 gets k = 3 and
            // steps of about 3.33 m. The limit is applied before the cast so that the quotient
            // fits an int, and a segment shorter than the spacing still gets one step.
            int k = spacing > 0.0f ? static_cast<int>(std::min(segment / spacing, float(kMaxFencePosts))) : 1;
            k = std::max(k, 1);
            const FPoint3 step = (b - a) * (1.0f / float(k));
            for (int j = 0; j < k; j++)
            {
                FPoint3 q = a + step * float(j);
                // Posts from the second segment on are shifted a little at random, scaled to 4 %
                // of the spacing; those of the first segment and the final post stay exactly on
                // the path.
                if (i > 0)
                {
                    q.x += RandomCentered(spacing * 0.04f);
                    q.z += RandomCentered(spacing * 0.04f);
                }
                float ground;
                // The shifted post is set on the ground under its new place. Where the field gives
                // no height, the one interpolated between the path points stays.
                if (field && field->HeightAtWorldPoint(q, ground, false, 3))
                    q.y = ground;
                _posts.PushBack(q);
            }
        }
        // The loop places the start of each segment but not its end, so the last path point is
        // added here.
        _posts.PushBack(_groundPath[n - 1]);
        const int material = FenceMaterial(fp.m_postType, 3);
        // Here too the negated test rejects NaN. The posts are merely not drawn: their positions
        // stay in _posts and still carry the extensions and the connection.
        if (!(fp.m_postSize[0] > 0.0f && fp.m_postSize[1] > 0.0f && fp.m_postHeight > 0.0f))
            GlobalLog.Logf("Fence posts of size %g x %g x %g m are not drawn.\n", double(fp.m_postSize[0]),
                           double(fp.m_postHeight), double(fp.m_postSize[1]));
        else if (_mergedPosts)
            AddMergedPosts(_posts, material);
        else
            for (const FPoint3& p : _posts)
                AddPost(p, material);
    }
    if (fp.m_postExtension != "none")
        AddPostExtensions(_posts);
    // A connection needs two posts; the end caps below read posts[1] without a check of their own.
    if (_posts.GetSize() > 1)
    {
        // Wires have their own material, so they are drawn even when the connection material is
        // "none".
        if (fp.m_connectType == FCT_WIRE)
            AddWireConnection(_posts);
        if (fp.m_connectMaterial != "none")
        {
            if (fp.m_connectType == FCT_SURFACE && fp.m_connectWidth == 0.0f)
                AddFlatPanel(_posts);
            else if (fp.m_connectType == FCT_SURFACE && fp.m_connectWidth > 0.0f)
                AddThickPanel(_posts);
            else if (fp.m_connectType == FCT_PROFILE)
                AddProfileConnection(_posts);
        }
    }
}

void koFence3d::AddPost(const FPoint3& p, int materialIndex)
{
    koMesh* mesh = new koMesh(koMeshBase::TriangleFan, koMeshBase::Normals | koMeshBase::TexCoords, 20);
    mesh->AddBox(FPoint3(m_params.m_postSize[0], m_params.m_postHeight, m_params.m_postSize[1]));
    FMat4x4 m;
    m.SetIdentity();
    m.AddTranslation(p);
    mesh->ApplyMatrix(m);
    AddMesh(mesh, materialIndex);
}

void koFence3d::AddMergedPosts(const FLine3& posts, int materialIndex)
{
    // One post's box as AddPost makes it, moved to every post the same way, its fans split into
    // triangles: the merged mesh holds exactly the per-post meshes' triangles.
    koMesh* box = new koMesh(koMeshBase::TriangleFan, koMeshBase::Normals | koMeshBase::TexCoords, 20);
    box->AddBox(FPoint3(m_params.m_postSize[0], m_params.m_postHeight, m_params.m_postSize[1]));
    const int corners = box->VertexCount();
    koMesh* mesh = new koMesh(koMeshBase::Triangles, koMeshBase::Normals | koMeshBase::TexCoords,
                              corners * posts.GetSize());
    for (const FPoint3& p : posts)
    {
        FMat4x4 m;
        m.SetIdentity();
        m.AddTranslation(p);
        // The box's indices count from 0, so each copy adds the number of vertices already in the
        // merged mesh.
        const int first = mesh->VertexCount();
        for (int v = 0; v < corners; v++)
        {
            FPoint3 q, n;
            m.TransformPoint(box->GetVertex(v), q);
            m.TransformDirection(box->GetNormal(v), n);
            mesh->AddVertexWithNormalUV(q, n, box->GetTexCoord(v));
        }
        int index = 0;
        // The fans lie one after another in the index list, so the start of a fan is the sum of
        // the lengths before it. A fan of four corners gives the triangles (0, 1, 2) and (0, 2,
        // 3).
        for (int f = 0; f < box->LengthCount(); index += box->GetLength(f), f++)
        {
            const int centre = first + int(box->GetIndex(index));
            for (int k = 1; k + 1 < box->GetLength(f); k++)
                mesh->AddTri(centre, first + int(box->GetIndex(index + k)), first + int(box->GetIndex(index + k + 1)));
        }
    }
    // The box served as a pattern and was not given to the geometry node, so it is released here
    // and not through AddMesh.
    box->Release();
    AddMesh(mesh, materialIndex);
}

// Puts an arm on top of each post, leaning outward and up, and strings three wires along the arms
// of each side. "double" does both sides; a kind other than "left", "right" or "double" adds
// nothing.
void koFence3d::AddPostExtensions(const FLine3& posts)
{
    const koString& kind = m_params.m_postExtension;
    const bool left = kind == "left" || kind == "double";
    const bool right = kind == "right" || kind == "double";
    const int n = posts.GetSize();
    if (n < 2 || (!left && !right))
        return;
    const float size = m_params.m_postSize[0];
    koMesh* arms = new koMesh(koMeshBase::TriangleFan, koMeshBase::Normals, 20);
    // A null entry marks a side that is not wanted, and the loops below skip it.
    koMesh* wires[2] = {left ? new koMesh(koMeshBase::LineStrip, 0, 3 * n) : nullptr,
                        right ? new koMesh(koMeshBase::LineStrip, 0, 3 * n) : nullptr};
    const float f[3] = {0.3f, 0.6f, 0.9f};
    for (int i = 0; i < n; i++)
    {
        const FPoint3 base = posts[i] + FPoint3(0, m_params.m_postHeight, 0);
        const FPoint3 s = PointSideVector(posts, i);
        for (int side = 0; side < 2; side++)
        {
            if (!wires[side])
                continue;
            // The arm is 0.35 long everywhere. At the ends of the line it leans at 45 degrees; at
            // a corner the longer mitre vector tips it further outward.
            const FPoint3 arm = Unit((side == 0 ? -s : s) + FPoint3(0, 1, 0)) * 0.35f;
            arms->AddSkewedBox(base, arm, FPoint2(0.9f * size, 0.9f * size), FPoint2(size / 2, size / 2));
            // Wire j owns the slots from j * n on, although the posts are visited one by one: with
            // 5 posts, wire 1 at post 2 goes to slot 7. Each wire can then be added as one
            // consecutive strip.
            for (int j = 0; j < 3; j++)
                wires[side]->SetVertex(i + j * n, base + arm * f[j]);
        }
    }
    AddMesh(arms, FenceMaterial(koString("Steel")));
    for (koMesh* wire : wires)
    {
        if (!wire)
            continue;
        for (int j = 0; j < 3; j++)
            wire->AddConsecutiveStrip(n, j * n);
        AddMesh(wire, FenceMaterial(koString("Wire")));
    }
}

void koFence3d::AddWireConnection(const FLine3& posts)
{
    const int n = posts.GetSize();
    koMesh* mesh = new koMesh(koMeshBase::LineStrip, 0, 3 * n);
    // Heights as parts of the post height: on a 2 m post the wires hang at 0.84, 1.32 and 1.82 m.
    for (float f : {0.42f, 0.66f, 0.91f})
    {
        const int first = mesh->VertexCount();
        for (const FPoint3& p : posts)
            mesh->AddVertex(p + FPoint3(0, f * m_params.m_postHeight, 0));
        mesh->AddConsecutiveStrip(n, first);
    }
    AddMesh(mesh, FenceMaterial(koString("Wire")));
}

// Gives the descriptor whose texture scale the panels need, or null after a warning; the callers
// then draw no connection. trailingBlank changes the warning's text and nothing else.
const koMaterialDescriptor* koFence3d::ConnectDescriptor(bool trailingBlank) const
{
    const koMaterialDescriptor* d = SharedStructureMaterials.FindDescriptor(&m_params.m_connectMaterial, kWhite);
    if (!d)
    {
        GlobalLog.Print(trailingBlank ? "Warning: could not find material: " : "Warning: could not find material:");
        GlobalLog.Print(m_params.m_connectMaterial.c_str());
        GlobalLog.Print("\n");
    }
    return d;
}

void koFence3d::AddFlatPanel(const FLine3& posts)
{
    const koMaterialDescriptor* d = ConnectDescriptor(false);
    if (!d)
        return;
    const float su = d->m_uvScale[0], sv = d->m_uvScale[1];
    const float top = m_params.m_connectTop, bottom = m_params.m_connectBottom;
    // A vertical scale of -1 stretches the texture once over the height. Otherwise it repeats: a
    // panel 1.8 high at scale 0.9 runs to v = 2.
    const float v = sv == -1.0f ? 1.0f : Repeats(top - bottom, sv);
    const int n = posts.GetSize();
    koMesh* mesh = new koMesh(koMeshBase::TriangleStrip, koMeshBase::TexCoords, 100);
    float u = 0.0f;
    for (int i = 0; i < n; i++)
    {
        mesh->AddVertexWithUV(posts[i] + FPoint3(0, bottom, 0), FPoint2(u, 0));
        mesh->AddVertexWithUV(posts[i] + FPoint3(0, top, 0), FPoint2(u, v));
        if (i + 1 < n) // the last post has no next one to measure to
            u += Repeats((posts[i + 1] - posts[i]).Length(), su);
    }
    mesh->AddConsecutiveStrip(2 * n, 0);
    AddMesh(mesh, FenceMaterial(m_params.m_connectMaterial));
}

// Builds a wall with sloping sides as three strips along the posts, right side, top and left side,
// and closes both ends with caps. The caps pick their corners by vertex number, so the order of
// vertices within the strips must not change without them.
void koFence3d::AddThickPanel(const FLine3& posts)
{
    const koMaterialDescriptor* d = ConnectDescriptor(true);
    if (!d)
        return;
    const float su = d->m_uvScale[0], sv = d->m_uvScale[1];
    const float w = m_params.m_connectWidth, top = m_params.m_connectTop, bottom = m_params.m_connectBottom;
    // A slope of 0 would put the wall's foot at infinity: slopes are held to 1..90 degrees.
    const float slope = std::clamp(float(m_params.m_connectSlope), 1.0f, 90.0f);
    const float t = std::tan(slope * kDegrees);
    auto V = [sv](float x) { return sv == -1.0f ? 1.0f : Repeats(x, sv); };
    const int n = posts.GetSize();
    koMesh* mesh = new koMesh(koMeshBase::TriangleStrip, koMeshBase::Normals | koMeshBase::TexCoords, 100);
    std::vector<FPoint3> sides(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        sides[static_cast<size_t>(i)] = PointSideVector(posts, i);
    float u = 0.0f;
    for (int strip = 0; strip < 3; strip++)
    {
        for (int i = 0; i < n; i++)
        {
            const FPoint3& p = posts[i];
            const FPoint3& s = sides[static_cast<size_t>(i)];
            const float lift = Lift(p);
            const float hh = lift + (top - bottom);
            // How far the foot lies from the centre line. A wall 2 high and 0.4 wide at 45 degrees
            // gives 2 + 0.2 = 2.2; at 90 degrees the first term practically vanishes and the sides
            // stand upright.
            const float q = hh / t + w / 2;
            // The lift raises the top alone; the foot stays on the ground, so a level top makes
            // the wall higher where the ground is low.
            const FPoint3 upper(0, lift + top, 0), lower(0, bottom, 0);
            if (strip == 0)
            {
                mesh->AddVertexWithNormalUV(p + s * (w / 2) + upper, s, FPoint2(u, V(hh)));
                mesh->AddVertexWithNormalUV(p + s * q + lower, s, FPoint2(u, 0));
            }
            else if (strip == 1)
            {
                mesh->AddVertexWithNormalUV(p - s * (w / 2) + upper, FPoint3(0, 1, 0), FPoint2(u, V(w)));
                mesh->AddVertexWithNormalUV(p + s * (w / 2) + upper, FPoint3(0, 1, 0), FPoint2(u, 0));
            }
            else
            {
                // Bottom before top, the reverse of the first strip, so that the triangles of the
                // left side also face outward.
                mesh->AddVertexWithNormalUV(p - s * q + lower, -s, FPoint2(u, 0));
                mesh->AddVertexWithNormalUV(p - s * (w / 2) + upper, -s, FPoint2(u, V(hh)));
            }
            if (i + 1 < n)
                u += Repeats((posts[i + 1] - posts[i]).Length(), su);
        }
        mesh->AddConsecutiveStrip(2 * n, strip * 2 * n);
    }
    // End caps from the strips' corners: right top 2i, right bottom 2i + 1, left bottom 4n + 2i,
    // left top 4n + 2i + 1. Their normals are unit vectors along the fence.
    const float W = Repeats(w, su), H = Repeats(top - bottom, sv);
    // The corners are copied rather than shared, because a cap needs its own normal and texture
    // coordinates at the same positions.
    auto cap = [&](const FPoint3& normal, const int (&corners)[4], const FPoint2 (&uv)[4]) {
        const int first = mesh->VertexCount();
        for (int k = 0; k < 4; k++)
            mesh->AddVertexWithNormalUV(mesh->GetVertex(corners[k]), normal, uv[k]);
        mesh->AddConsecutiveStrip(4, first);
    };
    const int last = n - 1;
    cap(Unit(posts[0] - posts[1]), {4 * n + 1, 4 * n, 0, 1}, {{W, 0}, {W, H}, {0, 0}, {0, H}});
    cap(Unit(posts[last] - posts[last - 1]), {2 * last, 2 * last + 1, 4 * n + 2 * last + 1, 4 * n + 2 * last},
        {{0, 0}, {0, H}, {W, 0}, {W, H}});
    AddMesh(mesh, FenceMaterial(m_params.m_connectMaterial));
}

// Extrudes the profile along the posts: x is the distance to the side, y the height. Each profile
// edge becomes one strip, so m points give m - 1 strips, and none is made from the last point back
// to the first.
void koFence3d::AddProfileConnection(const FLine3& posts)
{
    const int m = _profile.GetSize();
    if (m < 2)
        return;
    const koMaterialDescriptor* d = ConnectDescriptor(true);
    if (!d)
        return;
    const float su = d->m_uvScale[0], sv = d->m_uvScale[1];
    const int n = posts.GetSize();
    koMesh* mesh = new koMesh(koMeshBase::TriangleStrip, koMeshBase::Normals | koMeshBase::TexCoords,
                              2 * (m + n * (m - 1)));
    std::vector<FPoint3> sides(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        sides[static_cast<size_t>(i)] = PointSideVector(posts, i);
    float before = 0.0f; // the profile's length up to the edge
    for (int e = 0; e + 1 < m; e++)
    {
        const FPoint2 a = _profile[e], b = _profile[e + 1];
        const float edge = _profile.EdgeLength(static_cast<unsigned int>(e));
        // Continues the texture from edge to edge: edges of length 1 and 2 at scale 2 cover v from
        // 0 to 0.5 and from 0.5 to 1.5. At -1 each edge shows the texture once.
        const float va = sv == -1.0f ? 0.0f : Repeats(before, sv);
        const float vb = sv == -1.0f ? 1.0f : va + Repeats(edge, sv);
        before += edge;
        float u = 0.0f;
        const int first = mesh->VertexCount();
        for (int i = 0; i < n; i++)
        {
            const FPoint3& p = posts[i];
            const FPoint3& s = sides[static_cast<size_t>(i)];
            const float lift = Lift(p);
            // The edge turned a quarter outward: going up from (1, 0) to (1, 2) faces the side
            // vector, and going back from (1, 2) to (-1, 2) faces up. A profile listed in the
            // other direction would face inward.
            const FPoint3 normal = Unit(s * (b.y - a.y) + FPoint3(0, -(b.x - a.x), 0));
            mesh->AddVertexWithNormalUV(p + s * b.x + FPoint3(0, b.y + lift, 0), normal, FPoint2(u, vb));
            mesh->AddVertexWithNormalUV(p + s * a.x + FPoint3(0, a.y + lift, 0), normal, FPoint2(u, va));
            if (i + 1 < n)
                u += Repeats((posts[i + 1] - posts[i]).Length(), su);
        }
        mesh->AddConsecutiveStrip(2 * n, first);
    }
    FLine2 triangles;
    PolygonTriangulator::Triangulate2D(_profile, triangles);
    // Places the triangulated profile at post i. The two ends face opposite ways, so one of them
    // swaps two corners of each triangle to turn its front outward.
    auto cap = [&](int i, const FPoint3& normal, bool swap) {
        const FPoint3& p = posts[i];
        const FPoint3& s = sides[static_cast<size_t>(i)];
        const float lift = Lift(p);
        for (int t = 0; t + 2 < triangles.GetSize(); t += 3)
        {
            int index[3];
            for (int k = 0; k < 3; k++)
            {
                const FPoint2& c = triangles[t + k];
                const FPoint2 uv = sv == -1.0f ? c : FPoint2(Repeats(c.x, su), Repeats(c.y, sv));
                index[k] = mesh->AddVertexWithNormalUV(p + s * c.x + FPoint3(0, c.y + lift, 0), normal, uv);
            }
            if (swap)
                mesh->AddTri(index[0], index[2], index[1]);
            else
                mesh->AddTri(index[0], index[1], index[2]);
        }
    };
    cap(0, Unit(posts[0] - posts[1]), false);
    cap(n - 1, Unit(posts[n - 1] - posts[n - 2]), true);
    AddMesh(mesh, FenceMaterial(m_params.m_connectMaterial));
}

void koFence3d::SetHighlight(bool on)
{
    if (!_geometry) // nothing built yet: nothing to outline
        return;
    // An old outline is taken out first even when on is true, so a second call replaces it instead
    // of adding another.
    if (_highlight)
    {
        _geometry->RemoveMesh(_highlight);
        _highlight = nullptr;
    }
    if (!on)
        return;
    const FenceParams& fp = m_params;
    float h = std::max(fp.m_postHeight, fp.m_connectTop);
    float d = fp.m_connectWidth;
    if (fp.m_connectType == FCT_PROFILE)
        for (const FPoint2& p : _profile)
        {
            h = std::max(h, p.y);
            d = std::max(d, std::fabs(p.x));
        }
    // The margin keeps the outline clear of the fence: posts 2 high with a panel top at 1.8 and
    // width 0.2 give h = 3 and d = 1.2.
    h += 1.0f;
    d += 1.0f;
    const int n = _groundPath.GetSize();
    koMesh* mesh = new koMesh(koMeshBase::LineStrip, 0, 2 * n);
    if (n >= 2)
    {
        for (int i = 0; i < n; i++)
        {
            // Brought back to unit length because corner vectors are longer; each outline point is
            // thus d away from the path.
            const FPoint3 s = Unit(PointSideVector(_groundPath, i)) * d;
            mesh->AddVertex(_groundPath[i] - s + FPoint3(0, 1, 0));
            mesh->AddVertex(_groundPath[i] + s + FPoint3(0, 1, 0));
        }
        // Even vertices lie on one side and odd ones on the other, so the loop goes out along the
        // even and back along the odd ones: for three points 0, 2, 4, 5, 3, 1, 0.
        std::vector<unsigned int> loop;
        for (int i = 0; i < n; i++)
            loop.push_back(static_cast<unsigned int>(2 * i));
        for (int i = n - 1; i >= 0; i--)
            loop.push_back(static_cast<unsigned int>(2 * i + 1));
        loop.push_back(0);
        mesh->AddStrip(static_cast<int>(loop.size()), loop.data());
    }
    // An upright line at each path point; a path of one point gets this line and no loop.
    for (const FPoint3& p : _groundPath)
        mesh->AddLineByPoints(p, p + FPoint3(0, h + Lift(p), 0));
    // Kept so that the next call can find the mesh to remove; the geometry node holds the
    // reference, and ClearGeometry resets this pointer together with the meshes.
    _highlight = mesh;
    AddMesh(mesh, SharedStructureMaterials.GetMaterialIndex(HighlightMaterialName, RGBf(1, 1, 0)));
}
