// Ray-shooting geometry lists of the terrain kit.
#include "lodkit/raylists.h"

#include "lodkit/miniOGL.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

void vec3_add(const float a[3], const float b[3], float out[3])
{
    out[0] = a[0] + b[0];
    out[1] = a[1] + b[1];
    out[2] = a[2] + b[2];
}

void vec3_sub(const float a[3], const float b[3], float out[3])
{
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}

// Multiplies by the reciprocal, so s must not be zero; shoot checks the length first. The output
// may be the input, as in bound.
void vec3_div(const float a[3], float s, float out[3])
{
    const float r = 1.0f / s;
    out[0] = a[0] * r;
    out[1] = a[1] * r;
    out[2] = a[2] * r;
}

// The products go into locals before out is written, so out may be the same array as a or b.
void vec3_cross(const float a[3], const float b[3], float out[3])
{
    const float x = a[1] * b[2] - a[2] * b[1];
    const float y = a[2] * b[0] - a[0] * b[2];
    const float z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

namespace
{
float Dot(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The stored vertex at p, after the y/z swap.
void Stored(const raylist_entry* e, const float* p, float out[3])
{
    out[0] = p[0];
    out[1] = e->swap ? p[2] : p[1];
    out[2] = e->swap ? p[1] : p[2];
}

// Scale first, then offset; render_entry gets the same placement from its matrix, so the two must
// stay in step.
void World(const raylist_entry* e, const float s[3], float out[3])
{
    out[0] = s[0] * e->scale_x + e->offset_x;
    out[1] = s[1] * e->scale_y + e->offset_y;
    out[2] = s[2] * e->scale_z + e->offset_z;
}

// Rounds a stored count to the nearest integer, so 2.6 gives 3. Negative counts and NaN give 0,
// which makes Walk step over the header alone.
int FanSize(float v)
{
    const float n = std::floor(v + 0.5f);
    return n > 0.0f ? static_cast<int>(n) : 0;
}

// Calls vertex(p) for every stored vertex of the entry (fans of any size included) when
// triangles is false, else triangle(p0, p1, p2) for every triangle; p points at stored floats.
template <typename Vertex, typename Triangle>
void Walk(const raylist_entry* e, Vertex vertex, Triangle triangle, bool triangles)
{
    // The owner's pointer is read afresh on each walk, which is how an entry follows a
    // reallocation.
    const float* a = *e->array + e->start;
    const int step = 3 + e->extra_stride;
    if (e->kind == 0)
    {
        for (int k = 0; k < e->count; k++, a += 3 * step)
        {
            if (triangles)
                triangle(a, a + step, a + 2 * step);
            else
                for (int v = 0; v < 3; v++)
                    vertex(a + v * step);
        }
        return;
    }
    for (int f = 0; f < e->count; f++)
    {
        // The header sits outside the vertex stride. With n = 4 and extra_stride = 2 the step is
        // 5, so the next header lies 3 + 4 * 5 = 23 floats after this one.
        const int n = FanSize(a[0]);
        const float* p0 = a + 3;
        // A fan of n vertices gives n - 2 triangles around p0; with n below 3 the loop does not
        // run.
        if (triangles)
            for (int v = 2; v < n; v++)
                triangle(p0, p0 + (v - 1) * step, p0 + v * step);
        else
            for (int v = 0; v < n; v++)
                vertex(p0 + v * step);
        a = p0 + static_cast<long>(n) * step;
    }
}
} // namespace

// Solves for t, u and v with cross products, leaving early once a barycentric coordinate is out of
// range. For origin (0.25, 0.25, 1), direction (0, 0, -1) and the triangle (0, 0, 0), (1, 0, 0),
// (0, 1, 0), det is 1, u and v are 0.25 and t is 1. Out is written only on a hit.
bool intersect_ray_triangle(const float origin[3], const float direction[3], const float p0[3],
                            const float p1[3], const float p2[3], float out[3])
{
    float e1[3], e2[3], h[3], s[3], q[3];
    vec3_sub(p1, p0, e1);
    vec3_sub(p2, p0, e2);
    vec3_cross(direction, e2, h);
    const float det = Dot(e1, h);
    // The absolute value lets triangles of either winding be hit.
    if (std::fabs(det) < 1e-6f)
        return false;
    vec3_sub(origin, p0, s);
    const float u = Dot(s, h) / det;
    // Written as a negated range test so that a NaN is rejected too.
    if (!(u >= 0.0f && u <= 1.0f))
        return false;
    vec3_cross(s, e1, q);
    const float v = Dot(direction, q) / det;
    if (!(v >= 0.0f && u + v <= 1.0f))
        return false;
    out[0] = Dot(e2, q) / det;
    out[1] = u;
    out[2] = v;
    return true;
}

float ray_triangle_distance(const float origin[3], const float direction[3], const float p0[3],
                            const float p1[3], const float p2[3])
{
    float tuv[3];
    return intersect_ray_triangle(origin, direction, p0, p1, p2, tuv) ? tuv[0] : raylists_no_hit;
}

raylists::raylists() = default;

raylists::~raylists()
{
    free_list(&front);
    free_list(&back);
}

// Takes the address of the head and leaves it null, so the list can be filled again at once.
void raylists::free_list(raylist_entry** list)
{
    while (*list)
    {
        raylist_entry* next = (*list)->next;
        delete *list;
        *list = next;
    }
}

void raylists::add(int kind, float** array, int start, int count, int extra_stride,
                   const float* scale, const float* offset, int swap)
{
    if (count <= 0 || !array)
        return;
    raylist_entry* e = new raylist_entry();
    // Keeps the address of the owner's pointer, not the pointer's present value.
    e->array = array;
    e->start = start;
    e->count = count;
    e->extra_stride = extra_stride;
    e->kind = kind;
    e->scale_x = scale ? scale[0] : 1.0f;
    e->scale_y = scale ? scale[1] : 1.0f;
    e->scale_z = scale ? scale[2] : 1.0f;
    e->offset_x = offset ? offset[0] : 0.0f;
    e->offset_y = offset ? offset[1] : 0.0f;
    e->offset_z = offset ? offset[2] : 0.0f;
    e->swap = swap;
    // Needs the fields set above, and runs only here: geometry or placement changed later would
    // leave the sphere stale.
    bound(e);
    e->next = back;
    back = e;
}

void raylists::add_triangles(float** array, int start, int count, int extra_stride,
                             const float* scale, const float* offset, int swap)
{
    add(0, array, start, count, extra_stride, scale, offset, swap);
}

void raylists::add_fans(float** array, int start, int count, int extra_stride, const float* scale,
                        const float* offset, int swap)
{
    add(1, array, start, count, extra_stride, scale, offset, swap);
}

void raylists::clear()
{
    free_list(&back);
}

// Only the heads change places. The back list then holds the previously published set, so clear
// must come before the next set is added, or the two mix.
void raylists::swap()
{
    std::swap(front, back);
}

// Takes the axis-aligned box of the stored vertices, places its two corners in the world and puts
// the sphere's centre midway. A negative scale only flips signs in d, which the squaring removes.
void raylists::bound(raylist_entry* e)
{
    float lo[3] = {raylists_no_hit, raylists_no_hit, raylists_no_hit};
    float hi[3] = {-raylists_no_hit, -raylists_no_hit, -raylists_no_hit};
    Walk(
        e,
        [&](const float* p) {
            float s[3];
            Stored(e, p, s);
            for (int k = 0; k < 3; k++)
            {
                lo[k] = std::min(lo[k], s[k]);
                hi[k] = std::max(hi[k], s[k]);
            }
        },
        [](const float*, const float*, const float*) {}, false);
    float a[3], b[3], c[3], d[3];
    World(e, lo, a);
    World(e, hi, b);
    vec3_add(a, b, c);
    vec3_div(c, 2.0f, c);
    vec3_sub(b, a, d);
    e->center_x = c[0];
    e->center_y = c[1];
    e->center_z = c[2];
    // The sphere through the corners would need 0.25 * |d|^2; 0.75 makes it larger. For a box of
    // side 2, |d|^2 is 12, giving a squared radius of 9 where the corners lie at 3.
    e->radius2 = 0.75f * Dot(d, d);
}

bool raylists::sphere_hit(const float origin[3], const float unit_direction[3],
                          const float center[3], float radius2)
{
    float w[3];
    vec3_sub(center, origin, w);
    const float ww = Dot(w, w);
    // An origin inside the sphere counts as a hit whatever the direction.
    if (ww < radius2)
        return true;
    const float b = Dot(w, unit_direction);
    // The origin is outside and the centre lies behind it, so no part of the sphere is ahead.
    if (b < 0.0f)
        return false;
    // The squared distance from centre to ray is ww - b * b, which holds only for a unit
    // direction. With w = (5, 0, 1), ww is 26 and b along x is 5, so a squared radius of 2 passes
    // as 27 > 26.
    return radius2 + b * b > ww;
}

// Tests every triangle of the entry in world space and returns the smaller of best and its nearest
// hit, so shoot can carry one minimum through the list.
float raylists::hit_entry(const raylist_entry* e, const float origin[3], const float direction[3],
                          float best)
{
    Walk(
        e, [](const float*) {},
        [&](const float* a, const float* b, const float* c) {
            float s[3], p0[3], p1[3], p2[3];
            Stored(e, a, s);
            World(e, s, p0);
            Stored(e, b, s);
            World(e, s, p1);
            Stored(e, c, s);
            World(e, s, p2);
            const float t = ray_triangle_distance(origin, direction, p0, p1, p2);
            // Drops hits behind or exactly at the origin; the no-hit value passes but cannot lower
            // best.
            if (t > 0.0f)
                best = std::min(best, t);
        },
        true);
    return best;
}

float raylists::shoot(const float origin[3], const float direction[3]) const
{
    // The unit vector serves the sphere test alone. Triangles get the caller's direction, so t
    // stays in its lengths: a hit 6 away along (0, 0, 2) gives 3. A zero direction stays zero, and
    // its zero determinants make every triangle a miss.
    float unit[3] = {direction[0], direction[1], direction[2]};
    const float length = std::sqrt(Dot(direction, direction));
    if (length > 0.0f)
        vec3_div(direction, length, unit);
    float best = raylists_no_hit;
    for (const raylist_entry* e = front; e; e = e->next)
    {
        const float centre[3] = {e->center_x, e->center_y, e->center_z};
        if (sphere_hit(origin, unit, centre, e->radius2))
            best = hit_entry(e, origin, direction, best);
    }
    return best;
}

// Sends stored coordinates, after the y/z swap, and leaves scale and offset to the matrix, which
// is popped again so that entries do not add up.
void raylists::render_entry(const raylist_entry* e)
{
    miniOGL::push_matrix();
    miniOGL::translate_matrix(e->offset_x, e->offset_y, e->offset_z);
    miniOGL::scale_matrix(e->scale_x, e->scale_y, e->scale_z);
    glColor4f(0.0f, 0.0f, 0.0f, 1.0f);
    glBegin(GL_LINES);
    Walk(
        e, [](const float*) {},
        [&](const float* a, const float* b, const float* c) {
            float p[3][3];
            Stored(e, a, p[0]);
            Stored(e, b, p[1]);
            Stored(e, c, p[2]);
            for (int k = 0; k < 3; k++)
            {
                glVertex3fv(p[k]);
                // The modulo closes the outline from the third corner back to the first.
                glVertex3fv(p[(k + 1) % 3]);
            }
        },
        true);
    glEnd();
    miniOGL::pop_matrix();
}

void raylists::render() const
{
    miniOGL::begin_gl_state();
    for (const raylist_entry* e = front; e; e = e->next)
        render_entry(e);
    miniOGL::end_gl_state();
}
