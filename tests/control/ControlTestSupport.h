#pragma once
// SPDX-License-Identifier: MIT
// Shared set-up of the control tests: a temporary home for the registry, the profile and the
// debug log, and a host window on the test display.
#include "control/CkoocxCtrl.h"

#include "geodata/BTFixture.h"

#include "platform/koMessageBox.h"
#include "platform/koRegistry.h"
#include "platform/koWnd.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

inline std::string MakeTempDir()
{
    return kotest::NewTempDir("koctl");
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A data folder with one terrain: <folder>/Terrains/<name>.xml and its grid
// <folder>/Elevation/<name>.bt (UTM zone 33, the given size, its left edge at the given easting).
inline void WriteSmallTerrain(const std::string& folder, const std::string& name, int columns = 17, int rows = 17,
                              double left = 500000.0)
{
    std::filesystem::create_directories(folder + "/Terrains");
    std::filesystem::create_directories(folder + "/Elevation");
    BTSpec spec;
    spec.columns = columns;
    spec.rows = rows;
    spec.left = left;
    spec.right = left + 10.0 * (columns - 1);
    spec.bottom = 4000000.0;
    spec.top = spec.bottom + 10.0 * (rows - 1);
    spec.heights = [](int c, int r) { return float(100 + c + r); };
    WriteFileBytes(folder + "/Elevation/" + name + ".bt", MakeBT(spec));
    std::ofstream(folder + "/Terrains/" + name + ".xml")
        << "<?xml version=\"1.0\"?>\n<Terrain_Parameters>\n<Name>" << name << "</Name>\n<Elevation_Filename>" << name
        << ".bt</Elevation_Filename>\n<LOD_Method>1</LOD_Method>\n<Sky>false</Sky>\n</Terrain_Parameters>\n";
}

// A temporary folder as the current folder and the XDG folders.
class TempHome : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = MakeTempDir();
        std::filesystem::current_path(dir);
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        koSetRegistryFile("");
        koClearMessageBoxJournal();
    }
    std::string dir;
};

// A started X window system with an unmapped host window, for controls with a GL context.
class ControlOnDisplay : public TempHome
{
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        ASSERT_TRUE(koInitWindowSystem(koWindowBackend::X11, nullptr, true)) << "needs an X display (Xvfb)";
        host = koCreateWindow(koDefWindowProc, nullptr, 0, 0, 320, 240, KO_WS_VISIBLE, "host");
        ASSERT_NE(host, nullptr);
    }
    void TearDown() override { koShutdownWindowSystem(); }

    // A control with its window in the host window.
    CkoocxCtrl* NewControl(int width = 320, int height = 240)
    {
        auto* c = new CkoocxCtrl;
        EXPECT_EQ(c->CreateControlWindow(host, koRect{0, 0, width, height}), KO_S_OK);
        return c;
    }

    // Pumps until the control has painted the given number of frames more.
    static int PumpFrames(CkoocxCtrl* c, int frames);

    std::string Log() const { return ReadFile(dir + "/debug_ocx.txt"); }
    koHWND host = nullptr;
};

namespace ControlTestDetail
{
inline koWNDPROC& Previous()
{
    static koWNDPROC p = nullptr;
    return p;
}
inline int& Paints()
{
    static int n = 0;
    return n;
}
inline koLRESULT Counter(koHWND w, unsigned m, koWPARAM wp, koLPARAM lp)
{
    if (m == KO_WM_PAINT)
        ++Paints();
    return koCallWindowProc(Previous(), w, m, wp, lp);
}
} // namespace ControlTestDetail

inline int ControlOnDisplay::PumpFrames(CkoocxCtrl* c, int frames)
{
    using namespace ControlTestDetail;
    if (koGetWindowProc(c->ControlWindow()) != &Counter)
        Previous() = koSetWindowProc(c->ControlWindow(), &Counter);
    const int target = Paints() + frames;
    for (int i = 0; i < 400 && Paints() < target; ++i)
        koPumpMessages(50);
    return Paints();
}
