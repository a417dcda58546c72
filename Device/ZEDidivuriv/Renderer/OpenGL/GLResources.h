// The GL objects the OpenGL renderer and its glyph renderer create: textures with the pixel
// images they are defined from, display lists, the polygon tessellator and the GL form of a render
// context. Each wraps one GL resource, made in the context current at its first use and deleted
// by its destructor, which the owner runs with that context current. GL errors of their calls
// are drained, not reported. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/Renderer/Renderer.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Bitmap.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/DrawingRecords.h"
#include "Platform/Wgl/Wgl.h"

#include <cstdint>

namespace QV
{
// Discards every pending GL error.
void DrainGLErrors();

// An edge box: left, top, right, bottom.
struct GLBox
{
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
};

// Pixel data handed to GL.
class GLImage
{
public:
    GLImage() = default;
    GLImage(const GLImage&) = delete;
    GLImage& operator=(const GLImage&) = delete;
    ~GLImage() { Free(); }

    void Clear();
    void Free();
    void MoveFrom(GLImage& other);
    // Borrowed data; owned data held before is freed.
    void Attach(std::uint8_t* dataValue, int rowBytesValue, int bytesPerPixelValue, int widthValue, int heightValue,
                GLenum formatValue, GLenum typeValue);
    // 32-bit pixels to one alpha byte each: 0 stays 0, dark pixels become opaque.
    void ToAlpha();
    // Scaled by GLU to width x height, in the same format.
    void Rescale(int newWidth, int newHeight);
    void Upload(GLenum target, GLint internalFormat, bool mipmaps);
    // Repeats the last column and row once past the image inside a larger texture, so that
    // filtering at the image's right and bottom edges blends with the image's own pixels.
    void UploadEdges(GLenum target, int textureWidthValue, int textureHeightValue);

    GLenum format = 0;
    GLenum type = 0;
    bool ownsData = false;
    std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int rowBytes = 0;
    int bytesPerPixel = 0;

private:
    void SetUnpackLayout() const;
};

enum GLTextureFlags : int
{
    GLTextureNearest = 1,
    GLTextureRepeat = 2,
    GLTextureMipmaps = 4,
};

class LGLTexture : public LRefCountedObject
{
public:
    static constexpr GLuint NoName = ~GLuint{0};
    static constexpr int LargestSize = 16384;

    // The smallest power of two not below n, at most LargestSize; 1 for n <= 1.
    static int NextPowerOfTwo(int n);

    void Bind();
    // Allocates a power-of-two texture for the image (reduced until the driver accepts it) and
    // fills its top-left corner; an image larger than the texture is scaled down into it.
    void Define(GLImage& image, GLint internalFormat, int flags, float scale);
    // The bitmap's whole image (BGRA bytes into an RGBA8 texture, linear, clamped), the bitmap kept
    // so that its image's address, the texture's key, is not reused while the texture is cached.
    void UploadBitmap(const ConstRCPtr<LBitmap>& source);
    // Source in image pixels of the image last defined; both as edge boxes.
    void DrawQuad(const GLBox& source, const GLBox& destination);

    GLenum target = GL_TEXTURE_2D;
    GLuint name = NoName;
    float textureWidth = 0;
    float textureHeight = 0;
    float imageWidth = 0;
    float imageHeight = 0;
    float logicalWidth = 0;
    float logicalHeight = 0;
    ConstRCPtr<LBitmap> bitmap;

protected:
    ~LGLTexture() override;

private:
    // Texture pixels per image pixel: below 1 when the image was scaled down to fit.
    float mImageScaleX = 1;
    float mImageScaleY = 1;
};

class LGLDisplayList : public virtual LRefCountedObject
{
public:
    static constexpr GLuint NoBase = ~GLuint{0};

    // Null for a count of 0.
    static RCPtr<LGLDisplayList> Create(GLsizei count);

    HRESULT BeginCompile(GLsizei index);
    HRESULT EndCompile();
    // E_INVALIDARG for a range past the count; E_FAIL when a list is missing.
    HRESULT Call(GLsizei start, GLsizei count);

    GLuint base = NoBase;
    GLsizei count;

protected:
    explicit LGLDisplayList(GLsizei countValue) : count(countValue) {}
    ~LGLDisplayList() override;
};

// Fills polygons through GLU's tessellator, which emits the triangles straight to GL (into the
// display list being compiled, when there is one). One tessellator and vertex buffer serve the
// process.
class CGLPolygon
{
public:
    CGLPolygon();
    virtual ~CGLPolygon() = default;

    void Tessellate(const PolylineT<float>& polyline);
};

// The driver's pixel-buffer functions, looked up while a context is current; all null when one
// of them is missing.
struct GLPixelBufferFunctions
{
    PFNWGLCREATEPBUFFERARBPROC create = nullptr;
    PFNWGLGETPBUFFERDCARBPROC getDc = nullptr;
    PFNWGLRELEASEPBUFFERDCARBPROC releaseDc = nullptr;
    PFNWGLDESTROYPBUFFERARBPROC destroy = nullptr;

    static GLPixelBufferFunctions Find();
    bool Available() const { return create != nullptr && getDc != nullptr && releaseDc != nullptr && destroy != nullptr; }
};

class LGLRenderContextInfo : public LRenderContextInfo
{
public:
    LGLRenderContextInfo(const RectL& viewportValue, HWND windowValue, bool offscreenValue);
    ~LGLRenderContextInfo() override;

    SizeT<LONG> GetMaxSurfaceSize() const override { return {maxViewportWidth, maxViewportHeight}; }
    // Nothing for an offscreen context.
    void SwapBuffers();
    // An offscreen surface draws into a pixel buffer of its own, as large as its viewport reaches,
    // so that its pass inside a window's pass leaves the window's drawing alone. False when the
    // driver has no pixel buffers or refuses this one.
    bool CreatePixelBuffer(const GLPixelBufferFunctions& functions, int pixelFormat);
    // Where a pass over this context draws: the window's device context, or for an offscreen
    // surface its pixel buffer's (null without one, so that no pass can reach the window).
    HDC GetDrawingDeviceContext() const;

    int maxViewportWidth = 0;
    int maxViewportHeight = 0;
    HDC swapDeviceContext;
    GLPixelBufferFunctions pixelBufferFunctions;
    HPBUFFERARB pixelBuffer = nullptr;
    HDC pixelBufferDeviceContext = nullptr;
    // What an offscreen surface drew, copied at the end of each of its passes.
    RCPtr<LGLTexture> surfaceTexture;
};
} // namespace QV
