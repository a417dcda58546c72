// Look descriptions: a client area, an optional non-client list and an optional label-text
// placement. The named and anonymous descriptions are values in one process-wide registry sorted
// by value; a look-list entry (LLookDescriptor) refers to one and may override each member.
// User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/DockedPart.h"
#include "Device/ZEDidivuriv/ControlBase/LookTextDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/SkinRecordSet.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedAdaptors.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/Utilities/Storage/InstanceRegistry.h"
#include "Device/ZEDidivuriv/Utilities/Storage/RCPtrArray.h"

#include <vector>

namespace QV
{
class LLookDescriptorBase;
using LookDescriptorRegistry =
    InstanceRegistry<LLookDescriptorBase, ConstRCPtr<LLookDescriptorBase>, RegistryIndex::Name>;

class LLookDescriptorBase : public virtual LRefCountedObject
{
public:
    // The members compared by value; the name is not.
    bool HasEqualValues(const LLookDescriptorBase* other) const;
    // The registry's order: client area, non-client list, text placement, then the name.
    bool IsLess(const LLookDescriptorBase* other) const;
    // The client area's text, then ":" and the list's name, then ":" and the placement's text.
    WideString ToString() const override;
    HRESULT ReleaseInternalReferences() override;

    const WideString& GetName() const { return mName; }
    const ConstRCPtr<LDockedPart>& GetClientArea() const { return mClientArea; }
    const ConstRCPtr<LNonClientList>& GetNonClientList() const { return mNonClientList; }
    const ConstRCPtr<LLookTextDescriptor>& GetTextPlacement() const { return mTextPlacement; }

    static const LookDescriptorRegistry& GetRegistry();

protected:
    ~LLookDescriptorBase() override = default;

private:
    friend ConstRCPtr<LLookDescriptorBase> CreateNamedLookDescriptorBase(const WideString&,
                                                                         const ConstRCPtr<LDockedPart>&,
                                                                         const ConstRCPtr<LNonClientList>&,
                                                                         const ConstRCPtr<LLookTextDescriptor>&);
    friend ConstRCPtr<LLookDescriptorBase> CreateLookDescriptorBase(const ConstRCPtr<LDockedPart>&,
                                                                    const ConstRCPtr<LNonClientList>&,
                                                                    const ConstRCPtr<LLookTextDescriptor>&,
                                                                    const SkinRecordSet*);
    friend HRESULT RenameLookDescriptorBase(const WideString&, const WideString&);

    LLookDescriptorBase(const WideString& name, const ConstRCPtr<LDockedPart>& clientArea,
                        const ConstRCPtr<LNonClientList>& nonClientList,
                        const ConstRCPtr<LLookTextDescriptor>& textPlacement);
    static LookDescriptorRegistry& Registry();
    static ULONG InsertionPositionOf(const LLookDescriptorBase& candidate);

    WideString mName;
    ConstRCPtr<LDockedPart> mClientArea;
    ConstRCPtr<LNonClientList> mNonClientList;
    ConstRCPtr<LLookTextDescriptor> mTextPlacement;
};

// Null for an empty or reserved name, no client area, or a name used by other values.
ConstRCPtr<LLookDescriptorBase> CreateNamedLookDescriptorBase(const WideString& name,
                                                              const ConstRCPtr<LDockedPart>& clientArea,
                                                              const ConstRCPtr<LNonClientList>& nonClientList,
                                                              const ConstRCPtr<LLookTextDescriptor>& textPlacement);
// A registered description of equal values whatever its name, except those kept out; null
// without a client area.
ConstRCPtr<LLookDescriptorBase> CreateLookDescriptorBase(const ConstRCPtr<LDockedPart>& clientArea,
                                                         const ConstRCPtr<LNonClientList>& nonClientList,
                                                         const ConstRCPtr<LLookTextDescriptor>& textPlacement,
                                                         const SkinRecordSet* keepOut = nullptr);
ConstRCPtr<LLookDescriptorBase> FindLookDescriptorBase(const WideString& name, bool load);
LONG GetLookNames(std::vector<WideString>& names, bool includeAnonymous);
HRESULT RenameLookDescriptorBase(const WideString& oldName, const WideString& newName);

// One entry of a look list: a base look and three overrides, each null to use the base's.
class LLookDescriptor : public LTaggableObject
{
public:
    // A new entry over the base look without overrides; null when there is no base look or while
    // a pending look descriptor is set.
    static RCPtr<LLookDescriptor> CreateForLook(const ConstRCPtr<LLookDescriptorBase>& baseLook);
    // A new entry over the same base look, with this entry's overrides unless told not to; null
    // when this entry has no base look or while a pending look descriptor is set.
    RCPtr<LLookDescriptor> Create(bool withoutOverrides) const;

    // The base look's text.
    WideString ToString() const override;

    const ConstRCPtr<LLookDescriptorBase>& GetBaseLook() const { return mBaseLook; }
    // The same base look object and overrides of equal values.
    bool IsEqual(const LLookDescriptor& other) const;

    // The empty non-client list overrides with "none", as the none text placement does.
    ConstRCPtr<LDockedPart> clientPart;
    ConstRCPtr<LNonClientList> nonClientList;
    ConstRCPtr<LLookTextDescriptor> textPlacement;

protected:
    ~LLookDescriptor() override = default;

private:
    explicit LLookDescriptor(const ConstRCPtr<LLookDescriptorBase>& baseLook) : mBaseLook(baseLook) {}

    ConstRCPtr<LLookDescriptorBase> mBaseLook;
};

// Set while the XML reader assembles a look-list entry.
const ConstRCPtr<LLookDescriptor>& GetPendingLookDescriptor();
void SetPendingLookDescriptor(const ConstRCPtr<LLookDescriptor>& pending);
} // namespace QV
