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

// Property values are the platform's typed values (platform/koVariant.h).
#include "platform/koVariant.h"

class koDispatch;
class koEventSink;
class koPropertyBag;
class koPropertyPage;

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

    // A host's own start view, in place of the camera's start position: whenever a terrain
    // becomes current (and at once when one is), the camera is put height metres above the
    // ground at the terrain's centre, back along the heading (degrees clockwise from north) so
    // that it looks down at the centre at pitch degrees below the horizon (1 to 89). False for
    // values outside those ranges.
    virtual bool SetStartView(float heading, float pitch, float height) = 0;
    // The start view then looks at this earth point (in the terrain's coordinates) instead of the
    // terrain's centre; a point off the terrain keeps the centre. False for a value that is not a
    // number.
    virtual bool SetStartTarget(double east, double north) = 0;

    // Plays animation path number index (0 first, in the terrain's "AnimPath" order) of the
    // current terrain on the camera, from start seconds into it (a negative start resumes where
    // it stopped). False without a current terrain or such a path.
    virtual bool StartAnimPath(int index, double start) = 0;

    // Late-bound calls: properties (get, put) and methods (KO_DISPATCH_METHOD) by number, with
    // the interface's result codes; the member table itself, for hosts that list it.
    virtual koHRESULT Invoke(int dispid, unsigned flags, const std::vector<koVariant>& args, koVariant& result) = 0;
    virtual koDispatch* GetDispatch() = 0;
    // The control's events (KeyPress, ReadyStateChange) to a sink; Advise returns the cookie.
    virtual unsigned AdviseEvents(koEventSink* sink) = 0;
    virtual bool UnadviseEvents(unsigned cookie) = 0;

    // Persistence: a new control's defaults, or the properties from or to a property bag.
    virtual koHRESULT InitNew() = 0;
    virtual koHRESULT Load(koPropertyBag& bag) = 0;
    virtual koHRESULT Save(koPropertyBag& bag, bool clearDirty) = 0;
    virtual bool IsDirty() const = 0;

    // Class ids of the control's property pages, in the order the property frame shows them.
    virtual int GetPages(std::vector<std::string>& classIds) = 0;
};

// A property page of the control, as its page factory hands it out (KOOCX_IID_PROPERTYPAGE).
#define KOOCX_IID_PROPERTYPAGE "3F1C6B2A-8D4E-4B7A-9E21-5C0D7A1B9E21"

class koIPropertyPage : public koIUnknown
{
public:
    // The page: its dialog, its controls' texts, Activate and Apply.
    virtual koPropertyPage* Page() = 0;
    // The control whose properties the page edits (held until another is given; null lets go).
    virtual void SetObjectControl(koIControl* control) = 0;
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
