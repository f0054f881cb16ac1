#pragma once
// Helpers for the kit's tests: catching a fatal report with its texts and handler call, and
// small maps of either height variant that release themselves.
#include "lodkit/mini.h"
#include "lodkit/minierror.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

struct HandlerCall
{
    std::string file;
    int line;
    int fatal;
};

class HandlerLog
{
public:
    static std::vector<HandlerCall>& Calls()
    {
        static std::vector<HandlerCall> calls;
        return calls;
    }
    static void Handler(const char* file, int line, int fatal)
    {
        Calls().push_back({file ? file : "", line, fatal});
    }
};

// Runs op and checks that it ends in a fatal report of the module: the two texts on standard
// error, one handler call with (module, line, 1) and kit_fatal caught here, so the process lives.
template <typename Op>
::testing::AssertionResult RaisesFatal(const char* module, Op op)
{
    HandlerLog::Calls().clear();
    register_error_handler(&HandlerLog::Handler);
    ::testing::internal::CaptureStderr();
    bool raised = false;
    std::string what;
    int line = -1;
    std::string file;
    try
    {
        op();
    }
    catch (const kit_fatal& e)
    {
        raised = true;
        what = e.what();
        line = e.line;
        file = e.file;
    }
    const std::string text = ::testing::internal::GetCapturedStderr();
    register_error_handler(nullptr);
    if (!raised)
        return ::testing::AssertionFailure() << "no fatal report; stderr: " << text;
    char expected[256];
    std::snprintf(expected, sizeof expected, "fatal error in <%s> at line %d!\n", module, line);
    if (file != module || text.find(expected) == std::string::npos)
        return ::testing::AssertionFailure() << "stderr was \"" << text << "\", expected \"" << expected << "\"";
    if (what + "\n" != expected)
        return ::testing::AssertionFailure() << "what() was " << what;
    const auto& calls = HandlerLog::Calls();
    if (calls.size() != 1 || calls[0].file != module || calls[0].line != line || calls[0].fatal != 1)
        return ::testing::AssertionFailure() << "handler calls: " << calls.size();
    return ::testing::AssertionSuccess();
}

template <typename Core>
using HeightOf = typename Core::height_type;

// Row-major input grid read by the elevation callback (input post (i, j) at i + j x size).
template <typename Height>
Height GridCallback(int i, int j, int size, void* data)
{
    const std::vector<Height>& grid = *static_cast<const std::vector<Height>*>(data);
    return grid[i + static_cast<size_t>(j) * size];
}

// One map of a variant, built with init_map and released when it goes.
template <typename Core>
struct TestMap
{
    typedef HeightOf<Core> Height;

    Height** heights = nullptr;
    unsigned char** d2 = nullptr;
    unsigned char** fog = nullptr;
    int size = 0;
    float spacing = 1.0f;
    float scale = 1.0f;
    float aspect = 1.0f;
    float origin[3] = {0.0f, 0.0f, 0.0f};
    float fogScale = 0.0f;
    float fogOffset = 0.0f;
    int texture = 0;

    TestMap(const std::vector<Height>& image, int n, float spacing_ = 1.0f, float scale_ = 1.0f,
            float aspect_ = 1.0f, bool fromCallback = false, int skipLevels = 0)
        : size(n), spacing(spacing_), scale(scale_), aspect(aspect_)
    {
        std::vector<Height> copy = image;
        heights = fromCallback ? Core::init_map(nullptr, &d2, &size, &spacing, scale, aspect,
                                                &GridCallback<Height>, &copy, skipLevels)
                               : Core::init_map(copy.data(), &d2, &size, &spacing, scale, aspect,
                                                nullptr, nullptr, skipLevels);
    }

    ~TestMap()
    {
        if (heights)
        {
            Select();
            Core::release_map();
        }
    }

    TestMap(const TestMap&) = delete;
    TestMap& operator=(const TestMap&) = delete;

    void Select(float relativeScale = 1.0f)
    {
        Core::select_map(heights, d2, size, spacing, scale * relativeScale, texture, 0, 0, 0,
                         aspect, origin[0], origin[1], origin[2], nullptr, nullptr, fog, fogScale,
                         fogOffset, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f);
    }

    Height At(int i, int j) const { return heights[i][j]; }
};

// A row-major grid of n x n values from f(i, j), input row j counted from the smallest z.
template <typename Height, typename F>
std::vector<Height> Grid(int n, F f)
{
    std::vector<Height> grid(static_cast<size_t>(n) * n);
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++)
            grid[i + static_cast<size_t>(j) * n] = static_cast<Height>(f(i, j));
    return grid;
}
