// SPDX-License-Identifier: MIT
// Content items and the "kop-content" reader.
#include "geodata/koContentManager.h"

#include "geodata/DebugLog.h"
#include "geodata/XMLReader.h"
#include "geodata/LocaleGuard.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

// ---------------------------------------------------------------------------------------------

koItem::koItem() = default;

koItem::~koItem()
{
    ClearModels();
}

void koItem::ClearModels()
{
    _models.Empty();
}

// ---------------------------------------------------------------------------------------------

koContentManager::koContentManager() = default;

koContentManager::~koContentManager()
{
    Empty();
}

koItem* koContentManager::CreateItem()
{
    return new koItem;
}

void koContentManager::Empty()
{
    if (_items.GetSize() > 0)
        GlobalLog.Logf("koContentManager::Empty, %d items to delete\n", _items.GetSize());
    _items.Empty();
}

// Returns the first match in list order, ignoring case. A null name is looked up as the empty
// string.
koItem* koContentManager::FindItem(const char* name) const
{
    for (int i = 0; i < _items.GetSize(); ++i)
    {
        if (strcasecmp(_items[i]->_name.c_str(), name ? name : "") == 0)
            return _items[i];
    }
    return nullptr;
}

// The guard covers the visitor's atof and sscanf calls: under a locale with a decimal comma "1.5"
// would read as 1. Items join those already held, and if the reader throws, _filename stays as it
// was.
void koContentManager::LoadFromXML(const char* filename)
{
    LocaleGuard cLocale(LC_NUMERIC);
    ContentVisitor visitor(this);
    ReadXmlFile(filename, visitor, nullptr);
    _filename = filename;
}

// ---------------------------------------------------------------------------------------------

ContentVisitor::ContentVisitor(koContentManager* manager) : _depth(0), _childDepth(0), _manager(manager)
{
}

// Frees an item left half read when an exception ended the parse.
ContentVisitor::~ContentVisitor()
{
    Reset();
}

void ContentVisitor::Reset()
{
    // An item on the stack has not reached the manager yet; nobody else will delete it.
    for (Context& context : _stack)
        delete context.item;
    _stack.clear();
    _depth = 0;
    _childDepth = 0;
    _text.clear();
}

void ContentVisitor::BeginDocument()
{
    Reset();
}

void ContentVisitor::EndDocument()
{
    Reset();
}

// The stack holds the root, items and skipped elements, and _depth equals its size. Elements
// inside an item are not pushed but counted in _childDepth, so the item stays on top until its own
// end.
void ContentVisitor::StartElement(const char* name, const XmlAttributeList& atts)
{
    if (_depth == 0)
    {
        if (std::strcmp(name, "kop-content") != 0)
        {
            throw xh_io_exception(std::string("Root element name is ") + name + "; expected kop-content",
                                  "XML Reader");
        }
        _stack.push_back({nullptr, "top"});
        ++_depth;
        _text.clear();
        return;
    }

    koItem* item = _stack.back().item;
    if (item)
    {
        // A child of the item, at any nesting: an "item" element in here is a plain child too.
        ++_childDepth;
        if (std::strcmp(name, "model") == 0)
        {
            koModel* model = new koModel;
            const char* filename = atts.ValueOf("filename");
            model->_filename = filename ? filename : "";
            const char* distance = atts.ValueOf("distance");
            // A missing or empty distance becomes 0 and such a scale 1; text that is no number
            // gives 0 for either.
            model->_distance = (distance && *distance) ? static_cast<float>(std::atof(distance)) : 0.0f;
            const char* scale = atts.ValueOf("scale");
            model->_scale = (scale && *scale) ? static_cast<float>(std::atof(scale)) : 1.0f;
            model->_reserved = 0;
            item->AddModel(model);
        }
        else
        {
            // Drops text left from before this tag, which would otherwise be joined to its value.
            _text.clear();
        }
        return;
    }

    // Only a direct child of the root makes an item: inside a skipped element _depth is at least
    // 2, so an "item" there is skipped too.
    if (_depth == 1 && std::strcmp(name, "item") == 0)
    {
        koItem* created = _manager->CreateItem();
        const char* itemName = atts.ValueOf("name");
        if (created && itemName)
            created->_name = itemName;
        // A manager that made no item has the element skipped.
        _stack.push_back({created, "item"});
    }
    else
    {
        // Anything else outside an item is skipped with all it holds.
        _stack.push_back({nullptr, name ? name : "unspecified"});
    }
    ++_depth;
    _text.clear();
}

void ContentVisitor::EndElement(const char* name)
{
    if (_stack.empty())
        return;
    koItem* item = _stack.back().item;
    // A count above 0 means a child is closing; at 0 it is the item itself.
    if (item && _childDepth > 0)
    {
        --_childDepth;
        if (std::strcmp(name, "model") == 0)
            return;
        if (std::strcmp(name, "extents") == 0)
        {
            float e[4];
            // All four numbers must parse, as in "1, 2, 3, 4"; the local array keeps a partial
            // read from overwriting some of the item's extents.
            if (std::sscanf(_text.c_str(), "%f, %f, %f, %f", &e[0], &e[1], &e[2], &e[3]) == 4)
            {
                for (int i = 0; i < 4; ++i)
                    item->_extents[i] = e[i];
            }
            return;
        }
        item->AppendTag(name, _text.c_str());
        return;
    }

    if (item)
    {
        // The item's own end: the manager owns it from here on.
        _stack.back().item = nullptr;
        // The stack entry is cleared before this call, so a later Reset cannot delete an item the
        // manager holds.
        _manager->AddItem(item);
    }
    _stack.pop_back();
    --_depth;
}

// Appends, because a parser may deliver one text in several pieces; text outside items is dropped.
void ContentVisitor::CharacterData(const char* s, int length)
{
    if (!_stack.empty() && _stack.back().item)
        _text.append(s, static_cast<size_t>(length));
}
