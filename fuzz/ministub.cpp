// The kit's single-terrain wrapper, the terrain's way into the kit: built from a height buffer
// of either variant (the first byte chooses, and the callback or image form, and a fog map),
// then frames drawn through counting callbacks for views from the input, height edits and
// queries. Failures are results; nothing may end the process.
#include "fuzz/FuzzSupport.h"
#include "lodkit/ministub.h"

#include <vector>

namespace
{
// The drawing callbacks receive no user pointer, so their counts have to live at file scope.
long long fans = 0, vertices = 0, prisms = 0;
void BeginFan() { ++fans; }
void FanVertex(float, float, float) { ++vertices; }
void Notify(int, int, int) {}
void Prism(float, float, float, float) { ++prisms; }

template <typename Height>
Height Post(int i, int j, int size, void* data)
{
    // The pointer is the grid vector handed to the constructor, so its element type must match
    // Height, or the cast would read the wrong type.
    const std::vector<Height>& grid = *static_cast<const std::vector<Height>*>(data);
    const size_t k = static_cast<size_t>(i) + static_cast<size_t>(j) * static_cast<size_t>(size);
    return k < grid.size() ? grid[k] : Height(0);
}

template <typename Height>
void Run(uint8_t flags, fuzz::InputReader& in)
{
    // The size stays between 2 and 65: a byte of 3 gives 5, and so a grid of 25 heights.
    int size = 2 + in.Take<uint8_t>(3) % 64;
    float spacing = in.Take<float>(10.0f);
    const float scale = in.Take<float>(1.0f), aspect = in.Take<float>(1.0f);
    const float ox = in.Take<float>(0.0f), oy = in.Take<float>(0.0f), oz = in.Take<float>(0.0f);
    const float lod[4] = {in.Take<float>(9.0f), in.Take<float>(0.1f), in.Take<float>(100.0f),
                          in.Take<float>(0.25f)};
    const int cullDepth = in.Take<uint8_t>(8) % 16;
    std::vector<Height> grid(static_cast<size_t>(size) * size);
    for (Height& h : grid)
        h = in.Take<Height>(Height(0));
    // Grid and fog are both declared before the terrain. Locals are destroyed in reverse order, so
    // the two buffers outlast the object that was given pointers to them.
    std::vector<unsigned char> fog;
    int fogSize = 0;
    float fogScale = 0, fogOffset = 0, fogAttenuation = 0;
    if (flags & 4)
    {
        // The fog map has 2 to 33 cells a side, chosen independently of the terrain's size.
        fogSize = 2 + in.Take<uint8_t>(0) % 32;
        fog.resize(static_cast<size_t>(fogSize) * fogSize);
        for (unsigned char& f : fog)
            f = in.Take<uint8_t>(0);
        fogScale = in.Take<float>(1.0f);
        fogOffset = in.Take<float>(0.0f);
        fogAttenuation = in.Take<float>(0.5f);
    }
    const bool fromCallback = flags & 2;
    // Either the buffer or the callback is null, never both. Each null still has the type of the
    // other branch of its conditional, so the arguments say which height variant is meant even
    // when the pointer is empty.
    ministub terrain(fromCallback ? nullptr : grid.data(), &size, &spacing, scale, aspect, ox, oy, oz, &BeginFan,
                     &FanVertex, &Notify, fromCallback ? &Post<Height> : nullptr, &grid,
                     fog.empty() ? nullptr : fog.data(), fogSize, fogScale, fogOffset, fogAttenuation,
                     (flags & 8) ? &Prism : nullptr, nullptr, nullptr, lod[0], lod[1], lod[2], lod[3], cullDepth);
    // A failed build shows up here as a result, and nothing may be drawn or queried on such a
    // terrain.
    if (!terrain.valid())
        return;
    terrain.set_sea_level(in.Take<float>(mini_no_value));
    terrain.set_vertical_scale(in.Take<float>(1.0f));
    // The second frame matters: it is drawn after the first one's height edits and its new refresh
    // setting, so drawing also meets a changed terrain.
    for (int frame = 0; frame < 2; ++frame)
    {
        const float res = in.Take<float>(100.0f);
        // Values in braces are evaluated from left to right, so x, y and z leave the input in that
        // order.
        const float e[3] = {in.Take<float>(ox), in.Take<float>(oy + 100.0f), in.Take<float>(oz + 50.0f)};
        const float d[3] = {in.Take<float>(0.0f), in.Take<float>(-0.5f), in.Take<float>(-1.0f)};
        const float u[3] = {in.Take<float>(0.0f), in.Take<float>(1.0f), in.Take<float>(0.0f)};
        const float fovy = in.Take<float>(60.0f), viewAspect = in.Take<float>(1.3f);
        const float nearDistance = in.Take<float>(1.0f), farDistance = in.Take<float>(10000.0f);
        // With this bit set, each frame uses up three more floats, which shifts the meaning of all
        // input bytes after them.
        if (flags & 16)
            terrain.set_focus(1, in.Take<float>(ox), in.Take<float>(oy), in.Take<float>(oz));
        terrain.draw_frame(res, e[0], e[1], e[2], d[0], d[1], d[2], u[0], u[1], u[2], fovy, viewAspect,
                           nearDistance, farDistance);
        const float x = in.Take<float>(ox), z = in.Take<float>(oz);
        float nx, ny, nz;
        terrain.height_at(size / 2, size / 3);
        terrain.surface_height(x, z);
        terrain.fog_thickness(x, z);
        terrain.surface_normal(x, z, &nx, &ny, &nz);
        // The post indices are whole ints straight from the input, so negative and far too large
        // ones reach the call as well.
        terrain.set_post_height(in.Take<int>(0), in.Take<int>(0), in.Take<float>(5.0f));
        terrain.set_world_height_at(x, z, in.Take<float>(-5.0f));
        // The levels range from 0 to 3. Set after the draw, the first frame's value is in place
        // when the second is drawn.
        terrain.set_refresh_skip_levels(in.Take<uint8_t>(0) % 4);
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    fuzz::InputReader in(data + 1, size - 1);
    // Bit 0 picks the height type here. Run gets the whole byte and reads the rest: 2 for the
    // callback, 4 for fog, 8 for prisms and 16 for the focus.
    if (data[0] & 1)
        Run<float>(data[0], in);
    else
        Run<short>(data[0], in);
    return 0;
}
