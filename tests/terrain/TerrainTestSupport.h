#pragma once
// SPDX-License-Identifier: MIT
// Helpers of the terrain tests: small in-memory elevation grids and surfaces built from them.
#include "geodata/koElevationGrid.h"
#include "platform/koGLContext.h"
#include "scene/koEngine.h"
#include "scene/koScene.h"
#include "terrain/CustomTerrain.h"

#include <functional>
#include <memory>

// A columns x rows grid, posts step metres apart from (1000, 2000), heights(column, row) in
// metres (row 0 south), on UTM zone 33 north; float posts, or 16-bit posts of the given vertical
// scale.
inline std::unique_ptr<koElevationGrid> MakeGrid(int columns, int rows, std::function<float(int, int)> heights,
                                                 double step = 10.0, bool floatPosts = true,
                                                 float verticalScale = 1.0f)
{
    auto grid = std::make_unique<koElevationGrid>();
    grid->GetProjection().SetSimple(true, 33, 6326);
    grid->SetFloatMode(floatPosts);
    grid->SetVerticalScale(verticalScale);
    const DRect2 extents(1000.0, 2000.0 + step * (rows - 1), 1000.0 + step * (columns - 1), 2000.0);
    grid->InitGrid(1, extents, 0.0f, 0.0f, columns, rows);
    grid->AllocateStorage();
    for (int i = 0; i < columns; ++i)
        for (int j = 0; j < rows; ++j)
            grid->StoreValue(i, j, heights(i, j));
    grid->RescanHeightRange();
    grid->PrepareWorld(1.0f);
    return grid;
}

// Drops a node that no group holds (frees it): surfaces, cameras.
struct NodeDropper
{
    template <typename Node> void operator()(Node* n) const { n->DropNative(); }
};
using SurfaceDropper = NodeDropper;
template <typename Node> using NodePtr = std::unique_ptr<Node, NodeDropper>;
template <typename Surface> using SurfacePtrOf = NodePtr<Surface>;
using SurfacePtr = SurfacePtrOf<CustomTerrain>;

// A new surface of the given kind made from the grid; its initialisation code in *code.
template <typename Surface = CustomTerrain>
SurfacePtrOf<Surface> MakeSurface(koElevationGrid* grid, float exaggeration = 1.0f, int* code = nullptr)
{
    SurfacePtrOf<Surface> surface(new Surface);
    const int result = surface->InitFromElevation(grid, exaggeration);
    if (code)
        *code = result;
    return surface;
}

// Whether the engine is in the scene's engine tree (only among the enabled ones by default).
inline bool InEngineTree(koEngine* engine, bool enabledOnly = true)
{
    koEngineArray all(SceneInstance()->GetEngineRoot(), enabledOnly);
    for (int i = 0; i < all.GetSize(); ++i)
    {
        if (all[i] == engine)
            return true;
    }
    return false;
}

// A current OpenGL context for the tests that reach OpenGL state calls.
struct GLContext
{
    std::unique_ptr<koGLContext> context;
    bool Make()
    {
        koGLContextOptions options;
        options.visible = false;
        options.width = 64;
        options.height = 64;
        context = koGLContext::Create(options);
        return context && context->MakeCurrent();
    }
};
