#pragma once
// SPDX-License-Identifier: MIT
// Matrix nodes: the matrix interface and its wrapper over an osg::MatrixTransform. The node's
// matrix maps child coordinates into the parent's, in OpenSceneGraph's row-vector convention:
// "Post" operations act in the parent's frame, "Pre" operations along the node's own axes.
#include "scene/koGroup.h"

#include "geodata/koMatrix.h"

#include <osg/Matrixf>
#include <osg/MatrixTransform>

// FMat4x4 (column vectors) to and from osg::Matrixf (row vectors): rows and columns exchanged.
osg::Matrixf ToOsgMatrix(const FMat4x4& m);
FMat4x4 FromOsgMatrix(const osg::Matrixf& m);

class koTransformBase
{
public:
    virtual ~koTransformBase() = default;

    virtual void ResetMatrix() = 0;
    virtual FPoint3 GetTranslation() const = 0;
    // Replaces the translation, keeps the rest of the matrix.
    virtual void SetTranslation(const FPoint3& p) = 0;
    virtual void TranslatePost(const FPoint3& v) = 0;
    virtual void TranslatePre(const FPoint3& v) = 0;
    virtual void RotatePost(const FPoint3& axis, double angle) = 0;
    virtual void RotatePre(const FPoint3& axis, double angle) = 0;
    // A turn about the node's own position, the axis in the parent's frame.
    virtual void RotateInPlace(const FPoint3& axis, double angle) = 0;
    // The node's -Z axis in the parent's frame: the direction a camera or light looks.
    virtual FPoint3 GetForward() const = 0;
    virtual void ScalePre(float x, float y, float z) = 0;
    virtual void SetMatrix(const FMat4x4& m) = 0;
    virtual void GetMatrix(FMat4x4& m) const = 0;

    osg::MatrixTransform* GetOsgTransform() const { return _transform; }

protected:
    osg::MatrixTransform* _transform = nullptr;
};

class koTransform : public koGroup, public koTransformBase
{
public:
    // A new transform with the identity matrix.
    koTransform();
    // Wraps an existing transform: this wrapper becomes its user data.
    explicit koTransform(osg::MatrixTransform* transform);

    void ResetMatrix() override;
    FPoint3 GetTranslation() const override;
    void SetTranslation(const FPoint3& p) override;
    void TranslatePost(const FPoint3& v) override;
    void TranslatePre(const FPoint3& v) override;
    void RotatePost(const FPoint3& axis, double angle) override;
    void RotatePre(const FPoint3& axis, double angle) override;
    void RotateInPlace(const FPoint3& axis, double angle) override;
    FPoint3 GetForward() const override;
    void ScalePre(float x, float y, float z) override;
    void SetMatrix(const FMat4x4& m) override;
    void GetMatrix(FMat4x4& m) const override;

    // Keeps the translation and turns the node to look along the direction: a heading about Y
    // and, with pitch, a pitch about X.
    void AimAlong(const FPoint3& direction, bool pitch);
    // Looks from the node's position at the point.
    void AimAt(const FPoint3& point, bool pitch);

    void DropNative() override;
    koNode* Duplicate(bool deep) override;

protected:
    ~koTransform() override = default;
};
