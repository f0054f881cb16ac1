#pragma once
// SPDX-License-Identifier: MIT
// Helpers of the scene tests: small native geometry, liveness probes for nodes and wrappers.
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/observer_ptr>

// A geode holding one quad in the plane z = 0 from (x0, y0) to (x1, y1), facing +Z, one colour,
// unlit unless asked (lit, it shows the default material).
inline osg::ref_ptr<osg::Geode> MakeQuadGeode(float x0, float y0, float x1, float y1,
                                              const osg::Vec4& color = osg::Vec4(0, 1, 0, 1),
                                              bool lit = false)
{
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    vertices->push_back(osg::Vec3(x0, y0, 0));
    vertices->push_back(osg::Vec3(x1, y0, 0));
    vertices->push_back(osg::Vec3(x1, y1, 0));
    vertices->push_back(osg::Vec3(x0, y1, 0));
    geometry->setVertexArray(vertices.get());
    osg::ref_ptr<osg::Vec4Array> colors = new osg::Vec4Array;
    colors->push_back(color);
    geometry->setColorArray(colors.get(), osg::Array::BIND_OVERALL);
    osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
    normals->push_back(osg::Vec3(0, 0, 1));
    geometry->setNormalArray(normals.get(), osg::Array::BIND_OVERALL);
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    if (!lit)
        geode->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    geode->getOrCreateStateSet()->setMode(GL_CULL_FACE, osg::StateAttribute::OFF);
    return geode;
}

// Watches an object without holding it: Alive() turns false once it is deleted.
template <class T>
class Probe
{
public:
    explicit Probe(T* object) : _ptr(object) {}
    bool Alive() const { return _ptr.valid(); }

private:
    osg::observer_ptr<T> _ptr;
};
