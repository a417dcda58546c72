/*
 * Keeps docked parts and lists of them as shared, immutable-looking values: creating one with
 * values that are already registered returns the registered object. Both registries are sorted, so
 * a creator builds a candidate, finds its position by the ordering methods and looks for an equal
 * entry next to it before registering. Lists rest on this, as they compare their parts by pointer.
 * A list has either a name chosen by the caller or one generated from its content, and a generated
 * one can later take over a chosen name.
 */
#include "Device/ZEDidivuriv/ControlBase/DockedPart.h"

#include "Device/ZEDidivuriv/ControlBase/SkinRecordSource.h"
#include "Device/ZEDidivuriv/ControlBase/SkinValues.h"
#include "Device/ZEDidivuriv/Utilities/Storage/ClassInstanceRegistry.h"

#include <algorithm>
#include <string>

namespace QV
{
// A width or height matters just when its flag is set: with hasWidth false on both sides, widths 5
// and 9 are still equal. IsLess must follow the same rule, or the sorted search would miss equal
// entries.
bool DockedPartPlacement::IsEqual(const DockedPartPlacement& other) const
{
    return edgeFlags == other.edgeFlags && left == other.left && top == other.top && right == other.right &&
           bottom == other.bottom && hasWidth == other.hasWidth && (!hasWidth || width == other.width) &&
           hasHeight == other.hasHeight && (!hasHeight || height == other.height);
}

// Compares the edge flags and the four offsets first, then width, then height; the first
// difference decides. A missing width or height sorts before a present one, whatever number is
// stored in it.
bool DockedPartPlacement::IsLess(const DockedPartPlacement& other) const
{
    const LONG mine[] = {edgeFlags, left, top, right, bottom};
    const LONG theirs[] = {other.edgeFlags, other.left, other.top, other.right, other.bottom};
    for (int i = 0; i < 5; ++i)
        if (mine[i] != theirs[i])
            return mine[i] < theirs[i];
    if (hasWidth != other.hasWidth)
        return !hasWidth;
    if (hasWidth && width != other.width)
        return width < other.width;
    if (hasHeight != other.hasHeight)
        return !hasHeight;
    // Both sides agree on hasHeight here. Without a height they are equal, so neither is less.
    return hasHeight && height < other.height;
}

// Flags 1, offsets 2, 3, 4, 5 and a width of 6 give "1:2:3:4:5:W6". The letter keeps a lone width
// apart from a lone height. The result goes into generated list names, so changing the format
// changes those names.
WideString DockedPartPlacement::ToString() const
{
    const WideString widthText = hasWidth ? WideString::Format(u":W%d", width) : WideString();
    const WideString heightText = hasHeight ? WideString::Format(u":H%d", height) : WideString();
    return WideString::Format(u"%d:%d:%d:%d:%d%s%s", edgeFlags, left, top, right, bottom, widthText, heightText);
}

LDockedPart::LDockedPart(const ConstRCPtr<LVisualPartDescriptor>& part, const DockedPartPlacement& placement)
    : mPart(part), mPlacement(placement)
{
}

DockedPartRegistry& LDockedPart::Registry()
{
    // Built on first use, so parts created while other static objects are being initialised
    // already find a registry.
    static DockedPartRegistry registry;
    return registry;
}

const DockedPartRegistry& LDockedPart::GetRegistry()
{
    return Registry();
}

bool LDockedPart::IsEqual(const LDockedPart* other) const
{
    // The visual part is compared by object and not by its values; the placement is compared by
    // value.
    return other != nullptr && mPart.Get() == other->mPart.Get() && mPlacement.IsEqual(other->mPlacement);
}

bool LDockedPart::IsLess(const LDockedPart* other) const
{
    if (other == nullptr)
        return false;
    // A missing part sorts before a present one. When both are missing, the placement decides.
    if (!mPart || !other->mPart)
    {
        if (mPart || other->mPart)
            return !mPart;
    }
    else
    {
        if (mPart->IsLess(other->mPart.Get()))
            return true;
        // Neither less nor equal means that the other part comes first. Parts with equal values
        // tie, and the order falls through to the placement.
        if (!mPart->HasEqualValues(other->mPart.Get()))
            return false;
    }
    return mPlacement.IsLess(other->mPlacement);
}

WideString LDockedPart::ToString() const
{
    const WideString name = mPart ? mPart->GetName() : WideString();
    return WideString::Format(u"%s:%s", name, mPlacement.ToString());
}

HRESULT LDockedPart::ReleaseInternalReferences()
{
    return ReleaseRegisteredInstance(Registry(), *this);
}

// An entry goes before the candidate when it is equal or less, so equal entries keep their
// insertion order.
template <class Array> static ULONG DockedPartPosition(const Array& array, const LDockedPart& candidate)
{
    return InsertionPosition(array,
                             [&](const LDockedPart& entry) { return entry.IsEqual(&candidate) || entry.IsLess(&candidate); });
}

ConstRCPtr<LDockedPart> LDockedPart::Create(const ConstRCPtr<LVisualPartDescriptor>& part,
                                            const DockedPartPlacement& placement)
{
    // The search compares whole objects, so a candidate is built even if an equal part is
    // registered. In that case it is released on return and the caller gets the registered one.
    RCPtr<LDockedPart> candidate(new LDockedPart(part, placement));
    DockedPartRegistry& registry = Registry();
    // Equal entries go before the candidate's place, so an equal one is the entry just before it.
    const ULONG position = DockedPartPosition(registry, *candidate);
    if (position > 0 && registry[position - 1]->IsEqual(candidate.Get()))
        return registry[position - 1];
    Register(registry, position, ConstRCPtr<LDockedPart>(candidate));
    return candidate;
}

LNonClientList::LNonClientList(const WideString& name, const std::vector<ConstRCPtr<LDockedPart>>& dockedParts)
    : mName(name)
{
    // Ordered in blocks first: inserted one by one into the array, each would move those after it.
    InstanceRegistry<LDockedPart, ConstRCPtr<LDockedPart>, RegistryIndex::None> ordered;
    // Empty entries are dropped and duplicates stay. Sorting makes the result independent of the
    // order in which the caller passes different parts.
    for (const ConstRCPtr<LDockedPart>& docked : dockedParts)
        if (docked)
            ordered.Insert(DockedPartPosition(ordered, *docked), docked);
    // The array answers the count it has reached, so any other number is treated as a failed
    // allocation.
    if (mDockedParts.SetCount(ordered.GetCount()) != static_cast<LONG>(ordered.GetCount()))
        ThrowBadAlloc("QV::LNonClientList::LNonClientList");
    ULONG slot = 0;
    for (const ConstRCPtr<LDockedPart>& docked : ordered)
        mDockedParts.GetData()[slot++] = docked;
}

const ConstRCPtr<LNonClientList>& LNonClientList::GetEmpty()
{
    // One shared object for the list without name and parts. It is made directly and not entered
    // in the registry, so a search there doesn't find it.
    static const ConstRCPtr<LNonClientList> empty(new LNonClientList(WideString(), {}));
    return empty;
}

NonClientListRegistry& LNonClientList::Registry()
{
    static NonClientListRegistry registry;
    return registry;
}

const NonClientListRegistry& LNonClientList::GetRegistry()
{
    return Registry();
}

// Compares content and leaves the name out, which lets a named and a generated list with the same
// parts be recognised as the same. Pointers are enough, since equal parts are one object and both
// arrays are sorted.
bool LNonClientList::IsEqual(const LNonClientList* other) const
{
    if (other == nullptr || mDockedParts.GetCount() != other->mDockedParts.GetCount())
        return false;
    for (ULONG i = 0; i < mDockedParts.GetCount(); ++i)
        if (mDockedParts.GetData()[i].Get() != other->mDockedParts.GetData()[i].Get())
            return false;
    return true;
}

bool LNonClientList::Equals(const LNonClientList* other) const
{
    return IsEqual(other) && EqualIgnoringCase(mName, other->mName);
}

// Orders by number of parts, then by the parts, and by name last. Lists with the same content
// therefore stand next to each other in the registry, which the search for an equal neighbour
// needs.
bool LNonClientList::IsLess(const LNonClientList* other) const
{
    if (other == nullptr)
        return false;
    const ULONG count = mDockedParts.GetCount();
    if (count != other->mDockedParts.GetCount())
        return count < other->mDockedParts.GetCount();
    for (ULONG i = 0; i < count; ++i)
    {
        const LDockedPart* mine = mDockedParts.GetData()[i].Get();
        const LDockedPart* theirs = other->mDockedParts.GetData()[i].Get();
        if (mine->IsLess(theirs))
            return true;
        // Not less and not the same object: the other list is taken to come first, and later parts
        // no longer matter.
        if (mine != theirs)
            return false;
    }
    return CompareIgnoringCase(mName, other->mName) < 0;
}

WideString LNonClientList::ToString() const
{
    std::vector<WideString> texts;
    for (ULONG i = 0; i < mDockedParts.GetCount(); ++i)
        texts.push_back(mDockedParts.GetData()[i]->ToString());
    // Sorted as text, so the generated name doesn't depend on the order of the parts in the array.
    std::sort(texts.begin(), texts.end(), [](const WideString& a, const WideString& b) { return a < b; });
    // Joined outside the string class, whose every append copies all that came before.
    std::u16string joined;
    for (const WideString& text : texts)
        joined += TextOf(text);
    return WideString(joined.c_str());
}

HRESULT LNonClientList::ReleaseInternalReferences()
{
    return ReleaseRegisteredInstance(Registry(), *this);
}

// Entries equal in content and name, or less, go before the candidate. The answer holds just until
// the registry changes, so it must be used before anything else is registered.
ULONG LNonClientList::InsertionPositionOf(const LNonClientList& candidate)
{
    return InsertionPosition(Registry(), [&](const LNonClientList& entry) {
        return entry.Equals(&candidate) || entry.IsLess(&candidate);
    });
}

// Answers null when the name is reserved, when it is empty but there are parts, or when it already
// belongs to a list with other parts. The same name with the same parts returns the existing list.
ConstRCPtr<LNonClientList> CreateNonClientList(const WideString& name,
                                               const std::vector<ConstRCPtr<LDockedPart>>& dockedParts)
{
    if (IsReservedSkinName(name))
        return nullptr;
    RCPtr<LNonClientList> candidate(new LNonClientList(name, dockedParts));
    if (name.IsEmpty())
        return candidate->mDockedParts.GetCount() == 0 ? LNonClientList::GetEmpty() : nullptr;
    if (ConstRCPtr<LNonClientList> existing = FindNonClientList(name, false))
        return existing->IsEqual(candidate.Get()) ? existing : nullptr;
    NonClientListRegistry& registry = LNonClientList::Registry();
    const ULONG position = LNonClientList::InsertionPositionOf(*candidate);
    // A generated list with the same parts is given the chosen name instead of registering a
    // second list. Those who already hold it keep a valid object and see the new name.
    if (const LNonClientList* generated = NeighbourAt(registry, position, [&](const LNonClientList& entry) {
            return IsReservedSkinName(entry.GetName()) && entry.IsEqual(candidate.Get());
        }))
    {
        RenameRegistered(registry, *generated, const_cast<LNonClientList*>(generated)->mName, name);
        return ConstRCPtr<LNonClientList>(generated);
    }
    Register(registry, position, ConstRCPtr<LNonClientList>(candidate));
    return candidate;
}

ConstRCPtr<LNonClientList> InternNonClientList(const std::vector<ConstRCPtr<LDockedPart>>& dockedParts)
{
    // The empty name sorts before other names, so the candidate's position is at the edge of the
    // group with the same parts. A named list in that group is accepted too.
    RCPtr<LNonClientList> candidate(new LNonClientList(WideString(), dockedParts));
    NonClientListRegistry& registry = LNonClientList::Registry();
    const ULONG position = LNonClientList::InsertionPositionOf(*candidate);
    if (const LNonClientList* equal =
            NeighbourAt(registry, position, [&](const LNonClientList& entry) { return entry.IsEqual(candidate.Get()); }))
        return ConstRCPtr<LNonClientList>(equal);
    // Set after the search and before registering, so the registry receives the final name. The
    // position stays right, because no list with the same parts was found and the name breaks ties
    // just between those. A part "edge" with flags 1 and zero offsets gives "*edge:1:0:0:0:0".
    candidate->mName = WideString(u"*") + candidate->ToString();
    Register(registry, position, ConstRCPtr<LNonClientList>(candidate));
    return candidate;
}

// Registered lists come first. The record source is asked just when loading is wanted and a source
// is set; otherwise an unknown name gives null.
ConstRCPtr<LNonClientList> FindNonClientList(const WideString& name, bool load)
{
    if (const LNonClientList* found = LNonClientList::GetRegistry().FindByName(name))
        return ConstRCPtr<LNonClientList>(found);
    ISkinRecordSource* source = GetSkinRecordSource();
    if (load && source != nullptr)
        return source->LoadNonClientList(name);
    return nullptr;
}

LONG GetNonClientListNames(std::vector<WideString>& names, bool includeGenerated)
{
    const NonClientListRegistry& registry = LNonClientList::GetRegistry();
    std::vector<WideString> registered;
    registered.reserve(registry.GetCount());
    for (const ConstRCPtr<LNonClientList>& list : registry)
        registered.push_back(list->GetName());
    ISkinRecordSource* source = GetSkinRecordSource();
    // Names known to the record source are passed along with the registered ones, so lists that
    // are not loaded yet can be included. Without a source an empty list takes their place.
    return CollectSkinNames(names, registered, includeGenerated,
                            source != nullptr ? source->GetNonClientListNames() : std::vector<WideString>());
}

// The new name is checked before the old one is looked up, so a taken name gives E_INVALIDARG even
// if the old name is unknown. Names in the record source count as taken.
LONG RenameNonClientList(const WideString& oldName, const WideString& newName)
{
    if (newName.IsEmpty() || IsReservedSkinName(newName))
        return E_INVALIDARG;
    std::vector<WideString> names;
    GetNonClientListNames(names, false);
    if (std::find(names.begin(), names.end(), newName) != names.end())
        return E_INVALIDARG;
    // Looks without loading, so a list that exists just in the record source can't be renamed and
    // gives E_FAIL.
    const ConstRCPtr<LNonClientList> found = FindNonClientList(oldName, false);
    if (!found)
        return E_FAIL;
    LNonClientList& renamed = const_cast<LNonClientList&>(*found);
    // The registry also finds lists by name, so the change goes through it and not by a plain
    // assignment to mName.
    RenameRegistered(LNonClientList::Registry(), renamed, renamed.mName, newName);
    return 0;
}
} // namespace QV
