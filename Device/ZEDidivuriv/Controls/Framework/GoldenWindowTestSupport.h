// A root window painted through the GDI+ renderer for the control library's golden images.
#pragma once

#include "Device/ZEDidivuriv/Controls/Framework/ScrollViewTestSupport.h"
#include "Device/ZEDidivuriv/Renderer/Gdi/GdiRendererTestSupport.h"

namespace QV::Testing
{
// A window of the given size whose top control is a sheet of one colour, with the framework's
// classes registered and the scroll bars' buttons stood in for.
class FrameworkGoldenFixture : public GdiRendererFixture
{
protected:
    FrameworkGoldenFixture(LONG width, LONG height, const LColor& paper) : GdiRendererFixture(width, height)
    {
        RegisterFrameworkControls(*mFactory.mFactory);
        mFactory.mFactory->RegisterControlClass(ScrollButtonClassName, &LControl::Create<ScrollButtonDouble>);
        mServices.client = RectL{0, 0, width, height};
        mWindow = LRootWindow::Create(RCPtr<LRenderer>(mRenderer.Get()), &mServices);
        mWindow->SetRootControl(mFactory.mFactory->CreateControl(
            BuildSkin(Spec(u"top", ProbeClassName, 0, 0, static_cast<double>(width), static_cast<double>(height),
                           {paper})),
            nullptr));
    }
    ~FrameworkGoldenFixture() override
    {
        mWindow->SetRootControl(nullptr);
        mWindow = nullptr;
    }

    ControlFactoryFixture mFactory;
    FakeWindowOSServices mServices;
    RCPtr<LRootWindow> mWindow;
};
} // namespace QV::Testing
