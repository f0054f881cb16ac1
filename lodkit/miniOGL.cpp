// The terrain kit's OpenGL wrapper.
#include "lodkit/miniOGL.h"

#include "lodkit/minierror.h"
#include "platform/koGLProc.h"

#include <GL/glext.h>
#include <GL/glu.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
// Passed with the line number to report_error and report_warning, so a message can be traced back
// to its call.
const char kSource[] = "miniOGL";

// Capabilities, detected once per process.
bool detected = false;
// All these flags stay false until detect_gl_extensions has run with a current GL context, so the
// has_ functions answer false before that.
bool blendMinMax = false;
bool edgeClamp = false;
bool anisotropic = false;
bool texture3d = false;
bool compression = false;
bool s3tc = false;
bool generateMipmap = false;
// Used only to keep the scene graph's state intact around kit passes and uploads.
bool multitexture = false;
bool bufferObjects = false;
bool pixelBufferObjects = false;

// Set at the end of fetch_gl_procedures, so a run cut short by report_error is repeated on the
// next call.
bool fetched = false;
// These pointers are null until fetched, and stay null when the extension is absent. Each use
// therefore depends on a capability flag, a test of the pointer or an earlier return.
PFNGLBLENDEQUATIONEXTPROC blendEquation = nullptr;
PFNGLTEXIMAGE3DEXTPROC texImage3D = nullptr;
PFNGLCOMPRESSEDTEXIMAGE2DARBPROC compressedTexImage2D = nullptr;
PFNGLGETCOMPRESSEDTEXIMAGEARBPROC getCompressedTexImage = nullptr;
PFNGLACTIVETEXTUREARBPROC activeTexture = nullptr;
PFNGLCLIENTACTIVETEXTUREARBPROC clientActiveTexture = nullptr;
PFNGLBINDBUFFERARBPROC bindBuffer = nullptr;

// Settings.
int hardwareMipmaps = 0;
// 0 turns driver compression off, 1 asks for the fastest method, and another nonzero value asks
// for the nicest.
int textureCompression = 1;
// The default colour depth for the RGB and RGBA builders. The builders that carry alpha turn 24
// into 32, because the format chosen for 24 has no alpha channel.
int textureBits = 24;
// With gamma 1 and brightness 0 the pixel table is skipped altogether. A gamma of zero or less
// leaves out the power step but still allows the brightness shift.
float textureGamma = 1.0f;
float textureBrightness = 0.0f;

// State saved by begin_gl_state.
struct SavedState
{
    GLint depthFunc;
    GLboolean depthTest;
    GLint frontFace;
    GLint cullFace;
    GLboolean culling;
    GLboolean colorMask[4];
    GLboolean depthMask;
    GLboolean blending;
    GLint blendSrc;
    GLint blendDst;
    // The scene graph's state around the pass.
    GLint matrixMode;
    // Both units hold GL_TEXTURE0_ARB when the driver has no multitexture.
    GLint activeUnit;
    GLint clientActiveUnit;
    // The texture bindings, enables and coordinate generation flags below belong to unit 0, not to
    // the unit that was active before the pass.
    GLint texture2d;
    GLint texture3d;
    GLboolean texturing2d;
    GLboolean texturing3d;
    GLboolean texGenS;
    GLboolean texGenT;
    // Zero means either nothing was bound or buffer objects are unavailable. In both cases
    // end_gl_state makes no bindBuffer call, so a null pointer is not reached.
    GLint arrayBuffer;
    GLint elementBuffer;
};
// There is one slot and no stack, so begin and end pairs must not nest: a second begin would
// overwrite the state the first one saved.
SavedState saved;

// True while enable_max_blending is in force. It is also set on drivers without the minmax
// extension, so blendMinMax is tested again before the equation is changed back.
bool maxBlending = false;

bool HasExtension(const char* extensions, const char* name)
{
    return std::strstr(extensions, name) != nullptr;
}

// Called just for entry points whose extension the driver advertises, so a null result is an error
// here and not merely a missing feature.
koGLProc Fetch(const char* name)
{
    koGLProc p = koGetGLProcAddress(name);
    if (!p)
        report_error(kSource, __LINE__);
    return p;
}

