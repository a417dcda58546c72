/*
 * Sits between the engine and the views. Engine notifications are unpacked into single values and
 * pass through ApplyParamValue, which either updates the attached state or hands the value to the
 * module found for its ID; writes from the views go the opposite way through SetParamValue. The
 * two directions share mApplying, set only while a value is being delivered, so that an echo can
 * be told from a user's choice. The attached state joins two remembered flags, one from reported
 * values and one from the engine's connection. Initialize must run first, since it finds the
 * parts, registers the handlers and activates the engine.
 */
#include "Device/Panel/Panel/UI/MainControl.h"

#include "Device/Panel/Panel/UI/DeviceView.h"
#include "Device/Panel/Panel/UI/PanelEngine.h"
#include "Device/ZEDidivuriv/Application/ApplicationShell.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedAdaptors.h"
#include "Platform/Window/Input.h"
#include "Platform/Window/Window.h"

#include <algorithm>

#include <stdexcept>

namespace QV
{
namespace
{
const char* const MainControlClassName = "LMainControl";
const WCHAR* const DeviceViewPart = u"viewDevice";
const WCHAR* const StatusPanelPart = u"viewStatus";
const WCHAR* const DeviceSelectorPart = u"panelDeviceSelector";
const WCHAR* const CloseButtonPart = u"buttonClose";
const WCHAR* const MinimizeButtonPart = u"buttonMinimize";
const WCHAR* const ErrorTitleKey = u"HARDWARE_CONFIG_ERROR_TITLE";
const WCHAR* const ErrorMessageKey = u"HARDWARE_CONFIG_ERROR_MESSAGE";
// An OK button and the error icon.
constexpr UINT ErrorBoxStyle = 0x00000010;

// The model's special parameters the main control answers itself.
constexpr LONG AttachedParamID = -2;
// Unlike -2, whose value is the flag itself, this one carries a list with the flag at index 1.
constexpr LONG AttachedListParamID = -4;
constexpr LONG StatusTextParamID = -8;
} // namespace

QV_IMPLEMENT_CONTROL_HANDLER(LMainControl, LControl)

LMainControl::LMainControl(const ControlRCPtr& parent, const WideString& name)
    : LControl(parent, name), IRootModule(0)
{
}

LMainControl::~LMainControl()
{
    // The destructor body runs before the members are destroyed, so the handler, which was given
    // this control's pointer, is let go while the page and buttons are still held.
    mNotificationHandlerRCPtr = nullptr;
}

// The order matters: parts are found before the first ID is handed to them, and handlers are
// registered before the engine is activated, so values that activation brings already have a
// listener.
HRESULT LMainControl::Initialize()
{
    HRESULT result = LControl::Initialize();
    if (result >= 0)
    {
        mNotificationHandlerRCPtr =
            RCPtr<LNotificationHandler<LMainControl>>(new LNotificationHandler<LMainControl>(this));
        try
        {
            // When this throws, the rest of the block is skipped too: neither optional panel is
            // fetched and neither engine notification is registered. The window buttons below are
            // still set up.
            mDeviceView = RequirePart<LDeviceView>(DeviceViewPart, MainControlClassName);
            mStatusPanel = GetPart<LPanel>(StatusPanelPart);
            mDeviceSelector = GetPart<LPanel>(DeviceSelectorPart);
            const NotificationDistributorRCPtr center(LNotificationCenterManager::GetDefaultCenter());
            VERIFY_SUCCEEDED(mNotificationHandlerRCPtr->RegisterForNotification(
                &LMainControl::OnParamModuleStateChange, center, NID_PARAM_MODULE_STATE_CHANGE));
            VERIFY_SUCCEEDED(mNotificationHandlerRCPtr->RegisterForNotification(
                &LMainControl::OnConnectionStateChange, center, NID_DEVICE_CONNECTION_STATE_CHANGE));
        }
        catch (const std::runtime_error&)
        {
            // Without the device page the control still runs: no value finds a view.
        }
        mCloseButton = GetPart<LButton>(CloseButtonPart);
        mMinimizeButton = GetPart<LButton>(MinimizeButtonPart);
        for (const RCPtr<LButton>& button : {mCloseButton, mMinimizeButton})
            if (button)
                VERIFY_SUCCEEDED(mNotificationHandlerRCPtr->RegisterForNotification(
                    &LMainControl::OnWindowButton, NotificationDistributorRCPtr(button.Get()), NID_LEFT_CLICK));
        // Reads both button members, so it has to follow their lookup.
        TakeOverCaption();
        LRootModuleEngine* engine = GetPanelEngine();
        SetFirstParamID(nullptr, engine != nullptr ? engine->GetRootFirstParamID() : 0, 0);
        // Changes from here on arrive as notifications; the state they start from is read.
        mEngineConnected = engine != nullptr && engine->GetConnectionState() == LRootModuleEngine::Connected;
        // Until a driver reports the device, the page says it is not attached rather than nothing.
        ShowAttachedState();
    }
    // Outside the success branch: the engine is activated even when the base initialization
    // failed, and the returned result is still the base's.
    if (LRootModuleEngine* engine = GetPanelEngine())
        engine->EnableRemotePolling(true);
    return result;
}

HRESULT LMainControl::CheckEngine(RectD&)
{
    if (LRootModuleEngine* engine = GetPanelEngine())
        engine->EnableRemotePolling(true);
    return S_OK;
}

void LMainControl::SetFirstParamID(LParameterizedModule* parent, LONG firstParamID, LONG reserved)
{
    LParameterizedModule::SetFirstParamID(parent, firstParamID, reserved);
    if (const RCPtr<IDevice> device = GetDeviceModule())
        device->SetFirstParamID(this, firstParamID, 0);
}

LParameterizedModuleRCPtr LMainControl::FindParamModule(LONG id)
{
    // Unsigned subtraction makes one comparison check both ends. With a first ID of 100, ID 111
    // gives 11 and passes, 112 gives 12 and is refused, and 99 wraps to 0xFFFFFFFF and is refused
    // as well.
    const ULONG offset = static_cast<ULONG>(id) - static_cast<ULONG>(GetFirstParamID());
    const RCPtr<IDevice> device = GetDeviceModule();
    if (offset >= static_cast<ULONG>(ModelParamCount) || !device)
        return nullptr;
    return device->FindParamModule(id);
}

LONG LMainControl::NotifyParamChanged(const ParamDescriptor&, const VariantFast&, LONG)
{
    return 0;
}

RCPtr<IDevice> LMainControl::GetDeviceModule()
{
    return RCPtr<IDevice>(mDeviceView.Get());
}

NHRESULT LMainControl::OnParamModuleStateChange(const NotificationDistributorRCPtr&,
                                                const ConstNotificationRCPtr& notification)
{
    // A missing notification leaves a null pointer here; both casts then yield null and nothing is
    // applied. A parameter of another type ends the same way.
    const LRefCountedObject* parameter = notification ? notification->GetParameter().Get() : nullptr;
    if (const auto* pair = dynamic_cast<const LParamDescriptorValuePair*>(parameter))
        ApplyParamValue(ParamDescriptorEx(pair->key), pair->value);
    else if (const auto* list = dynamic_cast<const ParamValuesWrapper*>(parameter))
    {
        Pair<ParamDescriptorEx, VariantFast> entry;
        // GetEntry ends the loop with its first nonzero result. Entries are applied one by one in
        // list order, so a later value for the same parameter replaces an earlier one.
        for (ULONG i = 0; list->GetEntry(i, entry) == 0; ++i)
            ApplyParamValue(entry.key, entry.value);
    }
    return NH_HANDLED;
}

NHRESULT LMainControl::OnConnectionStateChange(const NotificationDistributorRCPtr&,
                                               const ConstNotificationRCPtr& notification)
{
    using StateHolder = LHolder<LRootModuleEngine::DeviceConnectionState>;
    const auto* state =
        notification ? dynamic_cast<const StateHolder*>(notification->GetParameter().Get()) : nullptr;
    if (state != nullptr)
    {
        // Every state other than Connected counts as not connected, ReconnectionPending included.
        mEngineConnected = state->GetValue() == LRootModuleEngine::Connected;
        ShowAttachedState();
    }
    return NH_HANDLED;
}

NHRESULT LMainControl::OnWindowButton(const NotificationDistributorRCPtr& distributor, const ConstNotificationRCPtr&)
{
    // Keeps the control alive until the handler returns, even if handling the click releases the
    // last outside reference.
    const ControlRCPtr hold(this);
    if (mCloseButton && distributor.Get() == NotificationDistributorRCPtr(mCloseButton.Get()).Get())
    {
        if (const NotificationCenterRCPtr center = LNotificationCenterManager::GetDefaultCenter())
            center->Post(LNotification::Create(NID_APP_EXIT_REQ, nullptr));
    }
    else if (mMinimizeButton && distributor.Get() == NotificationDistributorRCPtr(mMinimizeButton.Get()).Get())
    {
        if (const RCPtr<IRootWindow> window = GetRootWindowRef())
            window->Minimize();
    }
    return NH_HANDLED;
}

void LMainControl::TakeOverCaption()
{
    const RCPtr<IRootWindow> root = GetRootWindowRef();
    const HWND window = root ? root->GetWindowHandle() : nullptr;
    if (window == nullptr)
        return;
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    const bool own = mCloseButton || mMinimizeButton;
    // WS_CAPTION covers two bits, 0x00C00000, and both are cleared or set together: a style of
    // 0x00CF0000 becomes 0x000F0000 when the skin has a button. Without buttons they are put back,
    // so the result depends only on the current skin.
    const DWORD wanted = own ? style & ~WS_CAPTION : style | WS_CAPTION;
    if (wanted != style)
        SetWindowLongPtrW(window, GWL_STYLE, static_cast<LONG_PTR>(wanted));
}

double LMainControl::CaptionBottom() const
{
    if (mDeviceView)
        return mDeviceView->GetRect().y;
    // Without a page, the lower edge of the lowest button counts: buttons ending at 24 and 30 give
    // 30.
    double bottom = 0;
    for (const RCPtr<LButton>& button : {mCloseButton, mMinimizeButton})
        if (button)
            bottom = std::max(bottom, button->GetRect().y + button->GetRect().height);
    return bottom;
}

LONG LMainControl::OnLeftButtonDown(const LMouseButtonParam& event)
{
    // The strip includes 0 but not its bottom, so with a page starting at 32 a press at 31 moves
    // the window and one at 32 does not. Returning 1 leaves the press unused; 0 reports it as
    // taken.
    if ((!mCloseButton && !mMinimizeButton) || event.mY < 0 || event.mY >= CaptionBottom())
        return 1;
    const RCPtr<IRootWindow> root = GetRootWindowRef();
    const HWND window = root ? root->GetWindowHandle() : nullptr;
    if (window == nullptr)
        return 1;
    // As a window that draws its caption tells the system: the press was on the caption.
    POINT screen{static_cast<LONG>(event.mX), static_cast<LONG>(event.mY)};
    ClientToScreen(window, &screen);
    // The system's move needs the mouse itself, so a capture held by this window has to end before
    // the message is sent.
    ReleaseCapture();
    // Screen coordinates can be negative on a monitor left of or above the primary one. Cutting
    // each to 16 bits first keeps the sign bits of x out of the half that holds y: x = -5 becomes
    // 0xFFFB.
    SendMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION,
                 static_cast<LPARAM>((static_cast<ULONG_PTR>(static_cast<std::uint16_t>(screen.y)) << 16) |
                                     static_cast<std::uint16_t>(screen.x)));
    return 0;
}

