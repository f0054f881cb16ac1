#pragma once
// The terrain kit's level-of-detail core. It works on one square height map at a time, the
// current map: size x size posts (size = 2^n + 1) with one roughness value (d2) per quadtree
// node, which the view-dependent refinement weighs against the viewer's distance. There is no
// per-map object: an owner keeps each map's arrays and values and makes them current with
// select_map before every operation on the map; only the arrays themselves are changed in place.
//
// The core exists in two variants with the same operations, `mini` over 16-bit heights and
// `mini_float` over float heights. Both are instances of one template; each instance has its own
// complete module state, so a 16-bit map and a float map never share anything. Heights are kept
// in height units: world height = origin_y + height x scale.
//
// Post (i, j), i the column (0 at the west edge) and j the row, lies at world
//   x = origin_x + (i - (size - 1) / 2) x spacing_x,  z = origin_z + ((size - 1) / 2 - j) x spacing_z,
// so row 0 is the largest-z edge. Input images and elevation callbacks use the opposite row
// order: input row 0 lies at the smallest z.
//
// Errors: what the kit treats as fatal is reported through lodkit/minierror.h and raises
// kit_fatal to the owner's entry point. Queries never fail: outside the map, or for a position
// that is not a number, they answer the no-value marker (mini_no_value), 0 or a zero vector.
#include <cstddef>

// The host's callbacks. Fan vertices arrive in grid units: x the post column, z the post row,
// y the height in height units.
typedef void (*begin_fan_callback)();
typedef void (*fan_vertex_callback)(float x, float y, float z);
typedef void (*node_notify_callback)(int i, int j, int size);
typedef void (*prism_callback)(float x, float y_ground, float y_top, float z);
// Height of input post (i, j) of an input grid of the given size, input rows counted from the
// smallest z.
typedef short (*elevation_callback)(int i, int j, int size, void* data);
typedef float (*float_elevation_callback)(int i, int j, int size, void* data);

// The lowest float: no value (no sea level, no height at a query point).
constexpr float mini_no_value = -3.4028235e38f;

template <typename Height>
struct mini_height_traits;

template <>
struct mini_height_traits<short>
{
    typedef unsigned short deviation_type;
    typedef elevation_callback elevation_fn;
    static constexpr unsigned short not_computed = 65535;
};

template <>
struct mini_height_traits<float>
{
    typedef float deviation_type;
    typedef float_elevation_callback elevation_fn;
    static constexpr float not_computed = 3.4028235e38f;
};

template <typename Height>
struct mini_core
{
    typedef Height height_type;
    typedef typename mini_height_traits<Height>::deviation_type deviation_type;
    typedef typename mini_height_traits<Height>::elevation_fn elevation_fn;

    // Largest map size init_map builds (2^15 + 1 posts per side): larger requests fail rather
    // than overflow the size computation or exhaust memory.
    static constexpr int max_map_size = 32769;

    // The current map.
    struct map_state
    {
        // size + 1 column pointers; columns 0 .. size - 1 hold size heights each, heights[i][j]
        // is post (i, j); column size is the deviation table.
        Height** heights = nullptr;
        // size - 1 columns of size - 1 bytes: two bytes of every node's 16-bit d2 code (high
        // byte at d2[i][j - h], low byte at d2[i - h][j]) and its refinement byte d2[i][j].
        unsigned char** d2 = nullptr;
        int size = 0;                // posts per side; 0: no map
        float spacing_x = 0.0f;      // world distance between posts along x
        float spacing_z = 0.0f;      // spacing_x x cell aspect
        float spacing_mean = 0.0f;   // (spacing_x + spacing_z) / 2
        float scale = 0.0f;          // world height of one height unit
        int texture = 0;             // texture name of the map's texture, 0 for none
        int texture_width = 0;
        int texture_height = 0;
        int texture_mipmaps = 0;
        float origin_x = 0.0f;       // world x and z of the centre post, world height of height 0
        float origin_y = 0.0f;
        float origin_z = 0.0f;
        // d2 arrays and sizes of the adjoining maps: previous column, next column, next row,
        // previous row of the owner's tile grid; null where there is none.
        unsigned char** neighbour_d2[4] = {nullptr, nullptr, nullptr, nullptr};
        int neighbour_size[4] = {0, 0, 0, 0};
        // size columns of size fog bytes, or null; a post's fog layer is fog x fog_scale thick
        // and starts fog_offset above the ground.
        unsigned char** fog = nullptr;
        float fog_scale = 0.0f;
        float fog_offset = 0.0f;
        float fog_emission = 0.0f;
        float fog_attenuation = 0.0f;
        float fog_red = 0.0f;
        float fog_green = 0.0f;
        float fog_blue = 0.0f;
        // Entry s (s a node size) bounds |height(post) - height(node centre)| over the posts of
        // every node of size s, in height units; not_computed where it was not computed.
        deviation_type* deviation = nullptr;
    };

