#pragma once
// SPDX-License-Identifier: MIT
// A geo-referenced image draped over everything below a node: texture coordinates generated from
// the x and z of the geometry drawn under the node, on a texture unit of its own. Made by
// koNode::AddProjectedTexture; the caller owns the record.
#include <osg/Texture2D>
#include <osg/Vec4>
#include <osg/ref_ptr>

class koNode;

struct ProjectedTexture
{
    int unit = -1;
    koNode* node = nullptr;
    osg::ref_ptr<osg::Texture2D> texture;
};

// The texel that leaves what is drawn below it unchanged in the texture environment mode: white
// for GL_MODULATE, opaque black for GL_ADD and GL_BLEND, clear for GL_DECAL (and for GL_REPLACE,
// which has none). An overlay is this colour outside what it shows and beyond its border.
osg::Vec4 ProjectedTextureNeutral(int mode);
