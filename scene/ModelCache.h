#pragma once
// SPDX-License-Identifier: MIT
// Loading of 3-D model files through OpenSceneGraph's readers, shared through one process-wide
// cache, so that a model used a thousand times is read once. Every loaded model is prepared the
// same way: normals renormalised, translucent textures blended, optionally mipmapping off, and
// the model turned from its file's Z-up axes into the scene's Y-up axes by one corrective
// transform.
//
// Model names come from data files, so only the model formats of kModelExtensions are read, each
// by the reader of its own extension called directly: names with a URL scheme ("://") or a path
// through an archive are refused, and no script, archive or network plug-in is ever loaded. Files
// that a model refers to (textures, external models) pass the same checks: models by
// kModelExtensions, images by kModelImageExtensions; anything else is not read. Native
// OpenSceneGraph files (osg, osgt, osgb, osgx) are read only when every class they name belongs
// to OpenSceneGraph's own libraries and none is a script, so a file cannot make the reader load a
// plug-in by naming one of its classes.
#include "geodata/koString.h"

#include <osg/MatrixTransform>
#include <osg/NodeVisitor>
#include <osg/ref_ptr>

#include <map>

class koNativeNode;

// The extensions (lower case, without the dot) of the model formats read; null-terminated.
extern const char* const kModelExtensions[];
// The image formats a model may use for its textures; null-terminated.
extern const char* const kModelImageExtensions[];

// Byte-wise order of two texts (as strcmp on unsigned bytes).
struct koStringLess
{
    bool operator()(const koString& a, const koString& b) const;
};

using ModelCacheMap = std::map<koString, osg::ref_ptr<osg::MatrixTransform>, koStringLess>;
// Path (with '/' separators) to the corrective transform that holds the loaded model.
ModelCacheMap& ModelCache();

// A new wrapper over a new group named with the path (backslashes turned into '/') whose only
// child is the model's shared transform, or null when the file cannot be read or is refused.
// With useCache a model already in the cache is not read again; a model read is always
// (re)entered in the cache. With noMipmap the model's textures do not mipmap. The caller adds
// the node to its own group and releases it with koNode::DropNative.
koNativeNode* LoadModelFile(const char* path, bool useCache, bool noMipmap);
// Empties the cache: each transform loses the cache's reference.
void ClearModelCache();

// True for a name that may be read as a model: an allowed extension, no URL scheme, no archive.
bool IsAllowedModelName(const char* path);

// Turns blending on, in the transparent bin, for geometry whose texture on unit 0 is translucent.
class AlphaVisitor : public osg::NodeVisitor
{
public:
    AlphaVisitor() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geode& geode) override;
};

// Minification GL_LINEAR (no mipmaps) for geometry textured on unit 0.
class MipmapVisitor : public osg::NodeVisitor
{
public:
    MipmapVisitor() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geode& geode) override;
};
