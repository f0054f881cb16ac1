// SPDX-License-Identifier: MIT
#include "terrain/koTerrainTextures.h"

#include "terrain/TParams.h"
#include "terrain/TextureUnitManager.h"

#include "scene/koImage.h"
#include "scene/koMaterial.h"
#include "scene/koMaterialArray.h"

#include "geodata/DataPaths.h"
#include "geodata/DebugLog.h"
#include "geodata/HeightColorMap.h"
#include "geodata/LocaleGuard.h"
#include "geodata/koDIB.h"
#include "geodata/koHeightField.h"

#include "platform/koClock.h"

#include <cmath>

namespace
{
// Shared by the failures in ReadWholeTexture, PrepareTextureTiles and ReadTextureTiles. A file
// that is not found is only logged and does not set this text.
const char* const kLoadFailed = "Failed to load texture.";

// Turns a missing parameter into "", so callers can log the result or test its first character
// without a null check.
const char* ParamText(const TParams& params, const char* name)
{
    const char* value = params.GetValueString(name, true);
    return value ? value : "";
}

koString Prefixed(const char* prefix, const char* name)
{
    koString text(prefix);
    text += name;
    return text;
}
} // namespace

koTerrainTextures::koTerrainTextures() = default;

koTerrainTextures::~koTerrainTextures()
{
    // Without retention both pointers name the same image, which holds a single reference for the
    // two, so it is released once, below.
    if (_sourceImage && _sourceImage != _workingImage)
        _sourceImage->Release();
    if (_workingImage)
        _workingImage->Release();
    _tiledTexture.ReleaseTiles();
    if (_textureMaterials)
        _textureMaterials->Release();
    _colorMap.reset();
    if (_detailMaterials)
        _detailMaterials->Release();
}

// DeriveFromGrid limits the derived image to this size; a value of 0 sets no limit there.
int koTerrainTextures::GetMaxTextureSize() const
{
    return GraphicsMaxTextureSize();
}

// CreateTextures runs the steps below in order; each takes the mode reached so far and returns the
// mode it leaves (None once a step has failed), so a failure is recorded in one place.
void koTerrainTextures::CreateTextures(const FPoint3& lightDirection, ProgressCallback progress)
{
    const TParams& params = GetTextureParams();
    const double t0 = koMonotonicSeconds();
    // The array outlives the call, so a later call can update the materials it holds instead of
    // making new ones.
    if (!_textureMaterials)
        _textureMaterials = new koMaterialArray;
    TextureBuild build;
    build.tileSize = params.GetValueInt("Tile_Size");
    build.retain = params.GetValueBool("Texture_Retain");
    build.want16Bit = params.GetValueBool("Request_16_Bit");
    // Must be read before _texturesMade is set further down; the steps use it to tell a first
    // build from a rebuild.
    build.first = !_texturesMade;

    koTextureMode mode = params.GetTextureMode();
    PrepareImages(mode, build);
    mode = FindTextureFile(mode, params, build);
    mode = ReadWholeTexture(mode, build, progress);
    mode = PrepareTextureTiles(mode, build);
    mode = ReadTextureTiles(mode, build, progress);
    const koHeightFieldGrid3d* grid = GetTextureGrid();
    mode = DeriveFromGrid(mode, build, grid, progress);
    mode = CopyRetainedSource(mode, build);
    // Set even when a step failed, so a later call is not a first one. That is why the steps also
    // test for missing image data or tiles.
    _texturesMade = true;
    if ((mode == koTextureMode::Single || mode == koTextureMode::Derived) && !_workingImage->HasData())
        mode = koTextureMode::None;
    // Every failed step ends here. Materials from an earlier successful call stay, because
    // AppendPlainMaterial adds nothing to an array that is not empty.
    if (mode == koTextureMode::None)
    {
        AppendPlainMaterial();
        return;
    }
    MakeTextureMaterials(mode, build, params, grid, lightDirection, progress);
    GlobalLog.Logf("  Total CreateTextures: %.3f seconds.\n", koMonotonicSeconds() - t0);
}

