/*
 * Wraps the OpenGL objects a renderer draws with: pixel images, textures, display lists,
 * tessellated polygons and the device contexts behind a window or an offscreen pixel buffer.
 * Bitmap pixels pass through a borrowed GLImage into LGLTexture::Define, which picks a texture
 * size the driver accepts, rescales or converts the image if needed and uploads it; DrawQuad then
 * relies on the sizes and scales Define stored. Display lists are compiled between BeginCompile
 * and EndCompile and replayed by Call. Polygons share one process-wide tessellator, whose output
 * goes straight to GL. The GL calls act on whichever context is current, so the caller has to make
 * the right one current first.
 */
#include "Device/ZEDidivuriv/Renderer/OpenGL/GLResources.h"

#include "Device/ZEDidivuriv/Utilities/Graphics/Bitmap.h"

#include <algorithm>
#include <array>
#include <deque>
#include <cstring>
#include <vector>

namespace QV
{
// Empties GL's error state, so that a later glGetError reports on the calls made since and not on
// something older. Define depends on this when it tests its proxy request.
void DrainGLErrors()
{
    // A bound, in case a broken driver never stops answering.
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i)
    {
    }
}

// Forgets the pixels without freeing them. MoveFrom uses this to strip the source of its
// ownership, so the buffer ends up with one owner.
void GLImage::Clear()
{
    format = 0;
    type = 0;
    ownsData = false;
    data = nullptr;
    width = 0;
    height = 0;
    rowBytes = 0;
    bytesPerPixel = 0;
}

// Deletes the pixels only if this image owns them; attached memory is merely forgotten. Because
// the fields are reset afterwards, a second call does nothing.
void GLImage::Free()
{
    if (ownsData)
        delete[] data;
    Clear();
}

// Takes over the pixels and the ownership flag, leaving the other image empty. The other image
// must be a different object, since this one's fields are wiped before the copy.
void GLImage::MoveFrom(GLImage& other)
{
    Free();
    format = other.format;
    type = other.type;
    ownsData = other.ownsData;
    data = other.data;
    width = other.width;
    height = other.height;
    rowBytes = other.rowBytes;
    bytesPerPixel = other.bytesPerPixel;
    other.Clear();
}

// Borrows the caller's pixels: Free leaves ownsData false and it stays so, which means the memory
// must outlive the image's use of it.
void GLImage::Attach(std::uint8_t* dataValue, int rowBytesValue, int bytesPerPixelValue, int widthValue,
                     int heightValue, GLenum formatValue, GLenum typeValue)
{
    Free();
    data = dataValue;
    rowBytes = rowBytesValue;
    bytesPerPixel = bytesPerPixelValue;
    width = widthValue;
    height = heightValue;
    format = formatValue;
    type = typeValue;
}

namespace
{
// Rounds up to a multiple of four, the row alignment Rescale asks GL to pack with: 5 becomes 8,
// and 8 stays 8.
int AlignedRowBytes(int bytes)
{
    return (bytes + 3) / 4 * 4;
}

// Turns brightness into coverage, dark being opaque. Pure red 0x00FF0000 weighs 76.5, cut to 76,
// and gives 179. A pixel of all zero bits counts as empty and gives 0, while black with any alpha
// bit set gives 255.
std::uint8_t AlphaOf(std::uint32_t pixel)
{
    if (pixel == 0)
        return 0;
    const double red = (pixel >> 16) & 0xFF;
    const double green = (pixel >> 8) & 0xFF;
    const double blue = pixel & 0xFF;
    return static_cast<std::uint8_t>(255 - static_cast<int>(0.59 * green + 0.3 * red + 0.11 * blue));
}
} // namespace

