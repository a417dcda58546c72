/*
 * Shows status texts in a child label along two paths. A posted text is wrapped in a notification
 * and waits until ProcessPending hands it to OnSetStatusText; a direct one has that queue
 * processed first, then sets the label and repaints at once. Initialize joins queue, handler and
 * label, and ReleaseInternalReferences undoes the queue's link.
 */
#include "Device/ZEDidivuriv/Controls/Framework/StatusBar.h"

#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindow.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedAdaptors.h"

namespace QV
{
namespace
{
const WCHAR* const LabelName = u"label1";
const WCHAR* const DefaultTextKey = u"LABEL";
using StatusText = LWrapperStringable<WideString, &StringToString, LRefCountedObject>;
} // namespace

QV_IMPLEMENT_CONTROL_HANDLER(LStatusBar, LControl)

LStatusBar::LStatusBar(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}

LStatusBar::~LStatusBar()
{
    mNotificationHandlerRCPtr = nullptr;
}

HRESULT LStatusBar::Initialize()
{
    const HRESULT result = LControl::Initialize();
    mNotificationHandlerRCPtr = RCPtr<LNotificationHandler<LStatusBar>>(new LNotificationHandler<LStatusBar>(this));
    const NotificationDistributorRCPtr self(this);
    mNotificationHandlerRCPtr->RegisterForNotification(&LStatusBar::OnSetStatusText, self, NID_SET_STATUS_TEXT,
                                                       NotificationCoalescing);
    // The link counts as an internal reference only if it was made; mLinked also keeps a second
    // Initialize from counting it twice.
    if (!mLinked && SetDistributor(self) == S_OK)
    {
        mLinked = true;
        IncrementInternalRefCount();
    }
    RequestIdleUpdate();
    mLabel = GetPart<LLabel>(LabelName);
    const RCPtr<LStringTable> table = mLabel ? mLabel->GetStringTable() : nullptr;
    if (!table || !table->Lookup(DefaultTextKey, mDefaultText))
        mDefaultText = WideString();
    return result;
}

HRESULT LStatusBar::ReadCreateParams()
{
    const HRESULT result = LControl::ReadCreateParams();
    // Comes after the base has read the parameters, so that they cannot turn focus back on.
    SetNotFocusable(true);
    return result;
}

HRESULT LStatusBar::ReleaseInternalReferences()
{
    const bool linked = mLinked;
    // Cleared before anything is released, so that a repeated call does not lower the count again.
    mLinked = false;
    Detach();
    if (linked)
        DecrementInternalRefCount();
    return LControl::ReleaseInternalReferences();
}

HRESULT LStatusBar::SetStatusText(const WideString& text)
{
    const ControlRCPtr hold(this);
    // Nothing posted earlier may replace this text afterwards.
    ProcessPending(false);
    if (mLabel)
        mLabel->SetText(text);
    const RCPtr<LRootWindow> window(dynamic_cast<LRootWindow*>(GetRootWindowRef().Get()));
    // Without a window there is nothing to paint, and the label keeps the text.
    if (!window)
        return S_OK;
    const RectL client = window->GetClientRect();
    window->InvalidateClippedRect(RectL{0, 0, client.width, client.height});
    // The thread may stay busy for a while: the text must be on the screen before it goes on.
    window->RedrawNow();
    return S_OK;
}

LONG LStatusBar::PostStatusText(const WideString& text)
{
    // A counted copy, so the text can outlive the caller's string until it is delivered.
    const RCPtr<LRefCountedObject> parameter(new StatusText(text));
    return Post(LNotification::Create(NID_SET_STATUS_TEXT, parameter));
}

NHRESULT LStatusBar::OnSetStatusText(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification)
{
    // A notification without a text changes nothing but still counts as handled.
    const auto* text = notification ? dynamic_cast<const WideString*>(notification->GetParameter().Get()) : nullptr;
    if (text != nullptr && mLabel)
        mLabel->SetText(*text);
    return NH_HANDLED;
}

void LStatusBar::OnIdleUpdate()
{
    ProcessPending(false);
}
} // namespace QV
