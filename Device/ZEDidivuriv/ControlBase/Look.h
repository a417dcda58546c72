// The look of one control in one state: a client part filling the client area, non-client parts
// docked to the edges, and an optional label text in a text box. The look resolves its look-list
// entry against the base description, computes every rectangle when its size or scale changes,
// draws through the renderer clipped to the update region, and answers the colour drawn at a
// point for hit testing. It belongs to its control, on the user-interface thread.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/LookDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/VisualPart.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/Renderer/Font.h"
#include "Device/ZEDidivuriv/Renderer/FontText.h"
#include "Device/ZEDidivuriv/Renderer/Renderer.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Geometry.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/RectList.h"

#include <vector>

namespace QV
{
class LLook : public virtual LRefCountedObject
{
public:
    // wrap: the control's text overflow across is "wrap".
    static RCPtr<LLook> Create(const ConstRCPtr<LLookDescriptor>& descriptor, bool wrap);
    int Initialize(const ConstRCPtr<LLookDescriptor>& descriptor, bool wrap);

    // True; nothing is recomputed for the current size.
    bool SetSize(LONG width, LONG height);
    // 1 for the current scale, else 0 after recomputing.
    int SetScale(float scale);
    // The label text's answer (true when something changed), or 1 without label text.
    int SetLabelText(const WideString& text);
    int SetLabelFont(const ConstRCPtr<LFont>& font);

    // The non-client parts, the client part and image, the label text. The update region is in
    // the renderer's surface coordinates; every push is popped again, also when a step throws.
    virtual int Draw(const RCPtr<LRenderer>& renderer, const RectList& updateRegion);
    virtual int DrawClient(const RCPtr<LRenderer>& renderer, const RectList& updateRegion);
    // 1 at once without label text, else 0.
    virtual int DrawLabelText(const RCPtr<LRenderer>& renderer, const RectList& updateRegion, const PointD& textOffset);

    // The packed colour drawn at a point in look coordinates; 0x00FFFFFF outside every part.
    ULONG GetColorAtPoint(const PointL& point) const;
    RectF GetTextRect(float width, float height) const;
    // The label starts no further left than this many pixels from the look's left edge, whatever
    // its text placement says (0: as the placement says): a control with a part of its own over
    // the start of the text area, as a menu item's check box, keeps its label beside that part.
    void SetTextLeftLimit(LONG left);
    int GetWidthForTextWidth(int width) const;
    int GetHeightForTextHeight(int height) const;

    // A picture drawn over the client part, or instead of it.
    void SetClientImage(const ConstRCPtr<LVisualPart>& image, bool replacesClientPart);
    // The image as the client image, drawn by the resize mode (the part made for an image is
    // shared): 0. Without an image: 1 when there was none, else it is taken away and 0.
    int SetImage(const ConstRCPtr<IPartBitmap>& image, LONG mode, bool replacesClientPart);
    void SetClientPart(const ConstRCPtr<LVisualPart>& part) { mClientPart = part; }
    const ConstRCPtr<LVisualPart>& GetClientImage() const { return mClientImage; }
    // Rectangles in look coordinates that drawing is restricted to; empty: no restriction.
    RectList& GetDrawArea() { return mDrawArea; }

    SizeT<LONG> GetSize() const { return {mWidth, mHeight}; }
    float GetScale() const { return mScale; }
    const RectL& GetClientRect() const { return mClientRect; }
    const std::vector<RectL>& GetPartRects() const { return mPartRects; }
    const std::vector<ConstRCPtr<LVisualPart>>& GetParts() const { return mParts; }
    const ConstRCPtr<LVisualPart>& GetClientPart() const { return mClientPart; }
    const ConstRCPtr<LVisualPart>& GetTextPart() const { return mTextPart; }
    const RCPtr<LFontText>& GetLabelText() const { return mLabelText; }
    PointL GetTextOrigin() const { return mTextOrigin; }
    const ConstRCPtr<LLookDescriptor>& GetDescriptor() const { return mDescriptor; }

protected:
    ~LLook() override = default;

private:
    LLook() = default;

    LONG Scaled(LONG offset) const;
    // The label's box and origin for the current size.
    void PlaceLabelText();
    // Calls step once for each rectangle of the update region, restricted to the draw area, that
    // overlaps the target and the current clip, inside a clip pushed on pushTarget.
    template <class Step>
    void WalkRegion(const RCPtr<LRenderer>& renderer, const RectList& updateRegion, const RectD& target,
                    const RectD& pushTarget, Step step) const;
    void DrawLines(LRenderer& renderer, const PointD& textOffset) const;

    ConstRCPtr<LLookDescriptor> mDescriptor;
    ConstRCPtr<LDockedPart> mClientArea;
    ConstRCPtr<LNonClientList> mNonClientList;
    ConstRCPtr<LLookTextDescriptor> mTextPlacement;
    ConstRCPtr<LVisualPart> mTextPart;
    LONG mWidth = 0;
    LONG mHeight = 0;
    RectL mClientRect;
    std::vector<RectL> mPartRects;
    std::vector<ConstRCPtr<LVisualPart>> mParts;
    ConstRCPtr<LVisualPart> mClientPart;
    ConstRCPtr<LVisualPart> mClientImage;
    bool mClientImageReplacesClientPart = false;
    RCPtr<LFontText> mLabelText;
    PointL mTextOrigin;
    SizeT<int> mTextBoxSize;
    LONG mTextLeftLimit = 0;
    RectList mDrawArea;
    float mScale = 1.0f;
};
} // namespace QV
