// The kit's map construction from a height buffer: the 16-bit and the float variant (the first
// byte chooses, and whether the heights come as an image or through the callback), build
// values and heights from the input, then preprocessing, fog, queries and edits on the map.
// Fatal reports end the operation (kit_guard), never the process.
#include "fuzz/FuzzSupport.h"
#include "lodkit/mini.h"
#include "lodkit/minierror.h"

#include <vector>

namespace
{
template <typename Height>
Height Post(const std::vector<Height>& grid, int i, int j, int size)
{
    // The arithmetic is done in size_t, so a large product cannot overflow int, and an index past
    // the end reads as height 0. With size 5, post (2, 3) is element 17. Only the combined index
    // is checked, not i and j singly.
    const size_t k = static_cast<size_t>(i) + static_cast<size_t>(j) * static_cast<size_t>(size);
    return k < grid.size() ? grid[k] : Height(0);
}

short ShortPost(int i, int j, int size, void* data)
{
    return Post(*static_cast<const std::vector<short>*>(data), i, j, size);
}

float FloatPost(int i, int j, int size, void* data)
{
    return Post(*static_cast<const std::vector<float>*>(data), i, j, size);
}

// The general template has no body: each height type needs its own specialisation below, and
// another type would fail to link.
template <typename Height> typename mini_core<Height>::elevation_fn Callback();
template <> mini::elevation_fn Callback<short>() { return &ShortPost; }
template <> mini_float::elevation_fn Callback<float>() { return &FloatPost; }

template <typename Core>
void Run(uint8_t flags, fuzz::InputReader& in)
{
    typedef typename Core::height_type Height;
    // Sizes up to 2^7 + 1 keep an input quick; larger and invalid ones come from the flags.
    int size = (flags & 0x40) ? in.Take<int>(5) : 2 + in.Take<uint8_t>(3) % 128;
    // Without bit 0x40 the size is already 2 to 129 (a byte of 3 gives 5). A raw size from 130 up
    // to the kit's maximum is cut to 129, while zero, negative and over-large ones pass unchanged,
    // so that init_map gets to see them.
    if (size > 129 && size <= Core::max_map_size)
        size = 129;
    float spacing = in.Take<float>(1.0f);
    const float scale = in.Take<float>(1.0f);
    const float aspect = in.Take<float>(1.0f);
    const int skip = in.Take<uint8_t>(0) % 4;
    const float lod[4] = {in.Take<float>(9.0f), in.Take<float>(100.0f), in.Take<float>(0.25f),
                          in.Take<float>(0.1f)};
    const int cullDepth = in.Take<uint8_t>(8) % 16;
    // A size outside 2 to 129 leaves the grid empty, and the callback then answers 0 for every
    // post.
    const size_t count = (size > 1 && size <= 129) ? static_cast<size_t>(size) * size : 0;
    std::vector<Height> grid(count);
    for (Height& h : grid)
        h = in.Take<Height>(Height(0));

    // This call has a guard of its own, so a fatal report about these values ends only this step
    // and the map is still built.
    kit_guard([&] { Core::set_lod_parameters(lod[0], lod[1], lod[2], lod[3], cullDepth); });
    if (count == 0 && !(flags & 0x40))
        return;
    unsigned char** d2 = nullptr;
    Height** heights = nullptr;
    const bool fromCallback = flags & 2;
    // Size goes in by address, so the queries below use whatever value init_map leaves in it. If
    // the guard reports failure there is no map to query or release.
    if (!kit_guard([&] {
            heights = Core::init_map(fromCallback ? nullptr : grid.data(), &d2, &size, &spacing, scale, aspect,
                                     fromCallback ? Callback<Height>() : nullptr, &grid, skip);
        }))
        return;
    // One guard spans all the queries and edits: the first fatal report skips the rest of them,
    // but the release after it still runs.
    kit_guard([&] {
        // Declared outside the if, so the fog buffer lives on through the queries that follow it.
        std::vector<unsigned char> fog;
        if (flags & 4)
        {
            const int fogSize = 2 + in.Take<uint8_t>(0) % 64;
            fog.resize(static_cast<size_t>(fogSize) * fogSize);
            for (unsigned char& f : fog)
                f = in.Take<uint8_t>(0);
            Core::init_fog_map(fog.data(), fogSize, in.Take<float>(1.0f), in.Take<float>(0.0f), 0.5f, 0.5f,
                               1.0f, 1.0f, 1.0f, skip);
        }
        Core::set_sea_level(in.Take<float>(mini_no_value));
        const float x = in.Take<float>(0.0f), z = in.Take<float>(0.0f);
        float nx, ny, nz, h;
        Core::post_height(size / 2, size / 3);
        Core::surface_height(x, z);
        Core::fog_thickness(x, z);
        Core::surface_normal(x, z, &nx, &ny, &nz);
        Core::local_height(x, z);
        Core::height_at_fraction(in.Take<float>(0.5f), in.Take<float>(0.5f), &h);
        Core::normal_at_fraction(in.Take<float>(0.5f), in.Take<float>(0.5f), &nx, &nz);
        Core::set_height_at(x, z, in.Take<float>(10.0f));
        Core::set_post_world_height(size - 1, 0, in.Take<float>(-10.0f));
        Core::update_map(flags & 8 ? 1 : 0, 0);
        Core::is_map_visible(x, 100.0f, z, 0.1f, -1.0f, 0.2f, 0.0f, 1.0f, 0.0f, in.Take<float>(30.0f), 1.3f, 1.0f,
                             1000.0f);
        Core::needed_grid_size(in.Take<float>(1.0f), x, 50.0f, z, 30.0f);
    });
    // The map belongs to Core and not to an object here, so it has to be released before the next
    // input builds its own.
    kit_guard([] { Core::release_map(); });
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The flag byte must exist: with an empty input, size - 1 would wrap round to a huge length.
    if (size < 1)
        return 0;
    fuzz::InputReader in(data + 1, size - 1);
    if (data[0] & 1)
        Run<mini_float>(data[0], in);
    else
        Run<mini>(data[0], in);
    return 0;
}
