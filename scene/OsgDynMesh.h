#pragma once
// SPDX-License-Identifier: MIT
// The drawable of a koDynGeom: hands each draw to its owner with the scene's cull planes and
// current camera. Its bound is what the owner reports.
#include <osg/Drawable>
#include <osg/State>

class koDynGeom;

class OsgDynMesh : public osg::Drawable
{
public:
    // A drawable with a state set of its own; a null owner draws nothing.
    explicit OsgDynMesh(koDynGeom* owner = nullptr);

    osg::Object* cloneType() const override { return new OsgDynMesh; }
    osg::Object* clone(const osg::CopyOp&) const override { return new OsgDynMesh; }
    bool isSameKindAs(const osg::Object* object) const override
    {
        return dynamic_cast<const OsgDynMesh*>(object) != nullptr;
    }
    const char* libraryName() const override { return "ko"; }
    const char* className() const override { return "OsgDynMesh"; }

    osg::BoundingBox computeBoundingBox() const override;
    void drawImplementation(osg::RenderInfo& renderInfo) const override;

    koDynGeom* GetOwner() const { return _owner; }
    // The state of the last draw; null before the first.
    osg::State* GetState() const { return _state; }

protected:
    ~OsgDynMesh() override = default;

private:
    koDynGeom* _owner;
    mutable osg::State* _state = nullptr;
};