void GLImage::ToAlpha()
{
    GLImage alpha;
    alpha.format = GL_ALPHA;
    alpha.type = GL_UNSIGNED_BYTE;
    alpha.ownsData = true;
    alpha.width = width;
    alpha.height = height;
    alpha.bytesPerPixel = 1;
    alpha.rowBytes = AlignedRowBytes(width);
    // The extra byte keeps the allocation from being empty when the image has no rows, and the
    // trailing parentheses zero the padding at the row ends.
    alpha.data = new std::uint8_t[static_cast<std::size_t>(alpha.rowBytes) * static_cast<std::size_t>(std::max(height, 0)) + 1]();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            std::uint32_t pixel = 0;
            std::memcpy(&pixel, data + static_cast<std::ptrdiff_t>(y) * rowBytes + x * bytesPerPixel, sizeof pixel);
            alpha.data[static_cast<std::ptrdiff_t>(y) * alpha.rowBytes + x] = AlphaOf(pixel);
        }
    // Frees the old pixels if they were owned and adopts the new buffer, so the alpha image does
    // not free it as well.
    MoveFrom(alpha);
}

// Describes rowBytes to GL as a row length in pixels plus an alignment that makes up the rest.
// With 3-byte pixels and 8-byte rows, the length is 2 and the remainder 2, so the alignment grows
// to 4 and GL rounds 6 bytes up to 8.
void GLImage::SetUnpackLayout() const
{
    const int remainder = bytesPerPixel > 0 ? rowBytes % bytesPerPixel : 0;
    int alignment = 1;
    // Stops at the first power of two above the remainder; when the pixels divide the row evenly
    // it stays at 1 and the row length alone is enough.
    while (remainder != 0 && alignment <= remainder)
        alignment *= 2;
    glPixelStorei(GL_UNPACK_ROW_LENGTH, bytesPerPixel > 0 ? rowBytes / bytesPerPixel : 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

void GLImage::Rescale(int newWidth, int newHeight)
{
    GLImage scaled;
    scaled.format = format;
    scaled.type = type;
    scaled.ownsData = true;
    scaled.width = newWidth;
    scaled.height = newHeight;
    scaled.bytesPerPixel = bytesPerPixel;
    scaled.rowBytes = AlignedRowBytes(newWidth * bytesPerPixel);
    scaled.data = new std::uint8_t[static_cast<std::size_t>(scaled.rowBytes) * static_cast<std::size_t>(newHeight) + 1]();
    // The unpack state describes the source rows and the pack state the destination rows. The pack
    // alignment of 4 must match AlignedRowBytes, or the scaled rows would land at the wrong
    // offsets.
    SetUnpackLayout();
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gluScaleImage(format, width, height, type, data, newWidth, newHeight, type, scaled.data);
    DrainGLErrors();
    MoveFrom(scaled);
}

// Repeats the last column, last row and corner pixel one texel beyond the image. The texture's
// storage starts out undefined there, and linear filtering at the image's border would otherwise
// blend it in.
void GLImage::UploadEdges(GLenum target, int textureWidthValue, int textureHeightValue)
{
    if (data == nullptr || width <= 0 || height <= 0)
        return;
    // The row length set here is what lets a one-pixel-wide upload step down the image by whole
    // rows.
    SetUnpackLayout();
    const std::uint8_t* lastRow = data + static_cast<std::ptrdiff_t>(height - 1) * rowBytes;
    const std::ptrdiff_t lastColumn = static_cast<std::ptrdiff_t>(width - 1) * bytesPerPixel;
    if (width < textureWidthValue)
        glTexSubImage2D(target, 0, width, 0, 1, height, format, type, data + lastColumn);
    if (height < textureHeightValue)
        glTexSubImage2D(target, 0, 0, height, width, 1, format, type, lastRow);
    if (width < textureWidthValue && height < textureHeightValue)
        glTexSubImage2D(target, 0, width, height, 1, 1, format, type, lastRow + lastColumn);
    DrainGLErrors();
}

// Without mipmaps this fills part of a level that must already have been allocated, as Define
// does; with them, GLU defines the levels itself.
void GLImage::Upload(GLenum target, GLint internalFormat, bool mipmaps)
{
    SetUnpackLayout();
    if (mipmaps)
        gluBuild2DMipmaps(target, internalFormat, width, height, format, type, data);
    else
        glTexSubImage2D(target, 0, 0, 0, width, height, format, type, data);
    DrainGLErrors();
}

// Gives the smallest power of two not below n, so 300 becomes 512 and anything up to 1 becomes 1.
// Doubling stops once LargestSize is reached, so the result can be smaller than n, which Define
// takes as a need to scale down.
int LGLTexture::NextPowerOfTwo(int n)
{
    int power = 1;
    while (power < n && power < LargestSize)
        power *= 2;
    return power;
}

void LGLTexture::Bind()
{
    // A name the current context does not know as a texture is replaced by a new one, whose
    // contents are then undefined until Define runs.
    if (name == NoName || !glIsTexture(name))
        glGenTextures(1, &name);
    glBindTexture(target, name);
}

void LGLTexture::Define(GLImage& image, GLint internalFormat, int flags, float scale)
{
    Bind();
    const bool nearest = (flags & GLTextureNearest) != 0;
    const bool repeat = (flags & GLTextureRepeat) != 0;
    const bool mipmaps = (flags & GLTextureMipmaps) != 0;
    const bool toAlpha = internalFormat == GL_ALPHA8 || internalFormat == GL_ALPHA4;
    // These describe the pixels as they will be after ToAlpha, which runs just before the upload,
    // so the storage is requested to match.
    const GLenum format = toAlpha ? GL_ALPHA : image.format;
    const GLenum type = toAlpha ? GL_UNSIGNED_BYTE : image.type;

    imageWidth = static_cast<float>(image.width);
    imageHeight = static_cast<float>(image.height);
    // The logical size comes from the original image and is not touched by the rescaling below,
    // unlike imageWidth and imageHeight.
    logicalWidth = imageWidth / scale;
    logicalHeight = imageHeight / scale;
    int width = NextPowerOfTwo(image.width);
    int height = NextPowerOfTwo(image.height);

    const GLint minFilter = nearest ? (mipmaps ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST)
                                    : (mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, minFilter);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, nearest ? GL_NEAREST : GL_LINEAR);
    // To the edge, not GL_CLAMP: that one samples the border colour, so a stretched image would
    // fade to transparent along its edges.
    glTexParameteri(target, GL_TEXTURE_WRAP_S, repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    DrainGLErrors();
    Bind();

    // An image past the largest size already needs scaling down.
    bool reduced = width < image.width || height < image.height;
    // Asks the driver through the proxy target, which allocates nothing, and halves both sides
    // until the size is accepted: a refused 4096 by 1024 is tried next as 2048 by 512. The loop
    // ends when either side reaches 1.
    while (width > 1 && height > 1)
    {
        glTexImage2D(GL_PROXY_TEXTURE_2D, 0, internalFormat, width, height, 0, format, type, nullptr);
        const bool failed = glGetError() != GL_NO_ERROR;
        DrainGLErrors();
        GLint proxyWidth = 0;
        GLint proxyHeight = 0;
        GLint proxyFormat = 0;
        glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &proxyWidth);
        glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &proxyHeight);
        glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &proxyFormat);
        DrainGLErrors();
        // GL refuses a proxy by answering a zero size, not by an error.
        const bool accepted = proxyWidth == width && proxyHeight == height;
        // After an error, the format the proxy reports replaces the requested one for the next
        // attempt and for the real allocation.
        if (failed && proxyFormat != 0)
            internalFormat = proxyFormat;
        if (accepted)
            break;
        width /= 2;
        height /= 2;
        reduced = true;
    }
    textureWidth = static_cast<float>(width);
    textureHeight = static_cast<float>(height);

    glTexImage2D(target, 0, internalFormat, width, height, 0, format, type, nullptr);
    DrainGLErrors();

    mImageScaleX = 1;
    mImageScaleY = 1;
    // A repeating texture wraps at the texture's edge, not the image's, so the image must fill it.
    // A repeating 300 by 200 image becomes 512 by 256, with scales of about 1.707 and 1.28.
    // Otherwise a smaller image keeps its size and sits in the corner at scale 1.
    if ((reduced || repeat) && (image.width != width || image.height != height) && image.width > 0 &&
        image.height > 0)
    {
        mImageScaleX = static_cast<float>(width) / static_cast<float>(image.width);
        mImageScaleY = static_cast<float>(height) / static_cast<float>(image.height);
        image.Rescale(width, height);
        imageWidth = static_cast<float>(width);
        imageHeight = static_cast<float>(height);
    }
    // Converted after rescaling, so that the scaling works on the source format.
    if (toAlpha)
        image.ToAlpha();
    image.Upload(target, internalFormat, mipmaps);
    // Does nothing for an image that was rescaled, since it then fills the texture exactly.
    if (!mipmaps)
        image.UploadEdges(target, width, height);
}