    // Level-of-detail parameters: module-wide, not part of a map.
    struct lod_parameters
    {
        float min_resolution = 9.0f;  // >= 1: radius of influence in multiples of a node's width
        float max_d2 = 100.0f;        // > 0: the roughness that maps to d2 value 1
        float slope_discount = 0.25f; // >= 0: share of an edge's end difference not counted
        float ground_safety = 0.1f;   // >= 0: reduces the viewer's height above the ground
        int cull_depth = 8;           // >= 0: nodes are culled while larger than size >> this
    };

    // One bounding plane or axis of the view, with the extents of a node's box along it.
    struct view_axis
    {
        float n[3] = {0.0f, 0.0f, 0.0f};
        float extent_xz = 0.0f;   // spacing_x x |n.x| + spacing_z x |n.z|
        float extent_y = 0.0f;    // scale x |n.y|
    };

    // View state written by every view set-up; coordinates relative to the current map's origin.
    struct view_state
    {
        float view_eye[3] = {0.0f, 0.0f, 0.0f};
        float view_focus[3] = {0.0f, 0.0f, 0.0f};
        float view_dir[3] = {0.0f, 0.0f, 0.0f};   // unit length
        float view_near = 0.0f;
        float view_far = 0.0f;
        int view_ortho = 0;        // orthographic view (field of view < 0)
        int view_culling = 0;      // field of view != 0
        float res_root = 1.0f;     // sqrt(max(resolution, 1))
        float focus_height2 = 0.0f;
        float dir_extent_xz = 0.0f;
        float dir_extent_y = 0.0f;
        view_axis side_plane[4];   // outward unit normals of the perspective view's sides
        view_axis ortho_side;
        view_axis ortho_up;
        float ortho_half_width = 0.0f;
        float ortho_half_height = 0.0f;
    };

    struct callbacks
    {
        begin_fan_callback begin_fan = nullptr;
        fan_vertex_callback fan_vertex = nullptr;
        node_notify_callback notify = nullptr;
        prism_callback prism = nullptr;
    };

    // Fog prisms collected while a frame is emitted: twelve floats each, three vertices of
    // (x, y_ground, y_top, z) in world coordinates. Grows by doubling and is reused.
    struct prism_cache
    {
        float* prisms = nullptr;
        int count = 0;
        int capacity = 1;
    };

    // A fan vertex remembered by the fog and sea collectors: post column, height in height
    // units, fog value, post row.
    struct fan_point
    {
        float x = 0.0f;
        float y = 0.0f;
        float fog = 0.0f;
        float z = 0.0f;
    };

    // Per-fan state of the fog prism collector and of the sea clipper: the fan's first and
    // previous vertex and how many of the two are set (0, 1 or 2); reset when a fan begins.
    struct fan_collector
    {
        fan_point first;
        fan_point previous;
        int count = 0;
    };

    struct module_state
    {
        map_state map;
        lod_parameters lod;
        float sea_level = mini_no_value;   // height units; mini_no_value for none
        view_state view;
        callbacks current_callbacks;       // what the emission passes call
        prism_cache prisms;
        fan_collector fog_fan;
        fan_collector sea_fan;
    };

    // The variant's module-wide state. Owners change it only through the functions below.
    static module_state state;

    // --- State and preprocessing --------------------------------------------------------------