// Makes the images the mode needs and plans the read. Single reads the whole file; Tiled reads it
// whole when retained, to be cut into tiles later, and otherwise straight into tiles; Derived
// reads no file.
void koTerrainTextures::PrepareImages(koTextureMode mode, TextureBuild& build)
{
    // The images are made by the first call (or by the first textured one when the parameters
    // changed in between).
    if (mode != koTextureMode::None)
    {
        if ((mode == koTextureMode::Single || mode == koTextureMode::Derived) && !_workingImage)
            _workingImage = new koImage;
        // Retention needs a source apart from the working image, because prelighting alters the
        // working image. If an earlier call shared one image, a new source is made and the old
        // image stays as the working one. Without retention the two pointers share the image and
        // its one reference.
        if (build.retain && (!_sourceImage || _sourceImage == _workingImage))
            _sourceImage = new koImage;
        else if (!build.retain && !_sourceImage)
            _sourceImage = _workingImage;
    }
    // What to read: nothing when the retained source is reused (a source that an earlier call
    // could not fill is read again).
    const bool haveRetained = build.retain && _sourceImage && _sourceImage->HasData();
    // When a filled retained source exists on a later call, both flags stay false and the file
    // steps pass through. Without retention every later call plans a new read.
    if (build.first || !haveRetained)
    {
        build.readWhole = mode == koTextureMode::Single || (mode == koTextureMode::Tiled && build.retain);
        build.readTiles = mode == koTextureMode::Tiled && !build.retain;
    }
}

// With no read planned the mode passes through unchanged and build.path stays empty. Only Single
// and Tiled ever plan a read, so those are the two parameter names to choose from.
koTextureMode koTerrainTextures::FindTextureFile(koTextureMode mode, const TParams& params, TextureBuild& build)
{
    if (!build.readWhole && !build.readTiles)
        return mode;
    const char* name = ParamText(params, mode == koTextureMode::Single ? "Texture_Filename" : "Texture_4by4");
    GlobalLog.Logf(mode == koTextureMode::Single ? "  Single Texture: '%s'\n" : "  Tiled Texture: '%s'\n", name);
    const koString lookFor = Prefixed("GeoSpecific/", name);
    GlobalLog.Logf("  Looking for: %s\n", lookFor.c_str());
    build.path = LocateNamedDataFile("GeoSpecific/", name);
    if (build.path.IsEmpty())
    {
        GlobalLog.Logf("  Failed to find texture.\n");
        // The flags must be cleared as well as the mode, because ReadWholeTexture tests only
        // readWhole and would otherwise read from an empty path.
        build.readWhole = build.readTiles = false;
        return koTextureMode::None;
    }
    GlobalLog.Logf("  Found texture, path is: %s\n", build.path.c_str());
    return mode;
}

// Reads into the source image. Without retention that is normally the working image too, so no
// copy is needed; with it, CopyRetainedSource moves the pixels on.
koTextureMode koTerrainTextures::ReadWholeTexture(koTextureMode mode, const TextureBuild& build,
                                                  ProgressCallback progress)
{
    if (build.readWhole)
    {
        const double t = koMonotonicSeconds();
        if (!_sourceImage->Read(build.path.c_str(), false, progress))
        {
            GlobalLog.Logf("  Failed to load texture.\n");
            ReportTextureError(kLoadFailed);
            mode = koTextureMode::None;
        }
        else
            GlobalLog.Logf("  Load texture: depth %d, %.3f seconds.\n", _sourceImage->GetDepth(),
                           koMonotonicSeconds() - t);
    }
    // Applies to the first call only; MakeTextureMaterials repeats the request once the final
    // pixels are in place.
    if (build.first && (mode == koTextureMode::Single || mode == koTextureMode::Derived))
        _workingImage->Set16BitInternal(build.want16Bit);
    return mode;
}

