#pragma once
// SPDX-License-Identifier: MIT
// Model files written by the tests: a fresh temp folder, textured quads and stacked boxes saved
// through OpenSceneGraph's own writers.
#include "support/TempDir.h"

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Image>
#include <osg/Texture2D>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <filesystem>
#include <random>
#include <string>

// A temp folder removed with everything in it at the end of the test.
class TempFolder
{
public:
    std::string File(const std::string& name) const { return _dir.File(name); }

private:
    kotest::TempDir _dir{"kogeom"};
};

// A 2 x 2 RGBA image of one alpha value.
inline osg::ref_ptr<osg::Image> MakeRgbaImage(unsigned char alpha)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(2, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    unsigned char* p = image->data();
    for (int i = 0; i < 4; i++)
    {
        p[4 * i + 0] = 200;
        p[4 * i + 1] = 100;
        p[4 * i + 2] = 50;
        p[4 * i + 3] = alpha;
    }
    return image;
}

// A geode with one magenta quad -1..1 in the z = 0 plane (file axes, Z up), or upright in the
// y = 0 plane, textured with the image file when a name is given.
inline osg::ref_ptr<osg::Geode> MakeModelGeode(const std::string& textureFile = std::string(), bool upright = false)
{
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& p : corners)
        v->push_back(upright ? osg::Vec3(p[0], 0, p[1]) : osg::Vec3(p[0], p[1], 0));
    geometry->setVertexArray(v.get());
    osg::ref_ptr<osg::Vec2Array> t = new osg::Vec2Array;
    t->push_back(osg::Vec2(0, 0));
    t->push_back(osg::Vec2(1, 0));
    t->push_back(osg::Vec2(1, 1));
    t->push_back(osg::Vec2(0, 1));
    geometry->setTexCoordArray(0, t.get());
    osg::ref_ptr<osg::Vec4Array> c = new osg::Vec4Array;
    c->push_back(osg::Vec4(1, 0, 1, 1));
    geometry->setColorArray(c.get(), osg::Array::BIND_OVERALL);
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
    if (!textureFile.empty())
    {
        osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(textureFile);
        osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(image.get());
        geometry->getOrCreateStateSet()->setTextureAttributeAndModes(0, texture.get());
    }
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    geode->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    geode->getOrCreateStateSet()->setMode(GL_CULL_FACE, osg::StateAttribute::OFF);
    return geode;
}