// Keeps a reference to the bitmap even when there are no pixels to upload; in that case the
// texture's previous contents stay as they were.
void LGLTexture::UploadBitmap(const ConstRCPtr<LBitmap>& source)
{
    bitmap = source;
    if (!source)
        return;
    const ConstRCPtr<LBitmapData> pixels = source->GetBitmapData();
    if (!pixels || pixels->GetPixelAddress(0, 0) == nullptr)
        return;
    GLImage image;
    // The const is cast away only to fit Attach. Nothing on this path writes through the pointer,
    // as Rescale puts its result in a new buffer.
    image.Attach(reinterpret_cast<std::uint8_t*>(const_cast<LONG*>(pixels->GetPixelAddress(0, 0))), pixels->GetStride(),
                 4, pixels->GetWidth(), pixels->GetHeight(), GL_BGRA, GL_UNSIGNED_BYTE);
    Define(image, GL_RGBA8, 0, 1.0f);
    image.Free();
}

// Takes the source box in pixels of the original image; the stored scales carry it over to texels.
// A right edge of 300 in a 512-wide texture gives about 0.586 unscaled, and 1.0 if the image was
// stretched to fill. Define must have run first, as the texture size is the divisor.
void LGLTexture::DrawQuad(const GLBox& source, const GLBox& destination)
{
    const float sLeft = source.left * mImageScaleX / textureWidth;
    const float sRight = source.right * mImageScaleX / textureWidth;
    const float tTop = source.top * mImageScaleY / textureHeight;
    const float tBottom = source.bottom * mImageScaleY / textureHeight;
    glEnable(target);
    glBindTexture(target, name);
    glBegin(GL_QUADS);
    glTexCoord2f(sLeft, tTop);
    glVertex2f(destination.left, destination.top);
    glTexCoord2f(sLeft, tBottom);
    glVertex2f(destination.left, destination.bottom);
    glTexCoord2f(sRight, tBottom);
    glVertex2f(destination.right, destination.bottom);
    glTexCoord2f(sRight, tTop);
    glVertex2f(destination.right, destination.top);
    glEnd();
    glDisable(target);
}

