#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"
#include "Device/ZEDidivuriv/ControlBase/Control/ControlRoles.h"
#include "Device/ZEDidivuriv/ControlBase/ControlFactory.h"

#include <algorithm>

namespace QV
{
namespace
{
const WCHAR* const ToolTipName = u"toolTip";
// Widths beyond this no longer hold whole pixels in single precision.
constexpr double TextWidthLimit = 8388608.0;
} // namespace

ControlRCPtr LControl::FindToolTipOwner()
{
    if (mUseParentToolTip && mParent && GetToolTipText().IsEmpty())
        return mParent->FindToolTipOwner();
    return ControlRCPtr(this);
}

bool LControl::IsTextClipped()
{
    const RCPtr<LLook> look = GetLookAt(-1);
    // A look has a label text exactly when it has a text area.
    const RCPtr<LFontText> label = look ? look->GetLabelText() : nullptr;
    if (!label)
        return false;
    const double width = std::clamp(mWidth, -TextWidthLimit, TextWidthLimit);
    const float available = look->GetTextRect(static_cast<float>(width), static_cast<float>(mHeight)).width;
    if (label->Layout() == 0)
        return !mText.IsEmpty();
    return label->GetLines().GetAt(0)->rect.width > available;
}

void LControl::CloseStray(const ControlRCPtr& control)
{
    if (control)
        control->Close();
}

HRESULT LControl::ShowToolTip(bool show)
{
    const ControlRCPtr hold(this);
    if (!show)
    {
        if (auto* tip = dynamic_cast<IToolTipRole*>(GetChild(ToolTipName).Get()))
            tip->Stop();
        return S_OK;
    }
    const WideString text = GetToolTipText();
    if (text.IsEmpty())
        return S_OK;
    const IApplicationShell* shell = GetApplicationShell();
    LControlFactory* factory = shell != nullptr ? shell->GetControlFactory() : nullptr;
    const RCPtr<LControlDescriptor> descriptor =
        factory != nullptr ? factory->FindControlDescriptor(ToolTipName, nullptr) : nullptr;
    if (!descriptor)
        return S_OK;
    const ControlRCPtr control = factory->CreateControl(descriptor, hold);
    auto* tip = dynamic_cast<IToolTipRole*>(control.Get());
    // What the skin made is no tool tip, or no child of this control: shown, it could never be
    // stopped.
    if (tip == nullptr || control->GetParent().Get() != this)
    {
        CloseStray(control);
        return S_OK;
    }
    control->SetText(text);
    tip->Start();
    return S_OK;
}
} // namespace QV
