#pragma once
// One level-of-detail terrain as one object: a map of the kit core (16-bit or float heights)
// with its geometry, level-of-detail parameters, optional fog map and drawing callbacks. Every
// method makes its own map current first, so several terrains can be held side by side without
// dealing with the core's current-map state. All methods run on the drawing thread.
//
// Failures: what the kit reports as fatal (invalid parameters, an invalid size or spacing, a
// relative scale outside 0 .. 1, a view the kit cannot use, ...) is written to standard error
// and handed to the registered error handler (lodkit/minierror.h); the operation then fails as
// its result says and the process goes on. A terrain whose construction failed is left empty:
// valid() is false and every method does nothing.
#include "lodkit/mini.h"

class ministub
{
public:
    // Builds the map from a row-major size x size height image (input row 0 at the smallest z),
    // or with a null image from the elevation callback called with (i, j, size, data) for every
    // input post. On return *size is the map's size 2^n + 1 and *spacing its spacing along x
    // (adjusted so that the terrain keeps its extent). The post spacing along z is spacing x
    // cell aspect; heights are scale x the input value; the map's centre post lies at origin.
    // A min resolution below 1 selects the kit's defaults for all five level-of-detail values.
    // Neither the image nor the callback data is kept after construction.
    ministub(const short* image, int* size, float* spacing, float scale, float cell_aspect,
             float origin_x, float origin_y, float origin_z, begin_fan_callback begin_fan,
             fan_vertex_callback fan_vertex, node_notify_callback notify,
             elevation_callback elevation, void* data, const unsigned char* fog_image,
             int fog_size, float fog_scale, float fog_offset, float fog_attenuation,
             prism_callback prism, unsigned char** const* neighbour_d2,
             const int* neighbour_size, float min_resolution, float ground_safety,
             float max_d2, float slope_discount, int cull_depth);
    ministub(const float* image, int* size, float* spacing, float scale, float cell_aspect,
             float origin_x, float origin_y, float origin_z, begin_fan_callback begin_fan,
             fan_vertex_callback fan_vertex, node_notify_callback notify,
             float_elevation_callback elevation, void* data, const unsigned char* fog_image,
             int fog_size, float fog_scale, float fog_offset, float fog_attenuation,
             prism_callback prism, unsigned char** const* neighbour_d2,
             const int* neighbour_size, float min_resolution, float ground_safety,
             float max_d2, float slope_discount, int cull_depth);
    ~ministub();

    ministub(const ministub&) = delete;
    ministub& operator=(const ministub&) = delete;

    // False when construction failed.
    bool valid() const { return size != 0; }

    // Refines and draws the terrain for one frame through the callbacks (fans, sea surface, fog
    // prisms). False when nothing could be drawn (an invalid view, a failed refresh).
    bool draw_frame(float resolution, float ex, float ey, float ez, float dx, float dy, float dz,
                    float ux, float uy, float uz, float fovy, float aspect, float near_distance,
                    float far_distance);

    // Fixes (set nonzero) or frees the level-of-detail focus point (world coordinates).
    void set_focus(int set, float x, float y, float z);
    // Relative vertical scale 0 .. 1; another value is refused (false) and the old one kept.
    bool set_vertical_scale(float relative);
    // Sea level as a world height; mini_no_value for none.
    void set_sea_level(float world_height);
    // skip_levels of the refresh after height edits.
    void set_refresh_skip_levels(int skip_levels);

    // Queries, world units with the relative scale applied; mini_no_value (fog: 0, normal: zero
    // vector) outside the map or on an empty terrain.
    float height_at(int i, int j);
    float surface_height(float x, float z);
    float fog_thickness(float x, float z);
    void surface_normal(float x, float z, float* nx, float* ny, float* nz);

    // Height edits, in height units or from world heights; the next draw_frame refreshes the
    // roughness values once. The results are true when a post was set (false outside the map,
    // on an empty terrain, or from a world height while the effective scale is 0).
    bool set_post_height(int i, int j, float height);
    bool set_height_at(float x, float z, float height);
    bool set_grid_height(int i, int j, float world_height);
    bool set_world_height_at(float x, float z, float world_height);

    int variant = 0;                     // 0: 16-bit heights, 1: float heights
    void* heights = nullptr;             // the map's height columns (short** or float**)
    unsigned char** d2 = nullptr;
    unsigned char** fog = nullptr;
    int size = 0;                        // posts per side; 0 for an empty terrain
    float spacing = 0.0f;
    float scale = 0.0f;
    float cell_aspect = 1.0f;
    float origin_x = 0.0f, origin_y = 0.0f, origin_z = 0.0f;
    float relative_scale = 1.0f;
    float sea_level = mini_no_value;
    float fog_scale = 0.0f, fog_offset = 0.0f, fog_attenuation = 0.0f;
    begin_fan_callback begin_fan = nullptr;
    fan_vertex_callback fan_vertex = nullptr;
    node_notify_callback notify = nullptr;
    prism_callback prism = nullptr;
    unsigned char** neighbour_d2[4] = {nullptr, nullptr, nullptr, nullptr};
    int neighbour_size[4] = {0, 0, 0, 0};
    float min_resolution = 9.0f, ground_safety = 0.1f, max_d2 = 100.0f, slope_discount = 0.25f;
    int cull_depth = 8;
    int focus_set = 0;
    float focus_x = 0.0f, focus_y = 0.0f, focus_z = 0.0f;
    int modified = 0;
    int refresh_skip_levels = 0;

private:
    enum class Selection
    {
        Draw,     // neighbours and the fog map with its values
        Fog,      // the fog map and its scale only
        Release,  // the fog map, so that it is freed with the map
        Plain,    // no neighbours, no fog map
    };

    template <typename Core, typename Image, typename Callback>
    void Build(const Image* image, int* size, float* spacing, Callback elevation, void* data,
               const unsigned char* fog_image, int fog_size, unsigned char** const* neighbours,
               const int* sizes);
    template <typename Core>
    void Select(Selection what);
    // Selects the map for what and runs op with a tag naming the variant's core (its ::type),
    // turning a fatal report into false. False on an empty terrain.
    template <typename Op>
    bool Run(Selection what, Op op);
    // World height to height units; false (a fatal report) while the effective scale is 0.
    bool HeightUnits(float world_height, float* units) const;
    template <typename Core>
    bool Draw(float resolution, float ex, float ey, float ez, float dx, float dy, float dz,
              float ux, float uy, float uz, float fovy, float aspect, float near_distance,
              float far_distance);
};
