// SPDX-License-Identifier: MIT
#pragma once
// Hands out the OpenGL texture units of the extra textures laid over a terrain (structure
// shadows, projected overlays, the terrain's own texture): each request reserves the lowest free
// unit for good. The count comes from OpenSceneGraph's GL extension query of the drawing context.
#include <memory>

class TextureUnitManager
{
public:
    TextureUnitManager();
    ~TextureUnitManager();

    TextureUnitManager(const TextureUnitManager&) = delete;
    TextureUnitManager& operator=(const TextureUnitManager&) = delete;

    // Builds the unit table from the texture-unit count of the drawing context (see
    // GraphicsTextureUnitCount), every unit free.
    void Initialize();
    // The same from a count as the graphics library reports it: a negative count means 4.
    void InitializeWithCount(int reportedCount);

    // Initialises first when needed. The lowest free unit, now reserved; -1 when the context has
    // no units or every unit is taken.
    int ReserveUnit();

    int GetUnitCount() const { return _unitCount; }
    bool IsInitialized() const { return _initialized; }

private:
    int _unitCount = 0;
    bool _initialized = false;
    std::unique_ptr<unsigned char[]> _inUse; // one per unit, 1 when reserved
};

// The fixed-function texture units of the drawing context: OpenSceneGraph's texture-unit count
// of the scene's context, at most its texture coordinate sets (the extensions are made from the
// current OpenGL context when they do not exist yet); -1 when neither the extensions nor a
// current context exist.
int GraphicsTextureUnitCount();
// The largest texture size of the drawing context, asked the same way; 0 when unknown.
int GraphicsMaxTextureSize();
