/*
 * Keeps the descriptors of controls as a tree: creates and registers them, copies them with shared
 * or separate parts, finds them by identifier or in the application's skins, and compares them. A
 * descriptor takes its identity from an identifier of class, skin and control name, and may carry
 * a skin descriptor, whose child list forms the next level of the tree. Identifiers are compared
 * by address, and a change of identity replaces the identifier in the descriptor and its skin
 * descriptor together. Inserting or removing a child needs a skin descriptor to be attached first.
 */
#include "Device/ZEDidivuriv/ControlBase/ControlDescriptor.h"

#include "Device/ZEDidivuriv/ControlBase/ApplicationDescriptor.h"
#include "Device/ZEDidivuriv/Utilities/Storage/ClassInstanceRegistry.h"

#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

namespace QV
{
namespace
{
constexpr float DefaultFontSize = 9.0f;

// Built on first use, so it is ready even for descriptors created while other static objects are
// being initialized.
ControlDescriptorRegistry& ControlDescriptors()
{
    static ControlDescriptorRegistry registry;
    return registry;
}

// Child order: layout order, then control name; a child without a layout after every other.
bool OrdersBefore(const LControlDescriptor& entry, const LControlDescriptor& child)
{
    const RCPtr<LLayoutDescriptor>& a = entry.GetLayout();
    const RCPtr<LLayoutDescriptor>& b = child.GetLayout();
    if (!a)
        return false;
    if (!b)
        return true;
    if (a->lOrder != b->lOrder)
        return a->lOrder < b->lOrder;
    // Equal order and equal name give false both ways. The search in InsertInChildOrder therefore
    // places a new child ahead of its equals.
    return entry.GetControlName() < child.GetControlName();
}
} // namespace

// Iterative: a tree may be as deep as its documents or its editor made it.
LControlDescriptor* WalkDescriptorTree(LControlDescriptor& root, WalkOrder order,
                                       const std::function<bool(LControlDescriptor&)>& visit)
{
    // One open level of the walk: a descriptor, its children and the index of the next child to
    // enter.
    struct Frame
    {
        RCPtr<LControlDescriptor> held; // null for the root, which the caller holds
        LControlDescriptor* descriptor;
        // Held while walking, so that a visit that changes the list cannot pull it away.
        RCPtr<ControlDescriptorList> children;
        ULONG next;
    };
    // A descriptor reached a second time, through a shared child list or a loop in the tree, is
    // passed over. This is what makes the walk end on a tree that leads back into itself.
    std::unordered_set<const LControlDescriptor*> visited;
    std::vector<Frame> stack;
    // True when the visit stopped the walk at the descriptor.
    const auto enter = [&](LControlDescriptor& descriptor, const RCPtr<LControlDescriptor>& held) {
        if (!visited.insert(&descriptor).second)
            return false;
        if (order == WalkOrder::ParentFirst && visit(descriptor))
            return true;
        // The child list is fetched after the parent-first visit, so the walk goes through the
        // children as the visit left them.
        stack.push_back(Frame{held, &descriptor, RCPtr<ControlDescriptorList>(descriptor.GetChildren()), 0});
        return false;
    };
    if (enter(root, nullptr))
        return &root;
    while (!stack.empty())
    {
        Frame& top = stack.back();
        if (top.children && top.next < top.children->GetCount())
        {
            // The child is held by a reference of its own and next is advanced before entering,
            // because enter pushes onto the stack and may move the frames, after which top is no
            // longer valid.
            const RCPtr<LControlDescriptor> child = top.children->GetData()[top.next++];
            if (child && enter(*child, child))
                return child.Get();
            continue;
        }
        // The frame is moved out before the pop, so its reference keeps the descriptor alive
        // during the visit even if the visit takes it out of its parent's list.
        const Frame done = std::move(top);
        stack.pop_back();
        if (order == WalkOrder::ChildrenFirst && visit(*done.descriptor))
            return done.descriptor;
    }
    return nullptr;
}

LControlDescriptor::LControlDescriptor(const WideString& name, const ConstRCPtr<LControlIdentifier>& identifier)
    : font(LFontDescriptor::CreateDefault()), mIdentifier(identifier), mName(name)
{
    font->xOverflow = font->yOverflow = LFontDescriptor::OverflowClip;
}

LControlDescriptor::~LControlDescriptor() = default;

// Create and CreateForAppSkin both end here, and the clones come through Create, so copies are
// entered in the registry as well.
RCPtr<LControlDescriptor> LControlDescriptor::Registered(const WideString& name,
                                                         const ConstRCPtr<LControlIdentifier>& identifier)
{
    RCPtr<LControlDescriptor> created(new LControlDescriptor(name, identifier));
    Register(ControlDescriptors(), ControlDescriptors().GetCount(), created);
    return created;
}

RCPtr<LControlDescriptor> LControlDescriptor::Create(const WideString& name, const WideString& controlName,
                                                     const WideString& className, const WideString& skinName)
{
    ConstRCPtr<LControlIdentifier> identifier;
    // Without a skin name there is no identifier, and the class and control names passed in are
    // dropped: the three name getters then return the empty string.
    if (!skinName.IsEmpty())
        identifier = LControlIdentifier::Get(className, skinName, controlName);
    return Registered(name, identifier);
}

RCPtr<LControlDescriptor> LControlDescriptor::CreateForAppSkin(const WideString& name, const WideString& controlName,
                                                               const AppSkinName& skinName)
{
    // The empty class name marks a control that stands directly in an application skin.
    // FindAppSkin and FindStoredDescriptor tell the two kinds apart by it.
    return Registered(name, LControlIdentifier::Get(WideString(), skinName.GetFullName(), controlName));
}

HRESULT LControlDescriptor::ReleaseInternalReferences()
{
    return ReleaseRegisteredInstance(ControlDescriptors(), *this);
}

const ControlDescriptorRegistry& LControlDescriptor::GetRegistry()
{
    return ControlDescriptors();
}

const WideString& LControlDescriptor::GetClassName() const
{
    return mIdentifier ? mIdentifier->GetClassName() : WideString::GetEmpty();
}

const WideString& LControlDescriptor::GetSkinName() const
{
    return mIdentifier ? mIdentifier->GetSkinName() : WideString::GetEmpty();
}

const WideString& LControlDescriptor::GetControlName() const
{
    return mIdentifier ? mIdentifier->GetControlName() : WideString::GetEmpty();
}

ControlDescriptorList* LControlDescriptor::GetChildren() const
{
    // The pointer is borrowed from the skin descriptor and is null when none is attached, so
    // callers test it before use.
    return mSkinDescriptor ? mSkinDescriptor->GetChildren().Get() : nullptr;
}

HRESULT LControlDescriptor::SetIdentifier(const ConstRCPtr<LControlIdentifier>& identifier)
{
    // Null is refused, so an identity can be replaced here but not taken away.
    if (!identifier)
        return E_INVALIDARG;
    mIdentifier = identifier;
    // The skin descriptor has its own reference to the identifier and would go on naming the old
    // control if it were not told.
    if (mSkinDescriptor)
        mSkinDescriptor->SetControlIdentifier(identifier);
    return 0;
}

void LControlDescriptor::SetSkinName(const AppSkinName* skinName)
{
    // Makes this a control of an application skin: the class name becomes empty and the control
    // name is kept. Null leaves the identity as it is.
    if (skinName != nullptr)
        SetIdentifier(LControlIdentifier::Get(WideString(), skinName->GetFullName(), GetControlName()));
}

// Two class names are in play. mName is the class of the control itself and is changed here;
// GetClassName returns the identifier's, the class whose skin contains the control.
HRESULT LControlDescriptor::SetClassName(const WideString& className)
{
    if (className.IsEmpty())
        return E_INVALIDARG;
    // 1 reports that the name was already this one and nothing changed. SetControlName and
    // SetLayout answer the same way.
    if (mName == className)
        return 1;
    mName = className;
    if (mSkinDescriptor)
    {
        const ConstRCPtr<LSkinIdentifier> identifier =
            LSkinIdentifier::Get(className, mSkinDescriptor->GetSkinName());
        // The name is read back from the identifier, so that mName and the skin descriptor agree.
        // FindClassDefinition matches on mName and the skin name together.
        mName = identifier->GetClassName();
        mSkinDescriptor->SetSkinIdentifier(identifier);
    }
    return 0;
}

HRESULT LControlDescriptor::SetControlName(const WideString& controlName)
{
    if (controlName.IsEmpty())
        return E_INVALIDARG;
    if (mIdentifier && mIdentifier->GetControlName() == controlName)
        return 1;
    // Class and skin come from the descriptor's own identifier, or else from its skin descriptor.
    // With neither, a control name alone cannot form an identifier and the call fails.
    ConstRCPtr<LSkinIdentifier> owner = mIdentifier ? mIdentifier->GetSkinIdentifier()
                                        : mSkinDescriptor ? mSkinDescriptor->GetSkinIdentifier()
                                                          : nullptr;
    if (!owner)
        return E_FAIL;
    return SetIdentifier(LControlIdentifier::Get(owner->GetClassName(), owner->GetSkinName(), controlName));
}

HRESULT LControlDescriptor::SetLayout(const RCPtr<LLayoutDescriptor>& layout)
{
    if (!layout)
        return E_INVALIDARG;
    // Layouts are compared by value. When they are equal the old object stays and the one passed
    // in is not kept; otherwise the new one is stored without a copy, shared with the caller.
    if (mLayout && *mLayout == *layout)
        return 1;
    mLayout = layout;
    return 0;
}

LONG LControlDescriptor::InsertInChildOrder(const RCPtr<LControlDescriptor>& child)
{
    // Needs a skin descriptor; InsertChild and AdoptChildCopy check for one before they call.
    ControlDescriptorList& list = *mSkinDescriptor->GetChildren();
    if (!child->GetLayout())
        return list.Add(child);
    ULONG low = 0;
    ULONG high = list.GetCount();
    // Binary search for the first entry that does not come before the child; the list must already
    // be in child order. With orders 10, 20, 30 and a child of 25, middle is 1 and low becomes 2,
    // then middle is 2 and high becomes 2, so the child goes in at index 2, between 20 and 30.
    while (low < high)
    {
        const ULONG middle = low + (high - low) / 2;
        if (OrdersBefore(*list.GetData()[middle], *child))
            low = middle + 1;
        else
            high = middle;
    }
    return list.Insert(low, child);
}

LONG LControlDescriptor::InsertChild(const RCPtr<LControlDescriptor>& child)
{
    if (!mSkinDescriptor || !child)
        return E_FAIL;
    return InsertInChildOrder(child);
}

LONG LControlDescriptor::ForwardToChildList(ULONG index, RCPtr<LControlDescriptor>& removed)
{
    if (!mSkinDescriptor)
        return E_FAIL;
    // Takes the child at the index out of the list and hands it back through removed.
    return mSkinDescriptor->GetChildren()->RemoveItem(index, removed);
}

// An application-skin control's identifier names the skin by its full name, so the general
// constructor gives it the same identity without looking the skin up.
RCPtr<LControlDescriptor> LControlDescriptor::CloneWithName(const LControlDescriptor& source,
                                                            const WideString& newControlName)
{
    const WideString controlName = newControlName.IsEmpty() ? source.GetControlName() : newControlName;
    RCPtr<LControlDescriptor> copy = Create(source.mName, controlName, source.GetClassName(), source.GetSkinName());
    if (source.mSkinDescriptor)
    {
        copy->mSkinDescriptor = source.mSkinDescriptor->CloneForSkin(WideString(), false);
        // Gives the cloned skin descriptor the copy's identifier, so that the two agree when the
        // copy has a new control name.
        if (source.mIdentifier)
            copy->mSkinDescriptor->SetControlIdentifier(copy->mIdentifier);
    }
    // The layout, tables and font are shared with the source, not copied: changing one of these
    // objects through the copy changes the source too. CloneDeep replaces them with separate ones.
    copy->mLayout = source.mLayout;
    copy->createParams = source.createParams;
    copy->stringTable = source.stringTable;
    copy->createFunction = source.createFunction;
    copy->font = source.font;
    copy->inheritsFromParent = source.inheritsFromParent;
    return copy;
}

RCPtr<LControlDescriptor> LControlDescriptor::CloneDeep(const LControlDescriptor& source,
                                                        const WideString& newControlName)
{
    // One collection serves the whole copy and is handed down through the skin descriptors; a
    // fresh one at each level would know nothing of the lists met further up.
    ChildListCopies copies;
    return CloneDeep(source, newControlName, copies);
}

RCPtr<LControlDescriptor> LControlDescriptor::CloneDeep(const LControlDescriptor& source,
                                                        const WideString& newControlName, ChildListCopies& copies)
{
    // Starts from the shallow copy and then replaces its shared parts one by one. A new member
    // held by reference needs a line in both functions, or deep copies will share it.
    RCPtr<LControlDescriptor> copy = CloneWithName(source, newControlName);
    if (source.mSkinDescriptor)
    {
        copy->mSkinDescriptor = source.mSkinDescriptor->CloneDeep(WideString(), false, copies);
        if (source.mIdentifier)
            copy->mSkinDescriptor->SetControlIdentifier(copy->mIdentifier);
    }
    copy->mLayout = source.mLayout ? source.mLayout->Clone() : nullptr;
    if (source.createParams)
        copy->createParams = RCPtr<LCreateParamTable>(new LCreateParamTable(*source.createParams));
    if (source.stringTable)
    {
        // The new table is built from the entries alone, so the two languages have to be carried
        // over separately.
        copy->stringTable = RCPtr<LStringTable>(new LStringTable(source.stringTable->GetEntryMap()));
        copy->stringTable->currentLanguage = source.stringTable->currentLanguage;
        copy->stringTable->secondLanguage = source.stringTable->secondLanguage;
    }
    copy->font = source.font ? source.font->Clone() : nullptr;
    return copy;
}

HRESULT LControlDescriptor::AttachSkinDescriptor(const RCPtr<LSkinDescriptor>& skinDescriptor)
{
    if (!skinDescriptor)
        return E_INVALIDARG;
    if (!(mName == skinDescriptor->GetClassName()))
        mName = skinDescriptor->GetClassName();
    const ControlDescriptorList& newChildren = *skinDescriptor->GetChildren();
    bool incompatible = false;
    // The first child stands for the whole list: the skin in its identifier is compared with that
    // of the skin descriptor attached so far. Without an earlier skin descriptor, or without new
    // children, there is nothing to conflict.
    if (mSkinDescriptor && newChildren.GetCount() > 0)
    {
        const ConstRCPtr<LControlIdentifier>& first = newChildren.GetData()[0]->GetControlIdentifier();
        const WideString firstSkin = first ? first->GetSkinIdentifier()->GetText() : WideString();
        incompatible = !(firstSkin == mSkinDescriptor->GetSkinIdentifier()->GetText());
    }
    if (!incompatible)
    {
        // The skin descriptor passed in carries another identifier and may serve another control,
        // so this control's identity is set on a clone. If the identifiers match, or this
        // descriptor has none, the object itself is attached and shared.
        if (mIdentifier && skinDescriptor->GetControlIdentifier().Get() != mIdentifier.Get())
        {
            mSkinDescriptor = skinDescriptor->CloneForSkin(WideString(), false);
            mSkinDescriptor->SetControlIdentifier(mIdentifier);
        }
        else
            mSkinDescriptor = skinDescriptor;
        return 0;
    }
    // The children are named for another skin, so they are not taken over as they stand. The
    // clone's child list is dropped, and each child is added again as a copy renamed to this class
    // and skin.
    mSkinDescriptor = skinDescriptor->CloneForSkin(WideString(), false);
    mSkinDescriptor->SetControlIdentifier(mIdentifier);
    mSkinDescriptor->SetChildList(nullptr);
    for (ULONG i = 0; i < newChildren.GetCount(); ++i)
        if (const RCPtr<LControlDescriptor>& child = newChildren.GetData()[i])
            AdoptChildCopy(*child);
    mSkinDescriptor->SetControlIdentifier(mIdentifier);
    return 0;
}

LONG LControlDescriptor::AdoptChildCopy(const LControlDescriptor& child)
{
    if (!mSkinDescriptor)
        return E_FAIL;
    RCPtr<LControlDescriptor> copy = CloneWithName(child, WideString());
    // The copy takes this descriptor's mName as its class and keeps its control name, while the
    // child passed in keeps its old identity. SetIdentifier passes the new identifier on to the
    // copy's skin descriptor as well.
    copy->SetIdentifier(LControlIdentifier::Get(mName, mSkinDescriptor->GetSkinName(), child.GetControlName()));
    return InsertInChildOrder(copy);
}

RCPtr<LControlDescriptor> LControlDescriptor::FindClassDefinition() const
{
    const WideString& className = GetClassName();
    const RCPtr<LApplicationDescriptor> application = GetCurrentApplicationDescriptor();
    if (className.IsEmpty() || !application)
        return nullptr;
    const WideString& skinName = GetSkinName();
    // A definition is a descriptor whose own class is the one this control stands in and whose
    // skin descriptor has the same skin name. The first match in skin order, parents before
    // children, is taken.
    const auto defines = [&](LControlDescriptor& candidate) {
        return candidate.mName == className && candidate.mSkinDescriptor &&
               candidate.mSkinDescriptor->GetSkinName() == skinName;
    };
    const RCPtrArray<LAppSkin, 1, 0>& skins = application->GetSkins();
    for (ULONG s = 0; s < skins.GetCount(); ++s)
    {
        const RCPtrArray<LControlDescriptor, 1, 0>& topLevel = skins.GetData()[s]->GetChildren();
        for (ULONG i = 0; i < topLevel.GetCount(); ++i)
            if (LControlDescriptor* found = WalkDescriptorTree(*topLevel.GetData()[i], WalkOrder::ParentFirst, defines))
                return RCPtr<LControlDescriptor>(found);
    }
    return nullptr;
}

RCPtr<LAppSkin> LControlDescriptor::FindAppSkin() const
{
    const RCPtr<LApplicationDescriptor> application = GetCurrentApplicationDescriptor();
    // A control with a class name belongs to a class's skin, not directly to an application skin,
    // so it gets null. The comparison below uses the full name because CreateForAppSkin puts that
    // into the identifier.
    if (!GetClassName().IsEmpty() || !application)
        return nullptr;
    const RCPtrArray<LAppSkin, 1, 0>& skins = application->GetSkins();
    for (ULONG s = 0; s < skins.GetCount(); ++s)
        if (skins.GetData()[s]->GetName().GetFullName() == GetSkinName())
            return skins.GetData()[s];
    return nullptr;
}

RCPtr<LControlDescriptor> LControlDescriptor::FindStoredDescriptor() const
{
    // A control with a class name is looked up among the children of its class definition, one
    // without among the top-level children of its application skin. Null comes back when a step on
    // either path finds nothing.
    if (!GetClassName().IsEmpty())
    {
        const RCPtr<LControlDescriptor> definition = FindClassDefinition();
        if (!definition || !definition->mSkinDescriptor)
            return nullptr;
        const LONG index = definition->mSkinDescriptor->FindIndexByName(GetControlName());
        return index < 0 ? nullptr : definition->mSkinDescriptor->GetChildren()->GetData()[index];
    }
    const RCPtr<LAppSkin> skin = FindAppSkin();
    if (!skin)
        return nullptr;
    const LONG index = FindDescriptorIndexByName(*skin, GetControlName());
    return index < 0 ? nullptr : skin->GetChildren().GetData()[index];
}

RCPtr<LControlDescriptor> LControlDescriptor::FindByIdentifier(const ConstRCPtr<LControlIdentifier>& identifier)
{
    return RCPtr<LControlDescriptor>(WalkDescriptorTree(*this, WalkOrder::ParentFirst, [&](LControlDescriptor& d) {
        // Compares addresses, not names, so it relies on LControlIdentifier::Get handing out the
        // same object for the same names. A null identifier finds the first descriptor that has
        // none.
        return d.mIdentifier.Get() == identifier.Get();
    }));
}

ConstRCPtr<LFont> LControlDescriptor::ResolveEffectiveFontDescriptor(const IRootWindow* rootWindow) const
{
    WideString family;
    float ignoredSize = 0;
    LONG style = 0;
    if (IApplicationShell* shell = GetApplicationShell())
        shell->GetDefaultFont(family, ignoredSize, style);
    const float scale = rootWindow != nullptr ? rootWindow->GetScale() : 1.0f;
    // The shell supplies family and style, but its size is not used. At scale 1.5 the base is 9 *
    // 1.5 = 13.5; a relative size of 2 makes 27, and an absolute size of 12 makes 18. The base
    // already contains the scale, so the relative case does not apply it again.
    float size = DefaultFontSize * scale;
    if (font)
    {
        if (!font->family.IsEmpty())
            family = font->family;
        // A size below 1 leaves the base size in force, as a style of -1 or an empty family leaves
        // the shell's.
        if (font->size >= 1)
            size = font->sizeIsRelative ? font->size * size : font->size * scale;
        if (font->style != -1)
            style = font->style;
    }
    return LFont::GetFont(family, size, style);
}

bool LControlDescriptor::IsEqual(const LControlDescriptor* other) const
{
    // Holds the pairs of child lists met so far and is shared by the whole recursion, which could
    // otherwise run forever on a tree with a loop.
    std::set<std::pair<const void*, const void*>> comparing;
    return IsEqual(other, comparing);
}

bool LControlDescriptor::IsEqual(const LControlDescriptor* other,
                                 std::set<std::pair<const void*, const void*>>& comparing) const
{
    if (other == nullptr)
        return false;
    const auto skinIdentity = [](const LControlDescriptor& d) {
        return d.mSkinDescriptor ? d.mSkinDescriptor->GetSkinIdentifier().Get() : nullptr;
    };
    // For the layout, as for the parameters, strings and font below, absence on both sides counts
    // as equal.
    const bool layoutsEqual =
        (!mLayout && !other->mLayout) || (mLayout && other->mLayout && *mLayout == *other->mLayout);
    const bool paramsEqual = (!createParams && !other->createParams) ||
                             (createParams && createParams->Compare(other->createParams.Get()) == 0);
    const bool tablesEqual = (!stringTable && !other->stringTable) ||
                             (stringTable && stringTable->Compare(other->stringTable.Get()) == 0);
    const bool fontsEqual = (!font && !other->font) || (font && font->IsEqual(other->font.Get()));
    if (mIdentifier.Get() != other->mIdentifier.Get() || skinIdentity(*this) != skinIdentity(*other) ||
        !layoutsEqual || !paramsEqual || !tablesEqual || !fontsEqual || inheritsFromParent != other->inheritsFromParent)
        return false;

    const LookList* looks = mSkinDescriptor ? mSkinDescriptor->GetLookList().Get() : nullptr;
    const LookList* otherLooks = other->mSkinDescriptor ? other->mSkinDescriptor->GetLookList().Get() : nullptr;
    // A missing look list counts as an empty one, and so does a missing child list further down.
    const ULONG lookCount = looks ? looks->GetCount() : 0;
    if (lookCount != (otherLooks ? otherLooks->GetCount() : 0))
        return false;
    for (ULONG i = 0; i < lookCount; ++i)
    {
        const LLookDescriptor* a = looks->GetData()[i].Get();
        const LLookDescriptor* b = otherLooks->GetData()[i].Get();
        // The first test rejects a null on one side only, so when a is set b is set too and can be
        // dereferenced.
        if ((a == nullptr) != (b == nullptr) || (a && !a->IsEqual(*b)))
            return false;
    }

    // Copies own their children, so children compare as descriptors; a pair met again on the
    // way down (a tree that leads back into itself) counts as equal there.
    const ControlDescriptorList* children = GetChildren();
    const ControlDescriptorList* otherChildren = other->GetChildren();
    const ULONG childCount = children ? children->GetCount() : 0;
    if (childCount != (otherChildren ? otherChildren->GetCount() : 0))
        return false;
    // The same list on both sides needs no comparison. A pair already in the set is being compared
    // further up or has been compared before; true is right here because a difference found there
    // makes the whole result false anyway.
    if (children == otherChildren || !comparing.insert({children, otherChildren}).second)
        return true;
    for (ULONG i = 0; i < childCount; ++i)
    {
        const LControlDescriptor* a = children->GetData()[i].Get();
        const LControlDescriptor* b = otherChildren->GetData()[i].Get();
        // The same child on both sides, or null on both, is equal without a descent; null on one
        // side only is a difference.
        if (a != b && (a == nullptr || b == nullptr || !a->IsEqual(b, comparing)))
            return false;
    }
    return true;
}
} // namespace QV
