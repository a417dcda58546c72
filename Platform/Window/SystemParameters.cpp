/*
 * Answers two system settings by copying a record into the caller's buffer: the work area comes
 * from the monitor functions on each call, the icon-title font from constants or from the font
 * SetIconTitleFont stored. Refusals go through Refuse, before anything is written to the output.
 */
#include "Platform/Window/SystemParameters.h"

#include "Platform/Win32/Errors.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

namespace
{
// A face the font catalogue finds through fontconfig on any machine the package builds on.
constexpr char16_t IconTitleFace[] = u"DejaVu Sans";
constexpr LONG IconTitleHeight = -12;
constexpr LONG NormalWeight = 400;

// Guards gIconTitleFont, which a test may set while other threads ask.
std::mutex gParametersLock;
std::optional<LOGFONTW> gIconTitleFont;

BOOL Refuse()
{
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}
} // namespace

BOOL SystemParametersInfoW(UINT action, UINT size, void* output, UINT)
{
    if (output == nullptr)
        return Refuse();
    switch (action)
    {
    case SPI_GETWORKAREA:
    {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        // The primary monitor holds the origin of the desktop, so the point (0, 0) finds it.
        if (!GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info))
            return Refuse();
        std::memcpy(output, &info.rcWork, sizeof info.rcWork);
        return TRUE;
    }
    case SPI_GETICONTITLELOGFONT:
    {
        // Only the font request checks size; the work area ignores it, and callers may pass 0.
        if (size < sizeof(LOGFONTW))
            return Refuse();
        LOGFONTW font{};
        font.lfHeight = IconTitleHeight;
        font.lfWeight = NormalWeight;
        font.lfCharSet = DEFAULT_CHARSET;
        // Copies the terminating zero too.
        std::copy(std::begin(IconTitleFace), std::end(IconTitleFace), font.lfFaceName);
        {
            std::lock_guard hold(gParametersLock);
            // A stored font replaces the whole record, not just the face.
            if (gIconTitleFont)
                font = *gIconTitleFont;
        }
        std::memcpy(output, &font, sizeof font);
        return TRUE;
    }
    default:
        return Refuse();
    }
}

namespace window
{
void SetIconTitleFont(const LOGFONTW* font)
{
    std::lock_guard hold(gParametersLock);
    gIconTitleFont = font != nullptr ? std::optional<LOGFONTW>(*font) : std::nullopt;
}
} // namespace window
