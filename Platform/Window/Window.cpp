/*
 * Keeps the tables of windows and bitmaps behind one lock and carries pixels between them: a
 * bitmap is created, selected into a memory context and copied by BitBlt into a window's pixels,
 * which the read functions then copy out. Helpers whose names end in Locked expect the caller to
 * hold that lock already; the public functions take it themselves. Message boxes pass through the
 * same lock to be recorded and to pick up a scripted answer, but their callbacks run after it is
 * released. A handle is the address of its table object, so it must be looked up before it is
 * used.
 */
#include "Platform/Window/Window.h"

#include "Platform/Win32/Threads.h"
#include "Platform/Window/WindowInternal.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

struct HBITMAP__
{
    LONG width = 0;
    LONG height = 0;
    std::vector<std::uint32_t> pixels;
};

namespace
{
// Not recursive: code holding it must not call a function here that takes it again, such as
// IsWindow or GetClientRect, or the thread locks up.
std::mutex gWindowsLock;
// Guarded by gWindowsLock, with every window's and bitmap's contents.
std::map<HWND, std::unique_ptr<HWND__>> gWindows;
std::vector<HWND> gTopLevel;
// Owns the bitmaps; the key is the address of the object it maps to, so a handle stays good until
// its entry is erased.
std::map<HBITMAP, std::unique_ptr<HBITMAP__>> gBitmaps;
// The bitmaps selected into memory device contexts; a context holding the stock bitmap has none.
std::map<HDC, HBITMAP> gSelections;
std::vector<window::RecordedMessageBox> gMessageBoxes;
// Taken from the front, one for each box, whatever the box's type.
std::deque<int> gMessageBoxAnswers;
// This and the presenter are copied out under the lock and called without it.
std::function<void(const window::RecordedMessageBox&)> gMessageBoxSink;
std::function<int(const window::RecordedMessageBox&)> gMessageBoxPresenter;
// Atomic because MessageBoxW reads it after letting go of the lock.
std::atomic<bool> gProgramEnding{false};

// What a memory context holds when gSelections has no entry for it. It is never put in gBitmaps,
// so DeleteObject and ReadBitmap refuse it.
HBITMAP StockBitmap()
{
    static HBITMAP__ stock{1, 1, {0}};
    return &stock;
}

} // namespace

namespace window::detail
{
std::mutex& WindowLock()
{
    return gWindowsLock;
}

// The pointer is good only while the lock is held, since another thread may erase the window
// afterwards.
HWND__* FindLocked(HWND window)
{
    auto found = gWindows.find(window);
    return found == gWindows.end() ? nullptr : found->second.get();
}

std::vector<HWND>& TopLevelLocked()
{
    return gTopLevel;
}

// A copy in order of handle address, not z-order, so the caller may change the table while walking
// it.
std::vector<HWND> AllLocked()
{
    std::vector<HWND> all;
    for (const auto& entry : gWindows)
        all.push_back(entry.first);
    return all;
}

// Frees the window object, so pointers from FindLocked to it end here. A parent's list of children
// is not touched; the caller removes the window from it first.
void EraseLocked(HWND window)
{
    gTopLevel.erase(std::remove(gTopLevel.begin(), gTopLevel.end(), window), gTopLevel.end());
    gWindows.erase(window);
}

// Must run on the thread that is to own the window, as the calling thread's id is stored in it.
HWND InsertLocked(std::unique_ptr<HWND__> created)
{
    static std::uint64_t lastSerial = 0;
    HWND handle = created.get();
    created->threadId = GetCurrentThreadId();
    // Counts from 1, which leaves 0 to mean no window.
    created->serial = ++lastSerial;
    gWindows.emplace(handle, std::move(created));
    return handle;
}
} // namespace window::detail

using window::detail::FindLocked;

namespace window
{
std::uint64_t WindowSerial(HWND window)
{
    std::lock_guard hold(gWindowsLock);
    HWND__* found = FindLocked(window);
    return found == nullptr ? 0 : found->serial;
}

int GetWindowPixelFormat(HWND window)
{
    std::lock_guard hold(gWindowsLock);
    HWND__* found = FindLocked(window);
    return found == nullptr ? 0 : found->pixelFormat;
}

// Giving the same format again succeeds: after 3, another 3 answers TRUE and 5 answers FALSE.
BOOL SetWindowPixelFormat(HWND window, int format)
{
    std::lock_guard hold(gWindowsLock);
    HWND__* found = FindLocked(window);
    if (found == nullptr || (found->pixelFormat != 0 && found->pixelFormat != format))
        return FALSE;
    found->pixelFormat = format;
    return TRUE;
}

// Shared ownership lets a holder go on using the buffer after the window has been erased.
std::shared_ptr<std::vector<std::uint32_t>> GetWindowBackBuffer(HWND window)
{
    std::lock_guard hold(gWindowsLock);
    HWND__* found = FindLocked(window);
    if (found == nullptr)
        return nullptr;
    if (!found->backBuffer)
        found->backBuffer = std::make_shared<std::vector<std::uint32_t>>();
    return found->backBuffer;
}
} // namespace window

