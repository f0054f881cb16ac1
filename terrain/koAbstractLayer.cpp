// SPDX-License-Identifier: MIT
#include "terrain/koAbstractLayer.h"

#include "geodata/DebugLog.h"
#include "geodata/LocaleGuard.h"
#include "geodata/koFeatureGeom.h"
#include "geodata/koFeatureSet.h"
#include "geodata/koString.h"
#include "geodata/koTagArray.h"
#include "scene/ProjectedTexture.h"
#include "scene/koFont.h"
#include "scene/koGeom.h"
#include "scene/koGroup.h"
#include "scene/koImage.h"
#include "scene/koMaterial.h"
#include "scene/koMaterialArray.h"
#include "scene/koMesh.h"
#include "scene/koMeshFactory.h"
#include "scene/koSimpleBillboardEngine.h"
#include "scene/koTextMesh.h"
#include "scene/koTransform.h"
#include "terrain/koTerrain.h"

#include <osg/GL>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
// A group or geometry out of its parent, then its wrapper's hold dropped.
void Detach(koGroup* parent, koNode* node)
{
    // A null node is accepted, so callers may pass a piece that was not built. A null parent only
    // skips the removal; the hold is dropped either way.
    if (!node)
        return;
    if (parent)
        parent->RemoveChild(node);
    // Dropped last, while the parent no longer refers to the node. The callers then clear their
    // pointer or delete the record that held it, since the node may not be used after this.
    node->DropNative();
}

// Tag colours are bytes, scene colours run from 0 to 1: a component of 51 becomes 51 / 255 = 0.2.
RGBf ColorTag(const koTagArray& tags, const char* name)
{
    const RGBi c = tags.GetValueRGBi(name);
    return RGBf(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f);
}

float FloatTag(const koTagArray& tags, const char* name, float fallback)
{
    // Preloaded with the fallback, which is what comes back when the lookup leaves the value
    // untouched.
    float value = fallback;
    tags.GetValueFloat(name, value);
    return value;
}

int IntTag(const koTagArray& tags, const char* name, int fallback)
{
    int value = fallback;
    tags.GetValueInt(name, value);
    return value;
}
} // namespace

bool ColorFromField(const koFeatureSet& set, int record, int field, RGBAf& out)
{
    // Callers pass field indices straight from the tags, so a negative or too large one is refused
    // here and they fall back to the layer's own colour.
    if (field < 0 || field >= set.NumFields() || record < 0 || record >= set.NumRecords())
        return false;
    koString text;
    set.FormatValue(record, field, text);
    float r, g, b;
    // The three numbers are taken as they stand, with no division by 255 as in ColorTag: "1 0.5 0"
    // is orange. Text with fewer than three numbers leaves out unchanged.
    if (std::sscanf(text.c_str(), "%f %f %f", &r, &g, &b) != 3)
        return false;
    out = RGBAf(r, g, b, 1.0f);
    return true;
}

int OverlayTextureMode(const char* mode)
{
    if (mode && std::strcmp(mode, "ADD") == 0)
        return GL_ADD;
    if (mode && std::strcmp(mode, "DECAL") == 0)
        return GL_DECAL;
    // "MODULATE", and anything else: the overlay's colour tints the ground texture.
    return GL_MODULATE;
}

