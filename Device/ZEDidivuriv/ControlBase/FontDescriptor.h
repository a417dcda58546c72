// A font request of a control or a look's label text: family, style, size and the text overflow
// modes, each with a value that means "not set, take the base font's". Shared read-only; a
// holder that changes one works on its own clone.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

namespace QV
{
class LFontDescriptor : public virtual LRefCountedObject
{
public:
    enum Overflow : LONG
    {
        OverflowUnset = -1,
        OverflowClip = 0,
        OverflowExpand = 1,
        OverflowWrap = 2,
    };

    static RCPtr<LFontDescriptor> CreateDefault();
    RCPtr<LFontDescriptor> Clone() const;

    // The relative flag counts only for a size other than 0.
    bool IsEqual(const LFontDescriptor* other) const;
    bool IsLess(const LFontDescriptor* other) const;
    // "family:style:size:relative:second text:x overflow:y overflow".
    WideString ToString() const override;

    WideString family;
    LONG style = -1;
    float size = 0;
    bool sizeIsRelative = false;
    WideString altFamily;
    LONG xOverflow = OverflowUnset;
    LONG yOverflow = OverflowUnset;

protected:
    ~LFontDescriptor() override = default;
};
} // namespace QV
