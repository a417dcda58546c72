/*
 * Draws a bitmap into a destination rectangle as textured quads. DrawBitmap looks the texture up
 * in a cache keyed by the bitmap's handle, uploads it when there is none that GL still knows, then
 * picks the quads by resize type: one stretched, one centred, or a grid of tiles. It talks to GL
 * throughout, so it has to run inside a pass, while the context is current.
 */
#include "Device/ZEDidivuriv/Renderer/OpenGL/GLRenderer.h"

#include "Device/ZEDidivuriv/ObjectBase/Exceptions.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Bitmap.h"

#include <algorithm>

namespace QV
{
// Parts cut from one image have the image's handle, so they share its texture and differ only in
// the source rectangle drawn. No bitmap gives 0.
std::uintptr_t LGLRenderer::BitmapKey(const ConstRCPtr<LBitmap>& bitmap)
{
    return bitmap ? bitmap->GetHandle() : 0;
}

void LGLRenderer::DrawBitmap(const ConstRCPtr<LBitmap>& bitmap, const RectL& destination, int resizeType)
{
    if (!bitmap)
        VerifySucceeded(E_INVALIDARG);
    // A bitmap whose image could not be read has nothing to show.
    if (bitmap->GetSourceImage() == nullptr)
        return;
    const RectL source = bitmap->GetRect();
    // A reference into the cache: assigning to it below is what stores the new texture.
    RCPtr<LGLTexture>& slot = mBitmapTextureCache->Get(bitmap, false);
    if (!slot || slot->name == LGLTexture::NoName || !glIsTexture(slot->name))
    {
        // Filled before it goes into the slot, so an upload that raises leaves the slot as it was.
        RCPtr<LGLTexture> texture(new LGLTexture);
        texture->UploadBitmap(bitmap);
        DrainGLErrors();
        slot = texture;
    }
    LGLTexture& texture = *slot;
    // White keeps the image's own colours and the alpha carries the opacity, so one cached texture
    // serves every opacity.
    glColor4f(1, 1, 1, GetOpacity());
    const float x = static_cast<float>(destination.x);
    const float y = static_cast<float>(destination.y);
    const float width = static_cast<float>(destination.width);
    const float height = static_cast<float>(destination.height);
    // At equal sizes all types would give the same picture, so the type is not looked at, not even
    // one that raises below.
    if (destination.width == source.width && destination.height == source.height)
        resizeType = ResizeStretch;
    switch (resizeType)
    {
    case ResizeStretch:
        DrawTextureQuad(texture, source, x, y, x + width, y + height);
        return;
    case ResizeTile:
        // A source without area would never advance across the destination.
        if (destination.width <= 0 || source.width <= 0 || source.height <= 0)
            return;
        // The last column and row are cut at the destination, with the same part of the source, so
        // that a tiling never covers what lies beside it.
        for (LONG tx = destination.x; tx < destination.x + destination.width; tx += source.width)
            for (LONG ty = destination.y; ty < destination.y + destination.height; ty += source.height)
            {
                // A 10-pixel source across 25 pixels starts at 0, 10 and 20 with widths 10, 10 and
                // 5.
                const LONG w = std::min(source.width, destination.x + destination.width - tx);
                const LONG h = std::min(source.height, destination.y + destination.height - ty);
                DrawTextureQuad(texture, RectL{source.x, source.y, w, h}, static_cast<float>(tx),
                                static_cast<float>(ty), static_cast<float>(tx + w), static_cast<float>(ty + h));
            }
        return;
    case ResizeCenter:
    {
        // Halved as integers to stay on whole pixels. A 40-pixel source centred on 20 pixels at x
        // = 40 starts at 30 and sticks out 10 on each side.
        const float cx = static_cast<float>(destination.x + (destination.width - source.width) / 2);
        const float cy = static_cast<float>(destination.y + (destination.height - source.height) / 2);
        DrawTextureQuad(texture, source, cx, cy, cx + static_cast<float>(source.width),
                        cy + static_cast<float>(source.height));
        return;
    }
    default:
        ThrowLogicErrorString(ErrorText(ErrorKind::LogicError, "Invalid ResizeType passed to DrawBitmap!"));
    }
}

} // namespace QV
