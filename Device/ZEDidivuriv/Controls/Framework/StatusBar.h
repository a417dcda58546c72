// A status bar: one line of status text in its child label "label1". A text set directly shows at
// once, for the moments the user-interface thread is busy; a posted one waits in the status bar's
// own queue and shows at the next idle pass, where a burst of posts shrinks to the last. Texts may
// be posted from any thread; everything else runs on the user-interface thread.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/Control/ControlClass.h"
#include "Device/ZEDidivuriv/Controls/Framework/Label.h"
#include "Device/ZEDidivuriv/Notification/NotificationQueue.h"

namespace QV
{
class LStatusBar : public LControl, public LNotificationQueue
{
    QV_DECLARE_CONTROL_HANDLER(LStatusBar);

public:
    LStatusBar(const ControlRCPtr& parent, const WideString& name);

    // The label's designed "LABEL" text, the line's resting text.
    WideString GetStatusText() const { return mDefaultText; }
    // Shows the text now, after whatever was posted before it, and has the window repainted. 0.
    HRESULT SetStatusText(const WideString& text);
    // The queue's answer: the number queued, or E_INVALIDARG or E_FAIL.
    LONG PostStatusText(const WideString& text);

    // Posted texts reach the label.
    void OnIdleUpdate() override;
    // Wires the queue to the status bar's own distributor and finds the label. The result of the
    // base's.
    HRESULT Initialize() override;
    // Never focusable, whatever the parameters say. The result of the base's.
    HRESULT ReadCreateParams() override;
    // The queue lets go of the status bar; texts still waiting are dropped.
    HRESULT ReleaseInternalReferences() override;

protected:
    ~LStatusBar() override;

private:
    NHRESULT OnSetStatusText(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification);

    RCPtr<LLabel> mLabel;
    WideString mDefaultText;
    // The queue's link to the status bar's own distributor is counted as internal.
    bool mLinked = false;
};

using StatusBarRCPtr = RCPtr<LStatusBar>;
} // namespace QV
