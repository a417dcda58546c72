/*
 * Checks sizing, alpha conversion, textures, display lists, the tessellator and render contexts,
 * mostly by drawing and reading pixels back. The first two tests need no GL context; the others
 * use a fixture that gives each its own window with a current context. The texture tests colour an
 * image's right and bottom edges, define a texture from it and draw it as a quad, so a wrong scale
 * or texture coordinate shows as a wrong colour at an edge.
 */
#include "Device/ZEDidivuriv/Renderer/OpenGL/GLResources.h"
#include "Device/ZEDidivuriv/Renderer/OpenGL/GLTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{
using namespace QV;
using namespace QV::Testing;

constexpr std::uint32_t PackedRed = 0xFFFF0000u;
constexpr std::uint32_t PackedGreen = 0xFF00FF00u;
constexpr std::uint32_t PackedBlue = 0xFF0000FFu;

TEST(GLTexture, NextPowerOfTwoIsTheSmallestNotBelowUpToTheLargestSize)
{
    // Below 1 the answer is 1, an exact power stays itself, 65 goes up to 128, and 20000 stops at
    // the cap of 16384.
    const std::pair<int, int> cases[] = {{-5, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 4}, {64, 64}, {65, 128}, {16384, 16384}, {20000, 16384}};
    for (const auto& [n, expected] : cases)
        EXPECT_EQ(LGLTexture::NextPowerOfTwo(n), expected) << n;
}

TEST(GLImageAlpha, DarkPixelsBecomeOpaqueAndZeroStaysClear)
{
    std::uint32_t pixels[3] = {0xFF000000u, 0xFFFFFFFFu, 0u};
    GLImage image;
    image.Attach(reinterpret_cast<std::uint8_t*>(pixels), 12, 4, 3, 1, GL_BGRA, GL_UNSIGNED_BYTE);
    image.ToAlpha();
    EXPECT_EQ(image.format, static_cast<GLenum>(GL_ALPHA));
    EXPECT_EQ(image.bytesPerPixel, 1);
    // Three one-byte pixels take a row of 4 bytes, as rows are padded to a multiple of 4.
    EXPECT_EQ(image.rowBytes, 4);
    // Attach only borrowed the array; the alpha bytes are in a buffer the image owns and frees.
    EXPECT_TRUE(image.ownsData);
    EXPECT_EQ(image.data[0], 255);
    EXPECT_EQ(image.data[1], 0);
    EXPECT_EQ(image.data[2], 0);
}

// An image of one colour with the last columns and the last rows of others.
std::vector<std::uint32_t> Framed(int width, int height, int edge = 1)
{
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height, PackedRed);
    for (int y = 0; y < height; ++y)
        for (int x = width - edge; x < width; ++x)
            pixels[static_cast<std::size_t>(y) * width + x] = PackedGreen;
    // Stops short of the green columns, so the bottom right corner stays green. For 100 x 30 and
    // edge 1, row 29 is blue from x 0 to 98.
    for (int y = height - edge; y < height; ++y)
        for (int x = 0; x < width - edge; ++x)
            pixels[static_cast<std::size_t>(y) * width + x] = PackedBlue;
    return pixels;
}

class GLResources : public GLWindow
{
protected:
    RCPtr<LGLTexture> Texture(std::vector<std::uint32_t>& pixels, int width, int height)
    {
        RCPtr<LGLTexture> texture(new LGLTexture);
        GLImage image;
        // A packed 0xAARRGGBB value lies in little-endian memory as blue, green, red, alpha, which
        // is GL_BGRA in bytes. The image borrows the vector, which must outlive Define.
        image.Attach(reinterpret_cast<std::uint8_t*>(pixels.data()), width * 4, 4, width, height, GL_BGRA,
                     GL_UNSIGNED_BYTE);
        texture->Define(image, GL_RGBA8, GLTextureNearest, 1.0f);
        return texture;
    }
};

TEST_F(GLResources, ANonPowerOfTwoImageFillsTheCornerOfItsTexture)
{
    std::vector<std::uint32_t> pixels = Framed(100, 30);
    RCPtr<LGLTexture> texture = Texture(pixels, 100, 30);
    EXPECT_EQ(texture->textureWidth, 128.0f);
    EXPECT_EQ(texture->textureHeight, 32.0f);
    EXPECT_EQ(texture->imageWidth, 100.0f);
    // Blending is on in the fixture; with it off and a white colour, the texture's pixels arrive
    // unchanged.
    glDisable(GL_BLEND);
    glColor4f(1, 1, 1, 1);
    texture->DrawQuad({0, 0, 100, 30}, {10, 20, 110, 50});
    EXPECT_EQ(Pixel(10, 20), PackedRed);
    EXPECT_EQ(Pixel(109, 20), PackedGreen); // coordinates up to 100/128
    EXPECT_EQ(Pixel(50, 49), PackedBlue);   // and 30/32
    EXPECT_EQ(Pixel(110, 20), 0u);
    EXPECT_EQ(Pixel(50, 50), 0u);
}