    // Checks and stores the five level-of-detail parameters; an invalid or non-finite value is
    // a fatal report.
    static void set_lod_parameters(float min_resolution, float max_d2, float slope_discount,
                                   float ground_safety, int cull_depth);
    // Stores the sea level as a height of the current map (world height / scale); mini_no_value,
    // or a map with scale 0, means no sea level.
    static void set_sea_level(float world_height);

    // Builds a new map of the smallest size 2^n + 1 not below *size, from the row-major image
    // when given, else from the callback, and makes it current with origin 0 and no texture,
    // fog or neighbours. *size and *spacing are replaced by the map's, the spacing adjusted so
    // that the map keeps the input's world extent; *d2 receives the d2 array. Returns the heights
    // array. A size below 2 or above max_map_size, a spacing that is not positive, a negative
    // scale, a cell aspect that is not positive (all finite), a spacing and aspect whose post
    // spacings vanish or whose map extent is not a finite float, a missing callback where one
    // is needed and a failed allocation are fatal reports; nothing is then allocated.
    static Height** init_map(const Height* image, unsigned char*** d2, int* size, float* spacing,
                             float scale, float cell_aspect, elevation_fn callback, void* data,
                             int skip_levels);

    // Makes these values the current map. neighbour_d2 points to four d2 arrays (or is null:
    // no neighbours, sizes left as they were), neighbour_size to four sizes.
    static void select_map(Height** heights, unsigned char** d2, int size, float spacing_x,
                           float scale, int texture, int texture_width, int texture_height,
                           int texture_mipmaps, float cell_aspect, float origin_x, float origin_y,
                           float origin_z, unsigned char** const* neighbour_d2,
                           const int* neighbour_size, unsigned char** fog, float fog_scale,
                           float fog_offset, float fog_emission, float fog_attenuation,
                           float fog_red, float fog_green, float fog_blue);

    // Fills the current map's heights from a row-major input x input grid (input row 0 at the
    // map's last row): a plain copy when the sizes match, else bilinear resampling rounded to
    // whole height units.
    static void resample_heights(const Height* input, int input_size);

    // Recomputes the deviation table and the d2 values of the current map; skip_levels > 0
    // leaves nodes smaller than 2 x 2^skip_levels at d2 0 (a quick refresh after edits). With
    // fog_only set only the fog map's contribution is added.
    static void update_map(int skip_levels, int fog_only);

    // Replaces the current map's texture (needs a current GL context): null deletes it and
    // returns 0; otherwise builds an RGB or RGBA texture and returns its name, with the size
    // OpenGL reports in *width and *height. The owner passes the name to select_map later.
    static int set_map_texture(const unsigned char* image, int* width, int* height, int mipmaps,
                               int precompressed, int rgba, int bytes);

    // Frees the current map's arrays, fog map and texture; size becomes 0.
    static void release_map();

    // The preprocessing steps, used by update_map and the fog map.
    static void compute_deviation(int lowest, int start, int step);
    static void compute_height_d2(int first_size);
    static void propagate_d2(int i, int j, int s, int target_x, int target_y);
    static void raise_d2(float value, int i, int j, int h);
    // The decoded d2 value (0 .. 1) of the node of size s centred on (i, j).
    static float d2_value(int i, int j, int s);

    // --- Fog maps and fog prisms --------------------------------------------------------------

    // Builds the current map's fog map from a row-major fog image (null: returns null and
    // changes nothing) and adds it to the d2 values. The owner keeps the result and passes it
    // to select_map; release_map frees it.
    static unsigned char** init_fog_map(const unsigned char* image, int image_size,
                                        float fog_scale, float fog_offset, float fog_emission,
                                        float fog_attenuation, float fog_red, float fog_green,
                                        float fog_blue, int skip_levels);
    static void resample_fog(const unsigned char* image, int image_size);
    // Widens deviation entries by a fog thickness in world units (nothing for scale 0).
    static void raise_deviation(float thickness, int lowest, int start);
    static void compute_fog_d2(float attenuation, int first_size);
    // One prism from three grid vertices (post column, height in height units, fog value, post
    // row): to the stored prism callback when there is one, else into the prism cache.
    static void emit_fog_prism(int i1, float h1, float f1, int j1, int i2, float h2, float f2,
                               int j2, int i3, float h3, float f3, int j3);

