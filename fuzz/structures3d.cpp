// Structure files read into the 3-D structure array, then every structure's node built on a
// small analytic ground, highlighted, rebuilt with an edit marker and released; no GL is needed.
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzGround.h"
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
class GroundOnly : public koStructureTerrain
{
public:
    koHeightField3d* GetStructureHeightField() const override { return &ground; }
    koContentManager3d* GetTerrainContentManager() override { return nullptr; }
    koContentManager3d* GetSharedContentManager() override { return nullptr; }
    mutable fuzz::SmallGround ground;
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
