/*
 * Turns a look description into rectangles and drawable parts, then paints them and answers colour
 * queries from them. Initialize resolves the description and sizes the part arrays, SetSize fills
 * them, and the drawing methods only read the result, so a change to description or scale has to
 * pass through SetSize again. Drawing of parts, client area and label shares WalkRegion, which
 * cuts the update region to a target and pushes the clip. The text measuring methods work from the
 * same placement as GetTextRect and have to change along with it.
 */
#include "Device/ZEDidivuriv/ControlBase/Look.h"

#include "Device/ZEDidivuriv/ControlBase/VisualPartDescriptor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace QV
{
namespace
{
// Visible pieces no wider or higher than this are treated as empty, so rounding residue does not
// cause a draw.
constexpr double ExtentTolerance = 2.220446049250313e-16;
constexpr float BoxLimit = 8388608.0f;

// Clamping to plus or minus 8388608 before the cast keeps the value well inside the int range,
// since converting an out-of-range float is undefined.
int RoundClamped(float value)
{
    return static_cast<int>(RoundHalfAway(std::clamp(value, -BoxLimit, BoxLimit)));
}

// A look size from float maths that may run beyond the int32 range.
int CeilToInt(double value)
{
    // Both limits are exact as doubles, so 3e9 becomes 2147483647 instead of an undefined cast.
    // NaN is handled separately because clamp would let it through.
    constexpr double Lowest = std::numeric_limits<int>::min();
    constexpr double Highest = std::numeric_limits<int>::max();
    if (std::isnan(value))
        return 0;
    return static_cast<int>(std::clamp(std::ceil(value), Lowest, Highest));
}

// Rectangles that merely touch do not overlap: with a spanning 0 to 10 and b starting at 10, the
// test 10 < 10 fails.
bool OverlapsStrictly(const RectD& a, const RectD& b)
{
    return a.x < b.Right() && b.x < a.Right() && a.y < b.Bottom() && b.y < a.Bottom();
}

// Disjoint inputs give a negative extent: 0 to 10 against 15 to 20 yields a width of 10 - 15 = -5.
// The caller has to test the size before using the result.
RectD Intersection(const RectD& a, const RectD& b)
{
    const double left = std::max(a.x, b.x);
    const double top = std::max(a.y, b.y);
    const double right = std::min(a.Right(), b.Right());
    const double bottom = std::min(a.Bottom(), b.Bottom());
    return RectD(left, top, right - left, bottom - top);
}

RectD ToRectD(const RectL& rect)
{
    return RectD::FromIntegers(rect.x, rect.y, rect.width, rect.height);
}

// Yields null for a missing docked part or one without a description, which the drawing and colour
// code treats as nothing there.
ConstRCPtr<LVisualPart> VisualPartOf(const ConstRCPtr<LDockedPart>& docked)
{
    if (!docked || !docked->GetPart())
        return nullptr;
    return docked->GetPart()->GetVisualPart();
}
} // namespace

RCPtr<LLook> LLook::Create(const ConstRCPtr<LLookDescriptor>& descriptor, bool wrap)
{
    RCPtr<LLook> look(new LLook());
    look->Initialize(descriptor, wrap);
    return look;
}

// Can run again on a live look to change its description. Size, scale, client image, draw area and
// text limit stay as they were, and the rectangles are recomputed at the end. A null descriptor
// leaves a look without parts or text.
int LLook::Initialize(const ConstRCPtr<LLookDescriptor>& descriptor, bool wrap)
{
    mDescriptor = descriptor;
    mTextPart = nullptr;
    const LLookDescriptorBase* base = descriptor ? descriptor->GetBaseLook().Get() : nullptr;

    // The descriptor's own entry comes first, then the base look's, else null.
    mTextPlacement = descriptor && descriptor->textPlacement ? descriptor->textPlacement
                     : base != nullptr                       ? base->GetTextPlacement()
                                                             : nullptr;
    // Null in the descriptor means "take it from the base", so the shared none object is how an
    // entry says it wants no text. It is turned into null after the fallback, never before, or the
    // base's text would come back.
    if (mTextPlacement.Get() == LLookTextDescriptor::GetNone().Get())
        mTextPlacement = nullptr;
    if (!mTextPlacement)
        mLabelText = nullptr;
    else
    {
        const ConstRCPtr<LVisualPartDescriptor>& foreground = mTextPlacement->GetForegroundPart();
        if (foreground)
            mTextPart = foreground->GetVisualPart();
        // An existing label is reused, so text set earlier survives a change of description. A new
        // one takes its colour from the foreground part's top left point.
        if (!mLabelText)
        {
            const ULONG color = mTextPart ? mTextPart->GetColorAtPoint(LONG(0), LONG(0)) : LVisualPart::NoPixel;
            mLabelText = RCPtr<LFontText>(new LFontText(WideString(), nullptr, color));
        }
        const LookTextPlacement& placement = mTextPlacement->GetPlacement();
        mLabelText->SetWrap(wrap);
        mLabelText->SetHorizontalAlignment(placement.horizontalAlignment);
        mLabelText->SetVerticalAlignment(placement.verticalAlignment);
    }

    mClientArea = descriptor && descriptor->clientPart ? descriptor->clientPart
                  : base != nullptr                    ? base->GetClientArea()
                                                       : nullptr;
    mClientPart = VisualPartOf(mClientArea);

    mNonClientList = descriptor && descriptor->nonClientList ? descriptor->nonClientList
                     : base != nullptr                       ? base->GetNonClientList()
                                                             : nullptr;
    // The shared empty list plays the same role as the none object above: it overrides the base
    // with no parts at all.
    if (mNonClientList.Get() == LNonClientList::GetEmpty().Get())
        mNonClientList = nullptr;
    const size_t count = mNonClientList ? mNonClientList->GetDockedParts().GetCount() : 0;
    // Both arrays get one slot per docked part, in list order. SetSize relies on this when it
    // indexes the list by the size of mParts.
    mPartRects.assign(count, RectL());
    mParts.assign(count, nullptr);

    const LONG width = mWidth;
    const LONG height = mHeight;
    // SetSize returns at once for an unchanged size, so the stored size is cleared first to force
    // the recomputation. A look still at 0 by 0 does return early, and its part slots stay null
    // until it gets a size.
    mWidth = 0;
    mHeight = 0;
    SetSize(width, height);
    return 0;
}

// The cast truncates toward zero, so at scale 1.5 an offset of 5 gives 7 and -5 gives -7.
LONG LLook::Scaled(LONG offset) const
{
    return static_cast<LONG>(static_cast<float>(offset) * mScale);
}

// Rectangles are computed with the scale in force at the time, which is why SetScale has to come
// back through here.
bool LLook::SetSize(LONG W, LONG H)
{
    if (W == mWidth && H == mHeight)
        return true;
    mWidth = W;
    mHeight = H;

    if (mClientArea)
    {
        const DockedPartPlacement& offsets = mClientArea->GetPlacement();
        // Right and bottom offsets are added to the far edge, so an inset is negative: W = 100,
        // left 4 and right -4 at scale 1 give x = 4 and width 100 - 4 - 4 = 92. With W = 6 the
        // width would be -2 and is clamped to 0. The inner max calls keep each upper bound from
        // falling below 0, which clamp requires.
        const LONG x = std::clamp(Scaled(offsets.left), LONG(0), std::max(W, LONG(0)));
        const LONG y = std::clamp(Scaled(offsets.top), LONG(0), std::max(H, LONG(0)));
        const LONG width = std::clamp(W + Scaled(offsets.right) - x, LONG(0), std::max(W - x, LONG(0)));
        const LONG height = std::clamp(H + Scaled(offsets.bottom) - y, LONG(0), std::max(H - y, LONG(0)));
        mClientRect = RectL{x, y, width, height};
    }
    else
        mClientRect = RectL();

    for (size_t i = 0; i < mParts.size(); ++i)
    {
        const ConstRCPtr<LDockedPart>& docked = mNonClientList->GetDockedParts().GetData()[i];
        const DockedPartPlacement& p = docked->GetPlacement();
        const bool left = (p.edgeFlags & DockedPartPlacement::EdgeLeft) != 0;
        const bool top = (p.edgeFlags & DockedPartPlacement::EdgeTop) != 0;
        const bool right = (p.edgeFlags & DockedPartPlacement::EdgeRight) != 0;
        const bool bottom = (p.edgeFlags & DockedPartPlacement::EdgeBottom) != 0;
        // An offset counts only when its edge is docked. Otherwise the look's own edge is the
        // starting point.
        const LONG L = left ? Scaled(p.left) : 0;
        const LONG T = top ? Scaled(p.top) : 0;
        const LONG R = W + (right ? Scaled(p.right) : 0);
        const LONG B = H + (bottom ? Scaled(p.bottom) : 0);
        const LVisualPartDescriptor* description = docked->GetPart().Get();
        // The placement's own size wins, else the part description's natural size, else 0. Either
        // one is scaled.
        const LONG w = Scaled(p.hasWidth ? p.width : (description != nullptr ? description->GetWidth() : 0));
        const LONG h = Scaled(p.hasHeight ? p.height : (description != nullptr ? description->GetHeight() : 0));
        // A part docked to both sides stretches between them and ignores w. Docked to one side, it
        // keeps w and grows inward: with W = 200, a right offset of -5 and w = 20, R is 195 and
        // the part spans 175 to 195.
        LONG x = left ? L : R - w;
        LONG x2 = right ? R : x + w;
        LONG y = top ? T : B - h;
        LONG y2 = bottom ? B : y + h;
        // Without a docked side the part is centred. W = 100 and w = 31 give x = 69 / 2 = 34 in
        // integer division.
        if (!left && !right)
        {
            x = (W - w) / 2;
            x2 = x + w;
        }
        if (!top && !bottom)
        {
            y = (H - h) / 2;
            y2 = y + h;
        }
        // Parts are not clamped to the look. When opposite docked edges cross, the extent goes
        // negative, and WalkRegion then finds nothing visible to draw.
        mPartRects[i] = RectL{x, y, x2 - x, y2 - y};
        mParts[i] = VisualPartOf(docked);
    }

    PlaceLabelText();
    return true;
}

void LLook::PlaceLabelText()
{
    if (!mLabelText || !mTextPlacement)
        return;
    const RectF box = GetTextRect(static_cast<float>(mWidth), static_cast<float>(mHeight));
    // The size is rounded while the origin below is truncated: a box at x = 10.7 with width 20.5
    // becomes origin 10 and width 21.
    mTextBoxSize = {RoundClamped(box.width), RoundClamped(box.height)};
    mLabelText->SetWrapSize(mTextBoxSize.width, mTextBoxSize.height);
    mTextOrigin = PointL{static_cast<LONG>(box.x), static_cast<LONG>(box.y)};
}

void LLook::SetTextLeftLimit(LONG left)
{
    if (left == mTextLeftLimit)
        return;
    mTextLeftLimit = left;
    // The limit affects nothing but the text box, so the part rectangles need no recomputation.
    PlaceLabelText();
}

int LLook::SetScale(float scale)
{
    if (scale == mScale)
        return 1;
    mScale = scale;
    // Without a size there is nothing to recompute. The stored scale takes effect at the first
    // SetSize.
    if (mWidth == 0 && mHeight == 0)
        return 0;
    const LONG width = mWidth;
    const LONG height = mHeight;
    mWidth = 0;
    mHeight = 0;
    SetSize(width, height);
    return 0;
}

int LLook::SetLabelText(const WideString& text)
{
    return mLabelText ? mLabelText->SetText(text) : 1;
}

int LLook::SetLabelFont(const ConstRCPtr<LFont>& font)
{
    return mLabelText ? mLabelText->SetFont(font) : 1;
}

void LLook::SetClientImage(const ConstRCPtr<LVisualPart>& image, bool replacesClientPart)
{
    mClientImage = image;
    mClientImageReplacesClientPart = replacesClientPart;
}

int LLook::SetImage(const ConstRCPtr<IPartBitmap>& image, LONG mode, bool replacesClientPart)
{
    if (!image)
    {
        if (!mClientImage)
            return 1;
        // The flag is cleared along with the image, so the plain client part is what remains.
        mClientImage = nullptr;
        mClientImageReplacesClientPart = false;
        return 0;
    }
    const ConstRCPtr<LVisualPartDescriptor> description =
        LVisualPartDescriptor::CreateFromBitmap(image, mode, 1.0f, ImageRef());
    // When no description can be made, the client image becomes null and the result is still 0.
    SetClientImage(description ? description->GetVisualPart() : nullptr, replacesClientPart);
    return 0;
}

RectF LLook::GetTextRect(float W, float H) const
{
    if (!mTextPlacement)
        return RectF();
    const LookTextPlacement& p = mTextPlacement->GetPlacement();
    const float s = mScale;
    // Each edge is a scaled absolute offset plus a share of the extent. With W = 200, scale 2,
    // left 5 at 0 and right -5 at 1, the box runs from 10 to 190. The left limit is already in
    // pixels and is not scaled.
    const float placed = static_cast<float>(p.leftAbsolute) * s + W * p.leftRelative;
    const float left = std::max(placed, static_cast<float>(mTextLeftLimit));
    float right = static_cast<float>(p.rightAbsolute) * s + W * p.rightRelative;
    // A limit past the right edge leaves an empty box rather than one of negative width.
    if (left > placed)
        right = std::max(right, left);
    const float top = static_cast<float>(p.topAbsolute) * s + H * p.topRelative;
    const float bottom = static_cast<float>(p.bottomAbsolute) * s + H * p.bottomRelative;
    return RectF{left, top, right - left, bottom - top};
}

int LLook::GetWidthForTextWidth(int width) const
{
    if (!mTextPlacement)
        return 0;
    const LookTextPlacement& p = mTextPlacement->GetPlacement();
    const double s = mScale;
    const double span = static_cast<double>(p.rightRelative) - p.leftRelative;
    // A box of absolute offsets alone does not grow with the look: the look only has to reach it.
    if (span == 0)
        return CeilToInt(std::max(p.leftAbsolute, p.rightAbsolute) * s + s);
    // For a span of 1 this reverses GetTextRect and adds one scaled pixel as reserve: a text width
    // of 100 with offsets 5 and -5 at scale 1 gives 100 + 5 + 5 + 1 = 111.
    return CeilToInt(width / span + p.leftAbsolute * s - p.rightAbsolute * s + s);
}

int LLook::GetHeightForTextHeight(int height) const
{
    if (!mTextPlacement)
        return 0;
    const LookTextPlacement& p = mTextPlacement->GetPlacement();
    const double s = mScale;
    const double span = static_cast<double>(p.bottomRelative) - p.topRelative;
    // As for the width, equal relative edges mean the box does not grow with the look, and
    // dividing by the span would be a division by zero.
    if (span == 0)
        return CeilToInt(std::max(p.topAbsolute, p.bottomAbsolute) * s + s);
    return CeilToInt(height / span + p.topAbsolute * s - p.bottomAbsolute * s + s);
}

template <class Step>
void LLook::WalkRegion(const RCPtr<LRenderer>& renderer, const RectList& updateRegion, const RectD& target,
                       const RectD& pushTarget, Step step) const
{
    // Without a renderer or a current context the step is not called, so callers keep their
    // initial result.
    const LRenderContextInfo* context = renderer ? renderer->GetCurrentContext() : nullptr;
    if (context == nullptr)
        return;
    // The update region is in surface coordinates while the targets are in look coordinates. This
    // translation is the difference between them.
    const PointD origin = context->current.translation;
    RectList restricted;
    const RectList* region = &updateRegion;
    if (!mDrawArea.IsEmpty())
    {
        // Works on a copy, because the draw area is moved to surface coordinates here and has to
        // stay in look coordinates for the next draw.
        restricted.AddList(mDrawArea);
        restricted.Offset(static_cast<LONG>(origin.x), static_cast<LONG>(origin.y));
        restricted.Intersect(updateRegion);
        restricted.Optimize();
        region = &restricted;
    }
    for (const RectNode* node = region->GetHead(); node != nullptr; node = node->next)
    {
        // With the origin at (100, 50), a node from (120, 60) to (180, 90) becomes a piece at (20,
        // 10), 60 by 30. Widening to double before subtracting keeps extreme coordinates from
        // overflowing.
        const RectD piece(node->left - origin.x, node->top - origin.y, static_cast<double>(node->right) - node->left,
                          static_cast<double>(node->bottom) - node->top);
        const RectD visible = Intersection(piece, target);
        // The negated comparisons also skip a NaN extent, which a plain "less or equal" test would
        // let pass.
        if (!(visible.width > ExtentTolerance) || !(visible.height > ExtentTolerance) ||
            !OverlapsStrictly(visible, renderer->GetCurrentContext()->current.clip))
            continue;
        ClipDescription clip;
        clip.flavor = ClipFlavorClip;
        // The area is the whole target while the clip is just the visible piece, so content keeps
        // its full layout even when a small strip is repainted.
        clip.area = pushTarget;
        clip.clip = visible;
        clip.relative = true;
        const CAutoClip pushed(renderer, clip);
        step();
    }
}

int LLook::Draw(const RCPtr<LRenderer>& renderer, const RectList& updateRegion)
{
    int result = 0;
    // Parts are drawn in list order. A failing part sets the result to 1 but does not keep the
    // later ones from being drawn.
    for (size_t i = 0; i < mParts.size(); ++i)
    {
        const LVisualPart* part = mParts[i].Get();
        if (part == nullptr)
            continue;
        const RectD target = ToRectD(mPartRects[i]);
        WalkRegion(renderer, updateRegion, target, target, [&] {
            if (part->Draw(*renderer, static_cast<float>(RoundClamped(static_cast<float>(mPartRects[i].width))),
                           static_cast<float>(RoundClamped(static_cast<float>(mPartRects[i].height)))) != 0)
                result = 1;
        });
    }
    return result;
}

int LLook::DrawClient(const RCPtr<LRenderer>& renderer, const RectList& updateRegion)
{
    int result = 0;
    const RectD target = ToRectD(mClientRect);
    const float width = static_cast<float>(mClientRect.width);
    const float height = static_cast<float>(mClientRect.height);
    WalkRegion(renderer, updateRegion, target, target, [&] {
        // The client part is left out only when an image really exists, so a replace flag without
        // an image still draws it. The image comes second and therefore lies on top.
        if (mClientPart && !(mClientImage && mClientImageReplacesClientPart) &&
            mClientPart->Draw(*renderer, width, height) != 0)
            result = 1;
        if (mClientImage && mClientImage->Draw(*renderer, width, height) != 0)
            result = 1;
    });
    return result;
}

int LLook::DrawLabelText(const RCPtr<LRenderer>& renderer, const RectList& updateRegion, const PointD& textOffset)
{
    if (!mLabelText)
        return 1;
    const RectD box = RectD::FromIntegers(mTextOrigin.x, mTextOrigin.y, mTextBoxSize.width, mTextBoxSize.height);
    // The outer clip uses the whole look as its area, because the text box is given in look
    // coordinates and is pushed as a second clip inside the step.
    const RectD look = RectD::FromIntegers(0, 0, mWidth, mHeight);
    WalkRegion(renderer, updateRegion, box, look, [&] {
        // The text is painted in the foreground part's solid colour; an image or a gradient
        // cannot paint glyphs, and a skin asking for one still gets the rest of its window.
        if (!mTextPart || mTextPart->GetBitmap() || !mTextPart->GetColorizer() ||
            mTextPart->GetColorizer()->GetType() != LColorizer::Solid)
            return;
        ClipDescription clip;
        clip.flavor = ClipFlavorClip;
        // DrawLines does not add the text origin itself. It relies on this clip to make the box's
        // corner the zero point.
        clip.area = box;
        clip.clip = box;
        clip.relative = true;
        const CAutoClip pushed(renderer, clip);
        DrawLines(*renderer, textOffset);
    });
    return 0;
}

void LLook::DrawLines(LRenderer& renderer, const PointD& textOffset) const
{
    // Layout has to run before the lines are read, as its result bounds the loop. The loop also
    // checks the array's count before taking a line.
    const int lineCount = mLabelText->Layout();
    // Offsets are limited so that the float conversion and the later cast to LONG stay within
    // range for extreme scroll positions.
    const float offsetX = std::clamp(static_cast<float>(textOffset.x), -BoxLimit, BoxLimit);
    const float offsetY = std::clamp(static_cast<float>(textOffset.y), -BoxLimit, BoxLimit);
    const Array<LFontText::ParsedLine>& lines = mLabelText->GetLines();
    for (int i = 0; i < lineCount && static_cast<ULONG>(i) < lines.GetCount(); ++i)
    {
        const LFontText::ParsedLine& line = *lines.GetAt(i);
        const float dx = line.rect.x - offsetX;
        const float dy = line.rect.y - offsetY;
        for (ULONG r = 0; r < line.runs.GetCount(); ++r)
        {
            const LFontText::FontAtIndex& run = *line.runs.GetAt(r);
            const ULONG c = run.color;
            // The packed colour holds alpha in the top byte, then red, green and blue: 0x80FF0000
            // gives red 1 and alpha 128 / 255, about 0.5.
            const LColor color(static_cast<float>((c >> 16) & 0xFF) / 255.0f, static_cast<float>((c >> 8) & 0xFF) / 255.0f,
                               static_cast<float>(c & 0xFF) / 255.0f, static_cast<float>((c >> 24) & 0xFF) / 255.0f);
            // A run's x is added to its line's, while the vertical position is the line's alone,
            // so the runs of one line share a top.
            renderer.DrawText(line.text.Mid(run.start, run.length), run.font,
                              PointL{static_cast<LONG>(RoundHalfAway(run.rect.x + dx)),
                                     static_cast<LONG>(RoundHalfAway(dy))},
                              color);
        }
    }
}

ULONG LLook::GetColorAtPoint(const PointL& point) const
{
    // Starts from a colour with zero alpha, so the search goes on until something with a nonzero
    // alpha answers. Docked parts are asked first in list order, then the client image, then the
    // client part beneath it. The label text is not consulted.
    ULONG color = LVisualPart::NoPixel;
    auto transparent = [&] { return (color >> 24) == 0; };
    for (size_t i = 0; i < mParts.size() && transparent(); ++i)
    {
        if (!mParts[i])
            continue;
        const RectL& rect = mPartRects[i];
        // The point is made relative to the part's rectangle, whose size is passed along so that
        // the part can answer for its drawn extent.
        color = mParts[i]->GetColorAtPoint(static_cast<float>(point.x - rect.x), static_cast<float>(point.y - rect.y),
                                           static_cast<float>(rect.width), static_cast<float>(rect.height));
    }
    const float px = static_cast<float>(point.x - mClientRect.x);
    const float py = static_cast<float>(point.y - mClientRect.y);
    const float width = static_cast<float>(mClientRect.width);
    const float height = static_cast<float>(mClientRect.height);
    if (transparent() && mClientImage)
        color = mClientImage->GetColorAtPoint(px, py, width, height);
    if (transparent() && mClientPart)
        color = mClientPart->GetColorAtPoint(px, py, width, height);
    return color;
}
} // namespace QV
