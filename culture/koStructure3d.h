// SPDX-License-Identifier: MIT
#pragma once
// The 3-D side of every structure: its container transform in the scene and the operations that
// build, test, release and highlight it; and placed models, which put a model file or a content
// item at an earth location, scaled, turned about the vertical and set on the ground.
#include "geodata/koStructure.h"

class koGeom;
class koHeightField3d;
class koNode;
class koStructureTerrain;
class koTransform;

class koStructure3d
{
public:
    virtual ~koStructure3d() = default;

    // The node of the structure's own visual (model or geometry node).
    virtual koNode* GetVisualNode() const = 0;
    // Builds or rebuilds the node on the terrain; true on success.
    virtual bool BuildNode(koStructureTerrain* terrain) = 0;
    virtual bool HasNode() const { return _container != nullptr; }
    // The generated geometry; null for structures that have none.
    virtual koGeom* GetGeometryNode() const { return nullptr; }
    // Takes the nodes out of the scene and releases them; afterwards HasNode is false.
    virtual void ReleaseNode() = 0;
    virtual void SetHighlight(bool on) { (void)on; }

    koTransform* GetContainer() const { return _container; }

protected:
    // Takes the container out of every group that holds it and releases it.
    void DropContainer();

    koTransform* _container = nullptr;
};

class koStructInstance3d : public koStructInstance, public koStructure3d
{
public:
    koStructInstance3d() = default;
    ~koStructInstance3d() override;

    koNode* GetVisualNode() const override { return _model; }
    bool BuildNode(koStructureTerrain* terrain) override;
    void ReleaseNode() override;
    void SetHighlight(bool on) override;
    double PointDistance(const DPoint2& point, float maxRadius) const override;
    // Places the container: scale, turn, then the ground height (roads counted) plus the offset,
    // or the offset alone for an absolute elevation. Off the height field the ground is 0.
    void UpdateTransform(const koHeightField3d* heightField);

    koGeom* GetHighlight() const { return _highlight; }
    bool ModelIsItem() const { return _modelIsItem; }

private:
    // Takes the model out of the container; a file model is released, an item node only detached.
    void DropModel();

    koGeom* _highlight = nullptr;
    koNode* _model = nullptr;
    bool _modelIsItem = false;
};
