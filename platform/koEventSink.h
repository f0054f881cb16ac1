#pragma once
// Events from an embedded object to its host: the host hands the object a sink (Advise) and the
// object calls every sink in the order they were advised. Arguments are passed by reference, so
// a sink may change one (the stock KeyPress event lets the host replace the typed character).
#include "platform/koVariant.h"

#include <string>
#include <utility>
#include <vector>

class koEventSink
{
public:
    virtual void OnEvent(int dispid, const char* name, std::vector<koVariant>& args) = 0;

protected:
    virtual ~koEventSink() = default;
};

class koEventSource
{
public:
    // Describes an event the object can fire (its name, number and parameter types).
    void AddEvent(const std::string& name, int dispid, std::vector<koVariant::Type> params);
    // The name of the event with the number ("" when unknown).
    const char* EventName(int dispid) const;
    int EventCount() const { return int(_events.size()); }

    // Returns a cookie (never 0) for Unadvise; 0 for a null sink.
    unsigned Advise(koEventSink* sink);
    // False when the cookie is unknown.
    bool Unadvise(unsigned cookie);
    int SinkCount() const { return int(_sinks.size()); }

    // Calls every sink advised when the call starts and still advised when its turn comes.
    // False (and no call) for an event that was not described.
    bool Fire(int dispid, std::vector<koVariant>& args);

private:
    struct Event
    {
        std::string name;
        int dispid;
        std::vector<koVariant::Type> params;
    };
    std::vector<Event> _events;
    std::vector<std::pair<unsigned, koEventSink*>> _sinks;
    unsigned _nextCookie = 1;
};
