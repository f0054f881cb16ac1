#pragma once
// SPDX-License-Identifier: MIT
// Streams the vertices of long strips (draped lines, roads, boundaries) into as many meshes of one
// geometry node as a per-mesh vertex limit needs: a strip that reaches the limit ends in the full
// mesh and goes on from the same vertex in the next, so a mesh holds at most limit + 1 vertices.
// Beside it, the wire sphere that shows a bounding sphere.
#include "geodata/MathTypes.h"
#include "scene/koBounds.h"

#include <vector>

class koGeom;
class koMesh;

class koMeshFactory
{
public:
    // Every new mesh has the primitive type (a strip type) and vertex-type flags, room for reserve
    // vertices (-1: the vertex limit) and goes into the geometry with the material index.
    koMeshFactory(koGeom* geometry, int primType, int vertexType, int vertexLimit, int materialIndex,
                  int reserve = -1);

    // Opens a primitive in the current mesh (the first mesh is made here); returns the index of
    // its first vertex.
    int BeginPrimitive();
    // Appends a vertex to the open primitive; a full mesh closes the primitive at this vertex and
    // a new mesh continues it from the same vertex. Without an open primitive the vertex is only
    // appended (to the first mesh, made here when there is none).
    void AddVertex(const FPoint3& p);
    // Closes the open primitive; a primitive without vertices adds no strip.
    void EndPrimitive();
    // A new mesh in the geometry, which owns it; it becomes the current mesh.
    void AddNewMesh();

    // Every mesh made, in order (held by the geometry, not by the factory).
    const std::vector<koMesh*>& Meshes() const { return _meshes; }

private:
    std::vector<koMesh*> _meshes;
    koGeom* _geometry;
    int _primType;
    int _vertexType;
    int _vertexLimit;
    int _reserve;
    int _materialIndex;
    koMesh* _current = nullptr;
    int _primStart = -1;
    int _primLength = -1;
};

// Three pairs of axis circles (about z, x and y) of radius 0.9 x the sphere's, each pair 0.018 x
// the radius apart, as six line strips of segments + 1 vertices. One reference for the caller.
koMesh* CreateSphereWireMesh(const FSphere& sphere, int segments);
// The wire sphere in an unlit yellow wireframe geometry node. One reference for the caller.
koGeom* CreateBoundSphereGeom(const FSphere& sphere, int segments);
