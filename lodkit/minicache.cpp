// The terrain kit's render cache.
#include "lodkit/minicache.h"

#include "lodkit/minierror.h"
#include "lodkit/miniOGL.h"
#include "lodkit/minitile.h"
#include "lodkit/raylists.h"
#include "platform/koGLProc.h"

#include <GL/glext.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// Records the triangle fans a minitile grid emits and replays them with OpenGL vertex arrays. The
// grid's callbacks append ops, one byte plus three floats each, to the buffer being filled, while
// draw_cached_tiles walks the other one; pass 0 ends a cycle and exchanges the two. Pass ops steer
// the replay: 1 sets the height scale, 2 opens the drawing bracket for the terrain, 3 switches to
// the sea, and 4 closes the bracket and draws the prisms. bind_tile_grid must run before the
// grid's output can be recorded. Optional assembly programs are compiled when a replay first
// enables them.
const char kSource[] = "minicache";

// The recording cache and its grid (module-wide: the grid's callbacks are plain functions).
minicache* recording = nullptr;
minitile* recording_grid = nullptr;

// Rounds to the nearest integer with halves going up: 2.5 gives 3 and -0.5 gives 0. Ops keep their
// integers as floats, and this turns them back.
int Round(float v)
{
    return static_cast<int>(std::floor(v + 0.5f));
}

// Resizes a malloc block to count elements; a null block makes a fresh one. realloc moves raw
// bytes, so T must be trivially copyable. Callers store the result over their old pointer, so they
// depend on the error report not returning.
template <typename T>
T* Grow(T* block, size_t count)
{
    T* grown = static_cast<T*>(std::realloc(block, count * sizeof(T)));
    if (!grown)
        report_error(kSource, __LINE__);
    return grown;
}

void CacheBeginFan()
{
    if (recording)
        recording->record_op(1, 0.0f, 0.0f, 0.0f);
}

void CacheFanVertex(float x, float y, float z)
{
    if (recording)
        recording->record_op(2, x, y, z);
}

// The size is the tile's number of posts along one side, not its number of cells; replay_tile and
// feed_ray_lists subtract one from it.
int CacheTilePass(int col, int row, int size)
{
    if (recording)
        recording->record_op(3, static_cast<float>(col), static_cast<float>(row),
                             static_cast<float>(size));
    return 0;
}

void CachePrism(float x, float y_ground, float y_top, float z)
{
    if (recording)
        recording->record_prism(x, y_ground, y_top, z);
}

// Hands the result of the pass record hook back to the grid, or 0 when no cache is recording.
int CachePass(int pass, float value, float ex, float ey, float ez)
{
    return recording ? recording->record_pass(pass, value, ex, ey, ez) : 0;
}

// The procedures of the program extensions, by slot.
enum Procedure
{
    // The slots index both kProcedureNames and procedures, so the order here must match the name
    // table. GenPrograms to DeletePrograms must stay adjacent, because fetch_program_procedures
    // loops over that range.
    ActiveTexture,
    GenPrograms,
    BindProgram,
    ProgramString,
    ProgramEnvParameter,
    DeletePrograms
};
const char* const kProcedureNames[6] = {"glActiveTextureARB",        "glGenProgramsARB",
                                        "glBindProgramARB",          "glProgramStringARB",
                                        "glProgramEnvParameter4fARB", "glDeleteProgramsARB"};

// Program env 0 maps grid x and z to texture coordinates as scale (x, y) and offset (z, w), and
// env 1.y is the height scale; upload_texgen_params refreshes both per tile. Env 2 to 9 carry the
// eight user parameters, which is why enable_vertex_program passes 2 as the first index. The fog
// coordinate is the squared length of the clip-space position's first three components.
const char kVertexProgram[] =
    "!!ARBvp1.0\n"
    "PARAM t=program.env[0];\n"
    "PARAM e=program.env[1];\n"
    "PARAM c0=program.env[2];\n"
    "PARAM c1=program.env[3];\n"
    "PARAM c2=program.env[4];\n"
    "PARAM c3=program.env[5];\n"
    "PARAM c4=program.env[6];\n"
    "PARAM c5=program.env[7];\n"
    "PARAM c6=program.env[8];\n"
    "PARAM c7=program.env[9];\n"
    "PARAM mat[4]={state.matrix.mvp};\n"
    "PARAM invtra[4]={state.matrix.modelview.invtrans};\n"
    "TEMP pos;\n"
    "DP4 pos.x,mat[0],vertex.position;\n"
    "DP4 pos.y,mat[1],vertex.position;\n"
    "DP4 pos.z,mat[2],vertex.position;\n"
    "DP4 pos.w,mat[3],vertex.position;\n"
    "MOV result.position,pos;\n"
    "MOV result.color,vertex.color;\n"
    "MAD result.texcoord[0].x,vertex.position.x,t.x,t.z;\n"
    "MAD result.texcoord[0].y,vertex.position.z,t.y,t.w;\n"
    "MUL result.texcoord[0].z,vertex.position.y,e.y;\n"
    "MOV result.texcoord[0].w,1.0;\n"
    "DP3 result.texcoord[1].x,invtra[0],vertex.normal;\n"
    "DP3 result.texcoord[1].y,invtra[1],vertex.normal;\n"
    "DP3 result.texcoord[1].z,invtra[2],vertex.normal;\n"
    "DP3 result.fogcoord.x,pos,pos;\n"
    "END\n";