void LMainControl::ShowAttachedState()
{
    const ControlRCPtr hold(this);
    if (mDeviceView)
        mDeviceView->SetAttachedState(mReportedAttached && mEngineConnected);
}

// Marks the parameter as being applied, dispatches by ID, then removes the mark. Special IDs
// without a branch of their own go on to FindParamModule, where the range check turns them away.
LONG LMainControl::ApplyParamValue(const ParamDescriptorEx& descriptor, const VariantFast& value)
{
    const ControlRCPtr hold(this);
    mApplying = descriptor;
    const LONG id = mApplying.GetAt(0).GetInt32();
    if (id == AttachedListParamID)
    {
        mReportedAttached = value.GetAt(1).GetBool();
        ShowAttachedState();
    }
    else if (id == AttachedParamID)
    {
        mReportedAttached = value.GetBool();
        ShowAttachedState();
        // An empty value under this ID is the sign of a lost service; a plain false only changes
        // the page.
        if (value.IsEmpty())
            CheckHardwareConfiguration();
    }
    else if (id != StatusTextParamID && !value.IsEmpty())
    {
        if (const LParameterizedModuleRCPtr module = FindParamModule(id))
            module->SetParamValueLocal(ParamDescriptor{id, mApplying.GetAt(1)}, value, true);
    }
    // Without this reset, the user's next change of the same parameter would be taken for an echo
    // and never reach the engine.
    mApplying = ParamDescriptorEx();
    return 0;
}

