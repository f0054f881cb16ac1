#pragma once
// SPDX-License-Identifier: MIT
// Reads the XML form of a tag array: each child element of the document's root becomes the tag
// named like the element, with the element's text as its value. The root's name is not checked.
#include "geodata/XMLVisitor.h"

#include <string>

class koTagArray;

class TagVisitor : public XMLVisitor
{
public:
    explicit TagVisitor(koTagArray* target);

    void BeginDocument() override;
    void StartElement(const char* name, const XmlAttributeList& atts) override;
    void EndElement(const char* name) override;
    void CharacterData(const char* s, int length) override;

protected:
    // Shared with derived visitors that read richer forms of a tag array.
    int _depth;          // 0 outside the document, 1 inside the root, 2 inside a child of it
    std::string _text;   // character data since the last element start, inside a child of the root
    koTagArray* _target; // not owned
};
