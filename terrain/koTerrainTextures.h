// SPDX-License-Identifier: MIT
#pragma once
// The ground textures of a terrain, a base of koTerrain: one image file, a large image cut into
// 4 x 4 overlapping tiles, or an image derived from the elevations through a colour map, prelit
// by the terrain's relief and the sun direction; and the optional detail texture. The result is
// the texture material array the surface draws with: material 0 for a single or derived
// texture, materials 0 to 15 for the tiled texture, or one plain white material without one.
//
// The terrain supplies its parameters, its grid, its texture-unit manager, its error text and
// its dynamic surface through the hooks below. A later CreateTextures reuses what the first one
// made: with "Texture_Retain" it copies the unlit source image again (so that prelighting can be
// redone) and marks the existing materials modified; without it the file is read again.
#include "geodata/MathTypes.h"
#include "geodata/koString.h"
#include "geodata/ProgressCallback.h"
#include "scene/koOverlappedTiledImage.h"
#include "terrain/TParams.h"

#include <memory>

class HeightColorMap;
class TParams;
class TextureUnitManager;
class koBitmapBase;
class koHeightFieldGrid3d;
class koImage;
class koMaterial;
class koMaterialArray;

class koTerrainTextures
{
public:
    koTerrainTextures();
    // Releases the images, the tiles, the colour map and both material arrays.
    virtual ~koTerrainTextures();
    koTerrainTextures(const koTerrainTextures&) = delete;
    koTerrainTextures& operator=(const koTerrainTextures&) = delete;

    // Builds or rebuilds the ground texture ("Texture": 0 none, 1 "Texture_Filename", 2 the
    // tiled "Texture_4by4", 3 derived) and its materials. Files are looked up as "GeoSpecific/" +
    // name on the data paths. A texture that cannot be found or read leaves one plain white
    // material (read failures also set the error text "Failed to load texture.").
    void CreateTextures(const FPoint3& lightDirection, ProgressCallback progress = nullptr);
    // Appends the working image's material / one material per tile (column after column).
    void AddTextureMaterial(float ambient, float diffuse, float emission);
    void AddTiledTextureMaterials(int tiles, float ambient, float diffuse, float emission);
    // Shades the bitmap from the grid: "Cast_Shadows", else "ShadeQuick", else light shading.
    void PrelightTexture(const koHeightFieldGrid3d* grid, koBitmapBase* bitmap, const FPoint3& lightDirection,
                         ProgressCallback progress = nullptr);
    // Colours the source image from the grid's elevations through the terrain's colour map
    // ("Color_Map", else the built-in relative map). False without a grid or image to colour.
    virtual bool DeriveTexture(ProgressCallback progress = nullptr);
    // The detail texture "DTexture_Name" (bare, else under "GeoTypical/"), given to the dynamic
    // surface with tiling (world width / "DTexture_Scale") and fade distance
    // "DTexture_Distance". Nothing when the file is missing or unreadable; skipped with a log line
    // without a dynamic surface or with a scale that is not above 0.
    void CreateDetailTexture();

    koMaterialArray* GetTextureMaterials() const { return _textureMaterials; }
    koMaterialArray* GetDetailMaterials() const { return _detailMaterials; }
    koImage* GetSourceImage() const { return _sourceImage; }
    koImage* GetWorkingImage() const { return _workingImage; }
    koOverlappedTiledImage& GetTiledTexture() { return _tiledTexture; }
    const HeightColorMap* GetColorMap() const { return _colorMap.get(); }
    bool GetTexturesMade() const { return _texturesMade; }
    // The texture unit of the ground texture, reserved once by the first textured
    // CreateTextures; -1 before that or when no unit was free.
    int GetTextureUnit() const { return _textureUnit; }
    // False at construction: texture materials are made with back-face culling.
    void SetTextureCullingFlag(bool flag) { _culling = flag; }

protected:
    // What the terrain supplies.
    virtual const TParams& GetTextureParams() const = 0;
    // The elevation grid, else the dynamic surface's grid part, else null.
    virtual const koHeightFieldGrid3d* GetTextureGrid() const = 0;
    virtual TextureUnitManager& GetTextureUnitManager() = 0;
    // The terrain's error text (koTerrain::SetErrorText).
    virtual void ReportTextureError(const char* text) = 0;
    // Whether the terrain has a dynamic surface, and handing it the detail material.
    virtual bool HasDetailSurface() const = 0;
    virtual void ApplyDetailMaterial(koMaterial* material, float tiling, float fadeDistance) = 0;
    // The largest texture size of the graphics context, 0 when unknown.
    virtual int GetMaxTextureSize() const;

private:
    // What one CreateTextures call works with: its settings and the read it plans.
    struct TextureBuild
    {
        int tileSize = 0;
        bool retain = false;
        bool want16Bit = false;
        bool first = false;
        bool readWhole = false;
        bool readTiles = false;
        koString path;
    };
    // The steps of CreateTextures, in order: each returns the mode it reached (None on failure).
    void PrepareImages(koTextureMode mode, TextureBuild& build);
    koTextureMode FindTextureFile(koTextureMode mode, const TParams& params, TextureBuild& build);
    koTextureMode ReadWholeTexture(koTextureMode mode, const TextureBuild& build, ProgressCallback progress);
    koTextureMode PrepareTextureTiles(koTextureMode mode, TextureBuild& build);
    koTextureMode ReadTextureTiles(koTextureMode mode, const TextureBuild& build, ProgressCallback progress);
    koTextureMode DeriveFromGrid(koTextureMode mode, const TextureBuild& build, const koHeightFieldGrid3d* grid,
                                 ProgressCallback progress);
    koTextureMode CopyRetainedSource(koTextureMode mode, const TextureBuild& build);
    void MakeTextureMaterials(koTextureMode mode, const TextureBuild& build, const TParams& params,
                              const koHeightFieldGrid3d* grid, const FPoint3& lightDirection,
                              ProgressCallback progress);
    void SetTiles16Bit(bool want16Bit);

    // One plain white material, unless the array already holds materials.
    void AppendPlainMaterial();
    // Takes out the plain material of an earlier call that had no texture.
    void DropPlainMaterial();

    koMaterialArray* _textureMaterials = nullptr;
    koMaterialArray* _detailMaterials = nullptr;
    bool _culling = false;
    koImage* _sourceImage = nullptr;  // as loaded or derived (kept unlit with "Texture_Retain")
    koImage* _workingImage = nullptr; // shown (prelit); the source image unless retained
    koOverlappedTiledImage _tiledTexture;
    std::unique_ptr<HeightColorMap> _colorMap;
    bool _texturesMade = false;
    int _textureUnit = -1;
    koMaterial* _plainMaterial = nullptr; // in the texture material array, or null
};