void PaintPolygonOverlay(const koFeatureSetPolygon& set, const DRect2& extents, const RGBiAlpha& color,
                         koImage& image, const RGBiAlpha& clear)
{
    // Row by row: a pixel is covered when its centre lies inside a polygon's outer ring and
    // outside its holes, which is the even-odd rule over the polygon's rings along the row
    // through the pixel centres.
    const int width = image.GetWidth(), height = image.GetHeight();
    if (width <= 0 || height <= 0)
        return;
    // Ground units per pixel. Extents 2048 units wide over 1024 pixels give a step of 2.
    const double stepX = extents.Width() / width;
    const double stepY = extents.Height() / height;
    // Straight into the rows: red, green, blue, alpha bytes.
    const bool direct = image.GetDepth() == 32 && image.HasData();
    const unsigned char clearBytes[4] = {static_cast<unsigned char>(clear.r), static_cast<unsigned char>(clear.g),
                                         static_cast<unsigned char>(clear.b), static_cast<unsigned char>(clear.a)};
    // The whole image is cleared before the extents are checked, so even empty extents leave
    // defined pixels behind. Without direct access to 32-bit rows the same work goes through
    // SetPixel32.
    for (int j = 0; j < height; ++j)
    {
        if (!direct)
        {
            for (int i = 0; i < width; ++i)
                image.SetPixel32(i, j, clear);
            continue;
        }
        unsigned char* row = image.RowAddress(j);
        if (clear.r == 0 && clear.g == 0 && clear.b == 0 && clear.a == 0)
            std::memset(row, 0, static_cast<size_t>(width) * 4);
        else
            for (int i = 0; i < width; ++i)
                std::memcpy(row + static_cast<size_t>(i) * 4, clearBytes, 4);
    }
    // Written as a negated comparison so that a NaN step is refused along with zero and negative
    // ones; both steps are divisors below.
    if (!(stepX > 0.0) || !(stepY > 0.0))
        return;
    const unsigned char bytes[4] = {static_cast<unsigned char>(color.r), static_cast<unsigned char>(color.g),
                                    static_cast<unsigned char>(color.b), static_cast<unsigned char>(color.a)};
    std::vector<double> crossings;
    for (int k = 0; k < set.GetEntityCount(); ++k)
    {
        const DRingPolygon2& polygon = set.GetPolygon(k);
        // An outer ring with fewer than three points encloses nothing, so the polygon is passed
        // over together with its holes.
        if (polygon.empty() || polygon[0].GetSize() < 3)
            continue;
        // Holes lie within the outer ring, so its north and south limits are enough to bound the
        // rows to scan.
        double north = -HUGE_VAL, south = HUGE_VAL;
        for (int v = 0; v < polygon[0].GetSize(); ++v)
        {
            north = std::max(north, polygon[0][v].y);
            south = std::min(south, polygon[0][v].y);
        }
        // The rows whose centres can lie inside the outer ring.
        const int firstRow = std::max(0, static_cast<int>(std::floor((extents.top - north) / stepY - 0.5)));
        // Row j has its centre at top - (j + 0.5) * stepY, and this is that formula solved for j.
        // With top 100, stepY 10 and a ring from y 42 to 78, the first row is floor(1.7) = 1 and
        // the last is ceil(5.3) = 6. Rounding outward may add a row at either end (centres 85 and
        // 35 here); it finds no crossings and paints nothing. The clamps keep the rows inside the
        // image when a polygon reaches beyond the extents.
        const int lastRow = std::min(height - 1, static_cast<int>(std::ceil((extents.top - south) / stepY - 0.5)));
        for (int j = firstRow; j <= lastRow; ++j)
        {
            const double y = extents.top - stepY * 0.5 - j * stepY;
            crossings.clear();
            // Crossings of the outer ring and the holes go into one list; sorting them together is
            // what cuts the holes out.
            for (const DLine2& ring : polygon)
            {
                const int n = ring.GetSize();
                for (int v = 0; v < n; ++v)
                {
                    const DPoint2& a = ring[v];
                    // The modulo joins the last point to the first, so rings need not repeat their
                    // first point. One that does only adds an edge of zero length, which crosses
                    // nothing.
                    const DPoint2& b = ring[(v + 1) % n];
                    // A point exactly on the row counts as not above it, so a ring passing through
                    // a vertex is counted once and the number of crossings per ring stays even.
                    // Horizontal edges fail the test, which also keeps the divisor from being
                    // zero. For an edge from (0, 0) to (10, 20) and y = 5 the crossing is at 0 + 5
                    // * 10 / 20 = 2.5.
                    if ((a.y > y) != (b.y > y))
                        crossings.push_back(a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y));
                }
            }
            std::sort(crossings.begin(), crossings.end());
            // Consecutive pairs bound the covered spans. An outer ring crossed at 2 and 10 with a
            // hole crossed at 4 and 6 sorts to 2, 4, 6, 10 and fills 2 to 4 and 6 to 10.
            for (size_t c = 0; c + 1 < crossings.size(); c += 2)
            {
                // Pixels whose centre x lies in [from, to).
                const double from = (crossings[c] - extents.left) / stepX - 0.5;
                const double to = (crossings[c + 1] - extents.left) / stepX - 0.5;
                // With left 0 and stepX 2, crossings at 3 and 9 give from = 1 and to = 4, so
                // pixels 1 to 3 are painted (centres 3, 5 and 7). Pixel 4, centred on 9, is left
                // out. A span between two centres gives i1 < i0 and paints nothing.
                const int i0 = std::max(0, static_cast<int>(std::ceil(from)));
                const int i1 = std::min(width - 1, static_cast<int>(std::ceil(to)) - 1);
                if (!direct)
                {
                    for (int i = i0; i <= i1; ++i)
                        image.SetPixel32(i, j, color);
                    continue;
                }
                unsigned char* row = image.RowAddress(j);
                for (int i = i0; i <= i1; ++i)
                    std::memcpy(row + static_cast<size_t>(i) * 4, bytes, 4);
            }
        }
    }
}