// Puts the upload state the kit relies on (byte-aligned rows, client memory instead of a pixel
// buffer object) in place and back again.
class UploadState
{
public:
    // Rows in the kit's images are tightly packed. An RGB image 3 pixels wide has 9-byte rows, but
    // with an alignment of 4 GL would step 12 bytes per row and read skewed data past the end.
    UploadState()
    {
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment_);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // While a pixel unpack buffer is bound, GL takes the data pointer of an upload as an
        // offset into that buffer, so it must be unbound before client memory is passed.
        if (pixelBufferObjects && bindBuffer)
        {
            glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING_ARB, &unpackBuffer_);
            if (unpackBuffer_ != 0)
                bindBuffer(GL_PIXEL_UNPACK_BUFFER_ARB, 0);
        }
    }
    // Runs at the end of the inner block around each upload, so the caller's alignment and buffer
    // return even if the block is left by an exception.
    ~UploadState()
    {
        glPixelStorei(GL_UNPACK_ALIGNMENT, alignment_);
        if (unpackBuffer_ != 0)
            bindBuffer(GL_PIXEL_UNPACK_BUFFER_ARB, unpackBuffer_);
    }
    // A copy would restore the saved state a second time, possibly over later changes.
    UploadState(const UploadState&) = delete;
    UploadState& operator=(const UploadState&) = delete;

private:
    GLint alignment_ = 4;
    // Stays 0 when pixel buffers are unsupported, which also keeps the destructor from calling
    // bindBuffer.
    GLint unpackBuffer_ = 0;
};

// The 256-entry gamma and brightness table; false when it would be the identity.
bool BuildPixelTable(unsigned char table[256])
{
    // The exact float comparison is deliberate in effect: it matches the default values, and
    // callers then use the source pixels without a copy.
    if (textureGamma == 1.0f && textureBrightness == 0.0f)
        return false;
    const float b = textureBrightness;
    for (int i = 0; i < 256; i++)
    {
        float f = i * (1.0f / 255.0f);
        // Gamma above 1 brightens the middle tones. With gamma 2 and no shift, entry 64 is 0.251,
        // its square root is 0.501, and the table stores 128. Entries 0 and 255 keep their values.
        if (textureGamma > 0.0f)
            f = std::pow(f, 1.0f / textureGamma);
        // A negative shift cuts off the dark end and stretches the rest to full range. With -0.5,
        // entry 191 gives (0.749 - 0.5) / 0.5 = 0.498 and stores 127, while entries up to 127 go
        // below zero and are clamped to 0.
        if (b > -1.0f && b < 0.0f)
            f = (f + b) / (b + 1.0f);
        // A positive shift scales up and saturates the bright end. With 0.5, entry 64 becomes 128
        // and entries from 128 up become 255. Shifts of 1 or more, or -1 or less, match neither
        // branch and have no effect, which also avoids a division by zero.
        if (b > 0.0f && b < 1.0f)
            f = f / (1.0f - b);
        // The negated comparisons would also turn a NaN into 0, so the cast below gets a value
        // from 0 to 255.
        if (!(f > 0.0f))
            f = 0.0f;
        if (!(f < 1.0f))
            f = 1.0f;
        table[i] = static_cast<unsigned char>(std::floor(f * 255.0f + 0.5f));
    }
    return true;
}

// Maps a bit depth to the format GL is asked to store. Depth 0 stands for luminance and consults
// the compression setting itself; a depth not listed is treated like 24. The 8 and 16 bit formats
// are never compressed, whatever compressible says.
GLint InternalFormat(int bits, bool compressible)
{
    switch (bits)
    {
    case 0:
        return (compression && textureCompression != 0) ? GL_COMPRESSED_LUMINANCE_ARB : GL_LUMINANCE;
    case 8:
        return GL_R3_G3_B2;
    case 16:
        return GL_RGB5_A1;
    case 32:
        return compressible ? GL_COMPRESSED_RGBA_ARB : GL_RGBA;
    default:
        return compressible ? GL_COMPRESSED_RGB_ARB : GL_RGB;
    }
}
} // namespace