LGLTexture::~LGLTexture()
{
    if (name != NoName && glIsTexture(name))
        glDeleteTextures(1, &name);
    name = NoName;
    bitmap = nullptr;
}

RCPtr<LGLDisplayList> LGLDisplayList::Create(GLsizei count)
{
    if (count <= 0)
        return RCPtr<LGLDisplayList>();
    return RCPtr<LGLDisplayList>(new LGLDisplayList(count));
}

// Reserves the whole block of consecutive list names on first use. A failed reservation puts
// NoBase back, so the next call tries again. On success, EndCompile must follow before another
// list is begun.
HRESULT LGLDisplayList::BeginCompile(GLsizei index)
{
    if (base == NoBase)
    {
        base = glGenLists(count);
        if (base == 0)
        {
            base = NoBase;
            return E_FAIL;
        }
    }
    if (index < 0 || index >= count || !glIsList(base))
        return E_FAIL;
    glNewList(base + static_cast<GLuint>(index), GL_COMPILE);
    DrainGLErrors();
    return S_OK;
}

HRESULT LGLDisplayList::EndCompile()
{
    if (base == NoBase)
        return E_FAIL;
    glEndList();
    DrainGLErrors();
    return S_OK;
}

// Replays the lists from start up to, but not including, start + callCount. With a count of 4,
// start 2 accepts two lists and rejects three. A callCount of 0 succeeds, and a failure partway
// leaves the earlier lists already executed.
HRESULT LGLDisplayList::Call(GLsizei start, GLsizei callCount)
{
    if (base == NoBase)
        return E_FAIL;
    if (start < 0 || callCount < 0 || start + callCount > count)
        return E_INVALIDARG;
    for (GLsizei i = start; i < start + callCount; ++i)
    {
        if (!glIsList(base + static_cast<GLuint>(i)))
            return E_FAIL;
        glCallList(base + static_cast<GLuint>(i));
        DrainGLErrors();
    }
    return S_OK;
}

