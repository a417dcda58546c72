/*
 * Builds and shares look descriptions by value. A request makes a candidate object, finds where it
 * would sort in the one registry, and either returns an equal entry found beside that place or
 * registers the candidate there. This works because entries sort by their values before their
 * names, so those with equal values stand next to each other. Named creation also looks the name
 * up first and can turn an anonymous entry into a named one. Look-list entries sit on top,
 * pointing to a base look, and a single pending entry blocks the creation of others while it is
 * set.
 */
#include "Device/ZEDidivuriv/ControlBase/LookDescriptor.h"

#include "Device/ZEDidivuriv/ControlBase/SkinRecordSource.h"
#include "Device/ZEDidivuriv/ControlBase/SkinValues.h"
#include "Device/ZEDidivuriv/Utilities/Storage/ClassInstanceRegistry.h"

#include <algorithm>

namespace QV
{
namespace
{
// Absent before present; less decides for less, unequal for not less; 0 when equal.
template <class T, class Equal> int CompareMember(const ConstRCPtr<T>& a, const ConstRCPtr<T>& b, Equal equal)
{
    // Two nulls give 0, only a present gives 1 and only b present gives -1, so both pointers are
    // set when the lines below dereference them.
    if (!a || !b)
        return (a ? 1 : 0) - (b ? 1 : 0);
    // IsLess is asked in one direction only. When it says no, the equality test tells 0 from 1, so
    // the result is a consistent order only while a type's IsLess and equality agree.
    if (a->IsLess(b.Get()))
        return -1;
    return equal(*a, *b) ? 0 : 1;
}

int CompareClientAreas(const ConstRCPtr<LDockedPart>& a, const ConstRCPtr<LDockedPart>& b)
{
    return CompareMember(a, b, [](const LDockedPart& x, const LDockedPart& y) { return x.IsEqual(&y); });
}

int CompareLists(const ConstRCPtr<LNonClientList>& a, const ConstRCPtr<LNonClientList>& b)
{
    return CompareMember(a, b, [](const LNonClientList& x, const LNonClientList& y) { return x.Equals(&y); });
}

int ComparePlacements(const ConstRCPtr<LLookTextDescriptor>& a, const ConstRCPtr<LLookTextDescriptor>& b)
{
    return CompareMember(a, b,
                         [](const LLookTextDescriptor& x, const LLookTextDescriptor& y) { return x.HasEqualValues(&y); });
}

// The one slot behind the getter and setter at the end. As a local static it is constructed on
// first use, not at program start.
ConstRCPtr<LLookDescriptor>& Pending()
{
    static ConstRCPtr<LLookDescriptor> pending;
    return pending;
}
} // namespace

LLookDescriptorBase::LLookDescriptorBase(const WideString& name, const ConstRCPtr<LDockedPart>& clientArea,
                                         const ConstRCPtr<LNonClientList>& nonClientList,
                                         const ConstRCPtr<LLookTextDescriptor>& textPlacement)
    : mName(name), mClientArea(clientArea), mNonClientList(nonClientList), mTextPlacement(textPlacement)
{
}

LookDescriptorRegistry& LLookDescriptorBase::Registry()
{
    static LookDescriptorRegistry registry;
    return registry;
}

const LookDescriptorRegistry& LLookDescriptorBase::GetRegistry()
{
    return Registry();
}

// Equal members make the comparisons return 0, and two absent members count as equal. Leaving the
// name out lets a creator find an entry whatever it is called.
bool LLookDescriptorBase::HasEqualValues(const LLookDescriptorBase* other) const
{
    return other != nullptr && CompareClientAreas(mClientArea, other->mClientArea) == 0 &&
           CompareLists(mNonClientList, other->mNonClientList) == 0 &&
           ComparePlacements(mTextPlacement, other->mTextPlacement) == 0;
}

bool LLookDescriptorBase::IsLess(const LLookDescriptorBase* other) const
{
    if (other == nullptr)
        return false;
    // The first member that differs decides, and the name is reached only when the three are
    // equal. Moving the name forward would scatter entries of equal values, and the neighbour
    // searches in the two creators would miss them.
    if (const int order = CompareClientAreas(mClientArea, other->mClientArea); order != 0)
        return order < 0;
    if (const int order = CompareLists(mNonClientList, other->mNonClientList); order != 0)
        return order < 0;
    if (const int order = ComparePlacements(mTextPlacement, other->mTextPlacement); order != 0)
        return order < 0;
    return mName < other->mName;
}

WideString LLookDescriptorBase::ToString() const
{
    // An absent list or placement adds no empty field. A client area with the text
    // face:0:1:1:-1:-1 and a list named frame give face:0:1:1:-1:-1:frame.
    WideString text = mClientArea ? mClientArea->ToString() : WideString();
    if (mNonClientList)
        text += WideString(u":") + mNonClientList->GetName();
    if (mTextPlacement)
        text += WideString(u":") + mTextPlacement->ToString();
    return text;
}

HRESULT LLookDescriptorBase::ReleaseInternalReferences()
{
    return ReleaseRegisteredInstance(Registry(), *this);
}

ULONG LLookDescriptorBase::InsertionPositionOf(const LLookDescriptorBase& candidate)
{
    // The predicate holds for the entries that belong before the candidate, including one of the
    // same values and name, so a new duplicate lands behind the old one.
    return InsertionPosition(Registry(), [&](const LLookDescriptorBase& entry) {
        return entry.IsLess(&candidate) || (entry.HasEqualValues(&candidate) && entry.mName == candidate.mName);
    });
}

ConstRCPtr<LLookDescriptorBase> CreateNamedLookDescriptorBase(const WideString& name,
                                                              const ConstRCPtr<LDockedPart>& clientArea,
                                                              const ConstRCPtr<LNonClientList>& nonClientList,
                                                              const ConstRCPtr<LLookTextDescriptor>& textPlacement)
{
    if (name.IsEmpty() || !clientArea || IsReservedSkinName(name))
        return nullptr;
    RCPtr<LLookDescriptorBase> candidate(new LLookDescriptorBase(name, clientArea, nonClientList, textPlacement));
    // The name is settled before the values. A registered look of this name is returned when its
    // values match and otherwise refuses the call, so nothing is registered twice under one name
    // here. The search does not load from the record source.
    if (ConstRCPtr<LLookDescriptorBase> existing = FindLookDescriptorBase(name, false))
        return existing->HasEqualValues(candidate.Get()) ? existing : nullptr;
    LookDescriptorRegistry& registry = LLookDescriptorBase::Registry();
    const ULONG position = LLookDescriptorBase::InsertionPositionOf(*candidate);
    // Looks beside the insertion place for an entry of equal values with a reserved name. An entry
    // that already has an ordinary name is passed over, so two named looks may share the same
    // values.
    if (const LLookDescriptorBase* anonymous = NeighbourAt(registry, position, [&](const LLookDescriptorBase& entry) {
            return IsReservedSkinName(entry.GetName()) && entry.HasEqualValues(candidate.Get());
        }))
    {
        // The name takes part in the sort order and in the lookup by name, so it is changed
        // through the registry and not just assigned. The object stays the same, and holders of
        // the anonymous look see the new name.
        RenameRegistered(registry, *anonymous, const_cast<LLookDescriptorBase*>(anonymous)->mName, name);
        return ConstRCPtr<LLookDescriptorBase>(anonymous);
    }
    Register(registry, position, ConstRCPtr<LLookDescriptorBase>(candidate));
    return candidate;
}

ConstRCPtr<LLookDescriptorBase> CreateLookDescriptorBase(const ConstRCPtr<LDockedPart>& clientArea,
                                                         const ConstRCPtr<LNonClientList>& nonClientList,
                                                         const ConstRCPtr<LLookTextDescriptor>& textPlacement,
                                                         const SkinRecordSet* keepOut)
{
    if (!clientArea)
        return nullptr;
    // The empty name sorts before other names, so among entries of equal values the candidate's
    // place is at the front of their group.
    RCPtr<LLookDescriptorBase> candidate(
        new LLookDescriptorBase(WideString(), clientArea, nonClientList, textPlacement));
    LookDescriptorRegistry& registry = LLookDescriptorBase::Registry();
    // The first test finds entries of equal values, the second turns down those in keepOut. When
    // the equal ones are turned down, a separate look is registered below.
    if (const LLookDescriptorBase* equal = EqualNeighbour(
            registry, LLookDescriptorBase::InsertionPositionOf(*candidate),
            [&](const LLookDescriptorBase& entry) { return entry.HasEqualValues(candidate.Get()); },
            [keepOut](const LLookDescriptorBase& entry) { return !KeepsOut(keepOut, &entry); }))
        return ConstRCPtr<LLookDescriptorBase>(equal);
    // The name must be set before the position is computed again, because the order depends on it.
    // The star marks it as reserved, as in *face:0:1:1:-1:-1.
    candidate->mName = WideString(u"*") + candidate->ToString();
    // Named, it sorts after the unnamed candidate's place, behind any equal ones kept out.
    Register(registry, LLookDescriptorBase::InsertionPositionOf(*candidate), ConstRCPtr<LLookDescriptorBase>(candidate));
    return candidate;
}

ConstRCPtr<LLookDescriptorBase> FindLookDescriptorBase(const WideString& name, bool load)
{
    if (const LLookDescriptorBase* found = LLookDescriptorBase::GetRegistry().FindByName(name))
        return ConstRCPtr<LLookDescriptorBase>(found);
    ISkinRecordSource* source = GetSkinRecordSource();
    // The source is asked only after the registry has no such name and only if the caller allows
    // loading.
    if (load && source != nullptr)
        return source->LoadLook(name);
    return nullptr;
}

LONG GetLookNames(std::vector<WideString>& names, bool includeAnonymous)
{
    const LookDescriptorRegistry& registry = LLookDescriptorBase::GetRegistry();
    std::vector<WideString> registered;
    for (ULONG i = 0; i < registry.GetCount(); ++i)
        registered.push_back(registry[i]->GetName());
    ISkinRecordSource* source = GetSkinRecordSource();
    return CollectSkinNames(names, registered, includeAnonymous,
                            source != nullptr ? source->GetLookNames() : std::vector<WideString>());
}

HRESULT RenameLookDescriptorBase(const WideString& oldName, const WideString& newName)
{
    if (newName.IsEmpty() || IsReservedSkinName(newName))
        return E_INVALIDARG;
    std::vector<WideString> names;
    // The wanted name is checked against the list that GetLookNames gathers from both the registry
    // and the record source. The comparison is exact, so panel is free while Panel is taken.
    GetLookNames(names, false);
    if (std::find(names.begin(), names.end(), newName) != names.end())
        return E_INVALIDARG;
    // Loading is off, so a look that is not registered yet gives E_FAIL.
    const ConstRCPtr<LLookDescriptorBase> found = FindLookDescriptorBase(oldName, false);
    if (!found)
        return E_FAIL;
    LLookDescriptorBase& renamed = const_cast<LLookDescriptorBase&>(*found);
    RenameRegistered(LLookDescriptorBase::Registry(), renamed, renamed.mName, newName);
    return 0;
}

RCPtr<LLookDescriptor> LLookDescriptor::CreateForLook(const ConstRCPtr<LLookDescriptorBase>& baseLook)
{
    if (!baseLook || Pending())
        return nullptr;
    return RCPtr<LLookDescriptor>(new LLookDescriptor(baseLook));
}

RCPtr<LLookDescriptor> LLookDescriptor::Create(bool withoutOverrides) const
{
    // CreateForLook makes the checks for a missing base look and a pending entry, so the copy can
    // be null here. The overrides are then shared by pointer, not cloned.
    RCPtr<LLookDescriptor> copy = CreateForLook(mBaseLook);
    if (copy && !withoutOverrides)
    {
        copy->clientPart = clientPart;
        copy->nonClientList = nonClientList;
        copy->textPlacement = textPlacement;
    }
    return copy;
}

bool LLookDescriptor::IsEqual(const LLookDescriptor& other) const
{
    // The base looks must be the same object, while the overrides may be different objects with
    // equal values.
    return mBaseLook.Get() == other.mBaseLook.Get() && CompareClientAreas(clientPart, other.clientPart) == 0 &&
           CompareLists(nonClientList, other.nonClientList) == 0 &&
           ComparePlacements(textPlacement, other.textPlacement) == 0;
}

WideString LLookDescriptor::ToString() const
{
    return mBaseLook ? mBaseLook->ToString() : WideString();
}

const ConstRCPtr<LLookDescriptor>& GetPendingLookDescriptor()
{
    return Pending();
}

void SetPendingLookDescriptor(const ConstRCPtr<LLookDescriptor>& pending)
{
    // Replaces the previous entry. Passing null clears the slot, and entries can be created again.
    Pending() = pending;
}
} // namespace QV
