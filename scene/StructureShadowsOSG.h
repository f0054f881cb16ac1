#pragma once
// SPDX-License-Identifier: MIT
// Structure shadows by render to texture: a pre-render camera looks from the sun at the shadow
// casters and draws them in one flat grey into a square texture with a white background; the
// receiver gets that texture on a unit of its own through eye-linear texture coordinates that
// project it from the sun, so the ground darkens where a caster stands between it and the sun.
// The texture is redrawn by an extra cull and draw of the scene view (on the user-interface
// thread, with the scene's OpenGL context current) when it is set up and whenever the sun has
// turned by more than 5 degrees.
#include "scene/koBounds.h"

#include <osg/Camera>
#include <osg/Group>
#include <osg/Material>
#include <osg/Referenced>
#include <osg/TexGenNode>
#include <osg/Texture2D>
#include <osg/ref_ptr>
#include <osgUtil/SceneView>

class CStructureShadowsOSG : public osg::Referenced
{
public:
    // Darkness 0.8, light direction and shadow sphere zero.
    CStructureShadowsOSG();

    // The texture of size x size, the camera drawing the caster into it, and the receiver's
    // projection on the texture unit; the sphere bounds the casting region (a negative radius:
    // no pass is drawn). A size beyond what the current OpenGL context or kMaxTextureSize allows
    // is brought within it, and one below 1 is kDefaultTextureSize, with a log line. False when
    // an object cannot be made.
    bool Init(osgUtil::SceneView* sceneView, osg::Node* caster, osg::Node* receiver, int textureSize,
              float darkness, int textureUnit, const FSphere& sphere);
    // The unit vector towards the light; redraws when it turned by more than 5 degrees.
    void SetLightDirection(float x, float y, float z);
    // The shadow pass: aims the camera from the sun at the sphere, sets the projection planes
    // and draws the caster into the texture. A pending request is met by it.
    void UpdateShadowCamera();

    // The region that casts shadows from now on (drawn with the next pass).
    void SetShadowSphere(const FSphere& sphere) { _sphere = sphere; }
    const FSphere& GetShadowSphere() const { return _sphere; }
    // The caster changed: the next RedrawIfRequested draws the texture again. Requests add up to
    // one pass.
    void RequestRedraw() { _redrawRequested = true; }
    bool IsRedrawRequested() const { return _redrawRequested; }
    // The pass, when one was requested since the last; the scene calls it once a frame.
    void RedrawIfRequested();
    osg::Node* GetCaster() const { return _caster.get(); }

    // The texture size in copy mode: the requested size within the viewport, down to a power of
    // two.
    static int CopyTextureSize(int requested, int viewportWidth, int viewportHeight);
    // The largest texture side the shadows use, whatever the OpenGL allows: a texture and its
    // depth buffer of 4096 x 4096 take about 128 MB.
    static constexpr int kMaxTextureSize = 4096;
    // The side used for a requested one below 1 (a "Shadow_Resolution" of 0, negative or not a
    // number): the parameter's default.
    static constexpr int kDefaultTextureSize = 1024;
    // The requested texture side (kDefaultTextureSize when below 1) within what the OpenGL can
    // draw into (its largest texture, render buffer and viewport; a limit of 0 or less is not
    // known) and kMaxTextureSize.
    static int ClampTextureSize(int requested, int maxTexture, int maxRenderbuffer, int maxViewport);
    // Copy mode draws into the frame buffer and copies to the texture; it is chosen by Init when
    // the context has no frame-buffer objects.
    void SetCopyMode(bool copy);
    bool GetCopyMode() const { return _copyMode; }

    int GetTextureSize() const { return _textureSize; }
    int GetPassCount() const { return _passCount; }
    const FPoint3& GetLightDirection() const { return _lightDirection; }
    float GetDarkness() const { return _darkness; }
    osg::Texture2D* GetTexture() const { return _texture.get(); }
    osg::Camera* GetCamera() const { return _camera.get(); }
    osg::TexGenNode* GetTexGenNode() const { return _texGen.get(); }

protected:
    // Takes the camera and the generator out of the scene.
    ~CStructureShadowsOSG() override;

private:
    void SetTextureSize(int size);

    osg::ref_ptr<osg::Camera> _camera;
    osg::ref_ptr<osg::Texture2D> _texture;
    osg::ref_ptr<osg::Material> _casterMaterial;
    osg::ref_ptr<osgUtil::SceneView> _sceneView;
    osg::ref_ptr<osg::Node> _receiver;
    osg::ref_ptr<osg::TexGenNode> _texGen;
    osg::ref_ptr<osg::Group> _sceneRoot;
    osg::ref_ptr<osg::Node> _caster;
    float _darkness = 0.8f;
    FPoint3 _lightDirection;
    int _requestedSize = 0;
    int _textureSize = 0;
    int _textureUnit = -1;
    bool _copyMode = false;
    FSphere _sphere;
    int _passCount = 0;
    bool _redrawRequested = false;
};