// Multiplies the tile texture on unit 0 by the interpolated colour. The user parameters start at
// env 0 here, unlike in the vertex program.
const char kFragmentProgram[] =
    "!!ARBfp1.0\n"
    "PARAM c0=program.env[0];\n"
    "PARAM c1=program.env[1];\n"
    "PARAM c2=program.env[2];\n"
    "PARAM c3=program.env[3];\n"
    "PARAM c4=program.env[4];\n"
    "PARAM c5=program.env[5];\n"
    "PARAM c6=program.env[6];\n"
    "PARAM c7=program.env[7];\n"
    "PARAM t=program.env[8];\n"
    "TEMP col;\n"
    "TEX col,fragment.texcoord[0],texture[0],2D;\n"
    "MUL result.color,col,fragment.color;\n"
    "END\n";

// Replaces the program text; null returns to the built-in one. An equal text leaves the state
// alone, so setting the same text every frame causes no recompilation and does not retry a text
// that failed.
void SetText(minicache_program& p, const char* text)
{
    if (text == p.text || (text && p.text && std::strcmp(text, p.text) == 0))
        return;
    char* copy = nullptr;
    if (text)
    {
        const size_t n = std::strlen(text) + 1;
        copy = static_cast<char*>(std::malloc(n));
        if (!copy)
            report_error(kSource, __LINE__);
        std::memcpy(copy, text, n);
    }
    // The old text is freed only after the copy is made, so the new text may point into the old
    // one.
    std::free(p.text);
    p.text = copy;
    p.changed = 1;
    p.failed = 0;
}

// Only stores the values. bind_program uploads them at the next enable, so a new parameter needs
// no recompilation. An index outside 0 to 7 is an error.
void SetParam(minicache_program& p, float x, float y, float z, float w, int index)
{
    if (index < 0 || index > 7)
        report_error(kSource, __LINE__);
    p.x[index] = x;
    p.y[index] = y;
    p.z[index] = z;
    p.w[index] = w;
}
} // namespace

minicache::minicache()
{
    // Creating a cache detaches whichever cache was recording; nothing is recorded again until
    // bind_tile_grid is called.
    recording = nullptr;
    recording_grid = nullptr;
    op_capacity = 1;
    prism_capacity = 1;
    for (int b = 0; b < 2; b++)
    {
        // Per op there is one byte and three floats, and per prism record four floats. Both
        // buffers share one capacity, which starts at 1 and doubles on demand.
        ops[b] = Grow<unsigned char>(nullptr, 1);
        values[b] = Grow<float>(nullptr, 3);
        prisms[b] = Grow<float>(nullptr, 4);
    }
    rays = new raylists();
}

minicache::~minicache()
{
    // The grid's callbacks are plain functions that may outlive this cache; with recording cleared
    // they do nothing.
    if (recording == this)
    {
        recording = nullptr;
        recording_grid = nullptr;
    }
    for (int b = 0; b < 2; b++)
    {
        std::free(ops[b]);
        std::free(values[b]);
        std::free(prisms[b]);
    }
    minicache_program* all[3] = {&vertex, &fragment, &sea_fragment};
    for (minicache_program* p : all)
    {
        std::free(p->text);
        // The delete procedure may be called only once it has been fetched. A cache that never
        // enabled a program has not necessarily fetched it.
        if (p->id != 0 && has_vertex_program && has_fragment_program && procedures_fetched)
            reinterpret_cast<PFNGLDELETEPROGRAMSARBPROC>(procedures[DeletePrograms])(1, &p->id);
        if (p->texture > 0)
            miniOGL::delete_texture(p->texture);
    }
    delete rays;
}

void minicache::bind_tile_grid(minitile* g, int c, int r, float tsx, float tsz, float cx,
                               float cy, float cz, minicache_tile_hook th,
                               minicache_prism_record_hook prh, minicache_pass_record_hook pah,
                               minicache_prism_draw_hook pdh, minicache_pass_replay_hook rh,
                               void* data)
{
    // The callbacks carry no object pointer, so only one cache records at a time: the one bound
    // last.
    recording = this;
    recording_grid = g;
    grid = g;
    if (g)
        g->set_render_callbacks(CacheBeginFan, CacheFanVertex, nullptr, CacheTilePass, CachePrism,
                                CachePass);
    // A column or row count of 0 or less keeps the previous layout, so a caller can change the
    // grid and hooks alone. The hooks are replaced on each call, null ones included.
    if (c > 0 && r > 0)
    {
        cols = c;
        rows = r;
        tile_size_x = tsx;
        tile_size_z = tsz;
        center_x = cx;
        center_y = cy;
        center_z = cz;
    }
    tile_hook = th;
    prism_record_hook = prh;
    pass_record_hook = pah;
    prism_draw_hook = pdh;
    pass_replay_hook = rh;
    hook_data = data;
}

// ---- recording ----

void minicache::grow_ops()
{
    // Both buffers grow together because they share op_capacity. realloc may move the value
    // arrays, so pointers into them do not survive this call.
    const int capacity = op_capacity * 2;
    for (int b = 0; b < 2; b++)
    {
        ops[b] = Grow(ops[b], static_cast<size_t>(capacity));
        values[b] = Grow(values[b], static_cast<size_t>(capacity) * 3);
    }
    op_capacity = capacity;
}

