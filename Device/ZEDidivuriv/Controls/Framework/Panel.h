// The plain container: a scroll view that lets keyboard input flow through nested groups. Local
// hot keys of controls inside a nested panel work from the panel's siblings, a key nothing inside
// handles travels up through the enclosing panels, and Tab stops at a nested panel's first and
// last child and continues in the enclosing one. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/Controls/Framework/ScrollView.h"

namespace QV
{
class LPanel : public LScrollView
{
    QV_DECLARE_CONTROL_HANDLER(LPanel);

public:
    LPanel(const ControlRCPtr& parent, const WideString& name);

    // A nested panel does not go round its ends: the step past the last child (or before the
    // first, backwards) finds none.
    ControlRCPtr GetAdjacentChild(LControl* child, bool backward) override;
    // A key nothing inside took: the panel's children, then the enclosing panel; a top-level
    // panel offers it to the window's hot keys, then the application's.
    LONG OnKeyDown(const RCPtr<LKeyParam>& key) override;
    // Tab among the children; past the ends, and always with Ctrl, the enclosing panel goes on.
    LONG MoveFocus(const RCPtr<LKeyParam>& key) override;
    // A panel without a parent gets no handler of its own.
    HRESULT Initialize() override;

protected:
    ~LPanel() override;

private:
    NHRESULT OnParentSiblingKey(const NotificationDistributorRCPtr& distributor,
                                const ConstNotificationRCPtr& notification);
    // The key is passed on as one this panel handed up.
    void AppendToPath(const RCPtr<LKeyParam>& key);
};

using PanelRCPtr = RCPtr<LPanel>;
} // namespace QV