BOOL GetClientRect(HWND window, RECT* rect)
{
    std::lock_guard hold(gWindowsLock);
    HWND__* found = FindLocked(window);
    if (found == nullptr || rect == nullptr)
        return FALSE;
    *rect = RECT{0, 0, found->width, found->height};
    return TRUE;
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits)
{
    if (width < 0 || height < 0 || planes != 1 || bitsPerPixel != 32)
        return nullptr;
    auto bitmap = std::make_unique<HBITMAP__>();
    bitmap->width = width;
    bitmap->height = height;
    // Widened before multiplying, so the product is not worked out in int. A zero side is allowed
    // and gives a bitmap with no pixels.
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (bits != nullptr)
    {
        const auto* from = static_cast<const std::uint32_t*>(bits);
        // Reads width x height whole pixels: a 3 x 2 bitmap takes 6 of them, 24 bytes, with no
        // padding between rows.
        bitmap->pixels.assign(from, from + count);
    }
    else
        bitmap->pixels.assign(count, 0);
    HBITMAP handle = bitmap.get();
    std::lock_guard hold(gWindowsLock);
    gBitmaps.emplace(handle, std::move(bitmap));
    return handle;
}

BOOL DeleteObject(HGDIOBJ object)
{
    std::lock_guard hold(gWindowsLock);
    // A selected bitmap must stay in the table, because BitBlt looks it up there by the handle in
    // gSelections.
    for (const auto& [dc, selected] : gSelections)
        if (selected == object)
            return FALSE;
    return gBitmaps.erase(static_cast<HBITMAP>(object)) == 1 ? TRUE : FALSE;
}

int GetDeviceCaps(HDC dc, int index)
{
    if (dc == nullptr)
        return 0;
    switch (index)
    {
    case LOGPIXELSX:
    case LOGPIXELSY:
        return 96;
    case BITSPIXEL:
        return 32;
    default:
        return 0;
    }
}

// The context passed in has no influence on the one made.
HDC CreateCompatibleDC(HDC dc)
{
    HDC memory = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
    if (memory != nullptr)
    {
        // A context the GDI stand-in freed may come back at the same address.
        std::lock_guard hold(gWindowsLock);
        // Otherwise the new context would seem to hold the bitmap of the earlier one instead of
        // the stock bitmap.
        gSelections.erase(memory);
    }
    return memory;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object)
{
    // A context that belongs to a window is refused; only memory contexts hold bitmaps.
    if (dc == nullptr || WindowFromDC(dc) != nullptr || object == nullptr)
        return nullptr;
    std::lock_guard hold(gWindowsLock);
    const auto bitmap = static_cast<HBITMAP>(object);
    if (bitmap != StockBitmap() && gBitmaps.count(bitmap) == 0)
        return nullptr;
    const auto held = gSelections.find(dc);
    HBITMAP previous = held == gSelections.end() ? StockBitmap() : held->second;
    // The stock bitmap is stored as the absence of an entry. Removing the entry is also what lets
    // DeleteObject accept the bitmap held before.
    if (bitmap == StockBitmap())
        gSelections.erase(dc);
    else
        gSelections[dc] = bitmap;
    return previous;
}