// Hands the fans recorded since the last tile or pass op to the ray lists, with the scale and
// offset that take grid units to the tile's place. Nothing is fed without fans or with fewer than
// two posts, where the cell count would be 0.
void minicache::feed_ray_lists(int b)
{
    if (tile_fans <= 0 || tile_posts < 2)
        return;
    const float cells = static_cast<float>(tile_posts - 1);
    // Grid z runs towards negative z, so the offset below is the tile's edge at the larger z. With
    // 3 rows, row 1 starts at center_z plus half a tile. This placement must agree with
    // replay_tile, or rays would miss what is drawn.
    const float scale[3] = {tile_size_x / cells, ray_height_scale, -tile_size_z / cells};
    const float offset[3] = {
        (tile_col - (cols - 1) / 2.0f) * tile_size_x + center_x - tile_size_x / 2.0f, center_y,
        (tile_row - (rows - 1) / 2.0f + 0.5f) * tile_size_z + center_z};
    rays->add_fans(&values[b], tile_first_op * 3, tile_fans, 0, scale, offset, 0);
}

// Appends one op to the buffer being filled. A fan op is followed by its vertex ops, and the fan's
// first float counts them. That layout lets replay use the value array directly as a vertex array.
void minicache::record_op(int op, float a, float b, float c)
{
    // A count never exceeds the shared capacity, so one doubling makes room for this op.
    if (op_counts[0] >= op_capacity || op_counts[1] >= op_capacity)
        grow_ops();
    const int f = filling - 1;
    const int index = op_counts[f];
    if (op == 1)
    {
        last_fan = index;
        fan_counts[f]++;
        tile_fans++;
    }
    else if (op == 2)
    {
        vertex_counts[f]++;
        // Counts the vertex in its fan's own slot: a fan at op 5 followed by four vertices ends
        // with 4 in value 15, and the vertices lie in ops 6 to 9.
        if (last_fan >= 0)
            values[f][3 * last_fan] += 1.0f;
    }
    else if ((op == 3 || op == 4) && ray_lists_on != 0.0f)
    {
        // The finished tile goes out first, while tile_col, tile_row, tile_posts and the ray
        // height scale still describe it. Only then may the new op change them.
        feed_ray_lists(f);
        if (op == 4)
        {
            const int pass = Round(a);
            if (pass == 0)
                rays->clear();
            else if (pass == 1)
                ray_height_scale = b;
            else if (pass == 4)
                rays->swap();
        }
        else
        {
            tile_col = Round(a);
            tile_row = Round(b);
            tile_posts = Round(c);
        }
        // The next tile's fans start after this op, which is itself stored at index.
        tile_first_op = index + 1;
        tile_fans = 0;
    }
    ops[f][index] = static_cast<unsigned char>(op);
    values[f][3 * index] = a;
    values[f][3 * index + 1] = b;
    values[f][3 * index + 2] = c;
    op_counts[f] = index + 1;
}

void minicache::record_prism(float x, float y_ground, float y_top, float z)
{
    // A record hook takes the prism over completely: nothing is stored, and replay_pass draws no
    // prisms of its own while the hook is set.
    if (prism_record_hook)
    {
        prism_record_hook(x, y_ground, y_top, z, hook_data);
        return;
    }
    if (prism_counts[0] >= prism_capacity || prism_counts[1] >= prism_capacity)
    {
        const int capacity = prism_capacity * 2;
        for (int b = 0; b < 2; b++)
            prisms[b] = Grow(prisms[b], static_cast<size_t>(capacity) * 4);
        prism_capacity = capacity;
    }
    // One record is one corner of a prism; three records in a row make a triangle.
    const int f = filling - 1;
    float* p = prisms[f] + 4 * prism_counts[f]++;
    p[0] = x;
    p[1] = y_ground;
    p[2] = y_top;
    p[3] = z;
}

int minicache::record_pass(int pass, float value, float ex, float ey, float ez)
{
    // The op is recorded before the buffers change places, so pass 0 becomes the last op of the
    // finished cycle, not the first of the new one.
    record_op(4, static_cast<float>(pass), value, 0.0f);
    if (pass == 0)
    {
        // The buffer that was being drawn is emptied and filled next, and the one just completed
        // becomes the drawn one. Its arrays keep their capacity. The fan and tile positions are
        // indices into the old buffer and must be reset with it.
        const int other = drawn();
        op_counts[other] = 0;
        fan_counts[other] = 0;
        vertex_counts[other] = 0;
        prism_counts[other] = 0;
        filling = other + 1;
        last_fan = -1;
        tile_first_op = 0;
        tile_fans = 0;
    }
    return pass_record_hook ? pass_record_hook(pass, value, ex, ey, ez, hook_data) : 0;
}

// ---- replay ----

int minicache::draw_cached_tiles()
{
    int result = 0;
    // A failure inside the replay can leave matrices pushed and client arrays saved. abort_replay
    // undoes just what the flags say was done, and the call then returns 0.
    const bool ok = kit_guard([&] { result = replay(drawn()); });
    if (!ok)
    {
        abort_replay();
        return 0;
    }
    return result;
}

