#pragma once
// SPDX-License-Identifier: MIT
// A feature layer: a feature set shown on the terrain in the style its property tags describe
// ("ObjectGeometry" spheres, "LineGeometry" lines, "Labels" that face the viewer and, for
// polygons, a "TextureOverlay" painted from the polygons and projected onto the surface). Every
// height is a true elevation under the terrain's "Scaled Features" transform, which applies the
// vertical exaggeration.
#include "geodata/MathTypes.h"
#include "geodata/koBitmapTypes.h"
#include "scene/RGBf.h"
#include "terrain/koLayer.h"

#include <map>
#include <vector>

class koFeatureSet;
class koFeatureSetLineString;
class koFeatureSetLineString3D;
class koFeatureSetPoint2D;
class koFeatureSetPoint3D;
class koFeatureSetPolygon;
class koFont;
class koGeom;
class koGroup;
class koImage;
class koMesh;
class koTagArray;
class koTerrain;
class koTransform;
struct ProjectedTexture;

// The scene pieces of one record.
struct FeatureVisual
{
    std::vector<koMesh*> meshes;
    koTransform* label = nullptr;
};

// The record's value in the field read as "%f %f %f": (r, g, b, 1); false otherwise.
bool ColorFromField(const koFeatureSet& set, int record, int field, RGBAf& out);
// The overlay texture environment of a "TextureMode" value: GL_ADD, GL_MODULATE or GL_DECAL for
// "ADD", "MODULATE", "DECAL" (exactly); GL_MODULATE for anything else, or none.
int OverlayTextureMode(const char* mode);
// Paints the polygons into the image (which has 32 bits) over the extents: pixels whose centre
// lies in a polygon (outside its holes) get the colour, all others the clear colour. Row 0 is the
// northern edge. Rows are filled between ring crossings, so a centre exactly on an edge may go
// either way.
void PaintPolygonOverlay(const koFeatureSetPolygon& set, const DRect2& extents, const RGBiAlpha& color,
                         koImage& image, const RGBiAlpha& clear = RGBiAlpha(0, 0, 0, 0));

class koAbstractLayer : public koLayer
{
public:
    explicit koAbstractLayer(koTerrain* terrain);
    ~koAbstractLayer() override;
    koAbstractLayer(const koAbstractLayer&) = delete;
    koAbstractLayer& operator=(const koAbstractLayer&) = delete;

    void SetLayerName(const koString& name) override;
    koString GetLayerName() const override;
    void SetLayerVisible(bool visible) override;
    bool IsLayerVisible() const override;

    // Takes ownership.
    void SetFeatureSet(koFeatureSet* set);
    koFeatureSet* GetFeatureSet() const { return _set; }
    void CreateStyledFeatures();
    bool CreateTextureOverlay();

    void CreateFeatureVisual(int record);
    void CreateObjectGeometry(const koTagArray& tags, int record);
    void CreateLineGeometry(const koTagArray& tags, int record);
    void CreateLabel(const koTagArray& tags, int record);
    void DeleteFeatureVisual(int record);
    FeatureVisual* FindOrCreateVisual(int record);
    void CreateContainerGroup();
    void CreateGeometryGroups();
    void CreateLabelsGroup();
    void CreatePointTrack(const koTagArray& tags);
    int ObjectMaterialFor(const koTagArray& tags, int record);
    void ReleaseVisuals();

    koGroup* GetContainer() const { return _container; }
    koGroup* GetLabelsGroup() const { return _labels; }
    koGeom* GetObjects() const { return _objects; }
    koGeom* GetLines() const { return _lines; }
    ProjectedTexture* GetOverlay() const { return _overlay; }
    koImage* GetOverlayImage() const { return _overlayImage; }
    int GetOverlayMode() const { return _overlayMode; }
    const std::map<int, FeatureVisual*>& GetVisuals() const { return _visuals; }

private:
    // Appends a line width to every mesh when "LineWidth" is present and not 1.
    static void ApplyLineWidth(const koTagArray& tags, const std::vector<koMesh*>& meshes);
    void AddSphere(const FPoint3& p, float size, int material, FeatureVisual* visual);

    koTerrain* _terrain;
    koFeatureSet* _set = nullptr;
    koGroup* _container = nullptr;
    koGroup* _geometry = nullptr;
    koGroup* _labels = nullptr;
    ProjectedTexture* _overlay = nullptr;
    koImage* _overlayImage = nullptr;
    int _overlayMode = 0;
    koFeatureSetPoint2D* _points2 = nullptr;
    koFeatureSetPoint3D* _points3 = nullptr;
    koFeatureSetLineString* _lines2 = nullptr;
    koFeatureSetLineString3D* _lines3 = nullptr;
    koFeatureSetPolygon* _polygons = nullptr;
    koFont* _font = nullptr;
    int _objectMaterial = -1;
    int _lineMaterial = -1;
    koGeom* _objects = nullptr;
    koGeom* _lines = nullptr;
    std::map<int, FeatureVisual*> _visuals;
};
