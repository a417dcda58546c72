// The entry of one (class, skin) pair: the look list and the child descriptors that the controls
// of that class and skin get. Every skin descriptor sits in one process-wide registry, in order
// of creation, until nothing else holds it. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/LookDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/SkinIdentifier.h"
#include "Device/ZEDidivuriv/Utilities/Storage/InstanceRegistry.h"
#include "Device/ZEDidivuriv/Utilities/Storage/RCPtrArray.h"

#include <unordered_map>
#include <vector>

namespace QV
{
class LControlDescriptor;
class LSkinDescriptor;
using LookList = LRCPtrArray<LLookDescriptor, 1, 0>;
// A look list read from a skin document holds at most this many entries: a control draws with one
// look per state, and the longest shipped list has fourteen.
inline constexpr LONG MaxLookListEntries = 4096;
using ControlDescriptorList = LRCPtrArray<LControlDescriptor, 1, 0>;
using SkinDescriptorRegistry = InstanceRegistry<LSkinDescriptor>;
// The child lists one deep copy has made so far, by the list each copies: a list met again within
// itself gets the copy under way, so a tree that leads back into itself is copied as it stands.
using ChildListCopies = std::unordered_map<const ControlDescriptorList*, RCPtr<ControlDescriptorList>>;

class LSkinDescriptor : public virtual LRefCountedObject
{
public:
    // For (className, skinName), with the control identifier of the last three names when
    // identifierSkin is not empty, no look list and an empty child list of its own.
    static RCPtr<LSkinDescriptor> Create(const WideString& skinName, const WideString& className,
                                         const WideString& identifierClass, const WideString& identifierSkin,
                                         const WideString& controlName);

    const ConstRCPtr<LSkinIdentifier>& GetSkinIdentifier() const { return mSkinIdentifier; }
    void SetSkinIdentifier(const ConstRCPtr<LSkinIdentifier>& identifier) { mSkinIdentifier = identifier; }
    const WideString& GetClassName() const { return mSkinIdentifier->GetClassName(); }
    const WideString& GetSkinName() const { return mSkinIdentifier->GetSkinName(); }

    const ConstRCPtr<LControlIdentifier>& GetControlIdentifier() const { return mControlIdentifier; }
    // E_INVALIDARG for null.
    HRESULT SetControlIdentifier(const ConstRCPtr<LControlIdentifier>& identifier);

    // May be null.
    const RCPtr<LookList>& GetLookList() const { return mLookList; }
    void SetLookList(const RCPtr<LookList>& list) { mLookList = list; }

    // Never null; descriptors that share this skin descriptor share the list, and so do its
    // CloneForSkin copies; its CloneDeep copies have lists of their own.
    const RCPtr<ControlDescriptorList>& GetChildren() const { return mChildren; }
    void SetChildList(const RCPtr<ControlDescriptorList>& list);
    // Empties the list, then appends the descriptors in order.
    HRESULT SetChildren(const std::vector<RCPtr<LControlDescriptor>>& children);
    // The last child of that control name; -1 for none.
    LONG FindIndexByName(const WideString& controlName) const;

    // For the same class and skinName (its own for an empty one), with the same control
    // identifier, copies of the look-list entries and the same child list object.
    RCPtr<LSkinDescriptor> CloneForSkin(const WideString& skinName, bool withoutOverrides) const;
    // As CloneForSkin, but with a child list of its own that holds deep copies of the children
    // (LControlDescriptor::CloneDeep): a copy that is to be edited, whose edits, down to its
    // children's children, leave this one as it is.
    RCPtr<LSkinDescriptor> CloneDeep(const WideString& skinName, bool withoutOverrides) const;
    // The same within a deep copy under way.
    RCPtr<LSkinDescriptor> CloneDeep(const WideString& skinName, bool withoutOverrides, ChildListCopies& copies) const;

    HRESULT ReleaseInternalReferences() override;
    static const SkinDescriptorRegistry& GetRegistry();

    // Kept for the readers and the editor.
    bool flag = false;
    std::vector<WideString> strings;

protected:
    ~LSkinDescriptor() override;

private:
    LSkinDescriptor(const ConstRCPtr<LSkinIdentifier>& skinIdentifier,
                    const ConstRCPtr<LControlIdentifier>& controlIdentifier);

    ConstRCPtr<LSkinIdentifier> mSkinIdentifier;
    ConstRCPtr<LControlIdentifier> mControlIdentifier;
    RCPtr<LookList> mLookList;
    RCPtr<ControlDescriptorList> mChildren;
};

// The registered skin descriptor of that very identifier; null for none.
RCPtr<LSkinDescriptor> FindControlDescriptorByClass(const ConstRCPtr<LSkinIdentifier>& identifier);
} // namespace QV
