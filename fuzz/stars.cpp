// The star catalogue, then the star points made from what read.
#include "fuzz/FuzzSupport.h"
#include "scene/koMesh.h"
#include "terrain/koStarDome.h"

// Each input goes through a file into a new dome, whose star count then sizes the mesh it fills.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteInput("stars.dat", data, size);
    koStarDome* dome = new koStarDome;
    // Nothing returns early here: after a failed load the mesh steps still run, with whatever
    // count the dome then reports.
    dome->LoadStarCatalogue(path.c_str());
    koMesh* mesh = new koMesh(koMeshBase::Points, koMeshBase::Colors, dome->GetStarCount());
    dome->AddStarVertices(mesh);
    mesh->Release();
    dome->DropNative();
    return 0;
}
