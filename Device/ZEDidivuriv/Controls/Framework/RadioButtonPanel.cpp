/*
 * Gathers the buttons among a panel's children into one group and turns their value changes into a
 * single selection report. Initialize collects the buttons, makes them radio buttons and registers
 * OnButtonValueChange with each. Later a button that turns on leads to that handler, which finds
 * the index and distributes it. The children must exist before Initialize, since the group is not
 * rebuilt.
 */
#include "Device/ZEDidivuriv/Controls/Framework/RadioButtonPanel.h"

#include "Device/ZEDidivuriv/Controls/Framework/FlagScope.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

namespace QV
{
namespace
{
// The index reported when no button of the group is on.
constexpr ULONG NoButton = 0xFFFFFFFF;
} // namespace

QV_IMPLEMENT_CONTROL_HANDLER(LRadioButtonPanel, LPanel)

LRadioButtonPanel::LRadioButtonPanel(const ControlRCPtr& parent, const WideString& name) : LPanel(parent, name) {}

LRadioButtonPanel::~LRadioButtonPanel()
{
    mButtons.clear();
    mNotificationHandlerRCPtr = nullptr;
}

HRESULT LRadioButtonPanel::Initialize()
{
    // A panel that cannot listen to its parent's keys still makes its group.
    LPanel::Initialize();
    mNotificationHandlerRCPtr =
        RCPtr<LNotificationHandler<LRadioButtonPanel>>(new LNotificationHandler<LRadioButtonPanel>(this));
    ChildControlList& children = GetChildren();
    for (ULONG i = 0; i < children.GetCount(); ++i)
    {
        const RCPtr<LButton> button(dynamic_cast<LButton*>(children.GetAt(i, TabOrder).Get()));
        // Other children are skipped before anything is stored, so they leave no gap in the
        // indices.
        if (!button)
            continue;
        button->SetRadio(true);
        button->SetAutoValueSet(true);
        mButtons.push_back(button);
        mNotificationHandlerRCPtr->RegisterForNotification(&LRadioButtonPanel::OnButtonValueChange,
                                                           NotificationDistributorRCPtr(button.Get()),
                                                           NID_VALUE_CHANGE, 0);
    }
    // The handlers are already registered, so without this flag turning on the first button would
    // be reported as a selection of index 0.
    FlagScope initialising(mInitialising);
    if (!mButtons.empty())
        mButtons.front()->SetChecked(true);
    return S_OK;
}

NHRESULT LRadioButtonPanel::OnButtonValueChange(const NotificationDistributorRCPtr& distributor,
                                                const ConstNotificationRCPtr&)
{
    if (mInitialising)
        return NH_FORWARD_TO_BASE;
    const auto* sender = dynamic_cast<const LButton*>(distributor.Get());
    // A change of selection also turns the old button off; ignoring that change leaves one report
    // for each selection.
    if (sender == nullptr || !sender->IsOn())
        return NH_FORWARD_TO_BASE;
    const ControlRCPtr hold(this);
    // The index counts within the group, not among all children.
    ULONG index = NoButton;
    for (size_t i = 0; i < mButtons.size(); ++i)
        if (mButtons[i]->IsOn())
        {
            index = static_cast<ULONG>(i);
            break;
        }
    const RCPtr<LHolder<ULONG>> selected(new LHolder<ULONG>);
    selected->SetValue(index);
    Distribute(LNotification::Create(NID_SELECTION_CHANGE, RCPtr<LRefCountedObject>(selected.Get())));
    return NH_FORWARD_TO_BASE;
}
} // namespace QV
