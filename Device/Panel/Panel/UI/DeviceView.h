// The panel's device page ("ControlPanel.View.Device"): whether the device is attached and
// streaming, the installed package's version, a link to the support page, and the standard
// properties panel. On the model side it is the device: it hands the versions, standard
// properties and audio-status modules their first IDs and shows the streaming flag they pass up.
// Its idle tick keeps the panel connected to the first device the client library lists.
// User-interface thread only.
#pragma once

#include "Device/DeviceControl/GeneratedCode/Engine/Inc/GeneratedModules.h"
#include "Device/ZEDidivuriv/ControlBase/Control/ControlClass.h"
#include "Device/ZEDidivuriv/Controls/Framework/Button.h"
#include "Device/ZEDidivuriv/Controls/Framework/Label.h"
#include "Device/ZEDidivuriv/Controls/Framework/ScrollView.h"

namespace QV
{
class LDriverStandardPropertiesPanel;

// Whether the text is an absolute http or https address, the only kind the support button opens:
// the link comes from a string table that users can edit, and the shell would start anything else.
bool IsWebAddress(const WideString& text);
// Whether the text is a GUID in braces, the only form a product code may take in a registry path.
bool IsBracedGuid(const WideString& text);

class LDeviceView : public LScrollView, public IDevice
{
    QV_DECLARE_CONTROL_HANDLER(LDeviceView);

public:
    // Seconds of application time before the first device search and between searches, and
    // between searches once the library has listed more than one device.
    static constexpr double FirstSearchInterval = 10.0;
    static constexpr double ShortSearchInterval = 2.0;

    LDeviceView(const ControlRCPtr& parent, const WideString& name);

    // Finds the parts, makes the versions and audio-status modules, asks for idle ticks and reads
    // the installed version. Answers the first registry read's result: negative when the package
    // key or its product code is missing.
    HRESULT Initialize() override;

    // From the main control: the attached state on the attached part and the properties panel.
    void SetAttachedState(bool attached);
    // From the versions and audio-status modules: the streaming flag is shown, the rest taken.
    LONG SetParamValue(const ParamDescriptor& descriptor, const VariantFast& value, bool flags) override;

    // IDevice: its modules at first + 0, + 2, + 9 and + 11; no hardware configuration.
    void SetFirstParamID(LParameterizedModule* parent, LONG firstParamID, LONG reserved) override;
    LParameterizedModuleRCPtr FindParamModule(LONG id) override;
    RCPtr<IDriverStandardProperties> GetDriverStandardProperties() override;
    RCPtr<IHardwareConfig> GetHardwareConfig() override { return nullptr; }
    RCPtr<LVersions> GetVersionsModule() override { return mVersions; }
    RCPtr<LDriverStandardProperties> GetDriverStandardPropertiesModule() override { return nullptr; }
    RCPtr<LAudioStatus> GetAudioStatusModule() override { return mAudioStatus; }
    RCPtr<LHardwareConfig> GetHardwareConfigModule() override { return nullptr; }

    const RCPtr<LDriverStandardPropertiesPanel>& GetPropertiesPanel() const { return mPropertiesPanel; }
    const ControlRCPtr& GetStreamingControl() const { return mStreamingControl; }
    const ControlRCPtr& GetAttachedControl() const { return mAttachedControl; }
    const ControlRCPtr& GetSampleRateLabel() const { return mSampleRateLabel; }
    const RCPtr<LLabel>& GetVersionLabel() const { return mVersionLabel; }
    const RCPtr<LButton>& GetSupportButton() const { return mSupportButton; }
    static double GetSearchInterval();
    // The schedule is the program's, not the page's: a page made anew for another skin goes on with
    // it. A new run of the views in the same process starts it again.
    static void RestartSearchSchedule();

protected:
    ~LDeviceView() override;
    // One device-selection step per idle pass.
    void OnIdleUpdate() override;

private:
    NHRESULT OnSupportClicked(const NotificationDistributorRCPtr& distributor,
                              const ConstNotificationRCPtr& notification);
    void FindParts();
    // The version of the installed package from the installer's entries; the result of the first
    // registry read.
    HRESULT ReadInstalledVersion();

    RCPtr<LDriverStandardPropertiesPanel> mPropertiesPanel;
    RCPtr<LVersions> mVersions;
    RCPtr<LAudioStatus> mAudioStatus;
    RCPtr<LLabel> mProductLabel;
    ControlRCPtr mStreamingControl;
    ControlRCPtr mSampleRateLabel;
    ControlRCPtr mAttachedControl;
    RCPtr<LLabel> mVersionLabel;
    RCPtr<LButton> mSupportButton;
};

using DeviceViewRCPtr = RCPtr<LDeviceView>;
} // namespace QV
