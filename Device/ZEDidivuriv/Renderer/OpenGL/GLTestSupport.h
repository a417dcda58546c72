// A headless window with a current GL context, drawing in window pixels (y downward), and its
// pixels read back after a swap.
#pragma once

#include "Platform/Wgl/Wgl.h"
#include "Platform/Window/Window.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace QV::Testing
{
// Owns the window, its device context and the GL context, and keeps the GL context current from
// construction to destruction.
class CurrentGLWindow
{
public:
    static constexpr LONG Width = 160;
    static constexpr LONG Height = 100;

    CurrentGLWindow()
    {
        window = window::CreateHeadlessWindow(Width, Height);
        dc = GetDC(window);
        // A device context needs its pixel format before wglCreateContext can succeed.
        SetPixelFormat(dc, 1, nullptr);
        context = wglCreateContext(dc);
        EXPECT_NE(context, nullptr);
        EXPECT_TRUE(wglMakeCurrent(dc, context));
        glViewport(0, 0, Width, Height);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // Bottom is Height and top is 0, which turns GL's upward y axis downward.
        glOrtho(0, Width, Height, 0, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    ~CurrentGLWindow()
    {
        // The context is released from the thread before it is deleted, and the device context is
        // given back before its window goes.
        wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(context);
        ReleaseDC(window, dc);
        DestroyWindow(window);
    }
    CurrentGLWindow(const CurrentGLWindow&) = delete;
    CurrentGLWindow& operator=(const CurrentGLWindow&) = delete;

    // The pixel (0xAARRGGBB) after the drawing so far.
    std::uint32_t Pixel(LONG x, LONG y)
    {
        // Swaps on each call, so reading several pixels of one drawing relies on the back buffer
        // keeping its picture after a swap.
        wglSwapLayerBuffers(dc, WGL_SWAP_MAIN_PLANE);
        return window::FrontBufferPixel(window, x, y);
    }

    HWND window = nullptr;
    HDC dc = nullptr;
    HGLRC context = nullptr;
};

class GLWindow : public testing::Test
{
protected:
    std::uint32_t Pixel(LONG x, LONG y) { return mGL.Pixel(x, y); }

    // Outlives the locals of a test body, so GL objects held there are deleted while the context
    // is still current.
    CurrentGLWindow mGL;
    HWND& mWindow = mGL.window;
};
} // namespace QV::Testing
