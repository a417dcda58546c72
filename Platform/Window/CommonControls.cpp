/*
 * Implements the progress bar as a window class whose procedure keeps its data in a map beside the
 * window, keyed by handle. A message reads or changes the bar's entry under one lock, and a change
 * of range or position asks for a repaint. WM_PAINT copies the entry out and draws once the lock
 * is released, so painting works on a snapshot. RegisterCommonControls has to run before a bar is
 * created.
 */
#include "Platform/Window/CommonControls.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace
{
struct ProgressState
{
    int low = 0;
    int high = 100;
    int position = 0;
    int step = 10;
};

// Guards every bar's state; never held while another window's procedure runs.
std::mutex gLock;
std::map<HWND, ProgressState> gBars;

// Each end is cut to 16 bits so that a negative bottom cannot spill into the top's half: -10 and
// 50 pack as 0x0032FFF6.
LPARAM PackRange(int low, int high)
{
    return static_cast<LPARAM>((static_cast<std::uint32_t>(high & 0xFFFF) << 16) |
                               static_cast<std::uint32_t>(low & 0xFFFF));
}

void Paint(HWND window, const ProgressState& state)
{
    PAINTSTRUCT paint{};
    const HDC dc = BeginPaint(window, &paint);
    RECT client{};
    GetClientRect(window, &client);
    // An empty or reversed range counts as a span of 1, which keeps the division from dividing by
    // zero. The product comes first because integer division would lose the fraction: 100 columns
    // at 25 of 100 give 100 * 25 / 100 = 25.
    const LONG span = state.high > state.low ? state.high - state.low : 1;
    const LONG filled = client.right * (state.position - state.low) / span;
    const LONG width = std::max<LONG>(client.right, 0);
    const LONG height = std::max<LONG>(client.bottom, 0);
    // The stand-in's GDI draws no brushes here: the pixels are written straight.
    std::vector<std::uint32_t> row(static_cast<std::size_t>(width));
    for (LONG x = 0; x < width; ++x)
        row[static_cast<std::size_t>(x)] = x < filled ? 0xFF06B025u : 0xFFE6E6E6u;
    for (LONG y = 0; y < height; ++y)
        window::WritePixels(window, 0, y, width, 1, reinterpret_cast<const std::uint8_t*>(row.data()), width * 4);
    EndPaint(window, &paint);
    (void)dc;
}

LRESULT ProgressProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    ProgressState painted;
    {
        std::lock_guard hold(gLock);
        if (message == WM_NCDESTROY)
        {
            // The entry goes with the window, so a later window that gets the same handle value
            // starts from the defaults.
            gBars.erase(window);
            return 0;
        }
        // The first message for a window creates its entry, so creation needs no case of its own.
        ProgressState& state = gBars[window];
        // std::clamp needs ordered bounds; a reversed range collapses to its bottom.
        const auto clamp = [&state](int value) { return std::clamp(value, state.low, std::max(state.low, state.high)); };
        LRESULT before = 0;
        bool changed = true;
        switch (message)
        {
        case PBM_SETRANGE:
            before = PackRange(state.low, state.high);
            // Through int16 each word gets its sign back: 0xFFF6 is read as -10.
            state.low = static_cast<std::int16_t>(lParam & 0xFFFF);
            state.high = static_cast<std::int16_t>((lParam >> 16) & 0xFFFF);
            state.position = clamp(state.position);
            break;
        case PBM_SETPOS:
            before = state.position;
            state.position = clamp(static_cast<int>(wParam));
            break;
        case PBM_DELTAPOS:
            before = state.position;
            state.position = clamp(state.position + static_cast<int>(wParam));
            break;
        case PBM_SETSTEP:
            before = state.step;
            state.step = static_cast<int>(wParam);
            changed = false;
            break;
        case PBM_STEPIT:
            before = state.position;
            // With a step of 10, 95 becomes 105, is past 100 and restarts at 0. The clamp after it
            // catches a negative step that fell below the bottom.
            state.position += state.step;
            if (state.position > state.high)
                state.position = state.low;
            state.position = clamp(state.position);
            break;
        case PBM_GETRANGE:
            return wParam != 0 ? state.low : state.high;
        case PBM_GETPOS:
            return state.position;
        case WM_PAINT:
            painted = state;
            changed = false;
            break;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
        }
        if (message != WM_PAINT)
        {
            if (changed)
                InvalidateRect(window, nullptr, FALSE);
            return before;
        }
    }
    Paint(window, painted);
    return 0;
}
} // namespace

namespace window
{
void RegisterCommonControls()
{
    WNDCLASSEXW bar{};
    bar.cbSize = sizeof bar;
    // The filled width depends on the client width, so a resize must repaint the whole bar.
    bar.style = CS_HREDRAW | CS_VREDRAW;
    bar.lpfnWndProc = ProgressProcedure;
    bar.lpszClassName = PROGRESS_CLASSW;
    // A second registration is refused, and the class stays as it was.
    RegisterClassExW(&bar);
}
} // namespace window
