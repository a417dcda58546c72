/*
 * Copies, compares, orders and prints font requests. Equality and ordering skip the relative flag
 * under the same condition, so descriptors of which neither is less are also equal; a new field
 * has to be added to the clone, both comparisons and the text.
 */
#include "Device/ZEDidivuriv/ControlBase/FontDescriptor.h"

namespace QV
{
RCPtr<LFontDescriptor> LFontDescriptor::CreateDefault()
{
    return RCPtr<LFontDescriptor>(new LFontDescriptor());
}

RCPtr<LFontDescriptor> LFontDescriptor::Clone() const
{
    RCPtr<LFontDescriptor> copy = CreateDefault();
    copy->family = WideString(family.GetBuffer());
    copy->style = style;
    copy->size = size;
    copy->sizeIsRelative = sizeIsRelative;
    copy->altFamily = WideString(altFamily.GetBuffer());
    copy->xOverflow = xOverflow;
    copy->yOverflow = yOverflow;
    return copy;
}

bool LFontDescriptor::IsEqual(const LFontDescriptor* other) const
{
    // Null equals nothing, and in IsLess nothing orders before null.
    if (other == nullptr)
        return false;
    return family == other->family && style == other->style && size == other->size &&
           (size == 0 || sizeIsRelative == other->sizeIsRelative) && altFamily == other->altFamily &&
           xOverflow == other->xOverflow && yOverflow == other->yOverflow;
}

bool LFontDescriptor::IsLess(const LFontDescriptor* other) const
{
    if (other == nullptr)
        return false;
    if (!(family == other->family))
        return family < other->family;
    if (style != other->style)
        return style < other->style;
    if (size != other->size)
        return size < other->size;
    // The flags differ here, so an absolute size orders before a relative one of the same number.
    if (size != 0 && sizeIsRelative != other->sizeIsRelative)
        return !sizeIsRelative;
    if (!(altFamily == other->altFamily))
        return altFamily < other->altFamily;
    if (xOverflow != other->xOverflow)
        return xOverflow < other->xOverflow;
    return yOverflow < other->yOverflow;
}

WideString LFontDescriptor::ToString() const
{
    // Twenty significant digits keep any two different float sizes apart in the text; 0.1f prints
    // as 0.10000000149011611938.
    return WideString::Format(u"%s:%d:%.20g:%d:%s:%d:%d", family, style, static_cast<double>(size),
                              sizeIsRelative ? 1 : 0, altFamily, xOverflow, yOverflow);
}
} // namespace QV