void LMainControl::CheckHardwareConfiguration()
{
    LRootModuleEngine* engine = GetPanelEngine();
    Array<VariantBase> devices;
    // Only the result code decides; the returned array is not looked at, so a successful call with
    // no devices in it also ends the check.
    if (engine != nullptr && engine->GetDeviceList(devices) >= 0)
        return;
    if (IApplicationShell* shell = GetApplicationShell())
        shell->MessageBox(GetTableString(ErrorMessageKey), GetTableString(ErrorTitleKey), ErrorBoxStyle);
    // Does not depend on the shell: without one the box is left out, but the exit request is still
    // posted.
    if (const NotificationCenterRCPtr center = LNotificationCenterManager::GetDefaultCenter())
        center->Post(LNotification::Create(NID_APP_EXIT_REQ, nullptr));
}

// Only descriptors are compared, not values: while a rate of 44100 is being applied, a write of
// 48000 to that same parameter is dropped too. Writes to other parameters pass even then.
LONG LMainControl::SetParamValue(const ParamDescriptor& descriptor, const VariantFast& value, bool)
{
    const ParamDescriptorEx written(descriptor);
    // The view is answering the value it is being given: sending it back would echo the device.
    if (written.Equals(mApplying))
        return S_FALSE;
    LRootModuleEngine* engine = GetPanelEngine();
    return engine != nullptr ? engine->SetParamValue(descriptor, value) : E_FAIL;
}
} // namespace QV
