#include "Device/ZEDidivuriv/ControlBase/Colorizer.h"

#include "Device/ZEDidivuriv/Utilities/Storage/ClassInstanceRegistry.h"

namespace QV
{
namespace
{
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

// Colorizers of one type and one packed colour sit side by side in the registry, but among them
// the order is not total: the equal one may lie anywhere in that run.
bool InSameRun(const LColorizer& a, const LColorizer& b)
{
    return a.GetType() == b.GetType() && a.GetColor().ToPacked() == b.GetColor().ToPacked();
}
} // namespace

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
        const LColorizer* entry = registry.GetData()[middle].Get();
        if (entry->IsLess(&colorizer) || (entry->HasEqualValues(&colorizer) && entry->mName == colorizer.mName))
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

template <class Accept>
const LColorizer* LColorizer::FindEqual(const LColorizer& colorizer, ULONG position, Accept accept)
{
    const ColorizerRegistry& registry = Registry();
    const ULONG count = registry.GetCount();
    auto at = [&](ULONG i) { return registry.GetData()[i].Get(); };
    auto matches = [&](ULONG i) { return at(i)->HasEqualValues(&colorizer) && accept(*at(i)); };
    if (position > 0 && matches(position - 1))
        return at(position - 1);
    if (position < count && matches(position))
        return at(position);
    // Bisection over an order that is not total can stop beside an incomparable neighbour.
    for (ULONG i = position; i-- > 0 && InSameRun(*at(i), colorizer);)
        if (matches(i))
            return at(i);
    for (ULONG i = position; i < count && InSameRun(*at(i), colorizer); ++i)
        if (matches(i))
            return at(i);
    return nullptr;
}

ConstRCPtr<LColorizer> LColorizer::Create(const WideString& name, LONG type, const LColor& color,
                                          const LColor& endColor, float startX, float startY, float endX, float endY)
{
    if (name.IsEmpty() || IsReservedName(name))
        return nullptr;
    RCPtr<LColorizer> created(new LColorizer(name, type, color, endColor, startX, startY, endX, endY));

    ColorizerRegistry& registry = Registry();
    for (ULONG i = 0; i < registry.GetCount(); ++i)
    {
        const LColorizer* entry = registry.GetData()[i].Get();
        if (entry->mName == name)
            return entry->HasEqualValues(created.Get()) ? registry.GetData()[i] : ConstRCPtr<LColorizer>();
    }

    const ULONG position = InsertionPosition(*created);
    if (const LColorizer* anonymous =
            FindEqual(*created, position, [](const LColorizer& entry) { return IsReservedName(entry.mName); }))
    {
        const_cast<LColorizer*>(anonymous)->mName = name;
        return ConstRCPtr<LColorizer>(anonymous);
    }
    Register(registry, position, ConstRCPtr<LColorizer>(created));
    return created;
}

ConstRCPtr<LColorizer> LColorizer::CreateAnonymous(LONG type, const LColor& color, const LColor& endColor,
                                                   float startX, float startY, float endX, float endY,
                                                   const SkinRecordSet* keepOut)
{
    RCPtr<LColorizer> created(new LColorizer(WideString(), type, color, endColor, startX, startY, endX, endY));
    if (const LColorizer* equal = FindEqual(*created, InsertionPosition(*created),
                                            [keepOut](const LColorizer& entry) { return !KeepsOut(keepOut, &entry); }))
        return ConstRCPtr<LColorizer>(equal);
    created->mName = WideString(u"*") + created->ToString();
    // Named, it sorts after the unnamed candidate's place, behind any equal ones kept out.
    Register(Registry(), InsertionPosition(*created), ConstRCPtr<LColorizer>(created));
    return created;
}
} // namespace QV