LGLDisplayList::~LGLDisplayList()
{
    if (base != NoBase && glIsList(base))
    {
        glDeleteLists(base, count);
        DrainGLErrors();
    }
    base = NoBase;
}

namespace
{
struct Tessellator
{
    GLUtesselator* tess = nullptr;
    // Three doubles per point. GLU keeps pointers into this, so it may be resized only before a
    // polygon begins.
    std::vector<double> vertices;
    // Where the outline crosses itself; kept until the next polygon, the triangles being drawn or
    // compiled by then.
    std::deque<std::array<GLdouble, 3>> crossings;
};

// The process's one tessellator, kept for its life.
Tessellator& TheTessellator()
{
    static Tessellator* tessellator = new Tessellator;
    return *tessellator;
}

using TessCallback = void (*)();

// A self-crossing outline needs a vertex at each crossing, or GLU draws none of it.
void CombineCrossing(GLdouble coordinates[3], void*[4], GLfloat[4], void** out)
{
    // A deque does not move its elements when it grows at the end, so the pointers already handed
    // to GLU stay valid as more crossings arrive.
    std::array<GLdouble, 3>& vertex = TheTessellator().crossings.emplace_back();
    vertex = {coordinates[0], coordinates[1], coordinates[2]};
    *out = vertex.data();
}
} // namespace

// Sets up the shared tessellator the first time a polygon is made; later ones find it ready. The
// callbacks are GL's own functions, so the triangles go into immediate mode or into a display list
// being compiled.
CGLPolygon::CGLPolygon()
{
    Tessellator& shared = TheTessellator();
    if (shared.tess != nullptr)
        return;
    shared.tess = gluNewTess();
    // Outlines lie in the z = 0 plane, so giving the normal spares GLU from working it out.
    gluTessNormal(shared.tess, 0, 0, 1);
    gluTessProperty(shared.tess, GLU_TESS_TOLERANCE, 1.0);
    gluTessCallback(shared.tess, GLU_TESS_VERTEX, reinterpret_cast<TessCallback>(&glVertex3dv));
    gluTessCallback(shared.tess, GLU_TESS_BEGIN, reinterpret_cast<TessCallback>(&glBegin));
    gluTessCallback(shared.tess, GLU_TESS_END, reinterpret_cast<TessCallback>(&glEnd));
    gluTessCallback(shared.tess, GLU_TESS_COMBINE, reinterpret_cast<TessCallback>(&CombineCrossing));
}

void CGLPolygon::Tessellate(const PolylineT<float>& polyline)
{
    Tessellator& shared = TheTessellator();
    if (shared.tess == nullptr)
        return;
    const ULONG count = polyline.GetCount();
    // Grows but never shrinks, so later outlines reuse the room.
    if (shared.vertices.size() < static_cast<std::size_t>(count) * 3)
        shared.vertices.resize(static_cast<std::size_t>(count) * 3);
    shared.crossings.clear();
    gluTessProperty(shared.tess, GLU_TESS_BOUNDARY_ONLY, GL_FALSE);
    gluTessBeginPolygon(shared.tess, nullptr);
    gluTessBeginContour(shared.tess);
    const PointT<float>* points = polyline.GetPoints();
    for (ULONG i = 0; i < count; ++i)
    {
        double* vertex = &shared.vertices[static_cast<std::size_t>(i) * 3];
        vertex[0] = points[i].x;
        vertex[1] = points[i].y;
        vertex[2] = 0;
        // The pointer serves twice: as the coordinates GLU reads and as the data it later passes
        // to glVertex3dv.
        gluTessVertex(shared.tess, vertex, vertex);
    }
    gluTessEndContour(shared.tess);
    gluTessEndPolygon(shared.tess);
}

