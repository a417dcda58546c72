// A headless window with a current GL context, drawing in window pixels (y downward), and its
// pixels read back after a swap.
#pragma once

#include "Platform/Wgl/Wgl.h"
#include "Platform/Window/Window.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace QV::Testing
{
class GLWindow : public testing::Test
{
protected:
    static constexpr LONG Width = 160;
    static constexpr LONG Height = 100;

    void SetUp() override
    {
        mWindow = window::CreateHeadlessWindow(Width, Height);
        mDc = GetDC(mWindow);
        ASSERT_TRUE(SetPixelFormat(mDc, 1, nullptr));
        mContext = wglCreateContext(mDc);
        ASSERT_NE(mContext, nullptr);
        ASSERT_TRUE(wglMakeCurrent(mDc, mContext));
        glViewport(0, 0, Width, Height);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, Width, Height, 0, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    }
    void TearDown() override
    {
        wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(mContext);
        ReleaseDC(mWindow, mDc);
        DestroyWindow(mWindow);
    }

    // The pixel (0xAARRGGBB) after the drawing so far.
    std::uint32_t Pixel(LONG x, LONG y)
    {
        wglSwapLayerBuffers(mDc, WGL_SWAP_MAIN_PLANE);
        return window::FrontBufferPixel(mWindow, x, y);
    }

    HWND mWindow = nullptr;
    HDC mDc = nullptr;
    HGLRC mContext = nullptr;
};
} // namespace QV::Testing
