#pragma once
// The property frame: the host's window that shows an object's property pages as tabs. There
// is no modal loop here: the pages go to the host's handler, which may show them, let the user
// edit and apply them, and returns when the frame closes. Without a handler the pages are only
// read from the object (nothing is changed) and the call returns false.
#include <vector>

typedef struct koWindowObject* koHWND;
class koPropertyPage;

// (owner, frame caption, pages in tab order, context) -> true when the user closed with OK.
typedef bool (*koPropertyFrameHandler)(koHWND owner, const char* caption, const std::vector<koPropertyPage*>& pages,
                                       void* context);
void koSetPropertyFrameHandler(koPropertyFrameHandler handler, void* context);

// Activates every page (each reads its object's properties), then hands them to the handler.
bool koShowPropertyFrame(koHWND owner, const char* caption, const std::vector<koPropertyPage*>& pages);
