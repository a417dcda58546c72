// Tools for tests of scroll bars, scroll views and panels: a small skin built in code (layouts,
// solid looks, children), a button double for the bars' thumbs and arrows, and a root window over
// a fake OS window that hosts the tree for real input.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/Control/ControlDrawingTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/RootWindow/RootWindowTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/FrameworkControls.h"
#include "Device/ZEDidivuriv/Controls/Framework/Panel.h"
#include "Device/ZEDidivuriv/Controls/Framework/ScrollBar.h"
#include "Device/ZEDidivuriv/Controls/Framework/ScrollView.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV::Testing
{
inline constexpr const WCHAR* ScrollButtonClassName = u"Test.ScrollButton";

// Stands in for the buttons a bar finds by name: it keeps what the bar sets and repeats on demand.
class ScrollButtonDouble : public LControl, public IScrollBarButton
{
public:
    ScrollButtonDouble(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}

    void SetAutoRepeat(bool value) override { autoRepeat = value; }
    void SetRepeating(bool value) override { repeating = value; }
    void SetKeepPressedWhileCaptured(bool value) override { keepPressed = value; }
    // What a held auto-repeating button sends at each repeat.
    void Repeat() { Distribute(LNotification::Create(NID_BUTTON_AUTOREPEAT, nullptr)); }

    bool autoRepeat = false;
    bool repeating = true;
    bool keepPressed = false;

protected:
    ~ScrollButtonDouble() override = default;
};

// One axis of a skin layout.
struct AxisSpec
{
    LayoutReference position{0, PositionClient, WideString(), 0, 0};
    LayoutReference size{0, SizeSelf, WideString(), 0, 10};
    bool docked = false;
};

// A control of the test skin: class, name, layout per axis, solid looks and children.
struct SkinSpec
{
    std::u16string name;
    std::u16string className = ProbeClassName;
    AxisSpec x;
    AxisSpec y;
    std::vector<LColor> looks;
    LONG tabStop = 0;
    LONG lOrder = 0;
    std::vector<std::pair<std::u16string, std::u16string>> params;
    std::vector<std::pair<std::u16string, std::u16string>> strings;
    std::vector<SkinSpec> children;
};

// A position in the parent's client area and a size of its own.
inline SkinSpec Spec(const char16_t* name, const char16_t* className, double x, double y, double width,
                     double height, std::vector<LColor> looks = {})
{
    SkinSpec spec;
    spec.name = name;
    spec.className = className;
    spec.x.position.absOffset = x;
    spec.y.position.absOffset = y;
    spec.x.size.absOffset = width;
    spec.y.size.absOffset = height;
    spec.looks = std::move(looks);
    return spec;
}

inline RCPtr<LLookDescriptor> SolidLookDescriptor(const LColor& color)
{
    DockedPartPlacement whole;
    return LLookDescriptor::CreateForLook(
        CreateLookDescriptorBase(LDockedPart::Create(SolidPart(color), whole), nullptr, nullptr));
}

inline RCPtr<LControlDescriptor> BuildSkin(const SkinSpec& spec)
{
    const WideString className(spec.className.c_str());
    const WideString name(spec.name.c_str());
    RCPtr<LControlDescriptor> descriptor = LControlDescriptor::Create(className, name, className, TestSkinName);
    descriptor->AttachSkinDescriptor(LSkinDescriptor::Create(TestSkinName, className, className, TestSkinName, name));
    RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
    layout->xPosition = spec.x.position;
    layout->yPosition = spec.y.position;
    layout->xSize = spec.x.size;
    layout->ySize = spec.y.size;
    layout->xDocked = spec.x.docked;
    layout->yDocked = spec.y.docked;
    layout->tabStop = spec.tabStop;
    layout->lOrder = spec.lOrder;
    descriptor->SetLayout(layout);
    if (!spec.looks.empty())
    {
        RCPtr<LookList> looks(new LookList);
        for (const LColor& color : spec.looks)
            looks->Add(SolidLookDescriptor(color));
        descriptor->GetSkinDescriptor()->SetLookList(looks);
    }
    if (!spec.params.empty())
    {
        CreateParamMap params;
        for (const auto& [key, value] : spec.params)
            params[WideString(key.c_str())] = CreateParamEntry{WideString(value.c_str()), WideString(u"String")};
        descriptor->createParams = LCreateParamTable::Create(params);
    }
    if (!spec.strings.empty())
    {
        StringTableEntries entries;
        for (const auto& [key, text] : spec.strings)
            entries[WideString(key.c_str())].texts[LanguageEnglish] = WideString(text.c_str());
        descriptor->stringTable = LStringTable::BuildFromEntries(entries);
        descriptor->stringTable->currentLanguage = LanguageEnglish;
    }
    std::vector<RCPtr<LControlDescriptor>> children;
    for (const SkinSpec& child : spec.children)
        children.push_back(BuildSkin(child));
    descriptor->GetSkinDescriptor()->SetChildren(children);
    return descriptor;
}

inline const LColor TrackColour(0.8f, 0.8f, 0.85f, 1);
inline const LColor PagedColour(0.55f, 0.6f, 0.75f, 1);
inline const LColor ThumbColour(0.25f, 0.3f, 0.45f, 1);
inline const LColor ArrowColour(0.4f, 0.4f, 0.4f, 1);

// A bar of that length and thickness: "dec", the "channel" with its "thumb" (as long as the bar
// is thick), "inc". The track is the length less both arrows.
inline SkinSpec BarSpec(const char16_t* name, bool vertical, double x, double y, double length,
                        double thickness = 10, const WCHAR* buttonClass = ScrollButtonClassName)
{
    const double t = thickness;
    const double w = vertical ? t : length;
    const double h = vertical ? length : t;
    SkinSpec bar = Spec(name, u"Framework.ScrollBar", x, y, w, h, {ArrowColour});
    SkinSpec channel = vertical ? Spec(u"channel", u"Framework.ScrollChannel", 0, t, t, length - 2 * t,
                                       {TrackColour, PagedColour})
                                : Spec(u"channel", u"Framework.ScrollChannel", t, 0, length - 2 * t, t,
                                       {TrackColour, PagedColour});
    channel.children.push_back(Spec(u"thumb", buttonClass, 0, 0, t, t, {ThumbColour}));
    bar.children.push_back(Spec(u"dec", buttonClass, 0, 0, t, t, {ArrowColour}));
    bar.children.push_back(channel);
    bar.children.push_back(vertical ? Spec(u"inc", buttonClass, 0, length - t, t, t, {ArrowColour})
                                    : Spec(u"inc", buttonClass, length - t, 0, t, t, {ArrowColour}));
    return bar;
}

// A view of that size with a vertical bar along its right edge and a horizontal bar along its
// bottom, both docked, each as thick as given; no corner.
inline SkinSpec ViewSpec(const char16_t* className, double x, double y, double width, double height,
                         double thickness = 10)
{
    SkinSpec view = Spec(u"view", className, x, y, width, height, {LColor(1, 1, 1, 1)});
    SkinSpec vertical = BarSpec(u"vBar", true, width - thickness, 0, height);
    vertical.x.docked = vertical.y.docked = true;
    SkinSpec horizontal = BarSpec(u"hBar", false, 0, height - thickness, width - thickness);
    horizontal.x.docked = horizontal.y.docked = true;
    view.children.push_back(vertical);
    view.children.push_back(horizontal);
    return view;
}

// A control factory with the framework classes and the button double, and a root window over a
// fake OS window of 200 by 200 whose top control is built from a spec.
class FrameworkFixture : public testing::Test
{
protected:
    FrameworkFixture()
    {
        RegisterFrameworkControls(*mFactory.mFactory);
        mFactory.mFactory->RegisterControlClass(ScrollButtonClassName, &LControl::Create<ScrollButtonDouble>);
        mWindow = LRootWindow::Create(nullptr, &mServices);
    }
    ~FrameworkFixture() override
    {
        mWindow->SetRootControl(nullptr);
        mWindow = nullptr;
    }

    // The top control of the window, filling its client area.
    ControlRCPtr Host(const SkinSpec& spec)
    {
        mTop = mFactory.mFactory->CreateControl(BuildSkin(spec), nullptr);
        mWindow->SetRootControl(mTop);
        return mTop;
    }
    ControlRCPtr Host() { return Host(Spec(u"top", ProbeClassName, 0, 0, 200, 200, {LColor(1, 1, 1, 1)})); }
    ControlRCPtr Create(const SkinSpec& spec, const ControlRCPtr& parent)
    {
        return mFactory.mFactory->CreateControl(BuildSkin(spec), parent);
    }
    template <class T> RCPtr<T> CreateAs(const SkinSpec& spec, const ControlRCPtr& parent)
    {
        return RCPtr<T>(dynamic_cast<T*>(Create(spec, parent).Get()));
    }

    void Press(const PointL& point)
    {
        mServices.buttons |= 1;
        mServices.cursor = point;
        mWindow->OnMouseButton(MouseActionDown, 1, 0, point, 0);
    }
    void MoveTo(const PointL& point)
    {
        mServices.cursor = point;
        mWindow->OnMouseMove(point, 0, 0);
    }
    void Release(const PointL& point)
    {
        mServices.buttons &= ~1u;
        mServices.cursor = point;
        mWindow->OnMouseButton(MouseActionUp, 1, 0, point, 0);
    }
    void SetTime(double seconds)
    {
        mFactory.mShell.mAppTime = seconds;
        mFactory.mShell.mMilliseconds = static_cast<DWORD>(seconds * 1000);
    }

    // Outlives the tree, so that it may watch any control of it.
    RCPtr<NotificationSpy> mSpy{new NotificationSpy};
    ControlFactoryFixture mFactory;
    FakeWindowOSServices mServices;
    RCPtr<LRootWindow> mWindow;
    ControlRCPtr mTop;
};

// The part of a control found by a path of names.
inline ControlRCPtr PartAt(const ControlRCPtr& control, std::initializer_list<const char16_t*> path)
{
    ControlRCPtr current = control;
    for (const char16_t* name : path)
        current = current ? current->GetChild(name) : nullptr;
    return current;
}

inline RCPtr<ScrollButtonDouble> ButtonAt(const ControlRCPtr& control, std::initializer_list<const char16_t*> path)
{
    return RCPtr<ScrollButtonDouble>(dynamic_cast<ScrollButtonDouble*>(PartAt(control, path).Get()));
}
} // namespace QV::Testing