namespace miniOGL
{
// Needs a current GL context. The results are kept for the whole process, so a later context with
// other extensions is not examined again.
void detect_gl_extensions()
{
    if (detected)
        return;
    blendMinMax = edgeClamp = anisotropic = texture3d = compression = s3tc = generateMipmap = false;
    multitexture = bufferObjects = pixelBufferObjects = false;
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    // The searches below read the string without a further test, so they rely on report_error not
    // returning.
    if (!extensions)
        report_error(kSource, __LINE__);
    blendMinMax = HasExtension(extensions, "GL_EXT_blend_minmax");
    edgeClamp = HasExtension(extensions, "GL_SGIS_texture_edge_clamp");
    anisotropic = HasExtension(extensions, "GL_EXT_texture_filter_anisotropic");
    texture3d = HasExtension(extensions, "GL_EXT_texture3D");
    compression = HasExtension(extensions, "GL_ARB_texture_compression");
    s3tc = HasExtension(extensions, "GL_EXT_texture_compression_s3tc");
    generateMipmap = HasExtension(extensions, "GL_SGIS_generate_mipmap");
    multitexture = HasExtension(extensions, "GL_ARB_multitexture");
    bufferObjects = HasExtension(extensions, "GL_ARB_vertex_buffer_object");
    pixelBufferObjects = HasExtension(extensions, "GL_ARB_pixel_buffer_object");
    // Set last, so that a failed detection is tried again on the next call.
    detected = true;
}

// Must follow detect_gl_extensions. If it ran first, the flags would still be false, nothing would
// be loaded, and fetched would block a later attempt.
void fetch_gl_procedures()
{
    if (fetched)
        return;
    if (blendMinMax)
        blendEquation = reinterpret_cast<PFNGLBLENDEQUATIONEXTPROC>(Fetch("glBlendEquationEXT"));
    if (texture3d)
        texImage3D = reinterpret_cast<PFNGLTEXIMAGE3DEXTPROC>(Fetch("glTexImage3DEXT"));
    if (compression)
    {
        compressedTexImage2D =
            reinterpret_cast<PFNGLCOMPRESSEDTEXIMAGE2DARBPROC>(Fetch("glCompressedTexImage2DARB"));
        getCompressedTexImage =
            reinterpret_cast<PFNGLGETCOMPRESSEDTEXIMAGEARBPROC>(Fetch("glGetCompressedTexImageARB"));
    }
    if (multitexture)
    {
        activeTexture = reinterpret_cast<PFNGLACTIVETEXTUREARBPROC>(Fetch("glActiveTextureARB"));
        clientActiveTexture =
            reinterpret_cast<PFNGLCLIENTACTIVETEXTUREARBPROC>(Fetch("glClientActiveTextureARB"));
    }
    // One entry point serves vertex, element and pixel buffers, so either extension is reason
    // enough to load it.
    if (bufferObjects || pixelBufferObjects)
        bindBuffer = reinterpret_cast<PFNGLBINDBUFFERARBPROC>(Fetch("glBindBufferARB"));
    fetched = true;
}

bool has_blend_minmax() { return blendMinMax; }
bool has_edge_clamp() { return edgeClamp; }
bool has_anisotropic_filter() { return anisotropic; }
bool has_texture_3d() { return texture3d; }
bool has_texture_compression() { return compression; }
bool has_s3tc() { return s3tc; }
bool has_generate_mipmap() { return generateMipmap; }

// Saves the caller's state and sets the kit's defaults: depth test with GL_LEQUAL, back faces
// culled, blending off, unit 0 active. The colour and depth write masks are saved but left as they
// were. Pair each call with end_gl_state.
void begin_gl_state()
{
    detect_gl_extensions();
    fetch_gl_procedures();

    glGetIntegerv(GL_DEPTH_FUNC, &saved.depthFunc);
    saved.depthTest = glIsEnabled(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_DEPTH_TEST);

    glGetIntegerv(GL_FRONT_FACE, &saved.frontFace);
    glGetIntegerv(GL_CULL_FACE_MODE, &saved.cullFace);
    saved.culling = glIsEnabled(GL_CULL_FACE);
    glFrontFace(GL_CCW);
    glCullFace(GL_BACK);
    glEnable(GL_CULL_FACE);

    glGetBooleanv(GL_COLOR_WRITEMASK, saved.colorMask);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &saved.depthMask);
    saved.blending = glIsEnabled(GL_BLEND);
    glGetIntegerv(GL_BLEND_SRC, &saved.blendSrc);
    glGetIntegerv(GL_BLEND_DST, &saved.blendDst);
    glDisable(GL_BLEND);

    // The scene graph may leave another texture unit active and buffer objects bound; the kit
    // draws on unit 0 from client memory.
    glGetIntegerv(GL_MATRIX_MODE, &saved.matrixMode);
    saved.activeUnit = saved.clientActiveUnit = GL_TEXTURE0_ARB;
    // Must come before the texture queries below, because GL answers them for the active unit.
    if (activeTexture)
    {
        glGetIntegerv(GL_ACTIVE_TEXTURE_ARB, &saved.activeUnit);
        glGetIntegerv(GL_CLIENT_ACTIVE_TEXTURE_ARB, &saved.clientActiveUnit);
        activeTexture(GL_TEXTURE0_ARB);
        clientActiveTexture(GL_TEXTURE0_ARB);
    }
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &saved.texture2d);
    saved.texturing2d = glIsEnabled(GL_TEXTURE_2D);
    saved.texture3d = 0;
    saved.texturing3d = GL_FALSE;
    // Asking for 3D texture state on a driver without the extension would raise a GL error, which
    // end_gl_state would then report.
    if (texture3d)
    {
        glGetIntegerv(GL_TEXTURE_BINDING_3D, &saved.texture3d);
        saved.texturing3d = glIsEnabled(GL_TEXTURE_3D);
    }
    saved.texGenS = glIsEnabled(GL_TEXTURE_GEN_S);
    saved.texGenT = glIsEnabled(GL_TEXTURE_GEN_T);
    saved.arrayBuffer = saved.elementBuffer = 0;
    if (bufferObjects && bindBuffer)
    {
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING_ARB, &saved.arrayBuffer);
        glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING_ARB, &saved.elementBuffer);
        // The vertex array pointers of a pass are client addresses; with a buffer bound, GL would
        // take them as offsets into it.
        if (saved.arrayBuffer != 0)
            bindBuffer(GL_ARRAY_BUFFER_ARB, 0);
        if (saved.elementBuffer != 0)
            bindBuffer(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
    }

    // The textures are bound with GL_MODULATE, which multiplies texels by the current colour, so
    // white shows them unchanged.
    glColor3f(1.0f, 1.0f, 1.0f);

    maxBlending = false;
    fan_counter = 0;
    fan_vertex_counter = 0;
}

