/*
 * Storage for 8-bit pixel images: a zeroed or copied buffer of rows and a checked way to a pixel.
 */
#include "Device/ZEDidivuriv/Renderer/FontRenderer/GlyphProcessor.h"

#include <algorithm>
#include <cstring>

namespace QV
{
// A stride of 0 is replaced by the width rounded up to 16, so width 17 gives 32. Data, when given,
// must hold stride times height bytes.
LGlyphPixels::LGlyphPixels(LONG width, LONG height, LONG stride, const void* data)
    : mWidth(std::max<LONG>(width, 0)), mHeight(std::max<LONG>(height, 0)),
      mStride(stride != 0 ? stride : (mWidth + 15) / 16 * 16),
      mSize(static_cast<std::size_t>(std::max<LONG>(mStride, 0)) * static_cast<std::size_t>(mHeight)),
      mBytes(new std::uint8_t[mSize > 0 ? mSize : 1]())
{
    if (data != nullptr && mSize > 0)
        std::memcpy(mBytes.get(), data, mSize);
}

std::uint8_t* LGlyphPixels::GetPixelAddress(LONG x, LONG y)
{
    if (x < 0 || y < 0)
        return nullptr;
    const std::size_t at = static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * static_cast<std::size_t>(mStride);
    return at < mSize ? mBytes.get() + at : nullptr;
}
} // namespace QV
