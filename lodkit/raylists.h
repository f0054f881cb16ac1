#pragma once
// Ray-shooting geometry lists of the terrain kit: references to triangle geometry kept in someone
// else's vertex arrays (plain triangles or counted triangle fans), each with a per-axis scale and
// offset into world space and a bounding sphere. The lists answer where a ray first meets that
// geometry and draw it as black wire lines.
//
// There are two lists: the back list is being built (add_triangles, add_fans, clear) and the front
// list is queried (shoot) and drawn (render); swap publishes a complete set.
//
// Geometry layouts, starting at (*array)[start]:
//   kind 0 (add_triangles): 3 x count vertices, each three coordinates followed by extra_stride
//     floats; consecutive triples form triangles.
//   kind 1 (add_fans): count fans; each fan is a header of three floats whose first is its vertex
//     count n (read as floor(v + 0.5)), followed by n vertices (three coordinates plus
//     extra_stride floats each). A fan forms (p0, p1, p2), (p0, p2, p3), ...; the header takes
//     three floats whatever the extra stride.
// A stored vertex (a, b, c) is (x, y, z) = (a, b, c), or (a, c, b) with swap set; its world
// position is (x, y, z) x scale + offset per axis.
//
// Lifetime contract: an entry does not own its geometry. It keeps the address of the owner's
// array pointer and reads through it, so it follows the owner's reallocations; the owner keeps
// that pointer variable alive at the same address, and the referenced range allocated and
// unchanged, for as long as the entry is in the front list and rays are shot or the lists drawn.
// Entries live from add_* until the clear after the next-but-one swap (or the object's end).
//
// Threads: one thread; render needs the OpenGL context current.

// 3-vector helpers on float[3].
void vec3_add(const float a[3], const float b[3], float out[3]);
void vec3_sub(const float a[3], const float b[3], float out[3]);
void vec3_div(const float a[3], float s, float out[3]);   // times the reciprocal of s
void vec3_cross(const float a[3], const float b[3], float out[3]);

// The no-hit distance.
constexpr float raylists_no_hit = 3.4028235e38f;

// Moeller-Trumbore ray/triangle test: on a hit, out holds (t, u, v) with t in lengths of the given
// direction (t may be negative). |det| below 1e-6 (a ray parallel to the plane) is no hit.
bool intersect_ray_triangle(const float origin[3], const float direction[3], const float p0[3],
                            const float p1[3], const float p2[3], float out[3]);
// t of the hit, or raylists_no_hit.
float ray_triangle_distance(const float origin[3], const float direction[3], const float p0[3],
                            const float p1[3], const float p2[3]);

struct raylist_entry
{
    float** array;
    int start;
    int count;
    int extra_stride;
    int kind;   // 0 plain triangles, 1 counted fans
    float scale_x, scale_y, scale_z;
    float offset_x, offset_y, offset_z;
    int swap;
    float center_x, center_y, center_z;
    float radius2;
    raylist_entry* next;
};

class raylists
{
public:
    raylists();
    ~raylists();

    raylists(const raylists&) = delete;
    raylists& operator=(const raylists&) = delete;

    // Nothing for count 0; else a new entry at the head of the back list. scale and offset may be
    // null (1, 1, 1 and 0, 0, 0).
    void add_triangles(float** array, int start, int count, int extra_stride,
                       const float* scale, const float* offset, int swap);
    void add_fans(float** array, int start, int count, int extra_stride, const float* scale,
                  const float* offset, int swap);
    void clear();   // frees the back list
    void swap();    // exchanges front and back

    // Smallest positive t at which origin + t x direction meets a front-list triangle, else
    // raylists_no_hit.
    float shoot(const float origin[3], const float direction[3]) const;
    // Draws every front-list entry as lines, inside the kit's GL state bracket.
    void render() const;

    const raylist_entry* front_list() const { return front; }
    const raylist_entry* back_list() const { return back; }

private:
    raylist_entry* front = nullptr;
    raylist_entry* back = nullptr;

    void add(int kind, float** array, int start, int count, int extra_stride, const float* scale,
             const float* offset, int swap);
    static void free_list(raylist_entry** list);
    static void bound(raylist_entry* e);
    static bool sphere_hit(const float origin[3], const float unit_direction[3],
                           const float center[3], float radius2);
    static float hit_entry(const raylist_entry* e, const float origin[3],
                           const float direction[3], float best);
    static void render_entry(const raylist_entry* e);
};