// Restores from the single saved record and therefore needs a begin_gl_state before it; without
// one it would write zeros into the GL state.
void end_gl_state()
{
    // No function here sets a depth function other than GL_LEQUAL, so a caller who already used it
    // needs no restore.
    if (saved.depthFunc != GL_LEQUAL)
        glDepthFunc(saved.depthFunc);
    if (!saved.depthTest)
        glDisable(GL_DEPTH_TEST);

    if (saved.frontFace != GL_CCW)
        glFrontFace(saved.frontFace);
    if (saved.cullFace != GL_BACK)
        glCullFace(saved.cullFace);
    if (!saved.culling)
        glDisable(GL_CULL_FACE);

    glColorMask(saved.colorMask[0], saved.colorMask[1], saved.colorMask[2], saved.colorMask[3]);
    glDepthMask(saved.depthMask);

    // A pass that ended with maximum blending still on would leave the maximum equation to
    // everything drawn after it.
    if (maxBlending)
    {
        if (blendMinMax)
            blendEquation(GL_FUNC_ADD_EXT);
        maxBlending = false;
    }
    // The factors are put back also when blending stays off: the scene graph does not set
    // factors again that it believes are in place.
    glBlendFunc(saved.blendSrc, saved.blendDst);
    if (saved.blending)
        glEnable(GL_BLEND);
    else
        glDisable(GL_BLEND);

    // The kit's matrix selectors change the mode, and the caller's later matrix calls would
    // otherwise act on the wrong stack.
    glMatrixMode(saved.matrixMode);
    glBindTexture(GL_TEXTURE_2D, saved.texture2d);
    if (saved.texturing2d)
        glEnable(GL_TEXTURE_2D);
    else
        glDisable(GL_TEXTURE_2D);
    if (texture3d)
    {
        glBindTexture(GL_TEXTURE_3D, saved.texture3d);
        if (saved.texturing3d)
            glEnable(GL_TEXTURE_3D);
        else
            glDisable(GL_TEXTURE_3D);
    }
    if (saved.texGenS)
        glEnable(GL_TEXTURE_GEN_S);
    else
        glDisable(GL_TEXTURE_GEN_S);
    if (saved.texGenT)
        glEnable(GL_TEXTURE_GEN_T);
    else
        glDisable(GL_TEXTURE_GEN_T);
    // The units are switched back last, after the texture state above. Done earlier, unit 0's
    // bindings and enables would be written into the caller's unit.
    if (activeTexture)
    {
        activeTexture(saved.activeUnit);
        clientActiveTexture(saved.clientActiveUnit);
    }
    if (saved.arrayBuffer != 0)
        bindBuffer(GL_ARRAY_BUFFER_ARB, saved.arrayBuffer);
    if (saved.elementBuffer != 0)
        bindBuffer(GL_ELEMENT_ARRAY_BUFFER_ARB, saved.elementBuffer);

    // Reading the error also clears it. The flag may come from any GL call since it was last read,
    // including calls made before the pass began.
    if (glGetError() != GL_NO_ERROR)
        report_warning(kSource, __LINE__);
}

