/*
 * Registers the buffer-size and sample-rate panels with a control factory, so that descriptors can
 * ask for them by class name.
 */
#include "Device/Panel/Panel/UI/Common/ControlPanelChoosers.h"

#include "Device/Panel/Panel/UI/Common/BufferSizePanel.h"
#include "Device/Panel/Panel/UI/Common/SampleRatePanel.h"

namespace QV
{
namespace
{
struct ChooserClass
{
    const WCHAR* name;
    ControlCreateFunction create;
};

// Sorted by name, one row per class name.
const ChooserClass ChooserClasses[] = {
    {u"ControlPanel.Panel.BufferSize", &LControl::Create<LBufferSizePanel>},
    {u"ControlPanel.Panel.SampleRate", &LControl::Create<LSampleRatePanel>},
};
} // namespace

HRESULT RegisterControlPanelChoosers(LControlFactory& factory)
{
    // Stops at the first failure and leaves the rows already registered in place. A non-negative
    // result such as S_FALSE counts as success.
    for (const ChooserClass& entry : ChooserClasses)
        if (const HRESULT result = factory.RegisterControlClass(entry.name, entry.create); result < 0)
            return result;
    return S_OK;
}
} // namespace QV
