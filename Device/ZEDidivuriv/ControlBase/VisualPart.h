// The drawable form of a visual part description: its image rectangle already recoloured and
// masked, or a plain colour, drawn into any size by its resize mode, and asked for the colour of
// the pixel it draws at a point so that controls can let clicks on transparent pixels through.
// User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/Colorizer.h"
#include "Device/ZEDidivuriv/ControlBase/PartBitmap.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

namespace QV
{
class LRenderer;
class LVisualPartDescriptor;

class LVisualPart : public virtual LRefCountedObject
{
public:
    // The packed colour where there is no pixel: white at alpha 0.
    static constexpr ULONG NoPixel = 0x00FFFFFF;

    // Null for a null description.
    static RCPtr<LVisualPart> Create(const ConstRCPtr<LVisualPartDescriptor>& description);

    // Colorizes the bitmap, or fills one, unless a solid colorizer alone can paint the part.
    LVisualPart(const WideString& name, const ConstRCPtr<IPartBitmap>& bitmap, LONG resizeMode,
                const ConstRCPtr<LColorizer>& colorizer, SizeT<LONG> size, float alphaModifier,
                const ConstRCPtr<IPartBitmap>& mask);

    // Into (0, 0, width, height) of the renderer's current state; answers 0.
    virtual int Draw(LRenderer& renderer, float width, float height) const;

    ULONG GetColorAtPoint(LONG x, LONG y) const;
    // The pixel drawn at the point when the part is drawn at the size.
    ULONG GetColorAtPoint(float x, float y, float width, float height) const;

    // Lets the description's cache go when the last outside holder does.
    HRESULT ReleaseInternalReferences() override;

    const WideString& GetName() const { return mName; }
    const ConstRCPtr<IPartBitmap>& GetBitmap() const { return mBitmap; }
    LONG GetWidth() const { return mWidth; }
    LONG GetHeight() const { return mHeight; }
    LONG GetResizeMode() const { return mResizeMode; }
    const ConstRCPtr<LColorizer>& GetColorizer() const { return mColorizer; }
    float GetAlphaModifier() const { return mAlphaModifier; }

protected:
    ~LVisualPart() override = default;

private:
    // The colorizer's colour with its alpha times the modifier.
    LColor FillColor() const;
    ULONG SampleBlock(double x, double y, double width, double height) const;

    WideString mName;
    ConstRCPtr<IPartBitmap> mBitmap;
    LONG mWidth;
    LONG mHeight;
    LONG mResizeMode;
    ConstRCPtr<LColorizer> mColorizer;
    float mAlphaModifier;
    ConstRCPtr<IPartBitmap> mMask;
    ConstRCPtr<LVisualPartDescriptor> mOwner;
    // A part with nothing to paint says so once, not on every paint.
    mutable bool mReportedNothingToDraw = false;
};
} // namespace QV
