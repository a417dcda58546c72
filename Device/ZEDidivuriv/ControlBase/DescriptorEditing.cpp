/*
 * Carries out edits that reach across the whole skin model, and the queries the editor needs
 * around them. The functions that rename or propagate share one pattern: take a snapshot of the
 * registered descriptors, turn visited into a set, pass over its members, change each match and
 * count. Skin and control identifiers are matched by pointer, class names by exact text. What is
 * handed on to several descriptors is cloned for each, whereas look overrides are passed on as
 * shared references. The remaining functions read one skin or application, or change a single
 * list.
 */
#include "Device/ZEDidivuriv/ControlBase/DescriptorEditing.h"

#include "Device/ZEDidivuriv/ControlBase/LookDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/SkinDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/VisualPartDescriptor.h"

#include <algorithm>
#include <set>

namespace QV
{
namespace
{
// Whole skins may be left out: a set answers at once where a search would not.
using VisitedSet = std::set<const LControlDescriptor*>;

// The registry as it stands: changes made on the way may register new descriptors, which are
// not to be walked, and must not move the slots under the walk.
std::vector<RCPtr<LControlDescriptor>> RegisteredDescriptors()
{
    // The copies hold references, so a descriptor stays alive through the walk even if a change
    // drops it from the registry. Empty slots are left out here, which is why the callers use each
    // element without a null test.
    const ControlDescriptorRegistry& registry = LControlDescriptor::GetRegistry();
    std::vector<RCPtr<LControlDescriptor>> descriptors;
    descriptors.reserve(registry.GetCount());
    for (ULONG i = 0; i < registry.GetCount(); ++i)
        if (const RCPtr<LControlDescriptor>& descriptor = registry[i])
            descriptors.push_back(descriptor);
    return descriptors;
}

// Sorted, without empty names and duplicates; answers the count. Sorted once at the end: an
// insertion in order per name would move the names after it, a square over many names.
LONG SortDistinct(std::vector<WideString>& names)
{
    // Unique only drops equal neighbours, so the sort has to come before it. For example, B,
    // empty, A, B becomes B, A, B, then A, B, B, then A, B, and the answer is 2.
    std::erase_if(names, [](const WideString& name) { return name.IsEmpty(); });
    std::sort(names.begin(), names.end(), WideStringLess());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return static_cast<LONG>(names.size());
}

// Copies references, not the objects behind them: afterwards both looks share the same client
// part, non-client list and text placement. The target's base look is left as it is.
void CopyOverrides(LLookDescriptor& target, const LLookDescriptor& source)
{
    target.clientPart = source.clientPart;
    target.nonClientList = source.nonClientList;
    target.textPlacement = source.textPlacement;
}

bool EqualLowerCased(const WideString& a, const WideString& b)
{
    return a.ToLower() == b.ToLower();
}

// Compares more than the name: also the suffixes, the font, the string table and the children.
// Name and suffixes ignore case, and suffixes and children must match position by position.
bool SameSkinName(const LAppSkin& a, const LAppSkin& b)
{
    const AppSkinName& nameA = a.GetName();
    const AppSkinName& nameB = b.GetName();
    if (nameA.suffixes.size() != nameB.suffixes.size() || !EqualLowerCased(nameA.name, nameB.name))
        return false;
    for (size_t i = 0; i < nameA.suffixes.size(); ++i)
        if (!EqualLowerCased(nameA.suffixes[i], nameB.suffixes[i]))
            return false;
    // Comparing the negated pointers first settles the case where just one side has a font. After
    // that, either both exist and are compared by content, or neither does. The string table below
    // follows the same scheme.
    if (!a.font != !b.font || (a.font && !a.font->IsEqual(b.font.Get())))
        return false;
    if (!a.stringTable != !b.stringTable ||
        (a.stringTable && a.stringTable->Compare(b.stringTable.Get()) != 0))
        return false;
    const RCPtrArray<LControlDescriptor, 1, 0>& children = a.GetChildren();
    const RCPtrArray<LControlDescriptor, 1, 0>& otherChildren = b.GetChildren();
    if (children.GetCount() != otherChildren.GetCount())
        return false;
    for (ULONG i = 0; i < children.GetCount(); ++i)
    {
        const RCPtr<LControlDescriptor>& child = children.GetData()[i];
        // An empty slot equals only an empty slot at the same index.
        if (!child ? static_cast<bool>(otherChildren.GetData()[i])
                   : !child->IsEqual(otherChildren.GetData()[i].Get()))
            return false;
    }
    return true;
}
} // namespace

LONG GetControlClassNames(std::vector<WideString>& names)
{
    names.clear();
    // The class name is the descriptor's own name. Many descriptors can share one, so duplicates
    // are normal here and go in SortDistinct.
    for (const RCPtr<LControlDescriptor>& descriptor : RegisteredDescriptors())
        names.push_back(descriptor->GetName());
    return SortDistinct(names);
}

LONG GetSkinNamesOfClass(const WideString& className, std::vector<WideString>& names)
{
    names.clear();
    // Read straight from the registry without a snapshot, since nothing is changed during the
    // loop. The class name must match exactly, case included.
    const SkinDescriptorRegistry& registry = LSkinDescriptor::GetRegistry();
    for (ULONG i = 0; i < registry.GetCount(); ++i)
    {
        const ConstRCPtr<LSkinDescriptor>& skin = registry[i];
        if (skin && skin->GetClassName() == className)
            names.push_back(skin->GetSkinName());
    }
    return SortDistinct(names);
}

HRESULT ResolveDescriptorPath(const LApplicationDescriptor& application, const std::vector<WideString>& names,
                              std::vector<RCPtr<LControlDescriptor>>& descriptors)
{
    // Cleared before the argument test, so a call with too few names also leaves the output empty.
    descriptors.clear();
    if (names.size() < 2)
        return E_INVALIDARG;
    RCPtr<LAppSkin> skin;
    const RCPtrArray<LAppSkin, 1, 0>& skins = application.GetSkins();
    // Runs from the last skin to the first, so among skins of the same full name the last one
    // wins. The index is tested before it is decremented; with three skins the body sees 2, 1, 0
    // and the unsigned counter is never used after wrapping.
    for (ULONG i = skins.GetCount(); i-- > 0 && !skin;)
        if (skins.GetData()[i] && skins.GetData()[i]->GetName().GetFullName() == names[0])
            skin = skins.GetData()[i];
    if (!skin)
        return E_FAIL;
    const LONG top = FindDescriptorIndexByName(*skin, names[1]);
    if (top < 0)
        return E_FAIL;
    RCPtr<LControlDescriptor> current = skin->GetChildren().GetData()[top];
    // The output holds controls only, not the application skin: a path of three names that
    // resolves fully gives two descriptors.
    descriptors.push_back(current);
    for (size_t n = 2; n < names.size(); ++n)
    {
        // This reference may point into current, which is reassigned below. The output vector
        // already holds a reference to that descriptor, so it stays alive through the assignment.
        const RCPtr<LSkinDescriptor>& skinDescriptor = current->GetSkinDescriptor();
        // A control without a skin descriptor has no children to search and counts as a name not
        // found.
        const LONG index = skinDescriptor ? skinDescriptor->FindIndexByName(names[n]) : -1;
        if (index < 0)
            return E_FAIL;
        current = skinDescriptor->GetChildren()->GetData()[index];
        descriptors.push_back(current);
    }
    return S_OK;
}

// The layout order and z-order maxima start from the first child that has a layout, not from 0, so
// negative numbers survive: orders -7 and -3 give -3. The tab stop starts at 0, so a negative one
// never shows. With no layout at all the three results are 0.
HRESULT GetChildOrderMaxima(const LSkinDescriptor& skin, LONG& maxLOrder, LONG& maxTabStop, LONG& maxZOrder)
{
    maxTabStop = 0;
    bool any = false;
    const ControlDescriptorList& children = *skin.GetChildren();
    for (ULONG i = 0; i < children.GetCount(); ++i)
    {
        const RCPtr<LControlDescriptor>& child = children.GetData()[i];
        if (!child || !child->GetLayout())
            continue;
        const LLayoutDescriptor& layout = *child->GetLayout();
        // Until any is set, maxLOrder and maxZOrder still hold whatever the caller passed in, so
        // they must not enter the comparison.
        maxLOrder = any ? std::max(maxLOrder, layout.lOrder) : layout.lOrder;
        maxZOrder = any ? std::max(maxZOrder, layout.zOrder) : layout.zOrder;
        maxTabStop = std::max(maxTabStop, layout.tabStop);
        any = true;
    }
    if (!any)
        maxLOrder = maxZOrder = 0;
    return S_OK;
}

HRESULT SetChildOrder(LControlDescriptor& parent, const WideString& childName, LONG lOrder, LONG tabStop,
                      LONG zOrder)
{
    const RCPtr<LSkinDescriptor>& skin = parent.GetSkinDescriptor();
    const LONG index = skin ? skin->FindIndexByName(childName) : -1;
    if (index < 0)
        return E_FAIL;
    // An owning pointer of our own keeps the child alive until it is handed back to InsertChild.
    RCPtr<LControlDescriptor> child;
    if (parent.ForwardToChildList(static_cast<ULONG>(index), child) < 0 || !child)
        return E_FAIL;
    // Layouts may be shared between descriptors of other lists, whose order must not change.
    RCPtr<LLayoutDescriptor> layout =
        child->GetLayout() ? child->GetLayout()->Clone() : RCPtr<LLayoutDescriptor>(new LLayoutDescriptor);
    layout->lOrder = lOrder;
    layout->tabStop = tabStop;
    layout->zOrder = zOrder;
    // The new numbers have to be in place before InsertChild, which puts the child where its order
    // says.
    child->SetLayout(layout);
    parent.InsertChild(child);
    return S_OK;
}

LONG RenameControlClass(const WideString& oldClassName, const WideString& newClassName,
                        const VisitedDescriptors& visited)
{
    // Built once, so that testing each descriptor does not search the whole visited list.
    const VisitedSet skip(visited.begin(), visited.end());
    LONG count = 0;
    for (const RCPtr<LControlDescriptor>& descriptor : RegisteredDescriptors())
    {
        const bool isVisited = skip.count(descriptor.Get()) > 0;
        if (descriptor->GetName() == oldClassName && !isVisited)
        {
            // An empty or unchanged new name skips the rename but not the count, so such a call
            // can be used just to learn how many descriptors the class has.
            if (!newClassName.IsEmpty() && !(newClassName == oldClassName))
                descriptor->SetClassName(newClassName);
            ++count;
            continue;
        }
        const ConstRCPtr<LControlIdentifier>& identifier = descriptor->GetControlIdentifier();
        // Reached by descriptors whose own name differs but whose identifier still names the old
        // class. They get an identifier with the new class and the same skin and control names,
        // and are not counted.
        if (identifier && identifier->GetClassName() == oldClassName && !isVisited && !newClassName.IsEmpty())
            descriptor->SetIdentifier(LControlIdentifier::Get(newClassName, identifier->GetSkinName(),
                                                              identifier->GetControlName()));
    }
    return count;
}

// A null identifier matches nothing and gives 0. The skin descriptor and the control identifier of
// each descriptor are checked separately, since either may carry the old identity without the
// other; only a changed skin descriptor adds to the count.
LONG RenameControlSkin(const ConstRCPtr<LSkinIdentifier>& skinIdentifier, const WideString& newSkinName,
                       const VisitedDescriptors& visited)
{
    if (!skinIdentifier)
        return 0;
    const ConstRCPtr<LSkinIdentifier> target =
        LSkinIdentifier::Get(skinIdentifier->GetClassName(), newSkinName);
    const VisitedSet skip(visited.begin(), visited.end());
    LONG count = 0;
    for (const RCPtr<LControlDescriptor>& descriptor : RegisteredDescriptors())
    {
        if (skip.count(descriptor.Get()) > 0)
            continue;
        const RCPtr<LSkinDescriptor>& skin = descriptor->GetSkinDescriptor();
        // Compared by pointer, so the caller must pass the very identifier object the descriptors
        // hold. Equal names in another object would not match.
        if (skin && skin->GetSkinIdentifier().Get() == skinIdentifier.Get())
        {
            skin->SetSkinIdentifier(target);
            ++count;
        }
        // A counted copy, not a reference: SetIdentifier replaces the descriptor's identifier
        // while the names of the old one are still in use.
        const ConstRCPtr<LControlIdentifier> identifier = descriptor->GetControlIdentifier();
        if (identifier && identifier->GetSkinIdentifier().Get() == skinIdentifier.Get())
        {
            // Also the skin descriptor's control identifier.
            descriptor->SetIdentifier(LControlIdentifier::Get(identifier->GetClassName(), newSkinName,
                                                              identifier->GetControlName()));
        }
    }
    return count;
}

// What the source lacks is treated differently by member. Missing strings and parameters are
// cleared in the target and a missing font becomes a default one, but a missing layout or skin
// descriptor leaves the target's own in place.
LONG PropagateControlDescriptor(const ConstRCPtr<LControlIdentifier>& identifier,
                                const LControlDescriptor& source, const VisitedDescriptors& visited)
{
    const bool inherits = source.inheritsFromParent;
    const VisitedSet skip(visited.begin(), visited.end());
    LONG count = 0;
    for (const RCPtr<LControlDescriptor>& descriptor : RegisteredDescriptors())
    {
        // The null test matters: without it, a null identifier would match every descriptor that
        // has none.
        if (!identifier || descriptor->GetControlIdentifier().Get() != identifier.Get() ||
            skip.count(descriptor.Get()) > 0)
            continue;
        // Each descriptor gets copies of its own: the editor's copies are among them, and an edit
        // of one must not reach the others.
        descriptor->stringTable = source.stringTable ? LStringTable::CopyOf(*source.stringTable) : nullptr;
        descriptor->createParams =
            source.createParams ? RCPtr<LCreateParamTable>(new LCreateParamTable(*source.createParams)) : nullptr;
        const RCPtr<LLayoutDescriptor>& own = descriptor->GetLayout();
        // A target whose layout already equals the source's keeps its own object; otherwise it
        // gets a separate clone.
        if (source.GetLayout() && !(own && *own == *source.GetLayout()))
            descriptor->SetLayout(source.GetLayout()->Clone());
        descriptor->font = source.font ? source.font->Clone() : RCPtr<LFontDescriptor>(new LFontDescriptor);
        descriptor->inheritsFromParent = inherits;
        if (source.GetSkinDescriptor())
            descriptor->AttachSkinDescriptor(source.GetSkinDescriptor()->CloneDeep(WideString(), false));
        ++count;
    }
    return count;
}

// Overrides are carried over by index. If the old list has two entries and the source three,
// entries 0 and 1 keep their overrides and entry 2 takes none from the old list; old entries
// beyond the source's count are dropped.
LONG PropagateLookList(const ConstRCPtr<LSkinIdentifier>& skinIdentifier, const LookList& source,
                       const VisitedDescriptors& visited)
{
    const VisitedSet skip(visited.begin(), visited.end());
    LONG count = 0;
    for (const RCPtr<LControlDescriptor>& descriptor : RegisteredDescriptors())
    {
        const RCPtr<LSkinDescriptor>& skin = descriptor->GetSkinDescriptor();
        if (!skin || !skinIdentifier || skin->GetSkinIdentifier().Get() != skinIdentifier.Get() ||
            skip.count(descriptor.Get()) > 0)
            continue;
        // Holds the old list past SetLookList, because its overrides are read in the loop below.
        // It also keeps source valid should that be the same list.
        const RCPtr<LookList> old = skin->GetLookList();
        RCPtr<LookList> looks(new LookList(0, source.GetCount()));
        skin->SetLookList(looks);
        for (ULONG i = 0; i < source.GetCount(); ++i)
        {
            const RCPtr<LLookDescriptor>& entry = source.GetData()[i];
            const RCPtr<LLookDescriptor> fresh = entry ? entry->Create(true) : nullptr;
            if (fresh && old && i < old->GetCount() && old->GetData()[i])
                CopyOverrides(*fresh, *old->GetData()[i]);
            // An empty source entry is added as an empty one, so that later entries keep their
            // index.
            looks->Add(fresh);
        }
        ++count;
    }
    return count;
}

HRESULT CopyLookListOverrides(LookList& list, const LookList* other)
{
    if (other == nullptr)
        return E_INVALIDARG;
    // Odd entries are left untouched. With five entries here and three in other, 0 and 2 take the
    // overrides of other, 4 loses its own because other has no such index, and 1 and 3 stay as
    // they are. An empty entry in other has the same effect as a missing one.
    for (ULONG i = 0; i < list.GetCount(); i += 2)
    {
        const RCPtr<LLookDescriptor>& entry = list.GetData()[i];
        if (!entry)
            continue;
        const RCPtr<LLookDescriptor> source = i < other->GetCount() ? other->GetData()[i] : nullptr;
        if (source)
            CopyOverrides(*entry, *source);
        else
        {
            entry->clientPart = nullptr;
            entry->nonClientList = nullptr;
            entry->textPlacement = nullptr;
        }
    }
    return S_OK;
}

namespace
{
void AddPartRecords(const LVisualPartDescriptor* part, SkinRecordSet& records)
{
    // The insertion is also the test for a part already recorded, so a part shared by several
    // looks is handled once. A null part is accepted, which spares the callers a check.
    if (part == nullptr || !records.parts.insert(part).second)
        return;
    if (const LColorizer* colorizer = part->GetColorizer().Get())
        records.colorizers.insert(colorizer);
}

void AddListRecords(const LNonClientList* list, SkinRecordSet& records)
{
    // Works like the part test above: a list recorded before is not gone through again, as its
    // docked parts are already in.
    if (list == nullptr || !records.nonClientLists.insert(list).second)
        return;
    const DockedPartList& docked = list->GetDockedParts();
    for (ULONG i = 0; i < docked.GetCount(); ++i)
        if (docked.GetData()[i])
            AddPartRecords(docked.GetData()[i]->GetPart().Get(), records);
}

// Takes the three members on their own because a base look and a look's overrides offer the same
// three through different types. Each of them may be null.
void AddMemberRecords(const LDockedPart* client, const LNonClientList* list, const LLookTextDescriptor* text,
                      SkinRecordSet& records)
{
    if (client != nullptr)
        AddPartRecords(client->GetPart().Get(), records);
    AddListRecords(list, records);
    if (text != nullptr)
        AddPartRecords(text->GetForegroundPart().Get(), records);
}

void AddLookRecords(const LLookDescriptor& look, SkinRecordSet& records)
{
    // Many looks can share one base look, so its members are followed only when it is first
    // recorded. The overrides belong to the single look and are followed each time; the sets
    // absorb repeats.
    if (const LLookDescriptorBase* base = look.GetBaseLook().Get(); base != nullptr && records.looks.insert(base).second)
        AddMemberRecords(base->GetClientArea().Get(), base->GetNonClientList().Get(), base->GetTextPlacement().Get(),
                         records);
    AddMemberRecords(look.clientPart.Get(), look.nonClientList.Get(), look.textPlacement.Get(), records);
}
} // namespace

// The results are plain pointers without ownership, so they are good only while the skin and its
// descriptors live. Descriptors are appended in walk order, parent before children, after whatever
// the vector already held.
void CollectSkinRecords(const LAppSkin& skin, SkinRecordSet& records, VisitedDescriptors& descriptors)
{
    std::set<const LSkinDescriptor*> classSkins;
    const RCPtrArray<LControlDescriptor, 1, 0>& topLevel = skin.GetChildren();
    for (ULONG i = 0; i < topLevel.GetCount(); ++i)
        if (const RCPtr<LControlDescriptor>& top = topLevel.GetData()[i])
            WalkDescriptorTree(*top, WalkOrder::ParentFirst, [&](LControlDescriptor& descriptor) {
                descriptors.push_back(&descriptor);
                const LSkinDescriptor* classSkin = descriptor.GetSkinDescriptor().Get();
                // Controls can share a class skin; the set makes sure its look list is gone
                // through once, however many controls use it.
                if (classSkin != nullptr && classSkins.insert(classSkin).second && classSkin->GetLookList())
                {
                    const LookList& looks = *classSkin->GetLookList();
                    for (ULONG k = 0; k < looks.GetCount(); ++k)
                        if (looks.GetData()[k])
                            AddLookRecords(*looks.GetData()[k], records);
                }
                return false;
            });
}

// Stops at the first difference, with the cheap tests of name and counts before the deep
// comparison of skins. The order of the locales does not matter, so 7, 9 matches 9, 7, whereas
// skins are compared index by index and a changed order counts as a difference.
bool IsEqual(const LApplicationDescriptor& application, const LApplicationDescriptor& other)
{
    if (!(application.GetName() == other.GetName()) || application.locales.size() != other.locales.size())
        return false;
    // Looked up in a sorted copy: a search of the list per language is a square over many.
    std::vector<ULONG> otherLocales = other.locales;
    std::sort(otherLocales.begin(), otherLocales.end());
    for (ULONG locale : application.locales)
        if (!std::binary_search(otherLocales.begin(), otherLocales.end(), locale))
            return false;
    const RCPtrArray<LAppSkin, 1, 0>& skins = application.GetSkins();
    const RCPtrArray<LAppSkin, 1, 0>& otherSkins = other.GetSkins();
    if (skins.GetCount() != otherSkins.GetCount())
        return false;
    for (ULONG i = 0; i < skins.GetCount(); ++i)
    {
        const RCPtr<LAppSkin>& a = skins.GetData()[i];
        const RCPtr<LAppSkin>& b = otherSkins.GetData()[i];
        // If either slot is empty, the two are equal only when both are; SameSkinName is called
        // with two existing skins.
        if (!a || !b ? a.Get() != b.Get() : !SameSkinName(*a, *b))
            return false;
    }
    return true;
}
} // namespace QV
