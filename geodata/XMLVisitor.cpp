/*
 * Supplies name lookup for attribute lists on top of the Count, NameAt and ValueAt of a derived
 * class; ValueOf and Contains both rest on IndexOf, a linear search.
 */
#include "geodata/XMLVisitor.h"

#include <cstring>

XmlAttributeList::~XmlAttributeList() = default;

const char* XmlAttributeList::ValueOf(const char* name) const
{
    int i = IndexOf(name);
    return i < 0 ? nullptr : ValueAt(i);
}

int XmlAttributeList::IndexOf(const char* name) const
{
    if (!name)
        return -1;
    int n = Count();
    for (int i = 0; i < n; ++i)
    {
        const char* a = NameAt(i);
        if (a && std::strcmp(a, name) == 0)
            return i;
    }
    return -1;
}

bool XmlAttributeList::Contains(const char* name) const
{
    return IndexOf(name) != -1;
}

XMLVisitor::~XMLVisitor() = default;