// Creates the 16 tiles on the first call, or later when tile (0, 0) is missing. The checks run in
// order: the probe supplies the depth that Create needs and the size that FitsImage compares, and
// the first failure stops the rest.
koTextureMode koTerrainTextures::PrepareTextureTiles(koTextureMode mode, TextureBuild& build)
{
    if (mode != koTextureMode::Tiled || !(build.first || !_tiledTexture.GetImageTile(0, 0)))
        return mode;
    int width = 0, height = 0, depth = 0;
    // The file must fill the tiles whether it is read as tiles or whole and copied in.
    const bool fits = ProbeRasterFile(build.path.c_str(), width, height, depth) &&
                      _tiledTexture.Create(build.tileSize, depth) && _tiledTexture.FitsImage(width, height);
    // Neighbouring tiles share one row or column of pixels, so four tiles have three shared seams:
    // tiles of 256 pixels need 4 * 256 - 3 = 1021 pixels each way. The line is logged only when
    // the probe delivered a size.
    if (!fits && width > 0 && height > 0)
        GlobalLog.Logf("  A %d x %d texture cannot fill 4 x 4 tiles of %d pixels (%d pixels each way).\n", width,
                       height, build.tileSize, 4 * build.tileSize - 3);
    if (!fits)
    {
        // Create may have succeeded before the size check failed. Dropping the tiles lets the test
        // on tile (0, 0) see that there is no tiled texture.
        _tiledTexture.ReleaseTiles();
        GlobalLog.Logf("  Failed to load texture.\n");
        build.readTiles = false;
        ReportTextureError(kLoadFailed);
        return koTextureMode::None;
    }
    SetTiles16Bit(build.want16Bit);
    return mode;
}

// Serves only the tiled texture without retention; a retained one was read whole and reaches the
// tiles through CopyRetainedSource.
koTextureMode koTerrainTextures::ReadTextureTiles(koTextureMode mode, const TextureBuild& build,
                                                  ProgressCallback progress)
{
    if (!build.readTiles || mode != koTextureMode::Tiled)
        return mode;
    const double t = koMonotonicSeconds();
    if (_tiledTexture.Load(build.path.c_str(), progress))
    {
        GlobalLog.Logf("  Load texture: %.3f seconds.\n", koMonotonicSeconds() - t);
        return mode;
    }
    GlobalLog.Logf("  Failed to load texture.\n");
    ReportTextureError(kLoadFailed);
    return koTextureMode::None;
}

// Handles three cases: on the first call, or with an empty source, it creates the image and
// colours it; later without retention it colours the existing image again; later with retention it
// leaves the source as it is.
koTextureMode koTerrainTextures::DeriveFromGrid(koTextureMode mode, const TextureBuild& build,
                                                const koHeightFieldGrid3d* grid, ProgressCallback progress)
{
    if (mode != koTextureMode::Derived)
        return mode;
    bool derive = true;
    if (build.first || !_sourceImage->HasData())
    {
        int columns = 0, rows = 0;
        bool created = false;
        if (grid)
        {
            grid->GetGridSize(columns, rows);
            // The image is square and sized by the columns alone, one pixel per grid interval:
            // 1025 columns give 1024 pixels, or 512 when the graphics limit is 512. A limit of 0
            // leaves the size uncapped.
            int size = columns - 1;
            const int maximum = GetMaxTextureSize();
            if (maximum > 0 && maximum < size)
                size = maximum;
            GlobalLog.Logf("\t grid width is %d, texture max is %d, creating artificial texture of dimension %d\n",
                           columns, maximum, size);
            created = _sourceImage->Create(size, size, 24);
        }
        if (!created)
        {
            GlobalLog.Logf("  No elevation grid to derive a texture from.\n");
            return koTextureMode::None;
        }
    }
    else if (build.retain)
        derive = false;
    if (derive)
        DeriveTexture(progress);
    return mode;
}