koAbstractLayer::koAbstractLayer(koTerrain* terrain) : _terrain(terrain) {}

koAbstractLayer::~koAbstractLayer()
{
    // Must come first: it detaches the groups from the container and takes labels out of the
    // terrain's billboard engine, so the container and the terrain both have to be alive still.
    // The terrain is not owned and must outlive a layer that has visuals.
    ReleaseVisuals();
    if (_container)
    {
        koGroup* parent = _terrain ? _terrain->GetScaledFeatures() : nullptr;
        Detach(parent, _container);
        _container = nullptr;
    }
    delete _overlay;
    // Gives up the reference that CreateTextureOverlay kept from creating the image.
    if (_overlayImage)
        _overlayImage->Release();
    delete _font;
    delete _set;
    _visuals.clear();
}

// Resolves the set once into one pointer per geometry type, null where the set is not of that
// type. The Create methods pick their branch by testing these pointers, so they must change
// together with the set; a null set clears them all.
void koAbstractLayer::SetFeatureSet(koFeatureSet* set)
{
    _set = set;
    _points2 = dynamic_cast<koFeatureSetPoint2D*>(set);
    _points3 = dynamic_cast<koFeatureSetPoint3D*>(set);
    _lines2 = dynamic_cast<koFeatureSetLineString*>(set);
    _lines3 = dynamic_cast<koFeatureSetLineString3D*>(set);
    _polygons = dynamic_cast<koFeatureSetPolygon*>(set);
}

void koAbstractLayer::SetLayerName(const koString& name)
{
    // The layer has no name of its own: the set's filename serves as the name. Without a set a new
    // name is dropped and GetLayerName returns an empty string.
    if (_set)
        _set->SetFilename(name.c_str());
}

koString koAbstractLayer::GetLayerName() const
{
    return _set ? _set->GetFilename() : koString();
}

void koAbstractLayer::SetLayerVisible(bool visible)
{
    // Geometry and labels hang below the container, but the overlay is projected onto a terrain
    // node outside it and has to be switched separately.
    if (_container)
        _container->SetShown(visible);
    if (_overlay && _overlay->node)
        _overlay->node->EnableProjectedTexture(_overlay, visible);
}

bool koAbstractLayer::IsLayerVisible() const
{
    // The container answers for the whole layer when there is one; the overlay is asked only for a
    // layer that has no container. SetLayerVisible switches both, which keeps the two in step.
    if (_container)
        return _container->IsShown();
    if (_overlay && _overlay->node)
        return _overlay->node->IsProjectedTextureOn(_overlay);
    return false;
}

// Builds the whole layer from the set's tags: first the visuals of each record, then the two parts
// that belong to the set as a whole, the point track and the overlay. The container is made even
// for an empty set.
void koAbstractLayer::CreateStyledFeatures()
{
    if (!_set)
        return;
    // ColorFromField parses with sscanf, whose decimal separator depends on the locale, so the
    // guard stays in scope until all records are styled.
    const LocaleGuard guard;
    GlobalLog.Logf("CreateStyledFeatures\n");
    if (!_container)
        CreateContainerGroup();
    const int n = _set->GetEntityCount();
    GlobalLog.Logf("  Creating %d entities.. ", n);
    for (int i = 0; i < n; ++i)
    {
        CreateFeatureVisual(i);
        // Reports the share done before this record: four records give 0, 25, 50 and 75. With n =
        // 0 the loop body, and so the division, is not reached.
        if (_terrain)
            _terrain->ReportProgress(i * 100 / n);
    }
    const koTagArray& tags = _set->GetProperties();
    // A point record has no line of its own and CreateLineGeometry returns at once for it. For 3D
    // points the tag means one line through all of them, drawn here once.
    if (tags.GetValueBool("LineGeometry") && _points3)
        CreatePointTrack(tags);
    if (tags.GetValueBool("TextureOverlay"))
        CreateTextureOverlay();
    GlobalLog.Logf("Done.\n");
}

