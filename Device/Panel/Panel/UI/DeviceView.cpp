/*
 * Runs the device page: it finds its child controls, shows attached, streaming and version states,
 * opens the support page and looks for devices on idle ticks. Initialize sets up the notification
 * handler, looks up the parts, makes the model modules and reads the installed version.
 * SetFirstParamID then spreads parameter IDs over the modules, which report back through
 * SetParamValue, where an ID's distance from the first ID decides what is shown. Parts may be
 * missing, so each use checks its pointer. The device search keeps its schedule in file-level
 * variables that outlive a single page.
 */
#include "Device/Panel/Panel/UI/DeviceView.h"

#include "Device/Panel/Panel/UI/DriverStandardPropertiesPanel.h"
#include "Device/Panel/Panel/UI/PanelEngine.h"
#include "Device/ZEDidivuriv/Application/ApplicationShell.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/System/RegistryKey.h"
#include "Device/ZEDidivuriv/System/UserInterfaceHelpers.h"
#include "Platform/Win32/Shell.h"
#include "Platform/Window/Window.h"

#include <stdexcept>
#include <string>

namespace QV
{
namespace
{
const char* const ClassName = "LDeviceView";
const WCHAR* const PropertiesPart = u"panelDriverStandardProperties";
const WCHAR* const ProductLabelPart = u"labelProductName";
const WCHAR* const StreamingLabelPart = u"labelStreamingStatus";
const WCHAR* const StreamingButtonPart = u"buttonStreamingStatus";
const WCHAR* const AttachedLabelPart = u"labelAttachedState";
const WCHAR* const AttachedButtonPart = u"buttonHardwareAttachedState";
const WCHAR* const VersionLabelPart = u"labelVersionNumber";
const WCHAR* const SupportButtonPart = u"buttonSupport";
const WCHAR* const SampleRateLabelPart = u"labelSampleRate";
const WCHAR* const HandCursor = u"UI_CURSOR_HAND";

const WCHAR* const AttachedText = u"ATTACHED_STATE_ATTACHED";
const WCHAR* const NotAttachedText = u"ATTACHED_STATE_NOT_ATTACHED";
const WCHAR* const StreamingText = u"STREAMING_STATUS_STREAMING";
const WCHAR* const NotStreamingText = u"STREAMING_STATUS_NOT_STREAMING";
const WCHAR* const RateStreamingText = u"SAMPLE_RATE_LABEL_STREAMING";
const WCHAR* const RateNotStreamingText = u"SAMPLE_RATE_LABEL_NOT_STREAMING";
const WCHAR* const SupportAddressKey = u"URL_SUPPORT";
const WCHAR* const SupportCaption = u"Support";
const WCHAR* const SupportFailedStart = u"The support page could not be opened: ";
const WCHAR* const NoOpenerReason = u"no program that opens web addresses (xdg-open) was found";
const WCHAR* const OpenerFailedReason = u"the program that opens web addresses could not be started";
const WCHAR* const SupportFailedEnd = u". Its address is ";

// Local machine, as the installer writes it.
constexpr LONG LocalMachine = 2;
const WCHAR* const PackageKey = u"Software\\Quenmark\\Audio\\Drivers\\{cbd765d0-3e45-4fce-807f-207e980055d5}";
const WCHAR* const ProductCodeValue = u"ProductCode";
const WCHAR* const UninstallKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const WCHAR* const DisplayVersionValue = u"DisplayVersion";

// The model's modules by offset from the device's first ID.
constexpr LONG VersionsOffset = 0;
// Each module's range ends where the next one begins, so FindParamModule uses these as upper
// bounds: 0 to 1 versions, 2 to 8 properties, 9 to 10 audio status. Moving one offset changes the
// range of the module before it as well.
constexpr LONG PropertiesOffset = 2;
constexpr LONG AudioStatusOffset = 9;
// Serves only as the end of the audio-status range; no module is given this ID here.
constexpr LONG HardwareConfigOffset = 11;
// The streaming flag is the audio-status module's first parameter.
constexpr LONG StreamingOffset = AudioStatusOffset;

// Looks the key up in the application shell's string table at the time of the call. Without a
// shell the answer is an empty text, so callers need no null check.
WideString AppString(const WCHAR* key)
{
    IApplicationShell* shell = GetApplicationShell();
    return shell != nullptr ? shell->LookupString(WideString(key)) : WideString();
}

// The part of either name, the first found; "Null Pointer" naming what is missing.
ControlRCPtr EitherPart(LControl& view, const WCHAR* first, const WCHAR* second, const char* missing)
{
    ControlRCPtr part = view.GetChild(first);
    if (!part)
        part = view.GetChild(second);
    if (!part)
        ThrowNullPointer((std::string(ClassName) + " couldn't find " + missing).c_str());
    // These parts only display a state, so they are disabled whichever of the two names was found.
    part->SetEnabled(false);
    return part;
}

bool IsHexDigit(WCHAR c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Folds ASCII letters only and leaves other characters as they are, which is enough for comparing
// address schemes.
WCHAR Lower(WCHAR c)
{
    return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c - u'A' + u'a') : c;
}

// Only the text is folded, so the prefix must be given in lower case; an upper-case letter in it
// would never match.
bool StartsWithNoCase(const std::u16string& text, const std::u16string& prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (Lower(text[i]) != prefix[i])
            return false;
    return true;
}
} // namespace

// Checks the scheme, then every character, then the first character of the host. The rest of the
// address is not parsed, so this says nothing about whether the host exists.
bool IsWebAddress(const WideString& text)
{
    const std::u16string address(text.GetBuffer());
    size_t hostStart = 0;
    for (const std::u16string scheme : {u"https://", u"http://"})
        if (StartsWithNoCase(address, scheme))
        {
            hostStart = scheme.size();
            break;
        }
    // A zero start means that neither scheme matched. A start at the end means nothing follows the
    // scheme: the bare https prefix has 8 characters, so hostStart is 8 and so is the size.
    if (hostStart == 0 || hostStart >= address.size())
        return false;
    // Spaces, control characters, quotes and backslashes are refused anywhere in the address,
    // since it is handed to the shell as one text.
    for (const WCHAR c : address)
        if (c <= u' ' || c == 0x7F || c == u'"' || c == u'\\')
            return false;
    // A delimiter right after the scheme means that the host is empty, as with three slashes in a
    // row.
    const WCHAR first = address[hostStart];
    return first != u'/' && first != u'?' && first != u'#' && first != u'@' && first != u':';
}

// Compares position by position with a pattern in which h stands for any hex digit, in either
// case, and any other character for itself.
bool IsBracedGuid(const WideString& text)
{
    // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
    static constexpr char16_t Pattern[] = u"{hhhhhhhh-hhhh-hhhh-hhhh-hhhhhhhhhhhh}";
    const std::u16string value(text.GetBuffer());
    // The pattern's terminator is not counted: 32 digits, 4 dashes and 2 braces make 38
    // characters. The equal length also keeps the index below within both texts.
    if (value.size() != std::size(Pattern) - 1)
        return false;
    for (size_t i = 0; i < value.size(); ++i)
        if (Pattern[i] == u'h' ? !IsHexDigit(value[i]) : value[i] != Pattern[i])
            return false;
    return true;
}

QV_IMPLEMENT_CONTROL_HANDLER(LDeviceView, LScrollView)

LDeviceView::LDeviceView(const ControlRCPtr& parent, const WideString& name)
    : LScrollView(parent, name), IDevice(0)
{
}

// The handler was built with a pointer to this view, so the view gives up its reference before its
// own members are destroyed.
LDeviceView::~LDeviceView()
{
    mNotificationHandlerRCPtr = nullptr;
}

// The order of the look-ups matters: the first missing part throws, and the parts after it stay
// empty. A skin without the version label, for example, still has its streaming and attached parts
// but gets no support button and no sample-rate label.
void LDeviceView::FindParts()
{
    mPropertiesPanel = RequirePart<LDriverStandardPropertiesPanel>(PropertiesPart, ClassName);
    mProductLabel = RequirePart<LLabel>(ProductLabelPart, ClassName);
    mStreamingControl = EitherPart(*this, StreamingLabelPart, StreamingButtonPart, "StreamingStatus control");
    mAttachedControl =
        EitherPart(*this, AttachedLabelPart, AttachedButtonPart, "HardwareAttachedState control");
    mVersionLabel = RequirePart<LLabel>(VersionLabelPart, ClassName);
    mSupportButton = RequirePart<LButton>(SupportButtonPart, "LSupportPanel");
    // Needs the handler that Initialize makes beforehand. The button is the distributor, so only
    // its own clicks are asked for.
    VERIFY_SUCCEEDED(mNotificationHandlerRCPtr->RegisterForNotification(
        &LDeviceView::OnSupportClicked, NotificationDistributorRCPtr(mSupportButton.Get()), NID_LEFT_CLICK));
    mSupportButton->SetCursor(GetAppCursor(HandCursor));
    std::vector<ControlRCPtr> labels;
    // The caption belongs to the sample-rate panel; one, and only one, must be found below.
    if (FindAllByName(SampleRateLabelPart, labels) != 1)
        ThrowNullPointer("LDeviceView couldn't find labelSampleRate");
    mSampleRateLabel = labels.front();
}

HRESULT LDeviceView::Initialize()
{
    if (LScrollView::Initialize() >= 0)
    {
        // Must come before FindParts, which registers the support click through this handler.
        mNotificationHandlerRCPtr =
            RCPtr<LNotificationHandler<LDeviceView>>(new LNotificationHandler<LDeviceView>(this));
        try
        {
            FindParts();
        }
        catch (const std::runtime_error&)
        {
            // A missing part: the parts found so far work, the others stay empty.
        }
    }
    // Made even when parts are missing, and needed before SetFirstParamID, which passes over a
    // module that does not exist.
    mVersions = LVersions::Create();
    mAudioStatus = LAudioStatus::Create();
    RequestIdleUpdate();
    return ReadInstalledVersion();
}

// Goes in two steps: the package key gives the product code, and the code names the uninstall
// entry that holds the version. Only the first read decides the result, so a code that is refused
// or has no entry still answers success and leaves the label's text alone.
HRESULT LDeviceView::ReadInstalledVersion()
{
    const RCPtr<LRegistryKey> package(new LRegistryKey(LocalMachine, WideString(PackageKey), false));
    VariantEx code;
    const HRESULT result = package->GetValue(WideString(ProductCodeValue), code);
    if (result < 0)
        return result;
    const WideString productCode = code.ToString();
    // The code joins a registry path: anything but a GUID could lead the read elsewhere.
    if (code.GetType() != VariantType::String || !IsBracedGuid(productCode))
        return result;
    // The uninstall entries live in the system's own view; on a 32-bit system that is the only one.
    const RCPtr<LRegistryKey> uninstall(
        new LRegistryKey(LocalMachine, WideString(UninstallKey) + productCode, true));
    VariantEx version;
    if (uninstall->GetValue(WideString(DisplayVersionValue), version) >= 0 && mVersionLabel)
        mVersionLabel->SetText(version.ToString());
    return result;
}

// The text is for the reader, while the value of 1 or 0 gives the control the same state as a
// number. The properties panel is told even when the skin has no attached part.
void LDeviceView::SetAttachedState(bool attached)
{
    if (mAttachedControl)
    {
        mAttachedControl->SetText(AppString(attached ? AttachedText : NotAttachedText));
        mAttachedControl->OnValueChange(attached ? 1.0 : 0.0);
    }
    if (mPropertiesPanel)
        mPropertiesPanel->SetAttached(attached);
}

// Takes the values that the modules pass up to their parent. With a first ID of 100, parameter 109
// has offset 9 and is the streaming flag; 100, 101 and 110 are accepted without being shown.
LONG LDeviceView::SetParamValue(const ParamDescriptor& descriptor, const VariantFast& value, bool)
{
    // Subtracting as unsigned avoids signed overflow for IDs far apart.
    const LONG offset = static_cast<LONG>(static_cast<ULONG>(descriptor.ParamID) -
                                          static_cast<ULONG>(GetFirstParamID()));
    if (offset == VersionsOffset || offset == VersionsOffset + 1 || offset == AudioStatusOffset + 1)
        return 0;
    // The remaining offsets, those of the properties panel among them, are not expected here and
    // count as a programming error.
    if (offset != StreamingOffset)
        ThrowModuleLogicError(nullptr, "QV::LDeviceView::SetParamValueChild", "Device/Panel/Panel/UI/DeviceView",
                              192);
    const bool streaming = value.GetBool();
    if (mStreamingControl)
    {
        mStreamingControl->SetText(AppString(streaming ? StreamingText : NotStreamingText));
        mStreamingControl->OnValueChange(streaming ? 1.0 : 0.0);
    }
    // The caption changes with the flag as well, because its wording differs while streaming.
    if (mSampleRateLabel)
        mSampleRateLabel->SetText(AppString(streaming ? RateStreamingText : RateNotStreamingText));
    return 0;
}

// The base class comes first so that this module has its own ID and parent. The children then get
// this view as their parent, which is what brings their values to SetParamValue.
void LDeviceView::SetFirstParamID(LParameterizedModule* parent, LONG firstParamID, LONG reserved)
{
    LParameterizedModule::SetFirstParamID(parent, firstParamID, reserved);
    const auto at = [&](LONG offset) { return static_cast<LONG>(static_cast<ULONG>(firstParamID) + offset); };
    if (mVersions)
        mVersions->SetFirstParamID(this, at(VersionsOffset), 0);
    if (const RCPtr<IDriverStandardProperties> properties = GetDriverStandardProperties())
        properties->SetFirstParamID(this, at(PropertiesOffset), 0);
    if (mAudioStatus)
        mAudioStatus->SetFirstParamID(this, at(AudioStatusOffset), 0);
}

// Picks the module by range and lets it resolve the ID itself. With a first ID of 100, ID 104 has
// offset 4 and goes to the properties panel. An ID from 111 on, or a module that was never made,
// gives null.
LParameterizedModuleRCPtr LDeviceView::FindParamModule(LONG id)
{
    // Unsigned on purpose: an ID below the first one wraps to a very large offset and falls past
    // all ranges, so one comparison per range is enough.
    const ULONG offset = static_cast<ULONG>(id) - static_cast<ULONG>(GetFirstParamID());
    LParameterizedModuleRCPtr module;
    if (offset < static_cast<ULONG>(PropertiesOffset))
        module = LParameterizedModuleRCPtr(mVersions.Get());
    else if (offset < static_cast<ULONG>(AudioStatusOffset))
        module = LParameterizedModuleRCPtr(GetDriverStandardProperties().Get());
    else if (offset < static_cast<ULONG>(HardwareConfigOffset))
        module = LParameterizedModuleRCPtr(mAudioStatus.Get());
    return module ? module->FindParamModule(id) : nullptr;
}

// The panel itself implements the interface; without a panel the answer is empty.
RCPtr<IDriverStandardProperties> LDeviceView::GetDriverStandardProperties()
{
    return RCPtr<IDriverStandardProperties>(mPropertiesPanel.Get());
}

NHRESULT LDeviceView::OnSupportClicked(const NotificationDistributorRCPtr& distributor,
                                       const ConstNotificationRCPtr&)
{
    if (!mSupportButton || distributor.Get() != NotificationDistributorRCPtr(mSupportButton.Get()).Get())
        return NH_HANDLED;
    const WideString address = AppString(SupportAddressKey);
    // The order matters: text that is not a web address ends here and never reaches the shell.
    // Such a click does nothing and shows no message.
    if (!IsWebAddress(address) || SUCCEEDED(OpenWithShell(address)))
        return NH_HANDLED;
    // A click that opens nothing would leave the user waiting for a page: the address is told.
    const DWORD error = GetLastError();
    if (IApplicationShell* shell = GetApplicationShell())
        shell->MessageBox(WideString(SupportFailedStart) +
                              WideString(error == ERROR_NO_ASSOCIATION ? NoOpenerReason : OpenerFailedReason) +
                              WideString(SupportFailedEnd) + address + WideString(u"."),
                          WideString(SupportCaption), MB_OK | MB_ICONWARNING);
    return NH_HANDLED;
}

namespace
{
// The device search's schedule, in application seconds; user-interface thread only.
double LastSearchTime = 0.0;
// Stays at the first interval until a search lists two devices, then at the short one until
// RestartSearchSchedule.
double SearchInterval = LDeviceView::FirstSearchInterval;
} // namespace

double LDeviceView::GetSearchInterval()
{
    return SearchInterval;
}

void LDeviceView::RestartSearchSchedule()
{
    LastSearchTime = 0.0;
    SearchInterval = FirstSearchInterval;
}

// Does nothing until more than the interval has passed since the last search. With a last search
// at 10.5 and an interval of 10, a tick at 20.0 returns early and one at 20.6 searches.
void LDeviceView::OnIdleUpdate()
{
    IApplicationShell* shell = GetApplicationShell();
    if (shell == nullptr)
        return;
    const double now = shell->GetAppTime();
    if (!(now - LastSearchTime > SearchInterval))
        return;
    // Set before the search, so a missing engine or a failed listing also waits a full interval
    // instead of trying again on every idle pass.
    LastSearchTime = now;
    LRootModuleEngine* engine = GetPanelEngine();
    if (engine == nullptr)
        return;
    Array<VariantBase> devices;
    // A failed listing or fewer than two entries ends the step, with neither the interval nor the
    // selection changed.
    if (engine->FindDevices(devices) < 0 || devices.GetCount() < 2)
        return;
    SearchInterval = ShortSearchInterval;
    VariantBase current;
    engine->GetCurrentDevice(current);
    // Selecting only on a difference keeps a device that is already current from being selected
    // again at every search.
    if (!current.Equals(*devices.GetAt(0)))
        engine->SelectDevice(*devices.GetAt(0), false);
}
} // namespace QV
