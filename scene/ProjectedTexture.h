#pragma once
// SPDX-License-Identifier: MIT
// A geo-referenced image draped over everything below a node: texture coordinates generated from
// the x and z of the geometry drawn under the node, on a texture unit of its own. Made by
// koNode::AddProjectedTexture; the caller owns the record.
#include <osg/Texture2D>
#include <osg/ref_ptr>

class koNode;

struct ProjectedTexture
{
    int unit = -1;
    koNode* node = nullptr;
    osg::ref_ptr<osg::Texture2D> texture;
};
