/*
 * Orders, compares and prints immutable label descriptions. The placement is compared first, then
 * the foreground part, then the font, and the first difference decides. Equality and ordering ask
 * the same questions of the part (IsSame) and of the font (IsEqual), so two descriptors that count
 * as equal are not less than each other either. The text form writes the same three members in the
 * same sequence and leaves a default font out.
 */
#include "Device/ZEDidivuriv/ControlBase/LookTextDescriptor.h"

#include <cstring>

namespace QV
{
namespace
{
template <class T> int CompareValues(T a, T b)
{
    // Only the less-than operator is used, so two floats that do not order against each other, as
    // with NaN, come out as 0.
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Absent before present; a less member decides for less, an unequal one for not less.
template <class T, class Equal> int CompareMembers(const ConstRCPtr<T>& a, const ConstRCPtr<T>& b, Equal equal)
{
    // With one side absent the result is 1 - 0 = 1 or 0 - 1 = -1, and with both absent 0, so
    // neither pointer is followed unless both are set.
    if (!a || !b)
        return (a ? 1 : 0) - (b ? 1 : 0);
    if (a->IsLess(b.Get()))
        return -1;
    return equal(*a, *b) ? 0 : 1;
}

void PutLittleEndian(unsigned char* out, std::uint32_t value)
{
    // Shifting fixes the byte order whatever the processor's own is: 0x3F800000, the bits of 1.0f,
    // is stored as 00 00 80 3F.
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

template <class T> std::uint32_t Bits(T value)
{
    std::uint32_t bits;
    // Copying the bytes keeps a float's exact bits, where a cast would convert its value; T must
    // be 32 bits wide.
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}
} // namespace

int LookTextPlacement::Compare(const LookTextPlacement& other) const
{
    const int orders[] = {
        CompareValues(leftRelative, other.leftRelative),     CompareValues(leftAbsolute, other.leftAbsolute),
        CompareValues(rightRelative, other.rightRelative),   CompareValues(rightAbsolute, other.rightAbsolute),
        CompareValues(horizontalAlignment, other.horizontalAlignment),
        CompareValues(topRelative, other.topRelative),       CompareValues(topAbsolute, other.topAbsolute),
        CompareValues(bottomRelative, other.bottomRelative), CompareValues(bottomAbsolute, other.bottomAbsolute),
        CompareValues(verticalAlignment, other.verticalAlignment),
    };
    for (int order : orders)
        if (order != 0)
            return order;
    return 0;
}

LLookTextDescriptor::LLookTextDescriptor(const LookTextPlacement& placement,
                                         const ConstRCPtr<LVisualPartDescriptor>& foregroundPart,
                                         const ConstRCPtr<LFontDescriptor>& font)
    : mPlacement(placement), mForegroundPart(foregroundPart),
      mFont(font ? font->Clone() : LFontDescriptor::CreateDefault())
{
}

const ConstRCPtr<LLookTextDescriptor>& LLookTextDescriptor::GetNone()
{
    // Built on the first call and shared from then on; the null font makes the constructor supply
    // a default one.
    static const ConstRCPtr<LLookTextDescriptor> none(new LLookTextDescriptor(LookTextPlacement(), nullptr, nullptr));
    return none;
}

bool LLookTextDescriptor::HasEqualValues(const LLookTextDescriptor* other) const
{
    if (other == nullptr || mPlacement.Compare(other->mPlacement) != 0)
        return false;
    if (!mForegroundPart || !other->mForegroundPart)
    {
        if (mForegroundPart || other->mForegroundPart)
            return false;
    }
    else if (!mForegroundPart->IsSame(other->mForegroundPart.Get()))
        return false;
    // Reached only when the parts agree; two absent fonts are equal, one absent font is not.
    if (!mFont || !other->mFont)
        return !mFont && !other->mFont;
    return mFont->IsEqual(other->mFont.Get());
}

bool LLookTextDescriptor::IsLess(const LLookTextDescriptor* other) const
{
    if (other == nullptr)
        return false;
    if (const int order = mPlacement.Compare(other->mPlacement); order != 0)
        return order < 0;
    const int part = CompareMembers(mForegroundPart, other->mForegroundPart,
                                    [](const LVisualPartDescriptor& a, const LVisualPartDescriptor& b) { return a.IsSame(&b); });
    if (part != 0)
        return part < 0;
    return CompareMembers(mFont, other->mFont,
                          [](const LFontDescriptor& a, const LFontDescriptor& b) { return a.IsEqual(&b); }) < 0;
}

WideString LLookTextDescriptor::ToString() const
{
    const LookTextPlacement& p = mPlacement;
    const std::uint32_t values[] = {Bits(p.leftRelative),   Bits(p.leftAbsolute),   Bits(p.rightRelative),
                                    Bits(p.rightAbsolute),  Bits(p.horizontalAlignment), Bits(p.topRelative),
                                    Bits(p.topAbsolute),    Bits(p.bottomRelative), Bits(p.bottomAbsolute),
                                    Bits(p.verticalAlignment)};
    unsigned char block[sizeof values];
    for (size_t i = 0; i < std::size(values); ++i)
        PutLittleEndian(block + 4 * i, values[i]);
    WideString text(NarrowString::FromBytes(1, block, sizeof block));
    text += u":";
    if (mForegroundPart)
        text += mForegroundPart->GetName();
    // A fresh default font is the yardstick. Without a part the text is the block and ":", and a
    // non-default font then adds a second ":" directly after it.
    const RCPtr<LFontDescriptor> plain = LFontDescriptor::CreateDefault();
    if (mFont && !mFont->IsEqual(plain.Get()))
        text += WideString(u":") + mFont->ToString();
    return text;
}
} // namespace QV
