// SPDX-License-Identifier: MIT
#pragma once
// The structure array of a terrain's structure layer in 3-D: its factories make buildings and
// placed models and fences that can build scene nodes, it hands out each
// structure's 3-D interface, builds and releases nodes, shows or hides them all, and marks the
// wall being edited.
#include "geodata/koStructure.h"
#include "scene/koEngine.h"

class koStructure3d;
class koStructureTerrain;

class koStructureArray3d : public koStructureArray, public koEnabledBase
{
public:
    koStructureArray3d();

    void ReleaseStructureNode(int index) override;
    koBuilding* CreateBuilding() override;
    koFence* CreateFence() override;
    koStructInstance* CreateInstance() override;
    // Un-marks (and rebuilds) the building marked before, then marks and rebuilds this one.
    void MarkEditedEdge(koBuilding* building, int level, int edge) override;
    void SetEnabled(bool enabled) override;

    // The 3-D part of structure i; null out of range or for a structure without one.
    koStructure3d* Get3dInterface(int index) const;
    bool BuildStructureNode(koStructure3d* structure);

    void SetTerrain(koStructureTerrain* terrain) { _terrain = terrain; }
    koStructureTerrain* GetTerrain() const { return _terrain; }

private:
    koStructureTerrain* _terrain = nullptr;
};
