// SPDX-License-Identifier: MIT
#include "scene/koGeom.h"

#include "scene/koMaterialArray.h"
#include "scene/koMesh.h"
#include "scene/koTextMesh.h"

namespace
{
// Keeps meshes and text meshes as drawables of one osg::Geode and counts the references on their
// wrappers by hand. Adding a drawable goes with a ref() and removing it with a Release(), and the
// two must stay paired. SetMeshMaterial looks the index up in the array held at that moment, so
// materials have to be set before meshes are added; SetMaterials does not revisit meshes already
// in the geode.
void UnlitWithCulling(osg::Geode* geode)
{
    osg::StateSet* stateSet = geode->getOrCreateStateSet();
    stateSet->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    stateSet->setMode(GL_CULL_FACE, osg::StateAttribute::ON);
}
} // namespace

koGeom::koGeom()
{
    // _geode is an uncounted pointer to the object passed to SetNative, which is why DropNative
    // has to null it.
    _geode = new osg::Geode;
    SetNative(_geode);
}

koGeom::~koGeom()
{
    _materials = nullptr;
}

void koGeom::SetMaterials(koMaterialArray* materials)
{
    if (materials == _materials.get())
        return;
    _materials = materials;
}

koMaterial* koGeom::MaterialAt(int index) const
{
    if (!_materials || index < 0 || index >= _materials->GetSize())
        return nullptr;
    return _materials->GetAt(index);
}

void koGeom::AddMesh(koMesh* mesh, int materialIndex)
{
    if (!mesh || !_geode)
        return;
    _geode->addDrawable(mesh->GetOsgGeometry());
    mesh->ref();
    SetMeshMaterial(mesh, materialIndex);
}

void koGeom::SetMeshMaterial(koMesh* mesh, int materialIndex)
{
    if (!mesh)
        return;
    // The state set is shared, not copied, between meshes of one material. A failed lookup leaves
    // the geometry's earlier state set in place.
    if (koMaterial* material = MaterialAt(materialIndex))
    {
        osg::Geometry* geometry = mesh->GetOsgGeometry();
        geometry->setStateSet(material->GetOsgStateSet());
        // With lighting off OpenGL ignores the material colours, so the diffuse colour has to come
        // from the colour array.
        if (!material->GetLighting() && geometry->getColorBinding() != osg::Geometry::BIND_PER_VERTEX)
        {
            const RGBAf diffuse = material->GetDiffuse();
            osg::ref_ptr<osg::Vec4Array> colors = new osg::Vec4Array;
            colors->push_back(osg::Vec4(diffuse.r, diffuse.g, diffuse.b, diffuse.a));
            geometry->setColorArray(colors.get(), osg::Array::BIND_OVERALL);
        }
    }
    mesh->SetMatIndex(materialIndex);
}

void koGeom::AddTextMesh(koTextMesh* textMesh)
{
    if (!textMesh || !_geode)
        return;
    _geode->addDrawable(textMesh->GetOsgText());
    textMesh->ref();
    UnlitWithCulling(_geode);
}

bool koGeom::RemoveMesh(koMesh* mesh)
{
    // Release must run only after a successful removal, or it would drop a reference that belongs
    // to another holder.
    if (!mesh || !_geode || !_geode->removeDrawable(mesh->GetOsgGeometry()))
        return false;
    // The geode's reference goes whoever else holds the mesh: a mesh shared with another node
    // (or still held by the caller) lives on, one held by nobody else is freed with its geometry.
    mesh->Release();
    return true;
}

int koGeom::MeshCount() const
{
    return _geode ? static_cast<int>(_geode->getNumDrawables()) : 0;
}

koMesh* koGeom::MeshAt(int index) const
{
    if (!_geode || index < 0 || index >= MeshCount())
        return nullptr;
    return koMesh::FromDrawable(_geode->getDrawable(static_cast<unsigned>(index)));
}

void koGeom::CopyMeshesFrom(koGeom* other)
{
    if (!other || !other->_geode || !_geode)
        return;
    SetMaterials(other->_materials.get());
    for (unsigned i = 0; i < other->_geode->getNumDrawables(); i++)
    {
        osg::Drawable* drawable = other->_geode->getDrawable(i);
        if (koMesh* mesh = koMesh::FromDrawable(drawable))
        {
            _geode->addDrawable(drawable);
            mesh->ref();
            // The geometry is shared with the other node, so this sets the state set there too;
            // the array is the same, so the material is as well.
            SetMeshMaterial(mesh, mesh->GetMatIndex());
        }
        else if (koTextMesh* text = koTextMesh::FromDrawable(drawable))
            AddTextMesh(text);
    }
}

koNode* koGeom::Duplicate(bool)
{
    koGeom* copy = new koGeom;
    copy->CopyMeshesFrom(this);
    return copy;
}

void koGeom::DropNative()
{
    if (!IsOnlyOwner() || !_geode)
        return;
    // Wrappers are found through the drawables, so they are released before removeDrawables
    // empties the list.
    for (unsigned i = 0; i < _geode->getNumDrawables(); i++)
    {
        osg::Drawable* drawable = _geode->getDrawable(i);
        if (koMesh* mesh = koMesh::FromDrawable(drawable))
            mesh->Release();
        else if (koTextMesh* text = koTextMesh::FromDrawable(drawable))
            text->Release();
    }
    _geode->removeDrawables(0, _geode->getNumDrawables());
    _geode = nullptr;
    _materials = nullptr;
    koNode::DropNative();
}
