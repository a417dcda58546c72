// The framework's dialog: a scrollable container that is the top control of a window of its own.
// It finds its standard buttons by their child names and closes through a two-step notification
// protocol: "NID_DIALOG_CLOSING" carries an LCancelArgs that any receiver may set to keep the
// dialog open; when none does, the window is marked for closing with the result and
// "NID_DIALOG_CLOSED" follows. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/Control/ControlRoles.h"
#include "Device/ZEDidivuriv/Controls/Framework/ScrollView.h"

namespace QV
{
// The parameter of "NID_DIALOG_CLOSING".
class LCancelArgs : public virtual LRefCountedObject
{
public:
    // Set by a receiver that wants the dialog to stay open; nothing sets it back.
    bool cancel = false;
};

class LDialog : public LScrollView, public IDialogRole
{
    QV_DECLARE_CONTROL_HANDLER(LDialog);

public:
    // The results the standard buttons close with, as the platform's dialogs number them.
    enum Result : LONG
    {
        ResultOK = 1,
        ResultCancel = 2,
        ResultAbort = 3,
        ResultRetry = 4,
        ResultIgnore = 5,
        ResultYes = 6,
        ResultNo = 7,
    };

    LDialog(const ControlRCPtr& parent, const WideString& name);

    // Listens to the clicks of the standard buttons it has. The result of the base's.
    HRESULT Initialize() override;
    // IDialogRole. True when nobody cancelled: the window closes with the result at its next idle
    // step, "NID_DIALOG_CLOSED" has been sent and OnClosed has run. That also holds when the window
    // cannot be closed (it has no OS window, or there is none).
    bool Close(LONG result) override;
    // The control's own Close, which takes it out of its tree.
    using LScrollView::Close;
    // Runs the dialog's window modally over its owner's, placed inside it as far as it fits, and
    // answers the close result (-1 when the loop was quit). E_FAIL, nothing moved or shown, for a
    // dialog that is not the top control of a window of its own. A window without an owner among
    // the application's runs where it stands.
    virtual LONG DoModal();
    // After a close request that nobody cancelled.
    virtual void OnClosed() {}
    LONG GetResult() const { return mResult; }

    // Where a dialog window goes over its owner's, both in screen pixels: moved right and down into
    // the owner, then left and up so that its right and bottom edges do not pass the owner's. A
    // dialog larger than its owner lines up with the owner's right or bottom edge.
    static RectL PlaceOverOwner(const RectL& dialog, const RectL& owner);

protected:
    ~LDialog() override;

private:
    NHRESULT OnStandardButtonClick(const NotificationDistributorRCPtr& distributor,
                                   const ConstNotificationRCPtr& notification);
    RCPtr<LCancelArgs> SendClosing();

    LONG mResult = 0;
};

using DialogRCPtr = RCPtr<LDialog>;
} // namespace QV
