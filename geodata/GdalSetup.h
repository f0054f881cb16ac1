#pragma once
// GDAL/OGR for the whole process: one error handler that routes GDAL's messages into the debug
// log, GDAL debug messages switched on, drivers registered once on first use, and GDAL's global
// state released at process exit.
#include <cpl_error.h>

class GdalSetup
{
public:
    // Installs the error handler and registers the clean-up at exit, once per process. Runs at
    // load; every projection calls it too, so that the set-up precedes any use of GDAL.
    static void EnsureProcess();
    // Registers the raster drivers the first time only.
    static void EnsureRasterDrivers();
    // Registers the vector drivers the first time only.
    static void EnsureVectorDrivers();

    static bool RasterDriversRegistered();
    static bool VectorDriversRegistered();
};

// The process-wide CPL error handler: writes "CPL Debug: ", "CPL Warning %d: " or
// "CPL Error %d: ", the message and "\n" to the debug log.
void CPL_STDCALL GdalErrorToLog(CPLErr errorClass, CPLErrorNum errorNumber, const char* message);
