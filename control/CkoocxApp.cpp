// SPDX-License-Identifier: MIT
#include "control/CkoocxApp.h"

#include "geodata/DebugLog.h"

// Does no work and reports success; the log used below is opened by the CkoocxCtrl constructor.
bool CkoocxApp::InitInstance()
{
    return true;
}

int CkoocxApp::ExitInstance()
{
    GlobalLog.Logf("CkoocxApp::ExitInstance\n");
    return 0;
}

int CkoocxApp::Run()
{
    return 0;
}

bool CkoocxApp::OnIdle(long)
{
    GlobalLog.Logf("CkoocxApp::OnIdle\n");
    return false;
}
