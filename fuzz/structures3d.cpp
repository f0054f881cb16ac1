// Structure files read into the 3-D structure array, then every structure's node built on a
// small analytic ground, highlighted, rebuilt with an edit marker and released; no GL is needed.
#include "fuzz/FuzzSupport.h"
#include "culture/koBuilding3d.h"
#include "culture/koMaterialDescriptorArray3d.h"
#include "culture/koStructure3d.h"
#include "culture/koStructureArray3d.h"
#include "culture/koStructureTerrain.h"
#include "geodata/koHeightField.h"
#include "scene/koGeom.h"
#include "scene/koMesh.h"

#include <cstdlib>

namespace
{
// Ground 5 m high over 2 km by 2 km around the origin, 0.01 higher per metre east.
class SmallGround : public koHeightField3d
{
public:
    SmallGround() { InitExtents(1, DRect2(-1000, 1000, 1000, -1000), 0.0f, 25.0f); }
    bool HeightAtEarthPoint(const DPoint2& p, float& altitude, bool) const override
    {
        return HeightAtWorldPoint(FPoint3(float(p.x), 0.0f, float(-p.y)), altitude, false, 0, nullptr);
    }
    bool HeightAtWorldPoint(const FPoint3& p, float& altitude, bool, int, FPoint3*) const override
    {
        if (!(p.x >= -1000.0f && p.x <= 1000.0f && p.z >= -1000.0f && p.z <= 1000.0f))
            return false;
        altitude = 5.0f + 0.01f * p.x;
        return true;
    }
    bool IntersectRay(const FPoint3&, const FPoint3&, FPoint3&) const override { return false; }
};

class GroundOnly : public koStructureTerrain
{
public:
    koHeightField3d* GetStructureHeightField() const override { return &ground; }
    koContentManager3d* GetTerrainContentManager() override { return nullptr; }
    koContentManager3d* GetSharedContentManager() override { return nullptr; }
    mutable SmallGround ground;
};
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    InitializeSharedMaterials();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteInput("in.kost", data, size);
    GroundOnly terrain;
    koStructureArray3d array;
    array.SetTerrain(&terrain);
    array.ReadStructureFile(path.c_str());
    for (int i = 0; i < array.GetSize(); i++)
    {
        koStructure3d* s = array.Get3dInterface(i);
        if (!s)
            continue;
        if (array.BuildStructureNode(s))
        {
            s->SetHighlight(true);
            // A built geometry never draws with a material outside the shared array.
            if (koGeom* geom = s->GetGeometryNode())
                for (int m = 0; m < geom->MeshCount(); m++)
                    if (geom->MeshAt(m) && geom->MeshAt(m)->GetMatIndex() < 0)
                        std::abort();
        }
        if (auto* b = dynamic_cast<koBuilding3d*>(s))
            array.MarkEditedEdge(b, 0, 1);
    }
    array.MarkEditedEdge(nullptr, 0, 0);
    for (int i = 0; i < array.GetSize(); i++)
        array.ReleaseStructureNode(i);
    return 0;
}
