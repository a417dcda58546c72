/*
 * Gives visual parts their images by putting an LBitmap behind the IPartBitmap interface. Loading
 * and colorizing both work on LBitmaps and wrap the result, and BitmapOf goes the other way to
 * unwrap one. A failure travels as null through each step.
 */
#include "Device/ZEDidivuriv/ControlBase/BitmapPartService.h"

#include "Device/ZEDidivuriv/ControlBase/Colorizer.h"
#include "Device/ZEDidivuriv/Renderer/Renderer.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Bitmap.h"

namespace QV
{
namespace
{
class LBitmapPart final : public IPartBitmap
{
public:
    // The bitmap must not be null, since the methods below use it unchecked; Wrap, which creates
    // these objects, sees to that.
    explicit LBitmapPart(ConstRCPtr<LBitmap> bitmap) : mBitmap(std::move(bitmap)) {}

    SizeT<LONG> GetSize() const override { return mBitmap->GetSize(); }
    LColor GetPixel(LONG x, LONG y) const override { return mBitmap->GetPixel(x, y); }
    WideString GetRootName() const override { return mBitmap->GetRootName(); }
    RectL GetRect() const override { return mBitmap->GetRect(); }
    ConstRCPtr<LColorizer> GetColorizer() const override { return mBitmap->GetColorizer(); }
    void Draw(LRenderer& renderer, const RectL& destination, int resizeType) const override
    {
        renderer.DrawBitmap(mBitmap, destination, resizeType);
    }

    const ConstRCPtr<LBitmap>& Bitmap() const { return mBitmap; }

private:
    ConstRCPtr<LBitmap> mBitmap;
};

// Turns a missing bitmap into a missing part, so callers can pass on a failed result directly.
ConstRCPtr<IPartBitmap> Wrap(ConstRCPtr<LBitmap> bitmap)
{
    if (!bitmap)
        return nullptr;
    return RCPtr<IPartBitmap>(new LBitmapPart(std::move(bitmap)));
}
} // namespace

ConstRCPtr<IPartBitmap> LBitmapPartService::Load(const WideString& fileName, const RectL& rect)
{
    const ConstRCPtr<LBitmap> root = LoadBitmapByName(fileName);
    if (!root)
        return nullptr;
    // A rectangle without area means the whole image, so RectL{} loads all of it.
    if (rect.width <= 0 || rect.height <= 0)
        return Wrap(root);
    return Wrap(root->CreateSubBitmap(rect));
}

ConstRCPtr<IPartBitmap> LBitmapPartService::ApplyColorizer(const ConstRCPtr<LColorizer>& colorizer, float alpha,
                                                           SizeT<LONG> size, const ConstRCPtr<IPartBitmap>& image,
                                                           const ConstRCPtr<IPartBitmap>& mask)
{
    const ConstRCPtr<LBitmap> imageBitmap = BitmapOf(image);
    const ConstRCPtr<LBitmap> maskBitmap = BitmapOf(mask);
    // BitmapOf gives null both for an absent image and for one of another service. An absent one
    // is allowed; a foreign one ends the call here.
    if ((image && !imageBitmap) || (mask && !maskBitmap))
        return nullptr;
    return Wrap(LBitmap::ApplyColorizer(colorizer, alpha, size, imageBitmap, maskBitmap));
}

ConstRCPtr<LBitmap> LBitmapPartService::BitmapOf(const ConstRCPtr<IPartBitmap>& part)
{
    // The cast gives null for a null part as well as for one of another class.
    const auto* own = dynamic_cast<const LBitmapPart*>(part.Get());
    return own == nullptr ? nullptr : own->Bitmap();
}
} // namespace QV
