// The image service parts use unless a test installs another: LBitmap with its shared, named
// decodes, its sub-bitmaps and colorizing, drawn through the renderer's DrawBitmap.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/PartBitmap.h"

namespace QV
{
class LBitmap;

class LBitmapPartService final : public IPartBitmapService
{
public:
    ConstRCPtr<IPartBitmap> Load(const WideString& fileName, const RectL& rect) override;
    // Images and masks from another service are not LBitmaps: the result is then null.
    ConstRCPtr<IPartBitmap> ApplyColorizer(const ConstRCPtr<LColorizer>& colorizer, float alpha, SizeT<LONG> size,
                                           const ConstRCPtr<IPartBitmap>& image,
                                           const ConstRCPtr<IPartBitmap>& mask) override;

    // The LBitmap behind a part bitmap of this service; null for any other.
    static ConstRCPtr<LBitmap> BitmapOf(const ConstRCPtr<IPartBitmap>& part);
};
} // namespace QV
