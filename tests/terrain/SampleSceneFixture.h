#pragma once
// SPDX-License-Identifier: MIT
// The sample terrain the project ships (data/Terrains/Sample.xml) drawn through the test scene:
// the data paths point at data/ for the test (its grid is written first when scripts/setup has
// not), the scene's engines are enabled, and helpers place the camera and probe the frame.
#include "scene/GLSceneFixture.h"
#include "tools/SampleTerrain.h"

#include "geodata/DataPaths.h"
#include "scene/koCamera.h"
#include "scene/koEngine.h"
#include "scene/koGroup.h"
#include "geodata/koHeightField.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

class SampleTerrainScene : public GLSceneFixture
{
protected:
    // Mesa's software rasteriser's worker threads, still alive at exit after a large draw, made
    // the leak checker's stop-the-world crash: these suites draw on the calling thread.
    static void SetUpTestSuite() { setenv("LP_NUM_THREADS", "0", 0); }

    void SetUp() override
    {
        GLSceneFixture::SetUp();
        if (HasFatalFailure())
            return;
        const std::string grid = DataFolder() + "Elevation/Sample.bt.gz";
        if (!std::filesystem::exists(grid))
        {
            ASSERT_TRUE(WriteSampleGrid(grid.c_str()));
        }
        _savedPaths = DataPathList();
        _pathsReplaced = true;
        ReplaceDataPaths({koString(DataFolder().c_str())});
        // The scene is one for the process: an engine tree a test switched off stays off.
        if (koEngine* root = _scene->GetEngineRoot())
            root->SetEnabled(true);
        koCamera* camera = _scene->GetCamera();
        camera->ResetMatrix();
        camera->SetNearPlane(10.0f);
        camera->SetFarPlane(100000.0f);
    }

    void TearDown() override
    {
        if (_scene)
            _scene->SetRootGroup(nullptr);
        if (_pathsReplaced)
            ReplaceDataPaths(_savedPaths);
        GLSceneFixture::TearDown();
    }

    static std::string DataFolder() { return std::string(KO_SOURCE_DIR) + "/data/"; }
    static std::string SampleParamFile() { return DataFolder() + "Terrains/Sample.xml"; }

    // The camera above the south-west corner of the field, looking down its length at the middle.
    void LookAcrossFromSouthWest(koHeightField3d* field)
    {
        const FRect2 w = field->GetWorldExtents();
        float lo, hi;
        field->GetHeightRange(lo, hi);
        koCamera* camera = _scene->GetCamera();
        camera->SetTranslation(FPoint3(w.left - 500.0f, hi + 2500.0f, w.bottom + 500.0f));
        camera->AimAt(FPoint3((w.left + w.right) * 0.5f, lo, (w.top + w.bottom) * 0.5f), true);
    }

    // The colour of a frame with nothing in the scene (the scene's root is left empty).
    std::array<int, 3> ClearColour()
    {
        koGroup* empty = new koGroup;
        _scene->SetRootGroup(empty);
        DrawFrame();
        const std::array<int, 3> clear = Pixel(Width / 2, Height / 2);
        _scene->SetRootGroup(nullptr);
        empty->DropNative();
        return clear;
    }

    struct Coverage
    {
        int covered = 0; // samples of another colour than the clear one
        int samples = 0;
        std::set<std::array<int, 3>> colours; // the colours of the covered samples
    };
    // Every fourth pixel of the last frame, compared with the clear colour.
    Coverage Covered(const std::array<int, 3>& clear) const
    {
        Coverage c;
        for (int y = 0; y < Height; y += 4)
            for (int x = 0; x < Width; x += 4, ++c.samples)
            {
                const std::array<int, 3> p = Pixel(x, y);
                if (p != clear)
                {
                    ++c.covered;
                    c.colours.insert(p);
                }
            }
        return c;
    }

private:
    DataPathVector _savedPaths;
    bool _pathsReplaced = false;
};
