// SPDX-License-Identifier: MIT
#pragma once
// Plants in 3-D: every plant placement gets a transform holding the appearance of its species
// nearest in height, a billboard of two crossed textured quads turned by a random angle or a
// model, scaled to the plant's size and set on the ground.
//
// Species and their appearances come from a species file (see ReadPlantSpeciesFile); without a
// species list no plant is built. Billboard textures and models are looked up under
// "PlantModels/" on the data paths only.
#include "geodata/koArray.h"
#include "geodata/koPlantInstanceArray.h"
#include "geodata/koString.h"
#include "geodata/ProgressCallback.h"

#include <osg/Node>
#include <osg/ref_ptr>

#include <memory>
#include <vector>

class koHeightField3d;
class koMaterialArray;
class koMesh;
class koNode;
class koTransform;

// Billboard size factor and plant shadows, process-wide (1.0 and off).
extern float PlantBillboardScale;
extern bool PlantShadows;

class PlantAppearance
{
public:
    enum Kind
    {
        kBillboard = 1,
        kModel = 2
    };

    PlantAppearance() = default;
    PlantAppearance(int kind, const char* file, float width, float height);
    ~PlantAppearance();
    PlantAppearance(const PlantAppearance&) = delete;
    PlantAppearance& operator=(const PlantAppearance&) = delete;

    // Loads the texture (and makes the billboard mesh) or the model, once: a texture or model that
    // fails to load is not tried again.
    void Load();
    // Two crossed quads (fans 0 1 3 2 and 4 5 7 6) standing on the origin, factor x width wide
    // and factor x height high, with texture coordinates.
    koMesh* CreateBillboardMesh(float factor, bool shadows) const;
    // A billboard gets a geometry node of its own over the shared mesh and material; a model is
    // added itself. False when there is nothing to add.
    bool AddToTransform(koTransform* transform) const;

    int m_kind = kBillboard;
    koString m_file;
    float m_width = 0.0f;
    float m_height = 0.0f;
    float m_shadowRadius = 0.0f;
    float m_shadowDarkness = 0.0f;
    koMaterialArray* m_materials = nullptr;
    koMesh* m_mesh = nullptr;
    int m_materialIndex = -1;
    koNode* m_model = nullptr;
    bool m_loaded = false;
    bool m_attempted = false;
    osg::ref_ptr<osg::Node> m_modelHold; // keeps the shared model while plants are cleared
};

class PlantSpecies3d : public PlantSpecies
{
public:
    explicit PlantSpecies3d(const char* name = "") : PlantSpecies(name) {}
    ~PlantSpecies3d() override;

    PlantAppearance* AddAppearance(int kind, const char* file, float width, float height);
    int NumAppearances() const { return static_cast<int>(_appearances.size()); }
    PlantAppearance* GetAppearance(int i) const { return _appearances[static_cast<size_t>(i)].get(); }
    // The appearance nearest in height to the size (one of the nearest at random on a tie);
    // appearances without a positive height are never chosen. Null when none fits.
    PlantAppearance* NearestAppearance(float size) const;

private:
    std::vector<std::unique_ptr<PlantAppearance>> _appearances;
};

// The species file ("PlantData/species.xml", format in data/README.md) into the list: species in
// file order, each with its appearances. False, with a log line and the list left as it was,
// when the file does not read or holds a bad entry.
bool ReadPlantSpeciesFile(const char* path, PlantSpeciesList& list);
// The species file found on the data paths: "PlantData/species.xml"; "" when there is none.
koString LocatePlantSpeciesFile();
// "PlantModels/" + the file on the data paths; "" for a refused name or none found.
koString LocatePlantFile(const char* file);

struct koPlantInstance3d
{
    // Takes every child out of the transform, releases it and resets the matrix.
    void Clear();

    koTransform* m_transform = nullptr;
    void* m_shadow = nullptr;
};

class koPlantInstanceArray3d : public koPlantInstanceArray
{
public:
    koPlantInstanceArray3d();
    ~koPlantInstanceArray3d() override;

    void SetHeightField(koHeightField3d* field) { _heightField = field; }
    koHeightField3d* GetHeightField() const { return _heightField; }

    // Builds (or rebuilds) every plant; returns how many were built. A rebuild keeps each plant's
    // record and transform (cleared first), so a grid that holds the transforms holds no stale
    // ones; records of plants no longer in the array are taken out of their groups and deleted.
    int BuildAllPlantNodes(ProgressCallback progress = nullptr);
    bool BuildPlantNode(unsigned int i);
    // Null out of range or for a plant without a record.
    koTransform* GetInstanceTransform(unsigned int i) const;
    void PlaceInstance(unsigned int i);
    int OffTerrainCount() const { return _offTerrain; }
    int NumRecords() const { return _records.GetSize(); }

private:
    void DropRecordsFrom(int n);

    koArray<koPlantInstance3d*> _records;
    koHeightField3d* _heightField = nullptr;
    int _offTerrain = 0;
};
