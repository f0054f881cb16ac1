#include "geodata/GdalSetup.h"

#include "geodata/DebugLog.h"

#include <atomic>
#include <cpl_conv.h>
#include <cpl_multiproc.h>
#include <cpl_vsi.h>
#include <cstdlib>
#include <gdal.h>
#include <mutex>
#include <ogr_api.h>

namespace
{
std::atomic<bool> s_rasterDrivers{false};
std::atomic<bool> s_vectorDrivers{false};
std::mutex s_driverMutex;
CPLErrorHandler s_previousHandler = nullptr;

void CleanUpAtExit()
{
    // The handler set for the whole process is taken away first, so that nothing GDAL says
    // while it shuts down reaches a log that may already be closed.
    CPLSetErrorHandler(s_previousHandler);
    // The driver manager is left for the process's end to reclaim: by the time exit handlers
    // run, the thread-local objects of the GeoTIFF driver's georeferencing are already gone, and
    // destroying the drivers would write to that freed memory.
    // OSRCleanup is left to GDAL itself: its PROJ contexts live in thread-local storage, which
    // is already gone when exit handlers run, and cleaning them here would write to freed
    // memory. GDAL releases them when the thread (or the library) goes away.
    CPLFinderClean();
    CPLFreeConfig();
    CPLCleanupTLS();
    VSICleanupFileManager();
}

struct ProcessSetup
{
    ProcessSetup()
    {
        // CPLSetErrorHandler is the handler of every thread; a pushed handler would serve only
        // the thread that pushed it.
        s_previousHandler = CPLSetErrorHandler(GdalErrorToLog);
        CPLSetConfigOption("CPL_DEBUG", "ON");
        std::atexit(CleanUpAtExit);
    }
};

// Set up at load.
const bool s_loaded = (GdalSetup::EnsureProcess(), true);
} // namespace

void GdalSetup::EnsureProcess()
{
    static ProcessSetup setup;
    (void)s_loaded;
}

void GdalSetup::EnsureRasterDrivers()
{
    EnsureProcess();
    std::lock_guard<std::mutex> lock(s_driverMutex);
    if (s_rasterDrivers)
        return;
    GDALAllRegister();
    s_rasterDrivers = true;
}

void GdalSetup::EnsureVectorDrivers()
{
    EnsureProcess();
    std::lock_guard<std::mutex> lock(s_driverMutex);
    if (s_vectorDrivers)
        return;
    OGRRegisterAll();
    s_vectorDrivers = true;
}

bool GdalSetup::RasterDriversRegistered()
{
    return s_rasterDrivers;
}

bool GdalSetup::VectorDriversRegistered()
{
    return s_vectorDrivers;
}

void CPL_STDCALL GdalErrorToLog(CPLErr errorClass, CPLErrorNum errorNumber, const char* message)
{
    // One line in one call, so that lines of two threads never interleave.
    koString line;
    if (errorClass == CE_Debug)
        line = "CPL Debug: ";
    else if (errorClass == CE_Warning)
        line.Sprintf("CPL Warning %d: ", errorNumber);
    else
        line.Sprintf("CPL Error %d: ", errorNumber);
    line += message ? message : "";
    line += "\n";
    GlobalLog.Print(line.c_str());
}
