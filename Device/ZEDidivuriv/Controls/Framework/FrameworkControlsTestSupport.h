// Tools for tests of the framework's control classes: a root window on fake OS services with a
// 200 by 200 top control, the framework classes registered with a factory, descriptors whose
// looks are solid colours (look i drawn in LookColor(i)), pointer and key input through the
// window, the application clock, and a listener that logs what the controls send.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/Control/ControlDrawingTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindowTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/SkinDescriptor.h"
#include "Device/ZEDidivuriv/Controls/Framework/FrameworkControls.h"

#include <string>
#include <vector>

namespace QV::Testing
{
// A colour per look index, each one distinct.
inline LColor LookColor(int index)
{
    return LColor(static_cast<float>(index % 5) / 4.0f, static_cast<float>((index / 5) % 5) / 4.0f,
                  static_cast<float>(index / 25) / 4.0f, 1);
}

// A look-list entry whose client part fills the control less the inset in one colour; with a
// text area when given one, and with a strip colour (alpha above 0) a non-client strip as high as
// the inset along the top.
inline RCPtr<LLookDescriptor> SolidLookEntry(const LColor& color,
                                             const ConstRCPtr<LLookTextDescriptor>& text = nullptr,
                                             LONG inset = 0, const LColor& strip = LColor(0, 0, 0, 0))
{
    DockedPartPlacement inside;
    inside.left = inset;
    inside.top = inset;
    inside.right = -inset;
    inside.bottom = -inset;
    ConstRCPtr<LNonClientList> nonClient;
    if (strip.alpha > 0)
    {
        DockedPartPlacement top;
        top.edgeFlags =
            DockedPartPlacement::EdgeLeft | DockedPartPlacement::EdgeTop | DockedPartPlacement::EdgeRight;
        top.hasHeight = true;
        top.height = inset;
        nonClient = InternNonClientList({LDockedPart::Create(SolidPart(strip), top)});
    }
    return LLookDescriptor::CreateForLook(
        CreateLookDescriptorBase(LDockedPart::Create(SolidPart(color), inside), nonClient, text));
}

// A text area across the whole width of a look.
inline ConstRCPtr<LLookTextDescriptor> WideTextArea()
{
    LookTextPlacement placement;
    placement.rightRelative = 1;
    placement.bottomRelative = 1;
    return ConstRCPtr<LLookTextDescriptor>(new LLookTextDescriptor(placement, nullptr, nullptr));
}

// Where a control built by the factory goes and how it looks.
struct Build
{
    double x = 0;
    double y = 0;
    double width = 40;
    double height = 20;
    int looks = 14;
    // Text area on every look.
    bool textArea = false;
    LONG inset = 0;
    // Else the looks are LookColor(i).
    std::vector<RCPtr<LLookDescriptor>> lookEntries;
};

// Every notification of the watched names, as "sender id".
class Listener : public LNotificationClient
{
public:
    void Watch(const ControlRCPtr& control, std::initializer_list<const WCHAR*> names)
    {
        for (const WCHAR* name : names)
            RegisterWithDistributor(NotificationDistributorRCPtr(control.Get()), name, 0);
    }
    void ReceiveNotification(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification) override
    {
        const auto* control = dynamic_cast<const LControl*>(distributor.Get());
        heard.push_back((control != nullptr ? Narrow(control->GetName()) : std::string("-")) + " " +
                        Narrow(GetIDText(notification->GetID())));
    }
    // What was heard since the last call.
    std::vector<std::string> Take()
    {
        std::vector<std::string> taken;
        taken.swap(heard);
        return taken;
    }

    std::vector<std::string> heard;
};

class FrameworkWindow
{
public:
    explicit FrameworkWindow(LONG width = 200, LONG height = 200)
    {
        RegisterFrameworkControls(*kit.mFactory);
        services.client = RectL{0, 0, width, height};
        window = LRootWindow::Create(nullptr, &services);
        top = WindowProbe::Make(nullptr, u"top", nullptr,
                                {.width = static_cast<double>(width), .height = static_cast<double>(height)});
        window->SetRootControl(top);
    }
    ~FrameworkWindow()
    {
        listener->UnregisterFromAll();
        window->SetRootControl(nullptr);
    }
    FrameworkWindow(const FrameworkWindow&) = delete;
    FrameworkWindow& operator=(const FrameworkWindow&) = delete;

    RCPtr<LControlDescriptor> Describe(const ControlSpec& spec, const Build& build)
    {
        const RCPtr<LControlDescriptor> descriptor = BuildDescriptor(spec);
        RCPtr<LLayoutDescriptor> layout = ClientLayout(build.x, build.y, build.width, build.height);
        layout->lOrder = spec.lOrder;
        layout->tabStop = spec.tabStop;
        layout->zOrder = spec.zOrder;
        layout->clip = spec.clip;
        descriptor->SetLayout(layout);
        const RCPtr<LookList> looks(new LookList);
        for (const RCPtr<LLookDescriptor>& entry : build.lookEntries)
            looks->Add(entry);
        for (int i = 0; i < build.looks && build.lookEntries.empty(); ++i)
            looks->Add(SolidLookEntry(LookColor(i), build.textArea ? WideTextArea() : nullptr, build.inset));
        descriptor->GetSkinDescriptor()->SetLookList(looks);
        return descriptor;
    }

    template <class T = LControl>
    RCPtr<T> Make(const ControlSpec& spec, const Build& build = {}, const ControlRCPtr& parent = nullptr)
    {
        const ControlRCPtr made =
            kit.mFactory->CreateControl(Describe(spec, build), parent ? parent : ControlRCPtr(top.Get()));
        return RCPtr<T>(dynamic_cast<T*>(made.Get()));
    }

    void Press(const PointL& point, ULONG modifiers = 0)
    {
        services.buttons |= MouseButton::Left;
        services.cursor = point;
        window->OnMouseButton(MouseActionDown, MouseButton::Left, modifiers, point, 0);
    }
    void Release(const PointL& point)
    {
        services.buttons &= ~static_cast<ULONG>(MouseButton::Left);
        services.cursor = point;
        window->OnMouseButton(MouseActionUp, MouseButton::Left, 0, point, 0);
    }
    void Click(const PointL& point)
    {
        MoveTo(point);
        Press(point);
        Release(point);
    }
    void MoveTo(const PointL& point)
    {
        services.cursor = point;
        window->OnMouseMove(point, 0, 0);
    }
    void Key(ULONG virtualKey, ULONG modifiers = 0)
    {
        window->DeliverKey(
            RCPtr<LKeyParam>(new LKeyParam(KeyCode::FromKeyEvent(virtualKey, true, false, modifiers), 0)));
    }
    // The application clock stands at the time, and the control's idle tick runs.
    void TickAt(LControl& control, double seconds)
    {
        kit.mShell.mAppTime = seconds;
        control.OnIdleTick();
    }

    ControlFactoryFixture kit;
    FakeWindowOSServices services;
    RCPtr<LRootWindow> window;
    WindowProbeRCPtr top;
    RCPtr<Listener> listener{new Listener};
};
} // namespace QV::Testing