TEST_F(GLResources, ADriverLimitHalvesTheTextureAndScalesTheImageIntoIt)
{
    // The full 128 x 32 is refused, so both sides are halved to 64 x 16 and the image is shrunk to
    // fit.
    wgl::SetTextureSizeCap(64);
    // Edges 8 pixels wide survive the shrinking: 8 * 64 / 100 is about 5 texture columns, and 8 *
    // 16 / 30 about 4 rows.
    std::vector<std::uint32_t> pixels = Framed(100, 30, 8);
    RCPtr<LGLTexture> texture = Texture(pixels, 100, 30);
    wgl::SetTextureSizeCap(0);
    EXPECT_EQ(texture->textureWidth, 64.0f);
    EXPECT_EQ(texture->textureHeight, 16.0f);
    EXPECT_EQ(texture->imageWidth, 64.0f);
    glDisable(GL_BLEND);
    glColor4f(1, 1, 1, 1);
    // The source box stays in the original 100 x 30 pixels although the texture holds only 64 x
    // 16.
    texture->DrawQuad({0, 0, 100, 30}, {0, 0, 100, 30});
    EXPECT_EQ(Pixel(5, 5), PackedRed);
    EXPECT_EQ(Pixel(99, 5), PackedGreen);
    EXPECT_EQ(Pixel(5, 29), PackedBlue);
}

TEST_F(GLResources, AnImagePastTheLargestSizeIsScaledIntoIt)
{
    std::vector<std::uint32_t> pixels(20000, PackedRed);
    for (int x = 19000; x < 20000; ++x)
        pixels[static_cast<std::size_t>(x)] = PackedGreen;
    RCPtr<LGLTexture> texture = Texture(pixels, 20000, 1);
    EXPECT_EQ(texture->textureWidth, 16384.0f);
    EXPECT_EQ(texture->imageWidth, 16384.0f);
    glDisable(GL_BLEND);
    glColor4f(1, 1, 1, 1);
    // Each drawn pixel spans 200 image pixels: pixel 99 samples near 19900, past the change to
    // green at 19000, and pixel 10 near 2100.
    texture->DrawQuad({0, 0, 20000, 1}, {0, 0, 100, 4});
    EXPECT_EQ(Pixel(10, 2), PackedRed);
    EXPECT_EQ(Pixel(99, 2), PackedGreen);
}

TEST_F(GLResources, ACompiledListReplaysItsDrawingAndRefusesARangePastItsCount)
{
    RCPtr<LGLDisplayList> list = LGLDisplayList::Create(1);
    ASSERT_TRUE(list);
    EXPECT_FALSE(LGLDisplayList::Create(0));
    EXPECT_EQ(list->Call(0, 1), E_FAIL); // nothing generated yet
    ASSERT_EQ(list->BeginCompile(0), S_OK);
    glColor4f(0, 0, 1, 1);
    glRectf(0, 0, 10, 10);
    ASSERT_EQ(list->EndCompile(), S_OK);
    // Compiling only records the rectangle and its colour; nothing is drawn until Call.
    EXPECT_EQ(Pixel(5, 5), 0u);
    EXPECT_EQ(list->Call(0, 2), E_INVALIDARG);
    EXPECT_EQ(list->Call(0, 1), S_OK);
    EXPECT_EQ(Pixel(5, 5), PackedBlue);
}

TEST_F(GLResources, ThePolygonTessellatorFillsAConcaveOutline)
{
    PolylineT<float> shape;
    // An L: the notch at the top right stays empty.
    shape.mPoints = {{0, 0}, {20, 0}, {20, 40}, {60, 40}, {60, 60}, {0, 60}};
    CGLPolygon polygon;
    glColor4f(0, 1, 0, 1);
    polygon.Tessellate(shape);
    EXPECT_EQ(Pixel(10, 10), PackedGreen);
    EXPECT_EQ(Pixel(50, 50), PackedGreen);
    EXPECT_EQ(Pixel(50, 10), 0u);
}

TEST_F(GLResources, ASelfCrossingOutlineIsFilledByTheOddRule)
{
    PolylineT<float> star;
    // The outline joins every second tip of a five-pointed star, so its edges cross around the
    // centre.
    star.mPoints = {{80, 0}, {110, 95}, {30, 35}, {130, 35}, {50, 95}};
    CGLPolygon polygon;
    glColor4f(0, 1, 0, 1);
    polygon.Tessellate(star);
    EXPECT_EQ(Pixel(80, 20), PackedGreen); // a point
    EXPECT_EQ(Pixel(45, 40), PackedGreen); // another
    EXPECT_EQ(Pixel(80, 55), 0u);    // the centre, inside twice
}

TEST_F(GLResources, ARenderContextKnowsTheLargestViewportAndAnOffscreenOneDoesNotSwap)
{
    RCPtr<LGLRenderContextInfo> offscreen(new LGLRenderContextInfo(RectL{0, 0, 20, 20}, mWindow, true));
    EXPECT_GT(offscreen->GetMaxSurfaceSize().width, 0);
    glColor4f(1, 0, 0, 1);
    glRectf(0, 0, 10, 10);
    offscreen->SwapBuffers();
    // Reads the front buffer directly, because Pixel() would itself swap and bring the red
    // rectangle forward.
    EXPECT_EQ(window::FrontBufferPixel(mWindow, 5, 5), 0u);
    RCPtr<LGLRenderContextInfo> onscreen(new LGLRenderContextInfo(RectL{0, 0, 20, 20}, mWindow, false));
    onscreen->SwapBuffers();
    EXPECT_EQ(window::FrontBufferPixel(mWindow, 5, 5), PackedRed);
}
} // namespace
