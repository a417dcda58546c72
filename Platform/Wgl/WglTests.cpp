/*
 * Checks pixel format choice, window and pixel-buffer drawing, GLU and the usage counters by
 * drawing with real GL calls and reading pixels back. A fixture gives each test a fresh 8 by 6
 * headless window and device context; tests that draw then call MakeContext, which sets a pixel
 * format, creates a context and makes it current. Results are read from the window's front buffer
 * after a swap or release, or from the current drawing target through ReadPixel. The format table,
 * withdrawn functions, size cap and counters outlive a single test, so tests restore or empty what
 * they touch.
 */
#include "Platform/Wgl/Wgl.h"

#include "Platform/Window/Window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace
{
class WglWindow : public testing::Test
{
protected:
    // A new window for each test matters because a window keeps its first pixel format for life,
    // so a reused one would refuse a test that sets another.
    void SetUp() override
    {
        mWindow = window::CreateHeadlessWindow(8, 6);
        mDc = GetDC(mWindow);
    }
    void TearDown() override
    {
        // Release comes before the context is deleted and while the window still exists, because
        // releasing a context without swap-copy writes its drawing to that window's front buffer.
        wglMakeCurrent(nullptr, nullptr);
        if (mContext != nullptr)
            wglDeleteContext(mContext);
        ReleaseDC(mWindow, mDc);
        DestroyWindow(mWindow);
        // The table is shared by the whole process, so a test's own formats would otherwise reach
        // the next test.
        wgl::ResetPixelFormats();
    }

    // Takes the first usable format of the table, so a test that wants other formats must call
    // SetPixelFormats before this. It returns void because the ASSERT macros leave the enclosing
    // function with a plain return.
    void MakeContext()
    {
        PIXELFORMATDESCRIPTOR wanted{};
        wanted.nSize = sizeof wanted;
        wanted.nVersion = 1;
        wanted.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER | PFD_SWAP_COPY;
        const int format = ChoosePixelFormat(mDc, &wanted);
        ASSERT_NE(format, 0);
        ASSERT_TRUE(SetPixelFormat(mDc, format, &wanted));
        mContext = wglCreateContext(mDc);
        ASSERT_NE(mContext, nullptr);
        ASSERT_TRUE(wglMakeCurrent(mDc, mContext));
    }

    HWND mWindow = nullptr;
    HDC mDc = nullptr;
    // Null until MakeContext runs. A test that deletes the context itself must set this back to
    // null, or TearDown would delete it a second time.
    HGLRC mContext = nullptr;
};

TEST_F(WglWindow, TheDefaultFormatIsDoubleBufferedWithSwapCopy)
{
    PIXELFORMATDESCRIPTOR wanted{};
    // An all-zero descriptor still gets format 1: the choice rests on what the table's formats can
    // do, not on the flags asked for.
    EXPECT_EQ(ChoosePixelFormat(mDc, &wanted), 1);
    PIXELFORMATDESCRIPTOR described{};
    // The answer is the highest format index, which is 1 here because the default table holds one
    // format; index 2 is therefore unknown and gives 0.
    EXPECT_EQ(DescribePixelFormat(mDc, 1, sizeof described, &described), 1);
    EXPECT_EQ(described.dwFlags, PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER | PFD_SWAP_COPY);
    EXPECT_EQ(DescribePixelFormat(mDc, 2, sizeof described, &described), 0);
}

TEST_F(WglWindow, AWindowKeepsItsFirstPixelFormat)
{
    wgl::SetPixelFormats({{1, PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL}, {14, PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL}});
    // The three outcomes in turn: 5 is not in the table, 14 is accepted and may be set again, and
    // 1 is refused although it is in the table, because the window already has 14.
    EXPECT_FALSE(SetPixelFormat(mDc, 5, nullptr));
    EXPECT_TRUE(SetPixelFormat(mDc, 14, nullptr));
    EXPECT_TRUE(SetPixelFormat(mDc, 14, nullptr));
    EXPECT_FALSE(SetPixelFormat(mDc, 1, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PIXEL_FORMAT);
}

TEST_F(WglWindow, DrawingReachesTheFrontBufferAtTheSwapTopRowFirst)
{
    MakeContext();
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    // Covers x 0 to 1 of GL's bottom row. In the 6-row front buffer, counted from the top, that is
    // row 5, so (0, 5) turns red while (2, 5) and (0, 0) stay blue.
    glScissor(0, 0, 2, 1); // GL counts rows from the bottom
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // Still zero before the swap, since drawing has reached only the back buffer.
    EXPECT_EQ(window::FrontBufferPixel(mWindow, 0, 5), 0u);
    ASSERT_TRUE(wglSwapLayerBuffers(mDc, WGL_SWAP_MAIN_PLANE));
    EXPECT_EQ(window::FrontBufferPixel(mWindow, 0, 5), 0xFFFF0000u);
    EXPECT_EQ(window::FrontBufferPixel(mWindow, 2, 5), 0xFF0000FFu);
    EXPECT_EQ(window::FrontBufferPixel(mWindow, 0, 0), 0xFF0000FFu);
}

TEST_F(WglWindow, AWindowMadeAfterADestroyedOneStartsWithAnEmptyBackBuffer)
{
    // Windows are made and destroyed in turn, so the allocator is free to repeat an address.
    for (int round = 0; round < 8; ++round)
    {
        SCOPED_TRACE(round);
        MakeContext();
        // Swapping before anything is drawn copies the back buffer as the new window got it. Were
        // the blue of the previous round kept under a repeated window address, the pixel below
        // would not be 0.
        ASSERT_TRUE(wglSwapLayerBuffers(mDc, WGL_SWAP_MAIN_PLANE));
        EXPECT_EQ(window::FrontBufferPixel(mWindow, 3, 3), 0u);
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ASSERT_TRUE(wglSwapLayerBuffers(mDc, WGL_SWAP_MAIN_PLANE));
        wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(mContext);
        ReleaseDC(mWindow, mDc);
        DestroyWindow(mWindow);
        mWindow = window::CreateHeadlessWindow(8, 6);
        mDc = GetDC(mWindow);
    }
    // The last round already deleted this context, so TearDown must not see it.
    mContext = nullptr;
}

TEST_F(WglWindow, AContextWithoutSwapCopyShowsItsDrawingWhenReleased)
{
    // Double buffered but without PFD_SWAP_COPY, which is enough to make the context draw to the
    // front buffer. MakeContext asks for swap-copy and still gets this format, as the only one in
    // the table.
    wgl::SetPixelFormats({{1, PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER}});
    MakeContext();
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(window::FrontBufferPixel(mWindow, 3, 3), 0u);
    wglMakeCurrent(nullptr, nullptr);
    EXPECT_EQ(window::FrontBufferPixel(mWindow, 3, 3), 0xFF00FF00u);
}

TEST_F(WglWindow, TheArbFunctionsAreOfferedUntilWithdrawn)
{
    for (const char* name : {"wglGetExtensionsStringARB", "wglChoosePixelFormatARB", "wglCreatePbufferARB",
                             "wglGetPbufferDCARB", "wglReleasePbufferDCARB", "wglDestroyPbufferARB"})
    {
        SCOPED_TRACE(name);
        EXPECT_NE(wglGetProcAddress(name), nullptr);
        wgl::WithdrawFunction(name, true);
        EXPECT_EQ(wglGetProcAddress(name), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
        // Offered again at once, because the withdrawal would last beyond this loop and the lookup
        // below needs the first name.
        wgl::WithdrawFunction(name, false);
    }
    // wglGetProcAddress answers a generic PROC, which must be cast back to the function's real
    // type before it is called.
    auto extensions = reinterpret_cast<PFNWGLGETEXTENSIONSSTRINGARBPROC>(wglGetProcAddress("wglGetExtensionsStringARB"));
    EXPECT_NE(std::string(extensions(mDc)).find("WGL_ARB_pixel_format"), std::string::npos);
    EXPECT_NE(std::string(extensions(mDc)).find("WGL_ARB_pbuffer"), std::string::npos);
}

TEST_F(WglWindow, TheArbChoiceListsTheFormatsWithSwapCopyInTableOrder)
{
    // Format 1 lacks swap-copy and is left out. 14 stands before 3, so the expected result 14, 3
    // can come only from table order and not from sorting by index.
    wgl::SetPixelFormats({{1, PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER},
                          {14, PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER | PFD_SWAP_COPY},
                          {3, PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER | PFD_SWAP_COPY}});
    auto choose = reinterpret_cast<PFNWGLCHOOSEPIXELFORMATARBPROC>(wglGetProcAddress("wglChoosePixelFormatARB"));
    // Attribute and value pairs, ended by a single 0.
    const int attributes[] = {WGL_DRAW_TO_WINDOW_ARB, 1, WGL_PIXEL_TYPE_ARB, WGL_TYPE_RGBA_ARB, WGL_DOUBLE_BUFFER_ARB, 1,
                              WGL_SWAP_METHOD_ARB, WGL_SWAP_COPY_ARB, 0};
    int formats[64] = {};
    UINT count = 0;
    ASSERT_TRUE(choose(mDc, attributes, nullptr, 64, formats, &count));
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(formats[0], 14);
    EXPECT_EQ(formats[1], 3);
}

// Looks the four functions up when an object is made, so make one while they are not withdrawn;
// otherwise the pointers are null. The default initializers also let tests declare a const object
// without an initializer.
struct PbufferFunctions
{
    PFNWGLCREATEPBUFFERARBPROC create =
        reinterpret_cast<PFNWGLCREATEPBUFFERARBPROC>(wglGetProcAddress("wglCreatePbufferARB"));
    PFNWGLGETPBUFFERDCARBPROC getDc = reinterpret_cast<PFNWGLGETPBUFFERDCARBPROC>(wglGetProcAddress("wglGetPbufferDCARB"));
    PFNWGLRELEASEPBUFFERDCARBPROC releaseDc =
        reinterpret_cast<PFNWGLRELEASEPBUFFERDCARBPROC>(wglGetProcAddress("wglReleasePbufferDCARB"));
    PFNWGLDESTROYPBUFFERARBPROC destroy =
        reinterpret_cast<PFNWGLDESTROYPBUFFERARBPROC>(wglGetProcAddress("wglDestroyPbufferARB"));
};

// Reads from whatever the current context draws into, with y counted from the bottom. BGRA bytes
// in a little-endian integer read as 0xAARRGGBB, the same form FrontBufferPixel is compared in:
// opaque red is 0xFFFF0000.
std::uint32_t ReadPixel(GLint x, GLint y)
{
    std::uint32_t pixel = 0;
    glReadPixels(x, y, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, &pixel);
    return pixel;
}

TEST_F(WglWindow, APixelBufferKeepsItsOwnPixelsApartFromTheWindowsBackBuffer)
{
    MakeContext();
    const PbufferFunctions wgl;
    // Smaller than the window, and as large: Mesa shares its own buffers between targets of one size.
    for (const auto& [width, height] : {std::pair<int, int>{4, 3}, {8, 6}})
    {
        SCOPED_TRACE(width);
        // Needed again in the second round, because destroying the current buffer at the end of
        // the first one released the context.
        ASSERT_TRUE(wglMakeCurrent(mDc, mContext));
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        HPBUFFERARB buffer = wgl.create(mDc, 1, width, height, nullptr);
        ASSERT_NE(buffer, nullptr);
        HDC bufferDc = wgl.getDc(buffer);
        ASSERT_NE(bufferDc, nullptr);
        // The buffer's device context belongs to no window.
        EXPECT_EQ(WindowFromDC(bufferDc), nullptr);

        ASSERT_TRUE(wglMakeCurrent(bufferDc, mContext));
        EXPECT_EQ(ReadPixel(1, 1), 0u) << "a new buffer is transparent black";
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ASSERT_TRUE(wglMakeCurrent(mDc, mContext));
        EXPECT_EQ(ReadPixel(1, 1), 0xFF0000FFu) << "the window's drawing is untouched";
        ASSERT_TRUE(wglSwapLayerBuffers(mDc, WGL_SWAP_MAIN_PLANE));
        EXPECT_EQ(window::FrontBufferPixel(mWindow, 0, 0), 0xFF0000FFu);
        EXPECT_EQ(window::FrontBufferPixel(mWindow, 7, 5), 0xFF0000FFu);

        ASSERT_TRUE(wglMakeCurrent(bufferDc, mContext));
        // The corner farthest from GL's origin, (3, 2) and then (7, 5), shows that the clear
        // covered the buffer's full size.
        EXPECT_EQ(ReadPixel(width - 1, height - 1), 0xFFFF0000u) << "the buffer kept its drawing";

        // A device context that is not the buffer's own is turned down with 0, and the real one
        // can still be released afterwards.
        EXPECT_EQ(wgl.releaseDc(buffer, mDc), 0);
        EXPECT_EQ(wgl.releaseDc(buffer, bufferDc), 1);
        ASSERT_TRUE(wgl.destroy(buffer));
        // The buffer was still the current target, so destroying it must release the context.
        // After that both its handle and its device context are dead.
        EXPECT_EQ(wglGetCurrentContext(), nullptr) << "a destroyed buffer is no longer drawn into";
        EXPECT_FALSE(wgl.destroy(buffer));
        EXPECT_FALSE(wglMakeCurrent(bufferDc, mContext));
    }
}

TEST_F(WglWindow, APixelBufferNeedsAKnownFormatALiveContextAndADrawableSize)
{
    MakeContext();
    const PbufferFunctions wgl;
    struct Case
    {
        const char* what;
        bool windowDc;
        int format;
        int width;
        int height;
        DWORD error;
    };
    // Each case breaks one requirement and keeps the others valid, so the error code can be traced
    // to that one value.
    const Case cases[] = {
        {"no device context", false, 1, 4, 4, ERROR_INVALID_HANDLE},
        {"unknown format", true, 7, 4, 4, ERROR_INVALID_PIXEL_FORMAT},
        {"no width", true, 1, 0, 4, ERROR_INVALID_PARAMETER},
        {"negative height", true, 1, 4, -1, ERROR_INVALID_PARAMETER},
        {"wider than a viewport", true, 1, 16385, 1, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Cleared so that an error left by the previous case cannot satisfy this one; three cases
        // in a row expect the same code.
        SetLastError(0);
        EXPECT_EQ(wgl.create(c.windowDc ? mDc : nullptr, c.format, c.width, c.height, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // 16384 is accepted where 16385 was refused above, which pins the limit from both sides.
    HPBUFFERARB largest = wgl.create(mDc, 1, 16384, 1, nullptr);
    EXPECT_NE(largest, nullptr);
    EXPECT_TRUE(wgl.destroy(largest));
}

TEST_F(WglWindow, AContextOfAnotherFormatCannotDrawIntoAPixelBuffer)
{
    // Two formats with equal flags, so only the index differs. MakeContext takes 1, the first,
    // while the buffer below is made with 2.
    wgl::SetPixelFormats({{1, PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER | PFD_SWAP_COPY},
                          {2, PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER | PFD_SWAP_COPY}});
    MakeContext();
    const PbufferFunctions wgl;
    HPBUFFERARB buffer = wgl.create(mDc, 2, 4, 4, nullptr);
    ASSERT_NE(buffer, nullptr);
    EXPECT_FALSE(wglMakeCurrent(wgl.getDc(buffer), mContext));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PIXEL_FORMAT);
    EXPECT_EQ(wglGetCurrentContext(), mContext) << "the failed call changes nothing";
    EXPECT_TRUE(wgl.destroy(buffer));
}

TEST_F(WglWindow, GluReachesTheContextOsmesaMade)
{
    MakeContext();
    // Built through GLU's own glTexImage2D calls, then drawn and read back through ours.
    const std::uint32_t texel[4] = {0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u};
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    ASSERT_EQ(gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGBA8, 2, 2, GL_BGRA, GL_UNSIGNED_BYTE, texel), 0);
    GLint width = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    // The level-0 width is read through this program's own GL call, so 2 means that GLU's upload
    // landed in the texture bound here.
    EXPECT_EQ(width, 2);
    std::uint8_t scaled[4 * 4 * 4] = {};
    ASSERT_EQ(gluScaleImage(GL_BGRA, 2, 2, GL_UNSIGNED_BYTE, texel, 4, 4, GL_UNSIGNED_BYTE, scaled), 0);
    // Scaling a single colour leaves it unchanged. Each pixel is stored as B, G, R, A, so byte 1
    // is the first pixel's green and byte 63 the last pixel's alpha.
    EXPECT_EQ(scaled[1], 0xFF);
    EXPECT_EQ(scaled[63], 0xFF);
    glDeleteTextures(1, &name);
}

TEST_F(WglWindow, ACappedDriverRefusesLargeProxyTextures)
{
    MakeContext();
    wgl::SetTextureSizeCap(64);
    // Starts at -1 so that the 0 expected below must come from the query. A proxy texture holds no
    // image; a refused size shows as width 0.
    GLint width = -1;
    glTexImage2D(GL_PROXY_TEXTURE_2D, 0, GL_RGBA8, 128, 64, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(width, 0);
    glTexImage2D(GL_PROXY_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(width, 64);
    // The cap is not tied to the context, so it is lifted here for later tests.
    wgl::SetTextureSizeCap(0);
    // glGetError hands back one recorded error per call, so it is repeated until none is left.
    while (glGetError() != GL_NO_ERROR)
    {
    }
}

TEST_F(WglWindow, DeletesWithoutACurrentContextAreCounted)
{
    MakeContext();
    GLuint name = 0;
    glGenTextures(1, &name);
    // Taking a counter also empties it, which drops what earlier tests left behind.
    wgl::TakeDeletesWithoutContext();
    wgl::TakeDeletes();
    glDeleteTextures(1, &name);
    EXPECT_EQ(wgl::TakeDeletesWithoutContext(), 0);
    EXPECT_EQ(wgl::TakeDeletes(), 1);
    wglMakeCurrent(nullptr, nullptr);
    // Names a range of two lists, 1 and 2. This test compiled neither, so the count follows the
    // number asked for, not the lists that exist.
    glDeleteLists(1, 2);
    EXPECT_EQ(wgl::TakeDeletesWithoutContext(), 2);
}
} // namespace