void koAbstractLayer::CreateContainerGroup()
{
    _container = new koGroup;
    _container->SetNodeName("Abstract Layer");
    if (_terrain && _terrain->GetScaledFeatures())
        _terrain->GetScaledFeatures()->AddChild(_container);
}

// Builds what the tags ask for; the three kinds are independent and each returns quietly if the
// set's geometry type does not suit it. Needs a feature set, but creates the container on demand,
// so a single record can be rebuilt after DeleteFeatureVisual.
void koAbstractLayer::CreateFeatureVisual(int record)
{
    if (!_container)
        CreateContainerGroup();
    const koTagArray& tags = _set->GetProperties();
    if (tags.GetValueBool("ObjectGeometry"))
        CreateObjectGeometry(tags, record);
    if (tags.GetValueBool("LineGeometry"))
        CreateLineGeometry(tags, record);
    if (tags.GetValueBool("Labels"))
        CreateLabel(tags, record);
}

// Called on the first geometry needed, with the container in place. The tag colours are read only
// here, so a changed colour shows once ReleaseVisuals has cleared the group and it is built again.
void koAbstractLayer::CreateGeometryGroups()
{
    const koTagArray& tags = _set->GetProperties();
    _geometry = new koGroup;
    _geometry->SetNodeName("Geometry");
    _container->AddChild(_geometry);
    // One array serves both geometries, so a material index means the same in either. Objects are
    // told apart from lines by their own default material.
    auto* materials = new koMaterialArray;
    _objectMaterial = materials->AddRGBMaterialFromDiffuse(ColorTag(tags, "ObjectGeomColor"), true, true, false, 1.0f,
                                                           0.0f);
    _lineMaterial = materials->AddRGBMaterialFromDiffuse(ColorTag(tags, "LineGeomColor"), false, false, false, 1.0f,
                                                         0.0f);
    _objects = new koGeom;
    _objects->SetNodeName("Objects");
    _objects->SetMaterials(materials);
    _lines = new koGeom;
    _lines->SetNodeName("Lines");
    _lines->SetMaterials(materials);
    _geometry->AddChild(_objects);
    _geometry->AddChild(_lines);
    // The geometries hold the array from here on; only the creator's reference goes.
    materials->Release();
}

// Gives the index of the record's own colour if "ObjectColorFieldIndex" names a readable one, else
// the default. Colours already in the array are reused, so a thousand records in three colours add
// at most three materials. Needs _objects, hence CreateGeometryGroups first.
int koAbstractLayer::ObjectMaterialFor(const koTagArray& tags, int record)
{
    int field = -1;
    RGBAf color;
    if (!tags.GetValueInt("ObjectColorFieldIndex", field) || !ColorFromField(*_set, record, field, color))
        return _objectMaterial;
    koMaterialArray* materials = _objects->GetMaterials();
    const int found = materials->FindByDiffuse(color);
    if (found >= 0)
        return found;
    return materials->AddRGBMaterialFromDiffuse(RGBf(color.r, color.g, color.b), true, true, false, 1.0f, 0.0f);
}

// A record's spheres, lines and label are made by separate methods and meet in this one entry. The
// map owns it; DeleteFeatureVisual frees it.
FeatureVisual* koAbstractLayer::FindOrCreateVisual(int record)
{
    auto it = _visuals.find(record);
    if (it != _visuals.end())
        return it->second;
    auto* visual = new FeatureVisual;
    _visuals[record] = visual;
    return visual;
}

void koAbstractLayer::AddSphere(const FPoint3& p, float size, int material, FeatureVisual* visual)
{
    auto* mesh = new koMesh(koMesh::TriangleStrip, koMesh::Normals, 18);
    mesh->AddEllipsoid(p, FPoint3(size, size, size), 3, false, false);
    _objects->AddMesh(mesh, material);
    mesh->Release();
    // The pointer stays usable after Release because _objects holds the mesh. The visual keeps it
    // only to find the mesh again for removal.
    visual->meshes.push_back(mesh);
}

