/*
 * Gives a layered window its picture from a memory bitmap: the request is checked against the one
 * supported form, the window is placed and sized, and the pixels are copied in. The other two
 * functions serve the same kind of caller, one by describing a bitmap and one by handing out stock
 * object handles.
 */
#include "Platform/Window/LayeredWindows.h"

#include <cstring>
#include <vector>

BOOL UpdateLayeredWindow(HWND window, HDC, const POINT* destination, const SIZE* size, HDC source,
                         const POINT* sourcePoint, COLORREF, const BLENDFUNCTION* blend, DWORD flags)
{
    if ((GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_LAYERED) == 0 || source == nullptr ||
        WindowFromDC(source) != nullptr)
        return FALSE;
    if ((flags & ULW_ALPHA) == 0 || blend == nullptr || blend->BlendOp != AC_SRC_OVER ||
        blend->SourceConstantAlpha != 255 || blend->AlphaFormat != AC_SRC_ALPHA)
        return FALSE;
    RECT rect{};
    GetWindowRect(window, &rect);
    // A missing destination or size keeps the present one: a window from 10,10 to 110,90 given
    // only the size 50 by 50 stays at 10,10.
    const int x = destination != nullptr ? destination->x : rect.left;
    const int y = destination != nullptr ? destination->y : rect.top;
    const int width = size != nullptr ? size->cx : rect.right - rect.left;
    const int height = size != nullptr ? size->cy : rect.bottom - rect.top;
    // Sizing comes before GetDC, so that the copy below goes to a window that already has its new
    // extent.
    if (!SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE))
        return FALSE;
    const HDC target = GetDC(window);
    const BOOL copied = BitBlt(target, 0, 0, width, height, source, sourcePoint != nullptr ? sourcePoint->x : 0,
                               sourcePoint != nullptr ? sourcePoint->y : 0, SRCCOPY);
    ReleaseDC(window, target);
    // The picture is the bitmap's; nothing is left to paint.
    ValidateRect(window, nullptr);
    return copied;
}

int GetObjectW(HGDIOBJ object, int size, void* description)
{
    LONG width = 0;
    LONG height = 0;
    std::vector<std::uint32_t> pixels;
    if (description == nullptr || size < static_cast<int>(sizeof(BITMAP)) ||
        !window::ReadBitmap(static_cast<HBITMAP>(object), width, height, pixels))
        return 0;
    // Rows are 32-bit pixels without padding, so a width of 100 gives 400 bytes. The bits stay
    // null because the pixels read above are a local copy.
    BITMAP bitmap{0, width, height, width * 4, 1, 32, nullptr};
    std::memcpy(description, &bitmap, sizeof bitmap);
    return static_cast<int>(sizeof bitmap);
}

HGDIOBJ GetStockObject(int kind)
{
    // Only the addresses matter: they are distinct, non-null and stable for the life of the
    // process.
    static int tokens[8] = {};
    return kind >= 0 && kind < 8 ? static_cast<HGDIOBJ>(&tokens[kind]) : nullptr;
}
