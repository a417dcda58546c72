/*
 * Exercises windows that have no screen behind them and keep their content as 32-bit pixels in
 * memory. Pixels get in by direct writes or by BitBlt from a bitmap selected into a memory
 * context, and are read back from the front buffer to compare. The tests also cover bitmap
 * lifetime, the built-in STATIC class and the record kept in place of real message boxes. Bitmap
 * count and message box record are shared by the process, so those tests first take a baseline or
 * empty the record.
 */
#include "Platform/Window/Window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

namespace
{
TEST(HeadlessWindow, ReportsItsClientSizeAndStartsTransparentBlack)
{
    HWND window = window::CreateHeadlessWindow(7, 3);
    ASSERT_NE(window, nullptr);
    // Starts at -1 so that the zeros expected for left and top prove the call wrote them.
    RECT client{-1, -1, -1, -1};
    ASSERT_TRUE(GetClientRect(window, &client));
    EXPECT_EQ(client.left, 0);
    EXPECT_EQ(client.top, 0);
    EXPECT_EQ(client.right, 7);
    EXPECT_EQ(client.bottom, 3);
    // 7 by 3 gives 21 pixels, each zero in all four channels.
    EXPECT_EQ(window::ReadFrontBuffer(window), std::vector<std::uint32_t>(21, 0u));
    EXPECT_TRUE(DestroyWindow(window));
    // After destruction the handle is refused, both for queries and for a second destroy.
    EXPECT_FALSE(GetClientRect(window, &client));
    EXPECT_FALSE(DestroyWindow(window));
}

TEST(HeadlessWindow, WritesAreCutToTheClientArea)
{
    HWND window = window::CreateHeadlessWindow(4, 4);
    const std::uint32_t pixels[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The 3 by 3 block starts one row above the window and ends one column beyond it. The row 1,
    // 2, 3 and the column 3, 6, 9 are cut, so 4 lands at (2, 0) and 7 at (2, 1). The stride of 12
    // is in bytes: three pixels of four.
    window::WritePixels(window, 2, -1, 3, 3, reinterpret_cast<const std::uint8_t*>(pixels), 12);
    EXPECT_EQ(window::FrontBufferPixel(window, 2, 0), 4u);
    EXPECT_EQ(window::FrontBufferPixel(window, 3, 0), 5u);
    EXPECT_EQ(window::FrontBufferPixel(window, 2, 1), 7u);
    EXPECT_EQ(window::FrontBufferPixel(window, 1, 0), 0u);
    EXPECT_EQ(window::FrontBufferPixel(window, 3, 2), 0u);
    // A position outside the window reads as 0 and is not an error.
    EXPECT_EQ(window::FrontBufferPixel(window, 9, 9), 0u);
    DestroyWindow(window);
}

TEST(HeadlessWindow, ResizeKeepsTheSharedPixels)
{
    HWND window = window::CreateHeadlessWindow(2, 2);
    const std::uint32_t pixels[4] = {10, 11, 12, 13};
    window::WritePixels(window, 0, 0, 2, 2, reinterpret_cast<const std::uint8_t*>(pixels), 8);
    ASSERT_TRUE(window::ResizeHeadlessWindow(window, 3, 1));
    // Pixels keep their row and column, not their index in the buffer: the second row is dropped
    // and the new third column is 0. Copying by index would have left 12 there.
    EXPECT_EQ(window::ReadFrontBuffer(window), (std::vector<std::uint32_t>{10, 11, 0}));
    EXPECT_FALSE(window::ResizeHeadlessWindow(window, -1, 1));
    DestroyWindow(window);
}

// What presents a window reads its pixels again only once this count has moved: every way of
// drawing into it, or of changing its size, moves it.
TEST(HeadlessWindow, EveryDrawingAndResizeMovesTheDrawingCount)
{
    HWND window = window::CreateHeadlessWindow(4, 3);
    std::uint64_t seen = window::FrontBufferDrawn(window);
    // Compares the count with the one from the previous call and stores the new one, so each call
    // answers only for what happened since the last. Every step must therefore be followed by its
    // own check.
    const auto moved = [&] {
        const std::uint64_t now = window::FrontBufferDrawn(window);
        return std::exchange(seen, now) != now;
    };
    const std::uint32_t pixel = 0xFF102030u;
    window::WritePixels(window, 1, 1, 1, 1, reinterpret_cast<const std::uint8_t*>(&pixel), 4);
    EXPECT_TRUE(moved()) << "pixels written";
    EXPECT_FALSE(moved()) << "nothing drawn since";

    HDC windowDc = GetDC(window);
    HBITMAP bitmap = CreateBitmap(1, 1, 1, 32, &pixel);
    HDC memory = CreateCompatibleDC(windowDc);
    HGDIOBJ old = SelectObject(memory, bitmap);
    ASSERT_TRUE(BitBlt(windowDc, 0, 0, 1, 1, memory, 0, 0, SRCCOPY));
    EXPECT_TRUE(moved()) << "a bitmap copied in";
    // The bitmap has to leave the context before it can be deleted.
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(window, windowDc);

    ASSERT_TRUE(window::ResizeHeadlessWindow(window, 5, 3));
    EXPECT_TRUE(moved()) << "resized";
    ASSERT_TRUE(MoveWindow(window, 0, 0, 6, 4, FALSE));
    EXPECT_TRUE(moved()) << "resized by its owner";
    DestroyWindow(window);
    // A destroyed window counts 0, whatever it had reached before.
    EXPECT_EQ(window::FrontBufferDrawn(window), 0u);
}

TEST(HeadlessBitmap, KeepsItsPixelsUntilDeleted)
{
    // The count covers the whole process, so the test compares with its starting value instead of
    // 0.
    const std::size_t before = window::LiveBitmapCount();
    const std::uint32_t pixels[2] = {0x80112233u, 0xFF000000u};
    HBITMAP bitmap = CreateBitmap(2, 1, 1, 32, pixels);
    ASSERT_NE(bitmap, nullptr);
    // Only the depth differs from the call above: 24 bits per pixel is refused. The later count of
    // before + 1 shows that the refusal left nothing behind.
    EXPECT_EQ(CreateBitmap(2, 1, 1, 24, pixels), nullptr);
    LONG width = 0, height = 0;
    std::vector<std::uint32_t> read;
    ASSERT_TRUE(window::ReadBitmap(bitmap, width, height, read));
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 1);
    EXPECT_EQ(read, (std::vector<std::uint32_t>{0x80112233u, 0xFF000000u}));
    EXPECT_EQ(window::LiveBitmapCount(), before + 1);
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_FALSE(DeleteObject(bitmap));
    EXPECT_EQ(window::LiveBitmapCount(), before);
}
} // namespace

