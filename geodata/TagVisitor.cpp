// SPDX-License-Identifier: MIT
#include "geodata/TagVisitor.h"

#include "geodata/koTagArray.h"

TagVisitor::TagVisitor(koTagArray* target) : _depth(0), _target(target) {}

void TagVisitor::BeginDocument()
{
    _depth = 0;
    _text.clear();
}

void TagVisitor::StartElement(const char*, const XmlAttributeList&)
{
    ++_depth;
    _text.clear();
}

void TagVisitor::CharacterData(const char* s, int length)
{
    // Only text inside a child of the root can become a value; text around those children
    // (such as a file of blanks) is not kept.
    if (_depth >= 2)
        _text.append(s, static_cast<size_t>(length));
}

void TagVisitor::EndElement(const char* name)
{
    // A child of the root: an existing tag takes the new value; a new one is offered to the
    // array's HandleUnknownTag first and otherwise appended, without a warning.
    if (_depth == 2)
    {
        if (_target)
            _target->SetValueString(name, _text.c_str(), true);
        _text.clear();
    }
    --_depth;
}
