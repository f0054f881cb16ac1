// SPDX-License-Identifier: MIT
#pragma once
// Content items in 3-D: an item turns its model list into one scene node on first request (the
// model, a "scaling xform" over it, or a level-of-detail node over several models), and the
// manager keeps every item node built so far in its container group. An item node is shared by
// every placed model that names the item: they add it as a child and only ever detach it.
#include "geodata/koContentManager.h"

class koGroup;
class koNode;

class koItem3d : public koItem
{
public:
    koItem3d() = default;
    // Forgets the node without releasing it: the manager's container group holds it.
    ~koItem3d() override;

    // The item's node from its models; true when it has one or there are no models.
    bool BuildNodeFromModels();
    koNode* GetNode() const { return _node; }
    // The manager's container group let the node go.
    void ForgetNode() { _node = nullptr; }

private:
    koNode* _node = nullptr;
};

class koContentManager3d : public koContentManager
{
public:
    koContentManager3d() = default;
    // Releases the container group, then the items.
    ~koContentManager3d() override;

    koItem* CreateItem() override;
    // The node of the item (name ignoring case), built on first use; null when there is no such
    // item or one of its models does not load (a later request tries again).
    koNode* GetItemNode(const char* name);
    // Releases the container group and every item node in it.
    void ReleaseContainerGroup();
    koGroup* GetContainerGroup() const { return _container; }

private:
    koGroup* _container = nullptr;
};