namespace
{
TEST(HeadlessDeviceContext, BitBltCopiesTheSelectedBitmapToTheWindow)
{
    HWND window = window::CreateHeadlessWindow(4, 3);
    HDC windowDc = GetDC(window);
    EXPECT_EQ(GetDeviceCaps(windowDc, LOGPIXELSX), 96);
    EXPECT_EQ(GetDeviceCaps(windowDc, LOGPIXELSY), 96);
    std::vector<std::uint32_t> pixels(4 * 3);
    // Each pixel carries its own index in the low bits, so a wrong offset in the copy shows up as
    // a wrong value.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = 0xFF000000u + static_cast<std::uint32_t>(i);
    HBITMAP bitmap = CreateBitmap(4, 3, 1, 32, pixels.data());
    HDC memory = CreateCompatibleDC(windowDc);
    HGDIOBJ old = SelectObject(memory, bitmap);
    ASSERT_NE(old, nullptr);
    // A bitmap still selected into a context cannot be deleted. The same call succeeds further
    // down, once the old object is back.
    EXPECT_FALSE(DeleteObject(bitmap));

    ASSERT_TRUE(BitBlt(windowDc, 1, 1, 2, 1, memory, 1, 1, SRCCOPY));
    std::vector<std::uint32_t> expected(12, 0);
    // In rows of 4, the pixel at (1, 1) has index 1 * 4 + 1 = 5. The copy is two wide and one
    // high, so 5 and 6 change and the rest stays 0.
    expected[5] = pixels[5];
    expected[6] = pixels[6];
    EXPECT_EQ(window::ReadFrontBuffer(window), expected);
    // Copying from the window into the memory context is refused.
    EXPECT_FALSE(BitBlt(memory, 0, 0, 1, 1, windowDc, 0, 0, SRCCOPY));

    EXPECT_EQ(SelectObject(memory, old), bitmap);
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_TRUE(DeleteDC(memory));
    EXPECT_EQ(ReleaseDC(window, windowDc), 1);
    DestroyWindow(window);
}
} // namespace

TEST(StaticWindow, OnlyTheStaticClassMakesAWindowOfTheGivenSize)
{
    // STATIC works without being registered, and the border style takes nothing from the 1 by 1
    // client area.
    HWND dummy = CreateWindowExW(0, u"STATIC", u"", WS_POPUP | WS_BORDER | WS_SYSMENU, 0, 0, 1, 1, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(dummy, nullptr);
    RECT client{};
    ASSERT_TRUE(GetClientRect(dummy, &client));
    EXPECT_EQ(client.right, 1);
    EXPECT_EQ(client.bottom, 1);
    EXPECT_TRUE(DestroyWindow(dummy));
    EXPECT_EQ(CreateWindowExW(0, u"BUTTON", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(CreateWindowExW(0, u"STATIC", u"", 0, 0, 0, -1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST(MessageBoxRecord, BoxesAreRecordedInOrderAndTakenOnce)
{
    // Empties the record first, since boxes from tests run earlier would shift the indexes.
    window::TakeMessageBoxes();
    EXPECT_EQ(MessageBoxW(nullptr, u"first", u"Caption", MB_OK), IDOK);
    MessageBoxW(nullptr, u"second", nullptr, MB_OK | MB_ICONWARNING);
    const std::vector<window::RecordedMessageBox> boxes = window::TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, u"first");
    EXPECT_EQ(boxes[0].caption, u"Caption");
    // A null caption is recorded as an empty string.
    EXPECT_EQ(boxes[1].caption, u"");
    EXPECT_EQ(boxes[1].type, MB_OK | MB_ICONWARNING);
    EXPECT_TRUE(window::TakeMessageBoxes().empty());
}
