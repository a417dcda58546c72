// The calls visual parts make on images: load a rectangle of a named image, recolour an image or
// a mask, read a pixel, and hand the finished image to a renderer. The bitmap service of the
// renderer track provides them; parts reach them only through these two interfaces.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/System/Color.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Geometry.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

namespace QV
{
class LColorizer;
class LRenderer;

class IPartBitmap : public virtual LRefCountedObject
{
public:
    // Width and height of the bitmap's rectangle.
    virtual SizeT<LONG> GetSize() const = 0;
    // (0, 0, 0, 0) outside the image.
    virtual LColor GetPixel(LONG x, LONG y) const = 0;
    // The name the root image was loaded by; empty for a made bitmap.
    virtual WideString GetRootName() const = 0;
    // The bitmap's rectangle in its root image.
    virtual RectL GetRect() const = 0;
    // The colorizer the bitmap was made with, or none.
    virtual ConstRCPtr<LColorizer> GetColorizer() const = 0;
    // The renderer's DrawBitmap with this bitmap.
    virtual void Draw(LRenderer& renderer, const RectL& destination, int resizeType) const = 0;
};

class IPartBitmapService
{
public:
    // The named image cut to the rectangle (the whole image for a width or height of 0 or less);
    // null when the image cannot be loaded.
    virtual ConstRCPtr<IPartBitmap> Load(const WideString& fileName, const RectL& rect) = 0;
    // The recoloured image or mask, or a filled or gradient bitmap of the size when there is
    // neither. An image and a mask together are refused by a Domain Error.
    virtual ConstRCPtr<IPartBitmap> ApplyColorizer(const ConstRCPtr<LColorizer>& colorizer, float alpha,
                                                   SizeT<LONG> size, const ConstRCPtr<IPartBitmap>& image,
                                                   const ConstRCPtr<IPartBitmap>& mask) = 0;

protected:
    ~IPartBitmapService() = default;
};

// The installed service, else the one over LBitmap. The caller keeps an installed service alive
// while it is installed; installing null goes back to LBitmap.
IPartBitmapService* GetPartBitmapService();
void SetPartBitmapService(IPartBitmapService* service);
} // namespace QV