BOOL BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop)
{
    if (destination == nullptr || source == nullptr || rop != SRCCOPY || WindowFromDC(destination) == nullptr ||
        width < 0 || height < 0)
        return FALSE;
    std::lock_guard hold(gWindowsLock);
    HWND__* window = FindLocked(WindowFromDC(destination));
    // No entry means the source still holds the stock bitmap, and the copy is refused.
    const auto selected = gSelections.find(source);
    if (window == nullptr || selected == gSelections.end())
        return FALSE;
    // The lookup cannot fail: SelectObject stores only bitmaps in the table, and DeleteObject
    // keeps those that are selected.
    const HBITMAP__& bitmap = *gBitmaps.at(selected->second);
    // Counted even when clipping then leaves nothing to copy.
    ++window->drawn;
    for (int row = 0; row < height; ++row)
    {
        const int from = sourceY + row;
        const int to = y + row;
        if (from < 0 || from >= bitmap.height || to < 0 || to >= window->height)
            continue;
        for (int column = 0; column < width; ++column)
        {
            // Both sides move together, so clipping one never shifts the picture: with x = -2 and
            // sourceX = 0, columns 0 and 1 are skipped and column 2 of the bitmap lands at window
            // column 0.
            const int fromX = sourceX + column;
            const int toX = x + column;
            if (fromX < 0 || fromX >= bitmap.width || toX < 0 || toX >= window->width)
                continue;
            window->pixels[static_cast<std::size_t>(to) * static_cast<std::size_t>(window->width) +
                           static_cast<std::size_t>(toX)] =
                bitmap.pixels[static_cast<std::size_t>(from) * static_cast<std::size_t>(bitmap.width) +
                              static_cast<std::size_t>(fromX)];
        }
    }
    return TRUE;
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    window::RecordedMessageBox box{owner, text != nullptr ? text : u"", caption != nullptr ? caption : u"", type};
    std::function<void(const window::RecordedMessageBox&)> sink;
    std::function<int(const window::RecordedMessageBox&)> presenter;
    {
        std::lock_guard hold(gWindowsLock);
        // Recorded before an answer is chosen, so the record keeps answer 0.
        gMessageBoxes.push_back(box);
        // Copies, so that the callbacks run unlocked and may themselves call functions that take
        // the lock.
        sink = gMessageBoxSink;
        presenter = gMessageBoxPresenter;
        if (!gMessageBoxAnswers.empty())
        {
            // A scripted 0 is used up but counts as no answer, and the choices below go on.
            box.answer = gMessageBoxAnswers.front();
            gMessageBoxAnswers.pop_front();
        }
    }
    // Ending, no one is there to choose: the box takes what the program proposes.
    if (box.answer == 0 && gProgramEnding)
        box.answer = window::MessageBoxDefaultAnswer(type);
    // Only a non-zero answer from the presenter counts as shown; a scripted, default or fallback
    // answer still goes to the sink.
    bool shown = false;
    if (box.answer == 0 && presenter)
    {
        box.answer = presenter(box);
        shown = box.answer != 0;
    }
    // Applies to any type, so even a Yes/No box can answer IDOK here.
    if (box.answer == 0)
        box.answer = IDOK;
    if (!shown && sink)
        sink(box);
    return box.answer;
}

