/*
 * Resolves a control's font from a request, the parent's font and the application's skin, and
 * passes changes down the tree. SetFontSpec fills the unset parts of a request from GetBaseFont,
 * hands the result to SetFont and then records which parts were derived. SetFont calls InheritFont
 * on the children, which rebuilds their requests from those flags and sends them through
 * SetFontSpec again.
 */
#include "Device/ZEDidivuriv/ControlBase/ApplicationDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"

namespace QV
{
namespace
{
// The size of the application's font when the application names none.
constexpr float DefaultFontSize = 9.0f;

bool SameFont(const LFont& a, const LFont& b)
{
    return a.GetFamily() == b.GetFamily() && a.GetSize() == b.GetSize() && a.GetStyle() == b.GetStyle();
}
} // namespace

float LControl::GetRootScale()
{
    const RCPtr<IRootWindow> window = GetRootWindowRef();
    return window ? window->GetScale() : 1.0f;
}

ConstRCPtr<LFont> LControl::GetBaseFont()
{
    // The parent's font carries the scale already and is returned as it stands.
    if (mInheritParentFont && mParent && mParent->mFont)
        return mParent->mFont;
    WideString family;
    float size = DefaultFontSize;
    LONG style = 0;
    const ControlRCPtr top = GetRootControl();
    const RCPtr<LAppSkin> skin = top->mDescriptor ? top->mDescriptor->FindAppSkin() : nullptr;
    GetSkinBaseFont(skin.Get(), family, size, style);
    if (skin)
    {
        const RCPtr<IRootWindow> window = top->mRootWindow;
        const float scale = window ? window->GetScale() : 1.0f;
        if (const RCPtr<LFontDescriptor>& font = skin->font)
        {
            if (!font->family.IsEmpty())
                family = font->family;
            if (font->size >= 1)
                size = font->sizeIsRelative ? font->size * size : font->size;
            if (font->style != -1)
                style = font->style;
        }
        size *= scale;
    }
    return LFont::GetFont(family, size, style);
}

HRESULT LControl::SetFontSpec(const FontSpec& spec)
{
    const ConstRCPtr<LFont> base = GetBaseFont();
    if (!base)
        return E_INVALIDARG;
    const bool nameInherited = spec.family.IsEmpty();
    const bool sizeDerived = spec.size <= 0 || spec.relative;
    const bool styleInherited = spec.style == -1;
    // A request with a size of 0 or below keeps the base size through a factor of 1; a relative
    // 1.5 on a base of 10 gives 15.
    const float factor = spec.relative && spec.size > 0 ? spec.size : 1.0f;

    const WideString family = nameInherited ? base->GetFamily() : spec.family;
    float size = sizeDerived ? factor * base->GetSize() : spec.size;
    const LONG style = styleInherited ? base->GetStyle() : spec.style;
    // A derived size carries the scale through its base font already.
    if (!sizeDerived && GetRootWindowRef())
        size *= GetRootScale() * static_cast<float>(mScale);

    ConstRCPtr<LFont> font = mFont;
    if (!font || !(font->GetFamily() == family && font->GetSize() == size && font->GetStyle() == style))
        font = LFont::GetFont(family, size, style);
    const HRESULT result = SetFont(font);
    if (result >= 0)
    {
        // Set after SetFont, which clears the first three flags when it takes a new font.
        mFontNameInherited = nameInherited;
        mFontSizeDerived = sizeDerived;
        mFontStyleInherited = styleInherited;
        mFontSizeRelative = spec.relative;
        mFontSizeFactor = factor;
    }
    return result;
}

HRESULT LControl::SetFont(const ConstRCPtr<LFont>& font)
{
    if (!font)
        return E_INVALIDARG;
    // The looks get the font before the comparison, so they receive it even when the control's own
    // font stays the same.
    for (size_t i = mLooks.size(); i-- > 0;)
        if (mLooks[i])
            mLooks[i]->SetLabelFont(font);
    if (mFont && SameFont(*mFont, *font))
        return S_FALSE;
    // Has to be in place before the children inherit, since GetBaseFont reads it from the parent.
    mFont = font;
    mFontNameInherited = mFontSizeDerived = mFontStyleInherited = false;
    OnFontChanged();
    mInLayout = true;
    for (ULONG i = 0; i < mChildren.GetCount(); ++i)
        mChildren.GetAt(i)->InheritFont();
    mInLayout = false;
    QueueOwnLayout();
    return S_OK;
}

HRESULT LControl::InheritFont()
{
    if (mFont && (mFontNameInherited || mFontSizeDerived || mFontStyleInherited))
    {
        FontSpec spec;
        spec.family = mFontNameInherited ? WideString() : mFont->GetFamily();
        spec.style = mFontStyleInherited ? -1 : mFont->GetStyle();
        spec.relative = mFontSizeRelative;
        // An absolute size has the scale taken out here, because SetFontSpec multiplies it back
        // in: 20 at a root scale of 2 and an own scale of 1 is requested as 10.
        if (mFontSizeDerived)
            spec.size = mFontSizeRelative ? mFontSizeFactor : 0.0f;
        else if (GetRootWindowRef())
            spec.size = mFont->GetSize() / (GetRootScale() * static_cast<float>(mScale));
        else
            spec.size = mFont->GetSize();
        const ConstRCPtr<LFont> before = mFont;
        SetFontSpec(spec);
        // A changed font has been handed to the children already.
        if (mFont.Get() != before.Get())
            return S_OK;
    }
    // Also reached by a control with a font of its own, so that the walk still gets to its
    // descendants.
    for (ULONG i = 0; i < mChildren.GetCount(); ++i)
        mChildren.GetAt(i)->InheritFont();
    return S_OK;
}
} // namespace QV
