// The stored description of one control: its identity, the skin descriptor that carries its looks
// and children, its layout, creation parameters, string table and font. Every descriptor sits in
// one process-wide registry until nothing else holds it. Children are kept in child order:
// ascending layout order, then control name; children without a layout come last.
// Walks through the tree visit each descriptor once, so a shared or cyclic child structure ends.
// User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/Application/StringTable.h"
#include "Device/ZEDidivuriv/ControlBase/CreateParamTable.h"
#include "Device/ZEDidivuriv/ControlBase/FontDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/LayoutDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/SkinDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/SkinnedControl.h"
#include "Device/ZEDidivuriv/Renderer/Font.h"
#include "Device/ZEDidivuriv/Utilities/Storage/InstanceRegistry.h"

#include <functional>
#include <map>
#include <set>
#include <utility>

namespace QV
{
class AppSkinName;
class LAppSkin;
class LControlDescriptor;
using ControlDescriptorRegistry = InstanceRegistry<LControlDescriptor, RCPtr<LControlDescriptor>>;
// String tables by the identity text of their owner's identifier.
using StringTableMap = std::map<ConstRCPtr<LControlIdentifier>, RCPtr<LStringTable>, CompareByIdentityText>;

class LControlDescriptor : public virtual LRefCountedObject
{
public:
    // Identified by (className, skinName, controlName) when skinName is not empty; a default font
    // with both overflows "clip".
    static RCPtr<LControlDescriptor> Create(const WideString& name, const WideString& controlName,
                                            const WideString& className, const WideString& skinName);
    // A control placed directly in an application skin: identified by ("", its full name, controlName).
    static RCPtr<LControlDescriptor> CreateForAppSkin(const WideString& name, const WideString& controlName,
                                                      const AppSkinName& skinName);

    // For a descriptor attached to a skin descriptor, that skin descriptor's class name.
    const WideString& GetName() const { return mName; }
    const ConstRCPtr<LControlIdentifier>& GetControlIdentifier() const { return mIdentifier; }
    // Empty without an identifier.
    const WideString& GetClassName() const;
    const WideString& GetSkinName() const;
    const WideString& GetControlName() const;
    const RCPtr<LSkinDescriptor>& GetSkinDescriptor() const { return mSkinDescriptor; }
    // The skin descriptor's child list; null without a skin descriptor.
    ControlDescriptorList* GetChildren() const;

    // E_INVALIDARG for null; also the skin descriptor's control identifier.
    HRESULT SetIdentifier(const ConstRCPtr<LControlIdentifier>& identifier);
    // Re-identifies the control under the application skin, keeping its control name.
    void SetSkinName(const AppSkinName* skinName);
    // E_INVALIDARG for an empty name, 1 for the current one; re-interns the skin descriptor's
    // identity under the new class.
    HRESULT SetClassName(const WideString& className);
    // E_INVALIDARG for an empty name, 1 for the current one. Class and skin stay the identifier's,
    // or the skin descriptor's for a descriptor without one; E_FAIL with neither.
    HRESULT SetControlName(const WideString& controlName);
    // E_INVALIDARG for null, 1 for an equal layout.
    HRESULT SetLayout(const RCPtr<LLayoutDescriptor>& layout);
    const RCPtr<LLayoutDescriptor>& GetLayout() const { return mLayout; }

    // Inserts in child order in front of equal children; appends one without a layout. Answers
    // the list's insertion result; E_FAIL without a skin descriptor.
    LONG InsertChild(const RCPtr<LControlDescriptor>& child);
    LONG ForwardToChildList(ULONG index, RCPtr<LControlDescriptor>& removed);

    // A new descriptor like the source under newControlName (the source's for an empty one), with
    // a copy of its skin descriptor; layout, parameters, strings, font and create function shared.
    static RCPtr<LControlDescriptor> CloneWithName(const LControlDescriptor& source, const WideString& newControlName);
    // A copy that is to be edited: as CloneWithName, with copies of its skin descriptor (children
    // included, LSkinDescriptor::CloneDeep), layout, parameters, strings and font, so that no edit
    // of the copy reaches the source; the create function is shared.
    static RCPtr<LControlDescriptor> CloneDeep(const LControlDescriptor& source, const WideString& newControlName);
    // The same within a deep copy under way.
    static RCPtr<LControlDescriptor> CloneDeep(const LControlDescriptor& source, const WideString& newControlName,
                                               ChildListCopies& copies);
    // Takes the skin descriptor's class name; shares it when its children belong to this
    // descriptor's skin, else gets a copy with re-identified copies of the children. 0.
    HRESULT AttachSkinDescriptor(const RCPtr<LSkinDescriptor>& skinDescriptor);
    // A copy of the child, identified as a child of this descriptor, inserted in child order.
    LONG AdoptChildCopy(const LControlDescriptor& child);

    // The descriptor of the current application that defines this descriptor's class in its skin.
    RCPtr<LControlDescriptor> FindClassDefinition() const;
    // For a descriptor without class, the current application's skin of its skin name.
    RCPtr<LAppSkin> FindAppSkin() const;
    // The descriptor stored in the current application under this descriptor's identity.
    RCPtr<LControlDescriptor> FindStoredDescriptor() const;
    // This descriptor or the first descendant of that very identifier.
    RCPtr<LControlDescriptor> FindByIdentifier(const ConstRCPtr<LControlIdentifier>& identifier);

    // The application's default font overridden by this descriptor's settings, sized for the root
    // window's scale when one is given.
    ConstRCPtr<LFont> ResolveEffectiveFontDescriptor(const IRootWindow* rootWindow) const;
    // Equal identity, skin, layout, tables, font, looks with their overrides, and children.
    bool IsEqual(const LControlDescriptor* other) const;

    // Adds the tables of this subtree; a table under an identifier already there with another
    // object is a conflict, and with mergeEqual an equal one is replaced by the stored object.
    void CollectStringTables(StringTableMap& tables, LONG& conflicts, bool mergeEqual);
    // Children first, then this descriptor. 0.
    HRESULT SetStringTableLanguages(ULONG current, ULONG second);

    HRESULT ReleaseInternalReferences() override;
    static const ControlDescriptorRegistry& GetRegistry();

    RCPtr<LCreateParamTable> createParams;
    RCPtr<LStringTable> stringTable;
    // Filled by the control factory on first creation.
    ControlCreateFunction createFunction = nullptr;
    RCPtr<LFontDescriptor> font;
    bool inheritsFromParent = true;

protected:
    ~LControlDescriptor() override;

private:
    LControlDescriptor(const WideString& name, const ConstRCPtr<LControlIdentifier>& identifier);
    static RCPtr<LControlDescriptor> Registered(const WideString& name, const ConstRCPtr<LControlIdentifier>& identifier);
    LONG InsertInChildOrder(const RCPtr<LControlDescriptor>& child);
    bool IsEqual(const LControlDescriptor* other, std::set<std::pair<const void*, const void*>>& comparing) const;

    ConstRCPtr<LControlIdentifier> mIdentifier;
    WideString mName;
    RCPtr<LSkinDescriptor> mSkinDescriptor;
    RCPtr<LLayoutDescriptor> mLayout;
};

enum class WalkOrder
{
    ParentFirst,
    ChildrenFirst,
};

// Visits the descriptor and its descendants depth first in child order, each descriptor once,
// until visit answers true; answers the descriptor it stopped at, or null.
LControlDescriptor* WalkDescriptorTree(LControlDescriptor& root, WalkOrder order,
                                       const std::function<bool(LControlDescriptor&)>& visit);
} // namespace QV
