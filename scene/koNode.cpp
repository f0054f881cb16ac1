// SPDX-License-Identifier: MIT
// The node wrapper: ownership through the node's user data, bounds, fog and searches.
#include "scene/koNode.h"

#include "scene/ProjectedTexture.h"
#include "scene/koImage.h"

#include <osg/TexEnv>
#include <osg/TexGen>

#include "scene/koGroup.h"
#include "scene/koNativeNode.h"
#include "scene/koTransform.h"

#include <osg/BoundingBox>
#include <osg/Geode>
#include <osg/MatrixTransform>
#include <osg/NodeVisitor>
#include <osg/UserDataContainer>

#include <cstring>

namespace
{
// Boxes of every geode's drawables, each moved by the matrix transforms above it.
class ExtentsVisitor : public osg::NodeVisitor
{
public:
    ExtentsVisitor() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}

    void apply(osg::MatrixTransform& node) override
    {
        const osg::Matrix saved = _matrix;
        _matrix = node.getMatrix() * _matrix;
        traverse(node);
        _matrix = saved;
    }

    void apply(osg::Geode& geode) override
    {
        osg::BoundingBox local;
        for (unsigned i = 0; i < geode.getNumDrawables(); ++i)
            local.expandBy(geode.getDrawable(i)->getBoundingBox());
        if (local.valid())
        {
            for (unsigned c = 0; c < 8; ++c)
                _box.expandBy(local.corner(c) * _matrix);
        }
        traverse(geode);
    }

    osg::BoundingBox _box;
    osg::Matrix _matrix;
};

// Looks for a particle emitter by its class, so that the particle library need not be linked.
class findParticlesVisitor : public osg::NodeVisitor
{
public:
    findParticlesVisitor() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}

    void apply(osg::Node& node) override
    {
        if (std::strcmp(node.libraryName(), "osgParticle") == 0 &&
            std::strcmp(node.className(), "ModularEmitter") == 0)
            _found = true;
        if (!_found)
            traverse(node);
    }

    bool _found = false;
};

// Keeps the last node whose name contains the text; below a hit it goes no deeper, but the
// traversals already under way still reach the later siblings above it.
class CFindNodeVisitor : public osg::NodeVisitor
{
public:
    CFindNodeVisitor(const char* text, TraversalMode mode) : osg::NodeVisitor(mode), _text(text) {}

    void apply(osg::Node& node) override
    {
        if (std::strstr(node.getName().c_str(), _text))
        {
            _hit = &node;
            setTraversalMode(TRAVERSE_NONE);
            return;
        }
        traverse(node);
    }

    const char* _text;
    osg::Node* _hit = nullptr;
};
// A node copied without DEEP_COPY_USERDATA shares its original's user-data container; changing
// the copy's user data would change the original's.
void OwnUserDataContainer(osg::Node& node)
{
    osg::UserDataContainer* udc = node.getUserDataContainer();
    if (udc && udc->referenceCount() > 1)
    {
        osg::ref_ptr<osg::UserDataContainer> own = osg::clone(udc, osg::CopyOp::SHALLOW_COPY);
        node.setUserDataContainer(own.get());
    }
}

class DetachWrappersVisitor : public osg::NodeVisitor
{
public:
    DetachWrappersVisitor() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN)
    {
        setNodeMaskOverride(0xffffffffu);
    }

    void apply(osg::Node& node) override
    {
        koNode* wrapper = koNode::FromNative(&node);
        if (wrapper && wrapper->GetOsgNode() != &node)
        {
            OwnUserDataContainer(node);
            node.setUserData(nullptr);
        }
        traverse(node);
    }
};
// Empties a group that is about to be freed. Wrapped nodes below it would otherwise stay alive
// through their own wrappers (node and wrapper hold each other), so each one is dropped once its
// parent let go of it; an unwrapped child that will die with the group is emptied the same way.
void ReleaseNativeChildren(osg::Group* group)
{
    while (group->getNumChildren() > 0)
    {
        const unsigned last = group->getNumChildren() - 1;
        osg::ref_ptr<osg::Node> child = group->getChild(last);
        group->removeChild(last, 1u);
        koNode* wrapper = koNode::FromNative(child.get());
        if (wrapper && wrapper->GetOsgNode() == child.get())
        {
            child = nullptr;
            wrapper->DropNative();
        }
        else if (child->referenceCount() == 1 && child->asGroup())
        {
            ReleaseNativeChildren(child->asGroup());
        }
    }
}
} // namespace

koNode::~koNode() = default;

void koNode::DetachCopiedWrappers(osg::Node* copy)
{
    if (!copy)
        return;
    DetachWrappersVisitor visitor;
    copy->accept(visitor);
}

void koNode::SetNative(osg::Node* node)
{
    // Take the reference before becoming the user data: a wrapper replaced there may be the
    // node's last other owner.
    _node = node;
    if (node)
    {
        OwnUserDataContainer(*node);
        node->setUserData(this);
    }
}

bool koNode::IsOnlyOwner() const
{
    return _node.valid() && _node->referenceCount() == 1;
}