// Refreshes the shown pixels from the unlit source, so that each rebuild prelights a clean copy
// instead of shading already shaded pixels. Without retention there is nothing to copy, as the
// pixels were read or derived in place.
koTextureMode koTerrainTextures::CopyRetainedSource(koTextureMode mode, const TextureBuild& build)
{
    // A retained source or tiled texture that an earlier call failed to fill is no texture.
    if (mode == koTextureMode::Tiled && !_tiledTexture.GetImageTile(0, 0))
        mode = koTextureMode::None;
    if (build.retain && mode != koTextureMode::None && !_sourceImage->HasData())
        mode = koTextureMode::None;
    if (!build.retain || mode == koTextureMode::None)
        return mode;
    if (mode == koTextureMode::Single || mode == koTextureMode::Derived)
    {
        // The working image is created anew only when its size or depth differs or it has no
        // pixels; otherwise its store is reused and overwritten.
        if (_workingImage->GetWidth() != _sourceImage->GetWidth() ||
            _workingImage->GetHeight() != _sourceImage->GetHeight() ||
            _workingImage->GetDepth() != _sourceImage->GetDepth() || !_workingImage->HasData())
            _workingImage->Create(_sourceImage->GetWidth(), _sourceImage->GetHeight(), _sourceImage->GetDepth());
        _sourceImage->CopyInto(*_workingImage, 0, 0);
    }
    else
        _sourceImage->CopyInto(_tiledTexture, 0, 0);
    return mode;
}

// Needs all 16 tiles to exist, as none is tested for null. It is called after Create has succeeded
// and after CopyRetainedSource has found tile (0, 0).
void koTerrainTextures::SetTiles16Bit(bool want16Bit)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            _tiledTexture.GetImageTile(c, r)->Set16BitInternal(want16Bit);
}

// Runs only with a usable texture. Prelighting comes first, so that the pixels are final when the
// materials are made or marked modified.
void koTerrainTextures::MakeTextureMaterials(koTextureMode mode, const TextureBuild& build, const TParams& params,
                                             const koHeightFieldGrid3d* grid, const FPoint3& lightDirection,
                                             ProgressCallback progress)
{
    koBitmapBase* bitmap = mode == koTextureMode::Tiled ? static_cast<koBitmapBase*>(&_tiledTexture) : _workingImage;
    // Shades the bitmap in place. With retention this is the copy, so the source keeps its unlit
    // colours for the next rebuild. Without a grid the texture is shown unshaded.
    if (params.GetValueBool("Pre-Light") && grid)
        PrelightTexture(grid, bitmap, lightDirection, progress);

    // One unit for the ground texture, kept for the terrain's lifetime.
    if (_textureUnit < 0)
        _textureUnit = GetTextureUnitManager().ReserveUnit();

    // A read replaces an image's pixel store: the 16-bit request goes on the store in use.
    if (mode == koTextureMode::Tiled)
        SetTiles16Bit(build.want16Bit);
    else
        _workingImage->Set16BitInternal(build.want16Bit);

    // New materials the first time, and when an earlier call left only the plain one.
    const bool makeNew = build.first || _plainMaterial || _textureMaterials->IsEmpty();
    // Comes after makeNew, which looks at _plainMaterial, and before any material is added, so
    // that the textured materials start at index 0.
    DropPlainMaterial();
    if (mode == koTextureMode::Single || mode == koTextureMode::Derived)
    {
        if (makeNew)
            AddTextureMaterial(0.0f, 1.0f, 0.0f);
        else
        {
            GlobalLog.Logf("Marking texture image as modified.\n");
            koMaterial* material = _textureMaterials->GetAt(0);
            // The working image may be a different object from the one the material was given
            // earlier, so it is set again. Marking it modified covers the case of the same image
            // with changed pixels.
            material->SetTexture(_workingImage);
            material->MarkTextureModified();
        }
    }
    else
    {
        if (makeNew)
            AddTiledTextureMaterials(4, 0.0f, 1.0f, 0.0f);
        else
        {
            for (int i = 0; i < _textureMaterials->GetSize() && i < 16; ++i)
            {
                koMaterial* material = _textureMaterials->GetAt(i);
                // Reverses the order in which AddTiledTextureMaterials appended them, column after
                // column: i = 6 is column 1, row 2.
                material->SetTexture(_tiledTexture.GetImageTile(i / 4, i % 4));
                material->MarkTextureModified();
            }
        }
    }
}

