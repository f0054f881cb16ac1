// SPDX-License-Identifier: MIT
#include "scene/koMeshFactory.h"

#include "scene/koGeom.h"
#include "scene/koMaterialArray.h"
#include "scene/koMesh.h"

#include <cmath>

// Cuts a stream of vertices into strips spread over several meshes, and builds a wire sphere
// separately. BeginPrimitive notes where the strip starts in the current mesh, AddVertex appends
// and moves to a new mesh at the limit, and EndPrimitive writes the strip's indices. A start of -1
// means that no primitive is open. Each BeginPrimitive needs its EndPrimitive before the next one,
// because beginning again resets the start without writing the earlier strip.
koMeshFactory::koMeshFactory(koGeom* geometry, int primType, int vertexType, int vertexLimit, int materialIndex,
                             int reserve)
    : _geometry(geometry), _primType(primType), _vertexType(vertexType), _vertexLimit(vertexLimit),
      _reserve(reserve == -1 ? vertexLimit : reserve), _materialIndex(materialIndex)
{
}

void koMeshFactory::AddNewMesh()
{
    koMesh* mesh = new koMesh(_primType, _vertexType, _reserve);
    // AddMesh has to come before Release, which frees a mesh once only its own drawable still
    // refers to it.
    _geometry->AddMesh(mesh, _materialIndex);
    mesh->Release(); // the geometry owns it now
    _current = mesh;
    _meshes.push_back(mesh);
}

int koMeshFactory::BeginPrimitive()
{
    if (!_current)
        AddNewMesh();
    _primStart = _current->VertexCount();
    _primLength = 0;
    return _primStart;
}

void koMeshFactory::AddVertex(const FPoint3& p)
{
    if (!_current)
        AddNewMesh();
    const bool open = _primStart >= 0;
    if (_current->VertexCount() == _vertexLimit)
    {
        // The vertex goes into both meshes so that the line has no gap. With a limit of 4 and a
        // strip begun at 0, the fifth vertex becomes index 4 here, the strip covers 0 to 4, and
        // the same point is vertex 0 of the next mesh.
        _current->AddVertex(p);
        if (open)
            _current->AddConsecutiveStrip(_primLength + 1, _primStart);
        AddNewMesh();
        if (open)
        {
            // The length restarts at 0 because the append below counts the repeated vertex.
            _primStart = _current->VertexCount();
            _primLength = 0;
        }
    }
    _current->AddVertex(p);
    if (open)
        _primLength++;
}

void koMeshFactory::EndPrimitive()
{
    if (_current && _primLength > 0)
        _current->AddConsecutiveStrip(_primLength, _primStart);
    _primStart = -1;
    _primLength = -1;
}

koMesh* CreateSphereWireMesh(const FSphere& sphere, int segments)
{
    const int n = segments > 0 ? segments : 1;
    koMesh* mesh = new koMesh(koMeshBase::LineStrip, 0, 6 * n + 6);
    const float a = 0.9f * sphere.radius;
    const FPoint3& c = sphere.center;
    // For a sphere of radius 100, a is 90 and the two offsets are -0.9 and 0.9.
    for (float d : {-0.01f * a, 0.01f * a})
    {
        for (int circle = 0; circle < 3; circle++)
        {
            // Running to n inclusive repeats the first point at the full turn, which closes the
            // circle, since a line strip does not join its ends.
            for (int j = 0; j <= n; j++)
            {
                const float theta = static_cast<float>(j * 2.0 * M_PI / n);
                const float s = std::sin(theta), k = std::cos(theta);
                if (circle == 0)
                    mesh->AddVertex(FPoint3(c.x + a * s, c.y + a * k, c.z + d));
                else if (circle == 1)
                    mesh->AddVertex(FPoint3(c.x + d, c.y + a * s, c.z + a * k));
                else
                    mesh->AddVertex(FPoint3(c.x + a * k, c.y + d, c.z + a * s));
            }
        }
    }
    // The vertices lie circle after circle, so strip k starts at k * (n + 1): with 24 segments,
    // strip 2 covers 50 to 74.
    for (int k = 0; k < 6; k++)
        mesh->AddConsecutiveStrip(n + 1, k * (n + 1));
    return mesh;
}

koGeom* CreateBoundSphereGeom(const FSphere& sphere, int segments)
{
    koGeom* geom = new koGeom;
    koMaterialArray* materials = new koMaterialArray;
    materials->AddRGBMaterialFromDiffuse(RGBf(1, 1, 0), false, false, true, 1.0f, 0.0f);
    geom->SetMaterials(materials);
    materials->Release();
    koMesh* mesh = CreateSphereWireMesh(sphere, segments);
    geom->AddMesh(mesh, 0);
    mesh->Release();
    return geom;
}