    // Draws fog prisms (null: the prism cache, which is then emptied) as a translucent volume
    // over the terrain already drawn. Needs a current GL context.
    static void draw_fog_prisms(float ex, float ey, float ez, float dx, float dy, float dz,
                                float near_distance, float far_distance, float emission,
                                float red, float green, float blue, const float* prisms,
                                int count);

    // The two drawing modes of draw_fog_prisms, on the view and fog colour it stored: emissive
    // (thickness along the view accumulated in alpha, then fog colour x emission added) and
    // tinted (each prism coloured by its fog density with maximum blending). The emissive mode
    // closes a prism cut by the near plane with its sections (six corners, ground then top).
    static void draw_emissive_prisms(const float* prisms, int count);
    static void draw_tinted_prisms(const float* prisms, int count);
    static void draw_prism_near_sections(const float* g1, const float* g2, const float* g3,
                                         const float* t1, const float* t2, const float* t3,
                                         float alpha);

    // --- Height queries and edits -------------------------------------------------------------

    // World height of post (i, j); mini_no_value for a post outside the map.
    static float post_height(int i, int j);
    // World height of the surface at world (x, z); mini_no_value outside the map.
    static float surface_height(float x, float z);
    // World thickness of the fog layer at (x, z); 0 outside or without a fog map.
    static float fog_thickness(float x, float z);
    // Upward unit normal at (x, z); (0, 0, 0) outside the map.
    static void surface_normal(float x, float z, float* nx, float* ny, float* nz);
    // Surface height relative to origin_y at the nearest point of the map, x and z relative to
    // the map's origin.
    static float local_height(float x, float z);
    // Height and normal at a fractional map position (u along x, v = 0 at the largest z).
    static void height_at_fraction(float u, float v, float* height);
    static void normal_at_fraction(float u, float v, float* nx, float* nz);
    // Edits; run update_map before the map is drawn again. Posts outside the map are left
    // alone: the results are 1 when something was stored and 0 otherwise.
    static int set_post_height(int i, int j, float value);
    static int set_height_at(float x, float z, float value);
    static int set_post_world_height(int i, int j, float world_height);
    static int set_world_height_at(float x, float z, float world_height);

    // --- Visibility and needed grid size ------------------------------------------------------

    // 1 when the map's bounding box may meet the view volume. A field of view of 0 (no view
    // volume to test against) and an up vector parallel to the direction give 1.
    static int is_map_visible(float ex, float ey, float ez, float dx, float dy, float dz,
                              float ux, float uy, float uz, float fovy, float aspect,
                              float near_distance, float far_distance);
    // The largest grid size 2^p + 1 (3 .. size) the refinement would use for the map from the eye.
    static int needed_grid_size(float res, float ex, float ey, float ez, float fovy);

    // View set-up shared by the landscape draw and is_map_visible: the unit direction, the
    // eye relative to the map, near and far and the direction extents (the direction must not
    // be zero); then the side planes (fovy > 0) or the orthographic axes (fovy < 0). The latter
    // returns false, leaving the planes as they were, when the up vector is parallel to the
    // direction or zero.
    static void setup_view_direction(float ex, float ey, float ez, float dx, float dy, float dz,
                                     float near_distance, float far_distance);
    static bool setup_view_planes(float ux, float uy, float uz, float fovy, float aspect);

    // --- Landscape draw, refinement and emission ----------------------------------------------

