#pragma once
// SPDX-License-Identifier: MIT
// What a host sees of the control module once it has loaded it: the class factory handed out by
// DllGetClassObject and the control object it creates. The host places the control's window in
// its own window, reads and writes properties by name or number, and hears the control's events.
// Objects are reference counted; Release deletes the object inside the module.
#include "control/koocxIds.h"

#include "platform/koWnd.h"

#include <string>
#include <vector>

// A property value.
struct koVariant
{
    enum class Type
    {
        Empty,
        Bool,
        Int,    // 32-bit integer (also colours)
        Float,  // 32-bit float
        Double,
        String, // UTF-8
    };
    Type type = Type::Empty;
    bool boolValue = false;
    int intValue = 0;
    float floatValue = 0.0f;
    double doubleValue = 0.0;
    std::string stringValue;

    static koVariant FromString(const std::string& s)
    {
        koVariant v;
        v.type = Type::String;
        v.stringValue = s;
        return v;
    }
};

class koIUnknown
{
public:
    virtual unsigned AddRef() = 0;
    virtual unsigned Release() = 0;

protected:
    virtual ~koIUnknown() = default;
};

// The host's receiver of the control's events.
class koIControlEvents
{
public:
    // The stock KeyPress event with the typed character.
    virtual void KeyPress(short& keyAscii) = 0;

protected:
    virtual ~koIControlEvents() = default;
};

class koIControl : public koIUnknown
{
public:
    // In-place activation: creates the control's window as a child of the host's window.
    virtual koHRESULT CreateControlWindow(koHWND parent, const koRect& rect) = 0;
    virtual void DestroyControlWindow() = 0;
    virtual koHWND ControlWindow() const = 0;

    // Dispatch by name (letter case ignored) and by number.
    virtual koHRESULT GetIDOfName(const char* name, int& dispid) = 0;
    virtual koHRESULT GetProperty(int dispid, koVariant& value) = 0;
    virtual koHRESULT PutProperty(int dispid, const koVariant& value) = 0;

    virtual void Advise(koIControlEvents* sink) = 0;

    // Draws one frame and reads it back as rows of RGBA bytes, top row first. False when the
    // control has no drawing context.
    virtual bool DrawToImage(int& width, int& height, std::vector<unsigned char>& rgba) = 0;
};

class koIClassFactory : public koIUnknown
{
public:
    // Creates an object of the factory's class, answering the interface asked for.
    virtual koHRESULT CreateInstance(const char* iid, void** object) = 0;
    virtual koHRESULT LockServer(bool lock) = 0;
};

// Entry points of the module, found by name after loading it.
typedef koHRESULT (*koDllRegisterServerFn)();
typedef koHRESULT (*koDllUnregisterServerFn)();
typedef koHRESULT (*koDllGetClassObjectFn)(const char* clsid, const char* iid, void** object);
typedef koHRESULT (*koDllCanUnloadNowFn)();
