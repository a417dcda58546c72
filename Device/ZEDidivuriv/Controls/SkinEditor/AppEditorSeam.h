// What the control edit dialogs ask of the application editor: the editor's own skin, writing the
// skin files, and opening the editor. The application editor installs itself here while it is
// installed in the application (and once one was opened); without it the skin comes from the
// current application's model, nothing is written and no editor opens. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/ApplicationDescriptor.h"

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
HRESULT SaveSkinEdits();
HRESULT OpenAppEditDlg();
} // namespace QV
