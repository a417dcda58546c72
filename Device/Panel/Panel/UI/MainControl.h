// The panel's top control ("ControlPanel.MainControl"). It hosts the device page ("viewDevice")
// and is the root of the view side of the device-control model: values the engine reports arrive
// as "NID_PARAM_MODULE_STATE_CHANGE" and go to the view that mirrors their parameter, and every
// write a view makes leaves through SetParamValue towards the engine. A view reacting to the very
// value being applied to it is not written back. The skin's own window buttons, when it has them,
// act as the system's: "buttonClose" asks the application to exit, "buttonMinimize" minimizes the
// window. A skin with them draws the window's caption itself: the window then has none of the
// system's, and a press on the strip above the device page moves it as the system's caption
// would. User-interface thread only.
#pragma once

#include "Device/DeviceControl/GeneratedCode/Engine/Inc/RootModuleInterface.h"
#include "Device/ZEDidivuriv/ControlBase/Control/ControlClass.h"
#include "Device/ZEDidivuriv/Controls/Framework/Button.h"
#include "Device/ZEDidivuriv/Controls/Framework/Panel.h"

namespace QV
{
class LDeviceView;

class LMainControl : public LControl, public IRootModule
{
    QV_DECLARE_CONTROL_HANDLER(LMainControl);

public:
    // The model's parameters below the root's first ID.
    static constexpr LONG ModelParamCount = 12;

    LMainControl(const ControlRCPtr& parent, const WideString& name);

    // Finds the device page, listens for the model's values, hands the engine's first parameter ID
    // down the views and activates the engine. A missing device page leaves the control without
    // one; a refused registration raises "Failed Result".
    HRESULT Initialize() override;
    // The descriptor applied again (a skin change): CheckEngine.
    HRESULT AdjustTopBounds(RectD& rect) override { return CheckEngine(rect); }
    // The engine is asked to become active once more, which searches for devices when an earlier
    // activation failed. The window keeps its size.
    HRESULT CheckEngine(RectD& rect);

    // One reported value: the special connection parameters here, the model's own to the module
    // that owns them. 0. The page shows the hardware attached only while the engine is connected
    // too: a disconnected engine sends no value saying the device went.
    LONG ApplyParamValue(const ParamDescriptorEx& descriptor, const VariantFast& value);
    // The parameter being applied now; ID -1 between values.
    const ParamDescriptorEx& GetApplying() const { return mApplying; }

    // The views' write entry: to the engine, unless it repeats the parameter being applied
    // (S_FALSE). Otherwise the engine's result, so that a view can take back a choice it refused.
    LONG SetParamValue(const ParamDescriptor& descriptor, const VariantFast& value, bool flags) override;

    // IRootModule: the device page is the device; the model's own device class is not here.
    void SetFirstParamID(LParameterizedModule* parent, LONG firstParamID, LONG reserved) override;
    LParameterizedModuleRCPtr FindParamModule(LONG id) override;
    LONG NotifyParamChanged(const ParamDescriptor& descriptor, const VariantFast& value, LONG reason) override;
    RCPtr<IDevice> GetDeviceModule() override;
    RCPtr<LDevice> GetDevice() override { return nullptr; }

    const RCPtr<LDeviceView>& GetDeviceView() const { return mDeviceView; }

protected:
    ~LMainControl() override;
    // A press on the skin's caption hands the window to the system's move.
    LONG OnLeftButtonDown(const LMouseButtonParam& event) override;

private:
    NHRESULT OnParamModuleStateChange(const NotificationDistributorRCPtr& distributor,
                                      const ConstNotificationRCPtr& notification);
    NHRESULT OnConnectionStateChange(const NotificationDistributorRCPtr& distributor,
                                     const ConstNotificationRCPtr& notification);
    // "x" asks the application to exit, as Alt+F4 does; "_" minimizes the window.
    NHRESULT OnWindowButton(const NotificationDistributorRCPtr& distributor,
                            const ConstNotificationRCPtr& notification);
    void ShowAttachedState();
    // The window's own caption: the system's is dropped while the skin has window buttons.
    void TakeOverCaption();
    // Where the skin's caption ends: the top of the device page, else the bottom of the window
    // buttons; 0 without either.
    double CaptionBottom() const;
    // The device-control service was lost: unless the engine still lists devices, the user is
    // told and the program ends.
    void CheckHardwareConfiguration();

    ParamDescriptorEx mApplying;
    // What the connection parameters last said, and whether the engine is connected.
    bool mReportedAttached = false;
    bool mEngineConnected = false;
    RCPtr<LDeviceView> mDeviceView;
    // Held only; the product's skin has neither.
    RCPtr<LPanel> mStatusPanel;
    RCPtr<LPanel> mDeviceSelector;
    // The skin's own window buttons; either may be missing.
    RCPtr<LButton> mCloseButton;
    RCPtr<LButton> mMinimizeButton;
};

using MainControlRCPtr = RCPtr<LMainControl>;
} // namespace QV
