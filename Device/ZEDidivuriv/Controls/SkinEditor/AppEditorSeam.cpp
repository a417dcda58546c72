#include "Device/ZEDidivuriv/Controls/SkinEditor/AppEditorSeam.h"

#include "Device/ZEDidivuriv/Application/SkinVocabulary.h"
#include "Device/ZEDidivuriv/ControlBase/ControlFactory.h"
#include "Device/ZEDidivuriv/FrameworkApp/FrameworkApp.h"

namespace QV
{
namespace
{
// The seam that the application editor installed; only touched on the user-interface thread.
RCPtr<IAppEditorSeam>& InstalledSeam()
{
    static RCPtr<IAppEditorSeam> seam;
    return seam;
}
} // namespace

RCPtr<LAppSkin> FindModelSkinEditorAppSkin()
{
    const IApplicationShell* shell = GetApplicationShell();
    LControlFactory* factory = shell != nullptr ? shell->GetControlFactory() : nullptr;
    const RCPtr<LApplicationDescriptor> model = factory != nullptr ? factory->GetApplicationDescriptor() : nullptr;
    return model ? model->FindAppSkin(AppSkinName(WideString(SkinVocabulary::FrameworkSkinName), {})) : nullptr;
}

void SetAppEditorSeam(const RCPtr<IAppEditorSeam>& seam)
{
    InstalledSeam() = seam;
}

RCPtr<LAppSkin> GetSkinEditorAppSkin()
{
    return InstalledSeam() ? InstalledSeam()->GetSkinEditorAppSkin() : FindModelSkinEditorAppSkin();
}

HRESULT SaveSkinEdits()
{
    return InstalledSeam() ? InstalledSeam()->SaveSkinEdits() : S_FALSE;
}

HRESULT OpenAppEditDlg()
{
    return InstalledSeam() ? InstalledSeam()->OpenAppEditDlg() : E_FAIL;
}
} // namespace QV
