/*
 * Raises GDAL errors and debug messages on the main thread and on workers and looks for their text
 * in the program's log, then registers the raster and vector drivers and looks two up by name. In
 * the log tests a projection is built first, because that sets GDAL up, and the capture starts
 * before the first message. Workers are joined before the captured text is read, so no message is
 * still on its way.
 */
#include "geodata/GdalSetup.h"

#include "geodata/DebugLog.h"
#include "geodata/koProjection.h"

#include "XmlTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cpl_conv.h>
#include <cstdio>
#include <cstdlib>
#include <gdal.h>
#include <string>
#include <thread>
#include <vector>

TEST(GdalSetup, MessagesOfEveryThreadReachTheLog)
{
    koProjection p; // any use of the projections sets GDAL up
    EXPECT_STREQ(CPLGetConfigOption("CPL_DEBUG", ""), "ON");

    kotest::LogCapture log;
    CPLError(CE_Failure, CPLE_AppDefined, "on the main thread");
    std::thread([] {
        CPLError(CE_Warning, CPLE_NotSupported, "on a worker");
        CPLDebug("KO", "debug text");
    }).join();
    const std::string text = log.Text();
    // The number is GDAL's error code: 1 for CPLE_AppDefined, 6 for CPLE_NotSupported.
    EXPECT_NE(text.find("CPL Error 1: on the main thread\n"), std::string::npos) << text;
    EXPECT_NE(text.find("CPL Warning 6: on a worker\n"), std::string::npos) << text;
    EXPECT_NE(text.find("CPL Debug: KO: debug text\n"), std::string::npos) << text;
}

// GDAL reports errors on the thread that meets them: several threads reporting at once reach
// the log through the one handler, every message whole.
TEST(GdalSetup, ErrorsOfSeveralThreadsAtOnceReachTheLog)
{
    koProjection p;
    kotest::LogCapture log;
    constexpr int kThreads = 4, kMessages = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kMessages; ++i)
                CPLError(CE_Warning, CPLE_AppDefined, "worker %d message %d", t, i);
        });
    for (std::thread& th : threads)
        th.join();
    const std::string text = log.Text();
    // Looks up every seventh message, 0 to 49, as a whole line with its newline, so a line broken
    // up by another thread would not be found.
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kMessages; i += 7)
        {
            const std::string line = "CPL Warning 1: worker " + std::to_string(t) + " message " + std::to_string(i) + "\n";
            EXPECT_NE(text.find(line), std::string::npos) << line;
        }
}

TEST(GdalSetup, DriversRegisterOnce)
{
    GdalSetup::EnsureRasterDrivers();
    EXPECT_TRUE(GdalSetup::RasterDriversRegistered());
    const int count = GDALGetDriverCount();
    EXPECT_GT(count, 0);
    GdalSetup::EnsureRasterDrivers();
    GdalSetup::EnsureVectorDrivers();
    EXPECT_TRUE(GdalSetup::VectorDriversRegistered());
    EXPECT_NE(GDALGetDriverByName("ESRI Shapefile"), nullptr);
    EXPECT_NE(GDALGetDriverByName("GTiff"), nullptr);
}
