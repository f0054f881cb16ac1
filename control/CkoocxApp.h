#pragma once
// SPDX-License-Identifier: MIT
// The module object: one per loaded module (`ControlModule`), started after the module's other
// static objects are made and ended before they go.
class CkoocxApp
{
public:
    CkoocxApp() = default;
    virtual ~CkoocxApp() = default;

    virtual bool InitInstance();
    virtual int ExitInstance();
    virtual int Run();
    virtual bool OnIdle(long count);
};

extern CkoocxApp ControlModule;