void koNode::DropNative()
{
    if (!IsOnlyOwner())
        return;
    if (osg::Group* group = _node->asGroup())
        ReleaseNativeChildren(group);
    _stateSet = nullptr;
    _fog = nullptr;
    // The node's destruction releases its user data, which deletes this wrapper: the member is
    // cleared first so that the wrapper's destructor does not release the node a second time,
    // and nothing touches the wrapper after the last release.
    osg::ref_ptr<osg::Node> node;
    node.swap(_node);
    node = nullptr;
}

void koNode::SetShown(bool shown)
{
    if (_node)
        _node->setNodeMask(shown ? 0xffffffffu : 0u);
}

bool koNode::IsShown() const
{
    return _node.valid() && _node->getNodeMask() != 0;
}

void koNode::SetNodeName(const char* name)
{
    if (_node)
        _node->setName(name ? name : "");
}

const char* koNode::GetNodeName() const
{
    return _node ? _node->getName().c_str() : nullptr;
}

void koNode::ComputeBoundBox(FBox3& box)
{
    ExtentsVisitor visitor;
    if (_node)
        _node->accept(visitor);
    const osg::BoundingBox& b = visitor._box;
    box.min.Set(b.xMin(), b.yMin(), b.zMin());
    box.max.Set(b.xMax(), b.yMax(), b.zMax());
}

void koNode::ComputeBoundSphere(FSphere& sphere, bool world)
{
    if (!_node)
    {
        sphere = FSphere();
        return;
    }
    const osg::Node* source = _node.get();
    if (_node->asGroup() && HasParticleEmitter())
    {
        // The emitter's particles would swell the bound: take the first child groups instead.
        const osg::Group* group = _node->asGroup();
        for (int level = 0; level < 3; ++level)
        {
            if (group->getNumChildren() == 0 || !group->getChild(0)->asGroup())
                break;
            group = group->getChild(0)->asGroup();
            source = group;
        }
    }
    const osg::BoundingSphere& bs = source->getBound();
    sphere.center.Set(bs.center().x(), bs.center().y(), bs.center().z());
    sphere.radius = bs.radius();
    if (world)
        LocalToWorld(sphere);
}

void koNode::LocalToWorld(FSphere& sphere)
{
    if (!_node)
        return;
    osg::Vec3d centre(sphere.center.x, sphere.center.y, sphere.center.z);
    const osg::Node* node = _node.get();
    while (node->getNumParents() > 0)
    {
        node = node->getParent(0);
        const osg::Transform* transform = node->asTransform();
        const osg::MatrixTransform* mt = transform ? transform->asMatrixTransform() : nullptr;
        if (mt)
            centre = centre * mt->getMatrix();
    }
    sphere.center.Set(float(centre.x()), float(centre.y()), float(centre.z()));
}

bool koNode::HasParticleEmitter()
{
    if (!_node)
        return false;
    findParticlesVisitor visitor;
    _node->accept(visitor);
    return visitor._found;
}

koGroup* koNode::ParentAt(int index)
{
    if (!_node || index < 0 || static_cast<unsigned>(index) >= _node->getNumParents())
        return nullptr;
    osg::Group* parent = _node->getParent(static_cast<unsigned>(index));
    koNode* existing = FromNative(parent);
    if (koGroup* wrapper = dynamic_cast<koGroup*>(existing))
        return wrapper;
    // A wrapper of another kind (a loaded model's koNativeNode) is in use by someone: a group
    // wrapper put in its place as the user data would delete it under its holder.
    if (existing)
        return nullptr;
    koGroup* wrapper = new koGroup(true);
    wrapper->WrapGroup(parent);
    return wrapper;
}

