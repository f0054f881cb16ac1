#pragma once
// SPDX-License-Identifier: MIT
// The geometry node: the wrapper of an osg::Geode whose drawables are the system's meshes and
// text meshes, with one material array from which each mesh takes its material by index. The
// geode holds one counted reference on each mesh and text mesh added to it; a mesh is found again
// from its drawable's user data.
#include "scene/koNode.h"

#include <osg/Geode>
#include <osg/ref_ptr>

class koMaterial;
class koMaterialArray;
class koMesh;
class koTextMesh;

class koGeom : public koNode
{
public:
    // A new, empty geode; no materials.
    koGeom();

    // Takes a reference to the array and releases the old one (the same array again: nothing).
    virtual void SetMaterials(koMaterialArray* materials);
    koMaterialArray* GetMaterials() const { return _materials.get(); }
    // Null without an array or for an index outside it.
    koMaterial* MaterialAt(int index) const;

    // Adds the mesh's geometry with one reference on the mesh, then SetMeshMaterial.
    void AddMesh(koMesh* mesh, int materialIndex);
    // The geometry takes the material's state set when the index names one; an unlit material
    // gives a mesh without per-vertex colours one overall colour, its diffuse colour. The mesh
    // records the index in every case.
    void SetMeshMaterial(koMesh* mesh, int materialIndex);
    // Adds the text drawable with one reference on the text mesh; the geode is drawn unlit with
    // back faces culled.
    void AddTextMesh(koTextMesh* textMesh);
    // Takes the mesh's geometry out of the geode and drops the geode's reference on the mesh (the
    // mesh lives on while anyone else holds it). False when the mesh was not in the geode.
    bool RemoveMesh(koMesh* mesh);
    // Drawables: meshes, text meshes and self-drawn geometry.
    int MeshCount() const;
    // The mesh of the drawable at the index; null for a text mesh or out of range.
    koMesh* MeshAt(int index) const;
    // The other node's materials, and each of its meshes and text meshes shared (one more
    // reference each), meshes with their recorded material index.
    void CopyMeshesFrom(koGeom* other);

    // A new geometry node sharing this one's meshes (deep or not).
    koNode* Duplicate(bool deep) override;
    // When the wrapper is the geode's only owner: each mesh and text mesh loses the geode's
    // reference, the drawables are removed, the materials released; then the node part.
    void DropNative() override;

    osg::Geode* GetOsgGeode() const { return _geode; }

protected:
    ~koGeom() override;

    osg::ref_ptr<koMaterialArray> _materials;
    osg::Geode* _geode = nullptr;
};
