// The kit's tile pager with a fuzzed ".db" file as the height tile of one tile of a 2 x 2 grid (no
// texture, no GL): the request callback reads it, the grid takes it through reload_buffers, and
// one frame is drawn into counting callbacks. A bad tile is a failed load of that tile only;
// nothing may end the process.
#include "fuzz/FuzzSupport.h"
#include "lodkit/database.h"
#include "lodkit/miniload.h"

#include <string>

namespace
{
std::string tilePath;
int fans = 0;
int vertices = 0;

void BeginFan()
{
    fans++;
}
void FanVertex(float, float, float)
{
    vertices++;
}
int Pass(int, float, float, float, float)
{
    return 0;
}

// Tile "fuzzed" reads the input; the others are flat 5 x 5 tiles.
int Request(int, int, const char* height, int, const char*, int, const char*, void*, database* h,
            database*, database*)
{
    if (!h)
        return 1;
    if (height && std::string(height) == "fuzzed")
        h->read_db_file(tilePath.c_str());
    else if (height)
        h->alloc_data(5, 5, 1, 1, 1);
    return 1;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tilePath = fuzz::WriteInput("tile.db", data, size);
    const char* heights[4] = {"fuzzed", "b", "c", "d"};
    const char* textures[4] = {nullptr, nullptr, nullptr, nullptr};
    miniload pager(heights, textures, 2, 2, 100.0f, 100.0f, 1.0f, 0.0f, 0.0f, 0.0f);
    pager.set_request_callbacks(&Request, nullptr, nullptr, nullptr, 1, 0.0f, 0.0f, 0, 0, 0, 0);
    pager.grid->set_render_callbacks(&BeginFan, &FanVertex, nullptr, nullptr, nullptr, &Pass);
    pager.draw_frame(4.0f, -20.0f, 150.0f, -150.0f, 0.2f, -0.5f, 1.0f, 0.0f, 1.0f, 0.0f, 60.0f,
                     1.3f, 1.0f, 5000.0f, 0);
    volatile float h = pager.height_at(-50.0f, -50.0f);
    (void)h;
    return 0;
}