void koAbstractLayer::CreateObjectGeometry(const koTagArray& tags, int record)
{
    if (!(_points2 || _points3 || _lines2 || _lines3) || !_terrain || !_terrain->GetHeightField())
        return;
    if (!_geometry)
        CreateGeometryGroups();
    const koHeightField3d* field = _terrain->GetHeightField();
    const int material = ObjectMaterialFor(tags, record);
    // Raises draped 2D features above the ground; 3D features carry their own elevation and ignore
    // the tag.
    const float height = (_points2 || _lines2) ? FloatTag(tags, "ObjectGeomHeight", 0.0f) : 0.0f;
    const float size = FloatTag(tags, "ObjectGeomSize", 1.0f);
    FeatureVisual* visual = FindOrCreateVisual(record);
    FPoint3 p;
    if (_points2)
    {
        // A point off the surface gets no sphere.
        if (!field->EarthToGroundPoint(_points2->GetPoint(record), p, 0, true))
            return;
        p.y += height;
        AddSphere(p, size, material, visual);
    }
    else if (_points3)
    {
        field->GetConverter().EarthToLocal(_points3->GetPoint(record), p);
        // Above 10000 records each point becomes a tetrahedron, four triangles with 12 vertices of
        // their own, to keep large sets drawable. The test is on the whole set, so one layer does
        // not mix the shapes.
        if (_set->GetEntityCount() <= 10000)
            AddSphere(p, size, material, visual);
        else
        {
            auto* mesh = new koMesh(koMesh::Triangles, koMesh::Normals, 12);
            mesh->AddTetrahedron(p, size);
            mesh->ComputeNormals();
            _objects->AddMesh(mesh, material);
            mesh->Release();
            visual->meshes.push_back(mesh);
        }
    }
    else if (_lines2)
    {
        const DLine2& line = _lines2->GetPolyline(record);
        for (int i = 0; i < line.GetSize(); ++i)
        {
            // True elevation, as everything under the scaled features.
            if (!field->EarthToGroundPoint(line[i], p, 0, true))
                continue;
            p.y += height;
            AddSphere(p, size, material, visual);
        }
    }
    else
    {
        const DLine3& line = _lines3->GetPolyline(record);
        for (int i = 0; i < line.GetSize(); ++i)
        {
            field->GetConverter().EarthToLocal(line[i], p);
            AddSphere(p, size, material, visual);
        }
    }
}

void koAbstractLayer::ApplyLineWidth(const koTagArray& tags, const std::vector<koMesh*>& meshes)
{
    float width = 1.0f;
    if (!tags.GetValueFloat("LineWidth", width) || width == 1.0f)
        return;
    for (koMesh* mesh : meshes)
        mesh->SetLineWidth(width);
}

void koAbstractLayer::CreateLineGeometry(const koTagArray& tags, int record)
{
    if (!(_lines2 || _lines3 || _polygons) || !_terrain || !_terrain->GetHeightField())
        return;
    if (!_geometry)
        CreateGeometryGroups();
    int material = _lineMaterial;
    int field = -1;
    RGBAf color;
    if (tags.GetValueInt("LineColorFieldIndex", field) && ColorFromField(*_set, record, field, color))
    {
        koMaterialArray* materials = _lines->GetMaterials();
        material = materials->FindByDiffuse(color);
        if (material < 0)
            material = materials->AddRGBMaterialFromDiffuse(RGBf(color.r, color.g, color.b), false, false, true, 1.0f,
                                                            0.0f);
    }
    // Expected vertex count for the factory. Polygon rings count one more each for the closing
    // point: rings of 4 and 3 points give 5 + 4 = 9. An empty line is raised to 1 below.
    int estimate = 0;
    if (_lines2)
        estimate = _lines2->GetPolyline(record).GetSize();
    else if (_lines3)
        estimate = _lines3->GetPolyline(record).GetSize();
    else
        for (const DLine2& ring : _polygons->GetPolygon(record))
            estimate += ring.GetSize() + 1;
    koMeshFactory factory(_lines, koMesh::LineStrip, 0, 3000, material, std::max(estimate, 1));
    const float height = FloatTag(tags, "LineGeomHeight", 1.0f);
    const bool tessellate = tags.GetValueBool("Tessellate");
    if (_lines2)
        _terrain->DrapeLineOnSurface(&factory, _lines2->GetPolyline(record), height, tessellate, false, true);
    else if (_lines3)
    {
        const DLine3& line = _lines3->GetPolyline(record);
        const LocalCoordConverter& conv = _terrain->GetHeightField()->GetConverter();
        // 3D lines are drawn at their own elevations, so neither "LineGeomHeight" nor "Tessellate"
        // affects them.
        factory.BeginPrimitive();
        for (int i = 0; i < line.GetSize(); ++i)
        {
            FPoint3 p;
            conv.EarthToLocal(line[i], p);
            factory.AddVertex(p);
        }
        factory.EndPrimitive();
    }
    else
    {
        for (const DLine2& ring : _polygons->GetPolygon(record))
        {
            if (ring.GetSize() == 0)
                continue;
            // Closes a copy, since the ring belongs to the feature set. Rings, holes included, are
            // each draped as a separate line.
            DLine2 closed(ring);
            closed.PushBack(ring[0]);
            _terrain->DrapeLineOnSurface(&factory, closed, height, tessellate, false, true);
        }
    }
    ApplyLineWidth(tags, factory.Meshes());
    FeatureVisual* visual = FindOrCreateVisual(record);
    // One record can yield several meshes; all are noted so that deleting the record removes the
    // entire line.
    visual->meshes.insert(visual->meshes.end(), factory.Meshes().begin(), factory.Meshes().end());
}

