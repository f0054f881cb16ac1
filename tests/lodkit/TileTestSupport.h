#pragma once
// Helpers for the tile grid, pager and data cache tests: data buffers of height and texture
// tiles, and render callbacks that count what the grid emits.
#include "lodkit/database.h"
#include "lodkit/minierror.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// A 16-bit height buffer of n x n posts from f(i, j), input row j at the smallest z.
inline database HeightBuffer(int n, const std::function<float(int, int)>& f)
{
    database db;
    db.alloc_data(n, n, 1, 1, 1);
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++)
            db.set_value(i, j, 0, f(i, j));
    return db;
}

inline database FlatHeights(int n, float h = 10.0f)
{
    return HeightBuffer(n, [h](int, int) { return h; });
}

inline database RgbBuffer(int w, int h)
{
    database db;
    db.alloc_data(w, h, 1, 1, 3);
    return db;
}

// Owns a buffer's data block while it lives (a test's own buffers handed to reload_buffers, which
// leaves them to the caller).
struct OwnedBuffer
{
    database db;
    OwnedBuffer(const database& d) : db(d) {}
    ~OwnedBuffer() { db.release_data(); }
    OwnedBuffer(const OwnedBuffer&) = delete;
    OwnedBuffer& operator=(const OwnedBuffer&) = delete;
    operator const database&() const { return db; }
};

// What the grid's render callbacks received, in order.
struct RenderLog
{
    std::vector<std::array<float, 2>> passes;   // pass number, value
    std::vector<std::array<int, 3>> tilePasses; // col, row, size (passes 2 and 3)
    int fans = 0;
    int vertices = 0;

    static RenderLog& Current()
    {
        static RenderLog log;
        return log;
    }
    static void BeginFan() { Current().fans++; }
    static void FanVertex(float, float, float) { Current().vertices++; }
    static int TilePass(int col, int row, int size)
    {
        Current().tilePasses.push_back({col, row, size});
        return 0;
    }
    static int Pass(int pass, float value, float, float, float)
    {
        Current().passes.push_back({float(pass), value});
        return 0;
    }
    void Clear() { *this = RenderLog(); }
    std::vector<int> PassNumbers() const
    {
        std::vector<int> out;
        for (const auto& p : passes)
            out.push_back(static_cast<int>(p[0]));
        return out;
    }
};

// Counts warnings and fatal reports through the kit's error handler while it lives, with the
// texts on standard error captured.
class KitReports
{
public:
    KitReports()
    {
        Counts() = {0, 0};
        register_error_handler(&Handler);
        ::testing::internal::CaptureStderr();
    }
    ~KitReports()
    {
        Stop();
    }
    // Ends the capture; returns what standard error received.
    std::string Stop()
    {
        if (!_stopped)
        {
            _stderr = ::testing::internal::GetCapturedStderr();
            register_error_handler(nullptr);
            _stopped = true;
        }
        return _stderr;
    }
    int Warnings() const { return Counts()[0]; }
    int Fatals() const { return Counts()[1]; }

private:
    static std::array<int, 2>& Counts()
    {
        static std::array<int, 2> counts{0, 0};
        return counts;
    }
    static void Handler(const char*, int, int fatal) { Counts()[fatal ? 1 : 0]++; }
    bool _stopped = false;
    std::string _stderr;
};
