#include "Device/ZEDidivuriv/Controls/Framework/FrameworkControls.h"

#include "Device/ZEDidivuriv/Controls/Framework/Button.h"
#include "Device/ZEDidivuriv/Controls/Framework/Label.h"

namespace QV
{
namespace
{
struct FrameworkClass
{
    const WCHAR* name;
    ControlCreateFunction create;
};

const FrameworkClass FrameworkClasses[] = {
    {u"Framework.Button", &LControl::Create<LButton>},
    {u"Framework.MultiStateButton", &LControl::Create<LMultiStateButton>},
    {u"Framework.Label", &LControl::Create<LLabel>},
    {u"Framework.ToolTip", &LControl::Create<LToolTip>},
};
} // namespace

HRESULT RegisterFrameworkControls(LControlFactory& factory)
{
    for (const FrameworkClass& entry : FrameworkClasses)
        if (const HRESULT result = factory.RegisterControlClass(entry.name, entry.create); result < 0)
            return result;
    return S_OK;
}
} // namespace QV
