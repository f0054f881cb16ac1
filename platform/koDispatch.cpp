/*
 * Holds a table of properties and methods and routes calls by number to the functions stored in
 * it. A caller usually turns a name into a number with GetIDOfName, then uses GetProperty,
 * PutProperty or CallMethod, which are thin wrappers that choose the flag for Invoke. Invoke finds
 * the member, checks the argument count, converts the arguments to the declared types and only
 * then runs the stored function. Failures come back as result codes, which ResultText turns into
 * text for messages.
 */
#include "platform/koDispatch.h"

#include <cstdio>
#include <strings.h>

void koDispatch::AddProperty(const std::string& name, int dispid, koVariant::Type type,
                             std::function<koHRESULT(koVariant&)> get,
                             std::function<koHRESULT(const koVariant&)> put)
{
    koDispMember m;
    m.name = name;
    m.dispid = dispid;
    m.kind = koDispMember::Kind::Property;
    m.type = type;
    m.help = "property " + name;
    m.get = std::move(get);
    m.put = std::move(put);
    _members.push_back(std::move(m));
}

void koDispatch::AddMethod(const std::string& name, int dispid, std::vector<koVariant::Type> params,
                           std::function<koHRESULT(const std::vector<koVariant>&, koVariant&)> call,
                           koVariant::Type result)
{
    koDispMember m;
    m.name = name;
    m.dispid = dispid;
    m.kind = koDispMember::Kind::Method;
    m.type = result;
    m.params = std::move(params);
    m.help = "method " + name;
    m.call = std::move(call);
    _members.push_back(std::move(m));
}

const koDispMember* koDispatch::Find(int dispid) const
{
    // The first match wins, here and in FindByName: a member added later under a number or name
    // already in use is not reached through it.
    for (const koDispMember& m : _members)
        if (m.dispid == dispid)
            return &m;
    return nullptr;
}

const koDispMember* koDispatch::FindByName(const char* name) const
{
    if (!name)
        return nullptr;
    for (const koDispMember& m : _members)
        if (strcasecmp(m.name.c_str(), name) == 0)
            return &m;
    return nullptr;
}

koHRESULT koDispatch::GetIDOfName(const char* name, int& dispid) const
{
    const koDispMember* m = FindByName(name);
    if (!m)
        return KO_DISP_E_UNKNOWNNAME;
    dispid = m->dispid;
    return KO_S_OK;
}

koHRESULT koDispatch::Invoke(int dispid, unsigned flags, const std::vector<koVariant>& args,
                             koVariant& result) const
{
    const koDispMember* m = Find(dispid);
    if (!m)
        return KO_DISP_E_MEMBERNOTFOUND;

    if (m->kind == koDispMember::Kind::Property)
    {
        // A put is tested first, so it takes precedence when the flags also ask for a get.
        if (flags & KO_DISPATCH_PROPERTYPUT)
        {
            if (args.size() != 1)
                return KO_DISP_E_BADPARAMCOUNT;
            if (!m->put)
                return KO_CTL_E_SETNOTSUPPORTED;
            koVariant value;
            koHRESULT hr = args[0].ChangeType(m->type, value);
            if (koFailed(hr))
                return hr;
            return m->put(value);
        }
        // A script's argument-less call may come with METHOD and PROPERTYGET combined (1 | 2 = 3):
        // a property is then read, while a method with the same flags passes the METHOD test below
        // and is called.
        if (flags & (KO_DISPATCH_PROPERTYGET | KO_DISPATCH_METHOD))
        {
            // With arguments, a caller that asked for a get is told the count is wrong; one that
            // asked only for a method call is told there is no such method.
            if (!args.empty())
                return (flags & KO_DISPATCH_PROPERTYGET) ? KO_DISP_E_BADPARAMCOUNT : KO_DISP_E_MEMBERNOTFOUND;
            if (!m->get)
                return KO_CTL_E_GETNOTSUPPORTED;
            // The getter fills a local value, so the caller's result stays unchanged when it
            // fails.
            koVariant value;
            koHRESULT hr = m->get(value);
            if (koSucceeded(hr))
                result = value;
            return hr;
        }
        return KO_DISP_E_MEMBERNOTFOUND;
    }

    if (!(flags & KO_DISPATCH_METHOD))
        return KO_DISP_E_MEMBERNOTFOUND;
    if (args.size() != m->params.size())
        return KO_DISP_E_BADPARAMCOUNT;
    // All arguments are converted before the call, so the method does not run at all if one of
    // them fails to convert.
    std::vector<koVariant> converted(args.size());
    for (size_t i = 0; i < args.size(); ++i)
    {
        koHRESULT hr = args[i].ChangeType(m->params[i], converted[i]);
        if (koFailed(hr))
            return hr;
    }
    koVariant value;
    // A method registered with an empty function reports KO_E_NOTIMPL instead of throwing on the
    // call.
    koHRESULT hr = m->call ? m->call(converted, value) : KO_E_NOTIMPL;
    if (koSucceeded(hr))
        result = value;
    return hr;
}

koHRESULT koDispatch::GetProperty(int dispid, koVariant& value) const
{
    return Invoke(dispid, KO_DISPATCH_PROPERTYGET, {}, value);
}

koHRESULT koDispatch::PutProperty(int dispid, const koVariant& value) const
{
    koVariant ignored;
    return Invoke(dispid, KO_DISPATCH_PROPERTYPUT, {value}, ignored);
}

koHRESULT koDispatch::CallMethod(int dispid, const std::vector<koVariant>& args, koVariant& result) const
{
    return Invoke(dispid, KO_DISPATCH_METHOD, args, result);
}

std::string koDispatch::ResultText(koHRESULT hr)
{
    switch (hr)
    {
    case KO_S_OK: return "S_OK";
    case KO_S_FALSE: return "S_FALSE";
    case KO_E_NOTIMPL: return "E_NOTIMPL";
    case KO_E_FAIL: return "E_FAIL";
    case KO_E_ACCESSDENIED: return "E_ACCESSDENIED";
    case KO_E_INVALIDARG: return "E_INVALIDARG";
    case KO_DISP_E_MEMBERNOTFOUND: return "DISP_E_MEMBERNOTFOUND";
    case KO_DISP_E_TYPEMISMATCH: return "DISP_E_TYPEMISMATCH";
    case KO_DISP_E_UNKNOWNNAME: return "DISP_E_UNKNOWNNAME";
    case KO_DISP_E_BADPARAMCOUNT: return "DISP_E_BADPARAMCOUNT";
    case KO_DISP_E_OVERFLOW: return "DISP_E_OVERFLOW";
    case KO_CTL_E_SETNOTSUPPORTED: return "CTL_E_SETNOTSUPPORTED";
    case KO_CTL_E_GETNOTSUPPORTED: return "CTL_E_GETNOTSUPPORTED";
    default: break;
    }
    // "0x", eight digits and the terminating NUL take 11 of the 16 characters.
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", unsigned(hr));
    return buf;
}
