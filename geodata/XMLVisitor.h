#pragma once
// The receiver of the XML reader's events. Every kind of XML file has its own visitor that
// collects what it needs; a visitor rejects a document by throwing xh_io_exception.
// Names, values and character data are UTF-8 as delivered by the parser.
#include "geodata/xh_throwable.h"

// The attributes of one element, valid only during the StartElement call that receives them.
class XmlAttributeList
{
public:
    virtual ~XmlAttributeList();
    virtual int Count() const = 0;
    virtual const char* NameAt(int i) const = 0;
    // The value of the named attribute, or null.
    virtual const char* ValueOf(const char* name) const;
    virtual const char* ValueAt(int i) const = 0;
    // The index of the first attribute of that exact name (case-sensitive), or -1.
    virtual int IndexOf(const char* name) const;
    virtual bool Contains(const char* name) const;
};

class XMLVisitor
{
public:
    virtual ~XMLVisitor();
    // Called once before the first block of the document is parsed.
    virtual void BeginDocument() {}
    // Never called by the reader.
    virtual void EndDocument() {}
    virtual void StartElement(const char* name, const XmlAttributeList& atts)
    {
        (void)name;
        (void)atts;
    }
    virtual void EndElement(const char* name) { (void)name; }
    // The characters are not zero-terminated; one text node may arrive in several pieces.
    virtual void CharacterData(const char* s, int length)
    {
        (void)s;
        (void)length;
    }
    virtual void ProcessingInstruction(const char* target, const char* data)
    {
        (void)target;
        (void)data;
    }
    // Never sent by the reader.
    virtual void ExtraEvent(const char* a, const char* b, const char* c)
    {
        (void)a;
        (void)b;
        (void)c;
    }
};
