#pragma once
// SPDX-License-Identifier: MIT
// The empty base of everything an engine can act on: node wrappers, the terrain scene, time
// targets. Engines hold targets by plain pointer and find their kind by run-time type tests.

class koTarget
{
public:
    virtual ~koTarget() = default;
    // Keeps the class polymorphic; never called.
    virtual void Placeholder() {}
};
