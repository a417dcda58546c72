// Where and how a look draws its label text: a text box given by fractions of the look's size
// plus scaled pixel offsets, two alignments, the part whose colour paints the text, and the
// font. The none placement is one process-wide object that stands for "no label text".
#pragma once

#include "Device/ZEDidivuriv/ControlBase/FontDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/VisualPartDescriptor.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"

namespace QV
{
// Ten 32-bit values, kept and copied as one block.
struct LookTextPlacement
{
    float leftRelative = 0;
    LONG leftAbsolute = 0;
    float rightRelative = 0;
    LONG rightAbsolute = 0;
    float horizontalAlignment = 0;
    float topRelative = 0;
    LONG topAbsolute = 0;
    float bottomRelative = 0;
    LONG bottomAbsolute = 0;
    float verticalAlignment = 0;

    // Field by field in order: 0 equal, else the sign of the first difference.
    int Compare(const LookTextPlacement& other) const;
};
static_assert(sizeof(LookTextPlacement) == 40, "the placement is ten 32-bit values");

class LLookTextDescriptor : public virtual LRefCountedObject
{
public:
    // The font is cloned, or a default font made when none is given.
    LLookTextDescriptor(const LookTextPlacement& placement, const ConstRCPtr<LVisualPartDescriptor>& foregroundPart,
                        const ConstRCPtr<LFontDescriptor>& font);

    // All values 0, no foreground part, a default font; recognised by identity.
    static const ConstRCPtr<LLookTextDescriptor>& GetNone();

    bool HasEqualValues(const LLookTextDescriptor* other) const;
    bool IsLess(const LLookTextDescriptor* other) const;
    // The placement block in Base64, ":" and the foreground part's name, then ":" and the font's
    // text when the font is not a default one.
    WideString ToString() const override;

    const LookTextPlacement& GetPlacement() const { return mPlacement; }
    const ConstRCPtr<LVisualPartDescriptor>& GetForegroundPart() const { return mForegroundPart; }
    const ConstRCPtr<LFontDescriptor>& GetFont() const { return mFont; }

protected:
    ~LLookTextDescriptor() override = default;

private:
    LookTextPlacement mPlacement;
    ConstRCPtr<LVisualPartDescriptor> mForegroundPart;
    ConstRCPtr<LFontDescriptor> mFont;
};
} // namespace QV