// Joins all 3D points in record order. The track belongs to no single record, so its meshes enter
// no FeatureVisual: deleting a record leaves it as it was, and it goes with the geometry group in
// ReleaseVisuals.
void koAbstractLayer::CreatePointTrack(const koTagArray& tags)
{
    if (!_points3 || !_terrain || !_terrain->GetHeightField())
        return;
    if (!_geometry)
        CreateGeometryGroups();
    const int n = _points3->GetEntityCount();
    koMeshFactory factory(_lines, koMesh::LineStrip, 0, 30000, _lineMaterial, std::max(std::min(n, 30000), 1));
    const LocalCoordConverter& conv = _terrain->GetHeightField()->GetConverter();
    factory.BeginPrimitive();
    for (int i = 0; i < n; ++i)
    {
        FPoint3 p;
        conv.EarthToLocal(_points3->GetPoint(i), p);
        factory.AddVertex(p);
    }
    factory.EndPrimitive();
    ApplyLineWidth(tags, factory.Meshes());
}

void koAbstractLayer::CreateLabelsGroup()
{
    _labels = new koGroup;
    _labels->SetNodeName("Labels");
    _container->AddChild(_labels);
    const char* fontTag = _set->GetProperties().GetValueString("Font", true);
    const koString name = (fontTag && *fontTag) ? koString(fontTag) : koString("Arial.ttf");
    _font = new koFont;
    // The name is tried first as a path as it stands, then below "Fonts/" in the data folders.
    if (_font->Load(name.c_str()))
    {
        GlobalLog.Logf("Successfully read font from '%s'\n", name.c_str());
        return;
    }
    const koString path = koTerrain::LocateDataName("Fonts/", name.c_str());
    if (!path.IsEmpty() && _font->Load(path.c_str()))
    {
        GlobalLog.Logf("Successfully read font from '%s'\n", path.c_str());
        return;
    }
    GlobalLog.Logf("Couldn't read font from file '%s', not creating labels.\n", path.c_str());
    delete _font;
    // The group stays while the font is null, so CreateLabel skips the remaining records without
    // searching for the font again each time.
    _font = nullptr;
}

void koAbstractLayer::CreateLabel(const koTagArray& tags, int record)
{
    if (!(_points2 || _points3 || _polygons) || !_terrain || !_terrain->GetHeightField())
        return;
    if (!_labels)
        CreateLabelsGroup();
    if (!_font)
        return;
    DPoint2 earth;
    if (_points2)
        earth = _points2->GetPoint(record);
    else if (_points3)
        earth = DPoint2(_points3->GetPoint(record).x, _points3->GetPoint(record).y);
    else
    {
        const DRingPolygon2& polygon = _polygons->GetPolygon(record);
        if (polygon.empty() || polygon[0].GetSize() < 3)
            return;
        // The centroid is that of the outer ring alone; holes do not shift the label.
        earth = polygon[0].AreaCentroid();
    }
    FPoint3 p;
    if (!_terrain->GetHeightField()->EarthToGroundPoint(earth, p, 0, true))
        return;
    const float labelHeight = FloatTag(tags, "LabelHeight", 0.0f);
    p.y += labelHeight;
    if (_points3)
        p.y += labelHeight;

    auto* text = new koTextMesh(_font, FloatTag(tags, "LabelSize", 18.0f), true);
    koString value;
    const int textField = IntTag(tags, "TextFieldIndex", -1);
    // Without a valid "TextFieldIndex" the text stays empty, but the label is still built.
    if (textField >= 0 && textField < _set->NumFields())
        _set->FormatValue(record, textField, value);
    koWideString wide;
    Utf8ToWide(wide, value.c_str());
    text->SetText(wide);

    auto* geom = new koGeom;
    geom->SetNodeName(value.c_str());
    RGBAf color;
    int colorField = -1;
    // The record's own colour comes first; "LabelColor" is used when no field is named or its text
    // is not three numbers.
    if (!tags.GetValueInt("ColorFieldIndex", colorField) || !ColorFromField(*_set, record, colorField, color))
    {
        const RGBf c = ColorTag(tags, "LabelColor");
        color = RGBAf(c.r, c.g, c.b, 1.0f);
    }
    text->SetColor(color);
    geom->AddTextMesh(text);
    text->Release();

    auto* transform = new koTransform;
    transform->AddChild(geom);
    // Registers the transform to be turned towards the viewer. DeleteFeatureVisual has to undo
    // this before the transform goes.
    if (koSimpleBillboardEngine* billboards = _terrain->GetBillboardEngine())
        billboards->AddTarget(transform);
    transform->SetTranslation(p);
    _labels->AddChild(transform);
    FindOrCreateVisual(record)->label = transform;
}

