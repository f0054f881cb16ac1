#pragma once
// SPDX-License-Identifier: MIT
// Content items (named things a terrain can place: tags, extents and 3-D model files with their
// switch distances) and the manager that reads them from "kop-content" XML files. A manager
// that needs a derived item class overrides CreateItem, so the reader makes its items.
#include "geodata/XMLVisitor.h"
#include "geodata/koArray.h"
#include "geodata/koString.h"
#include "geodata/koTagArray.h"

#include <cstdint>
#include <string>
#include <vector>

// One model of an item.
struct koModel
{
    koString _filename;   // model file, found on the data paths when loaded
    float _distance = 0;  // switch distance when an item has several models; 0 when not given
    float _scale = 1.0f;  // uniform scale; 1.0 when not given
    int32_t _reserved = 0;
};

// A content item: free-form tags, a name, four extents and its models (owned).
class koItem : public koTagArray
{
public:
    koItem();
    koItem(const koItem&) = delete;
    koItem& operator=(const koItem&) = delete;
    ~koItem() override;

    // Deletes every model and empties the list.
    void ClearModels();

    const koString& GetName() const { return _name; }
    void SetName(const char* name) { _name = name; }
    int NumModels() const { return _models.GetSize(); }
    koModel* GetModel(int i) const { return _models[i]; }
    // Takes ownership of the model.
    void AddModel(koModel* model) { _models.PushBack(model); }

    koString _name;
    float _extents[4] = {0, 0, 0, 0}; // in the order the file gives them
    koOwningArray<koModel> _models;
};

class koContentManager
{
public:
    koContentManager();
    koContentManager(const koContentManager&) = delete;
    koContentManager& operator=(const koContentManager&) = delete;
    virtual ~koContentManager();

    // A new empty item; a manager with a derived item class overrides this.
    virtual koItem* CreateItem();

    // Deletes every item (logging how many) and empties the list.
    void Empty();
    // The first item whose name equals the given one ignoring case, or null.
    koItem* FindItem(const char* name) const;
    // Reads a content file and appends its items to those held. Throws xh_io_exception when the
    // file cannot be read, is malformed or is not a "kop-content" document; the items completed
    // before the error are kept.
    void LoadFromXML(const char* filename);

    int NumItems() const { return _items.GetSize(); }
    koItem* GetItem(int i) const { return _items[i]; }
    // Takes ownership of the item.
    void AddItem(koItem* item) { _items.PushBack(item); }
    const koString& GetFilename() const { return _filename; }

    koOwningArray<koItem> _items;
    koString _filename; // the last file read
};

// Reads a "kop-content" document into a content manager.
class ContentVisitor : public XMLVisitor
{
public:
    explicit ContentVisitor(koContentManager* manager);
    // Deletes an item still open (a document that ended in an error).
    ~ContentVisitor() override;

    void BeginDocument() override;
    void EndDocument() override;
    void StartElement(const char* name, const XmlAttributeList& atts) override;
    void EndElement(const char* name) override;
    void CharacterData(const char* s, int length) override;

private:
    struct Context
    {
        koItem* item;     // the item this context fills, or null
        std::string name; // the element that opened it
    };

    void Reset();

    std::string _text;
    int _depth;
    std::vector<Context> _stack;
    int _childDepth; // elements open inside the current item
    koContentManager* _manager;
};