void koTerrainTextures::AddTextureMaterial(float ambient, float diffuse, float emission)
{
    if (!_textureMaterials || !_workingImage)
        return;
    // _culling is passed on inverted below, so its initial false asks for back-face culling.
    const bool mipmap = GetTextureParams().GetValueBool("MIP_Map");
    _textureMaterials->AddTextureMaterial(_workingImage, !_culling, false, _workingImage->GetDepth() == 32, false,
                                          ambient, diffuse, 1.0f, emission, false, false, mipmap);
}

// The tiles argument counts one side, capped at 4: 4 gives 16 materials and 2 gives the four of
// columns 0 and 1, rows 0 and 1. A null tile is skipped, which would shift the later indices that
// MakeTextureMaterials maps back to tiles.
void koTerrainTextures::AddTiledTextureMaterials(int tiles, float ambient, float diffuse, float emission)
{
    if (!_textureMaterials)
        return;
    const bool mipmap = GetTextureParams().GetValueBool("MIP_Map");
    for (int c = 0; c < tiles && c < 4; ++c)
    {
        for (int r = 0; r < tiles && r < 4; ++r)
        {
            koImage* tile = _tiledTexture.GetImageTile(c, r);
            if (!tile)
                continue;
            _textureMaterials->AddTextureMaterial(tile, !_culling, false, tile->GetDepth() == 32, false, ambient,
                                                  diffuse, 1.0f, emission, false, false, mipmap);
        }
    }
}

// Changes the bitmap in place, so a second call on the same pixels would shade them twice. Only
// the quick slope shading ignores the light direction, and only shadow casting ignores
// "ShadeTrue".
void koTerrainTextures::PrelightTexture(const koHeightFieldGrid3d* grid, koBitmapBase* bitmap,
                                        const FPoint3& lightDirection, ProgressCallback progress)
{
    if (!grid || !bitmap)
        return;
    LocaleGuard locale;
    const TParams& params = GetTextureParams();
    // Has no line end on purpose; the elapsed time logged after the shading completes the line.
    GlobalLog.Logf("  Prelighting texture: ");
    const double t = koMonotonicSeconds();
    const float factor = params.GetValueFloat("PreLight_Factor");
    const bool shadeTrue = params.GetValueBool("ShadeTrue");
    if (params.GetValueBool("Cast_Shadows"))
        grid->CastShadows(bitmap, lightDirection, factor, 0.25f, progress);
    else if (params.GetValueBool("ShadeQuick"))
        grid->ShadeFromSlope(bitmap, factor, shadeTrue, progress);
    else
        grid->ShadeFromLight(bitmap, lightDirection, factor, 0.25f, 0.8f, shadeTrue, progress);
    GlobalLog.Logf("%.3f seconds.\n", koMonotonicSeconds() - t);
}

bool koTerrainTextures::DeriveTexture(ProgressCallback progress)
{
    // The colour map is set up once and kept, so later calls do not look at "Color_Map" again.
    if (!_colorMap)
    {
        _colorMap.reset(new HeightColorMap);
        _colorMap->SetBlend(true);
        _colorMap->SetRelative(true);
        const char* name = ParamText(GetTextureParams(), "Color_Map");
        // A refused name leaves the map empty, which leads to the built-in colours below, as does
        // an empty name or an unreadable file.
        if (*name && !IsPlainDataName(name))
            GlobalLog.Logf("Refusing data file name '%s': it must lie inside the data folders.\n", name);
        else if (*name)
        {
            // Each attempt reads into a fresh map, so a file that fails half-way leaves nothing.
            HeightColorMap read;
            // The name is tried as it stands first, then under "GeoTypical/".
            bool ok = read.ReadFile(name);
            if (!ok)
            {
                const koString path = LocateNamedDataFile("GeoTypical/", name);
                if (!path.IsEmpty())
                {
                    read = HeightColorMap();
                    ok = read.ReadFile(path.c_str());
                }
            }
            // Replaces the whole map, so the blend and relative settings made above hold only when
            // no file was read.
            if (ok)
                *_colorMap = read;
        }
    }
    if (_colorMap->EntryCount() == 0)
    {
        // Set again because a file that was read without yielding entries has replaced the map
        // along with its settings.
        _colorMap->SetRelative(true);
        _colorMap->InsertEntry(0, RGBi(32, 144, 32));
        _colorMap->InsertEntry(1, RGBi(64, 224, 64));
        _colorMap->InsertEntry(2, RGBi(224, 208, 192));
        _colorMap->InsertEntry(3, RGBi(224, 128, 16));
        _colorMap->InsertEntry(4, RGBi(224, 224, 224));
    }
    const koHeightFieldGrid3d* grid = GetTextureGrid();
    // Tested after the colour map is ready, so the map exists even when there is nothing to colour
    // yet.
    if (!grid || !_sourceImage || !_sourceImage->HasData())
        return false;
    return grid->ColorDibFromElevation(_sourceImage, _colorMap.get(), 4000, progress);
}

