#pragma once
// Late-bound calls into an object by member name or number: the table a control fills with its
// properties and methods, and the one entry (Invoke) through which a host or script reaches
// them. Names are matched without regard to letter case; values are converted to the member's
// declared type before the member sees them, so a script may pass "250" to a float property.
#include "platform/koHResult.h"
#include "platform/koVariant.h"

#include <functional>
#include <string>
#include <vector>

// What Invoke is asked to do (may be combined, as scripts do for a call without arguments).
enum : unsigned
{
    KO_DISPATCH_METHOD = 1,
    KO_DISPATCH_PROPERTYGET = 2,
    KO_DISPATCH_PROPERTYPUT = 4,
};

struct koDispMember
{
    enum class Kind
    {
        Property,
        Method,
    };
    std::string name;
    int dispid = 0;
    Kind kind = Kind::Property;
    koVariant::Type type = koVariant::Type::Empty; // property type, or a method's result type
    std::vector<koVariant::Type> params;           // a method's parameter types
    std::string help;                              // "property Name" or "method Name"
    // Property access; a property without a setter is read-only.
    std::function<koHRESULT(koVariant&)> get;
    std::function<koHRESULT(const koVariant&)> put;
    // Method body; arguments arrive converted to the parameter types.
    std::function<koHRESULT(const std::vector<koVariant>&, koVariant&)> call;

    bool IsReadOnly() const { return kind == Kind::Property && !put; }
};

class koDispatch
{
public:
    // Adds a property; a null setter makes it read-only (a set then fails with
    // KO_CTL_E_SETNOTSUPPORTED).
    void AddProperty(const std::string& name, int dispid, koVariant::Type type,
                     std::function<koHRESULT(koVariant&)> get, std::function<koHRESULT(const koVariant&)> put);
    void AddMethod(const std::string& name, int dispid, std::vector<koVariant::Type> params,
                   std::function<koHRESULT(const std::vector<koVariant>&, koVariant&)> call,
                   koVariant::Type result = koVariant::Type::Empty);

    // KO_DISP_E_UNKNOWNNAME when no member has the name.
    koHRESULT GetIDOfName(const char* name, int& dispid) const;
    // The member with the number, or null.
    const koDispMember* Find(int dispid) const;
    const koDispMember* FindByName(const char* name) const;
    const std::vector<koDispMember>& Members() const { return _members; }

    // Results: KO_DISP_E_MEMBERNOTFOUND (no such number, or a property called as a method with
    // arguments, a method read or set as a property), KO_DISP_E_BADPARAMCOUNT,
    // KO_DISP_E_TYPEMISMATCH / KO_DISP_E_OVERFLOW (an argument that does not convert),
    // KO_CTL_E_SETNOTSUPPORTED (a read-only property set), or what the member returns.
    koHRESULT Invoke(int dispid, unsigned flags, const std::vector<koVariant>& args, koVariant& result) const;

    koHRESULT GetProperty(int dispid, koVariant& value) const;
    koHRESULT PutProperty(int dispid, const koVariant& value) const;
    koHRESULT CallMethod(int dispid, const std::vector<koVariant>& args, koVariant& result) const;

    // Text of a result code for messages: "DISP_E_MEMBERNOTFOUND", "0x80004005" ...
    static std::string ResultText(koHRESULT hr);

private:
    std::vector<koDispMember> _members;
};