// Walks the ops of one buffer in order and returns its vertex count plus whatever the pass hooks
// and prism drawing report.
int minicache::replay(int b)
{
    int result = vertex_counts[b];
    const unsigned char* o = ops[b];
    const float* v = values[b];
    const int n = op_counts[b];
    for (int i = 0; i < n; i++)
    {
        switch (o[i])
        {
        case 1:
        {
            const int count = Round(v[3 * i]);
            // Ops and vertices share one index, so the fan's first vertex is i + 1. Fans outside
            // the bracket are skipped, because the vertex array is not set up there.
            if (count > 0 && bracket_open)
                glDrawArrays(GL_TRIANGLE_FAN, i + 1, count);
            // Steps over the fan's vertices even when it was not drawn; the loop's own increment
            // then reaches the next op. For a fan at 5 with four vertices, i becomes 9 and then
            // 10.
            i += count > 0 ? count : 0;
            break;
        }
        case 3:
            if (bracket_open)
                replay_tile(Round(v[3 * i]), Round(v[3 * i + 1]), Round(v[3 * i + 2]));
            break;
        case 4:
            result += replay_pass(Round(v[3 * i]), v[3 * i + 1], b);
            break;
        default:
            break;
        }
    }
    // A buffer that ended inside a pass (a cycle that failed half-way) still closes its bracket.
    if (bracket_open)
        abort_replay();
    return result;
}

void minicache::replay_tile(int col, int row, int size)
{
    // Popping and pushing again returns to the matrix begin_terrain saved, so tile transforms do
    // not pile up. This needs an open bracket with the modelview matrix selected.
    miniOGL::pop_matrix();
    miniOGL::push_matrix();
    const float x0 = (col - (cols - 1) / 2.0f) * tile_size_x + center_x - tile_size_x / 2.0f;
    const float z0 = (row - (rows - 1) / 2.0f) * tile_size_z + center_z + tile_size_z / 2.0f;
    miniOGL::translate_matrix(x0, center_y, z0);
    // A size of 1 or less counts as one cell, which keeps the divisions below defined.
    const float cells = static_cast<float>(size > 1 ? size - 1 : 1);
    if (tile_overlap != 0.0f && size >= overlap_min_size)
    {
        // Enlarges the tile from its post 0 corner so that it covers its neighbours' edges. With
        // 33 posts and an overlap of 1 the factor is 33/32, one extra cell in x and z; heights
        // stay as they are.
        const float m = (tile_overlap + cells) / cells;
        miniOGL::scale_matrix(m, 1.0f, m);
    }
    miniOGL::scale_matrix(tile_size_x / cells, height_scale, -tile_size_z / cells);

    // Without a grid, outside its range or with textures off, the name stays 0 and bind_texture
    // below turns texturing off.
    int texture = 0, width = 0, height = 0, mipmaps = 0;
    if (grid && col >= 0 && col < grid->cols && row >= 0 && row < grid->rows && !grid->textures_off)
    {
        const minitile::tile& t = grid->tiles[col + static_cast<size_t>(row) * grid->cols];
        texture = t.texture;
        width = t.texture_width;
        height = t.texture_height;
        mipmaps = t.texture_mipmaps;
    }
    if (current_pass == 2 || (current_pass == 3 && sea_textured))
    {
        miniOGL::bind_texture(texture, width, height, size, mipmaps);
        float p0[4];
        // A vertex program bypasses OpenGL's own texture coordinate generation, so the same
        // mapping has to reach it as program parameters for each tile.
        if (vertex.enabled && texgen_params(size, width, height, p0))
            upload_texgen_params(p0[0], p0[1], p0[2], p0[3], height_scale);
    }
    // Runs last, so the hook finds the tile's matrix and texture in place before the fans are
    // drawn.
    if (tile_hook)
        tile_hook(col, row, size, texture, width, height, mipmaps, hook_data);
}

void minicache::set_vertex_array(int b)
{
    // Nothing of the scene graph's client arrays may be read by the fans: save them all, draw
    // from the value array alone.
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_INDEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_EDGE_FLAG_ARRAY);
    glDisableClientState(GL_SECONDARY_COLOR_ARRAY);
    glDisableClientState(GL_FOG_COORD_ARRAY);
    // OpenGL keeps this address and reads it at each draw. Nothing may be recorded until
    // end_vertex_array, because grow_ops can move the arrays of both buffers. A stride of 0 means
    // tightly packed, matching three floats per op.
    glVertexPointer(3, GL_FLOAT, 0, values[b]);
    glEnableClientState(GL_VERTEX_ARRAY);
}

void minicache::end_vertex_array()
{
    glDisableClientState(GL_VERTEX_ARRAY);
    glPopClientAttrib();
}

// Opens the bracket in steps that abort_replay can tell apart: bracket_open is 1 once the OpenGL
// state is saved and 2 once the client arrays are saved too.
void minicache::begin_terrain(int b)
{
    miniOGL::begin_gl_state();
    bracket_open = 1;
    miniOGL::push_matrix();
    modelview_pushed = 1;
    set_vertex_array(b);
    bracket_open = 2;
}

// Undoes begin_terrain in reverse order. The modelview matrix must be selected on entry, so
// callers pop the projection matrix first.
void minicache::end_terrain()
{
    end_vertex_array();
    bracket_open = 1;
    miniOGL::bind_texture(0, 0, 0, 0, 0);
    if (vertex.enabled)
        disable_vertex_program();
    miniOGL::pop_matrix();
    modelview_pushed = 0;
    miniOGL::end_gl_state();
    bracket_open = 0;
}

