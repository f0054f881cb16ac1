// SPDX-License-Identifier: MIT
#include "culture/CultureDataNames.h"

#include "geodata/DataPaths.h"
#include "support/FifoGuard.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// A pipe stands where the image should be, so a try at the folder leaves a "not a regular file"
// line in the log; finding that line a second time would mean the folder was tried twice.
TEST(CultureDataNames, AFolderNamedTwiceOnTheDataPathsIsTriedOnce)
{
    kotest::TempDir dir("names");
    kotest::FifoGuard guard;
    std::filesystem::create_directory(dir.File("Culture"));
    ASSERT_TRUE(guard.Make(dir.File("Culture/siding.png")));
    const DataPathVector saved = DataPaths;
    DataPaths = {koString((dir.Path() + "/").c_str()), koString((dir.Path() + "/").c_str())};
    kotest::LogCapture log;
    EXPECT_TRUE(LocateDataName("Culture/siding.png").IsEmpty());
    // Restored before the ASSERT below, which can leave the test early.
    DataPaths = saved;
    const std::string line = dir.File("Culture/siding.png") + ": not a regular file";
    const size_t first = log.Text().find(line);
    ASSERT_NE(first, std::string::npos) << log.Text();
    EXPECT_EQ(log.Text().find(line, first + 1), std::string::npos) << log.Text();
    EXPECT_FALSE(guard.Fired());
}
