// SPDX-License-Identifier: MIT
#include "culture/koContentManager3d.h"

#include "culture/CultureDataNames.h"
#include "geodata/DebugLog.h"
#include "scene/ModelCache.h"
#include "scene/koLOD.h"
#include "scene/koNativeNode.h"
#include "scene/koTransform.h"

#include <vector>

namespace
{
// Drops a node made here that is in no group.
void DropUnused(koNode* node)
{
    if (node)
        node->DropNative();
}
} // namespace

koItem3d::~koItem3d()
{
    _node = nullptr;
}

bool koItem3d::BuildNodeFromModels()
{
    GlobalLog.Print(" Loading models for item.\n");
    if (_node)
        return true;
    const int n = NumModels();
    if (n == 0)
        return true;
    koLOD* lod = n >= 2 ? new koLOD : nullptr;
    // Every model's range; the list grows with the models, so any number of them is drawn.
    std::vector<float> ranges(1, 0.0f);
    for (int i = 0; i < n; i++)
    {
        const koModel* model = GetModel(i);
        const char* file = model->_filename.c_str();
        koNode* node = nullptr;
        koString path = LocateModelName(file);
        if (!path.IsEmpty())
            node = LoadModelFile(path.c_str(), true, true);
        if (!node)
        {
            GlobalLog.Logf(" Couldn't load model from %s\n", file);
            DropUnused(lod);
            return false;
        }
        GlobalLog.Print(" Loaded successfully.\n");
        if (model->_scale != 1.0f)
        {
            koTransform* scaling = new koTransform;
            scaling->SetNodeName("scaling xform");
            scaling->AddChild(node);
            scaling->ResetMatrix();
            scaling->ScalePre(model->_scale, model->_scale, model->_scale);
            node = scaling;
        }
        if (!lod)
            _node = node;
        else
        {
            lod->AddChild(node);
            ranges.push_back(model->_distance);
        }
    }
    if (lod)
    {
        lod->SetRanges(ranges.data(), int(ranges.size()));
        _node = lod;
    }
    return true;
}

koContentManager3d::~koContentManager3d()
{
    ReleaseContainerGroup();
}

koItem* koContentManager3d::CreateItem()
{
    return new koItem3d;
}

koNode* koContentManager3d::GetItemNode(const char* name)
{
    koItem3d* item = dynamic_cast<koItem3d*>(FindItem(name));
    if (!item)
        return nullptr;
    if (!item->GetNode())
    {
        if (!item->BuildNodeFromModels())
            return nullptr;
        if (!_container)
        {
            _container = new koGroup;
            _container->SetNodeName("Content Manager Container Group");
        }
        _container->AddChild(item->GetNode());
    }
    return item->GetNode();
}

void koContentManager3d::ReleaseContainerGroup()
{
    if (!_container)
        return;
    // Item nodes die with the group unless a placed model still holds one; either way the
    // items forget them, so a later request builds them again.
    for (int i = 0; i < NumItems(); i++)
        if (koItem3d* item = dynamic_cast<koItem3d*>(GetItem(i)))
            item->ForgetNode();
    _container->DropNative();
    _container = nullptr;
}