// Closes a bracket from whatever point the replay reached, guided by the flags; with no open
// bracket it does nothing.
void minicache::abort_replay()
{
    if (!bracket_open)
        return;
    if (projection_pushed)
    {
        miniOGL::select_projection_matrix();
        miniOGL::pop_matrix();
        miniOGL::select_modelview_matrix();
        projection_pushed = 0;
    }
    if (bracket_open == 2)
        end_vertex_array();
    miniOGL::bind_texture(0, 0, 0, 0, 0);
    // Before the extensions were checked no program can have been enabled, and the calls below
    // would start the detection in the middle of the clean-up.
    if (extensions_checked)
    {
        disable_vertex_program();
        disable_fragment_program();
        disable_sea_fragment_program();
    }
    miniOGL::select_modelview_matrix();
    if (modelview_pushed)
        miniOGL::pop_matrix();
    modelview_pushed = 0;
    miniOGL::end_gl_state();
    bracket_open = 0;
}

// Applies one pass change. Pass 2 is ignored while a bracket is open and pass 3 while none is, but
// the replay hook still runs for each pass op.
int minicache::replay_pass(int pass, float value, int b)
{
    current_pass = pass;
    if (pass == 1)
        height_scale = value;
    else if (pass == 2 && !bracket_open)
    {
        begin_terrain(b);
        if (vertex.enabled)
            enable_vertex_program();
        // Translucent terrain is blended and leaves the depth buffer alone. At an opacity of 0 or
        // less the colour writes are off as well.
        if (opacity < 1.0f)
        {
            if (opacity <= 0.0f)
                miniOGL::write_no_color();
            miniOGL::disable_depth_write();
            miniOGL::enable_alpha_blending();
            glColor4f(1.0f, 1.0f, 1.0f, opacity);
        }
        else
            glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
        // The normal array is disabled, so this one upward normal serves all the vertices.
        glNormal3f(0.0f, 1.0f, 0.0f);
        if (fragment.enabled)
            enable_fragment_program();
    }
    else if (pass == 3 && bracket_open)
    {
        // The sea may be drawn in the same bracket, so the terrain's settings are undone here
        // rather than left to the end of the bracket.
        if (opacity < 1.0f)
        {
            if (opacity <= 0.0f)
                miniOGL::write_rgba();
            miniOGL::enable_depth_write();
            miniOGL::disable_blending();
        }
        if (fragment.enabled)
            disable_fragment_program();
        if (sea_hook)
        {
            // The hook runs with the scene graph's own state and matrices restored, after which a
            // new bracket is opened for the sea.
            end_terrain();
            sea_hook(sea_hooks_data);
            begin_terrain(b);
        }
        // The sea is not drawn with the last terrain tile's texture.
        if (!sea_textured)
            miniOGL::bind_texture(0, 0, 0, 0, 0);
        if (sea_culling_off)
            miniOGL::disable_culling();
        if (sea_alpha != 1.0f)
            miniOGL::enable_alpha_blending();
        glColor4f(sea_red, sea_green, sea_blue, sea_alpha);
        glNormal3f(0.0f, 1.0f, 0.0f);
        if (sea_depth_scale != 1.0f)
        {
            miniOGL::select_projection_matrix();
            miniOGL::push_matrix();
            projection_pushed = 1;
            // Scaling all three axes ahead of a perspective projection keeps each point's screen
            // position and changes only its depth. With 0.99, a point at distance 1000 is
            // depth-tested as if it were at 990.
            miniOGL::scale_matrix(sea_depth_scale, sea_depth_scale, sea_depth_scale);
            miniOGL::select_modelview_matrix();
        }
        if (sea_fragment.enabled)
            enable_sea_fragment_program();
    }
    else if (pass == 4)
    {
        fog_value = value;
        if (bracket_open)
        {
            if (sea_culling_off)
                miniOGL::enable_back_culling();
            if (sea_alpha != 1.0f)
                miniOGL::disable_blending();
            // Tests the flag, not the scale, so the pop matches the push even if the scale was
            // changed in between. It must come before end_terrain, which pops the modelview
            // matrix.
            if (projection_pushed)
            {
                miniOGL::select_projection_matrix();
                miniOGL::pop_matrix();
                miniOGL::select_modelview_matrix();
                projection_pushed = 0;
            }
            if (sea_fragment.enabled)
                disable_sea_fragment_program();
            end_terrain();
            if (after_draw_hook)
                after_draw_hook(sea_hooks_data);
        }
    }
    // By now the bracket is open for passes 2 and 3 and closed again for pass 4.
    int result = pass_replay_hook ? pass_replay_hook(pass, hook_data) : 0;
    if (pass == 4 && !prism_record_hook && prism_counts[b] > 0)
    {
        // Leftover records that do not fill a triangle are dropped: 7 records give 2 triangles.
        const int triangles = prism_counts[b] / 3;
        if (prism_draw_hook)
            result += prism_draw_hook(prisms[b], triangles, fog_value, hook_data);
        else
            result += draw_prisms(prisms[b], triangles, fog_value, prism_mode, prism_factor,
                                  prism_red, prism_green, prism_blue, prism_max_alpha);
    }
    return result;
}

