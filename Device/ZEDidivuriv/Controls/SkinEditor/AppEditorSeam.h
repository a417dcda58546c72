// What the control edit dialogs ask of the application editor: the editor's own skin, writing the
// skin files, and opening the editor. The application editor installs itself here while it is
// installed in the application (and once one was opened); without it the skin comes from the
// current application's model, nothing is written and no editor opens. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/ApplicationDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/DescriptorEditing.h"

#include <algorithm>
#include <set>
#include <vector>

namespace QV
{
class IAppEditorSeam : public virtual LRefCountedObject
{
public:
    // The application skin "Framework.Skinning"; null when the model has none.
    virtual RCPtr<LAppSkin> GetSkinEditorAppSkin() = 0;
    // S_OK once the skin files were written; S_FALSE when no application editor is open, so that
    // nothing was written; a failure code when writing failed.
    virtual HRESULT SaveSkinEdits() = 0;
    // S_OK once an application editor is open (a new one, or the open one brought forward).
    virtual HRESULT OpenAppEditDlg() = 0;
};

// Null puts back the stand-in that works from the model alone.
void SetAppEditorSeam(const RCPtr<IAppEditorSeam>& seam);

RCPtr<LAppSkin> GetSkinEditorAppSkin();
// The application skin "Framework.Skinning" of the running application's model; null without one.
RCPtr<LAppSkin> FindModelSkinEditorAppSkin();
// What an edit of the application's skins leaves alone: the records that only the editor's own
// skin draws with (one an application skin draws with too is the application's), and the
// descriptors of the editor's own skin. Empty without that skin.
struct EditorOwnSkin
{
    SkinRecordSet records;
    VisitedDescriptors descriptors;
};
EditorOwnSkin FindEditorOwnSkin();
// The names less those of the records given, as the editor offers names to choose from.
template <class Record>
std::vector<WideString> WithoutNamesOf(std::vector<WideString> names, const std::set<const Record*>& records)
{
    // Looked up in the records' sorted names: a walk of the records per name multiplies the two.
    std::vector<WideString> taken;
    taken.reserve(records.size());
    for (const Record* record : records)
        taken.push_back(record->GetName());
    std::sort(taken.begin(), taken.end(), WideStringLess());
    std::erase_if(names, [&taken](const WideString& name)
                  { return std::binary_search(taken.begin(), taken.end(), name, WideStringLess()); });
    return names;
}
// What an edit of the application's skins leaves alone, though the editor's own skin shares class
// and skin names with them: that skin's descriptors, and those its windows' controls hold.
VisitedDescriptors EditorOwnDescriptors();
// Whether the top-level descriptor is one of the editor's own skin, as its windows' are.
bool IsEditorOwnTopLevel(const LControlDescriptor& descriptor);
HRESULT SaveSkinEdits();
HRESULT OpenAppEditDlg();
} // namespace QV
