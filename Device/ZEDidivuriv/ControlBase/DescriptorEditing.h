// What the skin editor does to the skin model as a whole: list the control classes and the skins
// of a class, resolve a path of names to descriptors, rename a class or move a skin everywhere,
// hand a changed descriptor or look list on to every descriptor of the same identity, copy look
// overrides, and compare two application descriptors for unsaved changes. The walks over the
// registries leave the descriptors in visited alone, so that the editor can keep out the one it
// edits. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/ApplicationDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/ControlDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/SkinRecordSet.h"

#include <vector>

namespace QV
{
using VisitedDescriptors = std::vector<const LControlDescriptor*>;

// Sorted by UTF-16 code units, without empty names and duplicates; answers the count.
LONG GetControlClassNames(std::vector<WideString>& names);
LONG GetSkinNamesOfClass(const WideString& className, std::vector<WideString>& names);

// names: an application skin's full name, a top-level control name of it, then child names.
// E_INVALIDARG for fewer than two names; E_FAIL at the first name not found, with the
// descriptors found before it in the output.
HRESULT ResolveDescriptorPath(const LApplicationDescriptor& application, const std::vector<WideString>& names,
                              std::vector<RCPtr<LControlDescriptor>>& descriptors);

// Over the children with a layout; the tab stop is at least 0.
HRESULT GetChildOrderMaxima(const LSkinDescriptor& skin, LONG& maxLOrder, LONG& maxTabStop, LONG& maxZOrder);

// Gives the last child of that control name the three order numbers and moves it to its place in
// child order. E_FAIL without such a child.
HRESULT SetChildOrder(LControlDescriptor& parent, const WideString& childName, LONG lOrder, LONG tabStop,
                      LONG zOrder);

// Answers the number of descriptors of the old class that were not visited; an empty or equal
// new name renames nothing.
LONG RenameControlClass(const WideString& oldClassName, const WideString& newClassName,
                        const VisitedDescriptors& visited);
// Moves every descriptor of one (class, skin) to the new skin name; answers how many skin
// descriptors had that identity.
LONG RenameControlSkin(const ConstRCPtr<LSkinIdentifier>& skinIdentifier, const WideString& newSkinName,
                       const VisitedDescriptors& visited);

// Every descriptor of that identifier gets the source's strings, parameters and layout (shared
// copies), its own copy of the font, the inherit flag and a copy of its skin descriptor.
LONG PropagateControlDescriptor(const ConstRCPtr<LControlIdentifier>& identifier,
                                const LControlDescriptor& source, const VisitedDescriptors& visited);
// Every descriptor of that (class, skin) gets new entries over the source's base looks, keeping
// the overrides it had at each position.
LONG PropagateLookList(const ConstRCPtr<LSkinIdentifier>& skinIdentifier, const LookList& source,
                       const VisitedDescriptors& visited);

// Entries 0, 2, 4 ... take other's overrides at the same index, or lose theirs where other has
// none. E_INVALIDARG for no other list.
HRESULT CopyLookListOverrides(LookList& list, const LookList* other);

// What the skin's controls are made of, down through class skins and children: their
// descriptors, and the colorizers, parts, non-client lists and looks their look lists reach, the
// overrides' included. Adds to what the two sets hold.
void CollectSkinRecords(const LAppSkin& skin, SkinRecordSet& records, VisitedDescriptors& descriptors);

// Whether two application descriptors hold the same model, as the editor asks before closing.
bool IsEqual(const LApplicationDescriptor& application, const LApplicationDescriptor& other);
} // namespace QV
