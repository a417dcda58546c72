// Tools for tests of the panel's views: an engine double that answers reads from a table, records
// writes, device searches and connections, and the main control's whole tree built from the
// framework's test skins, hosted as the top control of a root window on fake OS services.
#pragma once

#include "Device/Panel/Panel/UI/ControlPanelClasses.h"
#include "Device/Panel/Panel/UI/DeviceView.h"
#include "Device/Panel/Panel/UI/DriverStandardPropertiesPanel.h"
#include "Device/Panel/Panel/UI/MainControl.h"
#include "Device/Panel/Panel/UI/PanelEngine.h"
#include "Device/ZEDidivuriv/Controls/Framework/ComboBoxTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/SliderTestSupport.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace QV::Testing
{
// Sets a double, the type in which the tests report sample rates; whole-number parameters are
// passed as LONG instead.
inline VariantFast Rate(double hz)
{
    VariantFast v;
    v.SetDouble(hz);
    return v;
}

inline VariantFast Flag(bool on)
{
    VariantFast v;
    v.SetBool(on);
    return v;
}

// A list is itself a VariantFast, so lists nest: List({List({a, b}), List({c, d})}) is a list of
// two pairs. Empty braces give a count of 0.
inline VariantFast List(std::initializer_list<VariantFast> items)
{
    const std::vector<VariantFast> all(items);
    return VariantFast(all.data(), static_cast<ULONG>(all.size()));
}

inline VariantFast Bytes(std::initializer_list<unsigned char> bytes)
{
    const std::vector<unsigned char> all(bytes);
    VariantFast v;
    v.SetBuffer(all.data(), static_cast<ULONG>(all.size()));
    return v;
}

inline std::string Text(const VariantFast& value)
{
    return value.ToNarrowString().GetBuffer();
}

// A write as "ID value".
inline std::string Write(LONG id, const VariantFast& value)
{
    // ID 102 with a value whose text is 256 is recorded as "102 256".
    return std::to_string(id) + " " + Text(value);
}

// Overrides the calls that would reach a device and leaves the rest of the engine to the base
// class. Tests steer the answers through the public fields and read back what the views asked for.
class ViewsEngine : public LRootModuleEngine
{
public:
    RCPtr<LDeviceCommunicationBase> CreateCommunication() override { return nullptr; }

    // The write is recorded even when writeResult is a failure, so a test can see a refused
    // attempt. It does not change values: a later read still gives what the test put there.
    LONG SetParamValue(const ParamDescriptor& descriptor, const VariantFast& value) override
    {
        writes.push_back(Write(descriptor.ParamID, value));
        return writeResult;
    }
    // The ID is noted whether or not it has a value. An unknown ID clears the caller's variant and
    // fails, so no earlier content can pass for an answer.
    LONG GetParamValue(const ParamDescriptor& descriptor, VariantFast& out) override
    {
        reads.push_back(descriptor.ParamID);
        const auto found = values.find(descriptor.ParamID);
        out = found != values.end() ? found->second : VariantFast();
        return found != values.end() ? 0 : E_FAIL;
    }
    // The devices are filled in even when listResult is a failure, so a test of failing searches
    // can still have devices listed.
    LONG GetDeviceList(IArray<VariantBase>& devices) override
    {
        log.push_back("GetDeviceList");
        Fill(devices);
        return listResult;
    }
    LONG FindDevices(IArray<VariantBase>& devices) override
    {
        log.push_back("FindDevices");
        Fill(devices);
        return listResult;
    }
    void GetCurrentDevice(VariantBase& device) override { device.SetInt32(currentDevice); }
    // Only logs the request, for example "SelectDevice 3 keep". currentDevice stays as it was, so
    // a test that wants the selection to show in GetCurrentDevice sets it itself.
    LONG SelectDevice(const VariantBase& device, bool keepTrying) override
    {
        log.push_back("SelectDevice " + std::to_string(device.GetInt32()) + (keepTrying ? " keep" : ""));
        return 0;
    }
    // The log names the state asked for: "Activate" for true, "Deactivate" for false.
    LONG EnableRemotePolling(bool enable) override
    {
        log.push_back(enable ? "Activate" : "Deactivate");
        return 0;
    }
    DeviceConnectionState GetConnectionState() override { return state; }

    // What happened since the last call.
    std::vector<std::string> TakeWrites() { return Take(writes); }
    std::vector<std::string> TakeLog() { return Take(log); }

    // Keyed by the full parameter ID, not the model offset: under the fixture, offset 2 is stored
    // at 102.
    std::map<LONG, VariantFast> values;
    // What both searches answer, in this order.
    std::vector<LONG> devices;
    LONG currentDevice = 0;
    LONG listResult = 0;
    LONG writeResult = 0;
    // The views read it once as they start; the engine tells them of changes.
    DeviceConnectionState state = Connected;
    std::vector<std::string> writes;
    std::vector<std::string> log;
    // Has no Take function, so it keeps growing until a test clears it.
    std::vector<LONG> reads;

private:
    // Setting the count first makes the elements that the loop writes to and fixes the length, so
    // the answer has one entry per device, and none when devices is empty.
    void Fill(IArray<VariantBase>& out) const
    {
        out.SetCount(static_cast<ULONG>(devices.size()));
        for (ULONG i = 0; i < out.GetCount(); ++i)
            out.GetAt(i)->SetInt32(devices[i]);
    }
    static std::vector<std::string> Take(std::vector<std::string>& from)
    {
        // The swap leaves the member empty, so the next call answers only what was recorded in
        // between.
        std::vector<std::string> taken;
        taken.swap(from);
        return taken;
    }
};

// What a view skin leaves out or adds.
struct ViewsSkin
{
    // Parts by name, left out wherever they stand.
    std::vector<std::u16string> omit;
    // The streaming and attached parts as buttons instead of labels.
    bool statusButtons = false;
    // A second "labelSampleRate" beside the device page's own parts.
    bool secondRateLabel = false;
};

inline SkinSpec LabelSpec(const char16_t* name, double y = 0)
{
    return Spec(name, u"Framework.Label", 0, y, 60, 12, {LColor(1, 1, 1, 1)});
}

// Takes the framework's combo test skin and changes just the name, so the combos in this tree
// share one size and structure.
inline SkinSpec NamedCombo(const char16_t* name)
{
    SkinSpec combo = ComboEditorSpec();
    combo.name = name;
    return combo;
}

// Children are removed before the recursion, so a dropped part takes its subtree along: omitting
// panelDriverStandardProperties also removes panelBufferSize and its slider. The spec passed in is
// never compared itself, so the root cannot be omitted.
inline void OmitParts(SkinSpec& spec, const std::vector<std::u16string>& omit)
{
    std::erase_if(spec.children, [&](const SkinSpec& child)
                  { return std::find(omit.begin(), omit.end(), child.name) != omit.end(); });
    for (SkinSpec& child : spec.children)
        OmitParts(child, omit);
}

// Builds the tree from the inside out. Specs are copied into their parent's child list, so a panel
// must be complete, with strings and children, before it is added; a later change to the local
// variable would not reach the tree.
inline SkinSpec MainControlSpec(const ViewsSkin& skin = {})
{
    SkinSpec bufferSize = Spec(u"panelBufferSize", u"ControlPanel.Panel.BufferSize", 0, 40, 190, 40);
    bufferSize.children = {NamedCombo(u"comboBoxBuffer"), LabelSpec(u"labelValue"), LabelSpec(u"labelBufferSize"),
                           LabelSpec(u"labelBufferSizePow2"),
                           Spec(u"buttonInc", u"Framework.Button", 150, 20, 20, 20, ItemLookColours()),
                           Spec(u"buttonDec", u"Framework.Button", 170, 20, 20, 20, ItemLookColours()),
                           SliderSpec({0, 0}, {100, 0}, u"Framework.Slider", 0, 20, 120, 20)};
    SkinSpec sampleRate = Spec(u"panelSampleRate", u"ControlPanel.Panel.SampleRate", 0, 80, 190, 30);
    sampleRate.children = {NamedCombo(u"comboBoxSampleRate"), LabelSpec(u"labelSampleRate", 20)};

    SkinSpec properties =
        Spec(u"panelDriverStandardProperties", u"ControlPanel.Panel.DriverStandardProperties", 0, 60, 200, 140);
    // These captions belong to the properties panel's own spec, unlike the attached and streaming
    // texts, which the fixture puts in the shell's strings.
    properties.strings = {{u"CLOCK_SOURCE_INTERNAL", u"Internal"}, {u"CLOCK_SOURCE_SPDIF", u"S/PDIF Coax"},
                          {u"CLOCK_SOURCE_WORDCLOCK", u"Word Clock"}, {u"CLOCK_SOURCE_ADAT", u"ADAT"},
                          {u"CLOCK_SOURCE_AES", u"AES"}};
    properties.children = {NamedCombo(u"comboBoxClockSource"), bufferSize, sampleRate};
    for (const char16_t* label : {u"labelBufferInfo", u"labelClockExternalAbsent", u"labelClockRateMismatch",
                                  u"labelInputLatencyLabel", u"labelInputLatency", u"labelOutputLatencyLabel",
                                  u"labelOutputLatency", u"labelRoundTripLatencyLabel", u"labelRoundTripLatency"})
        properties.children.push_back(LabelSpec(label, 120));

    SkinSpec device = Spec(u"viewDevice", u"ControlPanel.View.Device", 0, 0, 200, 200);
    // The part's name changes with its class: labelStreamingStatus becomes buttonStreamingStatus,
    // and labelAttachedState becomes buttonHardwareAttachedState.
    const char16_t* statusClass = skin.statusButtons ? u"Framework.Button" : u"Framework.Label";
    SkinSpec version = LabelSpec(u"labelVersionNumber", 36);
    version.strings = {{u"LABEL", u"N/A"}};
    device.children = {properties,
                       LabelSpec(u"labelProductName"),
                       Spec(skin.statusButtons ? u"buttonStreamingStatus" : u"labelStreamingStatus", statusClass, 0,
                            12, 60, 12, ItemLookColours()),
                       Spec(skin.statusButtons ? u"buttonHardwareAttachedState" : u"labelAttachedState",
                            statusClass, 0, 24, 60, 12, ItemLookColours()),
                       version,
                       Spec(u"buttonSupport", u"Framework.Button", 100, 0, 60, 20, ItemLookColours())};
    // The name is already used inside panelSampleRate, so with this option a search of the device
    // page by name can meet two matches at different depths.
    if (skin.secondRateLabel)
        device.children.push_back(LabelSpec(u"labelSampleRate", 48));

    SkinSpec main = Spec(u"mainControl", u"ControlPanel.MainControl", 0, 0, 200, 200, {LColor(1, 1, 1, 1)});
    main.strings = {{u"HARDWARE_CONFIG_ERROR_TITLE", u"Error"},
                    {u"HARDWARE_CONFIG_ERROR_MESSAGE", u"The Driver Interface process was not found."}};
    main.children = {device};
    // Done last, on the finished tree, so names are found at every depth. Omitting labelSampleRate
    // removes the one in the sample-rate panel and the optional second one.
    OmitParts(main, skin.omit);
    return main;
}

// The views on an engine double whose model starts at FirstID. The tree is built by MakeViews.
class ViewsFixture : public FrameworkFixture
{
protected:
    // Model offsets count up from here: offset 9 is reported as ID 109.
    static constexpr LONG FirstID = 100;

    ViewsFixture()
    {
        mServices.client = RectL{0, 0, 200, 200};
        // The classes must be known to the factory before MakeViews creates controls from specs
        // that name them.
        RegisterControlPanelClasses(*mFactory.mFactory);
        mEngine->Initialize(FirstID);
        // The engine's first report of its defaults goes to nobody.
        LNotificationCenterManager::GetInstance()->ProcessQueues(false);
        // Installed before any view exists, because the views reach the engine through
        // GetPanelEngine. The former engine is kept so that the destructor can put it back.
        mPreviousEngine = SetPanelEngine(mEngine.Get());
        // The schedule is static state of the view class and outlives a test, so it is reset for
        // each one.
        LDeviceView::RestartSearchSchedule();
        mFactory.mShell.mStrings = {{u"ATTACHED_STATE_ATTACHED", u"Hardware Connected"},
                                    {u"ATTACHED_STATE_NOT_ATTACHED", u"Hardware Not Connected"},
                                    {u"STREAMING_STATUS_STREAMING", u"Streaming"},
                                    {u"STREAMING_STATUS_NOT_STREAMING", u"Not Streaming"},
                                    {u"SAMPLE_RATE_LABEL_STREAMING", u"Sample Rate (locked)"},
                                    {u"SAMPLE_RATE_LABEL_NOT_STREAMING", u"Sample Rate"},
                                    {u"URL_SUPPORT", u"https://support.example.com/vantor8"}};
    }
    // The order matters. The views go first, while the engine they use is still installed. The
    // panel pointer is then moved off this engine before it is released, because that pointer owns
    // nothing and would dangle. The notification centre goes last.
    ~ViewsFixture() override
    {
        if (mWindow)
            mWindow->SetRootControl(nullptr);
        mTop = nullptr;
        mMain = nullptr;
        SetPanelEngine(mPreviousEngine);
        mEngine->ReleaseInternalReferences();
        mEngine = nullptr;
        LNotificationCenterManager::ReleaseInstance();
    }

    // Call once the test has set the engine's answers that the views read as they start. The
    // result is null if the skin's top control is not an LMainControl.
    MainControlRCPtr MakeViews(const ViewsSkin& skin = {})
    {
        mTop = mFactory.mFactory->CreateControl(BuildSkin(MainControlSpec(skin)), nullptr);
        mWindow->SetRootControl(mTop);
        mMain = MainControlRCPtr(dynamic_cast<LMainControl*>(mTop.Get()));
        return mMain;
    }

    // Dereferences without a check, so it needs a built tree that has its device view; a test that
    // omits viewDevice must not call it. Properties() relies on it in the same way.
    LDeviceView& Device() { return *mMain->GetDeviceView(); }
    LDriverStandardPropertiesPanel& Properties() { return *Device().GetPropertiesPanel(); }

    // One value as the engine reports it, and a list of them, through the default centre.
    void Report(LONG id, const VariantFast& value)
    {
        // The descriptor carries the ID and an empty default; the reported value travels beside
        // it.
        Post(RCPtr<LRefCountedObject>(
            new LParamDescriptorValuePair(ParamDescriptorT<VariantFast>{id, VariantFast()}, value)));
    }
    // Sends the values in one notification, so the views receive them together, whereas repeated
    // Report calls let them react after each value.
    void ReportList(const std::vector<std::pair<LONG, VariantFast>>& values)
    {
        ParamValuesT<VariantFast> list;
        for (const auto& [id, value] : values)
            list.Add(ParamDescriptorT<VariantFast>{id, VariantFast()}, value);
        Post(CreateWrapped(list));
    }
    // The engine's connection changing, as the engine tells of it.
    void ReportConnection(LRootModuleEngine::DeviceConnectionState state)
    {
        // Set before the notification is posted, so a view that asks the engine while handling it
        // gets the same state that the notification carries.
        mEngine->state = state;
        const RCPtr<LHolder<LRootModuleEngine::DeviceConnectionState>> holder(
            new LHolder<LRootModuleEngine::DeviceConnectionState>());
        holder->SetValue(state);
        LNotificationCenterManager::GetDefaultCenter()->Post(
            LNotification::Create(NID_DEVICE_CONNECTION_STATE_CHANGE, holder));
        // Delivers at once, so the views have reacted by the time the call returns and a test can
        // check them on its next line.
        LNotificationCenterManager::GetInstance()->ProcessQueues(false);
    }
    // A model parameter by its offset below the first ID.
    void ReportModel(LONG offset, const VariantFast& value) { Report(FirstID + offset, value); }

    // Answers the message boxes but empties the whole shell log, so entries of other kinds are
    // lost; read those first if a test needs them.
    std::vector<std::string> Boxes()
    {
        std::vector<std::string> boxes;
        for (const std::string& entry : mFactory.mShell.mLog)
            if (entry.rfind("MessageBox ", 0) == 0)
                boxes.push_back(entry);
        mFactory.mShell.mLog.clear();
        return boxes;
    }

    RCPtr<ViewsEngine> mEngine{new ViewsEngine()};
    // A second reference to the control held in mTop. Both must be cleared for the tree to go.
    MainControlRCPtr mMain;

private:
    // Model reports pass through here, posted to the default centre and delivered before
    // returning.
    void Post(const RCPtr<LRefCountedObject>& parameter)
    {
        LNotificationCenterManager::GetDefaultCenter()->Post(
            LNotification::Create(NID_PARAM_MODULE_STATE_CHANGE, parameter));
        LNotificationCenterManager::GetInstance()->ProcessQueues(false);
    }

    LRootModuleEngine* mPreviousEngine = nullptr;
};
} // namespace QV::Testing
