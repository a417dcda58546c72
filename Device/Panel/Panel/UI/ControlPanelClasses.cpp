/*
 * Makes the panel's views and choosers known to the control factory. A table pairs each view's
 * class name with the function that creates it; registration walks that table and then hands the
 * factory on to the chooser registration, whose result becomes the final answer.
 */
#include "Device/Panel/Panel/UI/ControlPanelClasses.h"

#include "Device/Panel/Panel/UI/Common/ControlPanelChoosers.h"
#include "Device/Panel/Panel/UI/DeviceView.h"
#include "Device/Panel/Panel/UI/DriverStandardPropertiesPanel.h"
#include "Device/Panel/Panel/UI/MainControl.h"

namespace QV
{
namespace
{
struct ViewClass
{
    const WCHAR* name;
    ControlCreateFunction create;
};

// Sorted by name, one row per class name.
const ViewClass ViewClasses[] = {
    {u"ControlPanel.MainControl", &LControl::Create<LMainControl>},
    {u"ControlPanel.Panel.DriverStandardProperties", &LControl::Create<LDriverStandardPropertiesPanel>},
    {u"ControlPanel.View.Device", &LControl::Create<LDeviceView>},
};
} // namespace

HRESULT RegisterControlPanelClasses(LControlFactory& factory)
{
    // Only a negative result stops the walk; zero and positive results count as accepted. The
    // choosers are reached only after all rows went in.
    for (const ViewClass& entry : ViewClasses)
        if (const HRESULT result = factory.RegisterControlClass(entry.name, entry.create); result < 0)
            return result;
    return RegisterControlPanelChoosers(factory);
}
} // namespace QV
