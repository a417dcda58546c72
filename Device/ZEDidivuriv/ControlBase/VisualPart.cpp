/*
 * Turns a visual part description into something that can be painted and hit tested. Create loads
 * the image and mask, and the constructor merges them with the colorizer into one bitmap, or
 * leaves a plain colour to be filled at draw time. Draw and the GetColorAtPoint overloads then
 * read that fixed state; the overload with a drawn size maps the point back to source pixels by
 * resize mode and ends in the whole-pixel one. Part and description hold each other, a cycle that
 * ReleaseInternalReferences opens.
 */
#include "Device/ZEDidivuriv/ControlBase/VisualPart.h"

#include "Device/ZEDidivuriv/ControlBase/VisualPartDescriptor.h"
#include "Device/ZEDidivuriv/Renderer/Renderer.h"
#include "Device/ZEDidivuriv/System/DebugStream.h"

#include <algorithm>
#include <cmath>

namespace QV
{
namespace
{
constexpr float SizeTolerance = 1.1920928955078125e-06f;
constexpr float FloatLimit = 8388608.0f;

// Floors with a tolerance of one float rounding step, so that 2.9999998 counts as 3.
double FloorTolerant(double value)
{
    constexpr double Epsilon = 1.1920929e-07;
    if (value >= 0)
        return std::trunc(value + value * Epsilon);
    // trunc goes toward zero, so a negative value is first moved down by one: -2.5 becomes about
    // -3.5 and gives -3, while -3 becomes slightly more than -4 and stays -3.
    return std::trunc(value - (value * Epsilon + 1));
}

LONG RoundToLong(double value)
{
    return static_cast<LONG>(RoundHalfAway(value));
}
} // namespace

RCPtr<LVisualPart> LVisualPart::Create(const ConstRCPtr<LVisualPartDescriptor>& description)
{
    if (!description)
        return nullptr;
    // The description keeps this bitmap for later calls; the mask is held by the part alone.
    const ConstRCPtr<IPartBitmap> bitmap = description->LoadSourceBitmap();
    const ConstRCPtr<IPartBitmap> mask = ImageRef::LoadBitmap(description->GetMask());
    RCPtr<LVisualPart> part(new LVisualPart(description->GetName(), bitmap, description->GetResizeMode(),
                                            description->GetColorizer(),
                                            {description->GetWidth(), description->GetHeight()},
                                            description->GetAlphaModifier(), mask));
    // Keeps the description alive as long as the part, and lets the part find the cache that has
    // to drop it.
    part->mOwner = description;
    return part;
}

LVisualPart::LVisualPart(const WideString& name, const ConstRCPtr<IPartBitmap>& bitmap, LONG resizeMode,
                         const ConstRCPtr<LColorizer>& colorizer, SizeT<LONG> size, float alphaModifier,
                         const ConstRCPtr<IPartBitmap>& mask)
    : mName(name), mBitmap(bitmap), mWidth(size.width), mHeight(size.height), mResizeMode(resizeMode),
      mColorizer(colorizer), mAlphaModifier(alphaModifier), mMask(mask)
{
    // The size of the loaded bitmap replaces the described one, and the colorizer below works at
    // that size.
    if (mBitmap)
    {
        const SizeT<LONG> natural = mBitmap->GetSize();
        mWidth = natural.width;
        mHeight = natural.height;
    }
    // A solid colour with neither image nor mask stays without a bitmap. Any other colorizer is
    // worked into a bitmap once, here; without a service the part then has no bitmap, even if its
    // image had loaded.
    if (mColorizer && (mBitmap || mMask || mColorizer->GetType() != LColorizer::Solid))
    {
        IPartBitmapService* service = GetPartBitmapService();
        mBitmap = service != nullptr
                      ? service->ApplyColorizer(mColorizer, mAlphaModifier, {mWidth, mHeight}, mBitmap, mMask)
                      : ConstRCPtr<IPartBitmap>();
    }
}

LColor LVisualPart::FillColor() const
{
    // Needs a colorizer; both callers test for one first.
    LColor color = mColorizer->GetColor();
    color.alpha *= mAlphaModifier;
    return color;
}

int LVisualPart::Draw(LRenderer& renderer, float width, float height) const
{
    const LONG w = RoundToLong(width);
    const LONG h = RoundToLong(height);
    // The bitmap goes first because the colorizer, if there is one, is already worked into it.
    if (mBitmap)
    {
        mBitmap->Draw(renderer, RectL{0, 0, w, h}, mResizeMode);
        return 0;
    }
    if (mColorizer)
    {
        const LColor color = FillColor();
        // Written as a negation so that a NaN alpha paints nothing, just as zero and negative ones
        // do.
        if (!(color.alpha > 0))
            return 0;
        // A part larger than the area starts at a negative offset: 80 wide in 50 starts at -15.
        if (mResizeMode == LVisualPartDescriptor::Center)
            renderer.FillRect(RectL{(w - mWidth) / 2, (h - mHeight) / 2, mWidth, mHeight}, color, true);
        else
            renderer.FillRect(RectL{0, 0, w, h}, color, true);
        return 0;
    }
    // An image that did not load leaves nothing to paint; a window must still paint the rest.
    if (!mReportedNothingToDraw)
    {
        mReportedNothingToDraw = true;
        DebugOut() << "Visual part \"" << mName.ToNarrow().GetBuffer() << "\" has no image and no colour; not drawn."
                   << std::endl;
    }
    return 0;
}

ULONG LVisualPart::GetColorAtPoint(LONG x, LONG y) const
{
    // Callers may pass points outside the part: the mapping overload counts on this check for
    // borders and for centred parts.
    if (x < 0 || x >= mWidth || y < 0 || y >= mHeight)
        return NoPixel;
    if (mBitmap)
        return mBitmap->GetPixel(x, y).ToPacked();
    if (!mColorizer)
        return NoPixel; // an image that did not load has no pixels
    // Reached without a bitmap only. A gradient gets here when the constructor could not obtain
    // one, and it has no single colour to answer with.
    switch (mColorizer->GetType())
    {
    case LColorizer::Solid:
        return FillColor().ToPacked();
    case LColorizer::LinearGradient:
        ThrowRuntimeErrorString(ErrorText(ErrorKind::RuntimeError, "Linear gradient hit testing"));
    default:
        ThrowRuntimeErrorString(ErrorText(ErrorKind::RuntimeError, "Radial gradient hit testing"));
    }
}

// Searches a block of source pixels, column by column, for the first that is not fully
// transparent, so that a fine detail of a shrunken part can still be hit. If there is none, the
// last colour looked at comes back with alpha 0; an empty block gives NoPixel.
ULONG LVisualPart::SampleBlock(double x, double y, double width, double height) const
{
    if (width < 0)
    {
        x += width;
        width = -width;
    }
    if (height < 0)
    {
        y += height;
        height = -height;
    }
    const LONG left = static_cast<LONG>(FloorTolerant(x));
    const LONG top = static_cast<LONG>(FloorTolerant(y));
    const LONG right = static_cast<LONG>(FloorTolerant(x + width));
    const LONG bottom = static_cast<LONG>(FloorTolerant(y + height));
    ULONG color = NoPixel;
    for (LONG column = left; column < right; ++column)
        for (LONG row = top; row < bottom; ++row)
        {
            color = GetColorAtPoint(column, row);
            if ((color >> 24) != 0)
                return color;
        }
    return color & 0x00FFFFFF;
}

ULONG LVisualPart::GetColorAtPoint(float px, float py, float dw, float dh) const
{
    // Within 8388608, 2 to the 23rd, a float holds each whole number exactly.
    const float W = std::clamp(static_cast<float>(mWidth), -FloatLimit, FloatLimit);
    const float H = std::clamp(static_cast<float>(mHeight), -FloatLimit, FloatLimit);
    // At its own size the part needs no mapping, whatever the resize mode.
    if (std::fabs(dw - W) < SizeTolerance && std::fabs(dh - H) < SizeTolerance)
        return GetColorAtPoint(RoundToLong(px), RoundToLong(py));
    // From here on the drawn size is above zero, so the divisions below are sound, and the point
    // is not negative, so the tile remainders are not either.
    if (px < 0 || px >= dw || py < 0 || py >= dh)
        return NoPixel;

    // Scales each axis on its own. Enlarged from 10 to 40, x 39 reads column 9 (9.75 cut off);
    // shrunk from 40 to 20, x 3 covers columns 6 and 7.
    auto stretch = [&]() -> ULONG {
        const float rx = W / dw;
        const float ry = H / dh;
        if (dw >= W && dh >= H)
            return GetColorAtPoint(static_cast<LONG>(rx * px), static_cast<LONG>(ry * py));
        return SampleBlock(FloorTolerant(rx * px), FloorTolerant(ry * py), std::max(1.0f, rx), std::max(1.0f, ry));
    };

    switch (mResizeMode)
    {
    case LVisualPartDescriptor::Stretch:
        return stretch();
    case LVisualPartDescriptor::Tile:
    {
        const int tileWidth = static_cast<int>(W + 0.5f);
        const int tileHeight = static_cast<int>(H + 0.5f);
        // A part of no size has nothing to repeat.
        if (tileWidth == 0 || tileHeight == 0)
            return NoPixel;
        // With tiles 16 wide, x 35 falls into the third tile at column 3.
        return GetColorAtPoint(static_cast<int>(px + 0.5f) % tileWidth, static_cast<int>(py + 0.5f) % tileHeight);
    }
    case LVisualPartDescriptor::Center:
        // A part 20 wide in 50 starts at 15: x 18 reads column 3, and x 10 gives -5, which is
        // outside.
        return GetColorAtPoint(RoundToLong(px - (dw - W) * 0.5f), RoundToLong(py - (dh - H) * 0.5f));
    case LVisualPartDescriptor::Fit:
    {
        // Cross multiplied proportions: when they agree there is no border, and stretching gives
        // the same picture.
        if (H * dw == W * dh)
            return stretch();
        // The axis with the larger ratio fills its side and the other gets a border on both ends.
        // For 100 by 50 in 200 by 200 the ratios are 0.5 and 0.25, so scale is 0.5 and offsetY 25:
        // the point (40, 60) reads pixel (20, 5), and y 20 gives -15, in the border.
        const float rx = W / dw;
        const float ry = H / dh;
        float scale = ry;
        float offsetX = (dw * ry - W) * 0.5f;
        float offsetY = 0;
        if (rx > ry)
        {
            scale = rx;
            offsetX = 0;
            offsetY = (dh * rx - H) * 0.5f;
        }
        const float sourceX = scale * px - offsetX;
        const float sourceY = scale * py - offsetY;
        if (scale <= 1)
            return GetColorAtPoint(static_cast<LONG>(sourceX), static_cast<LONG>(sourceY));
        return SampleBlock(FloorTolerant(sourceX), FloorTolerant(sourceY), std::max(1.0f, scale),
                           std::max(1.0f, scale));
    }
    default:
        ThrowRuntimeErrorString(ErrorText(ErrorKind::RuntimeError, "Invalid resize mode"));
    }
}

HRESULT LVisualPart::ReleaseInternalReferences()
{
    if (GetInternalRefCount() == 0)
        return 1;
    // This may drop the last reference to the part, so no member is used after it.
    if (mOwner)
        mOwner->ReleaseCachedPart(*this);
    return 0;
}
} // namespace QV