// Needs a current GL context for the viewport limits, which otherwise stay 0. The window's device
// context taken here is held until the destructor releases it.
LGLRenderContextInfo::LGLRenderContextInfo(const RectL& viewportValue, HWND windowValue, bool offscreenValue)
    : LRenderContextInfo(viewportValue, windowValue, offscreenValue),
      swapDeviceContext(windowValue != nullptr ? GetDC(windowValue) : nullptr)
{
    GLint dims[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
    DrainGLErrors();
    maxViewportWidth = dims[0];
    maxViewportHeight = dims[1];
}

GLPixelBufferFunctions GLPixelBufferFunctions::Find()
{
    GLPixelBufferFunctions found;
    found.create = reinterpret_cast<PFNWGLCREATEPBUFFERARBPROC>(wglGetProcAddress("wglCreatePbufferARB"));
    found.getDc = reinterpret_cast<PFNWGLGETPBUFFERDCARBPROC>(wglGetProcAddress("wglGetPbufferDCARB"));
    found.releaseDc = reinterpret_cast<PFNWGLRELEASEPBUFFERDCARBPROC>(wglGetProcAddress("wglReleasePbufferDCARB"));
    found.destroy = reinterpret_cast<PFNWGLDESTROYPBUFFERARBPROC>(wglGetProcAddress("wglDestroyPbufferARB"));
    // All or nothing: an incomplete set is reset to empty, so callers need not test each pointer.
    if (!found.Available())
        found = GLPixelBufferFunctions{};
    return found;
}

LGLRenderContextInfo::~LGLRenderContextInfo()
{
    // The order matters: the pixel buffer's device context has to be released before the buffer
    // itself is destroyed.
    surfaceTexture = nullptr;
    if (pixelBuffer != nullptr)
    {
        if (pixelBufferDeviceContext != nullptr)
            pixelBufferFunctions.releaseDc(pixelBuffer, pixelBufferDeviceContext);
        pixelBufferFunctions.destroy(pixelBuffer);
    }
    if (swapDeviceContext != nullptr)
        ReleaseDC(window, swapDeviceContext);
}

// Creates the offscreen buffer once; a second call returns false. The members are set only after
// both the buffer and its device context exist, so a failure leaves the object unchanged.
bool LGLRenderContextInfo::CreatePixelBuffer(const GLPixelBufferFunctions& functions, int pixelFormat)
{
    if (!functions.Available() || pixelBuffer != nullptr || deviceContext == nullptr)
        return false;
    // The buffer holds the viewport where it lies, so that the copy of a pass reads the same place.
    const LONG width = std::max<LONG>(viewport.x, 0) + std::max<LONG>(viewport.width, 1);
    // Measured from the origin to the viewport's far edge: x 10 and width 100 need 110 pixels. A
    // negative offset counts as 0 and an empty side as 1.
    const LONG height = std::max<LONG>(viewport.y, 0) + std::max<LONG>(viewport.height, 1);
    HPBUFFERARB buffer = functions.create(deviceContext, pixelFormat, static_cast<int>(width),
                                          static_cast<int>(height), nullptr);
    if (buffer == nullptr)
        return false;
    HDC dc = functions.getDc(buffer);
    if (dc == nullptr)
    {
        functions.destroy(buffer);
        return false;
    }
    pixelBufferFunctions = functions;
    pixelBuffer = buffer;
    pixelBufferDeviceContext = dc;
    return true;
}

// For an offscreen context this depends on CreatePixelBuffer having succeeded.
HDC LGLRenderContextInfo::GetDrawingDeviceContext() const
{
    return offscreen != 0 ? pixelBufferDeviceContext : deviceContext;
}

void LGLRenderContextInfo::SwapBuffers()
{
    if (offscreen == 0 && swapDeviceContext != nullptr)
        wglSwapLayerBuffers(swapDeviceContext, WGL_SWAP_MAIN_PLANE);
}
} // namespace QV
