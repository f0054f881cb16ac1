#pragma once
// SPDX-License-Identifier: MIT
// The wrapper of one OpenSceneGraph node. The wrapper is the node's user data (the node holds a
// counted reference to it) and holds a counted reference to the node, so each keeps the other
// alive; DropNative breaks the cycle when the wrapper is the node's only owner, which frees node
// and wrapper together. A node's wrapper is found again through koNode::FromNative.
#include "scene/koBounds.h"
#include "scene/koTarget.h"
#include "scene/RGBf.h"

#include <osg/Fog>
#include <osg/Node>
#include <osg/Referenced>
#include <osg/StateSet>
#include <osg/ref_ptr>

class koGroup;
class koImage;
struct ProjectedTexture;

// The node interface.
class koNodeBase : public koTarget
{
public:
    virtual void DropNative() = 0;
    virtual void SetShown(bool shown) = 0;
    virtual bool IsShown() const = 0;
    virtual void SetNodeName(const char* name) = 0;
    virtual const char* GetNodeName() const = 0;
    virtual void ComputeBoundBox(FBox3& box) = 0;
    virtual void ComputeBoundSphere(FSphere& sphere, bool world = false) = 0;
    virtual koGroup* ParentAt(int index) = 0;
    virtual void ApplyFog(bool on, float start, float end, const RGBf& color, int type) = 0;
};

class koNode : public koNodeBase, public osg::Referenced
{
public:
    // Releases the native node (with the fog and state set this wrapper made) when the wrapper
    // holds its only reference: the node is in no group and nothing else holds it. The node's
    // destruction then deletes this wrapper, so the caller must not use the wrapper afterwards
    // unless the node was still held elsewhere (then nothing happens).
    void DropNative() override;

    // Node mask all ones (shown) or 0 (hidden).
    void SetShown(bool shown) override;
    bool IsShown() const override;
    // The node's name; GetNodeName is null without a node.
    void SetNodeName(const char* name) override;
    const char* GetNodeName() const override;

    // The box of every drawable of the subtree, each moved by the matrix transforms above it
    // within the subtree. Empty (minimum above maximum) when the subtree draws nothing.
    void ComputeBoundBox(FBox3& box) override;
    // The node's bound; with world set its centre is moved into world coordinates by the matrix
    // transforms above the node.
    void ComputeBoundSphere(FSphere& sphere, bool world = false) override;
    // Moves the sphere's centre through the matrix transforms among the node's first-parent
    // ancestors, nearest first.
    void LocalToWorld(FSphere& sphere);
    // True when the subtree holds a particle emitter.
    bool HasParticleEmitter();

    // The wrapper of the parent at the index (a koGroup made when the parent has none), null
    // when the index is not below the parent count or the parent's wrapper is not a group.
    koGroup* ParentAt(int index) override;

    // Fog on the node's state set: type 0 linear, 1 exponential, 2 squared exponential (density
    // 0.25, overriding fog below); any other type changes nothing. Off switches GL_FOG off.
    void ApplyFog(bool on, float start, float end, const RGBf& color, int type) override;

    // Projected textures on the node's state set (made when missing): s = scaleX * x - offsetX and
    // t = scaleZ * z - offsetZ in the coordinates of the geometry below the node, the texture
    // clamped to a transparent border, drawn with the texture environment mode (GL_ADD,
    // GL_BLEND, GL_REPLACE, GL_MODULATE or GL_DECAL; a decal image becomes RGBA). Null without a
    // node, an image with pixels or a unit >= 0. The caller owns the record.
    ProjectedTexture* AddProjectedTexture(int unit, koImage* image, int mode, float scaleX, float scaleZ,
                                          float offsetX, float offsetZ);
    // On puts the record's texture on its unit again; off removes whatever texture that unit has.
    void EnableProjectedTexture(ProjectedTexture* overlay, bool on);
    // True when the record's unit has a texture in the node's state set.
    bool IsProjectedTextureOn(const ProjectedTexture* overlay) const;

    // A copy of the wrapper and its node, or null where a kind cannot be copied. A deep copy
    // copies the subtree, a shallow one shares the children.
    virtual koNode* Duplicate(bool deep);
    // The node of the subtree whose name contains the text (the last hit wins; a hit's own
    // subtree is not searched), null for none or when this node is not a group. With descend the
    // whole subtree is searched (this node included), otherwise only the direct children.
    virtual koNode* FindByNativeName(const char* text, bool descend = true);

    osg::Node* GetOsgNode() const { return _node.get(); }

    // The wrapper registered on a node, or null when the node has none or its user data is
    // something else.
    static koNode* FromNative(const osg::Node* node);
    // The node's wrapper; a node without one gets a new wrapper of the kind that fits it
    // (koTransform, koGroup or koNativeNode).
    static koNode* WrapNative(osg::Node* node);
    // After a copy of a subtree: copied nodes share their originals' user data, so every copied
    // node whose user data is the original's wrapper gets user data of its own without it.
    static void DetachCopiedWrappers(osg::Node* copy);

protected:
    koNode() = default;
    ~koNode() override;

    // Makes the node this wrapper's node: one reference held, the wrapper as its user data.
    void SetNative(osg::Node* node);
    // True when the wrapper holds the node's only reference.
    bool IsOnlyOwner() const;

    osg::ref_ptr<osg::Node> _node;
    osg::ref_ptr<osg::StateSet> _stateSet;
    osg::ref_ptr<osg::Fog> _fog;
};
