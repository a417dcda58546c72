#include "Platform/Window/Window.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

struct HWND__
{
    LONG width = 0;
    LONG height = 0;
    std::vector<std::uint32_t> pixels;
};

namespace
{
std::mutex gLock;
// Guarded by gLock, with every window's contents.
std::map<HWND, std::unique_ptr<HWND__>> gWindows;
std::vector<window::RecordedMessageBox> gMessageBoxes;

HWND__* FindLocked(HWND window)
{
    auto found = gWindows.find(window);
    return found == gWindows.end() ? nullptr : found->second.get();
}
} // namespace

BOOL GetClientRect(HWND window, RECT* rect)
{
    std::lock_guard hold(gLock);
    HWND__* found = FindLocked(window);
    if (found == nullptr || rect == nullptr)
        return FALSE;
    *rect = RECT{0, 0, found->width, found->height};
    return TRUE;
}

BOOL DestroyWindow(HWND window)
{
    std::lock_guard hold(gLock);
    return gWindows.erase(window) == 1 ? TRUE : FALSE;
}

HWND CreateWindowExW(DWORD, LPCWSTR className, LPCWSTR, DWORD, int, int, int width, int height, HWND, HMENU,
                     HINSTANCE, void*)
{
    if (className == nullptr || std::u16string(className) != u"STATIC")
        return nullptr;
    return window::CreateHeadlessWindow(width, height);
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    std::lock_guard hold(gLock);
    gMessageBoxes.push_back({owner, text != nullptr ? text : u"", caption != nullptr ? caption : u"", type});
    return IDOK;
}

namespace window
{
std::vector<RecordedMessageBox> TakeMessageBoxes()
{
    std::lock_guard hold(gLock);
    return std::exchange(gMessageBoxes, {});
}

HWND CreateHeadlessWindow(LONG width, LONG height)
{
    if (width < 0 || height < 0)
        return nullptr;
    auto created = std::make_unique<HWND__>();
    created->width = width;
    created->height = height;
    created->pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    HWND handle = created.get();
    std::lock_guard hold(gLock);
    gWindows.emplace(handle, std::move(created));
    return handle;
}

bool IsWindow(HWND window)
{
    std::lock_guard hold(gLock);
    return FindLocked(window) != nullptr;
}

std::vector<std::uint32_t> ReadFrontBuffer(HWND window)
{
    std::lock_guard hold(gLock);
    HWND__* found = FindLocked(window);
    return found == nullptr ? std::vector<std::uint32_t>() : found->pixels;
}

std::uint32_t FrontBufferPixel(HWND window, LONG x, LONG y)
{
    std::lock_guard hold(gLock);
    HWND__* found = FindLocked(window);
    if (found == nullptr || x < 0 || y < 0 || x >= found->width || y >= found->height)
        return 0;
    return found->pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(found->width) + static_cast<std::size_t>(x)];
}

void WritePixels(HWND window, LONG x, LONG y, LONG width, LONG height, const std::uint8_t* source, LONG sourceStride)
{
    std::lock_guard hold(gLock);
    HWND__* found = FindLocked(window);
    if (found == nullptr || source == nullptr)
        return;
    for (LONG row = std::max<LONG>(0, -y); row < height && y + row < found->height; ++row)
        for (LONG column = std::max<LONG>(0, -x); column < width && x + column < found->width; ++column)
            std::memcpy(&found->pixels[static_cast<std::size_t>(y + row) * static_cast<std::size_t>(found->width) +
                                       static_cast<std::size_t>(x + column)],
                        source + static_cast<std::ptrdiff_t>(row) * sourceStride + column * 4, 4);
}
} // namespace window
