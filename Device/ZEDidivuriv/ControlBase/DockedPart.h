// Docked parts and non-client lists: a part description placed relative to the edges of a
// rectangle, and a named set of such placements that looks share by name. Both are values held
// in process-wide registries sorted by value, so that equal values are one shared object and
// their equality is a pointer comparison. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/VisualPartDescriptor.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/Utilities/Storage/InstanceRegistry.h"
#include "Device/ZEDidivuriv/Utilities/Storage/RCPtrArray.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

#include <vector>

namespace QV
{
class LDockedPart;
class LNonClientList;
using DockedPartRegistry = InstanceRegistry<LDockedPart>;
using NonClientListRegistry =
    InstanceRegistry<LNonClientList, ConstRCPtr<LNonClientList>, RegistryIndex::Name>;
// The docked parts of a list, in docked-part order.
using DockedPartList = ConstRCPtrArray<LDockedPart, 1, 0>;

struct DockedPartPlacement
{
    // A set bit says the offset of that edge is given.
    enum EdgeFlags : LONG
    {
        EdgeLeft = 1,
        EdgeTop = 2,
        EdgeRight = 4,
        EdgeBottom = 8,
    };

    LONG edgeFlags = 0;
    LONG left = 0;
    LONG top = 0;
    LONG right = 0;
    LONG bottom = 0;
    bool hasWidth = false;
    LONG width = 0;
    bool hasHeight = false;
    LONG height = 0;

    // A width or height counts only with its flag.
    bool IsEqual(const DockedPartPlacement& other) const;
    bool IsLess(const DockedPartPlacement& other) const;
    // "flags:left:top:right:bottom", then ":W" width and ":H" height when given.
    WideString ToString() const;
};

class LDockedPart : public virtual LRefCountedObject
{
public:
    // The registered docked part of the same part object and an equal placement, else a new
    // registered one.
    static ConstRCPtr<LDockedPart> Create(const ConstRCPtr<LVisualPartDescriptor>& part,
                                          const DockedPartPlacement& placement);

    // The same part object and equal placements.
    bool IsEqual(const LDockedPart* other) const;
    bool IsLess(const LDockedPart* other) const;
    // "part name:placement".
    WideString ToString() const override;
    HRESULT ReleaseInternalReferences() override;

    const ConstRCPtr<LVisualPartDescriptor>& GetPart() const { return mPart; }
    const DockedPartPlacement& GetPlacement() const { return mPlacement; }

    static const DockedPartRegistry& GetRegistry();

protected:
    ~LDockedPart() override = default;

private:
    LDockedPart(const ConstRCPtr<LVisualPartDescriptor>& part, const DockedPartPlacement& placement);
    static DockedPartRegistry& Registry();

    ConstRCPtr<LVisualPartDescriptor> mPart;
    DockedPartPlacement mPlacement;
};

class LNonClientList : public virtual LRefCountedObject
{
public:
    // The docked parts are kept in docked-part order, whatever order they are given in; null
    // entries are left out.
    LNonClientList(const WideString& name, const std::vector<ConstRCPtr<LDockedPart>>& dockedParts);

    // No name and no docked parts; not registered. Stands for "no non-client parts".
    static const ConstRCPtr<LNonClientList>& GetEmpty();

    // The same docked part objects at every position; names are not compared.
    bool IsEqual(const LNonClientList* other) const;
    // IsEqual and names equal ignoring case.
    bool Equals(const LNonClientList* other) const;
    bool IsLess(const LNonClientList* other) const;
    // The docked parts' texts sorted and joined; not the name.
    WideString ToString() const override;
    HRESULT ReleaseInternalReferences() override;

    const WideString& GetName() const { return mName; }
    const DockedPartList& GetDockedParts() const { return mDockedParts; }

    static const NonClientListRegistry& GetRegistry();

protected:
    ~LNonClientList() override = default;

private:
    friend ConstRCPtr<LNonClientList> CreateNonClientList(const WideString&,
                                                          const std::vector<ConstRCPtr<LDockedPart>>&);
    friend ConstRCPtr<LNonClientList> InternNonClientList(const std::vector<ConstRCPtr<LDockedPart>>&);
    friend LONG RenameNonClientList(const WideString&, const WideString&);
    static NonClientListRegistry& Registry();
    static ULONG InsertionPositionOf(const LNonClientList& candidate);

    WideString mName;
    DockedPartList mDockedParts;
};

// Null for a reserved name, for an empty name with docked parts and for a name already used by
// other docked parts; the empty list for an empty name without docked parts.
ConstRCPtr<LNonClientList> CreateNonClientList(const WideString& name,
                                               const std::vector<ConstRCPtr<LDockedPart>>& dockedParts);
// A registered list of the same docked parts whatever its name, else a new one named "*" and its
// identity text.
ConstRCPtr<LNonClientList> InternNonClientList(const std::vector<ConstRCPtr<LDockedPart>>& dockedParts);
// The registered list of that exact name; else, when asked to load, the skin source's.
ConstRCPtr<LNonClientList> FindNonClientList(const WideString& name, bool load);
LONG GetNonClientListNames(std::vector<WideString>& names, bool includeGenerated);
// E_INVALIDARG for an empty, reserved or listed new name; E_FAIL when no list has the old name.
LONG RenameNonClientList(const WideString& oldName, const WideString& newName);
} // namespace QV