void disable_culling() { glDisable(GL_CULL_FACE); }
void enable_back_culling()
{
    glCullFace(GL_BACK);
    glEnable(GL_CULL_FACE);
}
void enable_front_culling()
{
    glCullFace(GL_FRONT);
    glEnable(GL_CULL_FACE);
}
void disable_alpha_test() { glDisable(GL_ALPHA_TEST); }
// Drops fragments whose alpha is exactly 0 and keeps all others, which suits the 0 or 255 alpha
// that build_texture makes for black texels.
void enable_alpha_test()
{
    glAlphaFunc(GL_GREATER, 0.0f);
    glEnable(GL_ALPHA_TEST);
}
void disable_depth_test() { glDisable(GL_DEPTH_TEST); }
void enable_depth_test()
{
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_DEPTH_TEST);
}
void disable_depth_write() { glDepthMask(GL_FALSE); }
void enable_depth_write() { glDepthMask(GL_TRUE); }
void write_alpha_only() { glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE); }
void write_rgb_only() { glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE); }
void write_rgba() { glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE); }
void write_no_color() { glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE); }
void enable_alpha_blending()
{
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_BLEND);
}
void enable_additive_blending()
{
    glBlendFunc(GL_ONE, GL_ONE);
    glEnable(GL_BLEND);
}
// The source colour adds nothing; its alpha scales down what is already there. Alpha 0.25 leaves
// 75 percent of the frame buffer, alpha 1 clears it.
void enable_erase_blending()
{
    glBlendFunc(GL_ZERO, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_BLEND);
}
void enable_alpha_additive_blending()
{
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    glEnable(GL_BLEND);
}
// Draws behind what is already there, front to back. Where the frame buffer has alpha 0.75, the
// new colour comes in at a weight of 0.25. It needs a frame buffer that stores alpha.
void enable_under_blending()
{
    glBlendFunc(GL_ONE_MINUS_DST_ALPHA, GL_ONE);
    glEnable(GL_BLEND);
}
// GL ignores the blend factors under the maximum equation; they matter without the extension,
// where this becomes additive blending. Call it after fetch_gl_procedures, as begin_gl_state
// ensures, since blendEquation is called without a null test.
void enable_max_blending()
{
    glBlendFunc(GL_ONE, GL_ONE);
    if (blendMinMax)
        blendEquation(GL_MAX_EXT);
    glEnable(GL_BLEND);
    maxBlending = true;
}
// Puts the add equation back before blending goes off, so that the next enable_ function does not
// inherit the maximum equation. Switching directly from maximum to another blend mode skips this
// step.
void disable_blending()
{
    if (maxBlending)
    {
        if (blendMinMax)
            blendEquation(GL_FUNC_ADD_EXT);
        maxBlending = false;
    }
    glDisable(GL_BLEND);
}
void select_modelview_matrix() { glMatrixMode(GL_MODELVIEW); }
void select_projection_matrix() { glMatrixMode(GL_PROJECTION); }
void select_texture_matrix() { glMatrixMode(GL_TEXTURE); }
void push_matrix() { glPushMatrix(); }
void pop_matrix() { glPopMatrix(); }
void scale_matrix(float x, float y, float z) { glScalef(x, y, z); }
void translate_matrix(float x, float y, float z) { glTranslatef(x, y, z); }
void rotate_matrix(float angle, float x, float y, float z) { glRotatef(angle, x, y, z); }
void set_line_width(int width) { glLineWidth(static_cast<float>(width)); }
void enable_line_smoothing() { glEnable(GL_LINE_SMOOTH); }
void disable_line_smoothing() { glDisable(GL_LINE_SMOOTH); }

// Takes effect in build_texture when mipmaps are requested and the driver can generate them;
// otherwise GLU builds the levels on the CPU.
void set_hardware_mipmaps(int on) { hardwareMipmaps = on; }
void set_texture_compression(int mode) { textureCompression = mode; }
// Returns the old depth so a caller can change it for a few textures and then set it back.
int set_texture_bits(int bits)
{
    int previous = textureBits;
    textureBits = bits;
    return previous;
}
void set_texture_gamma(float gamma) { textureGamma = gamma; }
void set_texture_brightness(float shift) { textureBrightness = shift; }

