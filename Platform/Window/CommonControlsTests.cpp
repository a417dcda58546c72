/*
 * Exercises the progress bar through the messages a program would send, and the layered window
 * update through real bitmaps and device contexts. The bar tests share a fixture that registers
 * the class and makes a bar 100 pixels wide, so that one position of the default range is one
 * column. Painted results are read back from the window's front buffer.
 */
#include "Platform/Window/CommonControls.h"

#include "Platform/Window/LayeredWindows.h"
#include "Platform/Window/ProgramStart.h"

#include <gtest/gtest.h>

namespace
{
class ProgressBar : public testing::Test
{
protected:
    void SetUp() override
    {
        InitCommonControls();
        bar = CreateWindowExW(0, PROGRESS_CLASSW, u"", WS_POPUP | WS_VISIBLE, 0, 0, 100, 16, nullptr, nullptr,
                              nullptr, nullptr);
        ASSERT_NE(bar, nullptr);
    }
    void TearDown() override { DestroyWindow(bar); }

    LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) { return SendMessageW(bar, message, wParam, lParam); }

    HWND bar = nullptr;
};

// Narrowing the range to 10..50 drags the position along from 0 to 10, which is why PBM_SETPOS
// then answers 10 as the position before. Asking for 80 stops at 50.
TEST_F(ProgressBar, KeepsItsRangeAndPositionWithinIt)
{
    EXPECT_EQ(Send(PBM_GETRANGE, TRUE), 0);
    EXPECT_EQ(Send(PBM_GETRANGE, FALSE), 100);
    Send(PBM_SETRANGE, 0, (50 << 16) | 10);
    EXPECT_EQ(Send(PBM_GETRANGE, TRUE), 10);
    EXPECT_EQ(Send(PBM_GETRANGE, FALSE), 50);
    EXPECT_EQ(Send(PBM_GETPOS), 10);
    EXPECT_EQ(Send(PBM_SETPOS, 30), 10);
    Send(PBM_SETPOS, 80);
    EXPECT_EQ(Send(PBM_GETPOS), 50);
}

// Three steps of 30 reach 90; the fourth would be 120, past 100, and restarts at 0. A step of 0 is
// kept as given and does not fall back to the default.
TEST_F(ProgressBar, StepsByItsStepAndStartsAgainPastTheTop)
{
    Send(PBM_SETSTEP, 30);
    Send(PBM_STEPIT);
    Send(PBM_STEPIT);
    Send(PBM_STEPIT);
    EXPECT_EQ(Send(PBM_GETPOS), 90);
    Send(PBM_STEPIT);
    EXPECT_EQ(Send(PBM_GETPOS), 0);
    Send(PBM_SETSTEP, 0);
    Send(PBM_STEPIT);
    EXPECT_EQ(Send(PBM_GETPOS), 0);
}

TEST_F(ProgressBar, PaintsTheDoneShareFromTheLeft)
{
    Send(PBM_SETPOS, 25);
    // Makes the pending repaint happen now, before the pixels are read. Position 25 fills columns
    // 0 to 24, so column 20 is done and column 30 is not.
    UpdateWindow(bar);
    const std::uint32_t done = window::FrontBufferPixel(bar, 20, 8);
    const std::uint32_t rest = window::FrontBufferPixel(bar, 30, 8);
    EXPECT_NE(done, rest);
    EXPECT_EQ(window::FrontBufferPixel(bar, 0, 0), done);
    EXPECT_EQ(window::FrontBufferPixel(bar, 99, 15), rest);
}

TEST(LayeredWindow, TakesItsPlaceSizeAndPictureFromTheBitmap)
{
    WNDCLASSEXW layered{};
    layered.cbSize = sizeof layered;
    layered.lpfnWndProc = DefWindowProcW;
    layered.lpszClassName = u"LayeredTest";
    RegisterClassExW(&layered);
    // The same class without WS_EX_LAYERED, to show that the update is refused for such a window.
    const HWND plain = CreateWindowExW(0, u"LayeredTest", u"", WS_POPUP, 0, 0, 4, 4, nullptr, nullptr, nullptr, nullptr);
    const HWND window =
        CreateWindowExW(WS_EX_LAYERED, u"LayeredTest", u"", WS_POPUP, 0, 0, 4, 4, nullptr, nullptr, nullptr, nullptr);
    const std::uint32_t pixels[6] = {0xFF0000FF, 0x80FF0000, 0xFF00FF00, 0xFF000000, 0x00000000, 0xFFFFFFFF};
    const HBITMAP bitmap = CreateBitmap(3, 2, 1, 32, pixels);
    BITMAP description{};
    ASSERT_EQ(GetObjectW(bitmap, sizeof description, &description), static_cast<int>(sizeof description));
    EXPECT_EQ(description.bmWidth, 3);
    EXPECT_EQ(description.bmHeight, 2);
    EXPECT_EQ(description.bmBitsPixel, 32);

    const HDC memory = CreateCompatibleDC(nullptr);
    const HGDIOBJ old = SelectObject(memory, bitmap);
    POINT destination{300, 200};
    SIZE size{3, 2};
    POINT origin{0, 0};
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    EXPECT_FALSE(UpdateLayeredWindow(plain, nullptr, &destination, &size, memory, &origin, 0, &blend, ULW_ALPHA));
    ASSERT_TRUE(UpdateLayeredWindow(window, nullptr, &destination, &size, memory, &origin, 0, &blend, ULW_ALPHA));
    RECT rect{};
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect.left, 300);
    EXPECT_EQ(rect.top, 200);
    EXPECT_EQ(rect.right, 303);
    EXPECT_EQ(rect.bottom, 202);
    EXPECT_EQ(window::FrontBufferPixel(window, 0, 0), pixels[0]);
    // The bitmap is 3 wide, so column 2 of row 1 is element 1 * 3 + 2 = 5. Both pixels compared
    // are opaque.
    EXPECT_EQ(window::FrontBufferPixel(window, 2, 1), pixels[5]);
    // The bitmap has to leave the device context before it can be deleted.
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(bitmap);
    DestroyWindow(window);
    DestroyWindow(plain);
}
} // namespace
