/*
 * Works out which font a control takes from its surroundings, both for a running control and for
 * one known only by its descriptor. A running control, or its parent, is asked directly. Without
 * one, the ancestor names lead to an application skin, and the fonts found on the way are merged
 * one level at a time onto the application's default font. Merging builds a new request each time,
 * so the fonts stored in the descriptors stay unchanged.
 */
#include "Device/ZEDidivuriv/ControlBase/DescriptorEditing.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/ControlEditDlg.h"
#include "Device/ZEDidivuriv/Renderer/Font.h"

namespace QV
{
namespace
{
// A default request filled with the application's interface font.
RCPtr<LFontDescriptor> ApplicationDefaultFont()
{
    RCPtr<LFontDescriptor> font = LFontDescriptor::CreateDefault();
    WideString family;
    float size = 0;
    LONG style = 0;
    if (IApplicationShell* shell = GetApplicationShell())
        shell->GetDefaultFont(family, size, style);
    font->family = family;
    font->size = size;
    font->style = style;
    return font;
}
} // namespace

// An empty family, style -1, size 0 and OverflowUnset each mean that the field is not set, so the
// base's value stays.
RCPtr<LFontDescriptor> MergeFontOnto(const LFontDescriptor& font, const LFontDescriptor& base)
{
    RCPtr<LFontDescriptor> merged = base.Clone();
    if (!font.family.IsEmpty())
        merged->family = font.family;
    if (font.style != -1)
        merged->style = font.style;
    // A relative size is a factor on the base: 1.5 over a base of 12 gives 18, while an absolute 9
    // gives 9.
    if (font.size != 0)
        merged->size = font.sizeIsRelative ? base.size * font.size : font.size;
    if (font.xOverflow != LFontDescriptor::OverflowUnset)
        merged->xOverflow = font.xOverflow;
    if (font.yOverflow != LFontDescriptor::OverflowUnset)
        merged->yOverflow = font.yOverflow;
    return merged;
}

// The first name must be the full name of an application skin. On false both outputs are left
// untouched, and GetInheritedFonts fills them itself.
bool ComputeInheritedFont(const std::vector<WideString>& ancestorNames, RCPtr<LFontDescriptor>& inheritedFont,
                          RCPtr<LFontDescriptor>& applicationFont)
{
    const RCPtr<LApplicationDescriptor> application = GetCurrentApplicationDescriptor();
    if (ancestorNames.empty() || !application)
        return false;
    const RCPtrArray<LAppSkin, 1, 0>& skins = application->GetSkins();
    RCPtr<LAppSkin> skin;
    // Searches from the end, so of two skins with the same full name the later one is taken.
    for (ULONG i = skins.GetCount(); i-- > 0 && !skin;)
        if (skins.GetData()[i] && skins.GetData()[i]->GetName().GetFullName() == ancestorNames[0])
            skin = skins.GetData()[i];
    if (!skin)
        return false;
    RCPtr<LFontDescriptor> font = ApplicationDefaultFont();
    if (skin->font)
        font = MergeFontOnto(*skin->font, *font);
    // Cloned before the ancestors' fonts go in, so this output stops at the level of the skin.
    applicationFont = font->Clone();
    std::vector<RCPtr<LControlDescriptor>> ancestors;
    if (ancestorNames.size() >= 2)
        ResolveDescriptorPath(*application, ancestorNames, ancestors);
    for (const RCPtr<LControlDescriptor>& ancestor : ancestors)
        if (ancestor && ancestor->font)
            font = MergeFontOnto(*ancestor->font, *font);
    inheritedFont = font;
    return true;
}

RCPtr<LFontDescriptor> GetRunningControlFont(const LControl& control)
{
    RCPtr<LFontDescriptor> font = LFontDescriptor::CreateDefault();
    if (const ConstRCPtr<LFont>& running = control.GetFont())
    {
        font->family = running->GetFamily();
        font->style = running->GetStyle();
        font->size = running->GetSize();
    }
    return font;
}

void LControlEditDlg::GetInheritedFonts(RCPtr<LFontDescriptor>& parentFont, RCPtr<LFontDescriptor>& applicationFont)
{
    if (mRunning)
    {
        applicationFont = ApplicationDefaultFont();
        // A control without a parent gets the same object for both outputs.
        parentFont = mRunning->GetParent() ? GetRunningControlFont(*mRunning->GetParent()) : applicationFont;
        return;
    }
    // A dialog that lost its control has no names to go by until they are rebuilt; with no
    // application skin of that name either, the application's font stands for both.
    if (!ComputeInheritedFont(mAncestorNames, parentFont, applicationFont))
    {
        applicationFont = ApplicationDefaultFont();
        parentFont = applicationFont;
    }
}

RCPtr<LFontDescriptor> LControlEditDlg::GetEffectiveFont()
{
    if (mRunning)
        return GetRunningControlFont(*mRunning);
    RCPtr<LFontDescriptor> parentFont;
    RCPtr<LFontDescriptor> applicationFont;
    GetInheritedFonts(parentFont, applicationFont);
    return mEdited && mEdited->font ? MergeFontOnto(*mEdited->font, *parentFont) : parentFont;
}
} // namespace QV