// Draws the prisms in a bracket of its own and returns the number of vertices sent. Mode 1 draws
// the top faces, mode 0 one line per prism, and other modes draw nothing and return 0.
int minicache::draw_prisms(const float* p, int triangles, float fog, int mode, float factor,
                           float r, float g, float b, float max_alpha)
{
    if (triangles <= 0)
        return 0;
    miniOGL::begin_gl_state();
    miniOGL::enable_alpha_blending();
    miniOGL::push_matrix();
    miniOGL::select_projection_matrix();
    miniOGL::push_matrix();
    miniOGL::scale_matrix(prism_depth_scale, prism_depth_scale, prism_depth_scale);
    miniOGL::select_modelview_matrix();
    glColor4f(r, g, b, max_alpha);
    int result = 0;
    // A fog value or factor of 0 would divide by zero (NaN for a prism of no thickness): such
    // prisms get the largest opacity.
    const float divisor = fog * factor * 255.0f;
    if (mode == 1)
    {
        glBegin(GL_TRIANGLES);
        for (int k = 0; k < 3 * triangles; k++, p += 4)
        {
            float alpha = max_alpha;
            if (divisor > 0.0f && std::isfinite(divisor))
            {
                // Opacity grows with the prism's thickness up to max_alpha. With fog 0.4 and
                // factor 0.5 the divisor is 51, so a thickness of 25.5 gives 0.5.
                const float a = (p[2] - p[1]) / divisor;
                if (std::isfinite(a))
                    alpha = std::fmin(a, max_alpha);
            }
            glColor4f(r, g, b, alpha);
            glVertex3f(p[0], p[2], p[3]);
        }
        glEnd();
        result = 3 * triangles;
    }
    else if (mode == 0)
    {
        glBegin(GL_LINES);
        for (int k = 0; k < triangles; k++, p += 12)
        {
            // The line stands at the triangle's centroid and runs from the mean ground height to
            // the mean top height. One triangle takes 12 floats, three records of four.
            const float cx = (p[0] + p[4] + p[8]) / 3.0f;
            const float cz = (p[3] + p[7] + p[11]) / 3.0f;
            glVertex3f(cx, (p[1] + p[5] + p[9]) / 3.0f, cz);
            glVertex3f(cx, (p[2] + p[6] + p[10]) / 3.0f, cz);
        }
        glEnd();
        result = 2 * triangles;
    }
    miniOGL::pop_matrix();
    miniOGL::select_projection_matrix();
    miniOGL::pop_matrix();
    miniOGL::select_modelview_matrix();
    miniOGL::end_gl_state();
    return result;
}

// ---- settings and counters ----

void minicache::set_opacity(float o) { opacity = o; }

void minicache::set_sea_color(float r, float g, float b, float a)
{
    sea_red = r;
    sea_green = g;
    sea_blue = b;
    sea_alpha = a;
}

// This style applies only to the cache's own prism drawing; a prism draw hook receives just the
// corners, the triangle count and the fog value.
void minicache::set_prism_style(int mode, float factor, float r, float g, float b, float max_alpha)
{
    prism_mode = mode;
    prism_factor = factor;
    prism_red = r;
    prism_green = g;
    prism_blue = b;
    prism_max_alpha = max_alpha;
}

// The sea hook runs in pass 3 and the other after the bracket has closed in pass 4. Both get this
// data pointer, not the hook_data of bind_tile_grid.
void minicache::set_sea_hooks(minicache_sea_hook sea, minicache_sea_hook after, void* data)
{
    sea_hook = sea;
    after_draw_hook = after;
    sea_hooks_data = data;
}

void minicache::set_tile_overlap(float overlap) { tile_overlap = overlap; }
void minicache::set_overlap_min_size(int size) { overlap_min_size = size; }
void minicache::set_sea_culling_off(int on) { sea_culling_off = on; }
void minicache::set_sea_textured(int on) { sea_textured = on; }
void minicache::set_sea_depth_scale(float s) { sea_depth_scale = s; }
void minicache::set_prism_depth_scale(float s) { prism_depth_scale = s; }
void minicache::set_ray_lists(int on) { ray_lists_on = static_cast<float>(on); }

// The counters and arrays below describe the buffer that is replayed, which the last pass 0
// completed, not the one now being recorded.
int minicache::fan_count() const { return fan_counts[drawn()]; }
int minicache::vertex_count() const { return vertex_counts[drawn()]; }
int minicache::prism_count() const { return prism_counts[drawn()]; }
int minicache::op_count() const { return op_counts[drawn()]; }
const unsigned char* minicache::drawn_ops() const { return ops[drawn()]; }
const float* minicache::drawn_values() const { return values[drawn()]; }

// ---- programs ----

bool minicache::texgen_params(int size, int width, int height, float p0[4])
{
    if (size < 2 || width < 1 || height < 1)
        return false;
    const float cells = static_cast<float>(size - 1);
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    // Puts the first and last posts on the centres of the outer texels. With 33 posts and 256
    // texels, post 0 gives 0.5/256 and post 32 gives 255.5/256. The second coordinate runs the
    // other way, from 1 - 0.5/h down to 0.5/h.
    p0[0] = (w - 1.0f) / (cells * w);
    p0[1] = -(h - 1.0f) / (cells * h);
    p0[2] = 0.5f / w;
    p0[3] = 1.0f - 0.5f / h;
    return true;
}

const char* minicache::builtin_vertex_program() { return kVertexProgram; }
const char* minicache::builtin_fragment_program() { return kFragmentProgram; }

void minicache::set_vertex_program(const char* text) { SetText(vertex, text); }
void minicache::set_fragment_program(const char* text) { SetText(fragment, text); }
void minicache::set_sea_fragment_program(const char* text) { SetText(sea_fragment, text); }

