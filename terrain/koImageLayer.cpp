// SPDX-License-Identifier: MIT
#include "terrain/koImageLayer.h"

#include "scene/ProjectedTexture.h"
#include "scene/koImage.h"
#include "scene/koNode.h"

// The image's constructor gives the layer its one reference.
koImageLayer::koImageLayer() : _image(new koImage) {}

koImageLayer::~koImageLayer()
{
    // The overlay belongs to the layer and is deleted. The image is reference counted, so only the
    // layer's own reference is given up.
    delete _overlay;
    _image->Release();
}

void koImageLayer::SetLayerName(const koString& /*name*/) {}

koString koImageLayer::GetLayerName() const
{
    return _image->GetFilename();
}

void koImageLayer::SetLayerVisible(bool visible)
{
    if (_overlay && _overlay->node)
        _overlay->node->EnableProjectedTexture(_overlay, visible);
}

bool koImageLayer::IsLayerVisible() const
{
    // An overlay that is not attached to a node counts as hidden.
    return _overlay && _overlay->node && _overlay->node->IsProjectedTextureOn(_overlay);
}
