// SPDX-License-Identifier: MIT
#pragma once
// The shared structure materials: one process-wide material array that every building and fence
// draws with. Descriptors (read from "Culture/materials.xml") become materials on the first index
// request: a plain colour one material, a colourable one 216 materials of a fixed colour cube, a
// texture one textured material, a colourable texture 216 textured materials. Structures ask for
// an index by material name and colour. Fixed materials come first: white, red and yellow
// highlight wires (0, 1, 2) and the translucent wire material (3).
//
// The array can be released (a terrain scene cleaned up) and made again by the next terrain:
// release forgets every index, so the next request rebuilds all materials. Descriptors appended
// after the materials were made get theirs on demand.
#include "geodata/RGBi.h"
#include "geodata/koMaterialDescriptor.h"
#include "geodata/koString.h"
#include "scene/RGBf.h"

#include <map>
#include <string>
#include <tuple>

class koMaterial;
class koMaterialArray;

constexpr int kColorCubeSize = 216;

// An RGBi of a float colour: each component x 255.999, truncated (computed in float), within 0 to
// 255 (NaN gives 0).
RGBi ToRGBi(const RGBf& colour);

class koMaterialDescriptorArray3d : public koMaterialDescriptorArray
{
public:
    koMaterialDescriptorArray3d();
    ~koMaterialDescriptorArray3d() override;

    // The cube, the material array and the four fixed materials; nothing while the array exists.
    void InitializeMaterials();
    // The materials of every descriptor not yet made, in list order (all of them the first time).
    void CreateMaterials();
    // Drops the array's reference and forgets every material index (fixed ones included).
    void ReleaseMaterials();

    // The index for a name and colour; type -1: any descriptor type. -1 when no descriptor fits
    // or its materials could not be made.
    int GetMaterialIndex(const koString& name, const RGBf& colour, int type = -1);
    // The descriptor of that name (ignoring case) and type whose colour is nearest; null for none.
    // Answers are cached per (name, colour, type) until the list changes.
    koMaterialDescriptor* FindDescriptor(const koString* name, const RGBf& colour, int type = -1);

    koMaterial* MakeMaterial(const koMaterialDescriptor& descriptor, const RGBf& colour) const;
    void CreateTextureMaterial(koMaterialDescriptor& descriptor);
    void CreateColorableTextureMaterials(koMaterialDescriptor& descriptor);

    // The material of a facade image, made once per file; -1 when the image does not load.
    int GetFacadeMaterial(const koString& path);

    koMaterialArray* GetMaterials() const { return _materials; }
    bool MaterialsCreated() const { return _created; }
    const RGBf& CubeColor(int n) const { return _cube[n]; }
    int HighlightWhite() const { return _highlightWhite; }
    int HighlightRed() const { return _highlightRed; }
    int HighlightYellow() const { return _highlightYellow; }
    int Wire() const { return _wire; }

private:
    void CreateDescriptorMaterials(koMaterialDescriptor& descriptor);

    koMaterialArray* _materials = nullptr;
    bool _created = false;
    int _createdCount = 0; // descriptors whose materials were attempted
    RGBf _cube[kColorCubeSize];
    int _highlightWhite = -1;
    int _highlightRed = -1;
    int _highlightYellow = -1;
    int _wire = -1;

    using FindKey = std::tuple<std::string, short, short, short, int>;
    std::map<FindKey, koMaterialDescriptor*> _findCache;
    int _findCacheSize = -1; // the list size the cache was made for
    std::map<std::string, int> _facades;
};

// The one process-wide instance and the highlight material name ("Highlight").
extern koMaterialDescriptorArray3d SharedStructureMaterials;
extern const koString HighlightMaterialName;

// Once per process: the descriptors loaded and made global. Later calls make the material array
// again when it was released.
void InitializeSharedMaterials();
void ReleaseSharedMaterials();