void koNode::ApplyFog(bool on, float start, float end, const RGBf& color, int type)
{
    if (!_node)
        return;
    osg::StateSet* stateSet = _node->getStateSet();
    if (!stateSet)
    {
        _stateSet = new osg::StateSet;
        _node->setStateSet(_stateSet.get());
        stateSet = _stateSet.get();
    }
    if (!on)
    {
        stateSet->setMode(GL_FOG, osg::StateAttribute::OFF);
        return;
    }
    osg::Fog::Mode mode;
    switch (type)
    {
    case 0: mode = osg::Fog::LINEAR; break;
    case 1: mode = osg::Fog::EXP; break;
    case 2: mode = osg::Fog::EXP2; break;
    default: return;
    }
    _fog = new osg::Fog;
    _fog->setMode(mode);
    _fog->setDensity(0.25f);
    _fog->setStart(start);
    _fog->setEnd(end);
    _fog->setColor(osg::Vec4(color.r, color.g, color.b, 1.0f));
    stateSet->setAttributeAndModes(_fog.get(), osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
}

koNode* koNode::Duplicate(bool)
{
    return nullptr;
}

koNode* koNode::FindByNativeName(const char* text, bool descend)
{
    osg::Group* group = _node ? _node->asGroup() : nullptr;
    if (!group || !text)
        return nullptr;
    CFindNodeVisitor visitor(text, descend ? osg::NodeVisitor::TRAVERSE_ALL_CHILDREN
                                           : osg::NodeVisitor::TRAVERSE_NONE);
    if (descend)
        group->accept(visitor);
    else
        group->traverse(visitor);
    return visitor._hit ? WrapNative(visitor._hit) : nullptr;
}

koNode* koNode::FromNative(const osg::Node* node)
{
    if (!node)
        return nullptr;
    // Loaded models may carry user data of their own: only a wrapper counts.
    return dynamic_cast<koNode*>(const_cast<osg::Referenced*>(node->getUserData()));
}

koNode* koNode::WrapNative(osg::Node* node)
{
    if (!node)
        return nullptr;
    if (koNode* wrapper = FromNative(node))
        return wrapper;
    if (osg::Transform* t = node->asTransform())
    {
        if (osg::MatrixTransform* mt = t->asMatrixTransform())
            return new koTransform(mt);
    }
    if (osg::Group* group = node->asGroup())
    {
        koGroup* wrapper = new koGroup(true);
        wrapper->WrapGroup(group);
        return wrapper;
    }
    return new koNativeNode(node);
}

osg::Vec4 ProjectedTextureNeutral(int mode)
{
    switch (mode)
    {
    case GL_MODULATE:
        return osg::Vec4(1.0f, 1.0f, 1.0f, 1.0f);
    case GL_ADD:
    case GL_BLEND:
        // The alpha of both is the product of the two.
        return osg::Vec4(0.0f, 0.0f, 0.0f, 1.0f);
    default:
        return osg::Vec4(0.0f, 0.0f, 0.0f, 0.0f);
    }
}

ProjectedTexture* koNode::AddProjectedTexture(int unit, koImage* image, int mode, float scaleX, float scaleZ,
                                              float offsetX, float offsetZ)
{
    if (!_node || unit < 0 || !image || !image->HasData())
        return nullptr;
    auto* overlay = new ProjectedTexture;
    overlay->unit = unit;
    overlay->node = this;
    osg::Image* native = image->GetOsgImage();
    if (mode == GL_DECAL && native->getInternalTextureFormat() != GL_RGBA)
        native->setInternalTextureFormat(GL_RGBA);
    overlay->texture = new osg::Texture2D(native);
    overlay->texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::NEAREST);
    overlay->texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
    overlay->texture->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP_TO_BORDER);
    overlay->texture->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP_TO_BORDER);
    // Beyond the image the ground keeps its own colour, whatever the mode.
    overlay->texture->setBorderColor(osg::Vec4d(ProjectedTextureNeutral(mode)));

    osg::ref_ptr<osg::TexGen> texGen = new osg::TexGen;
    texGen->setMode(osg::TexGen::EYE_LINEAR);
    texGen->setPlane(osg::TexGen::S, osg::Plane(scaleX, 0.0f, 0.0f, -offsetX));
    texGen->setPlane(osg::TexGen::T, osg::Plane(0.0f, 0.0f, scaleZ, -offsetZ));
    osg::ref_ptr<osg::TexEnv> texEnv = new osg::TexEnv(static_cast<osg::TexEnv::Mode>(mode));

    osg::StateSet* stateSet = _node->getOrCreateStateSet();
    const auto on = osg::StateAttribute::ON;
    stateSet->setTextureAttributeAndModes(static_cast<unsigned>(unit), overlay->texture.get(), on);
    stateSet->setTextureAttributeAndModes(static_cast<unsigned>(unit), texGen.get(), on);
    stateSet->setTextureMode(static_cast<unsigned>(unit), GL_TEXTURE_GEN_S, on);
    stateSet->setTextureMode(static_cast<unsigned>(unit), GL_TEXTURE_GEN_T, on);
    stateSet->setTextureAttributeAndModes(static_cast<unsigned>(unit), texEnv.get(), on);
    return overlay;
}

void koNode::EnableProjectedTexture(ProjectedTexture* overlay, bool on)
{
    if (!_node || !overlay || overlay->unit < 0)
        return;
    osg::StateSet* stateSet = _node->getOrCreateStateSet();
    const auto unit = static_cast<unsigned>(overlay->unit);
    if (on)
    {
        if (overlay->texture.valid())
            stateSet->setTextureAttributeAndModes(unit, overlay->texture.get(), osg::StateAttribute::ON);
        return;
    }
    if (osg::StateAttribute* texture = stateSet->getTextureAttribute(unit, osg::StateAttribute::TEXTURE))
    {
        stateSet->removeTextureAttribute(unit, texture);
        stateSet->removeTextureMode(unit, GL_TEXTURE_2D);
    }
}

bool koNode::IsProjectedTextureOn(const ProjectedTexture* overlay) const
{
    if (!_node || !overlay || overlay->unit < 0)
        return false;
    const osg::StateSet* stateSet = _node->getStateSet();
    return stateSet &&
           stateSet->getTextureAttribute(static_cast<unsigned>(overlay->unit), osg::StateAttribute::TEXTURE) != nullptr;
}
