#include "Device/ZEDidivuriv/Controls/Framework/Dialog.h"

#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindow.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <algorithm>

namespace QV
{
namespace
{
struct StandardButton
{
    const WCHAR* name;
    LONG result;
    // The button must take the focus first: a control that will not let it go keeps the dialog.
    bool takesFocus;
};

const StandardButton StandardButtons[] = {
    {u"buttonOK", LDialog::ResultOK, true},         {u"buttonClose", LDialog::ResultOK, true},
    {u"buttonCancel", LDialog::ResultCancel, false}, {u"buttonAbort", LDialog::ResultAbort, false},
    {u"buttonRetry", LDialog::ResultRetry, false},   {u"buttonIgnore", LDialog::ResultIgnore, false},
    {u"buttonYes", LDialog::ResultYes, false},       {u"buttonNo", LDialog::ResultNo, false},
};
} // namespace

QV_IMPLEMENT_CONTROL_HANDLER(LDialog, LScrollView)

LDialog::LDialog(const ControlRCPtr& parent, const WideString& name) : LScrollView(parent, name) {}

LDialog::~LDialog()
{
    mNotificationHandlerRCPtr = nullptr;
}

HRESULT LDialog::Initialize()
{
    const HRESULT result = LScrollView::Initialize();
    mNotificationHandlerRCPtr = RCPtr<LNotificationHandler<LDialog>>(new LNotificationHandler<LDialog>(this));
    for (size_t i = std::size(StandardButtons); i-- > 0;)
        if (const ControlRCPtr button = GetChild(StandardButtons[i].name))
            mNotificationHandlerRCPtr->RegisterForNotification(&LDialog::OnStandardButtonClick,
                                                               NotificationDistributorRCPtr(button.Get()),
                                                               NID_LEFT_CLICK, 0);
    return result;
}

NHRESULT LDialog::OnStandardButtonClick(const NotificationDistributorRCPtr& distributor,
                                        const ConstNotificationRCPtr&)
{
    const ControlRCPtr button(dynamic_cast<LControl*>(distributor.Get()));
    if (!button || button->GetName().IsEmpty())
        return NH_HANDLED;
    const ControlRCPtr hold(this);
    for (const StandardButton& entry : StandardButtons)
    {
        if (button->GetName() != entry.name)
            continue;
        if (!entry.takesFocus || button->SetFocus(true) >= 0)
            Close(entry.result);
        break;
    }
    return NH_HANDLED;
}

RCPtr<LCancelArgs> LDialog::SendClosing()
{
    const RCPtr<LCancelArgs> args(new LCancelArgs);
    Distribute(LNotification::Create(NID_DIALOG_CLOSING, RCPtr<LRefCountedObject>(args.Get())));
    return args;
}

bool LDialog::Close(LONG result)
{
    const ControlRCPtr hold(this);
    mResult = result;
    if (SendClosing()->cancel)
        return false;
    // A window that cannot be closed does not make the request fail: the dialog has still been
    // answered, and its listeners and OnClosed must hear of it.
    if (auto* window = dynamic_cast<LRootWindow*>(GetRootWindowRef().Get()))
        window->RequestClose(mResult);
    Distribute(LNotification::Create(NID_DIALOG_CLOSED, nullptr));
    OnClosed();
    return true;
}

LONG LDialog::DoModal()
{
    const ControlRCPtr hold(this);
    if (GetParent())
        return E_FAIL;
    const RCPtr<LRootWindow> window(dynamic_cast<LRootWindow*>(GetRootWindowRef().Get()));
    if (!window || window->GetRootControl().Get() != this)
        return E_FAIL;
    // While the loop runs the owner knows its modal child: whatever would close the owner brings
    // the child forward instead.
    const RCPtr<LRootWindow> owner = window->GetParentRootWindow();
    if (owner)
        window->SetWindowRect(PlaceOverOwner(window->GetClientRect(), owner->GetClientRect()));
    return window->RunModalOver(owner);
}

RectL LDialog::PlaceOverOwner(const RectL& dialog, const RectL& owner)
{
    RectL placed = dialog;
    placed.x = std::max(placed.x, owner.x);
    placed.y = std::max(placed.y, owner.y);
    // Widened, so that edges near the ends of the coordinate range cannot overflow.
    if (static_cast<long long>(placed.x) + placed.width > static_cast<long long>(owner.x) + owner.width)
        placed.x = static_cast<LONG>(static_cast<long long>(owner.x) + owner.width - placed.width);
    if (static_cast<long long>(placed.y) + placed.height > static_cast<long long>(owner.y) + owner.height)
        placed.y = static_cast<LONG>(static_cast<long long>(owner.y) + owner.height - placed.height);
    return placed;
}
} // namespace QV