// Turns an image into a GL texture and returns its name, or 0 when compressed data cannot be used.
// The type is the number of channels, 1 to 4. Pixels pass through the gamma table, then black is
// made transparent if needed, then the upload follows. Width and height are inputs and outputs:
// they come back as the size GL stored.
int build_texture(const unsigned char* pixels, int* width, int* height, int type, int bits,
                  int mipmaps, int compressed, int compressed_bytes)
{
    detect_gl_extensions();
    fetch_gl_procedures();
    if (compression && textureCompression != 0)
        glHint(GL_TEXTURE_COMPRESSION_HINT_ARB, textureCompression == 1 ? GL_FASTEST : GL_NICEST);

    // Images under 2 pixels on a side are refused. The size is read just below, so this check also
    // guards the pointers.
    if (!width || !height || *width < 2 || *height < 2 || !pixels)
        report_error(kSource, __LINE__);
    const int w = *width;
    const int h = *height;

    GLenum source;
    switch (type)
    {
    case 1:
        source = GL_LUMINANCE;
        break;
    case 2:
        source = GL_LUMINANCE_ALPHA;
        break;
    case 3:
        // For compressed input, source holds the block format of the data instead of a pixel
        // layout.
        source = compressed ? GL_COMPRESSED_RGB_S3TC_DXT1_EXT : GL_RGB;
        break;
    case 4:
        source = compressed ? GL_COMPRESSED_RGBA_S3TC_DXT1_EXT : GL_RGBA;
        break;
    default:
        report_error(kSource, __LINE__);
    }
    // Compressed tiles come from data files; a driver without S3TC makes that one texture fail.
    if (compressed && !(s3tc && compression))
    {
        report_warning(kSource, __LINE__);
        return 0;
    }

    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    const unsigned char* data = pixels;

    unsigned char* mapped = nullptr;
    unsigned char table[256];
    // Compressed data is made of blocks, not channel bytes, so the table cannot be applied to it.
    if (!compressed && BuildPixelTable(table))
    {
        const size_t bytes = count * static_cast<size_t>(type);
        mapped = static_cast<unsigned char*>(std::malloc(bytes));
        if (!mapped)
            report_error(kSource, __LINE__);
        if (type == 1 || type == 3)
        {
            // Every byte is a colour or luminance value here, so the whole buffer goes through the
            // table. The two branches below copy alpha unchanged, because gamma must not alter
            // opacity.
            for (size_t k = 0; k < bytes; k++)
                mapped[k] = table[pixels[k]];
        }
        else if (type == 2)
        {
            for (size_t k = 0; k < bytes; k += 2)
            {
                mapped[k] = table[pixels[k]];
                mapped[k + 1] = pixels[k + 1];
            }
        }
        else
        {
            for (size_t k = 0; k < bytes; k += 4)
            {
                mapped[k] = table[pixels[k]];
                mapped[k + 1] = table[pixels[k + 1]];
                mapped[k + 2] = table[pixels[k + 2]];
                mapped[k + 3] = pixels[k + 3];
            }
        }
        data = mapped;
    }

    // Data that arrives compressed counts as compressible even when driver compression is switched
    // off.
    const bool compressible = compression && (compressed || textureCompression != 0);
    const GLint internal = InternalFormat(bits, compressible);

    unsigned char* expanded = nullptr;
    // A 32 bit texture needs alpha, which these two types lack, so it is derived from the colour:
    // black becomes transparent and all else opaque. A 4 by 4 RGB image grows from 48 to 64 bytes.
    if (bits == 32 && !compressed && (type == 1 || type == 3))
    {
        expanded = static_cast<unsigned char*>(std::malloc(count * (type == 1 ? 2 : 4)));
        if (!expanded)
        {
            // Released first because report_error does not come back to the cleanup at the end.
            std::free(mapped);
            report_error(kSource, __LINE__);
        }
        if (type == 1)
        {
            for (size_t k = 0; k < count; k++)
            {
                expanded[2 * k] = data[k];
                // The test sees the value after the gamma table. With a brightness shift of -0.5,
                // a source value of 100 has already become 0 and so turns transparent.
                expanded[2 * k + 1] = data[k] != 0 ? 255 : 0;
            }
            source = GL_LUMINANCE_ALPHA;
        }
        else
        {
            for (size_t k = 0; k < count; k++)
            {
                const unsigned char* p = data + 3 * k;
                unsigned char* q = expanded + 4 * k;
                q[0] = p[0];
                q[1] = p[1];
                q[2] = p[2];
                q[3] = (p[0] != 0 || p[1] != 0 || p[2] != 0) ? 255 : 0;
            }
            source = GL_RGBA;
        }
        data = expanded;
    }

    // Uploading needs the texture bound, which displaces the caller's binding; it is remembered
    // here and put back after the size queries.
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    {
        UploadState upload;
        // Loads level 0 alone, whatever mipmaps says. The format comes from source; internal plays
        // no part in this branch.
        if (compressed)
            compressedTexImage2D(GL_TEXTURE_2D, 0, source, w, h, 0, compressed_bytes, data);
        else if (mipmaps && generateMipmap && hardwareMipmaps)
        {
            // Must be set before the upload, since the driver derives the smaller levels when
            // level 0 is specified.
            glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP_SGIS, 1);
            glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, source, GL_UNSIGNED_BYTE, data);
        }
        else if (mipmaps)
            gluBuild2DMipmaps(GL_TEXTURE_2D, internal, w, h, source, GL_UNSIGNED_BYTE, data);
        else
            glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, source, GL_UNSIGNED_BYTE, data);
    }
    // The stored size can differ from the request, because gluBuild2DMipmaps may rescale an image
    // to a power of two. The queries need the new texture still bound.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, height);
    // Put back whatever the scene graph had bound rather than leaving texture 0.
    glBindTexture(GL_TEXTURE_2D, previous);
    // GL has taken its copy during the upload, so the work buffers can go. Freeing a null pointer
    // is harmless when a step was skipped.
    std::free(expanded);
    std::free(mapped);
    return static_cast<int>(name);
}

