/*
 * Keeps a list of declared events and a list of connected sinks, and calls the sinks in the order
 * they connected when an event is fired. Advise gives out the cookie that Unadvise needs to
 * disconnect.
 */
#include "platform/koEventSink.h"

void koEventSource::AddEvent(const std::string& name, int dispid, std::vector<koVariant::Type> params)
{
    _events.push_back({name, dispid, std::move(params)});
}

const char* koEventSource::EventName(int dispid) const
{
    for (const Event& e : _events)
        if (e.dispid == dispid)
            return e.name.c_str();
    return "";
}

unsigned koEventSource::Advise(koEventSink* sink)
{
    if (!sink)
        return 0;
    unsigned cookie = _nextCookie++;
    // Zero is what Advise returns for a null sink, so the counter skips it when it wraps around.
    if (_nextCookie == 0)
        _nextCookie = 1;
    _sinks.emplace_back(cookie, sink);
    return cookie;
}

bool koEventSource::Unadvise(unsigned cookie)
{
    for (auto it = _sinks.begin(); it != _sinks.end(); ++it)
        if (it->first == cookie)
        {
            _sinks.erase(it);
            return true;
        }
    return false;
}

bool koEventSource::Fire(int dispid, std::vector<koVariant>& args)
{
    const Event* event = nullptr;
    for (const Event& e : _events)
        if (e.dispid == dispid)
            event = &e;
    if (!event)
        return false;
    // A sink may unadvise itself or another sink while it is called.
    std::vector<unsigned> cookies;
    for (const auto& s : _sinks)
        cookies.push_back(s.first);
    // The name is copied, so it stays valid even if a sink's handler leads to another AddEvent.
    std::string name = event->name;
    // Each cookie is looked up afresh, so a sink removed meanwhile is skipped and one added
    // meanwhile waits for the next event. The break matters: after the call the inner iterator may
    // no longer be valid.
    for (unsigned cookie : cookies)
        for (const auto& s : _sinks)
            if (s.first == cookie)
            {
                s.second->OnEvent(dispid, name.c_str(), args);
                break;
            }
    return true;
}