bool koAbstractLayer::CreateTextureOverlay()
{
    if (!_polygons || !_terrain)
        return false;
    GlobalLog.Logf("  CreateTextureOverlay\n");
    auto* image = new koImage;
    if (!image->Create(1024, 1024, 32))
    {
        image->Release();
        return false;
    }
    DRect2 extents;
    _polygons->GetBoundingRect(extents);
    const koTagArray& tags = _set->GetProperties();
    // White unless "GeomColor" says otherwise.
    RGBi c(255, 255, 255);
    tags.GetValueRGBi("GeomColor", c);
    _overlayMode = OverlayTextureMode(tags.GetValueString("TextureMode", true));
    // Outside the polygons the ground keeps its own texture: the clear pixels are the mode's
    // neutral colour (white when the overlay modulates).
    const osg::Vec4 neutral = ProjectedTextureNeutral(_overlayMode);
    // Scales the neutral colour from 0 .. 1 to bytes: 1.0 becomes 255.
    const RGBiAlpha clear(static_cast<short>(neutral.r() * 255.0f), static_cast<short>(neutral.g() * 255.0f),
                          static_cast<short>(neutral.b() * 255.0f), static_cast<short>(neutral.a() * 255.0f));
    PaintPolygonOverlay(*_polygons, extents, RGBiAlpha(c.r, c.g, c.b, 255), *image, clear);
    // The layer keeps its reference to the image until the destructor releases it.
    _overlayImage = image;
    _overlay = _terrain->AddImageOverlay(image, extents, _overlayMode);
    return true;
}

// Removes all of a record's pieces from the scene and forgets them. An unknown record gets an
// empty entry that is erased again at the end, so the call then changes nothing.
void koAbstractLayer::DeleteFeatureVisual(int record)
{
    FeatureVisual* visual = FindOrCreateVisual(record);
    for (koMesh* mesh : visual->meshes)
    {
        // The visual does not note which geometry holds a mesh, so _objects is tried first and
        // _lines only if it was not there. Both are null in a layer with labels alone.
        if (_objects && _objects->RemoveMesh(mesh))
            continue;
        if (_lines)
            _lines->RemoveMesh(mesh);
    }
    if (visual->label)
    {
        // Before Detach, so that the engine is not left holding a transform that may be gone.
        if (_terrain && _terrain->GetBillboardEngine())
            _terrain->GetBillboardEngine()->RemoveTarget(visual->label);
        Detach(_labels, visual->label);
    }
    delete visual;
    _visuals.erase(record);
}

void koAbstractLayer::ReleaseVisuals()
{
    // DeleteFeatureVisual erases the entry, so the last key is looked up afresh on each pass and
    // no iterator is kept across the call.
    while (!_visuals.empty())
        DeleteFeatureVisual(_visuals.rbegin()->first);
    if (_geometry)
    {
        // Both geometries live below the group and go with it. Cleared together with _geometry,
        // they are made anew by the next CreateGeometryGroups.
        _objects = nullptr;
        _lines = nullptr;
        Detach(_container, _geometry);
        _geometry = nullptr;
    }
    if (_labels)
    {
        Detach(_container, _labels);
        _labels = nullptr;
    }
}