int build_luminance_texture(const unsigned char* pixels, int* width, int* height)
{
    // Depth 0 selects the luminance format in InternalFormat, so the texture bits setting has no
    // influence here. Mipmaps are always requested.
    return build_texture(pixels, width, height, 1, 0, 1, 0, 0);
}

int build_luminance_alpha_texture(const unsigned char* pixels, int* width, int* height)
{
    return build_texture(pixels, width, height, 2, textureBits == 24 ? 32 : textureBits, 1, 0, 0);
}

int build_rgb_texture(const unsigned char* pixels, int* width, int* height, int mipmaps,
                      int compressed, int compressed_bytes)
{
    return build_texture(pixels, width, height, 3, textureBits, mipmaps, compressed,
                         compressed_bytes);
}

int build_rgba_texture(const unsigned char* pixels, int* width, int* height, int mipmaps,
                       int compressed, int compressed_bytes)
{
    return build_texture(pixels, width, height, 4, textureBits == 24 ? 32 : textureBits, mipmaps,
                         compressed, compressed_bytes);
}

// Joins an RGB image and a separate one-byte mask of the same size into RGBA, and builds a
// mipmapped texture from it.
int build_masked_texture(const unsigned char* rgb, const unsigned char* mask, int* width,
                         int* height)
{
    // Checked here as well as in build_texture, because the buffer size and the copy loop use
    // these values first.
    if (!rgb || !mask || !width || !height || *width < 2 || *height < 2)
        report_error(kSource, __LINE__);
    const size_t count = static_cast<size_t>(*width) * static_cast<size_t>(*height);
    unsigned char* rgba = static_cast<unsigned char*>(std::malloc(4 * count));
    if (!rgba)
        report_error(kSource, __LINE__);
    for (size_t k = 0; k < count; k++)
    {
        rgba[4 * k] = rgb[3 * k];
        rgba[4 * k + 1] = rgb[3 * k + 1];
        rgba[4 * k + 2] = rgb[3 * k + 2];
        // The mask is inverted: 0 gives alpha 255, opaque, 255 gives 0, transparent, and 200 gives
        // 55.
        rgba[4 * k + 3] = static_cast<unsigned char>(~mask[k]);
    }
    int name = 0;
    // build_texture can leave through an exception from report_error, and the joined image would
    // then leak.
    try
    {
        name = build_texture(rgba, width, height, 4, textureBits == 24 ? 32 : textureBits, 1, 0, 0);
    }
    catch (...)
    {
        std::free(rgba);
        throw;
    }
    std::free(rgba);
    return name;
}

// Binds a texture and sets its filters and wrapping. A name of 0 or less, such as a failed build
// returns, switches 2D texturing and coordinate generation off.
void bind_texture(int name, int width, int height, int grid_size, int mipmaps)
{
    detect_gl_extensions();
    if (name <= 0)
    {
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_TEXTURE_GEN_S);
        glDisable(GL_TEXTURE_GEN_T);
        return;
    }
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(name));
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Pass mipmaps only for a texture that has its smaller levels; GL treats one with missing
    // levels as incomplete and does not apply it.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);

    GLint wrap = GL_REPEAT;
    // Any positive size or grid marks a tile that must not wrap at its borders; with all three at
    // zero the texture repeats. GL_CLAMP, the fallback, can blend in the border colour at the
    // edge.
    if (width > 0 || height > 0 || grid_size > 0)
        wrap = edgeClamp ? GL_CLAMP_TO_EDGE_SGIS : GL_CLAMP;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);

    if (anisotropic)
    {
        GLfloat maximum = 1.0f;
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &maximum);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, maximum);
    }

    // Coordinates are generated from object x and z, which run from 0 to grid_size - 1 over the
    // tile, so vertices need no texture coordinates of their own.
    if (grid_size > 1 && width > 1 && height > 1)
    {
        const float w = static_cast<float>(width);
        const float h = static_cast<float>(height);
        const float g = static_cast<float>(grid_size - 1);
        // The ends land on the centres of the outer texels, so neighbouring tiles do not filter
        // beyond their edges. With width 4 and grid_size 4, the slope is 3 / 3 / 4 = 0.25 and the
        // offset 0.125, so x = 0 gives 0.125 and x = 3 gives 0.875.
        const GLfloat planeS[4] = {(w - 1.0f) / g / w, 0.0f, 0.0f, 0.5f / w};
        // T runs against z. With height 4 and grid_size 4, z = 0 gives 0.875 and z = 3 gives
        // 0.125, so the first image row lies at the largest z.
        const GLfloat planeT[4] = {0.0f, 0.0f, -(h - 1.0f) / g / h, 1.0f - 0.5f / h};
        glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
        glTexGenfv(GL_S, GL_OBJECT_PLANE, planeS);
        glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
        glTexGenfv(GL_T, GL_OBJECT_PLANE, planeT);
        glEnable(GL_TEXTURE_GEN_S);
        glEnable(GL_TEXTURE_GEN_T);
    }
    glEnable(GL_TEXTURE_2D);
}