// Every check returns before the surface or _detailMaterials is touched, so a failed call leaves
// an earlier detail texture in use.
void koTerrainTextures::CreateDetailTexture()
{
    LocaleGuard locale;
    const TParams& params = GetTextureParams();
    const char* name = ParamText(params, "DTexture_Name");
    koString path = LocateNamedDataFile("", name);
    // The second lookup is made only for a name that IsPlainDataName accepts.
    if (path.IsEmpty() && IsPlainDataName(name))
        path = LocateNamedDataFile("GeoTypical/", name);
    if (path.IsEmpty())
        return;

    const koHeightFieldGrid3d* grid = GetTextureGrid();
    if (!HasDetailSurface() || !grid)
    {
        GlobalLog.Logf("  Detail texture skipped: the surface is not a dynamic surface.\n");
        return;
    }
    const float scale = params.GetValueFloat("DTexture_Scale");
    // Written as a negated comparison so that NaN is refused too; the second test refuses
    // infinity. The scale is a divisor further down.
    if (!(scale > 0.0f) || !std::isfinite(scale))
    {
        GlobalLog.Logf("  Detail texture skipped: DTexture_Scale %g is not above 0.\n", scale);
        return;
    }

    koDIB dib;
    if (!dib.LoadFromFile(path.c_str()))
        return;
    koImage* image = new koImage(dib);
    if (!image->HasData())
    {
        image->Release();
        return;
    }
    koMaterialArray* materials = new koMaterialArray;
    const int index = materials->AddTextureMaterial(image, true, false, true, false, 0.0f, 1.0f, 0.5f, 0.0f, false,
                                                    false, true);
    // Gives up this method's own reference whether or not a material was made. On success the
    // material keeps the image alive.
    image->Release();
    if (index < 0)
    {
        materials->Release();
        return;
    }

    const FRect2& world = grid->GetWorldExtents();
    // The number of repeats across the grid's width: a world 2000 units wide with a scale of 4
    // repeats the texture 500 times.
    const float tiling = (world.right - world.left) / scale;
    ApplyDetailMaterial(materials->GetAt(index), tiling, params.GetValueFloat("DTexture_Distance"));
    // The surface holds the new material now; an earlier detail texture can go.
    if (_detailMaterials)
        _detailMaterials->Release();
    _detailMaterials = materials;
}

// The test for an empty array keeps textured materials when a rebuild fails, and prevents a second
// plain one when untextured calls follow each other.
void koTerrainTextures::AppendPlainMaterial()
{
    if (!_textureMaterials || !_textureMaterials->IsEmpty())
        return;
    const int index = _textureMaterials->AddRGBMaterial(RGBf(1.0f, 1.0f, 1.0f), RGBf(0.2f, 0.2f, 0.2f), true,
                                                        false, false, 1.0f, 0.0f);
    // When the material could not be added the pointer stays null, and DropPlainMaterial then has
    // nothing to do.
    _plainMaterial = index >= 0 ? _textureMaterials->GetAt(index) : nullptr;
}

void koTerrainTextures::DropPlainMaterial()
{
    if (!_plainMaterial)
        return;
    // The material must leave the array before it is deleted, or the array would keep a dangling
    // pointer. Clearing _plainMaterial afterwards makes a repeated call do nothing.
    _textureMaterials->RemoveMaterial(_plainMaterial);
    delete _plainMaterial;
    _plainMaterial = nullptr;
}
