// RMF road maps built into 3-D: read (filters from the first byte), unused nodes removed, textures
// assigned, fitted on a small analytic ground, outlines, geometry in both material modes; every
// built vertex must be finite and every mesh must sit in a cell of the grid.
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzGround.h"
#include "culture/koRoadMap3d.h"
#include "geodata/koHeightField.h"
#include "scene/koGeom.h"
#include "scene/koGroup.h"
#include "scene/koLOD.h"
#include "scene/koMesh.h"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string path = fuzz::WriteInput("roads.rmf", data + 1, size - 1);
    fuzz::SmallGround ground;
    koRoadMap3d map;
    if (!map.ReadRoadFile(path.c_str(), data[0] & 1, data[0] & 2, data[0] & 4))
        return 0;
    map.RemoveUnusedNodes();
    map.AssignLinkTextures();
    map.FitToHeightField(&ground);
    map.ComputeNodeOutlines();
    map.SetVisibleDistance(5000.0f);
    koGroup* roads = map.GenerateGeometry(data[0] & 8, nullptr);
    for (int i = 0; i < roads->ChildCount(); i++)
    {
        auto* cell = dynamic_cast<koLOD*>(roads->ChildAt(static_cast<unsigned int>(i)));
        auto* geom = cell ? dynamic_cast<koGeom*>(cell->ChildAt(0)) : nullptr;
        if (!geom)
            std::abort();
        for (int m = 0; m < geom->MeshCount(); m++)
        {
            koMesh* mesh = geom->MeshAt(m);
            for (int v = 0; mesh && v < mesh->VertexCount(); v++)
            {
                const FPoint3 p = mesh->GetVertex(v);
                if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
                    std::abort();
            }
        }
    }
    roads->DropNative();
    return 0;
}