void minicache::set_vertex_program_param(float x, float y, float z, float w, int index)
{
    SetParam(vertex, x, y, z, w, index);
}

void minicache::set_fragment_program_param(float x, float y, float z, float w, int index)
{
    SetParam(fragment, x, y, z, w, index);
}

void minicache::set_sea_fragment_program_param(float x, float y, float z, float w, int index)
{
    SetParam(sea_fragment, x, y, z, w, index);
}

void minicache::set_vertex_program_enabled(int on) { vertex.enabled = on; }
void minicache::set_fragment_program_enabled(int on) { fragment.enabled = on; }
void minicache::set_sea_fragment_program_enabled(int on) { sea_fragment.enabled = on; }

// Replaces the program's texture and returns its width as reported by the texture builder. A null
// image just removes the old texture and returns 0, but the size and component count must be valid
// even then.
int minicache::set_texture(minicache_program& p, const unsigned char* image, int width,
                           int height, int components)
{
    if (width < 2 || height < 2 || (components != 3 && components != 4))
        report_error(kSource, __LINE__);
    if (p.texture > 0)
        miniOGL::delete_texture(p.texture);
    p.texture = p.texture_width = p.texture_height = 0;
    if (!image)
        return 0;
    int w = width, h = height;
    p.texture = components == 3 ? miniOGL::build_rgb_texture(image, &w, &h, 0, 0, 0)
                                : miniOGL::build_rgba_texture(image, &w, &h, 0, 0, 0);
    p.texture_width = w;
    p.texture_height = h;
    return w;
}

int minicache::set_fragment_texture(const unsigned char* image, int width, int height,
                                    int components)
{
    return set_texture(fragment, image, width, height, components);
}

int minicache::set_sea_fragment_texture(const unsigned char* image, int width, int height,
                                        int components)
{
    return set_texture(sea_fragment, image, width, height, components);
}

int minicache::set_fragment_texture_rgb(const unsigned char* i, int w, int h)
{
    return set_fragment_texture(i, w, h, 3);
}

int minicache::set_fragment_texture_rgba(const unsigned char* i, int w, int h)
{
    return set_fragment_texture(i, w, h, 4);
}

int minicache::set_sea_fragment_texture_rgb(const unsigned char* i, int w, int h)
{
    return set_sea_fragment_texture(i, w, h, 3);
}

int minicache::set_sea_fragment_texture_rgba(const unsigned char* i, int w, int h)
{
    return set_sea_fragment_texture(i, w, h, 4);
}

void minicache::detect_program_extensions()
{
    if (extensions_checked)
        return;
    // A null string means no OpenGL context is current; recording the flags then would fix them at
    // a wrong answer, since the check runs only once.
    if (!glGetString(GL_EXTENSIONS))
        report_error(kSource, __LINE__);
    has_multitexture = koHasGLExtension("GL_ARB_multitexture");
    has_vertex_program = koHasGLExtension("GL_ARB_vertex_program");
    has_fragment_program = koHasGLExtension("GL_ARB_fragment_program");
    extensions_checked = 1;
}

void minicache::fetch_program_procedures()
{
    if (procedures_fetched)
        return;
    // A driver hands out an address for any name: fetch only what the extensions offer.
    for (int k = 0; k < 6; k++)
    {
        const bool offered = k == ActiveTexture ? has_multitexture
                                                : has_vertex_program && has_fragment_program;
        procedures[k] =
            offered ? reinterpret_cast<void*>(koGetGLProcAddress(kProcedureNames[k])) : nullptr;
    }
    // The program procedures are usable only as a set, so a single missing one turns both program
    // kinds off.
    if (has_vertex_program && has_fragment_program)
        for (int k = GenPrograms; k <= DeletePrograms; k++)
            if (!procedures[k])
                has_vertex_program = has_fragment_program = 0;
    if (!procedures[ActiveTexture])
        has_multitexture = 0;
    procedures_fetched = 1;
}

// Detects and fetches on the first call, which therefore needs a current context. Every use of the
// program procedures during a replay is guarded by it.
bool minicache::programs_supported()
{
    detect_program_extensions();
    fetch_program_procedures();
    return has_vertex_program && has_fragment_program;
}

void minicache::compile(minicache_program& p, GLenum target, const char* builtin)
{
    auto gen = reinterpret_cast<PFNGLGENPROGRAMSARBPROC>(procedures[GenPrograms]);
    auto bind = reinterpret_cast<PFNGLBINDPROGRAMARBPROC>(procedures[BindProgram]);
    auto string = reinterpret_cast<PFNGLPROGRAMSTRINGARBPROC>(procedures[ProgramString]);
    auto erase = reinterpret_cast<PFNGLDELETEPROGRAMSARBPROC>(procedures[DeletePrograms]);
    // A text not compiled yet (the built-in one at first) counts as changed; a text that failed
    // is not tried again until it changes.
    if (!p.changed && (p.id != 0 || p.failed))
        return;
    // The old program goes before the new text is tried, so a text that fails leaves no program at
    // all and drawing continues without one.
    if (p.id != 0)
        erase(1, &p.id);
    p.id = 0;
    p.changed = 0;
    p.compilations++;
    const char* text = p.text ? p.text : builtin;
    // Clears errors left by earlier calls, so that the check after loading sees only those of this
    // program.
    while (glGetError() != GL_NO_ERROR)
    {
    }
    GLuint id = 0;
    gen(1, &id);
    bind(target, id);
    string(target, GL_PROGRAM_FORMAT_ASCII_ARB, static_cast<GLsizei>(std::strlen(text)), text);
    GLint position = -1;
    glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &position);
    const GLenum error = glGetError();
    // An error position of -1 means the text was accepted. On failure p.id stays 0, which makes
    // bind_program return early, and p.failed stops a retry on every frame.
    if (position != -1 || error != GL_NO_ERROR)
    {
        const GLubyte* message = glGetString(GL_PROGRAM_ERROR_STRING_ARB);
        std::fprintf(stderr, "program error at position %d: %s\n", static_cast<int>(position),
                     message ? reinterpret_cast<const char*>(message) : "");
        report_warning(kSource, __LINE__);
        bind(target, 0);
        erase(1, &id);
        p.failed = 1;
        return;
    }
    p.id = id;
}

