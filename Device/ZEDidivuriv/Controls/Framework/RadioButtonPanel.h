// A panel whose buttons form one radio group: each button switches the others off as it turns
// on, the first is on from the start, and the panel reports the index of the button a user
// turns on. The group is the buttons the panel had when it was initialized, in tab order.
// User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/Controls/Framework/Button.h"
#include "Device/ZEDidivuriv/Controls/Framework/Panel.h"

#include <vector>

namespace QV
{
class LRadioButtonPanel : public LPanel
{
    QV_DECLARE_CONTROL_HANDLER(LRadioButtonPanel);

public:
    LRadioButtonPanel(const ControlRCPtr& parent, const WideString& name);

    // Makes the group and turns its first button on without a report. 0, whatever the panel
    // answered.
    HRESULT Initialize() override;

    const std::vector<RCPtr<LButton>>& GetButtons() const { return mButtons; }

protected:
    ~LRadioButtonPanel() override;

private:
    // A button turning on sends "NID_SELECTION_CHANGE" with an LHolder<ULONG> holding the index
    // of the first button on; the base handling follows.
    NHRESULT OnButtonValueChange(const NotificationDistributorRCPtr& distributor,
                                 const ConstNotificationRCPtr& notification);

    std::vector<RCPtr<LButton>> mButtons;
    bool mInitialising = false;
};
} // namespace QV
