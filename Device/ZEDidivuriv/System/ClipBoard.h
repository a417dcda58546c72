// The framework's one clipboard service. It runs the four edit requests on the control that has
// the focus, and exchanges items with the system clipboard: text goes out as CF_UNICODETEXT and as
// CF_TEXT in UTF-8; any other object stays in the process, and the first private format, put
// without data, only announces that the clipboard holds it. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/Notification/NotificationHandler.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedAdaptors.h"
#include "Platform/Win32/Win32Types.h"

namespace QV
{
// A text item: a counted wide string.
using LClipboardText = LWrapperStringable<WideString, &StringToString, LRefCountedObject>;

class LClipboard : public LNotificationClient
{
public:
    static RCPtr<LClipboard> Create();
    ~LClipboard() override;

    // Subscribes to the edit requests of the default notification centre. A refused subscription
    // raises "Failed Result"; a runtime error while subscribing gives E_FAIL. Requests have no
    // effect before.
    HRESULT Initialize();

    // Whether a control can take the edit command now.
    bool IsEditFocusAvailable(LONG command) const;
    // The clipboard's item; the system clipboard is read only when it changed since the last read
    // or write and does not hold this process's object. Null when it holds no text.
    RCPtr<LRefCountedObject> GetText();
    // S_OK; 1 while another SetText runs; E_FAIL when the clipboard could not be written. A null
    // item is kept without touching the system clipboard.
    HRESULT SetText(const RCPtr<LRefCountedObject>& item);
    static RCPtr<LClipboardText> CreateTextData(const WideString& text);

    void ReceiveNotification(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification) override;
    HRESULT OnDistributorClosing(const NotificationDistributorRCPtr& distributor, NotificationID id) override;

protected:
    using Handler = LNotificationHandler<LClipboard>;

    LClipboard() = default;

    // One subscription of Initialize.
    virtual HRESULT Subscribe(Handler::Member member, const NotificationDistributorRCPtr& distributor,
                              const WCHAR* name);

private:
    NHRESULT OnCut(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&);
    NHRESULT OnCopy(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&);
    NHRESULT OnPaste(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&);
    NHRESULT OnDelete(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&);
    void RunEditCommand(LONG command);
    // The system clipboard's content as a text item; null when it has none or cannot be read.
    RCPtr<LRefCountedObject> ReadText();
    HRESULT WriteText(const LClipboardText& text);

    RCPtr<Handler> mHandler;
    DWORD mSequence = 0;
    RCPtr<LRefCountedObject> mItem;
    bool mInitialized = false;
    bool mBusy = false;
};
} // namespace QV