    // The per-frame entry: sets up the view state for the current map from the eye, the
    // refinement focus (world coordinates), the view direction and up vector, the vertical field
    // of view in degrees (0: no culling; negative: an orthographic view abs(fovy) high), aspect,
    // near and far, and then by phase refines the map (0, 1), emits its fans (0, 2), emits the
    // sea surface (0, 3; callbacks and a sea level needed) and draws the fog prisms (0). Fans go
    // to the callbacks when both begin_fan and fan_vertex are given, else straight to OpenGL.
    // No map, a view value that is not a number, fovy >= 180, aspect <= 0, near < 0, far <= near
    // or a zero direction are fatal reports; another phase does nothing. An up vector parallel
    // to the direction (a camera looking straight down) leaves the view's roll open: the view is
    // then culled with a square view volume that holds every roll of the given one.
    static void draw_landscape(float res, float ex, float ey, float ez, float fx, float fy,
                               float fz, float dx, float dy, float dz, float ux, float uy,
                               float uz, float fovy, float aspect, float near_distance,
                               float far_distance, begin_fan_callback begin_fan,
                               fan_vertex_callback fan_vertex, node_notify_callback notify,
                               prism_callback prism, int phase);

    // Writes the refinement byte of the node of size s centred on (i, j) and its descendants for
    // the current view: 0 not refined, 1 .. 254 refined with that geomorph weight, 255 fully.
    static void refine_node(int i, int j, int s);
    // Zeroes the refinement bytes of the node (half size h) and of its refined descendants.
    static void clear_refinement(int i, int j, int h);

    // The view test of a node of size s centred on (i, j) whose centre lies at height y (height
    // units) with the height deviation k around it: false when the node's box lies wholly
    // outside the view volume. Nodes not above the cull size always pass.
    static bool node_visible(int i, int j, int s, float y, float k);

    // Emission of the node (i, j, s) with corner heights a (+,+), b (-,+), c (-,-), d (+,-) and
    // its refined descendants: to the stored callbacks, to OpenGL, and the two forms that also
    // collect fog prisms from the corner fog values fa .. fd.
    static void emit_node(int i, int j, int s, float a, float b, float c, float d);
    static void emit_node_gl(int i, int j, int s, float a, float b, float c, float d);
    static void emit_node_fog(int i, int j, int s, float a, float b, float c, float d, float fa,
                              float fb, float fc, float fd);
    static void emit_node_gl_fog(int i, int j, int s, float a, float b, float c, float d,
                                 float fa, float fb, float fc, float fd);

    // Geomorphed values: the node centre's height (fog) blended with the corner pair (p, r) by
    // the node's refinement byte, and an edge midpoint's, which is mini_no_value when one of the
    // two nodes that share the edge is not refined.
    static float centre_height(int i, int j, float p, float r);
    static float centre_fog(int i, int j, float p, float r);
    static float edge_height_x(int x, int z, int h, float p, float r);
    static float edge_height_z(int x, int z, int h, float p, float r);
    static float edge_fog_x(int x, int z, int h, float p, float r);
    static float edge_fog_z(int x, int z, int h, float p, float r);
    // Refinement byte of the adjoining map n (0 beyond column 0, 1 beyond the last column, 2
    // beyond row 0, 3 beyond the last row) for the node of half size h at (i, j) in its own
    // posts; 255 without an adjoining map.
    static int neighbour_refinement(int n, int i, int j, int h);

    // Fan vertices of the fog forms: the vertex goes out and every fan triangle with fog
    // becomes a fog prism. The OpenGL form draws the vertex only when the map has a texture.
    static void fog_fan_vertex(int i, float y, float fog, int j);
    static void gl_fog_fan_vertex(int i, float y, float fog, int j);
    // Hands every cached prism to the stored prism callback (nothing without one).
    static void replay_prisms();

    // Sea-level surface: flat fans at the sea level over the parts of the node's mesh below it.
    static void emit_sea_node(int i, int j, int s, float a, float b, float c, float d);
    static void sea_fan_vertex(int i, float y, int j);
    static void clip_triangle_to_sea(float x1, float y1, float z1, float x2, float y2, float z2,
                                     float x3, float y3, float z3);
    // The first vertex lies alone on its side of the sea level.
    static void emit_sea_part(float x1, float y1, float z1, float x2, float y2, float z2,
                              float x3, float y3, float z3);
};

extern template struct mini_core<short>;
extern template struct mini_core<float>;

// The 16-bit variant and the float variant.
typedef mini_core<short> mini;
typedef mini_core<float> mini_float;
