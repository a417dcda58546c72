// The system-wide settings a program reads through SystemParametersInfoW: the work area of the
// primary monitor and the font of icon titles, the one the shell uses for small interface text.
// Any thread.
#pragma once

#include "Platform/Gdi/Gdi.h"
#include "Platform/Window/WindowObjects.h"

constexpr UINT SPI_GETWORKAREA = 0x0030;
constexpr UINT SPI_GETICONTITLELOGFONT = 0x001F;

// SPI_GETWORKAREA fills a RECT with the primary monitor's work area; SPI_GETICONTITLELOGFONT fills
// a LOGFONTW of at least size bytes with "DejaVu Sans", height -12 (9 points at 96 DPI), weight
// 400, unless another font was set. FALSE with ERROR_INVALID_PARAMETER for another setting, a null output or too small a size.
BOOL SystemParametersInfoW(UINT action, UINT size, void* output, UINT flags);

namespace window
{
// The icon-title font SPI_GETICONTITLELOGFONT reports from now on; null brings back the one above.
void SetIconTitleFont(const LOGFONTW* font);
} // namespace window
