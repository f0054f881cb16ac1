// SPDX-License-Identifier: MIT
#include "scene/koTransform.h"

osg::Matrixf ToOsgMatrix(const FMat4x4& m)
{
    osg::Matrixf out;
    // Exchanging the indices moves the translation from the last column of the FMat4x4 to row 3,
    // where OpenSceneGraph keeps it.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out(r, c) = m.m[c][r];
    return out;
}

FMat4x4 FromOsgMatrix(const osg::Matrixf& m)
{
    FMat4x4 out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out.m[r][c] = m(c, r);
    return out;
}

namespace
{
osg::Vec3d Vec(const FPoint3& p)
{
    return osg::Vec3d(p.x, p.y, p.z);
}
} // namespace

koTransform::koTransform() : koTransform(new osg::MatrixTransform) {}

// _transform is a second, plain pointer to the node that the koGroup part wraps. It takes no
// reference of its own, so it is valid only as long as that wrapping holds the node.
koTransform::koTransform(osg::MatrixTransform* transform) : koGroup(true)
{
    _transform = transform;
    WrapGroup(transform);
}

void koTransform::ResetMatrix()
{
    _transform->setMatrix(osg::Matrix::identity());
}

FPoint3 koTransform::GetTranslation() const
{
    const osg::Vec3d t = _transform->getMatrix().getTrans();
    return FPoint3(float(t.x()), float(t.y()), float(t.z()));
}

void koTransform::SetTranslation(const FPoint3& p)
{
    osg::Matrix m = _transform->getMatrix();
    m.setTrans(Vec(p));
    _transform->setMatrix(m);
}

// The offset is added in the parent's units. For a node scaled by 2 and standing at x = 5, a
// post-translation by 1 gives x = 6, while TranslatePre by 1 gives x = 7.
void koTransform::TranslatePost(const FPoint3& v)
{
    _transform->postMult(osg::Matrix::translate(Vec(v)));
}

void koTransform::TranslatePre(const FPoint3& v)
{
    _transform->preMult(osg::Matrix::translate(Vec(v)));
}

void koTransform::RotatePost(const FPoint3& axis, double angle)
{
    _transform->postMult(osg::Matrix::rotate(angle, Vec(axis)));
}

void koTransform::RotatePre(const FPoint3& axis, double angle)
{
    _transform->preMult(osg::Matrix::rotate(angle, Vec(axis)));
}

void koTransform::RotateInPlace(const FPoint3& axis, double angle)
{
    const osg::Vec3d p = _transform->getMatrix().getTrans();
    // With row vectors the product applies from left to right: the position goes to the origin,
    // the turn happens there, and the last factor puts it back. The translation therefore comes
    // out unchanged.
    _transform->postMult(osg::Matrix::translate(-p) * osg::Matrix::rotate(angle, Vec(axis)) *
                         osg::Matrix::translate(p));
}

FPoint3 koTransform::GetForward() const
{
    const osg::Matrix& m = _transform->getMatrix();
    // Row 2 is the image of the local +Z axis, so the identity gives (0, 0, -1). The result is not
    // normalised: a scale along Z shows in its length.
    return FPoint3(float(-m(2, 0)), float(-m(2, 1)), float(-m(2, 2)));
}

void koTransform::ScalePre(float x, float y, float z)
{
    _transform->preMult(osg::Matrix::scale(x, y, z));
}

void koTransform::SetMatrix(const FMat4x4& m)
{
    _transform->setMatrix(osg::Matrix(ToOsgMatrix(m)));
}

void koTransform::GetMatrix(FMat4x4& m) const
{
    m = FromOsgMatrix(osg::Matrixf(_transform->getMatrix()));
}

void koTransform::AimAlong(const FPoint3& direction, bool pitch)
{
    FMat3x3 rotation;
    rotation.SetOrientation(direction, pitch);
    FMat4x4 m;
    m.SetRotationPart(rotation);
    // Only the translation is read back from the node. The matrix is built anew around it, so a
    // scale in the old matrix is not kept.
    const FPoint3 t = GetTranslation();
    m.SetTranslation(t.x, t.y, t.z);
    SetMatrix(m);
}

void koTransform::AimAt(const FPoint3& point, bool pitch)
{
    AimAlong(point - GetTranslation(), pitch);
}

void koTransform::DropNative()
{
    if (!IsOnlyOwner())
        return;
    // The plain pointer is cleared before the base class lets go of the node, so it cannot outlive
    // it.
    _transform = nullptr;
    koGroup::DropNative();
}

koNode* koTransform::Duplicate(bool deep)
{
    koTransform* copy = new koTransform;
    // The matrix is copied by value, so moving the copy leaves the original where it is.
    copy->_transform->setMatrix(_transform->getMatrix());
    copy->CopyChildren(this, deep);
    return copy;
}