namespace window
{
std::vector<RecordedMessageBox> TakeMessageBoxes()
{
    std::lock_guard hold(gWindowsLock);
    // Taken and emptied in one step under the lock, so a box shown meanwhile falls into this batch
    // or the next, never into neither.
    return std::exchange(gMessageBoxes, {});
}

void ScriptMessageBoxAnswer(int answer)
{
    std::lock_guard hold(gWindowsLock);
    gMessageBoxAnswers.push_back(answer);
}

// A box already in progress may still call the sink it copied before the change, so what the old
// sink uses must outlive that call. The same holds for the presenter.
void SetMessageBoxSink(std::function<void(const RecordedMessageBox&)> sink)
{
    std::lock_guard hold(gWindowsLock);
    gMessageBoxSink = std::move(sink);
}

void SetMessageBoxPresenter(std::function<int(const RecordedMessageBox&)> presenter)
{
    std::lock_guard hold(gWindowsLock);
    gMessageBoxPresenter = std::move(presenter);
}

void SetProgramEnding(bool ending)
{
    gProgramEnding = ending;
}

bool IsProgramEnding()
{
    return gProgramEnding;
}

// Never empty, which the two functions below rely on. MB_OK and unknown types both get the single
// OK button.
std::vector<int> MessageBoxButtons(UINT type)
{
    switch (type & MB_TYPEMASK)
    {
    case MB_OKCANCEL:
        return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
        return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
        return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
        return {IDYES, IDNO};
    case MB_RETRYCANCEL:
        return {IDRETRY, IDCANCEL};
    default:
        return {IDOK};
    }
}

int MessageBoxDefaultAnswer(UINT type)
{
    const std::vector<int> buttons = MessageBoxButtons(type);
    // The default button's number sits in bits 8 to 11. MB_YESNO with MB_DEFBUTTON2 is 0x104,
    // giving index 1 and IDNO; MB_OKCANCEL with MB_DEFBUTTON3 gives index 2, past the end, and
    // falls back to IDOK.
    const size_t index = (type & MB_DEFMASK) >> 8;
    return buttons[index < buttons.size() ? index : 0];
}

int MessageBoxLeftAnswer(UINT type)
{
    const std::vector<int> buttons = MessageBoxButtons(type);
    // The order decides: Yes/No/Cancel gives Cancel, Yes/No gives No, and Abort/Retry/Ignore gives
    // Abort.
    for (const int answer : {IDCANCEL, IDNO, IDOK, IDABORT})
        if (std::find(buttons.begin(), buttons.end(), answer) != buttons.end())
            return answer;
    return buttons.front();
}

std::size_t DropMessageBoxAnswers()
{
    std::lock_guard hold(gWindowsLock);
    return std::exchange(gMessageBoxAnswers, {}).size();
}

// Sends no WM_CREATE and runs no hook, unlike CreateWindowExW. The window starts without
// WS_VISIBLE and at the bottom of the top-level order.
HWND CreateHeadlessWindow(LONG width, LONG height)
{
    if (width < 0 || height < 0)
        return nullptr;
    auto created = std::make_unique<HWND__>();
    created->width = width;
    created->height = height;
    created->pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    created->className = u"STATIC";
    created->procedure = DefWindowProcW;
    // Done before the window enters the table, so no other thread can find it while its thread's
    // queue is still untied.
    window::detail::AttachQueue();
    std::lock_guard hold(gWindowsLock);
    HWND handle = window::detail::InsertLocked(std::move(created));
    gTopLevel.push_back(handle);
    return handle;
}

BOOL ResizeHeadlessWindow(HWND window, LONG width, LONG height)
{
    std::lock_guard hold(gWindowsLock);
    HWND__* found = FindLocked(window);
    if (found == nullptr || width < 0 || height < 0)
        return FALSE;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    // Copied row by row because the row length changes: from 4 x 3 to 6 x 2, rows 0 and 1 keep 4
    // pixels each, and row 1 moves from offset 4 to offset 6.
    const LONG keepWidth = std::min(width, found->width);
    for (LONG y = 0; y < std::min(height, found->height); ++y)
        std::copy_n(found->pixels.begin() + static_cast<std::ptrdiff_t>(y) * found->width, keepWidth,
                    pixels.begin() + static_cast<std::ptrdiff_t>(y) * width);
    found->width = width;
    found->height = height;
    found->pixels = std::move(pixels);
    ++found->drawn;
    return TRUE;
}

bool IsWindow(HWND window)
{
    std::lock_guard hold(gWindowsLock);
    return FindLocked(window) != nullptr;
}

std::vector<std::uint32_t> ReadFrontBuffer(HWND window)
{
    std::lock_guard hold(gWindowsLock);
    HWND__* found = FindLocked(window);
    return found == nullptr ? std::vector<std::uint32_t>{} : found->pixels;
}

// A window from CreateHeadlessWindow also answers 0 until something is drawn or it is resized.
std::uint64_t FrontBufferDrawn(HWND window)
{
    std::lock_guard hold(gWindowsLock);
    HWND__* found = FindLocked(window);
    return found == nullptr ? 0 : found->drawn;
}

std::uint32_t FrontBufferPixel(HWND window, LONG x, LONG y)
{
    std::lock_guard hold(gWindowsLock);
    HWND__* found = FindLocked(window);
    if (found == nullptr || x < 0 || y < 0 || x >= found->width || y >= found->height)
        return 0;
    return found->pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(found->width) + static_cast<std::size_t>(x)];
}

void WritePixels(HWND window, LONG x, LONG y, LONG width, LONG height, const std::uint8_t* source, LONG sourceStride)
{
    std::lock_guard hold(gWindowsLock);
    HWND__* found = FindLocked(window);
    if (found == nullptr || source == nullptr)
        return;
    // The rectangle is cut to the client area first, so the loops need no checks. With x = -2 and
    // width 5, columns 0 to 2 are written at most.
    const LONG left = std::max<LONG>(x, 0);
    const LONG top = std::max<LONG>(y, 0);
    const LONG right = std::min<LONG>(found->width, x + width);
    const LONG bottom = std::min<LONG>(found->height, y + height);
    ++found->drawn;
    for (LONG row = top; row < bottom; ++row)
    {
        // Skips the source rows and pixels that were cut off: for x = -2 reading starts 8 bytes
        // into the row.
        const std::uint8_t* from = source + static_cast<std::ptrdiff_t>(row - y) * sourceStride +
                                   static_cast<std::ptrdiff_t>(left - x) * 4;
        for (LONG column = left; column < right; ++column, from += 4)
        {
            std::uint32_t value;
            // The source bytes need not be aligned for a 32-bit read.
            std::memcpy(&value, from, 4);
            found->pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(found->width) +
                          static_cast<std::size_t>(column)] = value;
        }
    }
}

// On false the output arguments are left as they were.
bool ReadBitmap(HBITMAP bitmap, LONG& width, LONG& height, std::vector<std::uint32_t>& pixels)
{
    std::lock_guard hold(gWindowsLock);
    auto found = gBitmaps.find(bitmap);
    if (found == gBitmaps.end())
        return false;
    width = found->second->width;
    height = found->second->height;
    pixels = found->second->pixels;
    return true;
}

std::size_t LiveBitmapCount()
{
    std::lock_guard hold(gWindowsLock);
    return gBitmaps.size();
}
} // namespace window
