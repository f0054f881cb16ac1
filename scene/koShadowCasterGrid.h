#pragma once
// SPDX-License-Identifier: MIT
// A shadow caster that draws its content by distance (a level-of-detail grid of the terrain).
// The structure-shadow pass finds it through the caster node's wrapper and opens it up for its
// own cull: every cell drawn, whatever the distance, and no paging started by that cull.
class koShadowCasterGrid
{
public:
    virtual ~koShadowCasterGrid() = default;

    virtual float GetLodDistance() const = 0;
    virtual void SetLodDistance(float distance) = 0;
    // Grids that page their content in stop and restart queuing; others ignore it.
    virtual void SetPagingEnabled(bool enabled) { (void)enabled; }
    virtual bool GetPagingEnabled() const { return false; }
};
