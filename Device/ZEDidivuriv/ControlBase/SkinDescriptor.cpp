/*
 * Builds, copies and finds skin descriptors, all of which go through one registry. Create and
 * CloneForSkin append each new descriptor at its end, so it stays in order of creation and
 * FindControlDescriptorByClass answers the oldest match. CloneDeep starts from CloneForSkin and
 * then swaps the shared child list for a copied one. That copying recurses through the children's
 * own CloneDeep, with one map of finished and started lists passed along the whole way.
 */
#include "Device/ZEDidivuriv/ControlBase/SkinDescriptor.h"

#include "Device/ZEDidivuriv/ControlBase/ControlDescriptor.h"
#include "Device/ZEDidivuriv/Utilities/Storage/ClassInstanceRegistry.h"

namespace QV
{
namespace
{
// Built on first use, so it exists even when a descriptor is created during static initialisation.
SkinDescriptorRegistry& SkinDescriptors()
{
    static SkinDescriptorRegistry registry;
    return registry;
}

// The children's copies in a list of their own; a list already being copied is that copy.
RCPtr<ControlDescriptorList> CopyChildList(const ControlDescriptorList& source, ChildListCopies& copies)
{
    if (const auto made = copies.find(&source); made != copies.end())
        return made->second;
    RCPtr<ControlDescriptorList> list(new ControlDescriptorList(0, source.GetCount()));
    // Entered before the children are copied. A child whose descendants lead back to this list
    // then finds the copy under way; entered afterwards, the recursion would never end.
    copies.emplace(&source, list);
    for (ULONG i = 0; i < source.GetCount(); ++i)
    {
        const RCPtr<LControlDescriptor>& child = source.GetData()[i];
        // A null entry stays null, so every child keeps its index in the copy.
        list->Add(child ? LControlDescriptor::CloneDeep(*child, WideString(), copies) : nullptr);
    }
    return list;
}
} // namespace

LSkinDescriptor::LSkinDescriptor(const ConstRCPtr<LSkinIdentifier>& skinIdentifier,
                                 const ConstRCPtr<LControlIdentifier>& controlIdentifier)
    : mSkinIdentifier(skinIdentifier), mControlIdentifier(controlIdentifier), mChildren(new ControlDescriptorList())
{
}

LSkinDescriptor::~LSkinDescriptor() = default;

RCPtr<LSkinDescriptor> LSkinDescriptor::Create(const WideString& skinName, const WideString& className,
                                               const WideString& identifierClass, const WideString& identifierSkin,
                                               const WideString& controlName)
{
    ConstRCPtr<LControlIdentifier> controlIdentifier;
    if (!identifierSkin.IsEmpty())
        controlIdentifier = LControlIdentifier::Get(identifierClass, identifierSkin, controlName);
    // The identifier takes the class first and the skin second, the reverse of this method's
    // parameters.
    RCPtr<LSkinDescriptor> created(new LSkinDescriptor(LSkinIdentifier::Get(className, skinName), controlIdentifier));
    Register(SkinDescriptors(), SkinDescriptors().GetCount(), ConstRCPtr<LSkinDescriptor>(created));
    return created;
}

HRESULT LSkinDescriptor::SetControlIdentifier(const ConstRCPtr<LControlIdentifier>& identifier)
{
    if (!identifier)
        return E_INVALIDARG;
    mControlIdentifier = identifier;
    return 0;
}

void LSkinDescriptor::SetChildList(const RCPtr<ControlDescriptorList>& list)
{
    // A null list becomes a new empty one, because the other methods use mChildren without a
    // check.
    mChildren = list ? list : RCPtr<ControlDescriptorList>(new ControlDescriptorList());
}

HRESULT LSkinDescriptor::SetChildren(const std::vector<RCPtr<LControlDescriptor>>& children)
{
    // Changes the list object in place, so every descriptor that shares it sees the new children.
    // SetChildList instead gives this descriptor alone another list.
    mChildren->SetCount(0);
    for (const RCPtr<LControlDescriptor>& child : children)
        mChildren->Add(child);
    return 0;
}

LONG LSkinDescriptor::FindIndexByName(const WideString& controlName) const
{
    // Runs from the back so that the last of several equal names wins. The index is tested before
    // it is decremented: three children are visited as 2, 1, 0, and an empty list is not entered
    // although the index is unsigned.
    for (ULONG i = mChildren->GetCount(); i-- > 0;)
        if (mChildren->GetData()[i]->GetControlName() == controlName)
            return static_cast<LONG>(i);
    return -1;
}

RCPtr<LSkinDescriptor> LSkinDescriptor::CloneDeep(const WideString& skinName, bool withoutOverrides) const
{
    ChildListCopies copies;
    return CloneDeep(skinName, withoutOverrides, copies);
}

RCPtr<LSkinDescriptor> LSkinDescriptor::CloneDeep(const WideString& skinName, bool withoutOverrides,
                                                  ChildListCopies& copies) const
{
    RCPtr<LSkinDescriptor> copy = CloneForSkin(skinName, withoutOverrides);
    // Only the copy's pointer changes here; the list it shared until now stays untouched with this
    // descriptor.
    copy->mChildren = CopyChildList(*mChildren, copies);
    return copy;
}

RCPtr<LSkinDescriptor> LSkinDescriptor::CloneForSkin(const WideString& skinName, bool withoutOverrides) const
{
    RCPtr<LSkinDescriptor> copy(new LSkinDescriptor(
        LSkinIdentifier::Get(GetClassName(), skinName.IsEmpty() ? GetSkinName() : skinName), mControlIdentifier));
    // A descriptor without a look list gives a copy without one, not one with an empty list.
    if (mLookList)
    {
        const ULONG count = mLookList->GetCount();
        RCPtr<LookList> looks(new LookList(0, count));
        for (ULONG i = 0; i < count; ++i)
        {
            const RCPtr<LLookDescriptor>& entry = mLookList->GetData()[i];
            looks->Add(entry ? entry->Create(withoutOverrides) : nullptr);
        }
        copy->mLookList = looks;
    }
    // Shared on purpose: SetChildren on either descriptor changes both. CloneDeep is the way to an
    // independent list.
    copy->mChildren = mChildren;
    copy->flag = flag;
    Register(SkinDescriptors(), SkinDescriptors().GetCount(), ConstRCPtr<LSkinDescriptor>(copy));
    return copy;
}

HRESULT LSkinDescriptor::ReleaseInternalReferences()
{
    return ReleaseRegisteredInstance(SkinDescriptors(), *this);
}

const SkinDescriptorRegistry& LSkinDescriptor::GetRegistry()
{
    return SkinDescriptors();
}

RCPtr<LSkinDescriptor> FindControlDescriptorByClass(const ConstRCPtr<LSkinIdentifier>& identifier)
{
    const SkinDescriptorRegistry& registry = SkinDescriptors();
    for (ULONG i = 0; i < registry.GetCount(); ++i)
        if (registry[i]->GetSkinIdentifier().Get() == identifier.Get())
            return RCPtr<LSkinDescriptor>(const_cast<LSkinDescriptor*>(registry[i].Get()));
    return nullptr;
}
} // namespace QV