void minicache::bind_program(minicache_program& p, GLenum target, const char* builtin,
                             int first_env)
{
    compile(p, target, builtin);
    if (p.id == 0)
        return;
    auto env = reinterpret_cast<PFNGLPROGRAMENVPARAMETER4FARBPROC>(procedures[ProgramEnvParameter]);
    reinterpret_cast<PFNGLBINDPROGRAMARBPROC>(procedures[BindProgram])(target, p.id);
    glEnable(target);
    // Env parameters belong to the target, not to the program. The terrain and sea fragment
    // programs share theirs, so each enable uploads its own set.
    for (int i = 0; i < 8; i++)
        env(target, static_cast<GLuint>(first_env + i), p.x[i], p.y[i], p.z[i], p.w[i]);
}

void minicache::enable_vertex_program()
{
    if (programs_supported())
        bind_program(vertex, GL_VERTEX_PROGRAM_ARB, kVertexProgram, 2);
}

void minicache::enable_fragment(minicache_program& p)
{
    if (!programs_supported())
        return;
    bind_program(p, GL_FRAGMENT_PROGRAM_ARB, kFragmentProgram, 0);
    // The program's own texture goes on unit 1, since unit 0 holds the tile texture. Unit 0 is
    // made active again because the tile binds that follow expect it.
    if (p.id != 0 && has_multitexture && p.texture > 0)
    {
        auto env =
            reinterpret_cast<PFNGLPROGRAMENVPARAMETER4FARBPROC>(procedures[ProgramEnvParameter]);
        auto active = reinterpret_cast<PFNGLACTIVETEXTUREARBPROC>(procedures[ActiveTexture]);
        active(GL_TEXTURE1_ARB);
        miniOGL::bind_texture(p.texture, p.texture_width, p.texture_height, 0, 0);
        active(GL_TEXTURE0_ARB);
        const float w = static_cast<float>(p.texture_width);
        const float h = static_cast<float>(p.texture_height);
        // Scale and offset that map 0 to 1 onto texel centres: for a width of 256, 0 gives 0.5/256
        // and 1 gives 255.5/256.
        env(GL_FRAGMENT_PROGRAM_ARB, 10, (w - 1.0f) / w, 0.5f / w, (h - 1.0f) / h, 0.5f / h);
    }
}

void minicache::disable_fragment(minicache_program& p)
{
    if (!programs_supported())
        return;
    if (p.id != 0)
    {
        reinterpret_cast<PFNGLBINDPROGRAMARBPROC>(procedures[BindProgram])(
            GL_FRAGMENT_PROGRAM_ARB, 0);
        glDisable(GL_FRAGMENT_PROGRAM_ARB);
    }
    // Depends on the texture alone, not on the program id, so unit 1 is also cleared when the
    // program did not compile.
    if (has_multitexture && p.texture > 0)
    {
        auto active = reinterpret_cast<PFNGLACTIVETEXTUREARBPROC>(procedures[ActiveTexture]);
        active(GL_TEXTURE1_ARB);
        miniOGL::bind_texture(0, 0, 0, 0, 0);
        active(GL_TEXTURE0_ARB);
    }
}

void minicache::enable_fragment_program() { enable_fragment(fragment); }
void minicache::enable_sea_fragment_program() { enable_fragment(sea_fragment); }
void minicache::disable_fragment_program() { disable_fragment(fragment); }
void minicache::disable_sea_fragment_program() { disable_fragment(sea_fragment); }

void minicache::disable_vertex_program()
{
    if (!programs_supported() || vertex.id == 0)
        return;
    reinterpret_cast<PFNGLBINDPROGRAMARBPROC>(procedures[BindProgram])(GL_VERTEX_PROGRAM_ARB, 0);
    glDisable(GL_VERTEX_PROGRAM_ARB);
}

// Fills env 0 and 1, which bind_program leaves alone for the vertex target. The height scale is
// passed because the program's texture coordinates use the unscaled vertex position, before the
// tile matrix is applied.
void minicache::upload_texgen_params(float p0x, float p0y, float p0z, float p0w, float hs)
{
    if (!programs_supported() || vertex.id == 0)
        return;
    auto env = reinterpret_cast<PFNGLPROGRAMENVPARAMETER4FARBPROC>(procedures[ProgramEnvParameter]);
    env(GL_VERTEX_PROGRAM_ARB, 0, p0x, p0y, p0z, p0w);
    env(GL_VERTEX_PROGRAM_ARB, 1, 0.0f, hs, 0.0f, 0.0f);
}