// Returns 0 without 3D texture support, before the arguments are checked. Only level 0 is loaded,
// and the gamma table is not applied. The three sizes come back as GL stored them.
int build_3d_texture(const unsigned char* voxels, int* width, int* height, int* depth, int type)
{
    detect_gl_extensions();
    fetch_gl_procedures();
    if (!texture3d)
        return 0;
    if (!width || !height || !depth || *width < 2 || *height < 2 || *depth < 2 || !voxels)
        report_error(kSource, __LINE__);
    GLenum format;
    switch (type)
    {
    case 1:
        format = GL_LUMINANCE;
        break;
    case 3:
        format = GL_RGB;
        break;
    case 4:
        format = GL_RGBA;
        break;
    default:
        // Two-channel volumes are refused here. The format stays unset on this path, so the code
        // below relies on report_error not returning.
        report_error(kSource, __LINE__);
    }
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_3D, &previous);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_3D, name);
    {
        UploadState upload;
        texImage3D(GL_TEXTURE_3D, 0, format, *width, *height, *depth, 0, format, GL_UNSIGNED_BYTE,
                   voxels);
    }
    glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_WIDTH, width);
    glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_HEIGHT, height);
    glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_DEPTH, depth);
    glBindTexture(GL_TEXTURE_3D, previous);
    return static_cast<int>(name);
}

void bind_3d_texture(int name)
{
    if (name <= 0)
    {
        // Turns 3D texturing off but leaves the current binding in place.
        glDisable(GL_TEXTURE_3D);
        return;
    }
    glBindTexture(GL_TEXTURE_3D, static_cast<GLuint>(name));
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // A filter without mipmaps is required, because build_3d_texture loads no smaller levels.
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glEnable(GL_TEXTURE_3D);
}

void delete_texture(int name)
{
    // The 0 from a failed build can be passed in and is ignored.
    if (name > 0)
    {
        GLuint n = static_cast<GLuint>(name);
        glDeleteTextures(1, &n);
    }
}

// Lets the driver compress an image by uploading it with a compressed internal format and reading
// the blocks back. On success it returns 1 and hands over a malloc buffer that the caller must
// free. On a 0 return, data and bytes are left untouched; both must be valid pointers, as they are
// written without a test.
int compress_rgb_image(const unsigned char* rgb, int width, int height, unsigned char** data,
                       int* bytes)
{
    detect_gl_extensions();
    fetch_gl_procedures();
    if (!compression || !s3tc || !rgb || width < 1 || height < 1)
        return 0;

    // A texture of its own, so that the scene graph's bound texture is never overwritten.
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    GLuint scratch = 0;
    glGenTextures(1, &scratch);
    glBindTexture(GL_TEXTURE_2D, scratch);
    {
        UploadState upload;
        glTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, width, height, 0, GL_RGB,
                     GL_UNSIGNED_BYTE, rgb);
    }
    GLint isCompressed = 0;
    GLint format = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_ARB, &isCompressed);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    int result = 0;
    unsigned char* block = nullptr;
    GLint size = 0;
    // The driver may store the image in another format than the one requested, so the result is
    // accepted only when it really is this format.
    if (isCompressed && format == GL_COMPRESSED_RGB_S3TC_DXT1_EXT)
    {
        // The block format takes 8 bytes per 4 by 4 pixels, so a 64 by 64 image yields 2048 bytes.
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE_ARB, &size);
        if (size > 0)
        {
            block = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size)));
            if (block)
            {
                getCompressedTexImage(GL_TEXTURE_2D, 0, block);
                result = 1;
            }
        }
    }
    glBindTexture(GL_TEXTURE_2D, previous);
    glDeleteTextures(1, &scratch);
    // A failed allocation is reported only after the binding is restored and the scratch texture
    // deleted, since report_error would skip that cleanup.
    if (size > 0 && !block && isCompressed)
        report_error(kSource, __LINE__);
    if (result)
    {
        *data = block;
        *bytes = size;
    }
    return result;
}
} // namespace miniOGL
