// SPDX-License-Identifier: MIT
#include "scene/koDynGeom.h"

#include "scene/OsgDynMesh.h"
#include "scene/koMaterial.h"
#include "scene/koScene.h"

// Connects a node that draws its own triangles to the OsgDynMesh drawable made here and added to
// the geode. The visibility tests let derived classes sort out triangles and spheres against four
// cull planes, taken from SetCullPlanes or else from the scene. The two material methods work on
// the drawable's osg::State and do nothing while it has none.
koDynGeom::koDynGeom()
{
    _mesh = new OsgDynMesh(this);
    // The geometry changes every frame: nothing is compiled into display lists or buffers.
    _mesh->setUseDisplayList(false);
    _mesh->setUseVertexBufferObjects(false);
    _geode->addDrawable(_mesh);
}

koDynGeom::~koDynGeom() = default;

const float (*koDynGeom::Planes() const)[4]
{
    return _cullPlanes ? _cullPlanes : SceneInstance()->GetCullPlanes();
}

// Positive distances lie outside a plane. They are compared directly with the radius, so the
// planes need unit normals. For radius 5, distances -8, -8, -8 and -2 count three planes as inside
// and give 1.
int koDynGeom::SphereVisibility(const FPoint3& centre, float radius) const
{
    const float (*planes)[4] = Planes();
    int inside = 0;
    for (int i = 0; i < 4; i++)
    {
        const float* p = planes[i];
        const float d = p[0] * centre.x + p[1] * centre.y + p[2] * centre.z + p[3];
        if (d > radius)
            return 0;
        if (d < -radius)
            inside++;
    }
    return inside == 4 ? 2 : 1;
}

int koDynGeom::TriangleVisibility(const FPoint3& p1, const FPoint3& p2, const FPoint3& p3, float tolerance) const
{
    const float (*planes)[4] = Planes();
    const FPoint3* corners[3] = {&p1, &p2, &p3};
    unsigned flags[3] = {0, 0, 0};
    for (int c = 0; c < 3; c++)
    {
        for (int i = 0; i < 4; i++)
        {
            const float* p = planes[i];
            const float d = p[0] * corners[c]->x + p[1] * corners[c]->y + p[2] * corners[c]->z + p[3];
            if (d > tolerance)
                flags[c] |= 1u << i;
        }
    }
    // A bit left in all three masks is one plane that every corner lies beyond: masks 1, 3 and 1
    // share bit 0 and give 0. Corners beyond different planes share no bit and count as partly
    // visible, even if the triangle misses the view.
    if (flags[0] & flags[1] & flags[2])
        return 0;
    if ((flags[0] | flags[1] | flags[2]) == 0)
        return 2;
    return 1;
}

void koDynGeom::ApplyMaterialState(koMaterial* material)
{
    osg::State* state = _mesh ? _mesh->GetState() : nullptr;
    if (!state || !material)
        return;
    state->apply(material->GetOsgStateSet());
    state->setActiveTextureUnit(0);
}

void koDynGeom::ApplyMaterialOwnState(koMaterial* material)
{
    osg::State* state = _mesh ? _mesh->GetState() : nullptr;
    if (!state || !material || !material->GetOsgStateSet())
        return;
    const osg::StateSet* ss = material->GetOsgStateSet();
    // Going through osg::State keeps its record of the current OpenGL state right for whatever is
    // drawn next. Only the ON bit is passed on, without override or protection flags.
    for (const auto& mode : ss->getModeList())
        state->applyMode(mode.first, (mode.second & osg::StateAttribute::ON) != 0);
    for (const auto& attribute : ss->getAttributeList())
        state->applyAttribute(attribute.second.first.get());
    const osg::StateSet::TextureModeList& textureModes = ss->getTextureModeList();
    for (unsigned int unit = 0; unit < textureModes.size(); ++unit)
        for (const auto& mode : textureModes[unit])
            state->applyTextureMode(unit, mode.first, (mode.second & osg::StateAttribute::ON) != 0);
    const osg::StateSet::TextureAttributeList& textureAttributes = ss->getTextureAttributeList();
    for (unsigned int unit = 0; unit < textureAttributes.size(); ++unit)
        for (const auto& attribute : textureAttributes[unit])
            state->applyTextureAttribute(unit, attribute.second.first.get());
    state->setActiveTextureUnit(0);
}
