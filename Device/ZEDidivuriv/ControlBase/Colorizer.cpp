/*
 * Turns a request for a solid colour or a gradient into a shared, registered object. Both
 * factories build a candidate first, bisect the sorted registry for its place with
 * InsertionPosition, and let FindEqual look for an entry of equal values there and then among
 * indexed candidates. The candidate itself is registered only when nothing acceptable turns up;
 * otherwise it is dropped. The bisection depends on IsLess and HasEqualValues, and the index
 * lookups on GetValueHash and ToString, so a change to what counts as a value must reach all four.
 */
#include "Device/ZEDidivuriv/ControlBase/Colorizer.h"

#include "Device/ZEDidivuriv/ControlBase/SkinValues.h"
#include "Device/ZEDidivuriv/Utilities/Storage/ClassInstanceRegistry.h"

#include <functional>

namespace QV
{
namespace
{
// The packed colours are compared as signed numbers, so an alpha of 0x80 or more makes them
// negative: opaque blue, 0xff0000ff, is -16776961 and comes before opaque red, 0xffff0000, which
// is -65536.
int ComparePacked(const LColor& a, const LColor& b)
{
    const LONG left = static_cast<LONG>(a.ToPacked());
    const LONG right = static_cast<LONG>(b.ToPacked());
    return left < right ? -1 : (left > right ? 1 : 0);
}

bool IsReservedName(const WideString& name)
{
    return !name.IsEmpty() && name.GetBuffer()[0] == u'*';
}

} // namespace

// For a solid colour the end colour and geometry are replaced with fixed values, so that
// GetValueHash can mix in every field without asking for the type.
LColorizer::LColorizer(const WideString& name, LONG type, const LColor& color, const LColor& endColor, float startX,
                       float startY, float endX, float endY)
    : mName(name), mType(type), mColor(color), mEndColor(type == Solid ? LColor() : endColor),
      mStartX(type == Solid ? 0 : startX), mStartY(type == Solid ? 0 : startY), mEndX(type == Solid ? 0 : endX),
      mEndY(type == Solid ? 0 : endY)
{
}

ColorizerRegistry& LColorizer::Registry()
{
    static ColorizerRegistry registry;
    return registry;
}

const ColorizerRegistry& LColorizer::GetRegistry()
{
    return Registry();
}

bool LColorizer::HasEqualValues(const LColorizer* other) const
{
    if (other == nullptr || mType != other->mType || !(mColor == other->mColor))
        return false;
    if (mType == Solid)
        return true;
    return mEndColor == other->mEndColor && mStartX == other->mStartX && mStartY == other->mStartY &&
           mEndX == other->mEndX && mEndY == other->mEndY;
}

bool LColorizer::IsSame(const LColorizer* other) const
{
    return HasEqualValues(other) && mName == other->mName;
}

bool LColorizer::IsLess(const LColorizer* other) const
{
    if (other == nullptr)
        return false;
    if (mType != other->mType)
        return mType < other->mType;
    if (const int order = ComparePacked(mColor, other->mColor); order != 0)
        return order < 0;
    if (!(mColor == other->mColor))
        return false;
    if (mType != Solid)
    {
        if (const int order = ComparePacked(mEndColor, other->mEndColor); order != 0)
            return order < 0;
        if (!(mEndColor == other->mEndColor))
            return false;
        const float mine[] = {mStartX, mStartY, mEndX, mEndY};
        const float theirs[] = {other->mStartX, other->mStartY, other->mEndX, other->mEndY};
        // The first coordinate that differs decides: (0, 0, 1, 0.5) is less than (0, 0, 1, 1). The
        // name counts only when all four are equal.
        for (int i = 0; i < 4; ++i)
        {
            if (mine[i] < theirs[i])
                return true;
            if (mine[i] > theirs[i])
                return false;
        }
    }
    return mName < other->mName;
}

WideString LColorizer::ToString() const
{
    // The geometry is printed with six decimals, so 0.5 and 0.5000001 give the same text. Create
    // therefore uses the text only to find candidates, which FindEqual still compares exactly.
    WideString text = WideString::Format(u"%d:%s", mType, mColor.ToHexText());
    if (mType != Solid)
        text += WideString::Format(u":%s:%f:%f:%f:%f", mEndColor.ToHexText(), mStartX, mStartY, mEndX, mEndY);
    return text;
}

HRESULT LColorizer::ReleaseInternalReferences()
{
    return ReleaseRegisteredInstance(Registry(), *this);
}

ULONG LColorizer::InsertionPosition(const LColorizer& colorizer)
{
    const ColorizerRegistry& registry = Registry();
    ULONG low = 0;
    ULONG high = registry.GetCount();
    while (low < high)
    {
        const ULONG middle = low + (high - low) / 2;
        const LColorizer* entry = registry[middle].Get();
        // An entry equal in both values and name is passed too, so a newcomer lands behind it. An
        // entry that is neither less nor equal sends the search to the left.
        if (entry->IsLess(&colorizer) || (entry->HasEqualValues(&colorizer) && entry->mName == colorizer.mName))
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

std::size_t LColorizer::GetValueHash() const
{
    std::size_t hash = std::hash<LONG>()(mType);
    // Zeros of either sign are equal values.
    const auto mix = [&hash](float value)
    { hash = hash * 1000003u ^ std::hash<float>()(value == 0 ? 0.0f : value); };
    // Each step multiplies the hash before mixing in the next number, so the place of a component
    // matters and not just its value.
    for (const LColor* color : {&mColor, &mEndColor})
        for (const float component : {color->red, color->green, color->blue, color->alpha})
            mix(component);
    for (const float coordinate : {mStartX, mStartY, mEndX, mEndY})
        mix(coordinate);
    return hash;
}

template <class Accept>
const LColorizer* LColorizer::FindEqual(const LColorizer& colorizer, ULONG position,
                                        const std::vector<const LColorizer*>& candidates, Accept accept)
{
    const ColorizerRegistry& registry = Registry();
    auto matches = [&](const LColorizer& entry) { return entry.HasEqualValues(&colorizer) && accept(entry); };
    // The two neighbours of the position are tried first, which often saves the walk through the
    // candidates.
    if (position > 0 && matches(*registry[position - 1]))
        return registry[position - 1].Get();
    if (position < registry.GetCount() && matches(*registry[position]))
        return registry[position].Get();
    // Colorizers of one type and one packed colour sit side by side, but among them the order is
    // not total, so bisection can stop beside an incomparable neighbour: of the others, the one
    // nearest before the position, else the one nearest after it.
    const LColorizer* before = nullptr;
    const LColorizer* after = nullptr;
    LONG beforeAt = -1;
    LONG afterAt = 0;
    for (const LColorizer* entry : candidates)
    {
        // Candidates may merely share a hash or a text, or be turned down by accept, so each one
        // goes through the full test.
        if (!matches(*entry))
            continue;
        const LONG at = registry.Find(entry);
        if (at < static_cast<LONG>(position) && at > beforeAt)
        {
            before = entry;
            beforeAt = at;
        }
        else if (at >= static_cast<LONG>(position) && (after == nullptr || at < afterAt))
        {
            after = entry;
            afterAt = at;
        }
    }
    return before != nullptr ? before : after;
}

ConstRCPtr<LColorizer> LColorizer::Create(const WideString& name, LONG type, const LColor& color,
                                          const LColor& endColor, float startX, float startY, float endX, float endY)
{
    // The leading * is kept for CreateAnonymous; it is the mark by which the search below knows
    // which entries may still be given a name.
    if (name.IsEmpty() || IsReservedName(name))
        return nullptr;
    RCPtr<LColorizer> created(new LColorizer(name, type, color, endColor, startX, startY, endX, endY));

    ColorizerRegistry& registry = Registry();
    // An entry that already has the name settles the request before any search by value, since one
    // name cannot stand for two sets of values.
    if (const LColorizer* named = registry.FindByName(name))
        return named->HasEqualValues(created.Get()) ? ConstRCPtr<LColorizer>(named)
                                                    : ConstRCPtr<LColorizer>();

    // An anonymous colorizer is named after its values, so an equal one has the candidate's
    // anonymous name.
    const ULONG position = InsertionPosition(*created);
    if (const LColorizer* anonymous =
            FindEqual(*created, position, registry.Named(WideString(u"*") + created->ToString()),
                      [](const LColorizer& entry) { return IsReservedName(entry.mName); }))
    {
        // The object stays the same and only its name changes, so whoever holds the anonymous
        // colorizer now sees the given name.
        RenameRegistered(registry, *anonymous, const_cast<LColorizer*>(anonymous)->mName, name);
        return ConstRCPtr<LColorizer>(anonymous);
    }
    // The position still holds: it was taken with the final name, and nothing has been registered
    // or renamed since.
    Register(registry, position, ConstRCPtr<LColorizer>(created));
    return created;
}

ConstRCPtr<LColorizer> LColorizer::CreateAnonymous(LONG type, const LColor& color, const LColor& endColor,
                                                   float startX, float startY, float endX, float endY,
                                                   const SkinRecordSet* keepOut)
{
    // The empty name sorts before every other, so among comparable entries the bisection ends
    // ahead of all those of equal values, and the first of them by name is found at the position.
    RCPtr<LColorizer> created(new LColorizer(WideString(), type, color, endColor, startX, startY, endX, endY));
    if (const LColorizer* equal = FindEqual(
            *created, InsertionPosition(*created), Registry().WithValueHash(created->GetValueHash()),
            [keepOut](const LColorizer& entry) { return !KeepsOut(keepOut, &entry); }))
        return ConstRCPtr<LColorizer>(equal);
    // The name takes part in the order, so the position found for the unnamed candidate no longer
    // counts and is worked out again below.
    created->mName = WideString(u"*") + created->ToString();
    // Named, it sorts after the unnamed candidate's place, behind any equal ones kept out.
    Register(Registry(), InsertionPosition(*created), ConstRCPtr<LColorizer>(created));
    return created;
}
} // namespace QV
