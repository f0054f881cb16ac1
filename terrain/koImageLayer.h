#pragma once
// SPDX-License-Identifier: MIT
// A terrain layer that drapes one geo-referenced image over the surface as a projected texture.
// The terrain reads the image and sets the overlay; the layer answers name and visibility.
#include "terrain/koLayer.h"

class koImage;
struct ProjectedTexture;

class koImageLayer : public koLayer
{
public:
    // A new empty image, no overlay.
    koImageLayer();
    ~koImageLayer() override;
    koImageLayer(const koImageLayer&) = delete;
    koImageLayer& operator=(const koImageLayer&) = delete;

    // The name is the image's file name: setting it does nothing.
    void SetLayerName(const koString& name) override;
    koString GetLayerName() const override;
    // Puts the overlay's texture on or off its unit; nothing without an overlay.
    void SetLayerVisible(bool visible) override;
    // False without an overlay.
    bool IsLayerVisible() const override;

    koImage* _image;
    ProjectedTexture* _overlay = nullptr;
};
